/*
 * Gives each test its own host database, component folder and output folder under one temporary
 * directory, and points the shared settings at them until TearDown puts the old ones back. SetUp
 * inserts rows with fixed ids, and the document builders use those same ids, so a document and its
 * host row agree on party and amounts. SealAndStamp takes a built document, seals it, sends it to
 * the simulator and writes the answer into that same object before saving it. Payment33 needs the
 * UUID of the paid invoice, so a test that wants a real one there runs Invoice33 through
 * SealAndStamp first.
 */
#pragma once
// Shared fixture of the 3.3 output tests: the demo host in a temporary
// folder with 3.3 print modules of its own, a component folder with the
// resources and the authority's mirror, the simulator on loopback, a
// scripted user interface and shell, and 3.3 documents from the 3.3 writers
// sealed with the public test CSD and stamped by a direct request to the
// simulator's 3.3 service.
#include "cfdi_v33/clsDocument33.h"
#include "core/common/ThreadSettings.h"
#include "core/common/modMain.h"
#include "core/service/ServiceExchange.h"
#include "core/stamp/SealSteps.h"
#include "host/HostDemo.h"
#include "host/HostEngine.h"
#include "model/clsDoctoRelacionados.h"
#include "model/clsDocumentItemRetentions.h"
#include "model/clsPagos10.h"
#include "platform/db/Sql.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Shell.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlDocument.h"
#include "tests/support/DemoCsd.h"
#include "tests/support/DemoHostCopy.h"
#include "tests/support/SimServer.h"
#include "tests/support/TestSupport.h"
#include "tests/v33/V33Fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

namespace fiscora::test {

namespace fs = std::filesystem;

// The issue date-time of a document made now at the issuer's place (UTC-6),
// two minutes in the past.
inline std::string Output33Now(int secondsBack = 120) {
    // Shifting the clock before gmtime_r makes the UTC breakdown read as UTC-6 time, whatever zone
    // the machine is in. At 18:00:00 UTC the default of 120 seconds gives 11:58:00. The text
    // carries no offset.
    std::time_t t = std::time(nullptr) - 6 * 3600 - secondsBack;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
    return buffer;
}

// What a command prints on its standard output.
inline std::string Output33Command(const std::string& cmd) { return RunShell(cmd).output; }

class Output33Test : public ::testing::Test {
public:
    // Host records: invoice 9001 (module 11, customer 2, two lines), payment
    // 9101 (module 12) of that invoice, retention document 9201 (module 13);
    // each 3.3 module has one print format of the 3.3 templates.
    void SetUp() override {
        // Copied before anything below writes to the settings, since TearDown restores the whole
        // structure from it, including fields a test changes itself.
        saved_ = Settings();
        previousFolder_ = ComponentFolder();
        fs::create_directories(dir_.path() / "host");
        DemoHostCopy::Create((dir_.path() / "host").string(), (TestDataDir() / "csd").string());
        HostOptions o;
        o.databasePath = (dir_.path() / "host" / HostDemo::kDatabaseName).string();
        engine = HostEngine::Open(o);
        dl = engine->DataLayer();

        component = dir_.path() / "component";
        UseOwnComponentCopy(component);
        out = dir_.path() / "out";
        fs::create_directories(out);

        // A reference, so each assignment below changes the live settings and not a copy.
        auto& s = Settings();
        s.gQuindleLib = engine;
        s.gConn = dl->cn();  // as the host hands its connection over
        s.gSoftwareType = 10;
        // The slash is needed because SealAndStamp joins this text and the file name directly.
        s.gDestinationDirectory = out.string() + "/";
        s.gPrintFormatID = 0;
        s.gShowMsg = true;
        s.gSDKMode = false;
        // Mailing and opening start switched off, so a test turns on just what it examines.
        s.gEmailFiles = s.gEmailHTML = s.gEmailPDF = s.gEmailXML = false;
        s.gOpenPDF = s.gOpenHTML = s.gOpenXML = false;
        UseDemoCsd();
        s.gCFDIBusinessEntityID = 1;
        s.gSoftwareVersion = "QD 1.0";
        s.gTestMode = true;
        // The fixture keeps its own pointer to the interface and the shell it installs, so a test
        // can inspect them after the code has run.
        ui = std::make_shared<ScriptedUserInterface>();
        SetThreadUserInterface(ui);
        shell = std::make_shared<ScriptedShell>();
        SetShell(shell);
        sim = std::make_unique<SimServer>();
        PointHostAt(*engine, *sim);

        Sql("INSERT INTO engModule (ModuleID, ModuleName, ModuleTypeID, PrintQuery) VALUES "
            "(11, 'Facturas 3.3', 1, NULL), (12, 'Cobros 3.3', 2, NULL), (13, 'Retenciones 1.0', 1, NULL)");
        // Each format has the number of its module (11, 12, 13) and is marked as that module's
        // default.
        Sql("INSERT INTO engModulePrintFormat (PrintFormatID, ModuleID, FormatName, FileName, PrintQuery, "
            "FormatIsDefault) VALUES (11, 11, 'Factura 3.3', 'Template_CFDI_33.html', NULL, 1), "
            "(12, 12, 'Recibo de pago 1.0', 'Template_Pago_10.html', NULL, 1), "
            "(13, 13, 'Constancia de retenciones 1.0', 'Template_Retencion_10.html', NULL, 1)");
        // The amounts agree with the two lines inserted next: 600 + 400 = 1000, plus 160 tax gives
        // 1160. Invoice33 builds its lines with the same figures.
        Sql("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, ModuleID, DocumentTypeID, "
            "FolioPrefix, Folio, DateDocument, SubTotal, TotalTax, Total) VALUES "
            "(9001, 1, 2, 11, 5, 'A', '1001', '2025-02-19 08:32:29', 1000, 160, 1160)");
        Sql("INSERT INTO docDocumentItem (DocumentID, LineNumber, ProductKey, Description, Unit, Quantity, UnitPrice, "
            "Total) VALUES (9001, 1, 'SERV-CONS', 'Consultoría', 'Hora', 1, 600, 600), "
            "(9001, 2, 'LIB-001', 'Libro', 'Pieza', 1, 400, 400)");
        // The payment covers the whole invoice of 1160, which is why Payment33 states a remaining
        // balance of 0.
        Sql("INSERT INTO docFinancialOperation (FinancialOperationID, OwnedBusinessEntityID, BusinessEntityID, "
            "ModuleID, DateOperation, Amount, FolioPrefix, DocumentNumber) VALUES "
            "(9101, 1, 2, 12, '2025-02-20 10:00:00', 1160, 'P', '77')");
        Sql("INSERT INTO docDocumentPayment (FinancialOperationID, DocumentID, Amount) VALUES (9101, 9001, 1160)");
        // OR IGNORE keeps a row that already holds one of these unique ids instead of failing the
        // setup. Retention33 refers to both ids.
        Sql("INSERT OR IGNORE INTO vwcboRetentionPaymentTypes (ID, \"Value\") VALUES (1, 'Pago definitivo'), "
            "(2, 'Pago provisional')");
        // The total of 150 is the sum of the two withholdings of 75 in Retention33, and type 83 is
        // the value SealAndStamp tests to recognise a retention.
        Sql("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, ModuleID, DocumentTypeID, "
            "FolioPrefix, Folio, DateDocument, Total) VALUES (9201, 1, 2, 13, 83, 'R', '15', '2025-02-19 09:00:00', 150)");
    }

