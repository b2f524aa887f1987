// File names, print rows, the report component's template language, and the
// HTML and PDF of stamped documents.
#include "tests/output/OutputFixture.h"

#include "core/output/DocumentOutput.h"
#include "core/output/PrintedFileMark.h"
#include "core/output/PrintedPageCheck.h"
#include "core/output/PrintedPdfChecks.h"

#include "host/HostHtmlReport.h"
#include "host/HostPdfRenderer.h"
#include "platform/db/Recordset.h"
#include "platform/db/Sql.h"
#include "platform/runtime/Base64Codec.h"
#include "platform/runtime/PdfPages.h"
#include "platform/runtime/Strings.h"
#include "platform/xml/XmlDocument.h"
#include "tests/support/PrintedValues.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <regex>
#include <unistd.h>

namespace fiscora::test {
namespace {

// ---- File names --------------------------------------------------------------------------

TEST_F(OutputTest, FileNamesFollowTheUuidSettingAndTheTargetName) {
    struct Case {
        const char* setting;
        const char* uuid;
        const char* expected;
    } cases[] = {
        {"1", "", "EKU_FACTURA_CFDi-A-10-1_URE.pdf"},       // not stamped: the target name
        {"1", "ABC-UUID", "ABC-UUID.pdf"},
        {"", "ABC-UUID", "EKU_FACTURA_CFDi-A-10-1_URE.pdf"},
        {"0", "ABC-UUID", "EKU_FACTURA_CFDi-A-10-1_URE.pdf"},
        {"2", "ABC-UUID", "EKU_FACTURA_CFDi-A-10-1_URE.pdf"},
    };
    for (const auto& c : cases) {
        SetSetting("CFDNameUseUUID", c.setting);
        clsDocument40 d;
        d.NombreArchivoDestino = "EKU_FACTURA_CFDi-A/10/1_URE";
        d.RespuestaCFDIFolioFiscal = c.uuid;
        std::string ext = "PdF";
        EXPECT_EQ(d.GetDocumentFileName(ext), c.expected) << c.setting << " " << c.uuid;
        EXPECT_EQ(ext, "pdf");
        EXPECT_EQ(d.NombreArchivoDestino, "EKU_FACTURA_CFDi-A-10-1_URE");
    }
    clsDocument40 d;
    d.NombreArchivoDestino = "N";
    EXPECT_EQ(d.GetDocumentFileName("XML.A20"), "N.xml.a20");
    EXPECT_EQ(d.GetDocumentFileName(""), "N.");
}

// ---- Print rows --------------------------------------------------------------------------------

TEST_F(OutputTest, PrintRowsComeFromTheFormatTheModuleOrTheDefaultView) {
    clsDocument40 d;
    d.DocumentID = 9001;
    // The default 4.0 view is a parameter query: only the asked document's
    // lines, in line order, although the view holds other documents too.
    ASSERT_GT(CLng(dl->ExecuteScalar("SELECT COUNT(DISTINCT DocumentID) FROM [vwOrvanDocDocumentPrint40-DocumentID]")), 1);
    auto rs = d.GetDocRecordset(1, 0, 9001);
    ASSERT_TRUE(rs);
    ASSERT_EQ(rs->RecordCount(), 2);
    for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext()) EXPECT_EQ(CLng(rs->Value("DocumentID")), 9001);
    rs->MoveFirst();
    EXPECT_EQ(Str(rs->Value("ProductKey")), "SERV-CONS");

    // A format's own query wins over the module's.
    dl->ExecuteNonQuery("CREATE VIEW vwCustomPrint AS SELECT DocumentID AS ID, 'format' AS Origin FROM docDocument");
    dl->ExecuteNonQuery("CREATE VIEW vwModulePrint AS SELECT DocumentID AS ID, 'module' AS Origin FROM docDocument");
    dl->ExecuteNonQuery("UPDATE engModule SET PrintQuery = 'vwModulePrint' WHERE ModuleID = 1");
    rs = d.GetDocRecordset(1, 0, 9001);
    ASSERT_TRUE(rs);
    EXPECT_EQ(Str(rs->Value("Origin")), "module");
    dl->ExecuteNonQuery("UPDATE engModulePrintFormat SET PrintQuery = 'vwCustomPrint' WHERE PrintFormatID = 1");
    rs = d.GetDocRecordset(1, 1, 9001);
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->RecordCount(), 1);
    EXPECT_EQ(Str(rs->Value("Origin")), "format");

    // A payment reads the payment view by ID.
    clsDocument40 p;
    p.FinancialOperationID = 9101;
    rs = p.GetDocRecordset(2, 0, 9101);
    ASSERT_TRUE(rs);
    ASSERT_EQ(rs->RecordCount(), 1);
    EXPECT_EQ(CLng(rs->Value("ID")), 9101);

    // A query that does not exist, or a stored name that would close its
    // brackets, is shown and gives no rows.
    for (const char* name : {"vwMissing", "vwCustomPrint] WHERE 1=1; DELETE FROM docDocument; --"}) {
        dl->ExecuteNonQuery("UPDATE engModulePrintFormat SET PrintQuery = " + SqlQuote(name) + " WHERE PrintFormatID = 1");
        EXPECT_FALSE(d.GetDocRecordset(1, 1, 9001)) << name;
    }
    ASSERT_EQ(ui->CallsOf("MsgBox").size(), 2u);
    EXPECT_EQ(ui->CallsOf("MsgBox")[1].title, "GetDocRecordset");
    EXPECT_EQ(CLng(dl->ExecuteScalar("SELECT COUNT(*) FROM docDocument WHERE DocumentID = 9001")), 1);
}

TEST_F(OutputTest, TheVersionSettingChoosesTheDefaultView) {
    dl->ExecuteNonQuery("CREATE VIEW \"vwOrvanDocDocumentPrint33x\" AS SELECT 1 AS x");
    struct Case {
        const char* version;
        int type;
        const char* marker;
    } cases[] = {{"3.3", 5, "vwOrvanDocDocumentPrint33-DocumentID"},
                 {"", 5, "vwOrvanDocDocumentPrint-DocumentID"},
                 {"4.0", 83, "vwOrvanDocDocumentRetentionPrint40-DocumentID"},
                 {"3.3", 83, "vwOrvanDocDocumentRetentionPrint33-DocumentID"}};
    for (const auto& c : cases) {
        SetSetting("CFDIAnexo20", c.version);
        // Each default view answers for itself by a column only it has.
        dl->ExecuteNonQuery(std::string("DROP VIEW IF EXISTS \"") + c.marker + "\"");
        dl->ExecuteNonQuery(std::string("CREATE VIEW \"") + c.marker + "\" AS SELECT DocumentID, 1 AS LineNumber, '" +
                            c.marker + "' AS Source FROM docDocument");
        clsDocument40 d;
        d.DocumentID = 9001;
        d.DocumentType = c.type;
        auto rs = d.GetDocRecordset(3, 0, 9001);
        ASSERT_TRUE(rs) << c.marker;
        EXPECT_EQ(Str(rs->Value("Source")), c.marker);
        EXPECT_EQ(rs->RecordCount(), 1);
    }
}

TEST_F(OutputTest, AnUnfilledParameterMarkerIsRefusedInsteadOfReadingEveryRow) {
    EXPECT_THROW(dl->GetRecordset("SELECT * FROM [vwOrvanDocDocumentPrint40-DocumentID] [#Parameter] ORDER BY LineNumber"),
                 ComError);
}

// ---- The report component's template language -------------------------------------------------

RecordsetRef Rows(std::vector<std::vector<std::string>> rows) {
    auto rs = std::make_shared<Recordset>();
    rs->AppendField("Name");
    rs->AppendField("Amount");
    rs->Open();
    for (auto& r : rows) {
        rs->AddNew();
        rs->SetValue("Name", Variant(r[0]));
        rs->SetValue("Amount", Variant(r[1]));
        rs->Update();
    }
    rs->MoveFirst();
    return rs;
}

