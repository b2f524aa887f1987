// The cancellation exchanges of a stamped 4.0 document against the
// simulator: each state the service can report and each fault, with the
// status, message, approval status and acknowledgement file they leave.
#include "tests/cancel/CancelFixture.h"

#include "core/cancel/CancellationSteps.h"
#include "platform/runtime/Base64Codec.h"
#include "platform/runtime/Encoding.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Format.h"
#include "sim/SimCancellation.h"
#include "sim/SimStore.h"

#include <chrono>
#include <ctime>
#include <functional>
#include <regex>

namespace fiscora::test {

namespace {

using Setup = std::function<void(CancelTest&, clsDocument40&)>;

struct Case {
    const char* name;
    Setup setup;
    bool result;
    int16_t status;
    int16_t approval;
    std::string error;         // RespuestaError contains this ("" = empty)
    std::string acuse;         // "CANCELADO", "ENPROCESO", "" none
    std::string simState;      // "*" = not checked
};

} // namespace

class CancelExchange : public CancelTest {
public:
    void Needs(clsDocument40& d) { sim::SetNeedsAcceptance(Sim(), d.RespuestaCFDIFolioFiscal, true); }
    // The stamped CFDI the host keeps for the document (its row's text, or
    // the file the row names) with the total `total`.
    void StampedTotalIs(clsDocument40& d, const std::string& total) {
        const std::string kept =
            Str(host->Engine()->DLookup("CFDFileXML", "docDocumentCFD", "DocumentID = " + std::to_string(d.DocumentID)));
        const bool text = !kept.empty() && kept[0] == '<';
        const std::string xml = std::regex_replace(text ? kept : ReadFileBytes(kept), std::regex(" Total=\"[^\"]*\""),
                                                   " Total=\"" + total + "\"", std::regex_constants::format_first_only);
        if (text)
            host->Run("UPDATE docDocumentCFD SET CFDFileXML = " + Quote(xml) +
                      " WHERE DocumentID = " + std::to_string(d.DocumentID) + ";");
        else
            WriteFileBytes(kept, xml);
    }
    void Related(clsDocument40& d) {
        sim::RegisterKnownCfdi(Sim(), {"AAAAAAAA-1111-4111-8111-000000000001", "EKU9003173C9", "MCI7306249Y1", "50",
                                       d.RespuestaCFDIFolioFiscal, 0});
    }
    void AlreadyCancelled(clsDocument40& d) {
        sim::RequestCancellationAsIssuer(Sim(), d.RespuestaCFDIFolioFiscal);
        ASSERT_TRUE(sim::AnswerAsReceiver(Sim(), d.RespuestaCFDIFolioFiscal, true));
    }
    void Refuse(int statusId, const std::string& code, const std::string& text, const std::string& responseValue = {}) {
        sim::SimFault f;
        f.kind = sim::FaultKind::Refusal;
        f.statusId = statusId;
        f.code = code;
        f.text = text;
        f.responseValue = responseValue;
        Sim().SetFault("CANCELAR", f);
    }
};

TEST_F(CancelExchange, WithAcceptanceOverEveryStateAndFault) {
    // No answer, or one that does not say what the service did: the request
    // may be held (a lost answer), so it awaits the service's word and the
    // document keeps the state it had.
    const std::string callFailed = cancel::kAwaitsServiceText;
    const std::vector<Case> cases = {
        {"cancelled at once", nullptr, true, 3, 1, "", "CANCELADO", "cancelled"},
        {"waits for acceptance", [](CancelTest& t, clsDocument40& d) { static_cast<CancelExchange&>(t).Needs(d); },
         true, 4, 2, "", "ENPROCESO", "pending"},
        {"not cancellable", [](CancelTest& t, clsDocument40& d) { static_cast<CancelExchange&>(t).Related(d); },
         false, 6, 6, "No Cancelable", "", ""},
        // Cancelled elsewhere (or in an exchange whose answer was lost): it is
        // recorded as the status query tells it, with its acknowledgement.
        {"already cancelled",
         [](CancelTest& t, clsDocument40& d) { static_cast<CancelExchange&>(t).AlreadyCancelled(d); }, true, 3, 3, "",
         "CANCELADO", "cancelled"},
        // The service knows no CFDI of the stamped UUID.
        {"unknown UUID",
         [](CancelTest& t, clsDocument40& d) {
             t.Sim().Store().Exec("DELETE FROM Stamp WHERE Uuid = ?1", {d.RespuestaCFDIFolioFiscal});
         },
         false, -1, 0, "205 - UUID No existe", "", ""},
        {"empty answer", [](CancelTest& t, clsDocument40&) { static_cast<CancelExchange&>(t).Fault("CANCELAR", sim::FaultKind::EmptyAnswer); },
         false, 0, 0, callFailed, "", ""},
        {"ERROR: text", [](CancelTest& t, clsDocument40&) { static_cast<CancelExchange&>(t).Fault("CANCELAR", sim::FaultKind::ErrorText, "caido"); },
         false, 0, 0, callFailed, "", ""},
        {"not XML", [](CancelTest& t, clsDocument40&) { static_cast<CancelExchange&>(t).Fault("CANCELAR", sim::FaultKind::NonXml); },
         false, 0, 0, callFailed, "", ""},
        // A time-out reaches the component as a post that failed, like these two.
        {"HTTP 500", [](CancelTest& t, clsDocument40&) { static_cast<CancelExchange&>(t).Fault("CANCELAR", sim::FaultKind::Http500); },
         false, 0, 0, callFailed, "", ""},
        {"answer lost", [](CancelTest& t, clsDocument40&) { static_cast<CancelExchange&>(t).Fault("CANCELAR", sim::FaultKind::LostAfterStamp); },
         false, 0, 0, callFailed, "", "*"},
        {"refusal", [](CancelTest& t, clsDocument40&) { static_cast<CancelExchange&>(t).Refuse(-1, "305", "Fuera de plazo"); },
         false, -1, 0, "305 - Fuera de plazo", "", ""},
        {"StatusId 0", [](CancelTest& t, clsDocument40&) { static_cast<CancelExchange&>(t).Refuse(0, "", "servicio"); },
         false, 0, 0, callFailed, "", ""},
        // "In process" is the service's word about an earlier request: its
        // status query tells which, and without one nothing is recorded.
        {"in-process refusal, a request held",
         [](CancelTest& t, clsDocument40& d) {
             sim::RequestCancellationAsIssuer(static_cast<CancelExchange&>(t).Sim(), d.RespuestaCFDIFolioFiscal);
             static_cast<CancelExchange&>(t).Refuse(-1, "", "Documento se envió a cancelación en espera de aceptación");
         },
         true, 4, 2, "", "ENPROCESO", "pending"},
        {"in-process refusal, no request held",
         [](CancelTest& t, clsDocument40&) {
             static_cast<CancelExchange&>(t).Refuse(-1, "", "Documento se envió a cancelación en espera de aceptación");
         },
         false, 0, 0, cancel::kAwaitsServiceText, "", ""},
    };
    int32_t id = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = StampedInvoice(++id);
        if (c.setup) c.setup(*this, *d);
        const std::string uuid = d->RespuestaCFDIFolioFiscal;
        EXPECT_EQ(d->WSCancelar(), c.result);
        EXPECT_EQ(d->CFDStatusCancelledID, c.status);
        EXPECT_EQ(d->CFDCancelApprovalStatusID, c.approval);
        if (c.error.empty()) {
            EXPECT_EQ(d->RespuestaError, "");
        } else {
            EXPECT_NE(d->RespuestaError.find(c.error), std::string::npos) << d->RespuestaError;
        }
        for (const char* kind : {"CANCELADO", "ENPROCESO"})
            EXPECT_EQ(AcuseExists(AcknowledgementName(kind, d->Receptor_RFC, uuid)), c.acuse == kind) << kind;
        if (c.simState != "*") {
            EXPECT_EQ(sim::CancellationState(Sim(), uuid), c.simState);
        }
        if (c.status == 3) {
            EXPECT_NE(d->RespuestaDateCancelled.days, 0.0);
            EXPECT_NE(d->CFDCancelRequestedOn.days, 0.0);
        }
        Sim().ClearFaults();
    }
    EXPECT_TRUE(Boxes().empty());
}

