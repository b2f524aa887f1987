// The cancellation with acceptance of stamped 3.3 documents against the
// simulator: each state the service reports and each fault, the kinds whose
// CFDI total is 0, the retention token, the base the host setting chooses and
// the templates that may be missing.
#include "tests/cancel33/Cancel33Fixture.h"

#include "core/cancel/CancellationSteps.h"

namespace fiscora::test {

namespace {

struct Case {
    const char* name;
    std::function<void(Cancel33Test&, clsDocument33&)> setup;
    bool result;
    int16_t status;
    int16_t approval;
    std::string error;   // RespuestaError contains this ("" = empty)
    std::string acuse;   // "CANCELADO", "ENPROCESO" or "" none
    int posts = 2;       // posts under the base: the signature and the cancellation
};

} // namespace

TEST_F(Cancel33Test, WithAcceptanceOverTheServicesStatesAndFaults) {
    // No answer, or one that does not say what the service did: the request
    // may be held (a lost answer), so it awaits the service's word.
    const std::string callFailed = cancel::kAwaitsServiceText;
    using T = Cancel33Test;
    const std::vector<Case> cases = {
        {"cancelled at once", nullptr, true, 3, 1, "", "CANCELADO"},
        {"waits for acceptance",
         [](T& t, clsDocument33& d) { sim::SetNeedsAcceptance(t.Sim(), d.RespuestaCFDIFolioFiscal, true); }, true, 4, 2,
         "", "ENPROCESO"},
        // Refused while a request the service took before is pending: its
        // status query tells that request (and its date), which is recorded.
        {"asked again while pending",
         [](T& t, clsDocument33& d) { sim::RequestCancellationAsIssuer(t.Sim(), d.RespuestaCFDIFolioFiscal); }, true,
         4, 2, "", "ENPROCESO", 3},
        {"asked again while pending, already recorded 4",
         [](T& t, clsDocument33& d) {
             sim::RequestCancellationAsIssuer(t.Sim(), d.RespuestaCFDIFolioFiscal);
             d.CFDStatusCancelledID = 4;
             d.RespuestaError = "anterior";
         },
         // The person is told where it stands and since when, not an earlier text or none.
         false, 4, 2, "Cancelación en proceso desde ", "", 3},
        {"not cancellable", [](T& t, clsDocument33& d) { t.Related(d); }, false, 6, 6, "No Cancelable", ""},
        {"already cancelled and recorded 3",
         [](T& t, clsDocument33& d) {
             sim::RequestCancellationAsIssuer(t.Sim(), d.RespuestaCFDIFolioFiscal);
             ASSERT_TRUE(sim::AnswerAsReceiver(t.Sim(), d.RespuestaCFDIFolioFiscal, true));
             d.CFDStatusCancelledID = 3;
         },
         false, 3, 0, "UUID Previamente cancelado", ""},
        // The service cancelled it but its answer was lost (the state kept): the
        // next request hears "Previamente cancelado" and the status query
        // gives how and when.
        {"cancelled before, its answer lost",
         [](T& t, clsDocument33& d) {
             t.Fault("CANCELAR", sim::FaultKind::LostAfterStamp);
             EXPECT_FALSE(d.WSCancelar());
             EXPECT_EQ(d.CFDStatusCancelledID, 0);
             t.Sim().ClearFaults();
         },
         // The lost request may still be acting: its status query settles it, nothing is sent again.
         true, 3, 1, "", "CANCELADO", 2},
        // The 3.3 token carries the reason: one without is the service's
        // refusal (nothing held, nothing cancelled); 01 names its replacement.
        {"without a reason", [](T&, clsDocument33& d) { d.CFDIMotivoCancelacionID.clear(); }, false, -1, 0,
         "Motivo de cancelación no válido", ""},
        {"01 with its replacement",
         [](T&, clsDocument33& d) {
             d.CFDIMotivoCancelacionID = "01";
             d.CFDIFolioFiscalSustitucion = "0E0E0E0E-0000-4000-8000-0000000003AB";
         },
         true, 3, 1, "", "CANCELADO"},
        {"unknown UUID",
         [](T& t, clsDocument33& d) {
             for (const char* table : {"Stamp", "KnownCfdi"})
                 t.Sim().Store().Exec(std::string("DELETE FROM ") + table + " WHERE Uuid = ?1", {d.RespuestaCFDIFolioFiscal});
         },
         false, -1, 0,
         "UUID No existe", ""},
        {"empty answer", [](T& t, clsDocument33&) { t.Fault("CANCELAR", sim::FaultKind::EmptyAnswer); }, false, 0, 0,
         callFailed, ""},
        {"ERROR: text", [](T& t, clsDocument33&) { t.Fault("CANCELAR", sim::FaultKind::ErrorText, "caido"); }, false,
         0, 0, callFailed, ""},
        {"not XML", [](T& t, clsDocument33&) { t.Fault("CANCELAR", sim::FaultKind::NonXml); }, false, 0, 0, callFailed,
         ""},
        {"HTTP 500 on CANCELAR", [](T& t, clsDocument33&) { t.Fault("CANCELAR", sim::FaultKind::Http500); }, false, 0,
         0, callFailed, ""},
        {"StatusId 0", [](T& t, clsDocument33&) { t.Refuse("CANCELAR", 0, "servicio"); }, false, 0, 0, callFailed, ""},
        {"StatusId 5 changes nothing", [](T& t, clsDocument33&) { t.Refuse("CANCELAR", 5, "otro"); }, false, 0, 0, "",
         ""},
        {"HTTP 500 on sign", [](T& t, clsDocument33&) { t.Fault("sign", sim::FaultKind::Http500); }, false, -1, 0,
         "Error al realizar la firma del token de cancelación", "", 1},
        {"refused signature", [](T& t, clsDocument33&) { t.Fault("sign", sim::FaultKind::ErrorText, "firma rechazada"); },
         false, -1, 0, "Error al realizar la firma del token de cancelación - firma rechazada", "", 1},
        {"HTTP 500 on pfx", [](T& t, clsDocument33&) { t.Fault("pfx", sim::FaultKind::Http500); }, false, -1, 0,
         cancel::kKeyContainerCallFailure, "", 0},
        {"empty key container", [](T& t, clsDocument33&) { t.Fault("pfx", sim::FaultKind::EmptyAnswer); }, false, -1, 0,
         "Hubo un problema al obtener el archivo PFX", "", 0},
        {"plain ERROR answer for the key container",
         [](T& t, clsDocument33&) { t.Fault("pfx", sim::FaultKind::ErrorText, "sin llave"); }, false, -1, 0,
         "Hubo un problema al obtener el archivo PFX", "", 0},
        {"key container refused (wrong key password)",
         [](T&, clsDocument33&) { Settings().gCSDPassword = "otra-clave"; }, false, -1, 0,
         "La contraseña de la llave privada no es válida", "", 0},
        {"token time-out", [](T& t, clsDocument33&) { t.NoToken(); }, false, -1, 0, kTokenTimeoutText, "", 0},
    };
    int32_t id = 3300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine->InstallYieldHook();
        auto d = StampedInvoice(++id);
        if (c.setup) c.setup(*this, *d);
        const std::string uuid = d->RespuestaCFDIFolioFiscal;
        const long cancels = Sim().Counters()["base.root"];
        EXPECT_EQ(d->WSCancelar(), c.result);
        EXPECT_EQ(d->CFDStatusCancelledID, c.status);
        EXPECT_EQ(d->CFDCancelApprovalStatusID, c.approval);
        EXPECT_EQ(d->CFDStatusID, 3) << "the stamp status is never touched";
        if (c.error.empty())
            EXPECT_EQ(d->RespuestaError, "");
        else
            EXPECT_NE(d->RespuestaError.find(c.error), std::string::npos) << d->RespuestaError;
        for (const char* kind : {"CANCELADO", "ENPROCESO"})
            EXPECT_EQ(AcuseExists(AcknowledgementName(kind, d->Receptor_RFC, uuid)), c.acuse == kind) << kind;
        EXPECT_EQ(d->CFDCancelRequestedOn.days != 0.0, (c.status == 3 && c.result) ||
                                                           std::string(c.name) == "waits for acceptance" ||
                                                           std::string(c.name).rfind("asked again while pending", 0) == 0)
            << "only the answers 3 and 4, or the service's status, date the request";
        EXPECT_EQ(Sim().Counters()["base.root"], cancels + c.posts) << "nothing is sent without a signed token";
        // What the service holds is the request's reason and replacement, and the host's once it said so.
        const sim::ServiceCancellation held = sim::CancellationHeld(Sim(), uuid);
        if (c.result) {
            EXPECT_TRUE(d->CancellationReasonHeld);
            EXPECT_EQ(held.reason, d->CFDIMotivoCancelacionID);
            EXPECT_EQ(held.replacement, d->CFDIFolioFiscalSustitucion);
        }
        if (std::string(c.name) == "without a reason") {
            EXPECT_EQ(held.state, "");
        }
        if (c.status == 3 && c.result) {
            // The acknowledgement's own Fecha is the cancellation date.
            const std::string acuse = Acuse(AcknowledgementName("CANCELADO", d->Receptor_RFC, uuid));
            const size_t f = acuse.find("Fecha=\"");
            ASSERT_NE(f, std::string::npos) << acuse;
            EXPECT_EQ(FormatDate(d->RespuestaDateCancelled, "yyyy-mm-dd hh:nn:ss"), Replace(acuse.substr(f + 7, 19), "T", " "));
            KeepAcuse(AcknowledgementName("CANCELADO", d->Receptor_RFC, uuid), "Acuse_CANCELADO_invoice.XML");
        }
        if (c.acuse == "ENPROCESO")
            KeepAcuse(AcknowledgementName("ENPROCESO", d->Receptor_RFC, uuid), "Acuse_ENPROCESO_invoice.XML");
        Sim().ClearFaults();
        Settings().gCSDPassword = keyPassword;
    }
}

