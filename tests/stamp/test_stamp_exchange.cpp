// Stamping sealed 4.0 documents through the simulator over loopback HTTP:
// every kind the road carries, each outcome of the exchange, the recovery of
// a stamp whose answer was lost, a fault-injection batch, the silent road,
// the date-time request and the absence of secrets in what is left behind.
#include "tests/stamp/StampFixture.h"
#include "tests/support/LostAnswer.h"

#include "core/service/ServiceExchange.h"
#include "core/outcome/DocumentOutcome.h"
#include "core/stamp/StampClaim.h"
#include "core/stamp/StampExchange.h"
#include "host/HostEngine.h"
#include "platform/db/SqliteConnection.h"
#include "platform/runtime/Strings.h"
#include "sim/SimStore.h"
#include "tests/gate/PeekingEngine.h"

#include <fstream>
#include <functional>
#include <set>

namespace fiscora::test {
namespace {

std::string SimCertificate(SimServer& s) { return s.Sim().Signer().CertificateDer(); }

std::string Schemas(const std::vector<std::string>& rels) {
    std::string out;
    for (const auto& r : rels) out += (out.empty() ? "" : "|") + r;
    return out;
}

TEST_F(StampTest, EveryKindIsStampedSavedAndFiled) {
    // The customer's addenda (its own definition), inserted into the stamped invoices.
    host->Run("INSERT INTO engAddendaDefinicion (AddendaDefinicionID, NombreModelo, TipoModeloID, XML, Activado) "
              "VALUES (60, 'Pedido', 1, '<ped:Pedido xmlns:ped=\"http://example.com/pedido\" Numero=\"PO-77\"/>', 1);");
    host->Run("UPDATE orgCustomer SET AddendaDefinicionID = 60 WHERE BusinessEntityID = 10;");

    const std::string tfd = SatSchema("TimbreFiscalDigital/TimbreFiscalDigitalv11.xsd");
    struct Case {
        std::string name;
        std::function<std::shared_ptr<clsDocument40>()> make;
        std::string schemas;
        bool addenda;
        std::string root;
        long reports;  // usage reports: the stamp, then a complement's or addenda's first element
    };
    const std::vector<Case> cases = {
        {"invoice", [&] { return SealedInvoice(401); }, Schemas({Cfdi40Schemas(), tfd}), true, "cfdi:Comprobante", 2},
        {"credit-note", [&] { return SealedCreditNote(402); }, Schemas({Cfdi40Schemas(), tfd}), true,
         "cfdi:Comprobante", 2},
        {"payment-receipt", [&] { return SealedPaymentReceipt(403); },
         Schemas({Cfdi40Schemas(), SatSchema("Pagos/Pagos20.xsd"), tfd}), false, "cfdi:Comprobante", 2},
        {"carta-porte", [&] { return SealedTransfer(404); }, Schemas({Cfdi40Schemas(), CartaPorte31Schema(), tfd}),
         true, "cfdi:Comprobante", 3},
        {"retention", [&] { return SealedRetention(405); },
         Schemas({(ResourcesDir() / "sat" / "www.sat.gob.mx" / "esquemas" / "retencionpago" / "2" /
                   "retencionpagov2.xsd").string(),
                  tfd}),
         false, "retenciones:Retenciones", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = c.make();
        ASSERT_FALSE(HasFailure());
        const std::string sealed = d->XML;
        EXPECT_TRUE(CfdRow(*d).empty()) << "no CFDI row before the exchange";
        // The host's own row: a cancellation date the host recorded stays through the save.
        const std::string hostRow = d->FinancialOperationID > 0
                                        ? "docFinancialOperation WHERE FinancialOperationID=" +
                                              std::to_string(d->FinancialOperationID)
                                        : "docDocument WHERE DocumentID=" + std::to_string(d->DocumentID);
        host->Run("UPDATE " +
                  Replace(hostRow, " WHERE ", " SET CancelledOn = '2025-01-01 10:00:00', CancelledBy = 9 WHERE ") + ";");
        ASSERT_EQ(Scalar("SELECT COUNT(*) FROM " + hostRow + " AND CancelledOn IS NOT NULL"), 1);
        const std::string seal = d->RespuestaCFDSello;

        const long reportsBefore = host->Engine()->AnalyticsCount();
        ASSERT_TRUE(d->WSTimbrar()) << d->RespuestaError << " / " << ::testing::PrintToString(Boxes());
        EXPECT_EQ(host->Engine()->AnalyticsCount() - reportsBefore, c.reports);
        d->Save();  // as the batch driver does after the exchange

        EXPECT_EQ(d->CFDStatusID, 3);
        EXPECT_EQ(d->PAC, 4);
        EXPECT_EQ(d->RespuestaError, "");
        EXPECT_EQ(d->RespuestaCFDIFolioFiscal.size(), 36u);
        EXPECT_EQ(d->RespuestaCFDINumSerieCertificadoSAT, server->Sim().Signer().CertificateNumber());
        EXPECT_EQ(d->RespuestaCFDISelloDigitalEmisor, seal);
        EXPECT_EQ(d->RespuestaCFDITimbreImage.rfind("data:image/png;base64,iVBOR", 0), 0u);
        EXPECT_EQ(d->RespuestaCFDIFechaCertificacion.size(), 19u);
        EXPECT_EQ(d->RespuestaCFDIFechaExpedicion, Replace(d->Fecha, "T", " "));
        EXPECT_EQ(d->RespuestaCFDICadenaOriginal.rfind("||1.1|" + d->RespuestaCFDIFolioFiscal, 0), 0u);

        auto row = CfdRow(*d);
        ASSERT_FALSE(row.empty());
        EXPECT_EQ(row["CFDStatusID"], "3");
        EXPECT_EQ(row["CFDIFolioFiscal"], d->RespuestaCFDIFolioFiscal);
        EXPECT_EQ(row["CFDISelloDigitalSAT"], d->RespuestaCFDISelloDigitalSAT);
        EXPECT_EQ(row["CFDSello"], seal);
        EXPECT_EQ(row["Anexo20Ver"], "4.0");
        EXPECT_EQ(row["PAC"], "4");
        EXPECT_EQ(row["DocumentID"], std::to_string(d->FinancialOperationID > 0 ? 0 : d->DocumentID));
        EXPECT_EQ(row["FinancialOperationID"], std::to_string(d->FinancialOperationID));
        EXPECT_EQ(Scalar("SELECT COUNT(*) FROM " + hostRow + " AND CancelledOn = '2025-01-01 10:00:00' AND CancelledBy = 9"),
                  1);
        if (d->FinancialOperationID > 0) {
            EXPECT_EQ(Scalar("SELECT COUNT(*) FROM docDocumentPayment WHERE AltID <> 0"), 0)
                << "a receipt without DocumentID links nothing";
        } else {
            EXPECT_EQ(d->businessEntityID, 10);
        }

        const fs::path file = dest / (d->NombreArchivoDestino + ".xml");
        EXPECT_EQ(d->CFDFileXML, Settings().gDestinationDirectory + d->NombreArchivoDestino + ".xml");
        EXPECT_EQ(row["CFDFileXML"], d->CFDFileXML);
        ASSERT_TRUE(fs::exists(file));
        const std::string stamped = ReadFileBytes(file);
        KeepStamped("stamp-" + c.name, file);
        // The customer's addenda lies outside the authority's schemas.
        std::string withoutAddenda = stamped;
        const size_t addendaAt = withoutAddenda.find("<cfdi:Addenda>");
        if (addendaAt != std::string::npos)
            withoutAddenda.erase(addendaAt, withoutAddenda.find("</cfdi:Addenda>") + 15 - addendaAt);
        EXPECT_TRUE(IsSchemaValid(withoutAddenda, c.schemas));
        EXPECT_TRUE(StampVerifies(stamped, SimCertificate(*server), server->Sim().Signer().CertificateNumber()));
        EXPECT_NE(stamped.find("<" + c.root), std::string::npos);
        EXPECT_NE(stamped.find("UUID=\"" + d->RespuestaCFDIFolioFiscal + "\""), std::string::npos);
        EXPECT_EQ(stamped.find("Pedido") != std::string::npos, c.addenda);
        if (c.name == "carta-porte") {
            EXPECT_EQ(d->RespuestaCCPFolioFiscal.rfind("CCCBCD94", 0), 0u);
            EXPECT_EQ(d->RespuestaCCPQRImage.rfind("data:image/png;base64,", 0), 0u);
        }
        if (c.name == "invoice") {
            EXPECT_NE(stamped.find("Instalaci\xC3\xB3n"), std::string::npos);
        }
    }
    // The stamping log: one request and one answer per document, no token.
    const std::string log = StampLogText();
    EXPECT_EQ(CountOf(log, "REQUEST ("), cases.size());
    EXPECT_EQ(CountOf(log, "RESPONSE ("), cases.size());
    EXPECT_EQ(CountOf(log, "<Token>***</Token>"), cases.size());
    EXPECT_NE(log.find("LOG TIMBRADO: "), std::string::npos);
    const std::string activity = ActivityLogText();
    EXPECT_NE(activity.find("WSTimbrar 4.0: EXITO"), std::string::npos);
    EXPECT_NE(activity.find("WSTimbrar 4.0: 36"), std::string::npos) << "addenda before </cfdi:Comprobante>";
    EXPECT_NE(activity.find("WSTimbrar 4.0: TERMINADO"), std::string::npos);
    EXPECT_TRUE(Boxes().empty()) << ::testing::PrintToString(Boxes());
    EXPECT_EQ(server->Sim().Stamps().size(), cases.size());
}

TEST_F(StampTest, OutcomesOfTheExchange) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        bool result;
        int16_t status;
        std::string errorStart;
        std::string rowStatus;   // "" : no row
        bool rowHasUuid;
        bool file;
        std::string box;         // title of the one message box, "" for none
    };
    auto fault = [&](sim::FaultKind kind, std::string text = {}, std::string responseValue = {}) {
        return [this, kind, text, responseValue] {
            sim::SimFault f;
            f.kind = kind;
            f.text = text;
            f.code = "302";
            f.responseValue = responseValue;
            server->Sim().SetFault("TIMBRAR", f);
        };
    };
    // A failed call says what failed, for a person: the step's own words.
    const std::string callFailed = "Error al llamar el Webservice de timbrado: ";
    const std::vector<Case> cases = {
        {"stamped", [] {}, true, 3, "", "3", true, true, ""},
        {"empty answer", fault(sim::FaultKind::EmptyAnswer), false, 2, LostAnswerStart(kNoAnswerText), "2", false, false, ""},
        {"ERROR: answer", fault(sim::FaultKind::ErrorText, "servicio caido"), false, 2, LostAnswerStart("ERROR:"), "2", false, false,
         ""},
        {"answer that is not XML", fault(sim::FaultKind::NonXml), false, 2, LostAnswerStart(callFailed + "La respuesta del servicio no es un XML"), "2", false,
         false, "WSTimbrar"},
        {"HTTP 500", fault(sim::FaultKind::Http500), false, 2, LostAnswerStart(callFailed + "El servicio en http://127.0.0.1:"), "2",
         false, false, "WSTimbrar"},
        {"refusal", fault(sim::FaultKind::Refusal, "Sello mal formado"), false, -1, "302", "2", false, false, ""},
        {"refusal asking for a confirmation", fault(sim::FaultKind::Refusal, "Confirme", "https://confirma/1"), false,
         -2, "302", "-2", false, false, ""},
        {"answer lost after the stamp", fault(sim::FaultKind::LostAfterStamp), false, 2,
         LostAnswerStart(callFailed + "La solicitud al servicio en http://127.0.0.1:"), "2",
         false, false, "WSTimbrar"},
        {"token time-out",
         [this] {
             host->Engine()->SaveDefaultValue("UrlTokenService", Variant(std::string("http://127.0.0.1:1/token")));
             host->Engine()->SetVentaroDLL_Token("");
         },
         false, -1, kTokenTimeoutText, "", false, false, ""},
        {"error after the stamp",
         [this] {
             // The customer's addenda definition cannot be read.
             host->Run("UPDATE orgCustomer SET AddendaDefinicionID = 61 WHERE BusinessEntityID = 10;"
                       "ALTER TABLE engAddendaDefinicion RENAME TO engAddendaDefinicionOff;");
         },
         true, 3,
         "El CFDI se timbr", "3", true, false, "WSTimbrar"},
        {"request template missing", [this] { fs::remove(component / kStampRequestTemplate); }, false, 0, "", "",
         false, false, "Load"},
    };
    int32_t id = 500;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host->UI().ClearCalls();
        server->Sim().ClearFaults();
        PointHostAt(*host->Engine(), *server);
        auto d = SealedInvoice(++id);
        ASSERT_FALSE(HasFailure());
        const std::string sealed = d->XML;
        c.arrange();
        EXPECT_EQ(d->WSTimbrar(), c.result);
        EXPECT_EQ(d->CFDStatusID, c.status);
        EXPECT_EQ(d->RespuestaError.rfind(c.errorStart, 0), 0u) << d->RespuestaError;
        // A text that may be at the service awaits its word, and says how to ask.
        if (c.status == 2) {
            EXPECT_NE(d->RespuestaError.find(kAskAwaitingCommand), std::string::npos) << d->RespuestaError;
        }
        auto row = CfdRow(*d);
        if (c.rowStatus.empty()) {
            EXPECT_TRUE(row.empty());
        } else {
            ASSERT_FALSE(row.empty());
            EXPECT_EQ(row["CFDStatusID"], c.rowStatus);
            EXPECT_EQ(row["CFDIFolioFiscal"] != "<null>", c.rowHasUuid);
            if (!c.rowHasUuid) {
                EXPECT_EQ(row["CFDFileXML"], sealed) << "the sealed text stands in the row";
            }
        }
        if (c.status == -1 && !c.rowStatus.empty()) {
            EXPECT_EQ(row["CFDStatusError"], d->RespuestaError);
            EXPECT_EQ(row["CFDResponseValue"], "<null>");
        }
        if (c.status == -2) {
            EXPECT_EQ(row["CFDResponseValue"], "https://confirma/1");
        }
        if (c.name == "error after the stamp") {
            // The stamp and the stamped text are in the database, never status 2.
            EXPECT_NE(row["CFDFileXML"].find("TimbreFiscalDigital"), std::string::npos);
            d->Save();
            EXPECT_EQ(CfdRow(*d)["CFDStatusID"], "3");
            host->Run("ALTER TABLE engAddendaDefinicionOff RENAME TO engAddendaDefinicion;"
                      "UPDATE orgCustomer SET AddendaDefinicionID = 0 WHERE BusinessEntityID = 10;");
        }
        EXPECT_EQ(fs::exists(dest / (d->NombreArchivoDestino + ".xml")), c.file);
        const auto boxes = host->UI().CallsOf("MsgBox");
        if (c.box.empty()) {
            EXPECT_TRUE(boxes.empty()) << ::testing::PrintToString(Boxes());
        } else {
            ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(Boxes());
            EXPECT_EQ(boxes[0].title, c.box);
        }
    }
}

