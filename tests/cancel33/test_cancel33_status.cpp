// The earlier cancellation without acceptance and the cancellation-status
// query of stamped 3.3 documents against the simulator.
#include "tests/cancel33/Cancel33Fixture.h"

namespace fiscora::test {

// Runs each row under each of the three settings, 8 by 3, with a newly stamped invoice every time
// because a cancellation changes the document's state. The result is true only for a cancellation
// done or in process; a rejection, a refusal or an unreadable answer gives false with a text.
TEST_F(Cancel33Test, WithoutAcceptanceCancelsOnlyWhatTheServiceCancelled) {
    // An answer that says nothing of the request: the state as it was, awaiting the service's word.
    const std::string callFailed = cancel::kAwaitsServiceText;
    using T = Cancel33Test;
    // The setup runs after stamping and may be null when the simulator's usual behaviour is
    // wanted. As for the status, 3 is cancelled, 4 in process and -1 refused or rejected, while 0
    // means the request settled nothing.
    struct Row {
        const char* name;
        std::function<void(T&, clsDocument33&)> setup;
        bool result;
        int16_t status;
        std::string error;
    };
    const std::vector<Row> rows = {
        {"cancelled", nullptr, true, 3, ""},
        {"in process stays in process",
         [](T& t, clsDocument33& d) { sim::SetNeedsAcceptance(t.Sim(), d.RespuestaCFDIFolioFiscal, true); }, true, 4,
         ""},
        {"rejected is not cancelled", [](T& t, clsDocument33&) { t.Refuse("CANCELAR", 5, "Solicitud rechazada"); },
         false, -1, "Solicitud rechazada"},
        {"StatusId 0 is not cancelled", [](T& t, clsDocument33&) { t.Refuse("CANCELAR", 0, "error interno"); }, false,
         0, "error interno"},
        {"refused", [](T& t, clsDocument33& d) { t.Related(d); }, false, -1, "No Cancelable"},
        {"empty answer", [](T& t, clsDocument33&) { t.Fault("CANCELAR", sim::FaultKind::EmptyAnswer); }, false, 0,
         callFailed},
        {"not XML", [](T& t, clsDocument33&) { t.Fault("CANCELAR", sim::FaultKind::NonXml); }, false, 0, callFailed},
        {"an ERROR key container is no container",
         [](T& t, clsDocument33&) { t.Fault("pfx", sim::FaultKind::ErrorText, "caido"); }, false, -1,
         "Hubo un problema al obtener el archivo PFX"},
    };
    // "Cancelacion" chooses nothing here: every request goes to the fixed address.
    int32_t id = 3800;
    for (const char* setting : {"SAT", "PAC", ""}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.name) + " / " + setting);
            // Stamping and setup run with the setting empty, so that only the cancellation itself
            // meets the value under test.
            SetSetting("Cancelacion", "");
            auto d = StampedInvoice(++id);
            if (r.setup) r.setup(*this, *d);
            SetSetting("Cancelacion", setting);
            // The counters are read after stamping and setup, whose own requests must not be
            // counted as the cancellation's.
            const long fixed = Sim().Counters()["base.root"];
            const long chosen = Sim().Counters()["base.sat"] + Sim().Counters()["base.pac"];
            // 7 is planted to show that this road leaves the approval status alone, whatever the
            // outcome.
            d->CFDCancelApprovalStatusID = 7;
            EXPECT_EQ(d->WSCancelarSinAceptacion(), r.result);
            EXPECT_EQ(d->CFDStatusCancelledID, r.status);
            EXPECT_EQ(d->CFDCancelApprovalStatusID, 7);
            // The cancellation date is filled exactly when the document ends as cancelled; one
            // still in process has none.
            EXPECT_EQ(d->RespuestaDateCancelled.days != 0.0, r.status == 3);
            // An empty expected text needs an exact comparison, since searching for "" succeeds in
            // any text and would prove nothing.
            if (r.error.empty())
                EXPECT_EQ(d->RespuestaError, "");
            else
                EXPECT_NE(d->RespuestaError.find(r.error), std::string::npos) << d->RespuestaError;
            // The row is recognised by the word "container" in its name, so renaming it changes
            // what is expected here. Without the key container the call stops before it signs, and
            // 0 requests are made instead of 2.
            const bool noContainer = std::string(r.name).find("container") != std::string::npos;
            EXPECT_EQ(Sim().Counters()["base.root"], fixed + (noContainer ? 0 : 2)) << "the signature and the request";
            EXPECT_EQ(Sim().Counters()["base.sat"] + Sim().Counters()["base.pac"], chosen);
            Sim().ClearFaults();
        }
    }
}