TEST_F(Cancel33Test, KindsWhoseCfdiTotalIsZeroAndTheRetentionToken) {
    // A payment receipt: its own id, HasPayments, and the CFDI's total 0
    // (the host's payment amount is 1160).
    auto p = StampedPayment();
    p->Total = 1160;
    size_t from = ActivityLog().size();
    EXPECT_TRUE(p->WSCancelar()) << p->RespuestaError;
    EXPECT_EQ(p->CFDStatusCancelledID, 3);
    EXPECT_EQ(LoggedElement("WSCancelar 3.3: Request=", "DocumentId", from), "9101");
    EXPECT_EQ(LoggedElement("WSCancelar 3.3: Request=", "HasPayments", from), "true");
    EXPECT_EQ(LoggedElement("WSCancelar 3.3: Request=", "DocumentType", from), "COBRO CLIENTE");
    EXPECT_NE(Decoded(LoggedElement("WSCancelar 3.3: Request=", "CancellationParameters", from)).find("<tt>0.00</tt>"),
              std::string::npos);
    KeepAcuse(AcknowledgementName("CANCELADO", p->Receptor_RFC, p->RespuestaCFDIFolioFiscal),
              "Acuse_CANCELADO_payment.XML");

    // A transfer: 0 without a lookup.
    auto t = StampedTransfer(3401);
    t->Total = 55;
    from = ActivityLog().size();
    EXPECT_TRUE(t->WSCancelar()) << t->RespuestaError;
    EXPECT_EQ(t->CFDStatusCancelledID, 3);
    EXPECT_EQ(LoggedElement("WSCancelar 3.3: Request=", "DocumentType", from), "CARTA PORTE");
    EXPECT_NE(Decoded(LoggedElement("WSCancelar 3.3: Request=", "CancellationParameters", from)).find("<tt>0.00</tt>"),
              std::string::npos);

    // A retention document signs the retention token, in its own namespace.
    // The host's row holds the total the authority keeps for it.
    auto r = StampedRetention();
    for (const auto& s : Sim().Stamps())
        if (s.uuid == r->RespuestaCFDIFolioFiscal) Sql("UPDATE docDocument SET Total = " + s.total + " WHERE DocumentID = 9201");
    from = ActivityLog().size();
    EXPECT_TRUE(r->WSCancelar()) << r->RespuestaError;
    EXPECT_EQ(r->CFDStatusCancelledID, 3);
    const std::string token = Decoded(LoggedElement("WSCancelar 3.3: Request=", "XmlToSignEncoded", from));
    EXPECT_NE(token.find(kRetentionCancellationNamespace), std::string::npos) << token;
    EXPECT_NE(token.find("<UUID>" + r->RespuestaCFDIFolioFiscal + "</UUID>"), std::string::npos) << token;
    EXPECT_EQ(token.find("Motivo"), std::string::npos);
    EXPECT_EQ(LoggedElement("WSCancelar 3.3: Request=", "DocumentType", from), "RETENCIÓN");
    KeepAcuse(AcknowledgementName("CANCELADO", r->Receptor_RFC, r->RespuestaCFDIFolioFiscal),
              "Acuse_CANCELADO_retention.XML");

    // An invoice signs the CFDI token; its total is the stamped one, whatever the document holds.
    auto i = StampedInvoice(3402);
    i->Total = 1;
    from = ActivityLog().size();
    EXPECT_TRUE(i->WSCancelar()) << i->RespuestaError;
    EXPECT_NE(Decoded(LoggedElement("WSCancelar 3.3: Request=", "CancellationParameters", from)).find("<tt>1160.00</tt>"),
              std::string::npos);
    EXPECT_NE(Decoded(LoggedElement("WSCancelar 3.3: Request=", "XmlToSignEncoded", from)).find(kCancellationNamespace),
              std::string::npos);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(Cancel33Test, TheCancellationSettingChoosesTheBaseOfSignatureAndRequest) {
    struct Row {
        const char* setting;
        const char* counter;
    } rows[] = {{"SAT", "base.sat"}, {"PAC", "base.pac"}, {"", "base.root"}};
    int32_t id = 3500;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.setting);
        SetSetting("Cancelacion", "");
        auto d = StampedInvoice(++id);
        SetSetting("Cancelacion", r.setting);
        const long before = Sim().Counters()[r.counter];
        EXPECT_TRUE(d->WSCancelar()) << d->RespuestaError;
        EXPECT_EQ(Sim().Counters()[r.counter], before + 2) << "the signature and the cancellation";
    }
}