TEST_F(StampTest, UnansweredSendIsRecoveredNotStampedAgain) {
    sim::SimFault lost;
    lost.kind = sim::FaultKind::LostAfterStamp;
    server->Sim().SetFault("TIMBRAR", lost);
    auto first = SealedInvoice(601);
    EXPECT_FALSE(first->WSTimbrar());
    first->Save();
    ASSERT_EQ(server->Sim().Stamps().size(), 1u) << "the service stamped it";
    const std::string issued = server->Sim().Stamps()[0].uuid;
    EXPECT_EQ(CfdRow(*first)["CFDStatusID"], "2");

    // A later run loads and seals the document again (a new date, so a new
    // seal); the exchange sends the stored sealed text instead.
    auto again = SealedInvoice(601, 30);
    ASSERT_NE(again->XML, first->CFDFileXML);
    ASSERT_TRUE(again->WSTimbrar()) << again->RespuestaError;
    again->Save();
    EXPECT_EQ(again->RespuestaCFDIFolioFiscal, issued);
    EXPECT_EQ(server->Sim().Stamps().size(), 1u);
    auto row = CfdRow(*again);
    EXPECT_EQ(row["CFDStatusID"], "3");
    EXPECT_EQ(row["CFDIFolioFiscal"], issued);
    EXPECT_EQ(row["CFDSello"], Str(Variant(again->RespuestaCFDISelloDigitalEmisor))) << "the seal of the stamped text";
    EXPECT_TRUE(fs::exists(dest / (again->NombreArchivoDestino + ".xml")));

    // A run after that finds the stamp in the database and sends nothing.
    const long requests = server->Sim().Counters()["requests"];
    auto third = SealedInvoice(601, 60);
    EXPECT_TRUE(third->WSTimbrar());
    EXPECT_EQ(third->RespuestaCFDIFolioFiscal, issued);
    EXPECT_EQ(server->Sim().Counters()["requests"], requests);
}