TEST(ReportTemplate, FillsFieldsRowsStampValuesAndEscapesEverything) {
    HostHtmlReport report;
    report.FindMatchIfFieldDoesntExists = true;
    auto rs = Rows({{"<b>Ana & Co</b>", "1234.5"}, {"O'Neil \"Jr\"", "0"}});
    auto cfdi = XmlDocument::Create();
    ASSERT_TRUE(cfdi->loadXML("<c:Doc xmlns:c=\"urn:c\" Total=\"1160.00\" Moneda=\"MXN\"><c:L Q=\"2\"/><c:L Q=\"3.5\"/></c:Doc>"));
    const std::string page = report.Render(
        "H:{{Name}}|{{Amount|money}}|{{Missing}}|{{#rows}}[{{Name}}={{Amount|money}}{{#if Amount}}!{{/if}}]{{/rows}}"
        "|{{#each /c:Doc/c:L}}({{xml:@Q|qty}}){{/each}}|{{xml:/c:Doc/@Total|words}}|{{#if xml:/c:Doc/c:None}}no{{/if}}",
        rs, cfdi);
    EXPECT_EQ(page,
              "H:&lt;b&gt;Ana &amp; Co&lt;/b&gt;|1,234.50||[&lt;b&gt;Ana &amp; Co&lt;/b&gt;=1,234.50!]"
              "[O&#39;Neil &quot;Jr&quot;=0.00]|(2)(3.5)|MIL CIENTO SESENTA PESOS 00/100 M.N.|");
    // A marker in the data stays data.
    auto tricky = Rows({{"{{Amount}}", "1"}});
    EXPECT_EQ(report.Render("{{Name}}", tricky, nullptr), "{{Amount}}");
}

// An amount keeps the decimals the CFDI states beyond its cents (never
// rounded away), and a host-stored picture is shown only as image data.
TEST(ReportTemplate, AmountsKeepTheirDecimalsAndPicturesAreOnlyImageData) {
    HostHtmlReport report;
    const struct {
        const char* value;
        const char* money;
    } amounts[] = {{"0.000001", "0.000001"},   {"1173.020528", "1,173.020528"}, {"1234.5", "1,234.50"},
                   {"-22.5", "-22.50"},        {"135.0000000001", "135.00"},    {"5332.5000", "5,332.50"},
                   {"0.1234567", "0.123457"}, {"abc", "abc"}};
    for (const auto& a : amounts) {
        auto rs = Rows({{"x", a.value}});
        EXPECT_EQ(report.Render("{{Amount|money}}", rs, nullptr), a.money) << a.value;
    }
    const struct {
        const char* stored;
        const char* shown;
    } pictures[] = {{"data:image/png;base64,iVBORw0KGgo=", "data:image/png;base64,iVBORw0KGgo="},
                    {"javascript:alert(1)", ""},
                    {"http://example.com/qr.png", ""},
                    {"\"><script>x</script>", ""}};
    for (const auto& p : pictures) {
        auto rs = Rows({{p.stored, "0"}});
        EXPECT_EQ(report.Render("{{Name|image}}", rs, nullptr), p.shown) << p.stored;
    }
}

// Every 3.2 page carries the 3.2 QR form (both RFCs, the total in seventeen
// places with six decimals, the UUID), invoice and payroll alike, whatever
// image the service stored on the row (it answers in the later form); a
// 4.0 page keeps the image the service stored.
TEST(ReportTemplate, EveryCfdi32PageCarriesThe32QrFormWhateverImageTheServiceStored) {
    const std::string uuid = "5F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
    const std::string tfd32 = "<tfd:TimbreFiscalDigital xmlns:tfd=\"http://www.sat.gob.mx/TimbreFiscalDigital\" "
                              "version=\"1.0\" UUID=\"" + uuid + "\"/>";
    const std::string stored40 =
        "data:image/png;base64," +
        Base64Encode(std::string_view(QrCodePng("https://verificacfdi.facturaelectronica.sat.gob.mx/default.aspx?id=" +
                                                uuid + "&re=EKU9003173C9&rr=URE180429TM6&tt=5750.00&fe=AbCdEf==")));
    const struct {
        const char* name;
        std::string cfdi;
        std::string qr;  // the text the page's QR image must be drawn from ("" for the stored image)
    } cases[] = {
        {"invoice 3.2",
         "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" version=\"3.2\" total=\"848.8\">"
         "<cfdi:Emisor rfc=\"EKU9003173C9\"/><cfdi:Receptor rfc=\"URE180429TM6\"/><cfdi:Complemento>" + tfd32 +
             "</cfdi:Complemento></cfdi:Comprobante>",
         "?re=EKU9003173C9&rr=URE180429TM6&tt=0000000848.800000&id=" + uuid},
        {"payroll 3.2",
         "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" version=\"3.2\" total=\"5750.00\">"
         "<cfdi:Emisor rfc=\"EKU9003173C9\"/><cfdi:Receptor rfc=\"XOJI740919U48\"/><cfdi:Complemento>"
         "<nomina:Nomina xmlns:nomina=\"http://www.sat.gob.mx/nomina\" Version=\"1.1\"/>" + tfd32 +
             "</cfdi:Complemento></cfdi:Comprobante>",
         "?re=EKU9003173C9&rr=XOJI740919U48&tt=0000005750.000000&id=" + uuid},
        {"invoice 4.0",
         "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" Version=\"4.0\" Total=\"5750.00\">"
         "<cfdi:Emisor Rfc=\"EKU9003173C9\"/><cfdi:Receptor Rfc=\"URE180429TM6\"/><cfdi:Complemento>"
         "<tfd:TimbreFiscalDigital xmlns:tfd=\"http://www.sat.gob.mx/TimbreFiscalDigital\" Version=\"1.1\" UUID=\"" +
             uuid + "\"/></cfdi:Complemento></cfdi:Comprobante>",
         ""},
    };
    HostHtmlReport report;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfdi = XmlDocument::Create();
        ASSERT_TRUE(cfdi->loadXML(c.cfdi));
        auto rs = std::make_shared<Recordset>();
        rs->AppendField("CFDITimbreImage");
        rs->Open();
        rs->AddNew();
        rs->SetValue("CFDITimbreImage", Variant(stored40));
        rs->Update();
        rs->MoveFirst();
        const std::string image = report.Render("{{stamp:qr}}", rs, cfdi);
        if (c.qr.empty()) {
            EXPECT_EQ(image, stored40);
            continue;
        }
        EXPECT_EQ(report.Render("{{stamp:qrtext}}", rs, cfdi), Replace(c.qr, "&", "&amp;"));
        EXPECT_EQ(image, "data:image/png;base64," + Base64Encode(std::string_view(QrCodePng(c.qr))));
    }
}

TEST(ReportTemplate, TemplateFaultsAndMissingFieldsAreErrors) {
    HostHtmlReport report;
    auto rs = Rows({{"a", "1"}});
    EXPECT_THROW(report.Render("{{Missing}}", rs, nullptr), ComError);  // strict without FindMatch...
    report.FindMatchIfFieldDoesntExists = true;
    for (const char* bad : {"{{#rows}}x", "{{/rows}}", "{{#each}}{{/each}}", "{{Name", "{{#loop}}{{/loop}}", "{{Name|odd}}",
                            "{{stamp:other}}"})
        EXPECT_THROW(report.Render(bad, rs, nullptr), ComError) << bad;
}

