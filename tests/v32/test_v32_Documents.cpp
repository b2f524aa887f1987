// 3.2 vouchers written from the layout templates beside the component, sealed
// with the shared test CSD (SHA-1, version 3.2), validated against the
// authority's schemas, their chain compared with the authority's stylesheet,
// read back, and left under test-output/cfdi32/.
#include "tests/support/KeptFiles.h"
#include "tests/v32/V32Fixture.h"

#include "core/stamp/SealSteps.h"
#include "platform/runtime/Files.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XsltTransformer.h"

#include <functional>

namespace fiscora::test {
namespace {

// Builds vouchers of several kinds as clsDocument objects and takes them through one path: the
// test fills parties, lines, taxes and totals, WriteAndSeal turns them into sealed and validated
// XML, and some tests load that text again with the reader to compare amounts. Sealing depends on
// the key, certificate and password that SetUp puts into the shared settings, so these have to be
// set before WriteAndSeal runs. Totals are given as texts by each test and have to agree with its
// lines and taxes. The last test only reads a stored sample.
std::string Trimmed32(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

class V32DocumentsTest : public V32HostTest {
protected:
    void SetUp() override {
        V32HostTest::SetUp();
        const auto csd = TestDataDir() / "csd";
        Settings().gFileKEY = (csd / "EKU9003173C9.key").string();
        Settings().gFileCER = (csd / "EKU9003173C9.cer").string();
        // The file is read whole, so a line break at its end would otherwise become part of the
        // password and the key would not open.
        Settings().gCSDPassword = Trimmed32(fiscora::test::ReadFileBytes(csd / "EKU9003173C9.password"));
    }
    void TearDown() override {
        // Emptied before the base fixture is torn down, so the sealing data does not stay behind
        // in the settings.
        Settings().gFileKEY.clear();
        Settings().gFileCER.clear();
        Settings().gCSDPassword.clear();
        V32HostTest::TearDown();
    }

    // Writes, seals, validates and checks the chain of a document; leaves it
    // as <name>.xml and returns the sealed text.
    std::string WriteAndSeal(clsDocument& d, const std::string& name) {
        const std::string xml = d.GetXML();
        EXPECT_FALSE(xml.empty()) << name;
        // SealDocument receives the document and not this string, so GetXML must also have left
        // the same text in d.XML.
        EXPECT_EQ(d.XML, xml);
        SealStepsOptions o;
        o.replaceBars = false;
        o.logCheckpoints = false;
        o.stylesheetFile = "cadenaoriginal_3_2.xslt";
        o.stylesheetMissingMessage = "No se encontró la hoja cadenaoriginal_3_2.xslt";
        o.documentType = d.DocumentType;
        o.version = "3.2";
        o.sealAttribute = "sello";
        o.certificateAttribute = "certificado";
        o.keepSealErrorText = false;
        const bool sealed = SealDocument(d, o);
        // EXPECT lets the run go on after a failed seal: the schema and chain checks still report,
        // and the file is still written for inspection.
        EXPECT_TRUE(sealed) << name << ": " << d.RespuestaError;
        EXPECT_TRUE(IsValid32(d.XML)) << name;
        // A document with an authority's concept complement names its schema.
        if (d.XML.find("ComplementoConcepto") != std::string::npos) {
            // The check above covers the voucher's own schema; a concept complement has another
            // one, found through the schema location that the document itself carries.
            EXPECT_TRUE(IsValidByItsSchemaLocation(d.XML)) << name;
        }
        // Works the chain out a second time, from the authority's stylesheet, to compare it with
        // the one that sealing left in the document. The input here is the sealed text, so the two
        // agree only if adding the seal does not alter the chain.
        const std::string chain = XsltTransformer::Transform(
            SatSchema32("3/cadenaoriginal_3_2/cadenaoriginal_3_2.xslt"), std::string_view(d.XML));
        EXPECT_EQ(d.RespuestaCFDICadenaOriginal, chain) << name;
        WriteFileBytes(OutputDir("cfdi32") / (name + ".xml"), d.XML);
        return d.XML;
    }

    // The document read back by the reader.
    std::shared_ptr<cfdi32::XMLDocument> ReadBack(const std::string& xml) {
        auto reader = std::make_shared<cfdi32::XMLDocument>();
        reader->LoadXML(xml);
        // A read error is reported but does not stop the test; the reader is returned all the
        // same, and the caller's comparisons then fail as well.
        EXPECT_EQ(reader->ReadError(), "");
        return reader;
    }
};

TEST_F(V32DocumentsTest, Invoice) {
    clsDocument d;
    FillParties32(d);
    d.DocumentType = 5;
    // Holds the characters that XML must escape: the written text is checked for the escaped form
    // and the reader for the plain one.
    d.NombreReceptor = "A&B <S.A.>";
    d.ComprobanteExTerminosDePago = "Contado";
    auto l1 = AddLine32(d, 2, "PIEZA", "P-1", "Producto gravado", 100);
    l1->ConceptoNumeroDePedimento = "10  47  3807  8003832";
    l1->ConceptoFechaDePedimento = "2016-04-01";
    l1->ConceptoNombreDeAduana = "Nuevo Laredo";
    auto l2 = AddLine32(d, 1, "KILO", "P-2", "Alimento tasa cero", 50);
    l2->ConceptoOpcionesCuentaPredial = "CP-123456";
    auto l3 = AddLine32(d, 1, "SERVICIO", "P-3", "Colegiatura exenta", 30);
    // Given as finished markup that declares its own namespace prefix. It has to land in the
    // voucher as an element, not as escaped text.
    l3->ComplementoConcepto =
        "<iedu:instEducativas xmlns:iedu=\"http://www.sat.gob.mx/iedu\" version=\"1.0\" nombreAlumno=\"Ana Gómez\" "
        "CURP=\"GOMA800101MDFRRN09\" nivelEducativo=\"Primaria\" autRVOE=\"1234\"/>";
    AddLine32(d, 1, "PIEZA", "P-4", "Bebida con IEPS", 100);
    auto tras = d.ImpuestosTrasladados();
    AddTax32(*tras, "IVA", "16", 32);
    AddTax32(*tras, "IVA", "0", 0);
    AddTax32(*tras, "IEPS", "8", 8);
    AddTax32(*tras, "IVA Exento", "0", 0);
    // Three, although four entries were added: the exempt one is not written, as the search for
    // "IVA Exento" below confirms. The zero-rate entry does count.
    d.CountImpuestosTrasladados = 3;
    auto ret = d.ImpuestosRetenidos();
    AddTax32(*ret, "ISR", "", 20, true);
    AddTax32(*ret, "IVA", "", 21.33, true);
    d.TotalesSubTotalBruto = "380.00";
    d.TotalesDescuentoMonto = "20.00";
    d.TotalImpuestosTrasladados = "40.00";
    d.TotalImpuestosRetenidos = "41.33";
    d.TotalesTotal = "358.67";
    const std::string xml = WriteAndSeal(d, "invoice");
    EXPECT_NE(xml.find("nombre=\"A&amp;B &lt;S.A.&gt;\""), std::string::npos);
    EXPECT_NE(xml.find("<iedu:instEducativas"), std::string::npos);
    EXPECT_EQ(xml.find("IVA Exento"), std::string::npos);
    EXPECT_EQ(d.businessEntityID, 10);

    auto r = ReadBack(xml);
    EXPECT_EQ(r->RFCEmisor, "EKU9003173C9");
    EXPECT_EQ(r->RFCReceptor, "MCI7306249Y1");
    EXPECT_EQ(r->RazonSocialReceptor, "A&B <S.A.>");
    EXPECT_EQ(r->Lines()->Count(), 4);
    // Positions start at 1, so 3 is the third line added. The number is wrapped as an integer
    // Variant to ask by position.
    EXPECT_EQ(r->Lines()->Item(Variant(int32_t{3}))->Description, "Colegiatura exenta");
    EXPECT_DOUBLE_EQ(r->IVA16, 32);
    EXPECT_DOUBLE_EQ(r->IVA0, 0);
    EXPECT_DOUBLE_EQ(r->IEPS, 8);
    EXPECT_DOUBLE_EQ(r->ISRRetenido, 20);
    EXPECT_DOUBLE_EQ(r->IVARetenido, 21.33);
    EXPECT_DOUBLE_EQ(r->TotalDiscount, 20);
    EXPECT_DOUBLE_EQ(r->Total, 358.67);
    EXPECT_EQ(r->NoCertificadoEmisor, kTestCertificateNumber32);
    EXPECT_EQ(r->ValidData(), "");
}

TEST_F(V32DocumentsTest, CreditNote) {
    clsDocument d;
    FillParties32(d);
    d.DocumentType = 6;
    d.TipoDeComprobanteSAT = "egreso";
    AddLine32(d, 1, "SERVICIO", "DEV-1", "Devolución de mercancía", 100);
    AddTax32(*d.ImpuestosTrasladados(), "IVA", "16", 16);
    d.CountImpuestosTrasladados = 1;
    d.TotalesSubTotalBruto = "100.00";
    d.TotalImpuestosTrasladados = "16.00";
    // A zero total must leave no trace: neither the attribute nor the Retenciones element may
    // appear, as the last two checks require.
    d.TotalImpuestosRetenidos = "0.00";
    d.TotalesTotal = "116.00";
    const std::string xml = WriteAndSeal(d, "credit-note");
    EXPECT_NE(xml.find("tipoDeComprobante=\"egreso\""), std::string::npos);
    EXPECT_EQ(xml.find("totalImpuestosRetenidos"), std::string::npos);
    EXPECT_EQ(xml.find("cfdi:Retenciones"), std::string::npos);
}

TEST_F(V32DocumentsTest, FeeReceiptWithWithholdings) {
    clsDocument d;
    FillParties32(d);
    d.DocumentType = 8;
    AddLine32(d, 1, "SERVICIO", "H-1", "Honorarios profesionales", 1000);
    AddTax32(*d.ImpuestosTrasladados(), "IVA", "16", 160);
    d.CountImpuestosTrasladados = 1;
    // Both withholdings go into the same collection and are told apart by name on reading: 100 +
    // 106.67 = 206.67, and 1000 + 160 - 206.67 = 953.33.
    AddTax32(*d.ImpuestosRetenidos(), "ISR", "", 100, true);
    AddTax32(*d.ImpuestosRetenidos(), "IVA", "", 106.67, true);
    d.TotalesSubTotalBruto = "1000.00";
    d.TotalImpuestosTrasladados = "160.00";
    d.TotalImpuestosRetenidos = "206.67";
    d.TotalesTotal = "953.33";
    const std::string xml = WriteAndSeal(d, "fee-receipt");
    auto r = ReadBack(xml);
    EXPECT_DOUBLE_EQ(r->ISRRetenido, 100);
    EXPECT_DOUBLE_EQ(r->IVARetenido, 106.67);
    EXPECT_DOUBLE_EQ(r->TotalRetention, 206.67);
}

// As the 3.2 payment loader fills it: one "PARCIALIDAD" line, one tax entry
// keyed "IVA" whose texts carry six decimals.
TEST_F(V32DocumentsTest, PaymentReceipt) {
    clsDocument d;
    FillParties32(d);
    d.DocumentType = 31;
    d.DocumentID = 0;
    auto line = AddLine32(d, 1, "PARCIALIDAD", "", "Pago de la factura A-1001", 100);
    line->ConceptoExPrecioLista = "100.00";
    // Filled by hand and not through AddTax32, to have texts with six decimals; the voucher must
    // still show two, so "16.000000" becomes "16.00" for both rate and amount.
    auto tax = d.ImpuestosTrasladados()->Add(std::string("IVA"));
    tax->SetValue("ImpuestoTrasladadoTasa", Variant("16.000000"));
    tax->SetValue("ImpuestoTrasladadoMonto", Variant("16.000000"));
    tax->SetValue("ImpuestoTrasladadoNombre", Variant("IVA"));
    d.CountImpuestosTrasladados = 1;
    d.TotalImpuestosRetenidos = "0";
    d.TotalImpuestosTrasladados = "16.00";
    d.TotalesSubTotalBruto = "100.00";
    d.TotalesSubTotal = "100.00";
    d.TotalesTotal = "116.00";
    const std::string xml = WriteAndSeal(d, "payment-receipt");
    EXPECT_NE(xml.find("tasa=\"16.00\" importe=\"16.00\""), std::string::npos);
    EXPECT_EQ(d.businessEntityID, 0);  // no host document behind a payment
}

TEST_F(V32DocumentsTest, InvoiceWithLocalTaxes) {
    clsDocument d;
    FillParties32(d);
    d.DocumentType = 5;
    AddLine32(d, 1, "NOCHE", "HAB-1", "Hospedaje", 1000);
    AddTax32(*d.ImpuestosTrasladados(), "IVA", "16", 160);
    d.CountImpuestosTrasladados = 1;
    // 3 % of 1000. The local tax stays out of TotalImpuestosTrasladados, which holds the 160 of
    // IVA alone, but counts in the total: 1000 + 160 + 30 = 1190.
    d.TotalImpuestoTrasladoLocal = 30;
    d.TotalesImpuestoTrasladoLocalTasa = 3;
    d.TotalesSubTotalBruto = "1000.00";
    d.TotalImpuestosTrasladados = "160.00";
    d.TotalesTotal = "1190.00";
    const std::string xml = WriteAndSeal(d, "invoice-local-taxes");
    EXPECT_NE(xml.find("<implocal:ImpuestosLocales"), std::string::npos);
    EXPECT_NE(xml.find("TotaldeTraslados=\"30\""), std::string::npos);
}

TEST_F(V32DocumentsTest, PayrollReceipt) {
    clsDocument d;
    FillParties32(d);
    d.DocumentType = 11;
    // Differs from the customer 10 of the other tests, so a lookup that replaced it would show at
    // the end.
    d.businessEntityID = 77;
    d.EmployeeID = 5;
    d.EmisorRegistroPatronal = "B5510768108";
    d.MetodoDePago = "Transferencia";
    d.TipoDeCambio = "1";
    d.Moneda = "MXN";
    d.SubTotal = "5300.00";
    d.Descuento = "650.00";
    d.Total = "4150.00";
    d.TotalRetencionesFederales = 500;
    d.ConceptoCantidad = "1";
    d.ConceptoUnidadDeMedida = "Servicio";
    d.ConceptoDescription = "Pago de nómina";
    d.ReceptorNumEmpleado = "120";
    d.ReceptorCURP = "GOMA800101HDFRRN09";
    d.ReceptorTipoRegimen = "2";
    d.ReceptorNumSeguridadSocial = "12345678901";
    d.FechaPago = "2016-05-15";
    d.FechaInicial = "2016-05-01";
    d.FechaFinal = "2016-05-15";
    d.NumDiasPagados = "15";
    d.Departamento = "Ventas";
    d.CLABE = "012180001234567891";
    d.Banco = "012";
    d.FechaIngreso = "2010-01-01";
    // Matches the dates above: from 2010-01-01 to 2016-05-15 there are 2326 days, which is 332
    // whole weeks.
    d.Antiguedad = "332";
    d.Puesto = "Vendedor";
    d.TipoContrato = "Base";
    d.TipoJornada = "Diurna";
    d.PeriodicidadPago = "Quincenal";
    d.SalarioBaseCotApor = "350.00";
    d.RiesgoPuesto = "1";
    d.SalarioDiarioIntegrado = "366.00";
    // Has to equal the items added below: 5000 taxed in p1 plus 300 exempt in p2. The overtime
    // entry h1 carries the same 300.
    d.TotalPercepciones = "5300.00";
    d.TotalPercepcionesGravado = "5000.00";
    d.TotalPercepcionesExento = "300.00";
    d.TotalDeduccionesGravado = "0.00";
    d.TotalDeduccionesExento = "650.00";
    d.TotalIncapacidades = "100.00";
    d.TotalHorasExtras = "300.00";
    auto p1 = d.PercepcionesDocumentItems()->Add("P1", "");
    p1->TipoPercepcion = "001";
    p1->Clave = "001";
    p1->Concepto = "Sueldo";
    p1->Gravado = 5000;
    auto p2 = d.PercepcionesDocumentItems()->Add("P2", "");
    p2->TipoPercepcion = "019";
    p2->Clave = "019";
    p2->Concepto = "Horas extra";
    p2->Exento = 300;
    auto d1 = d.DeduccionesDocumentItems()->Add("D1");
    d1->TipoDeduccion = "002";
    d1->Clave = "002";
    d1->Concepto = "ISR";
    d1->Exento = 500;
    auto d2 = d.DeduccionesDocumentItems()->Add("D2");
    d2->TipoDeduccion = "006";
    d2->Clave = "006";
    d2->Concepto = "Descuento por incapacidad";
    d2->Exento = 150;
    auto i1 = d.IncapacidadesDocumentItems()->Add("I1");
    i1->Dias = "1";
    i1->TipoIncapacidad = "2";
    i1->Descuento = 100;
    auto h1 = d.HorasExtrasDocumentItems()->Add("H1");
    h1->TipoHoras = "Dobles";
    h1->Dias = 2;
    h1->Horas = 4;
    h1->ImportePagado = 300;
    const std::string xml = WriteAndSeal(d, "payroll");
    EXPECT_EQ(d.businessEntityID, 77);  // nothing looked up for a payroll receipt
    EXPECT_NE(xml.find("<nomina:Nomina"), std::string::npos);
    // Matched as one piece of text, so the order of the attributes matters as well as their
    // values.
    EXPECT_NE(xml.find("<nomina:HorasExtra Dias=\"2\" TipoHoras=\"Dobles\" HorasExtra=\"4\""), std::string::npos);
    EXPECT_NE(xml.find("TotalExento=\"650.00\""), std::string::npos);
}

TEST_F(V32DocumentsTest, DemoCustomerModel) {
    // Names the template file for this customer's model. The row and the customer's link must be
    // there before GetXML runs, or the demo elements would not be written.
    Sql("INSERT INTO engAddendaDefinicion (AddendaDefinicionID, NombreModelo, TipoModeloID, XMLModelo) VALUES "
        "(40, 'Demo', 1, 'XMLSAT.Modelo.Demo.xml')");
    Sql("UPDATE orgCustomer SET AddendaDefinicionID = 40 WHERE BusinessEntityID = 10");
    clsDocument d;
    FillParties32(d);
    d.DocumentType = 5;
    // Declares the prefix that the model's own elements use; xsi below pairs the same namespace
    // with its schema file.
    d.xmlns = "xmlns:demo=\"http://www.fiscora.example/addenda/demo\"";
    d.xsi = "http://www.fiscora.example/addenda/demo http://www.fiscora.example/addenda/demo/AddendaDemo.xsd";
    d.ComprobanteExNumeroOrdenDeCompra = "OC-778";
    d.ComprobanteExNumeroDeProveedor = "PRV-12";
    d.Sucursal = "Norte";
    d.ComprobanteExTextoDePie = "Gracias por su compra";
    AddLine32(d, 1, "PIEZA", "P-1", "Producto", 100);
    AddTax32(*d.ImpuestosTrasladados(), "IVA", "16", 16);
    d.CountImpuestosTrasladados = 1;
    auto disc = d.DocumentDiscounts()->Add("IDNew");
    disc->TotalDescuentoServicio = "Pronto pago";
    // Shown in the customer's part as 5.00, with two decimals. The voucher's own totals leave it
    // out: 100 + 16 = 116.
    disc->TotalDescuentoMonto = 5;
    auto account = d.BankAccounts()->Add("IDNew");
    account->BankName = "Banco Uno";
    account->Titular = "ESCUELA KEMPER URGATE";
    account->CLABE = "012180001234567891";
    account->CustomerReference = "REF-10";
    d.TotalesSubTotalBruto = "100.00";
    d.TotalImpuestosTrasladados = "16.00";
    d.TotalesTotal = "116.00";
    const std::string xml = WriteAndSeal(d, "demo-customer-model");
    EXPECT_NE(xml.find("<demo:Monto>5.00</demo:Monto>"), std::string::npos);
    EXPECT_NE(xml.find("<demo:CLABE>012180001234567891</demo:CLABE>"), std::string::npos);
    EXPECT_NE(xml.find("ordenCompra=\"OC-778\""), std::string::npos);
}

// The authority's own sample is read whole.
TEST_F(V32DocumentsTest, SharedSampleIsReadBack) {
    const std::string xml = fiscora::test::ReadFileBytes(TestDataDir() / "cfdi" / "cfdi32-real.xml");
    auto r = ReadBack(xml);
    // Most checks ask only that a value was read, without tying the test to the sample's contents.
    EXPECT_FALSE(r->RFCEmisor.empty());
    EXPECT_FALSE(r->RFCReceptor.empty());
    EXPECT_GT(r->Lines()->Count(), 0);
    EXPECT_GT(r->Total, 0);
    EXPECT_FALSE(r->UUID.empty());
    EXPECT_NE(r->FechaTimbrado.days, 0.0);
    // The chain taken from the sample starts with a blank. On an empty chain substr(0, 1) gives an
    // empty text, so the check fails without throwing.
    EXPECT_EQ(r->CadenaOriginal.substr(0, 1), " ");
}

} // namespace
} // namespace fiscora::test
