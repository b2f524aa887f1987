// Sealing and stamping 3.2 documents against the simulator: every kind from
// the layout templates to its stamped XML, HTML and PDF; the exchange's
// outcomes under the simulator's faults; a fault batch run twice without
// losing or doubling a stamp; the sealing cases; no secret left in a file.
#include "tests/stamp32/Stamp32Fixture.h"
#include "tests/support/LostAnswer.h"

#include "platform/runtime/Format.h"
#include "tests/gate/PeekingEngine.h"

#include <fstream>
#include <functional>
#include <set>

namespace fiscora::test {
namespace {

// The customer's addenda definition of the tests: the demo addenda, its
// namespace declared by the definition, not by the text.
void GiveCustomerAddenda32(Stamp32Test& t) {
    t.Sql("INSERT OR IGNORE INTO engAddendaDefinicion (AddendaDefinicionID, NombreModelo, TipoModeloID, Activado, XML, "
          "xmlns) VALUES (340, 'Addenda demo 3.2', 1, 1, "
          "'<demo:AddendaDemo version=\"1.0\" ordenCompra=\"OC-340\"><demo:Descuentos/><demo:Cuentas/>"
          "</demo:AddendaDemo>', 'xmlns:demo=\"http://www.fiscora.example/addenda/demo\"')");
    t.Sql("UPDATE orgCustomer SET AddendaDefinicionID = 340 WHERE BusinessEntityID = 2");
}

std::string AddendaSchema32() { return (ResourcesDir() / "AddendaDemo.xsd").string(); }

TEST_F(Stamp32Test, EveryKindIsSealedStampedAndPrinted) {
    const fs::path kept = OutputDir("stamped32");
    KeepStampCertificate(kept);
    GiveCustomerAddenda32(*this);
    struct Case {
        const char* name;
        std::function<std::shared_ptr<clsDocument>()> make;
    };
    const std::vector<Case> cases = {
        {"invoice", [this] { return NewDocument(9301, 5); }},
        {"credit-note", [this] { return NewDocument(9302, 6); }},
        {"fee-receipt", [this] { return NewDocument(9303, 8); }},
        {"payroll", [this] { return NewDocument(9304, 11); }},
        {"payment", [this] { return NewPayment(9305); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings().gPrintFormatID = 0;
        auto d = c.make();
        EXPECT_TRUE(CfdRow(*d).empty()) << "no CFD row before";
        ASSERT_TRUE(d->Sellar()) << d->RespuestaError;
        ASSERT_TRUE(d->WSTimbrar()) << d->RespuestaError;
        EXPECT_EQ(d->CFDStatusID, 3);
        EXPECT_EQ(d->RespuestaError, "");
        EXPECT_EQ(d->PAC, 4);
        EXPECT_EQ(d->RespuestaCFDIFolioFiscal.size(), 36u);
        EXPECT_FALSE(d->RespuestaCFDISelloDigitalSAT.empty());
        EXPECT_EQ(d->RespuestaCFDITimbreImage.rfind("data:image/png;base64,", 0), 0u);
        EXPECT_EQ(d->RespuestaCFDICadenaOriginal.rfind("||1.0|" + d->RespuestaCFDIFolioFiscal + "|", 0), 0u)
            << d->RespuestaCFDICadenaOriginal;
        EXPECT_FALSE(d->RespuestaCFDIFechaExpedicion.empty());
        // Saved right after the stamp with the stamped text; the driver's
        // save afterwards records the file.
        EXPECT_NE(CfdRow(*d)["CFDFileXML"].find("TimbreFiscalDigital"), std::string::npos);
        d->Save();
        auto row = CfdRow(*d);
        EXPECT_EQ(row["Anexo20Ver"], "3.2");
        EXPECT_EQ(row["CFDStatusID"], "3");
        EXPECT_EQ(row["CFDStatusError"], "<null>");
        EXPECT_EQ(row["CFDIFolioFiscal"], d->RespuestaCFDIFolioFiscal);
        EXPECT_EQ(row["CFDISelloDigitalSAT"], d->RespuestaCFDISelloDigitalSAT);
        EXPECT_EQ(row["PAC"], "4");
        EXPECT_EQ(row["DocumentID"], std::to_string(d->DocumentID));
        EXPECT_EQ(row["FinancialOperationID"], std::to_string(d->FinancialOperationID));
        const fs::path file = out / d->GetDocumentFileName("XML");
        EXPECT_EQ(row["CFDFileXML"], file.string());
        EXPECT_EQ(d->CFDFileXML, file.string());
        if (d->FinancialOperationID == 0) {
            auto host = HostRow("SELECT * FROM docDocument WHERE DocumentID=" + std::to_string(d->DocumentID));
            EXPECT_EQ(host["CancelledOn"], "<null>");
            EXPECT_EQ(host["Folio"], d->Folio);
        }
        ASSERT_TRUE(fs::exists(file));
        const std::string stamped = ReadFileBytes(file);
        EXPECT_EQ(stamped.rfind("<?xml version='1.0' encoding='utf-8'?>", 0), 0u);
        std::string reason;
        EXPECT_TRUE(XmlSchemaValidator::Validate(stamped, Stamped32Schemas() + "|" + AddendaSchema32(), reason))
            << reason;
        EXPECT_TRUE(Seal32Verifies(stamped));
        EXPECT_TRUE(Stamp10Verifies(stamped, sim->Sim().Signer().CertificateDer()));
        EXPECT_NE(stamped.find("<cfdi:Addenda xmlns:demo=\"http://www.fiscora.example/addenda/demo\">"
                               "<demo:AddendaDemo"),
                  std::string::npos);
        const fs::path html = out / d->GetDocumentFileName("HTML");
        const fs::path pdf = out / d->GetDocumentFileName("PDF");
        ASSERT_TRUE(fs::exists(html));
        ASSERT_TRUE(fs::exists(pdf));
        const std::string page = ReadFileBytes(html);
        EXPECT_NE(page.find(d->RespuestaCFDIFolioFiscal), std::string::npos);
        EXPECT_NE(page.find("ESCUELA KEMPER URGATE"), std::string::npos);
        EXPECT_NE(page.find("URE180429TM6"), std::string::npos);
        EXPECT_NE(page.find("<span>||1.0|"), std::string::npos) << "the TFD 1.0 chain";
        if (d->DocumentType == 11) {EXPECT_NE(page.find("Sueldo"), std::string::npos);}
        for (const auto& [from, ext] : {std::pair{file, ".xml"}, std::pair{html, ".html"}, std::pair{pdf, ".pdf"}})
            fs::copy_file(from, kept / (std::string(c.name) + ext), fs::copy_options::overwrite_existing);
        const std::string png = (kept / c.name).string();
        std::system(("pdftoppm -png -r 60 -f 1 -l 1 -singlefile '" + (kept / (std::string(c.name) + ".pdf")).string() +
                     "' '" + png + "' 2>/dev/null")
                        .c_str());
    }
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty()) << ui->CallsOf("MsgBox").front().text;
}

TEST_F(Stamp32Test, AddendaGoesOnlyIntoAnEmptyAddendaElement) {
    struct Case {
        std::string xml, addenda, attributes;
        int form;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"<a><cfdi:Addenda/></a>", "<x/>", " xmlns:d=\"u\"", 1, "<a><cfdi:Addenda xmlns:d=\"u\"><x/></cfdi:Addenda></a>"},
        {"<a><cfdi:Addenda /></a>", "<x/>", "", 2, "<a><cfdi:Addenda><x/></cfdi:Addenda></a>"},
        {"<a></a>", "<x/>", "", -1, "<a></a>"},
        {"<a><cfdi:Addenda/><cfdi:Addenda /></a>", "", "", 0, "<a></a>"},
    };
    for (const auto& c : cases) {
        std::string xml = c.xml;
        EXPECT_EQ(PlaceAddendaInEmptyElement(xml, c.addenda, c.attributes), c.form) << c.xml;
        EXPECT_EQ(xml, c.expected);
    }
    // A stamped text without an empty addenda element: the message, the stamp kept.
    Sql("INSERT INTO engAddendaDefinicion (AddendaDefinicionID, NombreModelo, TipoModeloID, Activado, XML) VALUES "
        "(341, 'Addenda 3.2', 1, 1, '<nota>1</nota>')");
    Sql("UPDATE orgCustomer SET AddendaDefinicionID = 341 WHERE BusinessEntityID = 2");
    auto d = NewDocument(9310);
    d->XML = Replace(d->XML, "<cfdi:Addenda/>", "");
    ASSERT_TRUE(d->Sellar()) << d->RespuestaError;
    EXPECT_TRUE(d->WSTimbrar()) << d->RespuestaError;
    EXPECT_EQ(d->CFDStatusID, 3);
    ASSERT_FALSE(ui->CallsOf("MsgBox").empty());
    EXPECT_EQ(ui->CallsOf("MsgBox").front().text, "No se encontr\xC3\xB3 el nodo de 'Addenda' en el XML");
    EXPECT_EQ(ReadFileBytes(out / d->GetDocumentFileName("XML")).find("<nota>"), std::string::npos);
}

TEST(Stamp32Dates, TheExpeditionDateIsTheAnswersFiveHoursBack) {
    EXPECT_EQ(ExpeditionDateText("2025-01-01T03:00:00.123"),
              FormatDate(CDate(Variant(std::string("2024-12-31 22:00:00"))), "General Date"));
    EXPECT_EQ(ExpeditionDateText(""), "");
}

TEST_F(Stamp32Test, OutcomesOfTheExchange) {
    auto fault = [this](sim::FaultKind kind, const std::string& text = "", int status = -1) {
        return [this, kind, text, status] {
            sim::SimFault f;
            f.kind = kind;
            f.text = text;
            f.code = "301";
            f.statusId = status;
            sim->Sim().SetFault("TIMBRAR", f);
        };
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool result;
        int status;
        std::string errorStart;
        std::string rowStatus;  // "" no row
        bool payment = false;
    };
    const std::vector<Case> cases = {
        {"stamped", [] {}, true, 3, "", "3"},
        {"empty answer", fault(sim::FaultKind::EmptyAnswer), false, 2, LostAnswerStart(kNoAnswerText), "2"},
        {"ERROR: text", fault(sim::FaultKind::ErrorText, "servicio caido"), false, 2, LostAnswerStart("ERROR:"), "2"},
        {"not XML", fault(sim::FaultKind::NonXml), false, 2,
         LostAnswerStart("Error al llamar el Webservice de timbrado: La respuesta del servicio no es un XML"), "2"},
        {"HTTP 500", fault(sim::FaultKind::Http500), false, 2, "", "2"},
        {"refusal -1", fault(sim::FaultKind::Refusal, "rechazado"), false, -1, "", "-1"},
        {"refusal 0", fault(sim::FaultKind::Refusal, "error del servicio", 0), false, -1, "", "-1"},
        {"refusal 4", fault(sim::FaultKind::Refusal, "en proceso", 4), false, -1, "", "-1"},
        {"answer lost", fault(sim::FaultKind::LostAfterStamp), false, 2, "", "2"},
        {"refused payment receipt", fault(sim::FaultKind::Refusal, "rechazado"), false, -1, "", "-1", true},
        {"token time-out",
         [this] {
             engine->SetVentaroDLL_TokenRFC("OTRO010101AAA");
             CurrentUI().SetDoEventsHook(nullptr);
         },
         false, -1, kTokenTimeoutText, ""},
        {"error after the stamp",
         [this] {
             GiveCustomerAddenda32(*this);
             Sql("ALTER TABLE engAddendaDefinicion RENAME TO engAddendaDefinicionOff");
         },
         true, 3, "El CFDI se timbr", "3"},
        {"missing destination folder", [this] { Settings().gDestinationDirectory = (out / "none").string() + "/"; },
         true, 3, "", "3"},
    };
    int32_t id = 9400;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim->Sim().ClearFaults();
        engine->InstallYieldHook();
        Settings().gDestinationDirectory = out.string() + "/";
        // Another payment's row, which a refusal must leave alone.
        Sql("DELETE FROM docDocumentCFD WHERE FinancialOperationID = 8888");
        Sql("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID, CFDFileXML) VALUES "
            "(0, 8888, 3, 'otro')");
        auto d = c.payment ? NewPayment(++id) : NewDocument(++id);
        ASSERT_TRUE(d->Sellar()) << d->RespuestaError;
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
            if (c.status == 3) {
                EXPECT_NE(row["CFDFileXML"], sealed) << "never the sealed text after a stamp";
            }
        }
        EXPECT_EQ(HostRow("SELECT * FROM docDocumentCFD WHERE FinancialOperationID = 8888")["CFDFileXML"], "otro");
        if (std::string(c.name) == "missing destination folder") {
            EXPECT_EQ(row["CFDFileXML"].rfind("<?xml", 0), 0u) << "the stamped text, not a path to nothing";
            EXPECT_NE(row["CFDFileXML"].find("TimbreFiscalDigital"), std::string::npos);
        }
        Sql("UPDATE orgCustomer SET AddendaDefinicionID = 0 WHERE BusinessEntityID = 2");
        if (std::string(c.name) == "error after the stamp")
            Sql("ALTER TABLE engAddendaDefinicionOff RENAME TO engAddendaDefinicion");
        if (c.status == 2) {
            // A second run sends the same sealed text: one stamp in the end.
            sim->Sim().ClearFaults();
            auto again = NewDocument(d->DocumentID, 5, 30);
            ASSERT_TRUE(again->Sellar());
            EXPECT_TRUE(again->WSTimbrar()) << again->RespuestaError;
            EXPECT_EQ(again->XML.find(sealed.substr(sealed.find("sello=\""), 40)) != std::string::npos, true)
                << "the stored sealed text was sent again";
        }
    }
    // A missing request template: shown, nothing changed.
    fs::remove(component / kStampRequestTemplate);
    auto d = NewDocument(9499);
    ASSERT_TRUE(d->Sellar());
    ui->ClearCalls();
    EXPECT_FALSE(d->WSTimbrar());
    ASSERT_FALSE(ui->CallsOf("MsgBox").empty());
    EXPECT_EQ(ui->CallsOf("MsgBox").front().text, "Error al cargar template de solicitud XML");
}