// The authority's short window after issue: a CFDI cancelled no later than
// the working day after the day it was certified needs no acceptance (on the
// server's clock, UTC-6); after it, its total asks for the receiver's.
TEST_F(CancelExchange, ACancellationWithinTheWindowAfterIssueNeedsNoAcceptance) {
    // The server's local time on a day of January 2027 (the 8th is a Friday).
    const auto localAt = [](int day, int hour, int minute) {
        std::tm tm{};
        tm.tm_year = 127;
        tm.tm_mon = 0;
        tm.tm_mday = day;
        tm.tm_hour = hour + 6;
        tm.tm_min = minute;
        return std::chrono::system_clock::from_time_t(timegm(&tm));
    };
    struct Row {
        const char* name;
        const char* certified;
        int day, hour, minute;  // when it is cancelled
        const char* state;
    };
    const Row rows[] = {
        {"the same day", "2027-01-08T10:00:00", 8, 18, 0, "cancelled"},
        {"on Monday, a Friday's next working day", "2027-01-08T10:00:00", 11, 23, 59, "cancelled"},
        {"on Tuesday, after it", "2027-01-08T10:00:00", 12, 0, 1, "pending"},
        {"on Friday, a Thursday's next working day", "2027-01-07T23:00:00", 8, 23, 0, "cancelled"},
        {"on Saturday, after a Thursday's next working day", "2027-01-07T10:00:00", 9, 0, 30, "pending"},
    };
    int32_t id = 700;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Sim().SetClockOffset(std::chrono::seconds(0));
        auto d = StampedInvoice(++id);
        sim::SetCertificationDate(Sim(), d->RespuestaCFDIFolioFiscal, r.certified);
        // Held at 5,000 pesos by the service and the host: outside the window it needs acceptance.
        Sim().Store().Exec("UPDATE Stamp SET Total = '5000' WHERE Uuid = ?1", {d->RespuestaCFDIFolioFiscal});
        StampedTotalIs(*d, "5000");
        Sim().SetClockOffset(std::chrono::duration_cast<std::chrono::seconds>(localAt(r.day, r.hour, r.minute) -
                                                                             std::chrono::system_clock::now()));
        ForgetToken();  // the old token is not valid on the server's new clock
        EXPECT_TRUE(d->WSCancelar()) << d->RespuestaError;
        EXPECT_EQ(sim::CancellationState(Sim(), d->RespuestaCFDIFolioFiscal), r.state);
    }
    Sim().SetClockOffset(std::chrono::seconds(0));
    ForgetToken();
}