// A row a group's mark left "sent" whose send record awaits no answer (the
// mark let go, the record settled) is no request at the service: the end of
// a run never tells it as sent.
TEST_F(StampTest, ARowMarkedSentWhoseRecordAwaitsNothingIsNotToldSent) {
    auto d = SealedInvoice(613);
    ASSERT_TRUE(d->WSTimbrar()) << d->RespuestaError;
    d->Save();
    const StampKey key = StampKey::Of(613, 0);
    ASSERT_FALSE(StampClaim::AwaitingOf(key).has_value());
    host->Run("UPDATE docDocumentCFD SET CFDStatusID = 2, CFDStatusError = NULL WHERE DocumentID = 613;");
    const DocumentOutcome end = DocumentOutcome::OfStamp(key, {});
    EXPECT_NE(end.kind, DocumentOutcome::Kind::Awaiting);
    EXPECT_EQ(end.text.find("enviado"), std::string::npos) << end.text;
}

// A text that was never sealed never leaves, on either road: a batch that
// found the document awaiting another run's answer as it prepared it did
// not seal it, and when that answer came meanwhile its text is the one
// written before the seal (the service would refuse its certificate as
// unreadable). Nothing is sent or marked; the next run seals it anew.
TEST_F(StampTest, AnUnsealedTextIsNeverSent) {
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "interactive");
        const int32_t id = silent ? 612 : 611;
        HostDocument(id);
        auto d = NewInvoice();
        d->DocumentID = id;
        d->businessEntityID = 10;
        d->Folio = std::to_string(id);
        d->Fecha = FechaNow(0);
        ItemSpec a;
        a.descripcion = "Tornillo";
        AddTaxedItem(*d, a);
        d->GetXMLCFDI40();
        d->Action = "TIMBRAR";
        ASSERT_NE(d->XML.find("Certificado=\"Certificado\""), std::string::npos) << d->XML;
        const long requests = server->Sim().Counters()["requests.TIMBRAR"];
        EXPECT_FALSE(silent ? d->SDKWSTimbrar() : d->WSTimbrar());
        EXPECT_EQ(server->Sim().Counters()["requests.TIMBRAR"], requests);
        EXPECT_TRUE(server->Sim().RefusedDocuments().empty());
        EXPECT_EQ(d->CFDStatusID, -1);
        EXPECT_EQ(d->RespuestaError, kUnsealedNotSentText);
        EXPECT_FALSE(StampClaim::AwaitingOf(StampKey::Of(id, 0)).has_value());
    }
}