    void TearDown() override {
        sim.reset();
        // From here the settings no longer refer to this test's engine and connection, which are
        // released later, with the fixture object.
        Settings() = saved_;
        SetThreadUserInterface(nullptr);
        SetShell(nullptr);
        SetComponentFolder(previousFolder_);
    }

    void Sql(const std::string& sql) { dl->ExecuteNonQuery(sql); }
    void SetSetting(const std::string& key, const std::string& value) { engine->SaveDefaultValue(key, Variant(value)); }
    // Returns the value as text, so callers compare with strings, as Payment33 does with "0".
    std::string Scalar(const std::string& sql) { return Str(dl->ExecuteScalar(sql)); }

    // ---- Documents from the 3.3 writers ----

    // A document of the fixture's customer 2, issued now at the issuer's place.
    static std::shared_ptr<clsDocument33> CustomerDocument() {
        auto d = V33Invoice();
        d->businessEntityID = 2;
        d->Fecha = Output33Now();
        d->LugarExpedicion = "42501";
        d->Receptor_RFC = "URE180429TM6";
        // The two escapes are the UTF-8 bytes of Ñ. A hex escape runs on through every hex digit
        // that follows, and the O after it ends it; a letter from A to F there would be swallowed.
        d->Receptor_Nombre = "UNIVERSIDAD ROBOTICA ESPA\xC3\x91OLA";
        return d;
    }

    std::shared_ptr<clsDocument33> Invoice33() {
        auto d = CustomerDocument();
        d->DocumentID = 9001;
        // The description holds <, > and &, which must be escaped in XML and HTML, so this line
        // exercises the escaping on the way to the output.
        V33AddTaxedLine(*d, {"80101500", "SERV-CONS", "1", "HUR", "Hora", "Consultoría <fiscal> & contable", 600, 600});
        V33AddTaxedLine(*d, {"55101500", "LIB-001", "1", "H87", "Pieza", "Libro de texto", 400, 400});
        // Called after both lines are added, because the text is generated from the document as it
        // stands.
        d->GetXMLCFDI33();
        d->NombreArchivoDestino = "EKU9003173C9_FACTURA_CFDi-A1001_URE180429TM6";
        return d;
    }