// A request sent again for a document the service already reported in process
// or cancelled: a refusal or a failed exchange keeps that state, only the
// receiver's rejection ends a cancellation in process, and the word that the
// UUID was cancelled before makes it cancelled.
TEST_F(Cancel33Test, WithoutAcceptanceKeepsAKnownStateOverAFailedRequest) {
    using T = Cancel33Test;
    // The result defaults to false, as only the row where the service confirms an earlier
    // cancellation succeeds.
    struct Row {
        const char* name;
        int16_t known;
        std::function<void(T&, clsDocument33&)> setup;
        int16_t status;
        bool result = false;
    };
    // The same rejection, StatusId 5, ends differently by the known state: a document in process
    // goes from 4 to -1, while a cancelled one stays at 3.
    const std::vector<Row> rows = {
        // The service holds it cancelled (its answer was lost).
        {"in process, cancelled before", 4,
         [](T& t, clsDocument33& d) {
             // The request and its acceptance are made in the simulator directly, so the document
             // still believes it is in process when it asks again.
             sim::RequestCancellationAsIssuer(t.Sim(), d.RespuestaCFDIFolioFiscal);
             ASSERT_TRUE(sim::AnswerAsReceiver(t.Sim(), d.RespuestaCFDIFolioFiscal, true));
         },
         3, true},
        {"in process, empty answer", 4, [](T& t, clsDocument33&) { t.Fault("CANCELAR", sim::FaultKind::EmptyAnswer); },
         4},
        {"in process, rejected", 4, [](T& t, clsDocument33&) { t.Refuse("CANCELAR", 5, "Solicitud rechazada"); }, -1},
        {"cancelled, refused", 3,
         [](T& t, clsDocument33&) { t.Refuse("CANCELAR", -1, "UUID Previamente cancelado"); }, 3},
        {"cancelled, rejected", 3, [](T& t, clsDocument33&) { t.Refuse("CANCELAR", 5, "Solicitud rechazada"); }, 3},
    };
    int32_t id = 3900;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto d = StampedInvoice(++id);
        // Set after stamping, to stand for what an earlier exchange had stored.
        d->CFDStatusCancelledID = r.known;
        r.setup(*this, *d);
        EXPECT_EQ(d->WSCancelarSinAceptacion(), r.result);
        EXPECT_EQ(d->CFDStatusCancelledID, r.status);
        // A text must be present exactly when the call fails, even if the known state was kept.
        EXPECT_EQ(d->RespuestaError.empty(), r.result) << d->RespuestaError;
        Sim().ClearFaults();
    }
}

// Checks the logged request of a retention: the token to sign must carry the cancellation
// namespace, and the parameters that hold an invoice's printed expression must be empty.
TEST_F(Cancel33Test, WithoutAcceptanceTakesTheCfdiTokenForARetention) {
    auto r = StampedRetention();
    // The log's size is taken after stamping, so the elements searched for below come from the
    // cancellation and not from an earlier entry.
    const size_t from = ActivityLog().size();
    EXPECT_TRUE(r->WSCancelarSinAceptacion()) << r->RespuestaError;
    EXPECT_EQ(r->CFDStatusCancelledID, 3);
    const std::string token = Decoded(LoggedElement("WSCancelar 3.3: Request=", "XmlToSignEncoded", from));
    EXPECT_NE(token.find(std::string("xmlns=\"") + kCancellationNamespace + "\""), std::string::npos) << token;
    EXPECT_EQ(LoggedElement("WSCancelar 3.3: Request=", "CancellationParameters", from), "")
        << "no printed expression";
}