// A document refused once, sent again and killed before the answer (the
// "sent" row written, nothing saved after it), then changed in the host: the
// next run knows it as sent, whatever the refusal left in its row, and sends
// the stored text, so the service's one stamp is the one recorded. On both
// roads; the batch asks the same question of the row.
TEST_F(StampTest, ARefusedDocumentsKilledRetryIsResentNotStampedAgain) {
    int32_t id = 640;
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "interactive");
        auto timbrar = [silent](clsDocument40& d) { return silent ? d.SDKWSTimbrar() : d.WSTimbrar(); };
        ++id;
        sim::SimFault refusal;
        refusal.kind = sim::FaultKind::Refusal;
        refusal.code = "302";
        refusal.text = "Sello mal formado";
        server->Sim().SetFault("TIMBRAR", refusal);
        auto refused = SealedInvoice(id, 90);
        EXPECT_FALSE(timbrar(*refused));
        refused->Save();
        ASSERT_EQ(CfdRow(*refused)["CFDStatusID"], "-1");
        ASSERT_NE(CfdRow(*refused)["CFDStatusError"], "<null>");

        sim::SimFault lost;
        lost.kind = sim::FaultKind::LostAfterStamp;
        server->Sim().SetFault("TIMBRAR", lost);
        auto killed = SealedInvoice(id, 60);
        EXPECT_FALSE(timbrar(*killed));  // and no save: the run is killed here
        const auto stampsBefore = server->Sim().Stamps().size();
        const std::string issued = server->Sim().Stamps().back().uuid;
        EXPECT_TRUE(killed->AwaitsStampAnswer());

        server->Sim().ClearFaults();
        auto next = SealedInvoice(id, 30);
        ASSERT_NE(next->XML, killed->CFDFileXML);
        EXPECT_TRUE(timbrar(*next)) << next->RespuestaError;
        next->Save();
        EXPECT_EQ(server->Sim().Stamps().size(), stampsBefore) << "no second stamp";
        EXPECT_EQ(next->RespuestaCFDIFolioFiscal, issued);
        EXPECT_EQ(CfdRow(*next)["CFDIFolioFiscal"], issued);
        EXPECT_EQ(CfdRow(*next)["CFDStatusID"], "3");
    }
}