// A document refused once, sent again and killed before the answer (the
// "sent" row written, nothing saved after it), then changed in the host: the
// next run knows it as sent, whatever the refusal left in its row, and sends
// the stored text, so the service's one stamp is the one recorded.
TEST_F(Stamp32Test, ARefusedDocumentsKilledRetryIsResentNotStampedAgain) {
    const int32_t id = 9481;
    sim::SimFault refusal;
    refusal.kind = sim::FaultKind::Refusal;
    refusal.code = "302";
    refusal.text = "Sello mal formado";
    sim->Sim().SetFault("TIMBRAR", refusal);
    auto refused = NewDocument(id, 5, 90);
    ASSERT_TRUE(refused->Sellar()) << refused->RespuestaError;
    EXPECT_FALSE(refused->WSTimbrar());
    refused->Save();
    ASSERT_EQ(CfdRow(*refused)["CFDStatusID"], "-1");

    sim::SimFault lost;
    lost.kind = sim::FaultKind::LostAfterStamp;
    sim->Sim().SetFault("TIMBRAR", lost);
    auto killed = NewDocument(id, 5, 60);
    ASSERT_TRUE(killed->Sellar()) << killed->RespuestaError;
    EXPECT_FALSE(killed->WSTimbrar());  // and no save: the run is killed here
    ASSERT_EQ(sim->Sim().Stamps().size(), 1u);
    const std::string issued = sim->Sim().Stamps().back().uuid;

    sim->Sim().ClearFaults();
    auto next = NewDocument(id, 5, 30);
    ASSERT_TRUE(next->Sellar()) << next->RespuestaError;
    EXPECT_TRUE(next->WSTimbrar()) << next->RespuestaError;
    next->Save();
    EXPECT_EQ(sim->Sim().Stamps().size(), 1u) << "no second stamp";
    EXPECT_EQ(next->RespuestaCFDIFolioFiscal, issued);
    EXPECT_EQ(CfdRow(*next)["CFDIFolioFiscal"], issued);
    EXPECT_EQ(CfdRow(*next)["CFDStatusID"], "3");
}