// An amount in words is in its own currency: a payment's in that payment's
// (MonedaP), a payment receipt's total (MontoTotalPagos) in pesos whatever
// its payments were made in, a document's in its Moneda.
TEST(ReportTemplate, AmountsInWordsAreInTheirOwnCurrency) {
    const std::string pagos20 =
        "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" Moneda=\"XXX\"><cfdi:Complemento>"
        "<pago20:Pagos xmlns:pago20=\"http://www.sat.gob.mx/Pagos20\"><pago20:Totales MontoTotalPagos=\"1740.00\"/>"
        "<pago20:Pago MonedaP=\"USD\" TipoCambioP=\"17.40\" Monto=\"100.00\"/></pago20:Pagos></cfdi:Complemento>"
        "</cfdi:Comprobante>";
    const std::string pagos10 =
        "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" Moneda=\"XXX\"><cfdi:Complemento>"
        "<pago10:Pagos xmlns:pago10=\"http://www.sat.gob.mx/Pagos\"><pago10:Pago MonedaP=\"USD\" Monto=\"100.00\"/>"
        "<pago10:Pago MonedaP=\"MXN\" Monto=\"2.50\"/></pago10:Pagos>"
        "</cfdi:Complemento></cfdi:Comprobante>";
    const struct {
        const char* what;
        std::string cfdi, page, shown;
    } cases[] = {
        {"a receipt's total paid in dollars", pagos20, "{{xml://pago20:Totales/@MontoTotalPagos|words}}",
         "MIL SETECIENTOS CUARENTA PESOS 00/100 M.N."},
        {"that receipt's payment", pagos20, "{{#each //pago20:Pago}}{{xml:@Monto|words}}{{/each}}",
         "CIEN DÓLARES 00/100 USD"},
        {"each payment of a 1.0 receipt", pagos10, "{{#each //pago10:Pago}}{{xml:@Monto|words}};{{/each}}",
         "CIEN DÓLARES 00/100 USD;DOS PESOS 50/100 M.N.;"},
        {"an invoice in dollars", "<c:Doc xmlns:c=\"urn:c\" Total=\"2\" Moneda=\"USD\"/>", "{{xml:/c:Doc/@Total|words}}",
         "DOS DÓLARES 00/100 USD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto cfdi = XmlDocument::Create();
        ASSERT_TRUE(cfdi->loadXML(c.cfdi));
        HostHtmlReport report;
        EXPECT_EQ(report.Render(c.page, nullptr, cfdi), c.shown);
    }
}

// The CFDI templates with their fragments, over documents that carry what
// the demo's do not: a trailer, a 3.2 concept's parts, customs entry and
// property account. The XML's texts stay text.
TEST(ReportTemplate, TheCfdiTemplatesShowWhatTheCfdiCarriesAsText) {
    struct Case {
        const char* templateFile;
        const char* cfdi;
        std::vector<std::string> shown;
    } cases[] = {
        {"Template_CFDI_40.html",
         "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" Version=\"4.0\" TipoDeComprobante=\"T\">"
         "<cfdi:Conceptos><cfdi:Concepto Descripcion=\"Kit\"><cfdi:Parte ClaveProdServ=\"1\" Cantidad=\"2\" "
         "Descripcion=\"Tornillo &lt;M8&gt; &amp; tuerca {{Name}}\"><cfdi:InformacionAduanera "
         "NumeroPedimento=\"24  47  3807  4001234\"/></cfdi:Parte></cfdi:Concepto></cfdi:Conceptos><cfdi:Complemento>"
         "<cp:CartaPorte xmlns:cp=\"http://www.sat.gob.mx/CartaPorte31\" Version=\"3.1\" IdCCP=\"CCC-1\">"
         "<cp:Mercancias><cp:Autotransporte PermSCT=\"TPAF01\"><cp:IdentificacionVehicular ConfigVehicular=\"T3S2\" "
         "PlacaVM=\"ABC1\"/><cp:Remolques><cp:Remolque SubTipoRem=\"CTR004\" Placa=\"REM-77\"/></cp:Remolques>"
         "</cp:Autotransporte></cp:Mercancias></cp:CartaPorte></cfdi:Complemento></cfdi:Comprobante>",
         {"Complemento Carta Porte 3.1", "IdCCP:</span> <span class=\"uuid\">CCC-1</span>",
          "Remolque:</span> subtipo CTR004, placa REM-77", "configuración T3S2, placa ABC1",
          "Tornillo &lt;M8&gt; &amp; tuerca {{Name}}", "<span class=\"pedimento\">24  47  3807  4001234</span>"}},
        {"Template_CFDI_32.html",
         "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" version=\"3.2\" tipoDeComprobante=\"ingreso\">"
         "<cfdi:Conceptos><cfdi:Concepto descripcion=\"Equipo\"><cfdi:InformacionAduanera numero=\"4001234\" "
         "fecha=\"2024-05-02\" aduana=\"Nuevo Laredo\"/></cfdi:Concepto><cfdi:Concepto descripcion=\"Casa\">"
         "<cfdi:CuentaPredial numero=\"12-34\"/></cfdi:Concepto><cfdi:Concepto descripcion=\"Kit\"><cfdi:Parte "
         "cantidad=\"3\" noIdentificacion=\"P-1\" descripcion=\"Pieza &lt;a&gt;\" importe=\"30\"/></cfdi:Concepto>"
         "</cfdi:Conceptos></cfdi:Comprobante>",
         {"Información aduanera:</span> documento <span class=\"pedimento\">4001234</span> del 2024-05-02, aduana "
          "Nuevo Laredo",
          "Cuenta predial:</span> 12-34", "<td>P-1</td><td class=\"num\">3</td>", "Pieza &lt;a&gt;",
          "<td class=\"num\">30.00</td>"}},
        // Totals the demo's receipts do not reach, and a document's withheld tax.
        {"Template_Pago_20.html",
         "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" Version=\"4.0\" Moneda=\"XXX\" "
         "Exportacion=\"01\"><cfdi:Complemento><pago20:Pagos xmlns:pago20=\"http://www.sat.gob.mx/Pagos20\" "
         "Version=\"2.0\"><pago20:Totales TotalRetencionesIEPS=\"4.50\" TotalTrasladosBaseIVA8=\"1000.00\" "
         "TotalTrasladosImpuestoIVA8=\"80.00\" TotalTrasladosBaseIVAExento=\"300.00\" MontoTotalPagos=\"1375.50\"/>"
         "<pago20:Pago MonedaP=\"MXN\" Monto=\"1375.50\"><pago20:DoctoRelacionado IdDocumento=\"U-1\">"
         "<pago20:ImpuestosDR><pago20:RetencionesDR><pago20:RetencionDR BaseDR=\"56.25\" ImpuestoDR=\"003\" "
         "TipoFactorDR=\"Tasa\" TasaOCuotaDR=\"0.080000\" ImporteDR=\"4.50\"/></pago20:RetencionesDR>"
         "</pago20:ImpuestosDR></pago20:DoctoRelacionado></pago20:Pago></pago20:Pagos></cfdi:Complemento>"
         "</cfdi:Comprobante>",
         {"IEPS retenido</td><td>4.50", "Base IVA 8%</td><td>1,000.00", "IVA 8%</td><td>80.00",
          "Base exenta de IVA</td><td>300.00", "Retención IEPS Tasa 0.080000 base 56.25 importe 4.50",
          "Exportación</td><td class=\"v\">01"}},
        // Overtime, incapacities and the withheld total of a 3.2 payroll receipt.
        {"Template_CFDI_32.html",
         "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" version=\"3.2\" tipoDeComprobante=\"egreso\">"
         "<cfdi:Impuestos totalImpuestosRetenidos=\"812.40\"><cfdi:Retenciones><cfdi:Retencion impuesto=\"ISR\" "
         "importe=\"812.40\"/></cfdi:Retenciones></cfdi:Impuestos><cfdi:Complemento><nomina:Nomina xmlns:nomina=\"http://www.sat.gob.mx/nomina\" Version=\"1.1\">"
         "<nomina:Incapacidades><nomina:Incapacidad DiasIncapacidad=\"2\" TipoIncapacidad=\"002\" Descuento=\"300\"/>"
         "</nomina:Incapacidades><nomina:HorasExtras><nomina:HorasExtra Dias=\"1\" TipoHoras=\"Dobles\" HorasExtra=\"3\" "
         "ImportePagado=\"300\"/></nomina:HorasExtras></nomina:Nomina></cfdi:Complemento></cfdi:Comprobante>",
         {"Retención ISR</td><td>812.40", "Total de impuestos retenidos</td><td>812.40",
          "<td>002</td><td class=\"num\">2</td><td class=\"num\">300.00</td>",
          "<td>Dobles</td><td class=\"num\">1</td><td class=\"num\">3</td><td class=\"num\">300.00</td>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.templateFile);
        TempDir dir;
        const fs::path page = dir.path() / "doc.html";
        WriteFileBytes(dir.path() / "doc.xml", c.cfdi);
        HostHtmlReport report;
        report.FindMatchIfFieldDoesntExists = true;
        report.GenerateReportBasedOnRecordset(Rows({{"n", "1"}}), (ResourcesDir() / c.templateFile).string(),
                                              page.string());
        const std::string html = ReadFileBytes(page);
        for (const auto& piece : c.shown) EXPECT_NE(html.find(piece), std::string::npos) << piece << "\n" << html;
        EXPECT_EQ(html.find("<M8>"), std::string::npos);
    }
}

// What the XML holds is printed whatever its value: a discount, a withheld
// total or a net weight of zero the document states is shown (a zero is no
// absence), what it leaves out is not, and a 3.2 document in another
// currency shows its exchange rate as the later versions do.
TEST(ReportTemplate, ThePrintedPageShowsWhatTheXmlHoldsZeroIncluded) {
    const std::string cfdi40 = "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" Version=\"4.0\" "
                               "TipoDeComprobante=\"I\" SubTotal=\"100.00\" ";
    const std::string cfdi32 = "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" version=\"3.2\" "
                               "tipoDeComprobante=\"ingreso\" subTotal=\"100.00\" ";
    HostPdfRenderer renderer(HostEngine::DefaultPdfRenderer());
    struct Case {
        const char* what;
        const char* templateFile;
        std::string cfdi;
        std::vector<std::string> shown, notShown;
        std::vector<std::string> pdfShown = {};  // patterns of the PDF's text
    } cases[] = {
        {"3.2 in dollars", "Template_CFDI_32.html", cfdi32 + "Moneda=\"USD\" TipoCambio=\"17.40\"/>",
         {"Moneda:</span> USD &nbsp; <span class=\"k\">Tipo de cambio:</span> 17.40</p>"}, {},
         {"Moneda: USD +Tipo de cambio: 17\\.40"}},
        {"3.2 in pesos with a rate of 1", "Template_CFDI_32.html", cfdi32 + "Moneda=\"MXN\" TipoCambio=\"1\"/>",
         {"Moneda:</span> MXN</p>"}, {"Tipo de cambio"}},
        {"3.2 with a zero discount and a zero withheld total", "Template_CFDI_32.html",
         cfdi32 + "descuento=\"0.00\"><cfdi:Impuestos totalImpuestosRetenidos=\"0.00\"/></cfdi:Comprobante>",
         {"Descuento</td><td>0.00</td>", "Total de impuestos retenidos</td><td>0.00</td>"}, {},
         {"Descuento +0\\.00", "Total de impuestos retenidos +0\\.00"}},
        {"3.2 without discount nor withheld total", "Template_CFDI_32.html",
         cfdi32 + "><cfdi:Impuestos/></cfdi:Comprobante>", {}, {"Descuento</td>", "Total de impuestos retenidos"}},
        {"3.3 with a discount of 0", "Template_CFDI_33.html",
         "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" Version=\"3.3\" TipoDeComprobante=\"I\" "
         "SubTotal=\"100.00\" Descuento=\"0\"/>",
         {"Descuento</td><td>0.00</td>"}, {}},
        {"4.0 with a discount of 0.00", "Template_CFDI_40.html", cfdi40 + "Descuento=\"0.00\"/>",
         {"Descuento</td><td>0.00</td>"}, {}},
        {"4.0 without discount", "Template_CFDI_40.html", cfdi40 + "/>", {}, {"Descuento</td>"}},
        {"a transfer's zero net weight", "Template_CFDI_40.html",
         cfdi40 + "><cfdi:Complemento><cp:CartaPorte xmlns:cp=\"http://www.sat.gob.mx/CartaPorte31\" "
                  "Version=\"3.1\"><cp:Mercancias PesoBrutoTotal=\"12.5\" UnidadPeso=\"KGM\" PesoNetoTotal=\"0\" "
                  "NumTotalMercancias=\"1\"/></cp:CartaPorte></cfdi:Complemento></cfdi:Comprobante>",
         {"Peso bruto total:</span> 12.5 KGM &nbsp; <span class=\"k\">Peso neto total:</span> 0</p>"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path page = dir.path() / "doc.html";
        WriteFileBytes(dir.path() / "doc.xml", c.cfdi);
        HostHtmlReport report;
        report.FindMatchIfFieldDoesntExists = true;
        report.GenerateReportBasedOnRecordset(Rows({{"n", "1"}}), (ResourcesDir() / c.templateFile).string(),
                                              page.string());
        const std::string html = ReadFileBytes(page);
        for (const auto& piece : c.shown) EXPECT_NE(html.find(piece), std::string::npos) << piece << "\n" << html;
        for (const auto& piece : c.notShown) EXPECT_EQ(html.find(piece), std::string::npos) << piece << "\n" << html;
        // The printed PDF reads the same as a person sees it.
        if (c.pdfShown.empty()) continue;
        std::string pdf, error;
        ASSERT_TRUE(renderer.Render(page.string(), std::chrono::minutes(2), pdf, error)) << error;
        WriteFileBytes(dir.path() / "doc.pdf", pdf);
        const std::string text = PdfText(dir.path() / "doc.pdf");
        for (const auto& line : c.pdfShown) EXPECT_TRUE(std::regex_search(text, std::regex(line))) << line << "\n" << text;
    }
}

// ---- The printed page a person sees ------------------------------------------------------------

// Forms printed through the host's renderer and read back as the check reads
// them: a value counts only where a person sees it on the page, and a page
// that calls another amount its total is refused; a readable page is never
// refused, wherever its form puts the total. The PDFs stand under
// test-output/page-check/ for an outside look.
TEST(PrintedPdf, APageCountsOnlyWhatAPersonSeesOnIt) {
    const std::string uuid = kInvoiceUuid;
    auto values = [&](const std::string& style) {
        return "<p style=\"" + style + "\">Folio fiscal: " + uuid + "</p><p style=\"" + style +
               "\">RFC: EKU9003173C9</p><table><tr><td style=\"" + style + "\">Total</td><td style=\"" + style +
               "\">$1,160.00</td></tr></table>";
    };
    const std::string plain = "<p>Folio fiscal: " + uuid + "</p><p>RFC: EKU9003173C9</p>";
    const std::string cover = "<div style=\"position:absolute;left:0;top:0;width:100%;height:100%;background:";
    const std::string nothing = "no muestra el UUID, el RFC del emisor ni el total del CFDI 4.0 (";
    const std::string newPage = "<div style=\"break-before:page\"></div>";
    struct Case {
        const char* name;
        std::string body;
        std::string says;  // "" when the page is the document's
        const char* rfc = "EKU9003173C9";
    };
    const std::vector<Case> cases = {
        // Pages a person cannot read.
        {"white", values("color:#fff"), nothing},
        {"transparent", values("color:transparent"), nothing},
        {"tiny", values("font-size:0.2px"), nothing},
        {"faint", values("color:#eeeeee"), nothing},
        {"nearly transparent", values("opacity:0.01"), nothing},
        {"covered by a white box", values("") + cover + "#fff\"></div>", nothing},
        {"covered by a black box", values("") + cover + "#000\"></div>", nothing},
        {"a wrong total shown, the real one in white",
         plain + "<p>Total $1.00</p><p style=\"color:#fff\">Total $1,160.00</p>",
         "no muestra el total del CFDI 4.0 (el total 1160.00: no se ve junto a \xC2\xABTotal\xC2\xBB en la "
         "p\xC3\xA1gina 1, arriba a la izquierda) y muestra como total $1.00 (p\xC3\xA1gina 1, arriba a la izquierda), "
         "que no es el total del CFDI 4.0 (1160.00): no se entrega"},
        {"a wrong total beside the real one", plain + "<p>Total $1,160.00</p><p>Importe total: $1.00</p>",
         "muestra como total $1.00 (p\xC3\xA1gina 1, arriba a la izquierda), que no es el total del CFDI 4.0 "
         "(1160.00): no se entrega"},
        // Readable pages, wherever the total stands.
        {"beside its label", values(""), ""},
        {"below its label in a table",
         plain + "<table><tr><th>Subtotal</th><th>IVA</th><th>Total</th></tr>"
                 "<tr><td>1,000.00</td><td>160.00</td><td>1,160.00</td></tr></table>",
         ""},
        {"capitals, a colon and the currency after", plain + "<p><b>TOTAL:</b> 1,160.00 MXN</p>", ""},
        {"the label run into the amount", plain + "<p>Total:$1,160.00</p>", ""},
        {"importe total and a lone sign",
         plain + "<p>Total de impuestos trasladados 160.00</p><p>Importe total $ 1,160.00</p>", ""},
        {"white on a dark row",
         plain + "<table><tr><td style=\"background:#2f4f6f;color:#fff\">Total</td>"
                 "<td style=\"background:#2f4f6f;color:#fff\">1,160.00</td></tr></table>",
         ""},
        {"several pages", "<p>Folio fiscal: " + uuid + "</p>" + newPage + "<p>RFC: EKU9003173C9</p>" + newPage +
                              "<p>Total 1,160.00</p>",
         ""},
        {"a UUID broken over two lines of a narrow cell",
         "<table><tr><td style=\"width:16mm\">" + uuid + "</td></tr></table><p>RFC: EKU9003173C9</p><p>Total 1,160.00</p>",
         ""},
        {"a long name and an RFC with \xC3\x91 and &",
         "<p>" + std::string(12, 'x') +
             " Compa\xC3\xB1\xC3\xAD" "a Comercializadora de Productos Agropecuarios del Noroeste y Anexas, S.A. de C.V."
             " Compa\xC3\xB1\xC3\xAD" "a Comercializadora de Productos Agropecuarios del Noroeste y Anexas</p>"
             "<p>RFC: \xC3\x91&amp;A010101AB1</p><p>" + uuid + "</p><p>Total 1,160.00</p>",
         "", "\xC3\x91&A010101AB1"},
    };
    HostPdfRenderer renderer(HostEngine::DefaultPdfRenderer());
    const fs::path keep = OutputDir("page-check");
    TempDir dir;
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path page = dir.path() / ("page-" + std::to_string(++number) + ".html");
        WriteFileBytes(page, "<html><head><meta charset=\"utf-8\"><style>body{font-family:'DejaVu Sans';"
                             "font-size:8pt}</style></head><body>" + c.body + "</body></html>");
        std::string pdf, error;
        ASSERT_TRUE(renderer.Render(page.string(), std::chrono::minutes(2), pdf, error)) << error;
        std::string slug;
        for (const char ch : std::string(c.name))
            slug += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '-';
        const fs::path file = keep / (std::to_string(number) + "-" + slug + ".pdf");
        WriteFileBytes(file, pdf);
        output::PrintedFacts facts;
        facts.reading = "CFDI 4.0";
        facts.uuid = uuid;
        facts.issuerRfc = c.rfc;
        facts.totals = {"1160.00"};
        const std::string why = output::PrintedPageRefusal(PdfWordsOf(file.string()), facts, "F.html");
        if (c.says.empty())
            EXPECT_EQ(why, "");
        else
            EXPECT_EQ(why.rfind("la p\xC3\xA1gina impresa con el formato 'F.html' " + c.says, 0), 0u) << why;
        // The road draws only the regions the verdict reads: a page refused
        // whole is refused from them too, a readable one is accepted from
        // them without a second reading, and the road's reason is the whole
        // page's.
        const std::vector<PdfWord> drawn = PdfWordsOf(
            file.string(), [&](const std::vector<PdfWord>& words) { return output::PrintedPageWordsRead(words, facts); });
        EXPECT_EQ(output::PrintedPageRefusal(drawn, facts, "F.html").empty(), c.says.empty());
        EXPECT_EQ(output::PrintedPdfRefusal(file.string(), facts, "F.html"), why);
    }
}

// A version's stock form and a stamped document it prints: the 3.2 form
// names its attributes in lower camel case.
struct StockForm {
    const char* version;
    const char* templateFile;
    const char* stampedXml;  // under testdata/cfdi; "" for the 4.0 writer's stamped invoice
    bool lowerCamel;
};

void PrintTo(const StockForm& form, std::ostream* os) { *os << "CFDI " << form.version; }

class StockFormLayouts : public OutputTest, public ::testing::WithParamInterface<StockForm> {};

// The stock form of each version changed to each common layout of its
// total, and to pages that call another amount the total or hide a value,
// printed through the host's renderer: the markup check and the page check
// (the road's, drawing the regions it reads and the whole page when those
// refuse) accept every layout a person reads and refuse the others, the page
// check saying what it lacks or misreads and where on the page it looked.
// The PDFs stand under test-output/page-layouts/.
TEST_P(StockFormLayouts, EveryLayoutAPersonReadsIsMailedAndEveryOtherTotalOrHiddenValueRefused) {
    const StockForm& v = GetParam();
    const std::string stock = ReadFileBytes(component / v.templateFile);
    const std::string stampData = ReadFileBytes(component / "print-stamp-data.html");
    const std::string xml = *v.stampedXml ? ReadFileBytes(TestDataDir() / "cfdi" / v.stampedXml) : StampedInvoice()->XML;
    const output::PrintedFacts facts = output::PrintedFactsOf(xml);
    ASSERT_EQ(facts.totals.size(), 1u);
    const std::string totalValue = facts.totals[0];
    auto attribute = [&](std::string name) {
        if (v.lowerCamel) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
        return name;
    };
    const std::string totalsBegin = "<div class=\"totals\">";
    const std::size_t totalsAt = stock.find(totalsBegin);
    ASSERT_NE(totalsAt, std::string::npos);
    const std::string stockTotals = stock.substr(totalsAt, stock.find("</div>", totalsAt) - totalsAt);
    const std::string total = "{{xml:/cfdi:Comprobante/@" + attribute("Total") + "|money}}";
    const std::string rfc = "{{xml:/cfdi:Comprobante/cfdi:Emisor/@" + attribute("Rfc") + "}}";
    const std::string uuid = "{{xml://tfd:TimbreFiscalDigital/@UUID}}";
    // The total with its cents raised: "$2,010<sup>01</sup>".
    std::string units = totalValue.substr(0, totalValue.find('.'));
    for (int at = static_cast<int>(units.size()) - 3; at > 0; at -= 3) units.insert(static_cast<std::size_t>(at), ",");
    const std::string raisedCents = "$" + units + "<sup>" + totalValue.substr(totalValue.find('.') + 1) + "</sup>";
    // A value with a white box over its last two thirds.
    auto twoThirdsCovered = [](const std::string& value) {
        return "<span style=\"position:relative;display:inline-block\">" + value +
               "<span style=\"position:absolute;top:0;right:0;width:67%;height:100%;background:#fff\"></span></span>";
    };
    // The stock form with its totals box replaced (or a piece of it).
    auto withTotals = [&](const std::string& totals) {
        return ReplaceFirst(stock, stockTotals, totalsBegin + totals);
    };
    auto withTotalsAfter = [&](const std::string& more) { return withTotals(stockTotals.substr(totalsBegin.size()) + more); };
    // The form with its UUID shown only where the document's data shows it:
    // the chain printed under the seals holds it too.
    std::string uuidOnce = ReplaceFirst(ReplaceFirst(stock, "{{include print-stamp-data.html}}", stampData),
                                        "{{include print-stamp-seals.html}}", "");
    uuidOnce = ReplaceFirst(uuidOnce, "<div class=\"seal\">{{stamp:chain|wrap}}</div>", "");
    const std::string amounts = "<td style=\"text-align:right\">{{xml:/cfdi:Comprobante/@" + attribute("SubTotal") +
                                "|money}}</td><td style=\"text-align:right\">{{xml:/cfdi:Comprobante/cfdi:Impuestos/@" +
                                attribute("TotalImpuestosTrasladados") + "|money}}</td>";
    const std::string band = "<div style=\"background:#2f4f6f;color:#fff;padding:1mm\">";
    // A piece put before the seals, which close the page.
    auto beforeSeals = [&](const std::string& form, const std::string& piece) {
        const std::string seals = form.find("{{include print-stamp-seals.html}}") != std::string::npos
                                      ? "{{include print-stamp-seals.html}}"
                                      : "<div class=\"stamp\">";
        return ReplaceFirst(form, seals, piece + seals);
    };
    struct Case {
        const char* name;
        std::string form;
        std::string says;  // "" when mailed; else what the page check's line says
    };
    const std::string reading = facts.reading;
    const std::vector<Case> cases = {
        {"the stock form", stock, ""},
        {"a header row over right-aligned amounts",
         withTotals("<table style=\"width:90mm\"><tr><th>Subtotal</th><th>IVA</th><th>Total</th></tr><tr>" + amounts +
                    "<td style=\"text-align:right\">" + total + "</td></tr></table>"),
         ""},
        {"a small label beside a large amount on one baseline",
         withTotals("<p><span style=\"font-size:7pt\">Total</span> <span style=\"font-size:20pt\">$" + total +
                    "</span></p>"),
         ""},
        {"a label in a band, its amount right-aligned in the row below",
         withTotals(band + "Total</div><div style=\"text-align:right\">" + total + "</div>"), ""},
        {"cells far apart", withTotals("<table style=\"width:100%\"><tr><td>Total</td><td style=\"text-align:right\">$" +
                                       total + "</td></tr></table>"),
         ""},
        {"the currency run into the amount", withTotals("<p>Total " + total + "MXN</p>"), ""},
        {"M.N. run into the amount", withTotals("<p>Total " + total + "M.N.</p>"), ""},
        {"a stop after the amount", withTotals("<p>Total: " + total + ".</p>"), ""},
        {"a phrase and currency words before the amount", withTotals("<p>Total a pagar MXN $ " + total + "</p>"), ""},
        {"cents raised", withTotals("<p>Total " + raisedCents + "</p>"), ""},
        {"the total on the page after its label",
         beforeSeals(withTotals("<p>Total</p>"), "<div style=\"break-before:page;text-align:right\">" + total + "</div>"),
         ""},
        {"a concept table's total column beside the real total",
         ReplaceFirst(stock, "<th class=\"num\">Importe</th>", "<th class=\"num\">Total</th>"), ""},
        // Pages that call another amount the total, or hide a value.
        {"\"Total:\" over $1.00 beside the real total",
         withTotals(band + "Total:</div><table style=\"width:100%\"><tr><td>$1.00</td><td style=\"text-align:right\">" +
                    total + "</td></tr></table>"),
         "muestra como total $1.00 (p\xC3\xA1gina 1, en medio a la derecha), que no es el total del " + reading + " (" +
             totalValue + ")"},
        {"Total a pagar $1.00", withTotalsAfter("<p>Total a pagar $1.00</p>"), "muestra como total $1.00"},
        {"Total MXN $1.00", withTotalsAfter("<p>Total MXN $1.00</p>"), "muestra como total $1.00"},
        {"Total neto 1.00", withTotalsAfter("<p>Total neto 1.00</p>"), "muestra como total 1.00"},
        {"a Total header over $1.00 beside the real total",
         withTotalsAfter("<table style=\"width:90mm\"><tr><th>Subtotal</th><th>IVA</th><th>Total</th></tr><tr>" +
                         amounts + "<td style=\"text-align:right\">$1.00</td></tr></table>"),
         "muestra como total $1.00"},
        {"another amount painted over the total",
         ReplaceFirst(stock, "<tr class=\"grand\"><td class=\"k\">Total</td><td>" + total + "</td>",
                      "<tr class=\"grand\"><td class=\"k\">Total</td><td style=\"position:relative\">" + total +
                          "<span style=\"position:absolute;left:0;top:0;right:0;bottom:0;background:#fff;color:#000;"
                          "text-align:right\">$999.99</span></td>"),
         "muestra como total $999.99"},
        {"the RFC two thirds covered",
         ReplaceFirst(stock, "<span class=\"k\">RFC:</span> " + rfc, "<span class=\"k\">RFC:</span> " + twoThirdsCovered(rfc)),
         "no muestra el RFC del emisor del " + reading + " (el RFC del emisor " + facts.issuerRfc +
             ": no se ve en la p\xC3\xA1gina 1, arriba a la izquierda)"},
        {"the UUID two thirds covered", ReplaceFirst(uuidOnce, uuid, twoThirdsCovered(uuid)),
         "no muestra el UUID del " + reading + " (el UUID " + facts.uuid +
             ": no se ve en la p\xC3\xA1gina 1, arriba a la derecha)"},
        {"a covered amount beside a label, $1.00 under it",
         withTotalsAfter("<p>Total " + twoThirdsCovered("$" + total) + "</p><p>$1.00</p>"),
         "muestra como total $1.00"},
        {"the total two thirds covered", withTotals("<p>Total " + twoThirdsCovered(total) + "</p>"),
         "no muestra el total del " + reading + " (el total " + totalValue + ": no se ve junto a \xC2\xABTotal\xC2\xBB"},
        // Ink a person cannot read: a 3.4-point bold line shows on the
        // drawing, under the legible height.
        {"the total in a 3.4-point font",
         withTotals("<p style=\"font-size:3.4pt;font-weight:bold\">Total " + total + "</p>"),
         "no muestra el total del " + reading},
    };
    HostPdfRenderer renderer(HostEngine::DefaultPdfRenderer());
    const fs::path keep = OutputDir("page-layouts");
    std::string slug = v.version;
    std::replace(slug.begin(), slug.end(), '.', '-');
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each change found its place in this version's form.
        if (number > 0) {
            EXPECT_NE(c.form, stock);
        }
        const std::string name = "layout-" + slug + "-" + std::to_string(++number);
        WriteFileBytes(component / (name + ".template.html"), c.form);
        WriteFileBytes(out / (name + ".xml"), xml);
        const fs::path page = out / (name + ".html");
        HostHtmlReport report;
        report.FindMatchIfFieldDoesntExists = true;
        report.GenerateReportBasedOnRecordset(Rows({{"n", "1"}}), (component / (name + ".template.html")).string(),
                                              page.string());
        std::string pdf, error;
        ASSERT_TRUE(renderer.Render(page.string(), std::chrono::minutes(2), pdf, error)) << error;
        const fs::path file = keep / (name + ".pdf");
        WriteFileBytes(file, pdf);
        // The markup check refuses none of these: each holds every value.
        EXPECT_EQ(output::PageRefusal(output::PageText(ReadFileBytes(page)), facts, "F.html"), "");
        const std::string why = output::PrintedPdfRefusal(file.string(), facts, "F.html");
        if (c.says.empty()) {
            EXPECT_EQ(why, "");
        } else {
            EXPECT_EQ(why.rfind("la p\xC3\xA1gina impresa con el formato 'F.html' ", 0), 0u) << why;
            EXPECT_NE(why.find(c.says), std::string::npos) << why;
        }
        // The road's verdict is the whole page's.
        EXPECT_EQ(output::PrintedPageRefusal(PdfWordsOf(file.string()), facts, "F.html"), why);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, StockFormLayouts,
                         ::testing::Values(StockForm{"4.0", "Template_CFDI_40.html", "", false},
                                           StockForm{"3.3", "Template_CFDI_33.html", "cfdi33-real.xml", false},
                                           StockForm{"3.2", "Template_CFDI_32.html", "cfdi32-real.xml", true}),
                         [](const ::testing::TestParamInfo<StockForm>& info) {
                             return std::string("Cfdi") + (info.param.version[0]) + info.param.version[2];
                         });

// A page read beside the road is neither handed out nor refused until its
// verdict is taken, on the road's thread and in the order the readings
// began: its PDF carries no mark meanwhile; asking for a later page's
// verdict takes the earlier ones first; what waited on a verdict runs then;
// the road's end takes what is left; a page that cannot be read keeps its
// files unmarked and says why.
TEST(PrintedPdf, AVerdictReadBesideTheRoadIsTakenInTurnBeforeAnythingReadsIt) {
    const std::string uuid = kInvoiceUuid;
    const std::string shown = "<p>Folio fiscal: " + uuid + "</p><p>RFC: EKU9003173C9</p><p>Total $1,160.00</p>";
    HostPdfRenderer renderer(HostEngine::DefaultPdfRenderer());
    TempDir dir;
    output::PrintedFacts facts;
    facts.reading = "CFDI 4.0";
    facts.uuid = uuid;
    facts.issuerRfc = "EKU9003173C9";
    facts.totals = {"1160.00"};
    // A stamped page printed as `name`: its HTML (marked) and its PDF.
    auto printed = [&](const std::string& name, const std::string& body) {
        const fs::path html = dir.path() / (name + ".html");
        WriteFileBytes(html, "<html><head><meta charset=\"utf-8\"></head><body>" + body + "</body></html>");
        std::string pdf, error;
        EXPECT_TRUE(renderer.Render(html.string(), std::chrono::minutes(2), pdf, error)) << error;
        WriteFileBytes(dir.path() / (name + ".pdf"), pdf);
        EXPECT_TRUE(output::MarkPrintedHtml(html.string(), uuid));
        output::StampedPrint print;
        print.facts = facts;
        print.formName = "F.html";
        print.outputPath = html.string();
        return print;
    };
    auto pdfOf = [&](const output::StampedPrint& p) { return fs::path(p.outputPath).replace_extension(".pdf").string(); };
    const output::StampedPrint good = printed("good", shown);
    const output::StampedPrint white = printed("white", "<div style=\"color:#fff\">" + shown + "</div>");
    const output::StampedPrint broken = printed("broken", shown);
    WriteFileBytes(pdfOf(broken), "%PDF-1.4 not a page\nstartxref\n0\n%%EOF\n");
    std::vector<std::string> told;
    {
        const output::PrintedPdfChecksBeside road;
        for (const output::StampedPrint* p : {&good, &white, &broken}) {
            output::BeginPrintedPdfCheck(*p, pdfOf(*p), uuid);
            output::AfterPrintedPdfCheck(p->outputPath, [&told, p] { told.push_back(p->outputPath); });
        }
        for (const output::StampedPrint* p : {&good, &white, &broken}) {
            EXPECT_TRUE(output::PrintedPdfCheckOpen(p->outputPath));
            EXPECT_EQ(output::PrintedPdfMark(pdfOf(*p)), "") << p->outputPath;
            EXPECT_TRUE(fs::exists(pdfOf(*p)));
        }
        EXPECT_TRUE(told.empty());
        // The refused page's reason takes the readable page's verdict first.
        EXPECT_NE(output::PrintRefusalOf(white.outputPath).find("no muestra el UUID"), std::string::npos);
        EXPECT_EQ(told, (std::vector<std::string>{good.outputPath, white.outputPath}));
        EXPECT_TRUE(output::PrintedPdfIsOf(pdfOf(good), uuid));
        EXPECT_FALSE(fs::exists(pdfOf(white)));
        EXPECT_FALSE(fs::exists(white.outputPath));
        EXPECT_TRUE(output::PrintedPdfCheckOpen(broken.outputPath));
    }
    // The road's end took the last verdict: the unreadable page stays, unmarked.
    EXPECT_FALSE(output::PrintedPdfCheckOpen(broken.outputPath));
    EXPECT_EQ(told.size(), 3u);
    EXPECT_TRUE(fs::exists(pdfOf(broken)));
    EXPECT_EQ(output::PrintedPdfMark(pdfOf(broken)), "");
    EXPECT_NE(output::UncheckedPrintOf(broken.outputPath).find("no se pudo revisar la p\xC3\xA1gina impresa"),
              std::string::npos);
    EXPECT_EQ(output::PrintRefusalOf(broken.outputPath), "");
    // Outside a road's scope a files step's page is read in line.
    const output::PdfCheckBeside step;
    EXPECT_FALSE(output::PdfCheckBeside::Now());
}

// ---- HTML and PDF ---------------------------------------------------------------------------------

struct PrintCase {
    const char* kind;
    std::shared_ptr<clsDocument40> (OutputTest::*make)();
    const char* uuid;
    const char* issuer;
    const char* receiver;
    const char* total;
};

TEST_F(OutputTest, StampedInvoicePaymentAndRetentionPrintAsHtmlAndPdf) {
    const PrintCase cases[] = {
        {"invoice", &OutputTest::StampedInvoice, kInvoiceUuid, "EKU9003173C9", "URE180429TM6", "1,160.00"},
        {"payment", &OutputTest::StampedPayment, kPaymentUuid, "EKU9003173C9", "COSC8001137NA", "15,000.00"},
        {"retention", &OutputTest::StampedRetention, kRetentionUuid, "EKU9003173C9", "URE180429TM6", "55,578,643.00"},
    };
    const fs::path keep = OutputDir("pdf");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Settings().gPrintFormatID = 0;
        auto d = (this->*c.make)();
        WriteStampedXml(*d);
        const std::string html = d->CreateHTML();
        ASSERT_FALSE(html.empty());
        ASSERT_TRUE(fs::exists(NativePath(html)));
        const std::string page = ReadFileBytes(NativePath(html));
        EXPECT_EQ(page.find("{{"), std::string::npos);
        EXPECT_EQ(page.find("[LogoEmpresa]"), std::string::npos);
        EXPECT_NE(page.find(c.uuid), std::string::npos);
        EXPECT_NE(page.find("data:image/png;base64,"), std::string::npos) << "QR image";

        std::string htmlPath = html;
        const std::string pdf = d->CreatePDF(htmlPath);
        ASSERT_FALSE(pdf.empty());
        const std::string text = PdfText(NativePath(pdf));
        EXPECT_NE(text.find(c.uuid), std::string::npos) << text;
        EXPECT_NE(text.find(c.issuer), std::string::npos);
        EXPECT_NE(text.find(c.receiver), std::string::npos);
        EXPECT_NE(text.find(c.total), std::string::npos) << text;
        ExpectPdfHoldsItsCfdi(NativePath(pdf), d->XML);
        fs::copy_file(NativePath(pdf), keep / (std::string(c.kind) + ".pdf"), fs::copy_options::overwrite_existing);
        fs::copy_file(NativePath(html), keep / (std::string(c.kind) + ".html"), fs::copy_options::overwrite_existing);
    }
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
    // The invoice's HTML escapes the host's comment and the concept's text.
    const std::string invoice = ReadFileBytes(keep / "invoice.html");
    EXPECT_NE(invoice.find("Entrega en almacén &lt;norte&gt; &amp; andén 3"), std::string::npos);
    EXPECT_NE(invoice.find("Consultoría &lt;fiscal&gt; &amp; contable"), std::string::npos);
    // The stamp's fragments serve every kind: the issuer's seal is labelled by
    // the kind, and the issuer's certificate number comes from its own root.
    const std::string retention = ReadFileBytes(keep / "retention.html");
    for (const auto& [page, label] : {std::pair{invoice, "Sello digital del CFDI"},
                                      std::pair{ReadFileBytes(keep / "payment.html"), "Sello digital del CFDI"},
                                      std::pair{retention, "Sello digital del emisor"}}) {
        EXPECT_NE(page.find(std::string("<div class=\"k\">") + label + "</div>"), std::string::npos) << label;
        EXPECT_NE(page.find("Certificado emisor</td><td class=\"v\">30001000000500003416</td>"), std::string::npos);
    }
}

TEST_F(OutputTest, ThePrintFormatIsChosenOncePerBatch) {
    auto d = StampedInvoice();
    WriteStampedXml(*d);
    // No format for the module: nothing, silently, for every document.
    dl->ExecuteNonQuery("UPDATE docDocument SET ModuleID = 9 WHERE DocumentID = 9001");
    EXPECT_EQ(d->CreateHTML(), "");
    EXPECT_EQ(d->CreateHTML(), "");
    EXPECT_TRUE(ui->Calls().empty());

    // Several formats: the window once; a cancel asks again at the next document.
    dl->ExecuteNonQuery("UPDATE docDocument SET ModuleID = 1 WHERE DocumentID = 9001");
    dl->ExecuteNonQuery("INSERT INTO engModulePrintFormat (ModuleID, FormatName, FileName) VALUES (1, 'Otra', 'Template_CFDI_40.html')");
    ui->QueuePrintFormat({true, 0});
    EXPECT_EQ(d->CreateHTML(), "");
    EXPECT_EQ(Settings().gPrintFormatID, 0);
    ui->QueuePrintFormat({false, 1});
    EXPECT_FALSE(d->CreateHTML().empty());
    EXPECT_FALSE(d->CreateHTML().empty());
    EXPECT_EQ(ui->CallsOf("ChoosePrintFormat").size(), 2u);
    EXPECT_EQ(Settings().gPrintFormatID, 1);

    // The silent road never asks.
    Settings().gPrintFormatID = 0;
    EXPECT_EQ(d->SDKCreateHTML(), "");
    EXPECT_EQ(ui->CallsOf("ChoosePrintFormat").size(), 2u);
}

// The format chosen for one record of a batch is not a later record's of
// another module: each record of a run of several kinds is printed with its
// own module's form (a payment after an invoice, a retention after it, an
// invoice again).
TEST_F(OutputTest, ABatchsPrintFormatIsNotALaterRecordsOfAnotherModule) {
    const struct {
        const char* kind;
        std::shared_ptr<clsDocument40> (OutputTest::*make)();
        const char* heading;
    } batch[] = {
        {"invoice", &OutputTest::StampedInvoice, "<div class=\"doctitle\">FACTURA</div>"},
        {"payment", &OutputTest::StampedPayment, "<div class=\"doctitle\">RECIBO ELECTR\xC3\x93NICO DE PAGO</div>"},
        {"retention", &OutputTest::StampedRetention, "<div class=\"doctitle\">CONSTANCIA DE RETENCIONES</div>"},
        {"invoice again", &OutputTest::StampedInvoice, "<div class=\"doctitle\">FACTURA</div>"},
    };
    for (const auto& record : batch) {
        SCOPED_TRACE(record.kind);
        auto d = (this->*record.make)();
        WriteStampedXml(*d);
        const std::string html = d->CreateHTML();
        ASSERT_FALSE(html.empty()) << ui->Calls().size();
        EXPECT_NE(ReadFileBytes(NativePath(html)).find(record.heading), std::string::npos);
    }
    EXPECT_TRUE(ui->CallsOf("ChoosePrintFormat").empty());
}

TEST_F(OutputTest, AMissingTemplateIsReportedOnlyOnTheInteractiveRoad) {
    auto d = StampedInvoice();
    dl->ExecuteNonQuery("UPDATE engModulePrintFormat SET FileName = 'NoSuchTemplate.html' WHERE PrintFormatID = 1");
    EXPECT_EQ(d->SDKCreateHTML(), "");
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
    Settings().gPrintFormatID = 0;
    EXPECT_EQ(d->CreateHTML(), "");
    ASSERT_EQ(ui->CallsOf("MsgBox").size(), 1u);
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].title, "CreateHTML");
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].text.rfind("Archivo inválido: '", 0), 0u);
    EXPECT_NE(ui->CallsOf("MsgBox")[0].text.find("NoSuchTemplate.html"), std::string::npos);
}

