#pragma once
// Shared fixture of the output tests: a demo host in a temporary folder, a
// component folder holding the print templates, a destination folder, a
// scripted user interface and shell, and stamped-looking documents (the 4.0
// writers' invoice, the public payment receipt and retention document) with
// a stamp filled in by the test.
#include "cfdi_v40/clsDocument40.h"
#include "core/common/ThreadSettings.h"
#include "host/HostDemo.h"
#include "host/HostEngine.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Shell.h"
#include "platform/runtime/UserInterface.h"
#include "tests/support/DemoHostCopy.h"
#include "tests/support/TestSupport.h"
#include "tests/v40/V40Fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace fiscora::test {

namespace fs = std::filesystem;

// Each builder puts its UUID both into the stamp element and into RespuestaCFDIFolioFiscal, so a
// document's XML and its fields name the same stamp.
inline constexpr const char* kInvoiceUuid = "5D2E4F10-7A6B-4C1D-9E8F-0A1B2C3D4E5F";
inline constexpr const char* kPaymentUuid = "6A1B2C3D-4E5F-4061-8728-394A5B6C7D8E";
inline constexpr const char* kRetentionUuid = "7F8E9D0C-1B2A-4394-A5B6-C7D8E9F0A1B2";

// A stamp as the service returns it, with seals long enough to wrap.
inline std::string StampElement(const std::string& uuid) {
    std::string seal;
    // Eight copies of an 84-character piece give 672 characters, used for both seals.
    for (int i = 0; i < 8; ++i) seal += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0NTY3ODk=";
    // The tfd prefix is declared on the element itself, so the stamp can be put into a document
    // whose root does not declare it.
    return "<tfd:TimbreFiscalDigital xmlns:tfd=\"http://www.sat.gob.mx/TimbreFiscalDigital\" Version=\"1.1\" UUID=\"" +
           uuid + "\" FechaTimbrado=\"2025-02-19T08:35:12\" RfcProvCertif=\"SPR190613I52\" SelloCFD=\"" + seal +
           "\" NoCertificadoSAT=\"30001000000500003456\" SelloSAT=\"" + seal + "\"/>";
}

// Text without the marker comes back unchanged and nothing is reported, so a builder whose marker
// is gone yields a document without its stamp.
inline std::string ReplaceFirst(std::string text, const std::string& what, const std::string& with) {
    std::size_t p = text.find(what);
    if (p != std::string::npos) text.replace(p, what.size(), with);
    return text;
}

// The text printed by pdftotext of a PDF file.
inline std::string PdfText(const fs::path& pdf) {
    // The lone dash sends the text to standard output, where RunShell collects it, and -layout
    // keeps columns side by side.
    return RunShell("pdftotext -layout '" + pdf.string() + "' - 2>/dev/null").output;
}

// The page count pdfinfo reads in a PDF file (0 when it reads none).
inline int PdfPages(const fs::path& pdf) {
    const std::string out = RunShell("pdfinfo '" + pdf.string() + "' 2>/dev/null").output;
    // The leading newline ties the match to the start of a line. The marker is 7 characters long
    // with it, so atoi starts just after the colon and skips the padding: "Pages:          3"
    // gives 3.
    const std::size_t at = out.find("\nPages:");
    return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + 7);
}