// Twins alike in series, folio, date and content have one seal. The first
// one's answer was lost (its run killed); the second, sent next, is answered
// with that stamp as made before, for a seal it had never sent: it is not its
// stamp, so it is issued again and gets its own, and the first one's next run
// gets back the first stamp. Each keeps its own files under one file name.
TEST_F(Stamp32Test, ATwinsStampAnsweredAsMadeBeforeStaysTheTwins) {
    const int32_t first = 9471, second = 9472;
    auto a = NewDocument(first, 5, 20);
    auto b = NewDocument(second, 5, 20);
    b->FechaExpedicion = a->FechaExpedicion;
    b->Folio = a->Folio;
    b->XML = a->XML;
    b->NombreArchivoDestino = a->NombreArchivoDestino;
    ASSERT_TRUE(a->Sellar()) << a->RespuestaError;
    ASSERT_TRUE(b->Sellar()) << b->RespuestaError;
    ASSERT_EQ(StampRootAttribute(a->XML, "sello"), StampRootAttribute(b->XML, "sello"));
    sim::SimFault lost;
    lost.kind = sim::FaultKind::LostAfterStamp;
    sim->Sim().SetFault("TIMBRAR", lost);
    EXPECT_FALSE(a->WSTimbrar());  // and no save: the run is killed here
    ASSERT_EQ(sim->Sim().Stamps().size(), 1u);
    const std::string issued = sim->Sim().Stamps()[0].uuid;
    sim->Sim().ClearFaults();

    EXPECT_TRUE(b->WSTimbrar()) << b->RespuestaError;
    b->Save();
    EXPECT_EQ(sim->Sim().Counters()["duplicates"], 1) << "the twin was answered with the first one's stamp";
    EXPECT_NE(b->RespuestaCFDIFolioFiscal, issued);

    auto again = NewDocument(first, 5, 5);
    ASSERT_TRUE(again->Sellar()) << again->RespuestaError;
    EXPECT_TRUE(again->WSTimbrar()) << again->RespuestaError;
    again->Save();
    EXPECT_EQ(again->RespuestaCFDIFolioFiscal, issued);
    EXPECT_EQ(sim->Sim().Stamps().size(), 2u);

    std::set<std::string> files;
    for (const int32_t id : {first, second}) {
        SCOPED_TRACE(id);
        const std::string uuid = Scalar("SELECT CFDIFolioFiscal FROM docDocumentCFD WHERE DocumentID=" + std::to_string(id));
        EXPECT_EQ(uuid, id == first ? issued : b->RespuestaCFDIFolioFiscal);
        const std::string file = Scalar("SELECT CFDFileXML FROM docDocumentCFD WHERE DocumentID=" + std::to_string(id));
        files.insert(file);
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_NE(ReadFileBytes(file).find(uuid), std::string::npos) << file;
    }
    EXPECT_EQ(files.size(), 2u);
}