TEST_F(Cancel33Test, TheTokenOfAnotherRfcIsNeverSentForThisIssuer) {
    auto d = StampedInvoice(3601);
    engine->SetVentaroDLL_TokenRFC("AAA010101AAA");
    engine->SetVentaroDLL_Token(sim->Token("AAA010101AAA"));
    EXPECT_TRUE(d->WSCancelar()) << d->RespuestaError;
    EXPECT_EQ(d->CFDStatusCancelledID, 3);
    EXPECT_EQ(engine->VentaroDLL_TokenRFC(), "EKU9003173C9");
}

TEST_F(Cancel33Test, EachMissingTemplateShowsItsBoxAndChangesNothing) {
    struct Row {
        const char* file;
        int32_t type;
        std::string box;
    };
    const std::vector<Row> rows = {
        {"XMLSAT.CancelToken40.xml", 5,
         "WSCancelar: Error al cargar el archivo 'XMLSAT.CancelToken40.xml' para la cancelación"},
        {"XMLSAT.RetentionCancelToken.xml", 83,
         "WSCancelar: Error al cargar el archivo 'XMLSAT.RetentionCancelToken.xml' para la cancelación (retención)"},
        {"XMLCV.CreatePfxFileRequest.xml", 5,
         "WSCancelar: Error al cargar el archivo 'XMLCV.CreatePfxFileRequest.xml' para solicitar certificado PFX"},
        {"XMLCV.FileSignatureRequest.xml", 5,
         "WSCancelar: Error al cargar el archivo 'XMLCV.FileSignatureRequest.xml' para solicitar firma de documento"},
        {"XMLCV.StampDocumentRequest.xml", 5, "WSCancelar: Error al cargar archivo 'XMLCV.StampDocumentRequest.xml'"},
    };
    auto invoice = StampedInvoice(3701);
    auto retention = StampedRetention();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        clsDocument33& d = r.type == 83 ? *retention : *invoice;
        const fs::path file = component / r.file;
        const fs::path aside = component / (std::string(r.file) + ".off");
        fs::rename(file, aside);
        ui->ClearCalls();
        const long cancels = Sim().Counters()["base.root"];
        EXPECT_FALSE(d.WSCancelar());
        EXPECT_EQ(d.CFDStatusCancelledID, 0);
        EXPECT_EQ(d.RespuestaError, "");
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0], r.box);
        EXPECT_LE(Sim().Counters()["base.root"], cancels + 1) << "no cancellation request";
        fs::rename(aside, file);
    }
}

} // namespace fiscora::test
