// The CFDI 3.3 writers on the reference host: a table of invoices, notes and
// receipts, Carta Porte transfers and Retenciones 1.0 documents, each
// validated against the authority's schemas of what it declares, its chain
// computed with the authority's stylesheet, and left written and sealed
// under test-output/.
#include "tests/v33/V33Fixture.h"

#include "model/clsPartes33.h"
#include "platform/runtime/ClockZone.h"

#include <functional>

namespace fiscora::test {
namespace {

// Serves twice in the foreign-trade case: as the value put in xmlns and as a text the finished
// document must hold, so the declaration has to come out unchanged.
const char* kCce11Xmlns = "xmlns:cce11=\"http://www.sat.gob.mx/ComercioExterior11\"";
// A schemaLocation value is a pair, namespace then schema address, parted by a blank. The blank
// ending the first literal is that separator; without it the two halves would fuse into one word.
const char* kCce11Xsi =
    "http://www.sat.gob.mx/ComercioExterior11 "
    "http://www.sat.gob.mx/sitio_internet/cfd/ComercioExterior11/ComercioExterior11.xsd";

// The base schema alone, enough for the documents of this suite. Where a complement needs its own
// schema, further paths are joined to the list with a bar, as Retention10Schemas does.
std::string Cfdi33Schemas() { return V33CfdSchema("3/cfdv33.xsd"); }

// Adds nothing to the host fixture but a suite name, so the writer tests run without the retention
// catalogues that V33Retentions inserts.
class V33Writers : public V33HostTest {};

// Each case alters a fresh V33Invoice, and the text GetXML returns must pass the schema before its
// contents are searched. A case that adds plain lines through V33AddLine also sets SubTotal and
// Total by hand to agree with them.
TEST_F(V33Writers, InvoiceTable) {
    struct Case {
        const char* name;
        std::function<void(clsDocument33&)> fill;
        // Matched as plain substrings, so attribute order, number format and spacing all count,
        // down to the double blank in "<cfdi:Receptor  Rfc".
        std::vector<std::string> expected;    // texts the document holds
        std::vector<std::string> unexpected;  // texts it must not hold
    };
    const Case cases[] = {
        {"33-transfers-and-withholdings",
         [](clsDocument33& d) {
             auto it = V33AddTaxedLine(d, V33Line{});
             // The withholding is entered twice because the document states it twice: the line's
             // element carries base, rate and amount, while the document summary carries only the
             // tax and its amount. Leaving out either call would lose one of the two expected
             // texts.
             V33AddTax(*it->ImpuestosRetenidos(), {"001", "Tasa", 0.10, 100.0, 10.0});
             V33AddTax(*d.ImpuestosRetenidos(), {"001", "Tasa", 0.10, 100.0, 10.0});
             // A withheld tax lowers what is paid: 100.00 at 0.10 takes 10.00 off the total, while
             // the 16.00 transferred stays as it is.
             d.Total -= 10.0;
         },
         {"<cfdi:Retencion Base=\"100.00\" Impuesto=\"001\" TipoFactor=\"Tasa\" TasaOCuota=\"0.100000\" "
          "Importe=\"10.00\"/>",
          "TotalImpuestosRetenidos=\"10.00\" TotalImpuestosTrasladados=\"16.00\"",
          "<cfdi:Retenciones>     <cfdi:Retencion Impuesto=\"001\" Importe=\"10.00\"/>"},
         {}},
        {"33-exempt-and-zero-base",
         [](clsDocument33& d) {
             auto a = V33AddLine(d, V33Line{});
             // An exempt transfer is expected with base, tax and factor only; the 0.0 rate and
             // amount given here must not appear in the element.
             V33AddTax(*a->ImpuestosTrasladados(), {"002", "Exento", 0.0, 100.0, 0.0});
             V33Line z;
             z.noIdentificacion = "P-002";
             auto b = V33AddLine(d, z);
             // A zero base is expected as 0.000001, the smallest value six decimals can show,
             // while the rate and amount remain zero.
             V33AddTax(*b->ImpuestosTrasladados(), {"002", "Tasa", 0.0, 0.0, 0.0});
             // Two untaxed lines of 100.00 make 200.00 for both fields. Nothing is added to the
             // document's own tax collections, and the text must then hold no summary element with
             // totals.
             d.SubTotal = 200.0;
             d.Total = 200.0;
         },
         {"<cfdi:Traslado Base=\"100.00\" Impuesto=\"002\" TipoFactor=\"Exento\"/>",
          "<cfdi:Traslado Base=\"0.000001\" Impuesto=\"002\" TipoFactor=\"Tasa\" TasaOCuota=\"0.000000\" "
          "Importe=\"0.00\"/>"},
         {"<cfdi:Impuestos Total"}},
        {"33-discounts",
         [](clsDocument33& d) {
             V33Line l;
             // One discount on the line must show in two places: at document level, where Moneda
             // follows it, and on the line after its Importe. Both are written with two decimals,
             // so 10.5 becomes 10.50.
             l.descuento = 10.5;
             V33AddTaxedLine(d, l);
         },
         {"Descuento=\"10.50\" Moneda", "Importe=\"100.00\" Descuento=\"10.50\""},
         {}},
        {"33-related-parts-property-customs",
         [](clsDocument33& d) {
             auto rels = d.CfdiRelacionados();
             rels->TipoRelacion = "04";
             rels->Add("")->UUID = "A1B2C3D4-0000-4000-8000-000000000001";
             rels->Add("")->UUID = "A1B2C3D4-0000-4000-8000-000000000002";
             auto it = V33AddTaxedLine(d, V33Line{});
             // The paired blanks are part of the customs number and must reach the text intact;
             // collapsing them to single blanks would break the expected match.
             it->Concepto_InformacionAduanera_NumeroPedimento = "21  47  3807  8003832";
             it->Concepto_CuentaPredial_Numero = "1234567";
             auto part = it->Partes()->Add("ID1");
             part->ClaveProdServ = "01010101";
             // Angle brackets here and quotes in the description check that a part's texts are
             // escaped too: PT<1> must become PT&lt;1&gt;.
             part->NoIdentificacion = "PT<1>";
             part->Cantidad = "2";
             part->Unidad = "Pieza";
             part->Description = "Tornillo \"M8\"";
             part->ValorUnitario = 5.0;
             part->Importe = 10.0;
         },
         {"<cfdi:CfdiRelacionados  TipoRelacion=\"04\"><cfdi:CfdiRelacionado  "
          "UUID=\"A1B2C3D4-0000-4000-8000-000000000001\"/>",
          "<cfdi:InformacionAduanera NumeroPedimento=\"21  47  3807  8003832\"/>",
          "<cfdi:CuentaPredial Numero=\"1234567\"/>",
          "NoIdentificacion=\"PT&lt;1&gt;\"", "Descripcion=\"Tornillo &quot;M8&quot;\""},
         {}},
        {"33-foreign-trade-declared",
         [](clsDocument33& d) {
             d.xmlns = kCce11Xmlns;
             d.xsi = kCce11Xsi;
             d.Receptor_RFC = "XEXX010101000";
             d.Receptor_ResidenciaFiscal = "USA";
             d.Receptor_NumRegIdTrib = "123456789";
             d.Receptor_UsoCFDI = "P01";
             auto it = V33AddLine(d, V33Line{});
             // The related-parts case writes this same number; here, with the foreign-trade
             // namespace and a foreign receiver, the element must vanish although the field is
             // filled. The property account set next must still be written.
             it->Concepto_InformacionAduanera_NumeroPedimento = "21  47  3807  8003832";
             it->Concepto_CuentaPredial_Numero = "1";
             d.SubTotal = d.Total = 100.0;
         },
         {kCce11Xmlns, "ResidenciaFiscal=\"USA\"", "<cfdi:CuentaPredial Numero=\"1\"/>"},
         {"InformacionAduanera"}},
        {"33-global-invoice",
         [](clsDocument33& d) {
             d.DocumentType = 82;
             d.Receptor_RFC = "XAXX010101000";
             d.Receptor_UsoCFDI = "P01";
             // Filled only to be dropped: for this document type the text must leave out the
             // payment terms, the line's unit, the property account set below and the receiver's
             // name.
             d.CondicionesDePago = "Contado";
             V33Line l;
             l.clave = "01010101";
             l.claveUnidad = "ACT";
             auto it = V33AddTaxedLine(d, l);
             it->Concepto_CuentaPredial_Numero = "1";
         },
         {"<cfdi:Receptor  Rfc=\"XAXX010101000\" UsoCFDI=\"P01\"/>"},
         {"CondicionesDePago", " Unidad=", "CuentaPredial", "Nombre=\"MUNICIPIO"}},
        {"33-credit-note-usd",
         [](clsDocument33& d) {
             d.DocumentType = 6;
             d.TipoDeComprobante = "E";
             d.Moneda = "USD";
             // The exchange rate is expected as 19.5, without the padding to two decimals that
             // amounts get.
             d.TipoCambio = 19.5;
             V33AddTaxedLine(d, V33Line{});
         },
         {"TipoCambio=\"19.5\"", "TipoDeComprobante=\"E\""},
         {}},
        // The host's amounts with more decimals than the schema's six: each
        // written with six, rounded once.
        {"33-amounts-beyond-six-decimals",
         [](clsDocument33& d) {
             // Asking for eight decimals takes the line past the six the schema allows, so the
             // writer has to cap the setting instead of following it.
             d.NumDecimalesConceptos = 8;
             d.NumDecimalesPUnitario = 8;
             V33Line l;
             l.valorUnitario = 100.12345678;
             // This value tells one rounding from two. Straight to six decimals, 100.12345649
             // gives 100.123456; by way of seven it would become 100.1234565 and then 100.123457.
             // The unit price 100.12345678 rounds up to 100.123457 either way.
             l.importe = 100.12345649;
             V33AddTaxedLine(d, l);
         },
         {"ValorUnitario=\"100.123457\" Importe=\"100.123456\""},
         {"1001234567", "100.1234565"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = V33Invoice();
        c.fill(*d);
        const std::string xml = d->GetXML();
        std::string schemas = Cfdi33Schemas();
        // A fatal check: an invalid document ends the whole test, so the cases after it do not run
        // and nothing invalid is sealed.
        ASSERT_TRUE(V33SchemaValid(xml, schemas));
        for (const auto& e : c.expected) EXPECT_NE(xml.find(e), std::string::npos) << e << "\n" << xml;
        for (const auto& e : c.unexpected) EXPECT_EQ(xml.find(e), std::string::npos) << e << "\n" << xml;
        // ObjetoImp and Exportacion are attributes of the 4.0 layout; finding either would mean
        // the two layouts had been mixed.
        EXPECT_EQ(xml.find("ObjetoImp"), std::string::npos);
        EXPECT_EQ(xml.find("Exportacion"), std::string::npos);
        SaveAndSeal(*d, c.name);
    }
}

// 3.3 takes a line's tax decimals from that line alone; the 4.0 layouts carry
// them over from the line before.
TEST_F(V33Writers, LineTaxDecimalsComeFromTheLineAlone) {
    auto d = V33Invoice();
    auto a = V33AddLine(*d, V33Line{});
    // The line with three decimals has to come first. If its precision carried over, the second
    // line's base would read 100.000 and not 100.00.
    V33AddTax(*a->ImpuestosTrasladados(), {"002", "Tasa", 0.16, 100.125, 16.02});
    auto b = V33AddLine(*d, V33Line{});
    V33AddTax(*b->ImpuestosTrasladados(), {"002", "Tasa", 0.16, 100.0, 16.0});
    // Calls the 3.3 writer directly and validates nothing, so the totals are left without
    // adjusting them to these two lines.
    const std::string xml = d->GetXMLCFDI33();
    EXPECT_NE(xml.find("Base=\"100.125\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("Base=\"100.00\""), std::string::npos) << xml;
}

// Pins the threshold from both sides: 100 lines must cause no progress update at all, 101 exactly
// two.
TEST_F(V33Writers, OneHundredAndOneLinesShowTheHostsProgress) {
    for (int n : {100, 101}) {
        SCOPED_TRACE(n);
        auto d = V33Invoice();
        for (int i = 0; i < n; ++i) V33AddTaxedLine(*d, V33Line{});
        // The engine's counter is shared by both rounds and keeps growing, so only the difference
        // across one GetXML call is meaningful.
        const long before = engine->Progress().updates;
        const std::string xml = d->GetXML();
        ASSERT_TRUE(V33SchemaValid(xml, Cfdi33Schemas()));
        EXPECT_EQ(engine->Progress().updates - before, n == 101 ? 2 : 0);
        // Checked for both sizes: whether or not progress was reported, nothing may be left on
        // screen once the text is returned.
        EXPECT_FALSE(engine->Progress().visible);
        if (n == 101) {
            EXPECT_EQ(engine->Progress().title, "Timbrado Factura No.1001 - Generación del XML");
            EXPECT_EQ(engine->Progress().max, 101);
            EXPECT_EQ(engine->Progress().position, 101);
            SaveAndSeal(*d, "33-101-lines");
        }
    }
}

TEST_F(V33Writers, CartaPorteWithAndWithoutComercioExterior20) {
    // The plain round must come first: the rows the second round writes stay in the database, and
    // customer 10 would otherwise already have the foreign-trade definition.
    for (bool cce20 : {false, true}) {
        SCOPED_TRACE(cce20);
        if (cce20) {
            // The definition's root element is cce20:ComercioExterior, and customer 10 is then
            // pointed at it. The document itself is filled identically in both rounds, so this
            // customer data alone accounts for the different currency.
            Sql("INSERT INTO engAddendaDefinicion (AddendaDefinicionID, NombreModelo, TipoModeloID, XML, Activado) "
                "VALUES (50, 'CCE 2.0', 2, '<cce20:ComercioExterior Version=\"2.0\" xmlns:cce20=\"http://www.sat.gob.mx/"
                "ComercioExterior20\"/>', 1)");
            Sql("UPDATE orgCustomer SET AddendaDefinicionID = 50 WHERE BusinessEntityID = 10");
        }
        auto d = V33Invoice();
        d->DocumentType = 44;
        d->TipoDeComprobante = "T";
        d->Moneda = "USD";
        d->TipoCambio = 19.5;
        d->Receptor_UsoCFDI = "P01";
        V33Line l;
        l.clave = "24112700";
        l.noIdentificacion = "C&1";
        auto it = V33AddLine(*d, l);
        it->Concepto_InformacionAduanera_NumeroPedimento = "21  47  3807  8003832";
        const std::string xml = d->GetXML();
        ASSERT_TRUE(V33SchemaValid(xml, Cfdi33Schemas()));
        EXPECT_NE(xml.find("SubTotal=\"0\""), std::string::npos);
        EXPECT_NE(xml.find("NoIdentificacion=\"C&amp;1\""), std::string::npos);
        EXPECT_EQ(xml.find("Exportacion"), std::string::npos);
        EXPECT_EQ(xml.find("ObjetoImp"), std::string::npos);
        // GetXML changes the field itself, so this must be read after the call: USD becomes XXX
        // for the plain transfer and stays USD for the foreign-trade customer. The exchange rate
        // follows suit, being written only when USD is kept.
        EXPECT_EQ(d->Moneda, cce20 ? "USD" : "XXX");
        EXPECT_EQ(xml.find("TipoCambio") != std::string::npos, cce20);
        SaveAndSeal(*d, cce20 ? "33-carta-porte-cce20-customer" : "33-carta-porte");
    }
}

// ---- Retenciones 1.0 ------------------------------------------------------------

std::string Retention10Schemas(int key) {
    // Keys 14, 16 and 18 each add the one complement schema that belongs to them, after a bar; for
    // any other key the list is the base schema alone. A new complement key needs its line here
    // before its documents can be validated.
    std::string s = V33RetentionSchema("retencionpagov1.xsd");
    if (key == 14) s += "|" + V33RetentionSchema("dividendos/dividendos.xsd");
    if (key == 16) s += "|" + V33RetentionSchema("intereses/intereses.xsd");
    if (key == 18) s += "|" + V33RetentionSchema("pagosaextranjeros/pagosaextranjeros.xsd");
    return s;
}

// Turns the invoice fixture into a retention document with two payments and no complement data,
// which callers add for their key. The payment types are looked up in rows that V33Retentions
// inserts, so it is meant for tests of that fixture.
std::shared_ptr<clsDocument33> V33Retention(int16_t key) {
    auto d = V33Invoice();
    d->DocumentType = 83;
    d->TipoDeComprobante = "R";
    // Given with an offset so that the written date does not depend on the machine's clock zone;
    // IssueDateAlwaysCarriesItsOffset replaces it.
    d->Fecha = "2021-06-15T08:32:29-06:00";
    d->RetentionComplementTypeID = key;
    d->Receptor_Nacionalidad = "Nacional";
    d->Receptor_CURP = "";
    d->RetentionStartPeriodID = 1;
    d->RetentionEndPeriodID = 6;
    d->RetentionExerciseID = 2021;
    d->RetentionTotalAmountOperations = 1000.0;
    d->RetentionTotalTaxed = 1000.0;
    d->RetentionTotalExempt = 0.0;
    // Has to agree with the payments added below: two of 75.00 withheld make 150.00, and their
    // bases of 500.00 make the 1000.00 of operations.
    d->Total = 150.0;
    auto lines = d->DocumentItemsRetention();
    // These are the IDs of the catalogue rows, and the document shows their texts: 1 gives "Pago
    // definitivo" and 2 gives "Pago provisional".
    for (const char* type : {"1", "2"}) {
        auto l = lines->Add("IDNew");
        l->BaseTaxAmount = 500.0;
        l->TaxWithheld = 75.0;
        l->RetentionPaymentTypeID = type;
        l->RetentionTaxTypeID = "01";
    }
    return d;
}

class V33Retentions : public V33HostTest {
protected:
    void SetUp() override {
        // The base fixture comes first, since the inserts below need the host's database in place.
        V33HostTest::SetUp();
        // The tests refer to these rows by ID. Type 1 and 2 come from V33Retention, dividend type
        // 1 and country 1 from the cases, where country 1 must appear as its ISO2 code, US.
        Sql("INSERT INTO vwcboRetentionPaymentTypes (ID, Value) VALUES (1, 'Pago definitivo'), "
            "(2, 'Pago provisional')");
        Sql("INSERT INTO vwcboRetentionDividendTypes (ID, Custom1, Name) VALUES (1, '01', 'Dividendos')");
        Sql("INSERT INTO vwcboRetentionCountries (ID, ISO2, Name) VALUES (1, 'US', 'Estados Unidos')");
    }
};

// Checks that a key brings in its own complement and neither of the others, and that the receiver
// is written as national or foreign but not both.
TEST_F(V33Retentions, KeysAndReceivers) {
    struct Case {
        const char* name;
        int16_t key;
        std::function<void(clsDocument33&)> fill;
        std::vector<std::string> expected;
        std::vector<std::string> unexpected;
    };
    const Case cases[] = {
        {"33-retention-14-dividends", 14,
         [](clsDocument33& d) {
             d.DividendTypeID = 1;
             // Society type 2 must be written as "Sociedad Extranjera". The 12.5 set next is
             // expected without padding, unlike the two-decimal amounts of the invoices.
             d.SocietyTypeID = 2;
             d.NationalDividendRetention = 12.5;
         },
         {"CveRetenc=\"14\"", "TipoSocDistrDiv=\"Sociedad Extranjera\"", "MontISRAcredRetMexico=\"12.5\"",
          "TipoPagoRet=\"Pago definitivo\"", "TipoPagoRet=\"Pago provisional\"", "<retenciones:Nacional"},
         {"intereses", "pagosaextranjeros", "Addenda", "<retenciones:Extranjero"}},
        {"33-retention-16-interest", 16,
         [](clsDocument33& d) {
             // Two of the three yes/no attributes are set to SI here; the third is left at its
             // default and must still be written, as NO.
             d.InterestComeFromFinancialSystem = true;
             d.InterestCorrespondDerivativeFinancialOperations = true;
             d.TotalNominalInterest = 100.0;
         },
         {"SistFinanciero=\"SI\" RetiroAORESRetInt=\"NO\" OperFinancDerivad=\"SI\"", "MontIntNominal=\"100\""},
         {"dividendos", "pagosaextranjeros"}},
        {"33-retention-18-foreign", 18,
         [](clsDocument33& d) {
             // Lower case on purpose: the text must show "Extranjero", so the comparison cannot
             // depend on case. The legal representative's RFC below is likewise expected in
             // capitals.
             d.Receptor_Nacionalidad = "extranjero";
             d.Receptor_NumRegIdTrib = "123456789";
             d.Receptor_Nombre = "ACME INC";
             d.IsPaymentBeneficiary = false;
             d.ForeignCountryResidenceID = 1;
             d.ForeignTaxpayerTypeID = 1;
             d.ForeignPaymentDescription = "Regalias";
             d.RFCLegalRepresentative = "eku9003173c9";
             d.CURPLegalRepresentative = "XEXX010101HNEXXXA4";
             d.OfficialNameLegalRepresentative = "Representante";
             d.LegalRepresentativeTaxpayerTypeID = 1;
             d.PaymentDescriptionLegalRepresentative = "Regalias";
         },
         {"Nacionalidad=\"Extranjero\"", "<retenciones:Extranjero NumRegIdTrib=\"123456789\"",
          "PaisDeResidParaEfecFisc=\"US\"", "RFC=\"EKU9003173C9\""},
         {"dividendos", "intereses", "<retenciones:Nacional"}},
        // A payee without a legal representative: the empty group is left out.
        {"33-retention-18-payee-without-representative", 18,
         [](clsDocument33& d) {
             // The searched name keeps its prefix because "NoBeneficiario" alone contains
             // "Beneficiario"; with "pagosaextranjeros:" in front, the element that must be
             // present cannot match the one that must be absent.
             d.IsPaymentBeneficiary = true;
             d.ForeignCountryResidenceID = 1;
             d.ForeignTaxpayerTypeID = 1;
             d.ForeignPaymentDescription = "Regalias";
         },
         {"EsBenefEfectDelCobro=\"SI\"", "pagosaextranjeros:NoBeneficiario"},
         {"pagosaextranjeros:Beneficiario"}},
        // Any other key carries no complement and claims none.
        {"33-retention-01-no-complement", 1, [](clsDocument33&) {},
         {"CveRetenc=\"01\"",
          "xsi:schemaLocation=\"http://www.sat.gob.mx/esquemas/retencionpago/1 "
          "http://www.sat.gob.mx/esquemas/retencionpago/1/retencionpagov1.xsd\""},
         {"dividendos", "intereses", "pagosaextranjeros"}},
        {"33-retention-05-two-digits", 5, [](clsDocument33&) {}, {"CveRetenc=\"05\""}, {"CveRetenc=\"5\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = V33Retention(c.key);
        c.fill(*d);
        const std::string xml = d->GetXML();
        ASSERT_TRUE(V33SchemaValid(xml, Retention10Schemas(c.key))) << Messages().size();
        for (const auto& e : c.expected) EXPECT_NE(xml.find(e), std::string::npos) << e << "\n" << xml;
        for (const auto& e : c.unexpected) EXPECT_EQ(xml.find(e), std::string::npos) << e << "\n" << xml;
        // The text is stored in the document before sealing, a step the invoice tests do not take.
        d->XML = xml;
        SaveAndSeal(*d, c.name);
    }
    // Boxes pile up over the loop, so one check at the end covers every case.
    EXPECT_TRUE(Messages().empty());
}

// The schema requires the offset from UTC in FechaExp: a date with one is
// written as it stands; a date without one is the time at the issuer's place
// and takes the local clock zone's offset on that date (daylight saving time
// included where the zone kept it).
TEST_F(V33Retentions, IssueDateAlwaysCarriesItsOffset) {
    struct Case {
        const char* zone;
        const char* fecha;
        const char* fechaExp;
    };
    // The first row keeps -06:00 although the zone itself stood at -05:00 in June 2021, which
    // shows that a given offset wins. The row with a blank between date and time must come out
    // with a T.
    const Case cases[] = {
        {"America/Mexico_City", "2021-06-15T08:32:29-06:00", "2021-06-15T08:32:29-06:00"},
        {"America/Mexico_City", "2021-06-15T08:32:29+01:00", "2021-06-15T08:32:29+01:00"},
        {"America/Mexico_City", "2021-01-15T08:32:29", "2021-01-15T08:32:29-06:00"},
        {"America/Mexico_City", "2021-06-15T08:32:29", "2021-06-15T08:32:29-05:00"},
        {"America/Mexico_City", "2021-01-15 08:32:29", "2021-01-15T08:32:29-06:00"},
        {"America/Tijuana", "2021-01-15T08:32:29", "2021-01-15T08:32:29-08:00"},
        {"America/Cancun", "2021-06-15T08:32:29", "2021-06-15T08:32:29-05:00"},
    };
    // The zone outlives the test, so it is remembered and put back. The loop uses only non-fatal
    // checks; a fatal one would return early and leave the table's zone in force for later tests.
    const std::string previousZone = ClockZone();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.fecha);
        SetClockZone(c.zone);
        auto d = V33Retention(1);
        d->Fecha = c.fecha;
        const std::string xml = d->GetXMLRetention();
        EXPECT_TRUE(V33SchemaValid(xml, Retention10Schemas(1)));
        EXPECT_NE(xml.find(std::string("FechaExp=\"") + c.fechaExp + "\""), std::string::npos) << xml;
    }
    if (!previousZone.empty()) SetClockZone(previousZone);
    EXPECT_TRUE(Messages().empty());
}

// Both failures return an empty text and show one box each. The unknown nationality goes first,
// while the template can still be found; once the folder is switched, the missing template would
// be the error.
TEST_F(V33Retentions, FailuresAreShownAndGiveNoText) {
    auto d = V33Retention(14);
    d->Receptor_Nacionalidad = "Marciano";
    EXPECT_EQ(d->GetXMLRetention(), "");
    // A missing template.
    TempDir empty;
    // The folder exists but holds nothing, so the template cannot be loaded. The TempDir must stay
    // in scope until the call below has run.
    SetComponentFolder(empty.path().string());
    EXPECT_EQ(V33Retention(14)->GetXMLRetention(), "");
    const auto boxes = ui->CallsOf("MsgBox");
    // Fatal, because the lines below index both boxes; they are recorded in the order shown,
    // nationality first.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].title, "Aviso");
    EXPECT_NE(boxes[0].text.find("Se presentó un problema al crear el XML de retención para timbrar"),
              std::string::npos);
    EXPECT_NE(boxes[0].text.find("Nacionalidad"), std::string::npos);
    EXPECT_EQ(boxes[0].icon, vbCritical);
    EXPECT_EQ(boxes[1].text, "Error al cargar template de retención XML");
    EXPECT_EQ(boxes[1].title, "Aviso");
    EXPECT_EQ(boxes[1].icon, vbCritical);
}

TEST_F(V33Writers, TextThatDoesNotParseIsLoggedShownAndGivesNothing) {
    auto d = V33Invoice();
    // An unclosed tag in the line's own complement text, which spoils the whole document when it
    // is parsed.
    V33AddTaxedLine(*d, V33Line{})->Concepto_ComplementoConcepto = "<x";
    // A marker value: after the failure it must still be there, proving that GetXML does not
    // overwrite the stored text when it gives nothing.
    d->XML = "before";
    EXPECT_EQ(d->GetXML(), "");
    EXPECT_EQ(d->XML, "before");
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], "CFDI: No se pudo cargar el XML para generar el CFDI");
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].icon, vbInformation);
}

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