TEST_F(OutputTest, AnEmptyDestinationIsTheCompanyFolderOrTheComponentFolder) {
    auto d = StampedInvoice();
    const fs::path docs = dir_.path() / "company-docs";
    fs::create_directories(docs);
    dl->ExecuteNonQuery("UPDATE orgBusinessEntityCFD SET CFDIBusinessEntityID = 1, CFDDocumentsPath = " +
                        std::string("'") + docs.string() + "' WHERE BusinessEntityID = 1");
    Settings().gDestinationDirectory = "";
    // The stamped XML the page is printed from stands where the page goes.
    fiscora::WriteFileBytes((docs / d->GetDocumentFileName("XML")).string(), d->XML);
    const std::string html = d->CreateHTML();
    EXPECT_EQ(Settings().gDestinationDirectory, docs.string() + "\\");
    EXPECT_TRUE(fs::exists(docs / d->GetDocumentFileName("HTML"))) << html;

    dl->ExecuteNonQuery("UPDATE orgBusinessEntityCFD SET CFDDocumentsPath = NULL WHERE BusinessEntityID = 1");
    Settings().gDestinationDirectory = "\\";
    d->CreateHTML();
    EXPECT_EQ(Settings().gDestinationDirectory, ComponentFolder() + "\\");
}

TEST_F(OutputTest, AFailedRenderGivesNoPdfAndLeavesNothingBehind) {
    auto d = StampedInvoice();
    WriteStampedXml(*d);
    std::string html = d->CreateHTML();
    ASSERT_FALSE(html.empty());
    // A renderer that writes half a file and fails, and one that never ends.
    const fs::path failing = dir_.path() / "failing-renderer.sh";
    // Both tell their version, as a renderer does when asked.
    fiscora::WriteFileBytes(failing.string(), "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\nfor a; do last=$a; done\n"
                                              "printf '%%PDF-1.7 half' > \"$last\"\nexit 3\n");
    fs::permissions(failing, fs::perms::owner_all);
    const fs::path hanging = dir_.path() / "hanging-renderer.sh";
    fiscora::WriteFileBytes(hanging.string(), "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\nfor a; do last=$a; done\n"
                                              "printf '%%PDF-1.7' > \"$last\"\nexec sleep 30\n");
    fs::permissions(hanging, fs::perms::owner_all);
    SetSetting("PdfRenderTimeout", "1");
    for (const fs::path& renderer : {failing, hanging}) {
        SetSetting("PdfRenderer", renderer.string());
        EXPECT_EQ(d->CreatePDF(html), "") << renderer;
        for (auto& e : fs::directory_iterator(out))
            EXPECT_NE(e.path().extension(), ".pdf") << e.path();
        for (auto& e : fs::directory_iterator(out))
            EXPECT_NE(e.path().extension(), ".part") << e.path();
    }
    // A kept browser that never answers is ended at the time limit; one that
    // ends at once is started again once and then given up.
    const fs::path silent = dir_.path() / "silent-chromium";
    fiscora::WriteFileBytes(silent.string(), "#!/bin/sh\nexec sleep 30\n");
    fs::permissions(silent, fs::perms::owner_all);
    const fs::path dying = dir_.path() / "dying-chromium";
    fiscora::WriteFileBytes(dying.string(), "#!/bin/sh\nexit 1\n");
    fs::permissions(dying, fs::perms::owner_all);
    // The dying one is given time enough to be started twice on a loaded
    // machine: the second start is made only within the time limit.
    struct KeptCase {
        const fs::path& program;
        int starts;
        const char* timeout;
    } kept[] = {{silent, 1, "1"}, {dying, 2, "30"}};
    for (const auto& c : kept) {
        SetSetting("PdfRenderer", c.program.string());
        SetSetting("PdfRenderTimeout", c.timeout);
        EXPECT_EQ(d->CreatePDF(html), "") << c.program;
        ASSERT_NE(engine->PdfRenderer(), nullptr);
        EXPECT_EQ(engine->PdfRenderer()->Starts(), c.starts) << c.program;
        EXPECT_EQ(engine->PdfRenderer()->ProcessId(), 0) << "ended";
        for (auto& e : fs::directory_iterator(out)) {
            EXPECT_NE(e.path().extension(), ".pdf") << e.path();
            EXPECT_NE(e.path().extension(), ".part") << e.path();
        }
    }
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
    // A missing HTML file is no PDF either.
    std::string missing = (out / "none.html").string();
    EXPECT_EQ(d->CreatePDF(missing), "");
}