// The 3.2 chain leaves series and folio out: two documents alike but for the
// folio and issued in the same second have one seal, and the service answers
// the second with the first one's stamp. That stamp is never recorded on the
// second: it is issued a second later and gets its own; a service that keeps
// answering with another document's earlier stamp of the seal sent (its word:
// stamped before) fails it after a bounded number of new issues, naming both.
// Any other stamp that is not the document's own is no reason for a new
// issue: the service made it for this request, so the document stays sent,
// awaiting the service's word on its text. A record without ids is refused
// before anything is sent.
TEST_F(Stamp32Test, EachDocumentGetsOnlyItsOwnStamp) {
    auto first = NewDocument(9401);
    const std::string unsealed = first->XML;
    ASSERT_NE(unsealed.find("folio=\"9401\""), std::string::npos);
    auto twin = [&](int32_t id) {
        auto d = NewDocument(id);
        d->FechaExpedicion = first->FechaExpedicion;
        d->XML = Replace(unsealed, "folio=\"9401\"", "folio=\"" + std::to_string(id) + "\"");
        return d;
    };
    auto second = twin(9402);
    ASSERT_TRUE(first->Sellar()) << first->RespuestaError;
    ASSERT_TRUE(second->Sellar()) << second->RespuestaError;
    ASSERT_EQ(StampRootAttribute(first->XML, "sello"), StampRootAttribute(second->XML, "sello"));
    ASSERT_TRUE(first->WSTimbrar()) << first->RespuestaError;
    first->Save();
    ASSERT_TRUE(second->WSTimbrar()) << second->RespuestaError;
    second->Save();
    EXPECT_EQ(sim->Sim().Counters()["duplicates"], 1) << "the service answered the first send with the earlier stamp";
    EXPECT_NE(second->RespuestaCFDIFolioFiscal, first->RespuestaCFDIFolioFiscal);
    EXPECT_EQ(CfdRow(*second)["CFDIFolioFiscal"], second->RespuestaCFDIFolioFiscal);
    EXPECT_EQ(CfdRow(*first)["CFDIFolioFiscal"], first->RespuestaCFDIFolioFiscal);
    const std::string file = ReadFileBytes(out / second->GetDocumentFileName("XML"));
    EXPECT_EQ(StampRootAttribute(file, "folio"), "9402");
    EXPECT_NE(file.find(second->RespuestaCFDIFolioFiscal), std::string::npos);
    EXPECT_GT(StampRootAttribute(file, "fecha"), first->FechaExpedicion);

    // Any other stamp that is not the document's own is no reason to issue
    // it again (each new issue would be one more stamp at the service): the
    // document awaits the service's word at once, naming both, and nothing
    // is recorded.
    auto peek = std::make_shared<PeekingEngine>(engine);
    Settings().gQuindleLib = peek;
    struct NotReissued {
        const char* name;
        std::function<std::string(const std::string&)> rewrite;
        const char* named;
    } notReissued[] = {
        {"another folio under the seal sent",
         [](const std::string& t) { return WithRootAttribute(t, "folio", "9401"); }, "folio 9401"},
        {"a UUID another document holds under another seal",
         [&](const std::string& t) {
             Sql("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID, CFDIFolioFiscal) VALUES "
                 "(9497, 0, 3, '" + StampedUuidOf(t) + "')");
             return WithRootAttribute(t, "sello", "b3Ryb3NlbGxv");
         },
         "documento ID9497"},
    };
    int32_t next = 9410;
    for (const auto& c : notReissued) {
        SCOPED_TRACE(c.name);
        peek->rewriteStamped = c.rewrite;
        auto d = NewDocument(++next, 5, 5);
        ASSERT_TRUE(d->Sellar()) << d->RespuestaError;
        const long requests = sim->Sim().Counters()["requests"];
        EXPECT_FALSE(d->WSTimbrar());
        d->Save();
        EXPECT_EQ(sim->Sim().Counters()["requests"] - requests, 1) << "sent once, not issued again";
        EXPECT_EQ(d->CFDStatusID, 2);
        EXPECT_TRUE(StampClaim::AwaitingOf(StampKey::Of(d->DocumentID, 0)).has_value()) << "listed by awaiting";
        EXPECT_EQ(d->RespuestaCFDIFolioFiscal, "");
        EXPECT_NE(d->RespuestaError.find("timbre de otro comprobante"), std::string::npos) << d->RespuestaError;
        EXPECT_NE(d->RespuestaError.find(c.named), std::string::npos) << d->RespuestaError;
        EXPECT_NE(d->RespuestaError.find(kAskAwaitingCommand), std::string::npos) << d->RespuestaError;
        // The document sent is named by its name, not by its id.
        EXPECT_NE(d->RespuestaError.find("no se registr\xC3\xB3 en Factura A-" + std::to_string(next)), std::string::npos)
            << d->RespuestaError;
        EXPECT_EQ(CfdRow(*d)["CFDStatusID"], "2");
        EXPECT_TRUE(CfdRow(*d)["CFDIFolioFiscal"] == "<null>" || CfdRow(*d)["CFDIFolioFiscal"].empty());
        EXPECT_FALSE(fs::exists(out / d->GetDocumentFileName("XML")));
    }
    // A service that keeps answering with an earlier stamp of the seal sent
    // (each stamp's UUID held by another document when it comes back):
    // issued again a bounded number of times, then failed naming both.
    peek->rewriteStamped = [&](const std::string& t) {
        Sql("DELETE FROM docDocumentCFD WHERE DocumentID = 9498");
        Sql("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID, CFDIFolioFiscal) VALUES "
            "(9498, 0, 3, '" + StampedUuidOf(t) + "')");
        return t;
    };
    peek->statusMessage = "307 - Comprobante timbrado previamente";
    auto third = NewDocument(9403, 5, 10);
    ASSERT_TRUE(third->Sellar()) << third->RespuestaError;
    const long requests = sim->Sim().Counters()["requests"];
    EXPECT_FALSE(third->WSTimbrar());
    third->Save();
    peek->statusMessage.clear();
    EXPECT_EQ(sim->Sim().Counters()["requests"] - requests, 11) << "the first send and ten new issues";
    EXPECT_EQ(third->CFDStatusID, -1);
    EXPECT_EQ(third->RespuestaCFDIFolioFiscal, "");
    EXPECT_NE(third->RespuestaError.find("documento ID9498"), std::string::npos) << third->RespuestaError;
    EXPECT_NE(third->RespuestaError.find("no se registr\xC3\xB3 en Factura A-9403"), std::string::npos)
        << third->RespuestaError;
    EXPECT_EQ(CfdRow(*third)["CFDStatusID"], "-1");
    EXPECT_FALSE(fs::exists(out / third->GetDocumentFileName("XML")));
    peek->rewriteStamped = nullptr;
    Settings().gQuindleLib = engine;

    // Neither DocumentID nor FinancialOperationID: the payment receipts' row
    // (DocumentID 0) is neither taken nor overwritten.
    Sql("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID, CFDIFolioFiscal, CFDFileXML) "
        "VALUES (0, 9498, 3, 'aaaaaaaa-0000-4000-8000-000000009498', '<pago/>')");
    auto withoutIds = NewDocument(9404);
    ASSERT_TRUE(withoutIds->Sellar()) << withoutIds->RespuestaError;
    withoutIds->DocumentID = 0;
    const long before = sim->Sim().Counters()["requests"];
    EXPECT_FALSE(withoutIds->WSTimbrar());
    EXPECT_EQ(withoutIds->CFDStatusID, -1);
    EXPECT_EQ(withoutIds->RespuestaError, kStampWithoutIdsText);
    EXPECT_EQ(withoutIds->RespuestaCFDIFolioFiscal, "");
    EXPECT_EQ(sim->Sim().Counters()["requests"], before);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM docDocumentCFD WHERE DocumentID = 0 AND CFDFileXML = '<pago/>' AND "
                     "CFDStatusID = 3"),
              "1");
}