// A stamp is recorded only on the document it stamps: an answer that stamps
// another document (another folio or total, or a UUID another host document
// holds) leaves nothing of it on this one, on both roads. The service said
// it made that stamp for this request, so what it holds for the text sent is
// never dropped: the document stays sent, awaiting the service's word, and
// the next exchange asks the service and records its own stamp, sending
// nothing. A record with neither id is refused before anything is read or
// sent (its row would be the payment receipts').
TEST_F(StampTest, OnlyTheDocumentsOwnStampIsRecorded) {
    auto peek = std::make_shared<PeekingEngine>(host->Engine());
    Settings().gQuindleLib = peek;
    const auto cases = AnotherDocumentsStampCases([this](const std::string& uuid) {
        host->Run("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID, CFDIFolioFiscal) VALUES "
                  "(699, 0, 3, '" + uuid + "');");
    });
    int32_t id = 680;
    for (const bool silent : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (silent ? " (silent)" : ""));
            peek->rewriteStamped = c.rewrite;
            auto d = SealedInvoice(++id);
            EXPECT_FALSE(silent ? d->SDKWSTimbrar() : d->WSTimbrar());
            EXPECT_EQ(d->CFDStatusID, 2);
            EXPECT_TRUE(StampClaim::AwaitingOf(StampKey::Of(id, 0)).has_value()) << "listed by awaiting";
            EXPECT_NE(d->RespuestaError.find("timbre de otro comprobante"), std::string::npos) << d->RespuestaError;
            // The document sent is named by its name, not by its id.
            EXPECT_NE(d->RespuestaError.find("no se registr\xC3\xB3 en Factura A-" + std::to_string(id) + " ("),
                      std::string::npos)
                << d->RespuestaError;
            EXPECT_EQ(d->RespuestaCFDIFolioFiscal, "");
            d->Save();
            auto row = CfdRow(*d);
            EXPECT_EQ(row["CFDStatusID"], "2");
            EXPECT_TRUE(row["CFDIFolioFiscal"] == "<null>" || row["CFDIFolioFiscal"].empty()) << row["CFDIFolioFiscal"];
            EXPECT_FALSE(fs::exists(dest / (d->NombreArchivoDestino + ".xml")));
            host->Run("DELETE FROM docDocumentCFD WHERE DocumentID = 699;");
        }
    }
    // What the service holds for the text sent is that document's: asked by
    // the next exchange, recorded on it, nothing sent.
    peek->rewriteStamped = nullptr;
    {
        const auto stamps = server->Sim().Stamps().size();
        auto d = SealedInvoice(681);
        EXPECT_TRUE(d->WSTimbrar()) << d->RespuestaError;
        EXPECT_EQ(server->Sim().Stamps().size(), stamps) << "no new stamp";
        EXPECT_EQ(CfdRow(*d)["CFDIFolioFiscal"], d->RespuestaCFDIFolioFiscal);
        EXPECT_FALSE(StampClaim::AwaitingOf(StampKey::Of(681, 0)).has_value());
    }
    // The answer's UUID another document holds while this one's row holds a
    // UUID of its own: the stamp is named as the other document's (not as a
    // second stamp of this one), and the row keeps its own UUID.
    const std::string ownUuid = "bbbbbbbb-0000-4000-8000-000000000001";
    peek->rewriteStamped = [&](const std::string& t) {
        host->Run("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID, CFDIFolioFiscal) VALUES "
                  "(699, 0, 3, '" + StampedUuidOf(t) + "');"
                  "UPDATE docDocumentCFD SET CFDIFolioFiscal = '" + ownUuid + "' WHERE DocumentID = " +
                  std::to_string(id) + " AND FinancialOperationID = 0;");
        return t;
    };
    {
        auto d = SealedInvoice(++id);
        EXPECT_FALSE(d->WSTimbrar());
        EXPECT_EQ(d->CFDStatusID, 2);
        EXPECT_NE(d->RespuestaError.find("timbre de otro comprobante"), std::string::npos) << d->RespuestaError;
        EXPECT_NE(d->RespuestaError.find("ID699"), std::string::npos) << d->RespuestaError;
        EXPECT_EQ(CfdRow(*d)["CFDIFolioFiscal"], ownUuid);
        host->Run("DELETE FROM docDocumentCFD WHERE DocumentID = 699;");
    }
    peek->rewriteStamped = nullptr;

    host->Run("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID, CFDIFolioFiscal, CFDFileXML) "
              "VALUES (0, 77, 3, 'aaaaaaaa-0000-4000-8000-000000000077', '<pago/>');");
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "without ids (silent)" : "without ids");
        auto d = SealedInvoice(++id);
        d->DocumentID = 0;
        const long requests = server->Sim().Counters()["requests"];
        EXPECT_FALSE(silent ? d->SDKWSTimbrar() : d->WSTimbrar());
        EXPECT_EQ(d->CFDStatusID, -1);
        EXPECT_EQ(d->RespuestaError, kStampWithoutIdsText);
        EXPECT_EQ(d->RespuestaCFDIFolioFiscal, "");
        EXPECT_EQ(server->Sim().Counters()["requests"], requests);
        EXPECT_EQ(Scalar("SELECT COUNT(*) FROM docDocumentCFD WHERE DocumentID = 0 AND CFDFileXML = '<pago/>' AND "
                         "CFDStatusID = 3"),
                  1);
    }
    Settings().gQuindleLib = host->Engine();
}