// Each step stamps an invoice, cancels it, changes what the service knows and then asks for the
// status. The query must bring the document's state, approval, date and acknowledgement file in
// line with the service.
TEST_F(Cancel33Test, StatusOverACancellationsLife) {
    using T = Cancel33Test;
    // A null act leaves the service as the cancellation left it. The acuse is the word the
    // acknowledgement's file name is built with.
    struct Step {
        const char* name;
        bool needsAcceptance;
        std::function<void(T&, const std::string&)> act;
        int16_t status;
        int16_t approval;
        std::string acuse;
    };
    // The approval tells apart what the status alone does not: three steps end with status 3, as
    // accepted by the receiver (3), by elapsed time (4) or without acceptance (1).
    const std::vector<Step> steps = {
        {"pending", true, nullptr, 4, 2, "ENPROCESO"},
        {"accepted by the receiver", true,
         [](T& t, const std::string& u) { ASSERT_TRUE(sim::AnswerAsReceiver(t.Sim(), u, true)); }, 3, 3, "CANCELADO"},
        {"cancelled by the 72-hour rule", true,
         [](T& t, const std::string&) {
             // 73 hours is one past the limit, so the receiver's time to answer has run out.
             t.Sim().SetClockOffset(std::chrono::hours(73));
             t.engine->SetVentaroDLL_Token("");  // the old token expired on the server's clock
         },
         3, 4, "CANCELADO"},
        {"cancelled without acceptance", false, nullptr, 3, 1, "CANCELADO"},
        {"rejected by the receiver", true,
         [](T& t, const std::string& u) { ASSERT_TRUE(sim::AnswerAsReceiver(t.Sim(), u, false)); }, 5, 5, "RECHAZADO"},
    };
    int32_t id = 3900;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        auto d = StampedInvoice(++id, s.needsAcceptance);
        ASSERT_TRUE(d->WSCancelar()) << d->RespuestaError;
        const std::string uuid = d->RespuestaCFDIFolioFiscal;
        // The cancellation may have written acknowledgements of its own. Removing them means that
        // the file found below was written by the status query.
        fs::remove_all(Acuses());
        if (s.act) s.act(*this, uuid);
        d->Action = "CANCELAR_CONSULTAR_ESTADO";
        // The date is emptied and the approval set to 9, a value no step expects, so both must
        // come from the query.
        d->RespuestaDateCancelled = DateValue{};
        d->CFDCancelApprovalStatusID = 9;
        EXPECT_TRUE(d->WSActualizarEstatusCancelacion()) << d->RespuestaError;
        EXPECT_EQ(d->CFDStatusCancelledID, s.status);
        EXPECT_EQ(d->CFDCancelApprovalStatusID, s.approval);
        EXPECT_EQ(d->RespuestaError, "");
        EXPECT_EQ(d->RespuestaDateCancelled.days != 0.0, s.status == 3);
        const std::string name = AcknowledgementName(s.acuse, d->Receptor_RFC, uuid);
        EXPECT_TRUE(AcuseExists(name));
        // Three steps share the word CANCELADO, so the step's name is added to keep their copies
        // apart; the first one becomes "Acuse_ENPROCESO_status-pending.XML".
        KeepAcuse(name, "Acuse_" + s.acuse + "_status-" + Replace(s.name, " ", "-") + ".XML");
        // The clock goes back before the next step stamps its invoice.
        Sim().SetClockOffset(std::chrono::seconds(0));
    }
}