// A stamp the service made for this request's own text is never the reason
// for a new issue, even when the host refuses its record (here two rows of
// the document, which the drivers refuse before the seal, reached behind
// them): one request, one stamp at the service, and the document awaits the
// service's word. Once the host names one row, the next exchange asks the
// service, records that very stamp and sends nothing.
TEST_F(Stamp32Test, AStampTheHostRefusesIsAwaitedNotIssuedAgain) {
    auto d = NewDocument(9480, 5, 10);
    Sql("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, Anexo20Ver) VALUES (9480, 0, '3.2'), "
        "(9480, 0, '4.0')");
    ASSERT_TRUE(d->Sellar()) << d->RespuestaError;
    EXPECT_FALSE(d->WSTimbrar());
    d->Save();
    EXPECT_EQ(sim->Sim().Counters()["requests.TIMBRAR"], 1) << "sent once, not issued again";
    ASSERT_EQ(sim->Sim().Stamps().size(), 1u);
    const std::string made = sim->Sim().Stamps()[0].uuid;
    EXPECT_EQ(d->CFDStatusID, 2) << d->RespuestaError;
    EXPECT_TRUE(StampClaim::AwaitingOf(StampKey::Of(9480, 0)).has_value()) << "listed by awaiting";
    EXPECT_NE(d->RespuestaError.find(kAskAwaitingCommand), std::string::npos) << d->RespuestaError;
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM docDocumentCFD WHERE CFDIFolioFiscal = '" + made + "'"), "0");

    Sql("DELETE FROM docDocumentCFD WHERE DocumentID = 9480 AND Anexo20Ver = '4.0'");
    auto next = NewDocument(9480, 5, 10);
    EXPECT_TRUE(next->WSTimbrar()) << next->RespuestaError;
    next->Save();
    EXPECT_EQ(sim->Sim().Stamps().size(), 1u) << "no second stamp";
    EXPECT_EQ(next->RespuestaCFDIFolioFiscal, made);
    EXPECT_EQ(CfdRow(*next)["CFDIFolioFiscal"], made);
    EXPECT_FALSE(StampClaim::AwaitingOf(StampKey::Of(9480, 0)).has_value());
}