// Markup characters and "Ñ" in every text the CFDI writers take: the
// documents stay valid, each value is written escaped once, the fields keep
// their values, and a quote in a folio cannot add an attribute.
TEST_F(V33Writers, MarkupInEveryTextGivesValidDocumentsAndKeepsTheFields) {
    // Holds all five characters that XML escapes, plus "Ñ" spelled as its two UTF-8 bytes so that
    // the source file's encoding does not matter.
    const std::string odd = "A&B <C> \"D\" 'E' \xC3\x91";
    for (int type : {5, 44}) {
        SCOPED_TRACE(type);
        auto d = V33Invoice();
        d->DocumentType = type;
        if (type == 44) d->TipoDeComprobante = "T";
        d->Serie = odd;
        // Written unescaped, this would close Folio after the 7 and begin a second attribute named
        // Injected.
        d->Folio = "7\" Injected=\"1";
        d->CondicionesDePago = odd;
        d->Emisor_Nombre = odd;
        d->Receptor_Nombre = odd;
        V33Line l;
        l.noIdentificacion = odd;
        l.descripcion = odd;
        auto it = V33AddTaxedLine(*d, l);
        auto part = it->Partes()->Add("ID1");
        part->ClaveProdServ = "01010101";
        part->NoIdentificacion = odd;
        part->Cantidad = "1";
        part->Description = odd;
        auto rels = d->CfdiRelacionados();
        rels->TipoRelacion = "04";
        rels->Add("")->UUID = "A1B2C3D4-0000-4000-8000-000000000001";
        const std::string first = d->GetXML();
        ASSERT_TRUE(V33SchemaValid(first, Cfdi33Schemas()));
        // Escaping the fields in place would show here, since the second call would turn &amp;
        // into &amp;amp;. The comparisons below confirm the fields from the other side.
        EXPECT_EQ(first, d->GetXML()) << "a second call writes the same text";
        EXPECT_EQ(d->Serie, odd);
        EXPECT_EQ(d->Receptor_Nombre, odd);
        EXPECT_EQ(it->Concepto_Description, odd);
        EXPECT_EQ(part->Description, odd);
        auto dom = XmlDocument::Create();
        ASSERT_TRUE(dom->loadXML(first));
        // The prefix in the XPath queries means nothing until it is bound to the 3.3 namespace, so
        // this must precede the first selectSingleNode.
        dom->setProperty("SelectionNamespaces", Variant("xmlns:cfdi='http://www.sat.gob.mx/cfd/3'"));
        XmlNodeRef root = dom->selectSingleNode("/cfdi:Comprobante");
        // The parser undoes the escaping, so each attribute is compared with the raw value that
        // went in.
        EXPECT_EQ(Str(root->getAttribute("Folio")), d->Folio);
        EXPECT_TRUE(root->getAttribute("Injected").IsNull());
        EXPECT_EQ(Str(root->getAttribute("Serie")), odd);
        EXPECT_EQ(Str(dom->selectSingleNode("//cfdi:Receptor")->getAttribute("Nombre")), odd);
        EXPECT_EQ(Str(dom->selectSingleNode("//cfdi:Parte")->getAttribute("NoIdentificacion")), odd);
        EXPECT_EQ(V33CountOf(first, "&amp;amp;"), 0u);
        SaveAndSeal(*d, type == 44 ? "33-markup-carta-porte" : "33-markup-invoice");
    }
}

TEST_F(V33Retentions, MarkupInTheRetentionTextsIsEscapedOnce) {
    auto d = V33Retention(14);
    d->DividendTypeID = 1;
    d->Emisor_Nombre = "A&B <C> \"D\" \xC3\x91";
    d->Receptor_Nombre = "R&S";
    d->Folio = "9\" X=\"1";
    const std::string xml = d->GetXML();
    ASSERT_TRUE(V33SchemaValid(xml, Retention10Schemas(14)));
    EXPECT_NE(xml.find("NomDenRazSocE=\"A&amp;B &lt;C&gt; &quot;D&quot; \xC3\x91\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("NomDenRazSocR=\"R&amp;S\""), std::string::npos);
    // The folio 9" X="1 must stay inside its own attribute; a bare X="1" in the text would mean
    // its quote had ended the value.
    EXPECT_EQ(xml.find(" X=\"1\""), std::string::npos);
}

} // namespace
} // namespace fiscora::test