TEST_F(CancelExchange, ACancelledDocumentStaysCancelledWhenTheServiceRefusesAgain) {
    auto d = StampedInvoice(601);
    ASSERT_TRUE(d->WSCancelar());
    ASSERT_EQ(d->CFDStatusCancelledID, 3);
    EXPECT_FALSE(d->WSCancelar());
    EXPECT_EQ(d->CFDStatusCancelledID, 3);
    EXPECT_NE(d->RespuestaError.find("Previamente cancelado"), std::string::npos);
}

TEST_F(CancelExchange, TheTokenOfAnotherRfcIsNeverSentForThisIssuer) {
    auto engine = host->Engine();
    engine->SetVentaroDLL_TokenRFC("AAA010101AAA");
    engine->SetVentaroDLL_Token(server->Token("AAA010101AAA"));
    auto d = StampedInvoice(602);
    engine->SetVentaroDLL_TokenRFC("AAA010101AAA");
    engine->SetVentaroDLL_Token(server->Token("AAA010101AAA"));
    EXPECT_TRUE(d->WSCancelar()) << d->RespuestaError;
    EXPECT_EQ(d->CFDStatusCancelledID, 3);
    EXPECT_EQ(engine->VentaroDLL_TokenRFC(), "EKU9003173C9");
}

TEST_F(CancelExchange, DevelopmentModeTellsTheEngineTheIssuerWithoutWaiting) {
    auto engine = host->Engine();
    auto d = StampedInvoice(604);
    // Development mode: nothing is awaited; the token file stands in for a
    // token the engine held for another RFC.
    WriteFileBytes(component / "TimbradoPrueba.config", "Desarrollo=1\r\n");
    fs::create_directories(dir.path() / "Quindle");
    WriteFileBytes(dir.path() / "Quindle" / "Token.txt", server->Token("EKU9003173C9") + "\r\n");
    auto holdAnotherRfc = [&] {
        engine->SetVentaroDLL_TokenRFC("AAA010101AAA");
        engine->SetVentaroDLL_Token(server->Token("AAA010101AAA"));
    };
    const int yields = host->UI().DoEventsCount();

    holdAnotherRfc();
    EXPECT_TRUE(d->WSCancelar()) << d->RespuestaError;
    EXPECT_EQ(d->CFDStatusCancelledID, 3);
    EXPECT_EQ(engine->VentaroDLL_TokenRFC(), "EKU9003173C9");

    holdAnotherRfc();
    d->Action = "CANCELAR_CONSULTAR_ESTADO";
    EXPECT_TRUE(d->WSActualizarEstatusCancelacion()) << d->RespuestaError;
    EXPECT_EQ(d->CFDStatusCancelledID, 3);
    EXPECT_EQ(engine->VentaroDLL_TokenRFC(), "EKU9003173C9");

    holdAnotherRfc();
    auto list = std::make_shared<clsDocuments40>();
    EXPECT_TRUE(list->ObtenerCFDICanceladosPorProveedores()) << list->RespuestaError;
    EXPECT_EQ(engine->VentaroDLL_TokenRFC(), "EKU9003173C9");

    // The answer to a received request keeps the hand-over as it is: in
    // development mode the engine is left alone.
    engine->SetVentaroDLL_TokenRFC("");
    bool accept = true;
    d->WSCancelacionAceptarRechazarSolicitud(accept);
    EXPECT_EQ(engine->VentaroDLL_TokenRFC(), "");
    EXPECT_EQ(host->UI().DoEventsCount(), yields);
}

TEST_F(CancelExchange, ReasonAndReplacementComeFromTheDatabaseWhenEmpty) {
    auto d = StampedInvoice(603);
    const std::string replacing = "BBBBBBBB-2222-4222-8222-000000000002";
    host->Run("UPDATE docDocumentCFD SET CFDiCancellationReasonID = '01', CFDiCancellationReplacementFolio = '" +
              replacing + "' WHERE DocumentID = 603;");
    d->CFDIMotivoCancelacionID.clear();
    d->CFDIFolioFiscalSustitucion.clear();
    // The replacement relates to the document: it does not make it not cancellable.
    sim::RegisterKnownCfdi(Sim(), {replacing, "EKU9003173C9", "MCI7306249Y1", "232.58", d->RespuestaCFDIFolioFiscal, 0});
    EXPECT_TRUE(d->WSCancelar()) << d->RespuestaError;
    EXPECT_EQ(d->CFDIMotivoCancelacionID, "01");
    EXPECT_EQ(d->CFDIFolioFiscalSustitucion, replacing);
    EXPECT_EQ(d->CFDStatusCancelledID, 3);
}

// A replacing UUID stored for one reason never rides on a request for another.
TEST_F(CancelExchange, AStoredReplacementFillsOnlyARequestForItsOwnReason) {
    auto d = StampedInvoice(604);
    const std::string replacing = "BBBBBBBB-2222-4222-8222-000000000004";
    host->Run("UPDATE docDocumentCFD SET CFDiCancellationReasonID = '01', CFDiCancellationReplacementFolio = '" +
              replacing + "' WHERE DocumentID = 604;");
    struct Row {
        const char* reason;  // the request's
        const char* sent;
        std::string replacement;
    };
    for (const Row& r : {Row{"", "01", replacing}, Row{"01", "01", replacing}, Row{"02", "02", ""},
                         Row{"03", "03", ""}}) {
        SCOPED_TRACE(r.reason);
        d->CFDIMotivoCancelacionID = r.reason;
        d->CFDIFolioFiscalSustitucion.clear();
        cancel::ReasonFromDatabase(*d, *host->Engine());
        EXPECT_EQ(d->CFDIMotivoCancelacionID, r.sent);
        EXPECT_EQ(d->CFDIFolioFiscalSustitucion, r.replacement);
    }
}

