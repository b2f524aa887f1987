// The names of a 3.2 document's files, the header data of a stamped one, its
// XML file, and the print rows and HTML rules of the 3.2 output.
#include "tests/stamp32/Stamp32Fixture.h"

namespace fiscora::test {
namespace {

using Files32Test = Stamp32Test;

// GetDocumentFileName returns the name and also writes the lower-cased extension back through its
// argument, hence the copy in the loop. The UUID is used only when CFDNameUseUUID is 1 and the
// document has one; otherwise the name comes from NombreArchivoDestino.
TEST_F(Files32Test, FileNames) {
    clsDocument d;
    d.NombreArchivoDestino = "EKU_FACTURA_CFDi-A/1\\..\\x_URE";
    struct Case {
        std::string setting, uuid, extension, name, extensionAfter;
    };
    // Slashes and backslashes turn into dashes while dots stay, in a UUID as well, so "A/1\..\x"
    // becomes "A-1-..-x" and the name holds no path separator. An empty extension still leaves the
    // dot.
    const std::vector<Case> cases = {
        {"0", "", "", "EKU_FACTURA_CFDi-A-1-..-x_URE.", ""},
        {"0", "", "Pdf", "EKU_FACTURA_CFDi-A-1-..-x_URE.pdf", "pdf"},
        {"0", "", "XML.A20", "EKU_FACTURA_CFDi-A-1-..-x_URE.xml.a20", "xml.a20"},
        {"0", "", "HTML_Ticket", "EKU_FACTURA_CFDi-A-1-..-x_URE.html_ticket", "html_ticket"},
        {"1", "", "XML", "EKU_FACTURA_CFDi-A-1-..-x_URE.xml", "xml"},
        {"0", "AAAA-1", "XML", "EKU_FACTURA_CFDi-A-1-..-x_URE.xml", "xml"},
        {"1", "AAAA-1", "XML", "AAAA-1.xml", "xml"},
        {"1", "..\\..\\evil", "XML", "..-..-evil.xml", "xml"},
    };
    for (const auto& c : cases) {
        SetSetting("CFDNameUseUUID", c.setting);
        d.RespuestaCFDIFolioFiscal = c.uuid;
        std::string extension = c.extension;
        EXPECT_EQ(d.GetDocumentFileName(extension), c.name);
        EXPECT_EQ(extension, c.extensionAfter);
    }
    // The cleaned name is also stored back into the document.
    EXPECT_EQ(d.NombreArchivoDestino, "EKU_FACTURA_CFDi-A-1-..-x_URE");
}

TEST_F(Files32Test, HeaderDataOfAStampedDocument) {
    // Lower case, a dash and a space on purpose: the file names must carry it as URE180429TM6.
    Sql("UPDATE orgBusinessEntityMainInfo SET OfficialNumber = 'ure-180429 tm6' WHERE BusinessEntityID = 2");
    Sql("INSERT INTO docFinancialOperation (FinancialOperationID, OwnedBusinessEntityID, BusinessEntityID, ModuleID, "
        "DateOperation, FolioPrefix, DocumentNumber) VALUES (9105, 1, 2, 22, '2025-02-20', 'P', '77'), "
        "(9106, 1, 2, 22, '2025-02-20', '', '')");
    struct Case {
        int32_t documentId, financialOperationId;
        std::string name;
        int32_t type;
    };
    // The name is made of issuer RFC, kind, series with number, and receiver RFC. Payment 9105 has
    // prefix P and number 77, so P77; 9106 has neither, so its ID stands in as ID9106.
    const std::vector<Case> cases = {
        {9001, 0, "EKU9003173C9_FACTURA_CFDi-A9001_URE180429TM6", 5},
        {9001, 9105, "EKU9003173C9_FACTURA_CFDi-A9001_URE180429TM6", 5},  // the document decides first
        {0, 9105, "EKU9003173C9_COBRO_CLIENTE_CFDi-P77_URE180429TM6", 31},
        {0, 9106, "EKU9003173C9_COBRO_CLIENTE_CFDi-ID9106_URE180429TM6", 31},
        {4242, 0, "_FACTURA_CFDi-ID4242_", 0},  // no row: empty RFCs, the type kept
    };
    for (const auto& c : cases) {
        clsDocument d;
        d.DocumentID = c.documentId;
        d.FinancialOperationID = c.financialOperationId;
        d.LoadBasicInformation();
        EXPECT_EQ(d.DocumentType, c.type);
        EXPECT_EQ(d.NombreArchivoDestino, c.name) << c.documentId << "/" << c.financialOperationId;
    }
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
}

// SaveXMLFile takes the file name from NombreArchivoDestino and wants well-formed XML: the empty
// text and the unclosed tag both raise ComError. The name changes to roto before the failing
// calls, so the file saved earlier cannot hide a partial one.
TEST_F(Files32Test, SaveXmlFileWritesWholeOrRaises) {
    clsDocument d;
    d.NombreArchivoDestino = "EKU_FACTURA_CFDi-A1_URE";
    d.XML = "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" version=\"3.2\"/>";
    d.SaveXMLFile();
    EXPECT_NE(ReadFileBytes(out / "EKU_FACTURA_CFDi-A1_URE.xml").find("cfdi:Comprobante"), std::string::npos);
    for (const char* broken : {"", "<cfdi:Comprobante"}) {
        d.XML = broken;
        d.NombreArchivoDestino = "roto";
        EXPECT_THROW(d.SaveXMLFile(), ComError) << broken;
        EXPECT_FALSE(fs::exists(out / "roto.xml"));
    }
}

TEST_F(Files32Test, PrintRowsAndTheModuleOfTheHtml) {
    Sql("INSERT INTO docFinancialOperation (FinancialOperationID, OwnedBusinessEntityID, BusinessEntityID, ModuleID, "
        "DateOperation) VALUES (9107, 1, 2, 22, '2025-02-20')");
    // A document with both keys prints with the document's module (its one
    // format), the payment's id.
    clsDocument d;
    d.DocumentID = 9001;
    d.FinancialOperationID = 9107;
    d.NombreArchivoDestino = "ambos";
    // Module 22 is the payment's. With its template missing, a CreateHTML that chose the payment's
    // module could not produce the expected page.
    Sql("UPDATE engModulePrintFormat SET FileName = 'no-such-template.html' WHERE ModuleID = 22");
    Settings().gPrintFormatID = 0;
    const std::string html = d.CreateHTML();
    EXPECT_EQ(Settings().gPrintFormatID, 21);
    EXPECT_EQ(html, (out / "ambos.html").string());
    // The default print view of a 3.2 document carries no version.
    auto rows = d.GetDocRecordset(21, 21, 9001);
    ASSERT_TRUE(rows);
    // A module without formats: no HTML and nothing shown.
    Sql("INSERT INTO engModule (ModuleID, ModuleName, ModuleTypeID) VALUES (23, 'Sin formatos', 1)");
    Sql("UPDATE docDocument SET ModuleID = 23 WHERE DocumentID = 9001");
    // Back to 0, or format 21 chosen by the call above would still be set.
    Settings().gPrintFormatID = 0;
    EXPECT_EQ(d.CreateHTML(), "");
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
}

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

// The host report's stamp values read a 3.2 document: the TFD 1.0 chain and
// the 3.2 QR text.
TEST_F(Files32Test, TheReportReadsTheStampOfA32Document) {
    // The template must be in place before stamping, because this test never calls CreateHTML: the
    // page it reads, which carries the UUID, is written in the course of WSTimbrar.
    WriteFileBytes(component / "stamp32-values.html",
                   "<p>{{stamp:qrtext}}</p><p>{{stamp:chain}}</p><p>Total {{xml:/cfdi:Comprobante/@total}}</p>");
    Sql("UPDATE engModulePrintFormat SET FileName = 'stamp32-values.html' WHERE PrintFormatID = 21");
    auto d = NewDocument(9320);
    ASSERT_TRUE(d->Sellar()) << d->RespuestaError;
    ASSERT_TRUE(d->WSTimbrar()) << d->RespuestaError;
    const std::string page = ReadFileBytes(out / d->GetDocumentFileName("HTML"));
    const std::string uuid = d->RespuestaCFDIFolioFiscal;
    // The ampersands appear as entities because the values are escaped for HTML. The total 116 is
    // written with ten integer digits and six decimals, 0000000116.000000.
    EXPECT_NE(page.find("?re=EKU9003173C9&amp;rr=URE180429TM6&amp;tt=0000000116.000000&amp;id=" + uuid),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("||1.0|" + uuid + "|"), std::string::npos) << page;
    EXPECT_NE(page.find("|" + sim->Sim().Signer().CertificateNumber() + "||"), std::string::npos)
        << "the SAT certificate number ends the chain";
}

} // namespace
} // namespace fiscora::test