TEST_F(Stamp32Test, FaultBatchLosesAndDoublesNothing) {
    const fs::path kept = OutputDir("stamped32");
    const int kDocuments = 30;
    std::vector<std::shared_ptr<clsDocument>> docs;
    std::set<std::string> uuids;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < kDocuments; ++i) {
            const int32_t id = 9600 + i;
            sim->Sim().ClearFaults();
            if (pass == 0 && i % 3 == 1) {
                sim::SimFault f;
                f.kind = sim::FaultKind::LostAfterStamp;
                sim->Sim().SetFault("TIMBRAR", f);
            } else if (pass == 0 && i % 5 == 2) {
                sim::SimFault f;
                f.kind = i % 2 ? sim::FaultKind::Http500 : sim::FaultKind::EmptyAnswer;
                sim->Sim().SetFault("TIMBRAR", f);
            }
            auto d = NewDocument(id, 5, pass * 20);
            ASSERT_TRUE(d->Sellar()) << d->RespuestaError;
            d->WSTimbrar();
            if (d->CFDStatusID == 3) uuids.insert(d->RespuestaCFDIFolioFiscal);
        }
    }
    long stamped = 0;
    for (int i = 0; i < kDocuments; ++i)
        stamped += Scalar("SELECT COUNT(*) FROM docDocumentCFD WHERE CFDStatusID = 3 AND DocumentID = " +
                          std::to_string(9600 + i)) == "1";
    const long issued = static_cast<long>(sim->Sim().Stamps().size());
    const long lost = kDocuments - stamped;
    const long duplicated = issued - static_cast<long>(uuids.size());
    std::ofstream(kept / "fault-batch.txt") << "stamped " << stamped << ", lost " << lost << ", duplicated "
                                            << duplicated << "\n";
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(duplicated, 0);
    EXPECT_EQ(issued, kDocuments);
}