// The answer to reason 01 is lost; the next run asks with reason 02 and hears
// "previously cancelled": the document records the reason and replacement
// the service holds (the status query's), not the ones of the later request.
TEST_F(CancelExchange, AfterALostAnswerTheReasonRecordedIsTheOneTheServiceHolds) {
    auto d = StampedInvoice(605);
    const std::string replacing = "BBBBBBBB-2222-4222-8222-000000000005";
    sim::RegisterKnownCfdi(Sim(), {replacing, "EKU9003173C9", "MCI7306249Y1", "232.58", d->RespuestaCFDIFolioFiscal, 0});
    d->CFDIMotivoCancelacionID = "01";
    d->CFDIFolioFiscalSustitucion = replacing;
    Fault("CANCELAR", sim::FaultKind::LostAfterStamp);
    EXPECT_FALSE(d->WSCancelar());
    Sim().ClearFaults();
    ASSERT_EQ(sim::CancellationState(Sim(), d->RespuestaCFDIFolioFiscal), "cancelled");
    // What the host stored for the failed run.
    host->Run("UPDATE docDocumentCFD SET CFDiCancellationReasonID = '01', CFDiCancellationReplacementFolio = '" +
              replacing + "' WHERE DocumentID = 605;");

    for (const char* road : {"with acceptance", "without acceptance"}) {
        SCOPED_TRACE(road);
        PrepareCancel(*d);  // reason 02, as the person chose it now
        d->CFDIFolioFiscalSustitucion.clear();
        const bool with = std::string(road) == "with acceptance";
        EXPECT_TRUE(with ? d->WSCancelar() : d->WSCancelarSinAceptacion()) << d->RespuestaError;
        EXPECT_EQ(d->CFDStatusCancelledID, 3);
        EXPECT_EQ(d->CFDIMotivoCancelacionID, "01");
        EXPECT_EQ(d->CFDIFolioFiscalSustitucion, replacing);
    }
}

// "Previously cancelled" is a cancellation only when it is about this
// document's UUID and the service's status query does not say it is live:
// otherwise the document stays as it was, the answer its error.
TEST_F(CancelExchange, PreviouslyCancelledCountsOnlyForThisUuidCancelledAtTheService) {
    const std::string other = "0E0E0E0E-0000-4000-8000-0000000000BB";
    const std::string otherAcuse = Base64Encode(
        "<Acuse Fecha=\"2025-01-01T10:00:00\" RfcEmisor=\"EKU9003173C9\"><Folios><UUID>" + other +
        "</UUID><EstatusUUID>202</EstatusUUID></Folios></Acuse>");
    struct Row {
        const char* name;
        std::function<void(CancelExchange&, clsDocument40&)> setup;
        bool cancelled;
        // Without the status query's word: the state the document held.
        bool awaits = false;
    };
    const std::vector<Row> rows = {
        {"another UUID in the message",
         [&](CancelExchange& t, clsDocument40&) { t.Refuse(-1, "202", "UUID " + other + " Previamente cancelado"); },
         false},
        {"another UUID's acknowledgement",
         [&](CancelExchange& t, clsDocument40&) { t.Refuse(-1, "202", "UUID Previamente cancelado", otherAcuse); },
         false},
        {"another UUID, the status query unanswered",
         [&](CancelExchange& t, clsDocument40&) {
             t.Refuse(-1, "202", "UUID " + other + " Previamente cancelado");
             t.Fault("CANCELAR_CONSULTAR_ESTADO", sim::FaultKind::EmptyAnswer);
         },
         false},
        {"this UUID, live at the service",
         [](CancelExchange& t, clsDocument40&) { t.Refuse(-1, "202", "UUID Previamente cancelado"); }, false},
        {"this UUID, in process at the service",
         [](CancelExchange& t, clsDocument40& d) {
             sim::RequestCancellationAsIssuer(t.Sim(), d.RespuestaCFDIFolioFiscal);
             t.Refuse(-1, "202", "UUID " + d.RespuestaCFDIFolioFiscal + " Previamente cancelado");
         },
         false},
        {"this UUID, cancelled at the service",
         [](CancelExchange& t, clsDocument40& d) {
             t.AlreadyCancelled(d);
             t.Refuse(-1, "202", "UUID " + d.RespuestaCFDIFolioFiscal + " Previamente cancelado");
         },
         true},
        // Without the query's word nothing is known: nothing is recorded.
        {"this UUID, the status query unanswered",
         [](CancelExchange& t, clsDocument40&) {
             t.Refuse(-1, "202", "UUID Previamente cancelado");
             t.Fault("CANCELAR_CONSULTAR_ESTADO", sim::FaultKind::EmptyAnswer);
         },
         false, true},
        {"this UUID, the status query at HTTP 500",
         [](CancelExchange& t, clsDocument40&) {
             t.Refuse(-1, "202", "UUID Previamente cancelado");
             t.Fault("CANCELAR_CONSULTAR_ESTADO", sim::FaultKind::Http500);
         },
         false, true},
    };
    int32_t id = 610;
    for (const Row& r : rows) {
        for (const bool with : {true, false}) {
            SCOPED_TRACE(std::string(r.name) + (with ? ", with acceptance" : ", without acceptance"));
            auto d = StampedInvoice(++id);
            r.setup(*this, *d);
            EXPECT_EQ(with ? d->WSCancelar() : d->WSCancelarSinAceptacion(), r.cancelled) << d->RespuestaError;
            EXPECT_EQ(d->CFDStatusCancelledID, r.cancelled ? 3 : r.awaits ? 0 : -1);
            EXPECT_EQ(d->RespuestaDateCancelled.days != 0.0, r.cancelled);
            if (r.cancelled)
                EXPECT_EQ(d->RespuestaError, "");
            else
                EXPECT_NE(d->RespuestaError.find("Previamente cancelado"), std::string::npos) << d->RespuestaError;
            Sim().ClearFaults();
        }
    }
}