// Crosses 10 rows with three stored states. The approval changes only when the answer says whether
// the CFDI can be cancelled, to 0 if it can and 6 if not; otherwise the planted 9 survives.
TEST_F(Cancel33Test, StatusAnswersThatDoNotSayWhereTheCfdiStandsLeaveTheStoredState) {
    using T = Cancel33Test;
    // The error is also checked when the result is true, because a valid CFDI's answer puts its
    // "Cancelable" text in the same field.
    struct Row {
        const char* name;
        std::function<void(T&, clsDocument33&)> setup;
        bool result;
        int16_t approval;  // 9: untouched
        std::string error;
    };
    const std::vector<Row> rows = {
        {"valid and cancellable with acceptance",
         [](T& t, clsDocument33& d) { sim::SetNeedsAcceptance(t.Sim(), d.RespuestaCFDIFolioFiscal, true); }, true, 0,
         "Cancelable con aceptación"},
        {"valid and cancellable without acceptance", nullptr, true, 0, "Cancelable sin aceptación"},
        {"not cancellable", [](T& t, clsDocument33& d) { t.Related(d); }, false, 6, "No Cancelable"},
        // The query names the CFDI as stamped: an authority holding another total does not know it.
        {"unknown to the authority",
         [](T& t, clsDocument33& d) {
             t.Sim().Store().Exec("UPDATE Stamp SET Total = '1' WHERE Uuid = ?1", {d.RespuestaCFDIFolioFiscal});
         },
         false, 9, "N - 602"},
        {"empty answer",
         [](T& t, clsDocument33&) { t.Fault("CANCELAR_CONSULTAR_ESTADO", sim::FaultKind::EmptyAnswer); }, false, 9,
         "Error al llamar el Webservice de cancelación"},
        {"ERROR answer",
         [](T& t, clsDocument33&) { t.Fault("CANCELAR_CONSULTAR_ESTADO", sim::FaultKind::ErrorText, "caido"); }, false,
         9, "ERROR: caido"},
        {"not XML", [](T& t, clsDocument33&) { t.Fault("CANCELAR_CONSULTAR_ESTADO", sim::FaultKind::NonXml); }, false,
         9, "Error al llamar el Webservice de cancelación"},
        {"HTTP 500", [](T& t, clsDocument33&) { t.Fault("CANCELAR_CONSULTAR_ESTADO", sim::FaultKind::Http500); }, false,
         9, "Error al llamar el Webservice de cancelación"},
        {"StatusId 0", [](T& t, clsDocument33&) { t.Refuse("CANCELAR_CONSULTAR_ESTADO", 0, "sin datos"); }, false, 9,
         "sin datos"},
        {"token time-out", [](T& t, clsDocument33&) { t.NoToken(); }, false, 9, kTokenTimeoutText},
    };
    int32_t id = 4000;
    // Whatever the stored state, such answers leave it: a pending and a
    // cancelled document keep theirs, and a valid one is not marked for cancelling.
    for (const int16_t stored : {int16_t{0}, int16_t{4}, int16_t{3}}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.name) + " / stored " + std::to_string(stored));
            engine->InstallYieldHook();
            auto d = StampedInvoice(++id);
            if (r.setup) r.setup(*this, *d);
            d->Action = "CANCELAR_CONSULTAR_ESTADO";
            // Written after stamping and setup, just before the query, so the value compared
            // afterwards is the one the query met.
            d->CFDStatusCancelledID = stored;
            d->CFDCancelApprovalStatusID = 9;
            EXPECT_EQ(d->WSActualizarEstatusCancelacion(), r.result);
            EXPECT_EQ(d->CFDStatusCancelledID, stored);
            EXPECT_EQ(d->CFDStatusID, 3);
            EXPECT_EQ(d->CFDCancelApprovalStatusID, r.approval);
            // No date appears even when the stored state is cancelled, since none of these answers
            // reports a cancellation.
            EXPECT_EQ(d->RespuestaDateCancelled.days, 0.0);
            EXPECT_NE(d->RespuestaError.find(r.error), std::string::npos) << d->RespuestaError;
            Sim().ClearFaults();
            // The batch that saves it next does not choose "CANCELAR" for a document nobody asked to cancel.
            if (stored == 0) {
                // The query's own action is removed and the cancellation date is null, so
                // SetAction has to choose again from the document's state alone.
                d->Action.clear();
                d->CancelledOn = Variant::Null();
                d->SetAction();
                EXPECT_NE(d->Action, "CANCELAR");
            }
        }
    }
}

TEST_F(Cancel33Test, StatusQueryOfAPaymentSendsTheDocumentsIdAndTheAuthoritysTotal) {
    // The host's payment amount is not the CFDI's total (0): the authority
    // finds the receipt only by 0; the request carries DocumentID, not the payment's id.
    auto p = StampedPayment();
    p->Total = 1160;
    p->DocumentID = 77;
    p->Action = "CANCELAR_CONSULTAR_ESTADO";
    const size_t from = ActivityLog().size();
    EXPECT_TRUE(p->WSActualizarEstatusCancelacion());
    // This text proves the receipt was found. Had the query carried 1160, the totals would differ
    // and the answer would be one for an unknown CFDI, as in the "N - 602" row above.
    EXPECT_EQ(p->RespuestaError, "Cancelable sin aceptación");
    EXPECT_EQ(p->CFDCancelApprovalStatusID, 0);
    EXPECT_EQ(p->CFDStatusCancelledID, 0);
    EXPECT_EQ(LastRequestDocumentId("CANCELAR_CONSULTAR_ESTADO"), "77");
    // Cut at the size noted before the query, so that entries written while stamping cannot
    // satisfy the searches.
    const std::string log = ActivityLog().substr(from);
    EXPECT_NE(log.find("WSCancelar con Aceptación 3.3: 14"), std::string::npos);
    EXPECT_NE(log.find("WSCancelar con Aceptación 3.3: response="), std::string::npos);
}

} // namespace fiscora::test