TEST_F(Stamp32Test, SealingCases) {
    struct Case {
        const char* name;
        std::function<void(clsDocument&)> arrange;
        bool result;
        int status;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"invoice", [](clsDocument&) {}, true, 0, ""},
        {"payroll", [](clsDocument&) {}, true, 0, ""},
        {"missing stylesheet", [this](clsDocument&) { fs::rename(component / "cadenaoriginal_3_2.xslt", component / "off.xslt"); },
         false, -1, "No se pudo cargar el esquema de XSL 3.2"},
        {"root not cfdi:Comprobante",
         [](clsDocument& d) { d.XML = "<cfdi:Otro xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" version=\"3.2\"/>"; }, false,
         -1, "Error al sellar XML"},
        {"does not parse", [](clsDocument& d) { d.XML = "<cfdi:Comprobante"; }, false, -1,
         "Error al momento de cargar el XML: La estructura del XML es incorrecta."},
        {"slashes in the target name", [](clsDocument& d) { d.NombreArchivoDestino = "A/B\\C"; }, true, 0, ""},
    };
    int32_t id = 9700;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = NewDocument(++id, std::string(c.name) == "payroll" ? 11 : 5);
        c.arrange(*d);
        const std::string before = d->XML;
        EXPECT_EQ(d->Sellar(), c.result);
        EXPECT_EQ(d->CFDStatusID, c.status);
        EXPECT_EQ(d->RespuestaError, c.error);
        if (c.result) {
            const std::string chain = XsltTransformer::Transform(
                SatSchema32("3/cadenaoriginal_3_2/cadenaoriginal_3_2.xslt"), std::string_view(d->XML));
            EXPECT_EQ(d->RespuestaCFDICadenaOriginal, chain);
            EXPECT_TRUE(Seal32Verifies(d->XML));
        } else {
            EXPECT_EQ(d->XML, before);
        }
        if (std::string(c.name) == "slashes in the target name") {EXPECT_EQ(d->NombreArchivoDestino, "A-B-C");}
        if (std::string(c.name) == "missing stylesheet")
            fs::rename(component / "off.xslt", component / "cadenaoriginal_3_2.xslt");
    }
}

TEST_F(Stamp32Test, NoSecretReachesAFile) {
    SetSetting("CFDILogActivated", "1");
    auto d = NewDocument(9800);
    ASSERT_TRUE(d->Sellar());
    ASSERT_TRUE(d->WSTimbrar()) << d->RespuestaError;
    sim::SimFault f;
    f.kind = sim::FaultKind::Refusal;
    f.statusId = -1;
    f.text = "rechazado";
    sim->Sim().SetFault("TIMBRAR", f);
    auto refused = NewDocument(9801);
    ASSERT_TRUE(refused->Sellar());
    EXPECT_FALSE(refused->WSTimbrar());
    const std::string token = engine->VentaroDLL_Token();
    ASSERT_FALSE(token.empty());
    const std::string all = TextUnder(component) + TextUnder(data) + TextUnder(out);
    EXPECT_NE(TextUnder(component).find("WSTimbrar 3.2: "), std::string::npos) << "the activity log was written";
    EXPECT_EQ(all.find(token), std::string::npos);
    EXPECT_EQ(all.find(Settings().gCSDPassword), std::string::npos);
    EXPECT_FALSE(fs::exists(component / "Request.xml"));
}

} // namespace
} // namespace fiscora::test