TEST_F(CancelExchange, StatusQueryFollowsTheCancellationToItsEnd) {
    struct Step {
        const char* name;
        std::function<void(CancelExchange&, const std::string&)> act;
        bool result;
        int16_t status;
        int16_t approval;
        std::string acuse;
    };
    const std::vector<Step> steps = {
        {"accepted by the receiver",
         [](CancelExchange& t, const std::string& u) { ASSERT_TRUE(sim::AnswerAsReceiver(t.Sim(), u, true)); }, true, 3,
         3, "CANCELADO"},
        {"rejected by the receiver",
         [](CancelExchange& t, const std::string& u) { ASSERT_TRUE(sim::AnswerAsReceiver(t.Sim(), u, false)); }, true,
         5, 5, "RECHAZADO"},
        {"accepted by the 72-hour rule",
         [](CancelExchange& t, const std::string&) {
             t.Sim().SetClockOffset(std::chrono::hours(73));
             t.ForgetToken();  // the old token expired on the server's clock
         },
         true, 3, 4,
         "CANCELADO"},
        {"still waiting", [](CancelExchange&, const std::string&) {}, true, 4, 2, "ENPROCESO"},
    };
    int32_t id = 700;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        auto d = StampedInvoice(++id);
        Needs(*d);
        ASSERT_TRUE(d->WSCancelar()) << d->RespuestaError;
        ASSERT_EQ(d->CFDStatusCancelledID, 4);
        const std::string uuid = d->RespuestaCFDIFolioFiscal;
        fs::remove_all(Acuses());
        s.act(*this, uuid);
        d->Action = "CANCELAR_CONSULTAR_ESTADO";
        d->RespuestaDateCancelled = DateValue{};
        EXPECT_EQ(d->WSActualizarEstatusCancelacion(), s.result);
        EXPECT_EQ(d->CFDStatusCancelledID, s.status);
        EXPECT_EQ(d->CFDCancelApprovalStatusID, s.approval);
        EXPECT_EQ(d->RespuestaError, "");
        EXPECT_EQ(d->RespuestaDateCancelled.days != 0.0, s.status == 3);
        EXPECT_TRUE(AcuseExists(AcknowledgementName(s.acuse, d->Receptor_RFC, uuid)));
        Sim().SetClockOffset(std::chrono::seconds(0));
    }
}

TEST_F(CancelExchange, StatusQueryOfADocumentNotCancelledAndItsFaults) {
    struct Row {
        const char* name;
        std::function<void(CancelExchange&, clsDocument40&)> setup;
        bool result;
        int16_t status;
        int16_t approval;
        std::string error;
    };
    const std::vector<Row> rows = {
        {"cancellable without acceptance", nullptr, true, -1, 0, "Cancelable sin aceptación"},
        {"cancellable with acceptance", [](CancelExchange& t, clsDocument40& d) { t.Needs(d); }, true, -1, 0,
         "Cancelable con aceptación"},
        {"not cancellable", [](CancelExchange& t, clsDocument40& d) { t.Related(d); }, false, -1, 6, "No Cancelable"},
        {"unknown UUID",
         [](CancelExchange&, clsDocument40& d) { d.RespuestaCFDIFolioFiscal = "0E0E0E0E-0000-4000-8000-0000000000AB"; },
         false, -1, 9, "N - 602"},
        // The query names the CFDI as stamped: the authority holding another total does not know it.
        {"a total the authority does not hold",
         [](CancelExchange& t, clsDocument40& d) {
             t.Sim().Store().Exec("UPDATE Stamp SET Total = '1' WHERE Uuid = ?1", {d.RespuestaCFDIFolioFiscal});
         },
         false, -1, 9, "N - 602"},
        {"empty answer",
         [](CancelExchange& t, clsDocument40&) { t.Fault("CANCELAR_CONSULTAR_ESTADO", sim::FaultKind::EmptyAnswer); },
         false, -1, 9, "Error al llamar el Webservice de cancelación"},
        {"ERROR: text",
         [](CancelExchange& t, clsDocument40&) { t.Fault("CANCELAR_CONSULTAR_ESTADO", sim::FaultKind::ErrorText, "x"); },
         false, -1, 9, "ERROR: x"},
        {"not XML",
         [](CancelExchange& t, clsDocument40&) { t.Fault("CANCELAR_CONSULTAR_ESTADO", sim::FaultKind::NonXml); },
         false, -1, 9, "Error al llamar el Webservice de cancelación"},
    };
    int32_t id = 800;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto d = StampedInvoice(++id);
        d->Action = "CANCELAR_CONSULTAR_ESTADO";
        d->CFDCancelApprovalStatusID = 9;
        if (r.setup) r.setup(*this, *d);
        host->UI().ClearCalls();
        EXPECT_EQ(d->WSActualizarEstatusCancelacion(), r.result);
        EXPECT_EQ(d->CFDStatusCancelledID, r.status);
        EXPECT_EQ(d->CFDCancelApprovalStatusID, r.approval == 9 ? 9 : r.approval);
        EXPECT_NE(d->RespuestaError.find(r.error), std::string::npos) << d->RespuestaError;
        Sim().ClearFaults();
    }
}