    // The Pagos 1.0 receipt of payment 9101 (pesos by transfer) for the host
    // invoice 9001 stamped as `paidUuid`, from the 3.3 payment writer.
    std::shared_ptr<clsDocument33> Payment33(const std::string& paidUuid) {
        Sql("UPDATE docDocument SET CurrencyID = 3 WHERE DocumentID = 9001");
        Sql("UPDATE docFinancialOperation SET CurrencyID = 3 WHERE FinancialOperationID = 9101");
        // A paid invoice that is already recorded under this UUID keeps its row. The insert serves
        // callers that pass a UUID with no row yet, and uses status 3, the same one SealAndStamp
        // sets.
        if (Scalar("SELECT COUNT(*) FROM docDocumentCFD WHERE CFDIFolioFiscal = " + SqlQuote(paidUuid)) == "0")
            Sql("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID, CFDIFolioFiscal) VALUES "
                "(9001, 0, 3, " + SqlQuote(paidUuid) + ")");
        auto d = CustomerDocument();
        d->DocumentType = 31;
        d->DocumentID = 0;
        // With DocumentID at 0, a positive operation id is what makes SealAndStamp send this as
        // "PAGO" under number 9101.
        d->FinancialOperationID = 9101;
        d->TipoDeComprobante = "P";
        d->Serie = "P";
        d->Folio = "77";
        // A payment receipt has no payment form or method of its own, uses currency XXX and
        // carries a single line worth zero; the real money stands in the payment added below.
        d->FormaPago.clear();
        d->MetodoPago.clear();
        d->Moneda = "XXX";
        d->TipoCambio = 0;
        d->Receptor_UsoCFDI = "P01";
        V33Line line;
        line.clave = "84111506";
        line.noIdentificacion = "";
        line.claveUnidad = "ACT";
        line.unidad = "";
        line.descripcion = "Pago";
        line.valorUnitario = 0;
        line.importe = 0;
        V33AddLine(*d, line);
        auto pago = d->Pagos()->Add("P1", "");
        pago->FechaPago = d->Fecha;
        pago->FormaDePagoP = "03";
        pago->MonedaP = "MXN";
        pago->TipoCambioP = 1;
        pago->Monto = 1160;
        pago->NumOperacion = "778899";
        pago->FinancialOperationID = 9101;
        auto paid = pago->DoctoRelacionados()->Add(paidUuid, "");
        paid->IdDocumento = paidUuid;
        paid->Serie = "A";
        paid->Folio = "1001";
        paid->MonedaDR = "MXN";
        paid->MetodoDePagoDR = "PPD";
        // First instalment, settling everything: 1160 owed before, 1160 paid, 0 left. Changing one
        // amount means changing the others, and Monto above.
        paid->NumParcialidad = 1;
        paid->ImpSaldoAnt = 1160;
        paid->ImpPagado = 1160;
        paid->ImpSaldoInsoluto = 0;
        paid->ImpSaldoAntRequerido = paid->ImpPagadoRequerido = paid->ImpSaldoInsolutoRequerido = true;
        d->XML = d->GetXMLPago();
        // A non-fatal check, because ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_NE(d->XML.find("<pago10:Pagos"), std::string::npos) << d->XML;
        d->NombreArchivoDestino = "EKU9003173C9_COBRO_CLIENTE_CFDi-P77_URE180429TM6";
        return d;
    }

    // Starts from V33Invoice and not CustomerDocument, so it sets the receiver and the date
    // itself. The totals match the loop below: two lines of 500 make 1000, and two withholdings of
    // 75 make 150.
    std::shared_ptr<clsDocument33> Retention33() {
        auto d = V33Invoice();
        d->DocumentID = 9201;
        d->DocumentType = 83;
        d->TipoDeComprobante = "R";
        d->businessEntityID = 2;
        d->Folio = "15";
        d->Receptor_RFC = "URE180429TM6";
        d->Receptor_Nombre = "UNIVERSIDAD ROBOTICA ESPAÑOLA";
        // The offset is appended here because Output33Now leaves it out, giving for example
        // 2025-02-19T11:58:00-06:00.
        d->Fecha = Output33Now() + "-06:00";
        d->RetentionComplementTypeID = 25;
        d->Receptor_Nacionalidad = "Nacional";
        d->RetentionStartPeriodID = 1;
        d->RetentionEndPeriodID = 6;
        d->RetentionExerciseID = 2024;
        d->RetentionTotalAmountOperations = 1000.0;
        d->RetentionTotalTaxed = 1000.0;
        d->Total = 150.0;
        auto lines = d->DocumentItemsRetention();
        for (const char* type : {"1", "2"}) {
            auto l = lines->Add("IDNew");
            l->BaseTaxAmount = 500.0;
            l->TaxWithheld = 75.0;
            l->RetentionPaymentTypeID = type;
            l->RetentionTaxTypeID = "01";
        }
        d->XML = d->GetXMLRetention();
        d->NombreArchivoDestino = "EKU9003173C9_RETENCION_CFDi-A15_URE180429TM6";
        return d;
    }