// Recording a UUID and asking whether another sales document holds it are
// one step: runs that both take one stamp for their own record it once (the
// second is told another document holds it), and a row that holds a UUID
// never takes another over it. The statement alone keeps this, so a
// database without the unique index (an older one that holds a UUID twice)
// is kept as well; the index makes concurrent runs serialise on it. A
// payment receipt's UUID stands on every payment it covers; a host database
// made before that rule gets the index when it is opened, unless it already
// holds a UUID twice.
TEST_F(StampTest, AUuidIsRecordedOnOneSalesDocumentOnly) {
    for (const bool withIndex : {false, true}) {
        SCOPED_TRACE(withIndex ? "with the unique index" : "without the unique index");
        if (!withIndex)
            host->Run("DROP INDEX uxDocumentCFDFolioFiscal;");
        else
            host->Run("DELETE FROM docDocumentCFD WHERE DocumentID BETWEEN 760 AND 764;"
                      "CREATE UNIQUE INDEX uxDocumentCFDFolioFiscal ON docDocumentCFD (CFDIFolioFiscal) "
                      "WHERE DocumentID > 0 AND CFDIFolioFiscal <> '';");
        const std::string held = "aaaaaaaa-0000-4000-8000-000000000761";
        host->Run("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID, CFDFileXML) VALUES "
                  "(760, 0, 2, '<enviado/>');"
                  "INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID, CFDIFolioFiscal) VALUES "
                  "(761, 0, 3, '" + held + "');");
        auto row = [this](int32_t id) {
            return Scalar("SELECT CFDStatusID FROM docDocumentCFD WHERE DocumentID=" + std::to_string(id) +
                          " AND IFNULL(CFDIFolioFiscal, '') = '' AND CFDFileXML = '<enviado/>'");
        };
        EXPECT_EQ(ClaimStampUuid(760, held, "<timbrado/>"), UuidClaim::HeldByAnother);
        EXPECT_EQ(ClaimStampUuid(760, "AAAAAAAA-0000-4000-8000-000000000761", "<timbrado/>"),
                  UuidClaim::HeldByAnother)
            << "in any case";
        EXPECT_EQ(row(760), 2) << "nothing written";
        const std::string own = "aaaaaaaa-0000-4000-8000-000000000760";
        // The stamped text travels as a value: a quote in it is text.
        EXPECT_EQ(ClaimStampUuid(760, own, "<timbrado a=\"O'Brien\"/>"), UuidClaim::Recorded);
        EXPECT_EQ(Scalar("SELECT COUNT(*) FROM docDocumentCFD WHERE DocumentID = 760 AND CFDStatusID = 3 AND "
                         "CFDIFolioFiscal = '" + own + "' AND CFDFileXML = '<timbrado a=\"O''Brien\"/>' AND "
                         "CFDStatusError IS NULL"),
                  1);
        // A second stamp of the same document is not written over the first.
        std::string rowUuid;
        EXPECT_EQ(ClaimStampUuid(760, "aaaaaaaa-0000-4000-8000-000000000999", "<otro/>", &rowUuid),
                  UuidClaim::RowHoldsAnother);
        EXPECT_EQ(rowUuid, own);
        EXPECT_EQ(Scalar("SELECT COUNT(*) FROM docDocumentCFD WHERE DocumentID = 760 AND CFDIFolioFiscal = '" + own +
                         "' AND CFDFileXML LIKE '<timbrado%'"),
                  1);
        // Two documents answered with one stamp: the first records it.
        host->Run("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID, CFDFileXML) VALUES "
                  "(763, 0, 2, '<enviado/>'), (764, 0, 2, '<enviado/>');");
        const std::string shared = "aaaaaaaa-0000-4000-8000-000000000763";
        EXPECT_EQ(ClaimStampUuid(763, shared, "<timbrado/>"), UuidClaim::Recorded);
        EXPECT_EQ(ClaimStampUuid(764, shared, "<timbrado/>"), UuidClaim::HeldByAnother);
        EXPECT_EQ(Scalar("SELECT COUNT(*) FROM docDocumentCFD WHERE CFDIFolioFiscal = '" + shared + "'"), 1);
        host->Run("DELETE FROM docDocumentCFD WHERE DocumentID IN (763, 764);");
    }

    // The host's rule, which concurrent runs serialise on.
    EXPECT_ANY_THROW(host->Run("UPDATE docDocumentCFD SET CFDIFolioFiscal = 'aaaaaaaa-0000-4000-8000-000000000761' WHERE DocumentID = 760;"));
    EXPECT_NO_THROW(host->Run("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID, "
                              "CFDIFolioFiscal) VALUES (0, 7601, 3, 'bbbb'), (0, 7602, 3, 'bbbb'), (762, 0, 0, ''), "
                              "(763, 0, 0, '');"));

    // Opening a database made without it.
    for (const bool twice : {false, true}) {
        SCOPED_TRACE(twice ? "a UUID on two documents" : "each UUID once");
        TempDir folder;
        const std::string path = (folder.path() / "old.db").string();
        {
            auto cn = SqliteConnection::Open(path);
            cn->RunScript("CREATE TABLE docDocumentCFD (DocumentCFDID INTEGER PRIMARY KEY, DocumentID INTEGER, "
                          "FinancialOperationID INTEGER, CFDIFolioFiscal TEXT);"
                          "INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDIFolioFiscal) VALUES "
                          "(1, 0, 'u1'), (2, 0, '" + std::string(twice ? "u1" : "u2") + "');");
        }
        HostOptions options;
        options.databasePath = path;
        options.createKey = true;
        auto opened = HostEngine::Open(options);
        EXPECT_EQ(CLng(opened->DataLayer()->ExecuteScalar(
                      "SELECT COUNT(*) FROM sqlite_master WHERE name = 'uxDocumentCFDFolioFiscal'")),
                  twice ? 0 : 1);
    }
}

