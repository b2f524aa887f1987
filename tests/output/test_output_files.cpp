// Fetching a stamped XML again from the simulator's file service, the fields
// the file names need, and opening a document's files.
#include "core/output/PrintedPageCheck.h"
#include "tests/output/OutputFixture.h"

#include "platform/xml/XmlDocument.h"
#include "sim/SimStore.h"
#include "tests/support/SimServer.h"

namespace fiscora::test {
namespace {

size_t Declarations(const std::string& text) { return CountOf(text, "<?xml"); }

class FilesTest : public OutputTest {
public:
    void SetUp() override {
        OutputTest::SetUp();
        sim = std::make_unique<SimServer>();
        PointHostAt(*engine, *sim);
        invoice = StampedInvoice();
        invoice->DocumentCFDID = 555;
    }
    // The simulator keeps the document as stamped, under its UUID and CFD id.
    void Publish(const clsDocument40& d, const std::string& xml, const std::string& id = "555") {
        sim::StoredStamp s;
        s.record.uuid = d.RespuestaCFDIFolioFiscal;
        s.record.documentId = id;
        s.record.issuerRfc = "EKU9003173C9";
        s.record.receiverRfc = "URE180429TM6";
        s.record.version = "4.0";
        s.stampedXml = xml;
        sim->Sim().Store().InsertStamp(s);
    }
    fs::path XmlFile(clsDocument40& d) { return out / d.GetDocumentFileName("XML"); }