// A derived fixture that overrides SetUp must call this one first, because the engine, the
// settings and the records its own steps use exist only afterwards.
class OutputTest : public ::testing::Test {
public:
    void SetUp() override {
        // Both values are taken before anything below changes them, since they live outside the
        // test object and TearDown needs the originals.
        saved_ = Settings();
        previousFolder_ = ComponentFolder();
        fs::create_directories(dir_.path() / "host");
        DemoHostCopy::Create((dir_.path() / "host").string(), (TestDataDir() / "csd").string());
        HostOptions o;
        o.databasePath = (dir_.path() / "host" / HostDemo::kDatabaseName).string();
        engine = HostEngine::Open(o);
        dl = engine->DataLayer();

        component = dir_.path() / "component";
        fs::create_directories(component);
        for (auto& e : fs::directory_iterator(SourceDir() / "resources")) {
            const auto ext = e.path().extension();
            // Only the top level of resources is read, and the extension must match in lower case.
            // Tests can edit these copies without touching the source templates.
            if (ext == ".html" || ext == ".css") fs::copy_file(e.path(), component / e.path().filename());
        }
        SetComponentFolder(component.string());
        out = dir_.path() / "out";
        fs::create_directories(out);

        auto& s = Settings();
        s.gQuindleLib = engine;
        s.gSoftwareType = 10;
        // The trailing slash matters: WriteStampedXml appends the file name directly to this
        // string.
        s.gDestinationDirectory = out.string() + "/";
        s.gPrintFormatID = 0;
        s.gShowMsg = true;
        s.gSDKMode = false;
        s.gEmailFiles = s.gEmailHTML = s.gEmailPDF = s.gEmailXML = false;
        s.gOpenPDF = s.gOpenHTML = s.gOpenXML = false;
        ui = std::make_shared<ScriptedUserInterface>();
        // The fixture keeps its own pointers to both scripted objects, so a test can queue answers
        // beforehand and read the recorded calls afterwards.
        SetThreadUserInterface(ui);
        shell = std::make_shared<ScriptedShell>();
        SetShell(shell);

        // The records the tests print: an invoice of module 1 for customer 2
        // with two lines, a payment of module 2, a retention document of
        // module 4 (whose one print format is the retention template).
        dl->ExecuteNonQuery("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, ModuleID, "
                            "DocumentTypeID, FolioPrefix, Folio, DateDocument, SubTotal, TotalTax, Total, Comments) "
                            "VALUES (9001, 1, 2, 1, 5, 'A', '1001', '2025-02-19 08:32:29', 1000, 160, 1160, "
                            "'Entrega en almacén <norte> & andén 3')");
        // The lines add up to the invoice row: 600 + 400 = 1000, and 160 of tax makes 1160.
        // StampedInvoice uses the same two amounts.
        dl->ExecuteNonQuery("INSERT INTO docDocumentItem (DocumentID, LineNumber, ProductKey, Description, Unit, "
                            "Quantity, UnitPrice, Total) VALUES (9001, 1, 'SERV-CONS', 'Consultoría', 'Hora', 1, 600, 600), "
                            "(9001, 2, 'LIB-001', 'Libro', 'Pieza', 1, 400, 400)");
        dl->ExecuteNonQuery("INSERT INTO docFinancialOperation (FinancialOperationID, OwnedBusinessEntityID, "
                            "BusinessEntityID, ModuleID, DateOperation, Amount, FolioPrefix, DocumentNumber) VALUES "
                            "(9101, 1, 2, 2, '2023-06-12 17:18:19', 15000, 'P', '77')");
        // This link lets a payment without a receiver of its own find one through invoice 9001.
        dl->ExecuteNonQuery("INSERT INTO docDocumentPayment (FinancialOperationID, DocumentID, Amount) VALUES (9101, 9001, 1160)");
        dl->ExecuteNonQuery("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, ModuleID, "
                            "DocumentTypeID, FolioPrefix, Folio, DateDocument, Total) VALUES "
                            "(9201, 1, 2, 4, 83, 'R', '15', '2022-01-13 14:15:16', 55578643)");
        dl->ExecuteNonQuery("INSERT INTO engModulePrintFormat (ModuleID, FormatName, FileName, FormatIsDefault) VALUES "
                            "(4, 'Constancia de retenciones', 'Template_Retencion_20.html', 1)");
    }

    void TearDown() override {
        // The whole structure is put back at once, so a test may change any setting without
        // undoing it.
        Settings() = saved_;
        SetThreadUserInterface(nullptr);
        SetShell(nullptr);
        SetComponentFolder(previousFolder_);
    }

    void SetSetting(const std::string& key, const std::string& value) {
        engine->SaveDefaultValue(key, Variant(value));
    }

