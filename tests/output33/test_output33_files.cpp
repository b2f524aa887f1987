// File names and print rows of 3.3 documents, fetching a stamped file again
// from the simulator's 3.x file service, and opening a document's files.
#include "tests/output33/Output33Fixture.h"

#include "platform/db/Recordset.h"
#include "platform/db/Sql.h"

namespace fiscora::test {
namespace {

TEST_F(Output33Test, FileNamesFollowTheUuidSettingAndStayInTheirFolder) {
    struct Case {
        const char* setting;  // nullptr: absent
        const char* target;
        const char* uuid;
        const char* extension;
        const char* expected;
    } cases[] = {
        {"1", "EKU_FACTURA_CFDi-A/10_URE", "UUID-1", "HTML", "UUID-1.html"},
        {"1", "EKU_FACTURA_CFDi-A/10_URE", "", "HTML", "EKU_FACTURA_CFDi-A-10_URE.html"},
        {"0", "EKU_FACTURA_CFDi-A/10_URE", "UUID-1", "PDF", "EKU_FACTURA_CFDi-A-10_URE.pdf"},
        {nullptr, "EKU_FACTURA_CFDi-A/10_URE", "UUID-1", "XML", "EKU_FACTURA_CFDi-A-10_URE.xml"},
        {"sí", "EKU_FACTURA_CFDi-A/10_URE", "UUID-1", "XML", "EKU_FACTURA_CFDi-A-10_URE.xml"},
        {"0", "N", "", "", "N."},
        {"0", "N", "", "XML.A20", "N.xml.a20"},
        {"0", "N", "", "HTML_Ticket", "N.html_ticket"},
        // Host texts that would lead out of the folder stay in it.
        {"0", "EKU_FACTURA_CFDi-..\\..\\x_URE", "", "XML", "EKU_FACTURA_CFDi-..-..-x_URE.xml"},
        {"0", "..", "", "XML", "--.xml"},
        {"1", "N", "../../etc/passwd", "XML", "..-..-etc-passwd.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + c.extension);
        if (c.setting)
            SetSetting("CFDNameUseUUID", c.setting);
        else
            Sql("DELETE FROM engDefaultValue WHERE DefaultKey = 'CFDNameUseUUID'");
        clsDocument33 d;
        d.NombreArchivoDestino = c.target;
        d.RespuestaCFDIFolioFiscal = c.uuid;
        std::string extension = c.extension;
        EXPECT_EQ(d.GetDocumentFileName(extension), c.expected);
        EXPECT_EQ(extension, LCase(extension)) << "the caller's text comes back lower-cased";
        EXPECT_EQ(d.NombreArchivoDestino.find('/'), std::string::npos);
    }
}

TEST_F(Output33Test, PrintRowsComeFromTheFormatTheModuleOrTheVersionsDefaultView) {
    // Each default view answers for itself by a column only it has.
    const char* views[] = {"vwOrvanDocDocumentPrint33-DocumentID", "vwOrvanDocDocumentRetentionPrint33-DocumentID",
                           "vwOrvanDocDocumentPrint40-DocumentID", "vwOrvanDocDocumentPrint-DocumentID"};
    for (const char* v : views) {
        Sql(std::string("DROP VIEW IF EXISTS \"") + v + "\"");
        Sql(std::string("CREATE VIEW \"") + v + "\" AS SELECT DocumentID, DocumentID AS ID, LineNumber, '" + v +
            "' AS Source FROM docDocumentItem");
    }
    struct Case {
        const char* version;
        bool silent;
        int type;
        const char* view;
    } cases[] = {
        {"3.3", false, 5, "vwOrvanDocDocumentPrint33-DocumentID"},
        {"3.3", false, 83, "vwOrvanDocDocumentRetentionPrint33-DocumentID"},
        {"4.0", true, 5, "vwOrvanDocDocumentPrint40-DocumentID"},
        {"4.0", true, 83, "vwOrvanDocDocumentRetentionPrint33-DocumentID"},
        {"4.0", false, 5, "vwOrvanDocDocumentPrint-DocumentID"},
        {"", false, 83, "vwOrvanDocDocumentPrint-DocumentID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + (c.silent ? " silent " : " ") + std::to_string(c.type));
        SetSetting("CFDIAnexo20", c.version);
        Settings().gSDKMode = c.silent;
        clsDocument33 d;
        d.DocumentID = 9001;
        d.DocumentType = c.type;
        auto rs = d.GetDocRecordset(11, 0, 9001);
        ASSERT_TRUE(rs);
        EXPECT_EQ(Str(rs->Value("Source")), c.view);
        // Only the document's rows, in line order.
        ASSERT_EQ(rs->RecordCount(), 2);
        EXPECT_EQ(CLng(rs->Value("LineNumber")), 1);
    }
    Settings().gSDKMode = false;

    // A payment reads the payment view by ID, whatever the version.
    clsDocument33 p;
    p.FinancialOperationID = 9101;
    auto rs = p.GetDocRecordset(12, 0, 9101);
    ASSERT_TRUE(rs) << ui->CallsOf("MsgBox").back().text;
    EXPECT_EQ(CLng(rs->Value("ID")), 9101);

    // The format's query wins over the module's; "-DocumentID" anywhere in the
    // name (and only in that letter case) makes it a parameter query.
    Sql("CREATE VIEW vwModule33 AS SELECT DocumentID AS ID, 'module' AS Source FROM docDocument");
    // (the reference host takes the parameter column after the name's last "-")
    Sql("CREATE VIEW \"vwFormat-DocumentID-Lines\" AS SELECT DocumentID AS Lines, LineNumber, 'format' AS Source "
        "FROM docDocumentItem");
    Sql("CREATE VIEW \"vwFormat-documentid\" AS SELECT DocumentID AS ID, 'lower' AS Source FROM docDocument");
    Sql("UPDATE engModule SET PrintQuery = 'vwModule33' WHERE ModuleID = 11");
    clsDocument33 d;
    d.DocumentID = 9001;
    rs = d.GetDocRecordset(11, 0, 9001);
    ASSERT_TRUE(rs);
    EXPECT_EQ(Str(rs->Value("Source")), "module");
    EXPECT_EQ(rs->RecordCount(), 1);
    Sql("UPDATE engModulePrintFormat SET PrintQuery = 'vwFormat-DocumentID-Lines' WHERE PrintFormatID = 11");
    rs = d.GetDocRecordset(11, 11, 9001);
    ASSERT_TRUE(rs) << ui->CallsOf("MsgBox").back().text;
    EXPECT_EQ(Str(rs->Value("Source")), "format");
    EXPECT_EQ(rs->RecordCount(), 2);
    Sql("UPDATE engModulePrintFormat SET PrintQuery = 'vwFormat-documentid' WHERE PrintFormatID = 11");
    rs = d.GetDocRecordset(11, 11, 9001);
    ASSERT_TRUE(rs);
    EXPECT_EQ(Str(rs->Value("Source")), "lower");

    // A stored name that would close its brackets is refused, never run.
    Sql("UPDATE engModulePrintFormat SET PrintQuery = " +
        SqlQuote("vwModule33] WHERE 1=1; DELETE FROM docDocument; --") + " WHERE PrintFormatID = 11");
    EXPECT_FALSE(d.GetDocRecordset(11, 11, 9001));
    ASSERT_FALSE(ui->CallsOf("MsgBox").empty());
    EXPECT_EQ(ui->CallsOf("MsgBox").back().title, "GetDocRecordset");
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM docDocument WHERE DocumentID = 9001"), "1");
}

TEST_F(Output33Test, ThePrintFormatIsAskedOncePerBatch) {
    auto d = Invoice33();
    d->CFDStatusID = 3;
    // No format: no HTML, no question.
    Sql("DELETE FROM engModulePrintFormat WHERE ModuleID = 11");
    EXPECT_EQ(d->CreateHTML(), "");
    EXPECT_TRUE(ui->CallsOf("ChoosePrintFormat").empty());
    // Three formats: asked once; a cancelled choice asks again; the silent
    // maker never asks.
    Sql("INSERT INTO engModulePrintFormat (PrintFormatID, ModuleID, FormatName, FileName, FormatIsDefault) VALUES "
        "(21, 11, 'A', 'Template_CFDI_33.html', 1), (22, 11, 'B', 'Template_CFDI_33.html', 0), "
        "(23, 11, 'C', 'missing.html', 0)");
    EXPECT_EQ(d->SDKCreateHTML(), "");
    EXPECT_TRUE(ui->CallsOf("ChoosePrintFormat").empty());
    ui->QueuePrintFormat({true, 0});
    EXPECT_EQ(d->CreateHTML(), "");
    ui->QueuePrintFormat({false, 22});
    EXPECT_NE(d->CreateHTML(), "");
    EXPECT_NE(d->CreateHTML(), "");
    EXPECT_EQ(ui->CallsOf("ChoosePrintFormat").size(), 2u);
    EXPECT_EQ(Settings().gPrintFormatID, 22);
    // A template that is not there is shown; the PDF of an HTML the engine
    // cannot render is "".
    Settings().gPrintFormatID = 23;
    EXPECT_EQ(d->CreateHTML(), "");
    EXPECT_EQ(ui->CallsOf("MsgBox").back().title, "CreateHTML");
    std::string notHtml = (out / "nothing.html").string();
    EXPECT_EQ(d->CreatePDF(notHtml), "");
    // An empty destination folder takes the company's documents folder.
    Settings().gPrintFormatID = 22;
    Settings().gDestinationDirectory.clear();
    Sql("UPDATE orgBusinessEntityCFD SET CFDDocumentsPath = " + SqlQuote((out / "company").string()));
    fs::create_directories(out / "company");
    const std::string html = d->CreateHTML();
    EXPECT_EQ(fs::path(NativePath(html)).parent_path(), out / "company");
    EXPECT_TRUE(fs::exists(NativePath(html)));
}

TEST_F(Output33Test, StampedFilesAreFetchedAgainFromTheFileService) {
    auto d = Invoice33();
    SealAndStamp(*d);
    ASSERT_FALSE(HasFailure());
    const fs::path path = out / d->GetDocumentFileName("XML");
    const std::string stamped = ReadFileBytes(path);
    auto declarations = [](const std::string& text) { return V33CountOf(text, "<?xml"); };

    // Missing: fetched by UUID, with one declaration and the file a good XML.
    fs::remove(path);
    EXPECT_FALSE(d->RetrieveAllFilesFromCorvantaServer());
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(declarations(ReadFileBytes(path)), 1u);
    EXPECT_EQ(declarations(d->XML), 1u);
    EXPECT_EQ(NativePath(d->CFDFileXML), path.string());
    EXPECT_NE(ReadFileBytes(path).find(d->RespuestaCFDIFolioFiscal), std::string::npos);

    // Damaged: replaced. Good: kept as it is (saved again through the parser).
    WriteFileBytes(path, "<cfdi:Comprobante");
    d->RetrieveAllFilesFromCorvantaServer();
    EXPECT_NE(ReadFileBytes(path).find(d->RespuestaCFDIFolioFiscal), std::string::npos);

    // By the CFD id when there is no UUID; an unknown one leaves the file alone
    // and shows the message only with ShowMsg.
    clsDocument33 unknown;
    unknown.NombreArchivoDestino = "unknown";
    unknown.RespuestaCFDIFolioFiscal = "00000000-0000-0000-0000-000000000001";
    Settings().gShowMsg = false;
    EXPECT_FALSE(unknown.RetrieveAllFilesFromCorvantaServer());
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
    Settings().gShowMsg = true;
    unknown.RetrieveAllFilesFromCorvantaServer();
    ASSERT_EQ(ui->CallsOf("MsgBox").size(), 1u);
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].text, "No se pudo recuperar los archivos del servidor");
    EXPECT_FALSE(fs::exists(out / "unknown.xml"));
    unknown.RespuestaCFDIFolioFiscal.clear();
    unknown.RetrieveAllFilesFromCorvantaServer();  // Get/0
    EXPECT_FALSE(fs::exists(out / "unknown.xml"));

    // An answer that is not XML: shown, nothing written.
    SetCancellationServiceUrls({"x", "x", "http://127.0.0.1:" + std::to_string(sim->Port()) + "/token?rfc=", "x"});
    unknown.RespuestaCFDIFolioFiscal = "X";
    unknown.RetrieveAllFilesFromCorvantaServer();
    EXPECT_EQ(ui->CallsOf("MsgBox").back().title, "Error al bajar archivos");
    EXPECT_FALSE(fs::exists(out / "unknown.xml"));
    PointHostAt(*engine, *sim);
}

TEST_F(Output33Test, TheCustomersAddendaGoesIntoTheFetchedFile) {
    auto d = Invoice33();
    SealAndStamp(*d);
    ASSERT_FALSE(HasFailure());
    const fs::path path = out / d->GetDocumentFileName("XML");
    Sql("INSERT INTO engAddendaDefinicion (AddendaDefinicionID, NombreModelo, XML, TipoModeloID, Activado) VALUES "
        "(71, 'Addenda 3.3', '<ad:Pedido xmlns:ad=\"urn:ad\">P-1</ad:Pedido>', 1, 1)");
    Sql("UPDATE orgCustomer SET AddendaDefinicionID = 71 WHERE BusinessEntityID = 2");
    const std::string stamped = ReadFileBytes(path);
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty element", Replace(stamped, "</cfdi:Complemento>", "</cfdi:Complemento><cfdi:Addenda/>")},
        {"empty element with a blank", Replace(stamped, "</cfdi:Complemento>", "</cfdi:Complemento><cfdi:Addenda />")},
        {"after the complement", stamped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(path, c.text);
        d->RetrieveAllFilesFromCorvantaServer();
        const std::string now = ReadFileBytes(path);
        EXPECT_EQ(V33CountOf(now, "<cfdi:Addenda>"), 1u) << now.substr(now.size() - 300);
        EXPECT_NE(now.find("P-1</ad:Pedido></cfdi:Addenda>"), std::string::npos);
        EXPECT_EQ(V33CountOf(now, "<?xml"), 1u);
        EXPECT_EQ(d->AddendaDefinicionID, 71);
    }
    // An addenda that breaks the text: shown, and the stored file stays as it was.
    Sql("UPDATE engAddendaDefinicion SET XML = '<ad:Pedido xmlns:ad=\"urn:ad\">P-1' WHERE AddendaDefinicionID = 71");
    WriteFileBytes(path, stamped);
    d->RetrieveAllFilesFromCorvantaServer();
    EXPECT_EQ(ReadFileBytes(path), stamped);
    ASSERT_FALSE(ui->CallsOf("MsgBox").empty());
    EXPECT_EQ(ui->CallsOf("MsgBox").back().text,
              "El CFDI se recuper\xC3\xB3 pero no se pudo anexar el Addenda de forma exitosa");
    // Without an addenda the placeholders are removed.
    Sql("UPDATE orgCustomer SET AddendaDefinicionID = 0 WHERE BusinessEntityID = 2");
    Sql("UPDATE engAddendaDefinicion SET Activado = 0");
    WriteFileBytes(path, cases[0].text);
    d->RetrieveAllFilesFromCorvantaServer();
    EXPECT_EQ(ReadFileBytes(path).find("cfdi:Addenda"), std::string::npos);
}

TEST_F(Output33Test, OpeningADocumentMakesOrFetchesWhatIsMissing) {
    auto d = Invoice33();
    SealAndStamp(*d);
    ASSERT_FALSE(HasFailure());
    // The fields the names need come from the host.
    clsDocument33 opened;
    opened.DocumentID = 9001;
    opened.DocumentType = 5;
    opened.CFDStatusID = 3;
    opened.LoadBasicInformation();
    EXPECT_EQ(opened.NombreArchivoDestino, "EKU9003173C9_FACTURA_CFDi-A1001_URE180429TM6");
    EXPECT_EQ(opened.RespuestaCFDIFolioFiscal, d->RespuestaCFDIFolioFiscal);

    struct Case {
        const char* extension;
        bool remove;
        int answer;  // the XML question
        bool opened;
    } cases[] = {
        {"XML", false, 0, true},   // present
        {"html", true, 0, true},   // made
        {"PDF", true, 0, true},    // made from the HTML
        {"XML", true, vbNo, false},
        {"XML", true, vbYes, true},  // fetched again
        {"TXT", true, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        shell->calls.clear();
        std::string extension = c.extension;
        std::string lower = LCase(c.extension);
        const fs::path file = out / opened.GetDocumentFileName(lower);
        if (c.remove) fs::remove(file);
        if (c.answer) ui->QueueMsgBoxAnswer(c.answer);
        EXPECT_EQ(opened.OpenDocument(extension), c.opened);
        EXPECT_EQ(extension, LCase(c.extension));
        EXPECT_EQ(shell->calls.size(), c.opened ? 1u : 0u);
    }
    // An unstamped document without its file is refused.
    clsDocument33 unstamped;
    unstamped.NombreArchivoDestino = "nada";
    std::string extension = "PDF";
    EXPECT_FALSE(unstamped.OpenDocument(extension));
    EXPECT_EQ(ui->CallsOf("MsgBox").back().text, "El documento seleccionado debe de estar timbrado.");
}

} // namespace
} // namespace fiscora::test