TEST_F(StampTest, FaultInjectionBatchLosesAndDuplicatesNothing) {
    constexpr int kDocuments = 50;
    auto faultFor = [](int i) -> std::optional<sim::SimFault> {
        sim::SimFault f;
        switch (i % 5) {
        case 0: f.kind = sim::FaultKind::LostAfterStamp; return f;
        case 1: f.kind = sim::FaultKind::Http500; return f;
        case 2: f.kind = sim::FaultKind::EmptyAnswer; return f;
        case 3:
            f.kind = sim::FaultKind::Refusal;
            f.code = "401";
            f.text = "Intente de nuevo";
            return f;
        default: return std::nullopt;
        }
    };
    auto run = [&](int i, long secondsBack) {
        auto d = SealedInvoice(2000 + i, secondsBack);
        d->WSTimbrar();
        d->Save();
    };
    for (int i = 0; i < kDocuments; ++i) {
        server->Sim().ClearFaults();
        if (auto f = faultFor(i)) server->Sim().SetFault("TIMBRAR", *f);
        run(i, 0);
    }
    server->Sim().ClearFaults();
    // The re-run: every document not stamped in the database goes again.
    for (int i = 0; i < kDocuments; ++i)
        if (Scalar("SELECT CFDStatusID FROM docDocumentCFD WHERE DocumentID=" + std::to_string(2000 + i)) != 3)
            run(i, 45);

    // Count from the simulator's records, the database and the folder.
    const auto stamps = server->Sim().Stamps();
    std::map<std::string, std::set<std::string>> uuidsByDocument;
    for (const auto& s : stamps) uuidsByDocument[s.documentId].insert(s.uuid);
    long lost = 0, duplicated = 0;
    for (const auto& [documentId, uuids] : uuidsByDocument) {
        if (uuids.size() > 1) duplicated += static_cast<long>(uuids.size()) - 1;
        auto rs = host->Engine()->DataLayer()->GetRecordset(
            "SELECT CFDStatusID, CFDIFolioFiscal, CFDFileXML FROM docDocumentCFD WHERE DocumentID=" + documentId);
        if (rs->Eof()) {
            lost += static_cast<long>(uuids.size());
            continue;
        }
        const std::string uuid = Str(rs->Value("CFDIFolioFiscal"));
        const std::string file = Str(rs->Value("CFDFileXML"));
        for (const auto& u : uuids) {
            const bool kept = u == uuid && CLng(rs->Value("CFDStatusID")) == 3 && FileExists(file) &&
                              ReadFileBytes(ResolvePath(file)).find(u) != std::string::npos;
            if (!kept) ++lost;
        }
    }
    // A stamped row never holds a worse status; every document is stamped once.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM docDocumentCFD WHERE IFNULL(CFDIFolioFiscal, '') <> '' AND CFDStatusID <> 3"), 0);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM docDocumentCFD WHERE DocumentID >= 2000 AND CFDStatusID = 3"), kDocuments);
    const std::string line = "stamped " + std::to_string(stamps.size()) + ", lost " + std::to_string(lost) +
                             ", duplicated " + std::to_string(duplicated);
    WriteFileBytes(OutputDir("stamped") / "fault-batch.txt", line + "\n");
    EXPECT_EQ(stamps.size(), static_cast<size_t>(kDocuments)) << line;
    EXPECT_EQ(lost, 0) << line;
    EXPECT_EQ(duplicated, 0) << line;
}

TEST_F(StampTest, SilentRoadStampsWithoutWindowsOrLogs) {
    auto d = SealedInvoice(701);
    auto transfer = SealedTransfer(702);
    const std::string ccpBefore = transfer->RespuestaCCPFolioFiscal;
    ASSERT_TRUE(d->SDKWSTimbrar()) << d->RespuestaError;
    ASSERT_TRUE(transfer->SDKWSTimbrar()) << transfer->RespuestaError;
    EXPECT_EQ(transfer->RespuestaCCPFolioFiscal, ccpBefore) << "the silent road does not read the CCP fields";
    const fs::path file = dest / (d->NombreArchivoDestino + ".xml");
    ASSERT_TRUE(fs::exists(file));
    const std::string text = ReadFileBytes(file);
    EXPECT_EQ(text.rfind("<?xml version='1.0' encoding='utf-8'?>", 0), 0u) << text.substr(0, 60);
    EXPECT_TRUE(StampVerifies(text, SimCertificate(*server), server->Sim().Signer().CertificateNumber()));
    KeepStamped("sdk-invoice", file);
    EXPECT_EQ(CfdRow(*d)["CFDStatusID"], "3");
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(StampLogText(), "");
    EXPECT_EQ(ActivityLogText().find("WSTimbrar"), std::string::npos) << ActivityLogText();
}