// Renderers installed but broken (a headless shell that exits at once, a
// program that cannot even tell its version) give way in turn on the first
// document; the one that printed keeps the next documents, and the switch is
// told once each.
TEST_F(OutputTest, ARendererThatCannotStartGivesWayToTheNext) {
    auto d = StampedInvoice();
    WriteStampedXml(*d);
    std::string html = d->CreateHTML();
    ASSERT_FALSE(html.empty());
    const fs::path shell = dir_.path() / "chromium-headless-shell";
    fiscora::WriteFileBytes(shell.string(), "#!/bin/sh\nexit 1\n");
    fs::permissions(shell, fs::perms::owner_all);
    const fs::path broken = dir_.path() / "broken-renderer.sh";
    fiscora::WriteFileBytes(broken.string(), "#!/bin/sh\nexit 1\n");
    fs::permissions(broken, fs::perms::owner_all);
    SetSetting("PdfRenderer", shell.string() + ";" + broken.string() + ";weasyprint");
    for (int document = 0; document < 2; ++document) {
        SCOPED_TRACE(document);
        const std::string pdf = d->CreatePDF(html);
        ASSERT_NE(pdf, "");
        EXPECT_EQ(ReadFileBytes(pdf).rfind("%PDF-", 0), 0u);
        fs::remove(pdf);
    }
    const auto boxes = ui->CallsOf("MsgBox");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text.rfind("El programa de PDF '" + shell.string() + "' no arranca", 0), 0u) << boxes[0].text;
    EXPECT_EQ(boxes[1].text.rfind("El programa de PDF '" + broken.string() + "' no arranca", 0), 0u) << boxes[1].text;
    EXPECT_NE(boxes[1].text.find("; los PDF se hacen con 'weasyprint'."), std::string::npos) << boxes[1].text;
}