    std::unique_ptr<SimServer> sim;
    std::shared_ptr<clsDocument40> invoice;
};

TEST_F(FilesTest, AMissingXmlIsFetchedByUuidOrByIdWithOneDeclaration) {
    Publish(*invoice, invoice->XML);
    ASSERT_EQ(Declarations(invoice->XML), 1u);
    for (bool byUuid : {true, false}) {
        SCOPED_TRACE(byUuid ? "by UUID" : "by id");
        auto d = StampedInvoice();
        d->DocumentCFDID = 555;
        if (!byUuid) d->RespuestaCFDIFolioFiscal.clear();
        fs::remove(XmlFile(*d));
        d->XML.clear();
        EXPECT_FALSE(d->RetrieveAllFilesFromCorvantaServer());  // false even after a success
        ASSERT_TRUE(fs::exists(XmlFile(*d)));
        const std::string saved = ReadFileBytes(XmlFile(*d));
        EXPECT_EQ(Declarations(saved), 1u);
        EXPECT_EQ(Declarations(d->XML), 1u);
        EXPECT_NE(saved.find(kInvoiceUuid), std::string::npos);
        EXPECT_EQ(saved.find("<cfdi:Addenda"), std::string::npos);
        EXPECT_EQ(d->CFDFileXML, Settings().gDestinationDirectory + d->GetDocumentFileName("XML"));
        EXPECT_EQ(d->businessEntityID, 2);
    }
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
}

TEST_F(FilesTest, TheCustomersAddendaGoesIntoTheFetchedFile) {
    const std::string addenda = "<ad:Recibo xmlns:ad=\"http://www.example.com/ad\" numero=\"7\"/>";
    dl->ExecuteNonQuery("INSERT INTO engAddendaDefinicion (AddendaDefinicionID, NombreModelo, TipoModeloID, Activado, "
                        "XML, xmlns) VALUES (700, 'Addenda de recibo', 1, 1, '" + addenda +
                        "', 'xmlns:ad=\"http://www.example.com/ad\"')");
    dl->ExecuteNonQuery("UPDATE orgCustomer SET AddendaDefinicionID = 700 WHERE BusinessEntityID = 2");
    auto withEmpty = [&](const std::string& empty) {
        return ReplaceFirst(invoice->XML, "</cfdi:Comprobante>", empty + "</cfdi:Comprobante>");
    };
    struct Case {
        const char* name;
        std::string published;
    };
    const Case cases[] = {
        {"an empty element", withEmpty("<cfdi:Addenda/>")},
        {"an empty element with a blank", withEmpty("<cfdi:Addenda />")},
        {"no element: after the complement", invoice->XML},
    };
    // Each case is a stamp of its own at the service (its own UUID and seal).
    int n = 0;
    auto publishAs = [&](clsDocument40& d, const std::string& xml) {
        d.RespuestaCFDIFolioFiscal = "0C0FFEE0-0000-4000-8000-00000000000" + std::to_string(++n);
        sim::StoredStamp st;
        st.record.uuid = d.RespuestaCFDIFolioFiscal;
        st.record.sealHash = d.RespuestaCFDIFolioFiscal;
        st.record.documentId = "555";
        st.record.issuerRfc = "EKU9003173C9";
        st.record.receiverRfc = "URE180429TM6";
        st.record.version = "4.0";
        // The published text is this stamp's: it carries the UUID it is published under.
        std::string own = xml;
        for (size_t at = own.find(kInvoiceUuid); at != std::string::npos; at = own.find(kInvoiceUuid, at))
            own.replace(at, std::string(kInvoiceUuid).size(), d.RespuestaCFDIFolioFiscal);
        st.stampedXml = own;
        sim->Sim().Store().InsertStamp(st);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = StampedInvoice();
        publishAs(*d, c.published);
        fs::remove(XmlFile(*d));
        d->RetrieveAllFilesFromCorvantaServer();
        ASSERT_TRUE(fs::exists(XmlFile(*d)));
        EXPECT_EQ(CountOf(d->XML, "<cfdi:Addenda"), 1u) << d->XML;
        EXPECT_NE(d->XML.find("</cfdi:Complemento><cfdi:Addenda>" + addenda), std::string::npos) << d->XML;
        EXPECT_NE(d->XML.find("</cfdi:Addenda></cfdi:Comprobante>"), std::string::npos);
        EXPECT_EQ(d->AddendaDefinicionID, 700);
        EXPECT_EQ(d->xmlns, " xmlns:ad=\"http://www.example.com/ad\"");
        // The file saved holds the addenda and stays a CFDI the parser reads.
        const std::string saved = ReadFileBytes(XmlFile(*d));
        auto parsed = XmlDocument::Create();
        ASSERT_TRUE(parsed->loadXML(saved));
        EXPECT_NE(saved.find("numero=\"7\""), std::string::npos);
        EXPECT_NE(saved.find(d->RespuestaCFDIFolioFiscal), std::string::npos);
        EXPECT_EQ(d->CFDFileXML, Settings().gDestinationDirectory + d->GetDocumentFileName("XML"));
    }

    // A complement the stamp already carries (Carta Porte, foreign trade) is
    // not added again: the fetched file stays as it came.
    dl->ExecuteNonQuery("UPDATE engAddendaDefinicion SET XML = '<cartaporte31:CartaPorte Version=\"3.1\"/>' "
                        "WHERE AddendaDefinicionID = 700");
    auto d = StampedInvoice();
    publishAs(*d, withEmpty("<cfdi:Addenda/>"));
    fs::remove(XmlFile(*d));
    d->RetrieveAllFilesFromCorvantaServer();
    EXPECT_EQ(d->XML.find("cartaporte31"), std::string::npos);
    EXPECT_NE(d->XML.find("<cfdi:Addenda/>"), std::string::npos);
    EXPECT_EQ(d->AddendaDefinicionID, 0);
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
}

TEST_F(FilesTest, AGoodStoredFileIsNotReplacedAndADamagedOneIs) {
    // The service holds another text under the UUID than the file kept here.
    std::string other = ReplaceFirst(invoice->XML, "Folio=\"1001\"", "Folio=\"9999\"");
    Publish(*invoice, other);
    WriteStampedXml(*invoice);
    invoice->RetrieveAllFilesFromCorvantaServer();
    std::string kept = ReadFileBytes(XmlFile(*invoice));
    EXPECT_NE(kept.find("Folio=\"1001\""), std::string::npos);
    EXPECT_EQ(Declarations(kept), 1u);

    // A damaged file (cut short) is replaced by the service's.
    fiscora::test::WriteFileBytes(XmlFile(*invoice), invoice->XML.substr(0, invoice->XML.size() / 2));
    invoice->RetrieveAllFilesFromCorvantaServer();
    kept = ReadFileBytes(XmlFile(*invoice));
    EXPECT_NE(kept.find("Folio=\"9999\""), std::string::npos);
    auto doc = XmlDocument::Create();
    EXPECT_TRUE(doc->loadXML(kept));
}

TEST_F(FilesTest, AnUnknownUuidOrAnAnswerThatIsNoXmlWritesNothing) {
    Settings().gShowMsg = false;
    EXPECT_FALSE(invoice->RetrieveAllFilesFromCorvantaServer());
    EXPECT_FALSE(fs::exists(XmlFile(*invoice)));
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());

    Settings().gShowMsg = true;
    invoice->RetrieveAllFilesFromCorvantaServer();
    EXPECT_FALSE(fs::exists(XmlFile(*invoice)));
    ASSERT_EQ(ui->CallsOf("MsgBox").size(), 1u);
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].title, "Error al bajar archivos");

    Publish(*invoice, "esto no es un CFDI");
    invoice->RetrieveAllFilesFromCorvantaServer();
    EXPECT_FALSE(fs::exists(XmlFile(*invoice)));
    EXPECT_EQ(ui->CallsOf("MsgBox").size(), 2u);
}