TEST_F(CancelExchange, WithoutAcceptanceCancelsOnlyWhatTheServiceCancelled) {
    const std::string callFailed = cancel::kAwaitsServiceText;
    const std::vector<Case> cases = {
        {"cancelled", nullptr, true, 3, 0, "", "", "cancelled"},
        {"in process is not cancelled", [](CancelTest& t, clsDocument40& d) { static_cast<CancelExchange&>(t).Needs(d); },
         true, 4, 0, "", "", "pending"},
        {"StatusId 0 is not cancelled",
         [](CancelTest& t, clsDocument40&) { static_cast<CancelExchange&>(t).Refuse(0, "", "error interno"); }, false,
         0, 0, "error interno", "", ""},
        {"rejected is not cancelled",
         [](CancelTest& t, clsDocument40&) { static_cast<CancelExchange&>(t).Refuse(5, "", "Solicitud rechazada"); },
         false, -1, 0, "Solicitud rechazada", "", ""},
        {"empty answer is not cancelled",
         [](CancelTest& t, clsDocument40&) { static_cast<CancelExchange&>(t).Fault("CANCELAR", sim::FaultKind::EmptyAnswer); },
         false, 0, 0, callFailed, "", ""},
        {"not XML is not cancelled",
         [](CancelTest& t, clsDocument40&) { static_cast<CancelExchange&>(t).Fault("CANCELAR", sim::FaultKind::NonXml); },
         false, 0, 0, callFailed, "", ""},
        {"refused", [](CancelTest& t, clsDocument40& d) { static_cast<CancelExchange&>(t).Related(d); }, false, -1, 0,
         "No Cancelable", "", ""},
    };
    int32_t id = 900;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = StampedInvoice(++id);
        if (c.setup) c.setup(*this, *d);
        EXPECT_EQ(d->WSCancelarSinAceptacion(), c.result);
        EXPECT_EQ(d->CFDStatusCancelledID, c.status);
        if (c.error.empty()) {
            EXPECT_EQ(d->RespuestaError, "");
        } else {
            EXPECT_NE(d->RespuestaError.find(c.error), std::string::npos) << d->RespuestaError;
        }
        EXPECT_EQ(d->RespuestaDateCancelled.days != 0.0, c.status == 3);
        if (c.simState != "*") {
            EXPECT_EQ(sim::CancellationState(Sim(), d->RespuestaCFDIFolioFiscal), c.simState);
        }
        Sim().ClearFaults();
    }
}

// A request sent again for a document the service already reported in process
// or cancelled: a refusal or a failed exchange keeps that state, only the
// receiver's rejection ends a cancellation in process, and the word that the
// UUID was cancelled before makes it cancelled.
TEST_F(CancelExchange, WithoutAcceptanceKeepsAKnownStateOverAFailedRequest) {
    struct Row {
        const char* name;
        int16_t known;
        std::function<void(CancelExchange&, clsDocument40&)> setup;
        int16_t status;
        bool result = false;
    };
    const std::vector<Row> rows = {
        // The service holds it cancelled (its answer was lost).
        {"in process, cancelled before", 4, [](CancelExchange& t, clsDocument40& d) { t.AlreadyCancelled(d); }, 3,
         true},
        {"in process, empty answer", 4,
         [](CancelExchange& t, clsDocument40&) { t.Fault("CANCELAR", sim::FaultKind::EmptyAnswer); }, 4},
        {"in process, rejected", 4,
         [](CancelExchange& t, clsDocument40&) { t.Refuse(5, "", "Solicitud rechazada"); }, -1},
        {"cancelled, refused", 3,
         [](CancelExchange& t, clsDocument40&) { t.Refuse(-1, "", "UUID Previamente cancelado"); }, 3},
        {"cancelled, rejected", 3,
         [](CancelExchange& t, clsDocument40&) { t.Refuse(5, "", "Solicitud rechazada"); }, 3},
    };
    int32_t id = 950;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto d = StampedInvoice(++id);
        d->CFDStatusCancelledID = r.known;
        r.setup(*this, *d);
        EXPECT_EQ(d->WSCancelarSinAceptacion(), r.result);
        EXPECT_EQ(d->CFDStatusCancelledID, r.status);
        EXPECT_EQ(d->RespuestaError.empty(), r.result) << d->RespuestaError;
        Sim().ClearFaults();
    }
}

TEST_F(CancelExchange, KeyContainerAndSignatureFailures) {
    // A wrong key password: the tools service's text without "ERROR: ".
    {
        auto d = StampedInvoice(1001);
        Settings().gCSDPassword = "otra-clave";
        EXPECT_FALSE(d->WSCancelar());
        EXPECT_EQ(d->CFDStatusCancelledID, -1);
        EXPECT_EQ(d->RespuestaError, "La contraseña de la llave privada no es válida");
        Settings().gCSDPassword = keyPassword;
    }
    // The signing route refuses.
    {
        auto d = StampedInvoice(1002);
        Fault("sign", sim::FaultKind::ErrorText, "firma rechazada");
        host->UI().ClearCalls();
        EXPECT_FALSE(d->WSCancelar());
        EXPECT_EQ(d->RespuestaError, "Error al realizar la firma del token de cancelación - firma rechazada");
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0], "WSCancelarConAceptacion: " + d->RespuestaError);
        Sim().ClearFaults();
    }
    // No key file: the key container's step names itself, not the cancellation's service.
    {
        auto d = StampedInvoice(1003);
        const std::string key = Settings().gFileKEY;
        Settings().gFileKEY = (dir.path() / "missing.key").string();
        host->UI().ClearCalls();
        EXPECT_FALSE(d->WSCancelar());
        EXPECT_EQ(d->RespuestaError, cancel::kKeyContainerCallFailure);
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].rfind("WSCancelar: ", 0), 0u);
        Settings().gFileKEY = key;
    }
    // A missing token template: a message, the document unchanged.
    {
        auto d = StampedInvoice(1004);
        fs::remove(component / "XMLSAT.CancelToken40.xml");
        host->UI().ClearCalls();
        EXPECT_FALSE(d->WSCancelar());
        EXPECT_EQ(d->CFDStatusCancelledID, 0);
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0],
                  "WSCancelar: Error al cargar el archivo 'XMLSAT.CancelToken40.xml' para la cancelación");
    }
}