TEST_F(StampTest, ForeignTradeAddendaIsLeftOutOnTheInteractiveRoadOnly) {
    host->Run("INSERT INTO engAddendaDefinicion (AddendaDefinicionID, NombreModelo, TipoModeloID, XML, Activado) "
              "VALUES (62, 'CE', 1, '<cce20x:Nota xmlns:cce20x=\"http://example.com/cce20x\"/>', 1);");
    host->Run("UPDATE orgCustomer SET AddendaDefinicionID = 62 WHERE BusinessEntityID = 10;");
    auto interactive = SealedInvoice(751);
    ASSERT_TRUE(interactive->WSTimbrar()) << interactive->RespuestaError;
    EXPECT_EQ(ReadFileBytes(dest / (interactive->NombreArchivoDestino + ".xml")).find("cce20x:Nota"), std::string::npos);
    auto silent = SealedInvoice(752);
    ASSERT_TRUE(silent->SDKWSTimbrar()) << silent->RespuestaError;
    EXPECT_NE(ReadFileBytes(dest / (silent->NombreArchivoDestino + ".xml")).find("<cfdi:Addenda><cce20x:Nota"),
              std::string::npos);
}

TEST_F(StampTest, MissingDestinationFolderKeepsTheStampedTextInTheRow) {
    Settings().gDestinationDirectory = (dir.path() / "missing").string() + "\\";
    auto d = SealedInvoice(801);
    ASSERT_TRUE(d->WSTimbrar());
    d->Save();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].rfind("Error: El timbrado fue exitoso pero hubo un problema al querer guardar el archivo", 0),
              0u);
    EXPECT_NE(CfdRow(*d)["CFDFileXML"].find("TimbreFiscalDigital"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST_F(StampTest, DateTimeRequestCarriesOnlyTheIssuersToken) {
    auto d = NewInvoice();
    // The engine holds another issuer's token: it is not sent for this one.
    host->Engine()->SetVentaroDLL_TokenRFC("MCI7306249Y1");
    host->Engine()->SetVentaroDLL_Token(server->Token("MCI7306249Y1"));
    std::string zip = "86000";
    const std::string value = d->GetDateTimeZipCode(zip);
    EXPECT_FALSE(value.empty());
    EXPECT_EQ(value.size(), 19u) << value;
    EXPECT_EQ(zip, "86000");
    EXPECT_EQ(host->Engine()->VentaroDLL_TokenRFC(), "EKU9003173C9");
    EXPECT_TRUE(server->Sim().TokenServes(host->Engine()->VentaroDLL_Token(), "EKU9003173C9"));

    struct Case {
        std::string name;
        std::function<void()> arrange;
    };
    const std::vector<Case> failures = {
        {"postal code that is no postal code", [&] { zip = "8600A"; }},
        {"service fault", [&] {
             zip = "86000";
             sim::SimFault f;
             f.kind = sim::FaultKind::NonXml;
             server->Sim().SetFault("date", f);
         }},
        {"template missing", [&] {
             server->Sim().ClearFaults();
             fs::remove(component / "XMLCV.DateRequest.xml");
         }},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(d->GetDateTimeZipCode(zip), "");
    }
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(StampTest, NoSecretIsLeftInAnyFile) {
    auto d = SealedInvoice(901);
    ASSERT_TRUE(d->WSTimbrar()) << d->RespuestaError;
    d->Save();
    auto p = SealedPaymentReceipt(902);
    ASSERT_TRUE(p->WSTimbrar()) << p->RespuestaError;
    const std::string token = host->Engine()->VentaroDLL_Token();
    ASSERT_FALSE(token.empty());

    // Development mode: the token file's lines, joined, are sent; nothing is awaited.
    const std::string fileToken = server->Token("EKU9003173C9");
    WriteFileBytes(component / "TimbradoPrueba.config", "Desarrollo=1\r\n");
    fs::create_directories(dir.path() / "Quindle");
    WriteFileBytes(dir.path() / "Quindle" / "Token.txt",
                   fileToken.substr(0, 10) + "\r\n" + fileToken.substr(10) + "\r\n");
    host->Engine()->SetVentaroDLL_TokenRFC("");
    host->Engine()->SetVentaroDLL_Token("");
    const int yields = host->UI().DoEventsCount();
    auto dev = SealedInvoice(903);
    ASSERT_TRUE(dev->WSTimbrar()) << dev->RespuestaError;
    EXPECT_EQ(host->UI().DoEventsCount(), yields);
    EXPECT_EQ(host->Engine()->VentaroDLL_TokenRFC(), "");
    EXPECT_NE(ActivityLogText().find("WSTimbrar 4.0: 18 Sin Token"), std::string::npos);

    const std::vector<std::string> secrets = {token, fileToken, Settings().gCSDPassword,
                                              ReadFileBytes(Settings().gFileKEY).substr(0, 64)};
    std::vector<fs::path> files;
    for (const fs::path& folder : {dir.path()}) {
        auto more = FilesUnder(folder);
        files.insert(files.end(), more.begin(), more.end());
    }
    ASSERT_FALSE(files.empty());
    bool sawLog = false, sawStampLog = false;
    for (const auto& f : files) {
        const std::string text = ReadFileBytes(f);
        sawLog = sawLog || f.filename() == "LogCFDI2.txt";
        sawStampLog = sawStampLog || f.parent_path().filename() == "Timbrado";
        if (f.filename() == "Token.txt") continue;  // the development token file itself
        for (const auto& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << f;
        EXPECT_EQ(text.find("PRIVATE KEY"), std::string::npos) << f;
    }
    EXPECT_TRUE(sawLog);
    EXPECT_TRUE(sawStampLog);
    EXPECT_FALSE(fs::exists(component / "Request.xml"));
}

} // namespace
} // namespace fiscora::test