TEST_F(FilesTest, BasicInformationNamesTheFiles) {
    auto d = std::make_shared<clsDocument40>();
    d->DocumentID = 9001;
    d->DocumentType = 5;
    dl->ExecuteNonQuery("INSERT INTO docDocumentCFD (DocumentID, CFDIFolioFiscal, CFDStatusID) VALUES (9001, '" +
                        std::string(kInvoiceUuid) + "', 3)");
    d->LoadBasicInformation();
    EXPECT_EQ(d->NombreArchivoDestino, "EKU9003173C9_FACTURA_CFDi-A1001_URE180429TM6");
    EXPECT_EQ(d->RespuestaCFDIFolioFiscal, kInvoiceUuid);
    EXPECT_EQ(d->businessEntityID, 2);

    // A payment takes its folio from the payment, and its receiver from the
    // paid document when it has none of its own.
    dl->ExecuteNonQuery("UPDATE docFinancialOperation SET BusinessEntityID = 0 WHERE FinancialOperationID = 9101");
    dl->ExecuteNonQuery("UPDATE orgBusinessEntityMainInfo SET OfficialNumber = 'ure-180429 tm6' WHERE BusinessEntityID = 2");
    auto p = std::make_shared<clsDocument40>();
    p->FinancialOperationID = 9101;
    p->DocumentType = 19;
    p->LoadBasicInformation();
    EXPECT_EQ(p->Folio, "77");
    EXPECT_EQ(p->businessEntityID, 2);
    EXPECT_EQ(p->Receptor_RFC, "ure-180429 tm6");  // as stored, from the main info table
    EXPECT_EQ(p->NombreArchivoDestino, "EKU9003173C9_" + p->GetTipoDeComprobante() + "_CFDi-P77_ure-180429 tm6");
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
}

TEST_F(FilesTest, OpeningFindsMakesOrFetchesTheFile) {
    // An existing file opens whatever the status.
    WriteStampedXml(*invoice);
    invoice->CFDStatusID = 0;
    std::string ext = "Xml";
    EXPECT_TRUE(invoice->OpenDocument(ext));
    EXPECT_EQ(ext, "xml");
    ASSERT_EQ(shell->calls.size(), 1u);
    EXPECT_EQ(shell->calls[0].file, invoice->GetDocumentFileName("XML"));
    EXPECT_EQ(shell->calls[0].operation, "OPEN");

    // A missing file of a document that is not stamped.
    ext = "PDF";
    EXPECT_FALSE(invoice->OpenDocument(ext));
    ASSERT_EQ(ui->CallsOf("MsgBox").size(), 1u);
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].text, "El documento seleccionado debe de estar timbrado.");

    // A missing PDF whose HTML exists is made from that HTML as it stands
    // (a page that shows the document).
    invoice->CFDStatusID = 3;
    const output::PrintedFacts facts = output::PrintedFactsOf(invoice->XML);
    ASSERT_EQ(facts.totals.size(), 1u);
    fiscora::test::WriteFileBytes(out / invoice->GetDocumentFileName("HTML"),
                                  "<html><body><p>Solo este texto</p><p>" + facts.uuid + " " + facts.issuerRfc +
                                      "</p><p>Total " + facts.totals[0] + "</p></body></html>");
    ext = "pdf";
    EXPECT_TRUE(invoice->OpenDocument(ext));
    EXPECT_NE(PdfText(out / invoice->GetDocumentFileName("PDF")).find("Solo este texto"), std::string::npos);
    EXPECT_EQ(NativePath(shell->calls.back().file), (out / invoice->GetDocumentFileName("PDF")).string());

    // A missing HTML is made.
    fs::remove(out / invoice->GetDocumentFileName("HTML"));
    ext = "HTML";
    EXPECT_TRUE(invoice->OpenDocument(ext));
    EXPECT_EQ(shell->calls.back().file, invoice->GetDocumentFileName("HTML"));
}

TEST_F(FilesTest, AMissingXmlIsFetchedOnlyWhenTheUserAgrees) {
    std::string ext = "XML";
    ui->QueueMsgBoxAnswer(vbNo);
    EXPECT_FALSE(invoice->OpenDocument(ext));
    ASSERT_EQ(ui->Calls().size(), 1u);
    EXPECT_EQ(ui->Calls()[0].title, "Abrir XML");
    EXPECT_EQ(ui->Calls()[0].text, "El archivo XML no se encuentra en la ruta especificada '" +
                                       Settings().gDestinationDirectory +
                                       "'.\r\n\r\n¿Desea recuperarlo del servidor de timbrado?");

    // The service does not know the UUID: its message, then the opener's.
    ui->ClearCalls();
    ui->QueueMsgBoxAnswer(vbYes);
    EXPECT_FALSE(invoice->OpenDocument(ext));
    auto boxes = ui->CallsOf("MsgBox");
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[1].title, "Error al bajar archivos");
    EXPECT_EQ(boxes[2].text, "Hubo un problema al tratar de recuperar el CFDI");
    EXPECT_TRUE(shell->calls.empty());

    // Known: fetched and opened.
    Publish(*invoice, invoice->XML);
    ui->QueueMsgBoxAnswer(vbYes);
    EXPECT_TRUE(invoice->OpenDocument(ext));
    EXPECT_TRUE(fs::exists(XmlFile(*invoice)));
    ASSERT_EQ(shell->calls.size(), 1u);
}

} // namespace
} // namespace fiscora::test