    // Seals the document's text with the public test CSD and has the
    // simulator's 3.3 service stamp it (a direct request); the stamp, the
    // stamped text and its file in the destination folder, and the saved row.
    void SealAndStamp(clsDocument33& d) {
        const bool retention = d.DocumentType == 83;
        SealStepsOptions o;
        o.logCheckpoints = false;
        o.showUnexpectedError = false;
        o.documentType = d.DocumentType;
        o.version = "3.3";
        o.stylesheetFile = retention ? "retenciones.xslt" : "cadenaoriginal_3_3.xslt";
        o.stylesheetMissingMessage = "No se pudo cargar el esquema de XSL 3.3";
        // A retention has a different root element and certificate attribute; invoices and
        // payments keep the defaults of SealStepsOptions.
        if (retention) {
            o.rootPath = "/retenciones:Retenciones";
            o.certificateAttribute = "Cert";
        }
        // Sealing comes before the request is filled, as the request carries d.XML. A failed
        // ASSERT leaves just this method, so a caller that must not go on with an unstamped
        // document checks HasFatalFailure().
        ASSERT_TRUE(SealDocument(d, o)) << d.RespuestaError;
        auto record = XmlDocument::Create();
        ASSERT_TRUE(record->loadXML(kEmptyStampDocumentRequest));
        StampRequestValues v;
        v.Action = "TIMBRAR";
        v.BusinessEntityId = "1";
        v.Document = XmlTextToBase64(d.XML);
        // A payment is identified by its operation and the rest by their document: 9101 goes with
        // "PAGO", 9001 with the voucher type, 9201 with "R".
        v.DocumentId = std::to_string(d.FinancialOperationID > 0 ? d.FinancialOperationID : d.DocumentID);
        v.DocumentType = d.FinancialOperationID > 0 ? "PAGO" : UCase(d.TipoDeComprobante);
        v.SoftwareVersion = "QD 1.0";
        v.TestMode = TestModeText(-1);
        v.CancellationCfdiVersion = "3.3";
        v.Token = sim->Token("EKU9003173C9");
        v.DemoMode = DemoModeText(-1, false);
        FillStampRequest(*record, v);
        std::string body = StampRequestText(*record);
        const ForeignBytes answer = engine->AskService(
            FixedStampingServiceUrl() + "ElectronicInvoicingRestService.svc/Document/Process", body, "text/xml");
        const StampAnswer a = ClassifyStampAnswer(answer);
        // Any other outcome stops here, before the document's stamp fields, file or row are
        // touched.
        ASSERT_EQ(a.outcome, StampOutcome::Stamped) << a.StatusMessage.Shown().Shown() << answer.Described();
        d.CFDStatusID = 3;
        d.PAC = 4;
        d.RespuestaCFDIFolioFiscal = a.Uuid;
        d.RespuestaCFDIFechaCertificacion = a.CertificationDate;
        d.RespuestaCFDISelloDigitalEmisor = a.CfdSeal;
        d.RespuestaCFDINumSerieCertificadoSAT = a.SatCertificate;
        d.RespuestaCFDISelloDigitalSAT = a.SatSeal;
        d.RespuestaCFDICadenaOriginal = a.ComplementOriginalString;
        // The answer's image data gets a data URI prefix, so a page can use the field directly as
        // an image source.
        d.RespuestaCFDITimbreImage = "data:image/png;base64," + a.BidimentionalCode;
        // The stamped text replaces the sealed one before the file is written, and Save comes last
        // so that the document already holds the stamp and the file path.
        d.XML = a.DocumentXml;
        const std::string path = Settings().gDestinationDirectory + d.GetDocumentFileName("XML");
        WriteFileBytes(path, d.XML);
        d.CFDFileXML = path;
        d.Save();
    }

    // Declared first and so destroyed last: the folder object outlives the engine that opened the
    // database inside it.
    TempDir dir_;
    std::shared_ptr<HostEngine> engine;
    DataLayerRef dl;
    fs::path component;
    fs::path out;
    std::shared_ptr<ScriptedUserInterface> ui;
    std::shared_ptr<ScriptedShell> shell;
    std::unique_ptr<SimServer> sim;

private:
    ThreadSettings saved_;
    std::string previousFolder_;
};

} // namespace fiscora::test