TEST_F(CancelExchange, SignXmlSignsWithTheOwnedCompanysCertificate) {
    clsDocument40 d;
    Settings().gCSDPassword = "puesta por el anfitrión";
    std::string text = "<Prueba Nombre=\"Señal\"/>";
    const std::string signedText = d.SignXML(text);
    EXPECT_NE(signedText.find("<SignatureValue>"), std::string::npos) << d.RespuestaError;
    EXPECT_NE(signedText.find("Señal"), std::string::npos);
    EXPECT_EQ(Settings().gCSDPassword, keyPassword);
    // A signature answer that is not XML gives "" and leaves the fields alone.
    Fault("sign", sim::FaultKind::NonXml);
    d.RespuestaError.clear();
    EXPECT_EQ(d.SignXML(text), "");
    EXPECT_EQ(d.RespuestaError, "");
    // A wrong stored password: the container text, "ERROR" included.
    host->Run("UPDATE orgBusinessEntityCFD SET CSDPassword = " + Quote(host->Engine()->Cipher().Encrypt("mala")) + ";");
    EXPECT_EQ(d.SignXML(text), "");
    EXPECT_EQ(d.CFDStatusCancelledID, -1);
    EXPECT_EQ(d.RespuestaError, "ERROR: La contraseña de la llave privada no es válida");
}

// What the host records is what the service holds for the UUID: a request
// sent again while the service holds another in process learns that one
// (reason, replacing UUID), the status query records the reason and the
// service's date, and the document's reason fields are the service's only
// when it said them (`CancellationReasonHeld`).
TEST_F(CancelExchange, TheDocumentHoldsTheRequestTheServiceHolds) {
    const std::string replacement = "0E0E0E0E-0000-4000-8000-0000000000CC";
    const auto dateText = [](DateValue d) { return Format(Variant(d), "YYYY-MM-DD HH:NN:SS"); };
    const auto held = [this](const clsDocument40& d) { return sim::CancellationHeld(Sim(), d.RespuestaCFDIFolioFiscal); };

    auto d = StampedInvoice(900);
    Needs(*d);
    d->CFDIMotivoCancelacionID = "01";
    d->CFDIFolioFiscalSustitucion = replacement;
    ASSERT_TRUE(d->WSCancelar()) << d->RespuestaError;
    EXPECT_TRUE(d->CancellationReasonHeld);
    // The same CFDI as a later run loads it.
    const auto again = [&](int16_t known) {
        auto a = std::make_shared<clsDocument40>();
        a->Emisor_RFC = d->Emisor_RFC;
        a->Receptor_RFC = d->Receptor_RFC;
        a->RespuestaCFDIFolioFiscal = d->RespuestaCFDIFolioFiscal;
        a->RespuestaCFDIFechaCertificacion = d->RespuestaCFDIFechaCertificacion;
        a->DocumentID = d->DocumentID;
        a->DocumentType = d->DocumentType;
        a->Total = d->Total;
        PrepareCancel(*a);
        a->CFDStatusCancelledID = known;
        a->CFDIMotivoCancelacionID = "03";
        return a;
    };

    // Sent again with another reason: the service holds 01 and its replacement.
    for (const int16_t known : {int16_t{-1}, int16_t{4}}) {
        SCOPED_TRACE(known);
        auto a = again(known);
        EXPECT_EQ(a->WSCancelar(), known != 4) << a->RespuestaError;
        EXPECT_EQ(a->CFDStatusCancelledID, 4);
        EXPECT_EQ(a->CFDCancelApprovalStatusID, 2);
        EXPECT_TRUE(a->CancellationReasonHeld);
        EXPECT_FALSE(a->CancellationAwaitsService);
        EXPECT_EQ(a->CFDIMotivoCancelacionID, "01");
        EXPECT_EQ(a->CFDIFolioFiscalSustitucion, replacement);
        EXPECT_EQ(held(*a).reason, "01");
    }
    // ... and with its status query failing, nothing is learnt or recorded.
    for (const int16_t known : {int16_t{-1}, int16_t{4}}) {
        SCOPED_TRACE(known);
        Fault("CANCELAR_CONSULTAR_ESTADO", sim::FaultKind::Http500);
        auto a = again(known);
        EXPECT_FALSE(a->WSCancelar());
        EXPECT_EQ(a->CFDStatusCancelledID, known);
        EXPECT_FALSE(a->CancellationReasonHeld);
        EXPECT_TRUE(a->CancellationAwaitsService);
        EXPECT_EQ(a->RespuestaError.rfind(cancel::kAwaitsServiceText, 0), 0u) << a->RespuestaError;
        Sim().ClearFaults();
    }

    // The receiver's 72 hours run out: the status query records the request
    // the service holds and its date, not the moment of asking.
    Sim().SetClockOffset(std::chrono::hours(100));
    ForgetToken();
    auto query = again(0);
    query->Action = "CANCELAR_CONSULTAR_ESTADO";
    query->CFDIMotivoCancelacionID.clear();
    ASSERT_TRUE(query->WSActualizarEstatusCancelacion()) << query->RespuestaError;
    EXPECT_EQ(query->CFDStatusCancelledID, 3);
    EXPECT_EQ(query->CFDCancelApprovalStatusID, 4);
    EXPECT_TRUE(query->CancellationReasonHeld);
    EXPECT_EQ(query->CFDIMotivoCancelacionID, "01");
    EXPECT_EQ(query->CFDIFolioFiscalSustitucion, replacement);
    EXPECT_EQ(dateText(query->RespuestaDateCancelled), Replace(held(*query).cancelledAt, "T", " "));
    Sim().SetClockOffset(std::chrono::seconds(0));
}