// One document's error (a render that runs over its time, one that fails)
// is that document's: the renderer keeps its place for the next, with no
// word of a switch. Each render runs in a process group of its own, so the
// Ctrl-C a terminal sends to the command's group never reaches it.
TEST_F(OutputTest, ADocumentsErrorKeepsTheRendererInItsPlace) {
    auto d = StampedInvoice();
    WriteStampedXml(*d);
    std::string html = d->CreateHTML();
    ASSERT_FALSE(html.empty());
    // The page as the host's renderer prints it, for the flaky one to hand
    // back: a PDF stands only when its text shows the document.
    const fs::path printed = dir_.path() / "printed.pdf";
    {
        const std::string first = d->CreatePDF(html);
        ASSERT_NE(first, "") << output::PrintRefusalOf(html);
        fs::rename(first, printed);
    }
    // Its first render never ends, its second fails, the third prints; it
    // always tells its version. Each render leaves its process group.
    const fs::path calls = dir_.path() / "calls", groups = dir_.path() / "groups";
    const fs::path flaky = dir_.path() / "flaky-renderer.sh";
    fiscora::WriteFileBytes(flaky.string(),
                            "#!/bin/sh\n[ \"$1\" = --version ] && { echo 1.0; exit 0; }\n"
                            "cut -d' ' -f5 /proc/$$/stat >> '" + groups.string() + "'\n"
                            "echo x >> '" + calls.string() + "'\nn=$(wc -l < '" + calls.string() + "')\n"
                            "for a; do last=$a; done\n"
                            "[ \"$n\" = 1 ] && exec sleep 30\n[ \"$n\" = 2 ] && exit 2\n"
                            "cat '" + printed.string() + "' > \"$last\"\n");
    fs::permissions(flaky, fs::perms::owner_all);
    SetSetting("PdfRenderer", flaky.string() + ";weasyprint");
    SetSetting("PdfRenderTimeout", "2");
    EXPECT_EQ(d->CreatePDF(html), "") << "timed out";
    EXPECT_EQ(d->CreatePDF(html), "") << "failed";
    const std::string pdf = d->CreatePDF(html);
    ASSERT_NE(pdf, "") << output::PrintRefusalOf(html);
    EXPECT_EQ(ReadFileBytes(pdf).substr(0, 5), "%PDF-");
    EXPECT_EQ(Split(ReadFileBytes(calls), "\n").size(), 4u) << "three renders, all by the flaky renderer";
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty()) << ui->CallsOf("MsgBox").front().text;
    for (const auto& group : Split(ReadFileBytes(groups), "\n")) {
        if (group.empty()) continue;
        EXPECT_NE(std::stol(group), static_cast<long>(::getpgrp()));
    }
}

} // namespace
} // namespace fiscora::test