    // The invoice of the 4.0 writer with the stamp put in, as a document
    // object named as the loader names it.
    std::shared_ptr<clsDocument40> StampedInvoice() {
        auto d = NewInvoice();
        d->DocumentID = 9001;
        d->businessEntityID = 2;
        d->Receptor_RFC = "URE180429TM6";
        d->Receptor_Nombre = "UNIVERSIDAD ROBOTICA ESPAÑOLA";
        d->DomicilioFiscalReceptor = "86991";
        d->RegimenFiscalReceptor = "601";
        ItemSpec a;
        a.clave = "80101500";
        a.noIdentificacion = "SERV-CONS";
        a.claveUnidad = "HUR";
        a.unidad = "Hora";
        // The angle brackets and ampersand make the text depend on correct escaping, in the XML
        // and in the printed page.
        a.descripcion = "Consultoría <fiscal> & contable";
        a.valorUnitario = 600;
        a.importe = 600;
        AddTaxedItem(*d, a);
        ItemSpec b;
        b.clave = "55101500";
        b.noIdentificacion = "LIB-001";
        b.descripcion = "Libro de texto";
        b.valorUnitario = 400;
        b.importe = 400;
        AddTaxedItem(*d, b);
        // Runs after the fields and items are set, because it fills d->XML, which the next steps
        // edit.
        d->GetXMLCFDI40();
        // The writer leaves a placeholder seal and an empty complement; both are replaced here to
        // look stamped.
        std::string xml = ReplaceFirst(d->XML, "Sello=\"Sello\"", "Sello=\"QUJDREVGR0hJSktMTU5PUA==\"");
        xml = ReplaceFirst(xml, "<cfdi:Complemento/>",
                           "<cfdi:Complemento>" + StampElement(kInvoiceUuid) + "</cfdi:Complemento>");
        d->XML = xml;
        d->RespuestaCFDIFolioFiscal = kInvoiceUuid;
        // Status 3 counts as stamped when a missing file is opened; with 0 the user is told that
        // the document must be stamped.
        d->CFDStatusID = 3;
        // Same name that LoadBasicInformation builds from row 9001.
        d->NombreArchivoDestino = "EKU9003173C9_FACTURA_CFDi-A1001_URE180429TM6";
        return d;
    }

    std::shared_ptr<clsDocument40> StampedPayment() {
        auto d = std::make_shared<clsDocument40>();
        // A payment is identified by FinancialOperationID, not DocumentID.
        d->FinancialOperationID = 9101;
        d->DocumentType = 19;
        d->businessEntityID = 2;
        d->Emisor_RFC = "EKU9003173C9";
        d->Receptor_RFC = "COSC8001137NA";
        // The sample's complement already holds content, so the stamp goes in just before the
        // closing tag.
        d->XML = ReplaceFirst(ReadFileBytes(TestDataDir() / "cfdi" / "created-cfdi40-pago20-valid.xml"),
                              "</cfdi:Complemento>", StampElement(kPaymentUuid) + "</cfdi:Complemento>");
        d->RespuestaCFDIFolioFiscal = kPaymentUuid;
        d->CFDStatusID = 3;
        d->NombreArchivoDestino = "EKU9003173C9_COBRO_CLIENTE_CFDi-P77_COSC8001137NA";
        return d;
    }

    std::shared_ptr<clsDocument40> StampedRetention() {
        auto d = std::make_shared<clsDocument40>();
        d->DocumentID = 9201;
        d->DocumentType = 83;
        d->businessEntityID = 2;
        d->Emisor_RFC = "EKU9003173C9";
        d->Receptor_RFC = "URE180429TM6";
        std::string xml = ReadFileBytes(TestDataDir() / "cfdi" / "retenciones20.xml");
        const std::size_t a = xml.find("<retenciones:Receptor ");
        const std::size_t b = xml.find("</retenciones:Receptor>");
        // The closing tag is 23 characters long, so the range covers the whole receiver element.
        // The sample must contain it: without the opening tag, replace throws std::out_of_range.
        xml.replace(a, b + 23 - a,
                    "<retenciones:Receptor NacionalidadR=\"Nacional\"><retenciones:Nacional RfcR=\"URE180429TM6\" "
                    "NomDenRazSocR=\"UNIVERSIDAD ROBOTICA ESPAÑOLA\" DomicilioFiscalR=\"86991\"/></retenciones:Receptor>");
        d->XML = ReplaceFirst(xml, "</retenciones:Complemento>", StampElement(kRetentionUuid) + "</retenciones:Complemento>");
        d->RespuestaCFDIFolioFiscal = kRetentionUuid;
        d->CFDStatusID = 3;
        d->NombreArchivoDestino = "EKU9003173C9_RETENCION_CFDi-R15_URE180429TM6";
        return d;
    }

    // Writes the document's XML where the stamping exchange leaves it.
    std::string WriteStampedXml(clsDocument40& d) {
        const std::string path = Settings().gDestinationDirectory + d.GetDocumentFileName("XML");
        // The qualifier selects the function in fiscora, since fiscora::test has one of the same
        // name.
        fiscora::WriteFileBytes(path, d.XML);
        return path;
    }

    // Declared first and so destroyed last: the folder object outlives the engine and data layer
    // that use the database inside it.
    TempDir dir_;
    std::shared_ptr<HostEngine> engine;
    DataLayerRef dl;
    fs::path component;
    fs::path out;
    std::shared_ptr<ScriptedUserInterface> ui;
    std::shared_ptr<ScriptedShell> shell;

private:
    ThreadSettings saved_;
    std::string previousFolder_;
};

} // namespace fiscora::test