// A cancellation without acceptance is approval 1 whether its answer came
// ("Cancelado sin aceptación" at once) or was lost and learnt by the status
// query, or by the next request's "previously cancelled".
TEST_F(CancelExchange, ACancellationWithoutAcceptanceIsOneApprovalValue) {
    auto direct = StampedInvoice(910);
    ASSERT_TRUE(direct->WSCancelar()) << direct->RespuestaError;
    EXPECT_EQ(direct->CFDCancelApprovalStatusID, 1);

    for (const bool byQuery : {true, false}) {
        SCOPED_TRACE(byQuery ? "status query" : "previously cancelled");
        auto d = StampedInvoice(byQuery ? 911 : 912);
        Fault("CANCELAR", sim::FaultKind::LostAfterStamp);
        EXPECT_FALSE(d->WSCancelar());
        ASSERT_EQ(sim::CancellationState(Sim(), d->RespuestaCFDIFolioFiscal), "cancelled");
        if (byQuery) {
            d->Action = "CANCELAR_CONSULTAR_ESTADO";
            EXPECT_TRUE(d->WSActualizarEstatusCancelacion()) << d->RespuestaError;
        } else {
            PrepareCancel(*d);
            EXPECT_TRUE(d->WSCancelar()) << d->RespuestaError;
        }
        EXPECT_EQ(d->CFDStatusCancelledID, 3);
        EXPECT_EQ(d->CFDCancelApprovalStatusID, 1);
        Sim().ClearFaults();
    }
}

// The service holds what the last request it took asked: after a rejection
// a new request with another reason is held with that reason.
TEST_F(CancelExchange, TheServiceHoldsTheLastRequestItTook) {
    auto d = StampedInvoice(920);
    Needs(*d);
    ASSERT_TRUE(d->WSCancelar()) << d->RespuestaError;
    ASSERT_TRUE(sim::AnswerAsReceiver(Sim(), d->RespuestaCFDIFolioFiscal, false));
    EXPECT_EQ(sim::CancellationHeld(Sim(), d->RespuestaCFDIFolioFiscal).reason, "02");
    PrepareCancel(*d);
    d->CFDIMotivoCancelacionID = "04";
    ASSERT_TRUE(d->WSCancelar()) << d->RespuestaError;
    const sim::ServiceCancellation held = sim::CancellationHeld(Sim(), d->RespuestaCFDIFolioFiscal);
    EXPECT_EQ(held.state, "pending");
    EXPECT_EQ(held.reason, "04");
    // The receiver's answer keeps the request it answers.
    ASSERT_TRUE(sim::AnswerAsReceiver(Sim(), d->RespuestaCFDIFolioFiscal, true));
    EXPECT_EQ(sim::CancellationHeld(Sim(), d->RespuestaCFDIFolioFiscal).reason, "04");
}

} // namespace fiscora::test

namespace fiscora::test {

TEST_F(CancelExchange, RetentionAndCreditNoteAreCancelledWithTheirOwnTokenAndName) {
    // The host's row holds the total the CFDI was stamped with.
    auto hostTotal = [&](clsDocument40& d) {
        for (const auto& s : Sim().Stamps())
            if (s.uuid == d.RespuestaCFDIFolioFiscal)
                host->Run("UPDATE docDocument SET Total = " + s.total + " WHERE DocumentID = " +
                          std::to_string(d.DocumentID) + ";");
    };
    auto r = SealedRetention(1101);
    ASSERT_TRUE(r->SDKWSTimbrar()) << r->RespuestaError;
    PrepareCancel(*r);
    hostTotal(*r);
    EXPECT_TRUE(r->WSCancelar()) << r->RespuestaError;
    EXPECT_EQ(r->CFDStatusCancelledID, 3);
    EXPECT_NE(ActivityLogText().find(Utf8ToWindows1252("<DocumentType>RETENCIÓN</DocumentType>")), std::string::npos);
    auto n = SealedCreditNote(1102);
    ASSERT_TRUE(n->SDKWSTimbrar()) << n->RespuestaError;
    PrepareCancel(*n);
    hostTotal(*n);
    EXPECT_TRUE(n->WSCancelar()) << n->RespuestaError;
    EXPECT_EQ(n->CFDStatusCancelledID, 3);
    EXPECT_NE(ActivityLogText().find(Utf8ToWindows1252("<DocumentType>NOTA DE CRÉDITO</DocumentType>")),
              std::string::npos);  // the activity log is Windows-1252
}

} // namespace fiscora::test
