// The Pagos 1.0 payment receipt of a 3.3 document on the reference host: the
// amounts take the decimals of the host payment's and each paid document's
// own currency from the catalogue, the SPEI chain goes with form 03 only,
// every text validates against cfdv33.xsd + Pagos10.xsd, and each receipt is
// left written and sealed under test-output/.
#include "tests/v33/V33Fixture.h"

#include "core/write/WriterChecks.h"
#include "model/clsPagos10.h"
#include "platform/runtime/Strings.h"

#include <functional>

namespace fiscora::test {
namespace {

// The last three digits of these UUIDs are the ids of the host documents that SetUp stores under
// them (101 to 104), so a UUID in a failure message leads straight to its row.
constexpr const char* kPaidInDollars = "A1B2C3D4-1111-4111-8111-000000000101";
constexpr const char* kPaidInEuros = "A1B2C3D4-2222-4222-8222-000000000102";
constexpr const char* kPaidInPesos = "A1B2C3D4-3333-4333-8333-000000000103";
constexpr const char* kPaidInYen = "A1B2C3D4-4444-4444-8444-000000000104";
// CurrencyID values of the engCurrency rows in SetUp. They are not the IDs of the catalogue table:
// 1 is EUR here and MXN there. The two tables agree only on the currency code, so a lookup by
// number would find the wrong row.
constexpr int kEur = 1, kUsd = 2, kMxn = 3, kJpy = 4;

// The receipt's root and its payments belong to two namespaces, so both schemas are needed, joined
// by the "|" that the validator takes as a separator.
std::string Pagos10Schemas() { return V33CfdSchema("3/cfdv33.xsd") + "|" + V33CfdSchema("Pagos/Pagos10.xsd"); }

class V33Pagos10 : public V33HostTest {
protected:
    // The base SetUp goes first: the inserts below create no tables and need the ones it leaves.
    void SetUp() override {
        V33HostTest::SetUp();
        // ZZZ is given to the host but not to the catalogue below, where ID 5 is XXX. The test of
        // unknown currencies depends on that gap.
        Sql("INSERT INTO engCurrency (CurrencyID, Code, Name) VALUES (1, 'EUR', 'Euro'), (2, 'USD', 'Dolar'), "
            "(3, 'MXN', 'Peso'), (4, 'JPY', 'Yen'), (5, 'ZZZ', 'Sin catalogo')");
        // Decimales decides how amounts are written: with 2, 3450.5 in pesos becomes "3450.50";
        // with 0, 1500 yen stays "1500".
        Sql("INSERT INTO vwcboAnexo20v33_Moneda (ID, Clave, Nombre, Decimales) VALUES (1, 'MXN', 'Peso', 2), "
            "(2, 'USD', 'Dolar', 2), (3, 'EUR', 'Euro', 2), (4, 'JPY', 'Yen', 0), (5, 'XXX', 'Sin moneda', 0)");
        AddPaidDocument(101, kUsd, kPaidInDollars);
        AddPaidDocument(102, kEur, kPaidInEuros);
        AddPaidDocument(103, kMxn, kPaidInPesos);
        AddPaidDocument(104, kJpy, kPaidInYen);
    }

    // Adds the host's own record of a payment, which a receipt reaches through the
    // FinancialOperationID given to V33AddPago. The currency here and the moneda given there are
    // set apart, so a test has to keep them in step, as with 501, kUsd and "USD".
    void AddPayment(int id, int currencyId) {
        Sql("INSERT INTO docFinancialOperation (FinancialOperationID, OwnedBusinessEntityID, BusinessEntityID, "
            "DateOperation, CurrencyID) VALUES (" +
            std::to_string(id) + ", 1, 10, '2021-06-14 10:00:00', " + std::to_string(currencyId) + ")");
    }

    // Stores a paid document in two rows: docDocument holds its currency and docDocumentCFD its
    // UUID, joined by DocumentID. A receipt knows just the UUID, so both rows are needed to get to
    // the currency. The UUID goes between quotes as it is and must contain none.
    void AddPaidDocument(int id, int currencyId, const char* uuid) {
        Sql("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, ModuleID, Folio, "
            "DateDocument, CurrencyID) VALUES (" +
            std::to_string(id) + ", 1, 10, 7, '" + std::to_string(id) + "', '2021-06-01 08:00:00', " +
            std::to_string(currencyId) + ")");
        Sql("INSERT INTO docDocumentCFD (DocumentID, CFDIFolioFiscal) VALUES (" + std::to_string(id) + ", '" + uuid +
            "')");
    }
};

// A payment receipt of customer 10 in the form the 3.3 payment loaders fill.
std::shared_ptr<clsDocument33> V33PaymentReceipt() {
    // Starts from the ordinary invoice and replaces what a receipt states differently, so a field
    // not named below keeps the invoice's value.
    auto d = V33Invoice();
    d->DocumentType = 31;
    d->DocumentID = 0;
    d->FinancialOperationID = 500;
    d->TipoDeComprobante = "P";
    d->Serie = "P";
    d->Folio = "500";
    // In a receipt the form of payment belongs to each payment (FormaDePagoP), so the root's form
    // and method are emptied.
    d->FormaPago.clear();
    d->MetodoPago.clear();
    // XXX is the code for no currency: the root's amounts are zero and each payment names its own
    // currency. The tests check that the writer leaves this field alone after looking up the
    // others.
    d->Moneda = "XXX";
    d->TipoCambio = 0;
    d->Receptor_UsoCFDI = "P01";
    // The line is worth zero because the money is stated in the payments. The markup test fetches
    // it again as item 1.
    V33Line l;
    l.clave = "84111506";
    l.noIdentificacion = "";
    l.claveUnidad = "ACT";
    l.unidad = "";
    l.descripcion = "Pago";
    l.valorUnitario = 0;
    l.importe = 0;
    V33AddLine(*d, l);
    return d;
}

// Adds a payment tied to host operation `operationId`, which must have been stored with AddPayment
// unless the test wants the lookup to fail. Monto is left for the caller to set.
std::shared_ptr<clsPago10> V33AddPago(clsDocument33& d, int operationId, const std::string& moneda, double rate,
                                      const std::string& forma) {
    // Count is read before the new entry exists, hence the + 1: the first payment gets the key
    // "P1", the second "P2".
    auto p = d.Pagos()->Add("P" + std::to_string(d.Pagos()->Count() + 1), "");
    p->FechaPago = "2021-06-14T10:00:00";
    p->FormaDePagoP = forma;
    p->MonedaP = moneda;
    p->TipoCambioP = rate;
    p->FinancialOperationID = operationId;
    return p;
}

// Adds a paid document under its UUID, which serves both as the collection key and as IdDocumento.
// The defaults describe a first instalment; a case changes what it needs on the returned object.
std::shared_ptr<clsDoctoRelacionado> V33AddDocto(clsPago10& p, const char* uuid, const std::string& moneda,
                                                 double saldoAnt, double pagado) {
    auto dr = p.DoctoRelacionados()->Add(uuid, "");
    dr->IdDocumento = uuid;
    dr->Serie = "A";
    // Here Count already includes the new entry, so the first folio is "F-1" with nothing added.
    dr->Folio = "F-" + std::to_string(p.DoctoRelacionados()->Count());
    dr->MonedaDR = moneda;
    dr->MetodoDePagoDR = "PPD";
    dr->NumParcialidad = 1;
    dr->ImpSaldoAnt = saldoAnt;
    dr->ImpPagado = pagado;
    // The balance follows from the other two amounts: 200.5 - 75.25 gives 125.25, which the first
    // case expects in the text.
    dr->ImpSaldoInsoluto = saldoAnt - pagado;
    // These flags ask for the three amounts to be written. The yen document turns one of them off
    // to show that its attribute then stays out.
    dr->ImpSaldoAntRequerido = dr->ImpPagadoRequerido = dr->ImpSaldoInsolutoRequerido = true;
    return dr;
}

TEST_F(V33Pagos10, ReceiptTable) {
    AddPayment(500, kMxn);
    AddPayment(501, kUsd);
    // Fragments are searched as plain text. One that spans several attributes therefore also fixes
    // their order and shows that nothing was written between them; an unexpected one must be
    // absent from the whole document.
    struct Case {
        const char* name;
        std::function<void(clsDocument33&)> fill;
        std::vector<std::string> expected;
        std::vector<std::string> unexpected;
    };
    const Case cases[] = {
        // Pesos by SPEI paying a dollar and a euro invoice: the chain of the
        // transfer is written (CadPago in upper case), each paid document's
        // amounts with its own currency's decimals.
        {"33-pago10-mxn-spei-pays-usd-and-eur",
         [](clsDocument33& d) {
             // Pesos at rate 1 must leave TipoCambioP out. The dollar payment at rate 1 in the
             // last case does write it as "1.00", so the currency decides and not the rate.
             auto p = V33AddPago(d, 500, "MXN", 1, "03");
             p->Monto = 3450.5;
             p->NumOperacion = "SPEI-778899";
             // Given in lower case on purpose: the text must carry BMN930209927.
             p->RfcEmisorCtaOrd = "bmn930209927";
             p->CtaOrdenante = "012180001234567891";
             p->RfcEmisorCtaBen = "BBA830831LJ2";
             p->CtaBeneficiario = "002180009876543219";
             p->TipoCadPago = "01";
             p->CertPago = "QUJDREVG";
             p->CadPago = "||1|abc|012180001234567891||";
             p->SelloPago = "U0VMTE8=";
             // Paid in full, so the balance is zero and must still be written, as "0.00".
             auto usd = V33AddDocto(*p, kPaidInDollars, "USD", 100, 100);
             // The rate does not follow the currency's decimals: 0.05 and 0.0425 are expected with
             // the digits they have.
             usd->TipoCambioDR = 0.05;
             auto eur = V33AddDocto(*p, kPaidInEuros, "EUR", 200.5, 75.25);
             eur->TipoCambioDR = 0.0425;
             eur->NumParcialidad = 3;
         },
         {"MonedaP=\"MXN\" Monto=\"3450.50\"", "TipoCadPago=\"01\"", "CertPago=\"QUJDREVG\"",
          "CadPago=\"||1|ABC|012180001234567891||\"", "SelloPago=\"U0VMTE8=\"", "RfcEmisorCtaOrd=\"BMN930209927\"",
          "MonedaDR=\"USD\" TipoCambioDR=\"0.05\"", "ImpSaldoAnt=\"100.00\" ImpPagado=\"100.00\" ImpSaldoInsoluto=\"0.00\"",
          "MonedaDR=\"EUR\" TipoCambioDR=\"0.0425\" MetodoDePagoDR=\"PPD\" NumParcialidad=\"3\"",
          "ImpSaldoAnt=\"200.50\" ImpPagado=\"75.25\" ImpSaldoInsoluto=\"125.25\""},
         {"TipoCambioP"}},
        // Dollars by cheque paying a peso and a yen invoice: no chain even
        // when the payment carries one; the yen amounts have no decimals.
        {"33-pago10-usd-cheque-pays-mxn-and-jpy",
         [](clsDocument33& d) {
             auto p = V33AddPago(d, 501, "USD", 20.5, "02");
             p->Monto = 150;
             p->NomBancoOrdExt = "Banco del Exterior";
             p->TipoCadPago = "01";
             p->CadPago = "||1|abc||";
             auto mxn = V33AddDocto(*p, kPaidInPesos, "MXN", 2050, 2050);
             mxn->TipoCambioDR = 20.5;
             // 1500 less 1000 leaves 500, and yen amounts must come out as "1000" and "500",
             // without a decimal point.
             auto jpy = V33AddDocto(*p, kPaidInYen, "JPY", 1500, 1000);
             jpy->TipoCambioDR = 0.18;
             // A zero instalment number leaves its attribute out, as does the flag on the next
             // line. The expected fragment therefore runs from MetodoDePagoDR straight to
             // ImpPagado.
             jpy->NumParcialidad = 0;
             jpy->ImpSaldoAntRequerido = false;
         },
         {"MonedaP=\"USD\" TipoCambioP=\"20.50\" Monto=\"150.00\"", "ImpSaldoInsoluto=\"0.00\"",
          "MonedaDR=\"JPY\" TipoCambioDR=\"0.18\" MetodoDePagoDR=\"PPD\" ImpPagado=\"1000\" ImpSaldoInsoluto=\"500\""},
         {"TipoCadPago", "CadPago", "ImpSaldoAnt=\"1500\""}},
        // Two payments, one of them without paid documents, and a related
        // CFDI that the receipt replaces.
        {"33-pago10-two-payments-related",
         [](clsDocument33& d) {
             auto rel = d.CfdiRelacionados();
             rel->TipoRelacion = "04";
             rel->Add("")->UUID = "A1B2C3D4-9999-4999-8999-000000000999";
             V33AddPago(d, 500, "MXN", 1, "01")->Monto = 10;
             V33AddDocto(*V33AddPago(d, 501, "USD", 1, "01"), kPaidInDollars, "USD", 10, 10);
         },
         {"<cfdi:CfdiRelacionados TipoRelacion=\"04\">", "MonedaP=\"USD\" TipoCambioP=\"1.00\""},
         {}},
    };
    // Each case fills a receipt of its own, while the host rows stay the same for the whole table.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = V33PaymentReceipt();
        c.fill(*d);
        const std::string xml = d->GetXMLPago();
        // A failed ASSERT leaves the whole test, so the cases after an invalid text do not run.
        ASSERT_TRUE(V33SchemaValid(xml, Pagos10Schemas()));
        EXPECT_EQ(d->XML, xml);
        for (const auto& e : c.expected) EXPECT_NE(xml.find(e), std::string::npos) << e << "\n" << xml;
        for (const auto& e : c.unexpected) EXPECT_EQ(xml.find(e), std::string::npos) << e << "\n" << xml;
        EXPECT_NE(xml.find("Moneda=\"XXX\""), std::string::npos);
        // The currencies looked up stay with the writer: a second call (a
        // loader building the text again) writes the same root.
        EXPECT_EQ(d->Moneda, "XXX");
        EXPECT_EQ(d->GetXMLPago(), xml);
        // Comes after the comparisons, so they all see the text just as the writer gave it.
        SaveAndSeal(*d, c.name);
    }
    EXPECT_TRUE(Messages().empty());
}

// Markup in every text the receipt takes: valid, each value escaped once,
// the fields unchanged, and a quote in a folio adds no attribute.
TEST_F(V33Pagos10, MarkupIsEscapedOnceAndTheFieldsKeepTheirValues) {
    AddPayment(500, kMxn);
    // Holds the five characters that XML escapes and the two UTF-8 bytes of Ñ, so wrong escaping
    // and wrong encoding both show.
    const std::string odd = "A&B <C> \"D\" 'E' \xC3\x91";
    auto d = V33PaymentReceipt();
    d->Serie = odd;
    // Pasted in without escaping, this would read Folio="7" Injected="1": the first quote closes
    // the folio and the rest becomes an attribute of its own.
    d->Folio = "7\" Injected=\"1";
    d->Emisor_Nombre = odd;
    d->Receptor_Nombre = odd;
    auto line = d->DocumentItems()->Item(Variant(int32_t{1}));
    line->Concepto_NoIdentificacion = odd;
    auto part = line->Partes()->Add("ID1");
    part->ClaveProdServ = "84111506";
    part->NoIdentificacion = odd;
    part->Cantidad = "1";
    part->Description = odd;
    auto p = V33AddPago(*d, 500, "MXN", 1, "03");
    p->Monto = 10;
    p->NumOperacion = odd;
    p->NomBancoOrdExt = odd;
    // An ampersand is a legitimate character in an RFC, so it has to survive here as well.
    p->RfcEmisorCtaOrd = "K&A010101AB1";
    p->TipoCadPago = "01";
    p->CadPago = odd;
    auto dr = V33AddDocto(*p, kPaidInPesos, "MXN", 10, 10);
    dr->Serie = "S&1";
    dr->Folio = "F\"<1>";

    const std::string xml = d->GetXMLPago();
    ASSERT_TRUE(V33SchemaValid(xml, Pagos10Schemas()));
    // Escaping "&" once gives "&amp;"; escaping that result again gives the sequence searched for
    // here.
    EXPECT_EQ(V33CountOf(xml, "&amp;amp;"), 0u);
    // The fields must keep the raw text: if the writer stored escaped values back, a second call
    // would escape them again.
    EXPECT_EQ(d->Serie, odd);
    EXPECT_EQ(p->NomBancoOrdExt, odd);
    EXPECT_EQ(dr->Folio, "F\"<1>");
    auto dom = XmlDocument::Create();
    ASSERT_TRUE(dom->loadXML(xml));
    // The prefixes used in the paths below have to be declared to the DOM before the first
    // selection.
    dom->setProperty("SelectionNamespaces", Variant("xmlns:cfdi='http://www.sat.gob.mx/cfd/3' "
                                                    "xmlns:pago10='http://www.sat.gob.mx/Pagos'"));
    XmlNodeRef root = dom->selectSingleNode("/cfdi:Comprobante");
    // Parsing undoes the escaping, so the values read back are compared with the raw ones.
    EXPECT_EQ(Str(root->getAttribute("Folio")), d->Folio);
    EXPECT_TRUE(root->getAttribute("Injected").IsNull());
    XmlNodeRef pago = dom->selectSingleNode("//pago10:Pago");
    EXPECT_EQ(Str(pago->getAttribute("NomBancoOrdExt")), odd);
    EXPECT_EQ(Str(pago->getAttribute("NumOperacion")), odd);
    EXPECT_EQ(Str(pago->getAttribute("RfcEmisorCtaOrd")), "K&A010101AB1");
    // Upper case has to be applied before escaping. The other way round, "&amp;" would turn into
    // "&AMP;", which is not an XML entity.
    EXPECT_EQ(Str(pago->getAttribute("CadPago")), UCase(odd));
    XmlNodeRef docto = dom->selectSingleNode("//pago10:DoctoRelacionado");
    EXPECT_EQ(Str(docto->getAttribute("Serie")), "S&1");
    EXPECT_EQ(Str(docto->getAttribute("Folio")), "F\"<1>");
    EXPECT_EQ(Str(dom->selectSingleNode("//cfdi:Parte")->getAttribute("Descripcion")), odd);
    SaveAndSeal(*d, "33-pago10-markup");
}

// What the host does not know stops the writer with an error that names it,
// never amounts written with no decimals.
TEST_F(V33Pagos10, UnknownPaymentsDocumentsAndCurrenciesStopTheWriterNamingThem) {
    AddPayment(500, kMxn);
    AddPayment(502, 5);  // ZZZ: no catalogue row
    // Paid by payment 500 in pesos, whose own lookup succeeds, so the error can come only from the
    // paid document's currency.
    AddPaidDocument(105, 5, "A1B2C3D4-5555-4555-8555-000000000105");
    const std::string unknownUuid = "A1B2C3D4-DEAD-4EAD-8EAD-00000000DEAD";
    struct Case {
        const char* name;
        std::function<void(clsDocument33&)> fill;
        std::string named;
    };
    // Each case leaves one thing the host cannot find, and `named` is the text the error must
    // quote. The UUID with quotes has to end like any other unknown UUID, reported whole.
    const Case cases[] = {
        {"paid UUID unknown",
         [&](clsDocument33& d) { V33AddDocto(*V33AddPago(d, 500, "MXN", 1, "01"), unknownUuid.c_str(), "MXN", 1, 1); },
         unknownUuid},
        {"quote in the paid UUID",
         [](clsDocument33& d) { V33AddDocto(*V33AddPago(d, 500, "MXN", 1, "01"), "x' OR '1'='1", "MXN", 1, 1); },
         "x' OR '1'='1"},
        {"payment unknown", [](clsDocument33& d) { V33AddPago(d, 999, "MXN", 1, "01"); }, "pago 999"},
        {"payment currency without catalogue row", [](clsDocument33& d) { V33AddPago(d, 502, "ZZZ", 1, "01"); },
         "\"ZZZ\""},
        {"paid document's currency without catalogue row",
         [](clsDocument33& d) {
             V33AddDocto(*V33AddPago(d, 500, "MXN", 1, "01"), "A1B2C3D4-5555-4555-8555-000000000105", "ZZZ", 1, 1);
         },
         "\"ZZZ\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = V33PaymentReceipt();
        c.fill(*d);
        // Stays empty when nothing is thrown, and then the search for `named` below fails. That is
        // how a writer that does not stop is noticed.
        std::string description;
        try {
            d->GetXMLPago();
        } catch (const ComError& e) {
            // The number is the same in all the cases, so only the description tells them apart.
            EXPECT_EQ(e.Number(), kRefusedDocumentField);
            description = e.Description();
        }
        EXPECT_NE(description.find(c.named), std::string::npos) << description;
        // The root's currency must be intact even when the writer stops halfway through its
        // lookups.
        EXPECT_EQ(d->Moneda, "XXX");
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(V33Pagos10, TextThatDoesNotParseIsShownAndGivesNothing) {
    auto d = V33PaymentReceipt();
    // An unclosed tag in the line's complement is enough to break the whole text. No payment is
    // added, so no currency lookup can stop the writer first.
    d->DocumentItems()->Item(Variant(int32_t{1}))->Concepto_ComplementoConcepto = "<x";
    // Set beforehand to show that a failure empties the field instead of leaving an earlier text
    // in it.
    d->XML = "before";
    EXPECT_EQ(d->GetXMLPago(), "");
    EXPECT_EQ(d->XML, "");
    const auto boxes = ui->CallsOf("MsgBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "No se pudo cargar el XML modelo para generar el CFDI");
    EXPECT_EQ(boxes[0].title, "CFDI");
    EXPECT_EQ(boxes[0].icon, vbInformation);
}

TEST_F(V33Pagos10, WrittenByName) {
    AddPayment(500, kMxn);
    auto d = V33PaymentReceipt();
    V33AddPago(*d, 500, "MXN", 1, "01")->Monto = 1;
    std::vector<Variant> none;
    // Takes the route of a caller that knows the method only by its name: no arguments, and the
    // text comes back inside a Variant.
    const Variant xml = d->InvokeMember("GetXMLPago", vbcall::Method, none);
    EXPECT_TRUE(V33SchemaValid(Str(xml), Pagos10Schemas()));
}

} // namespace
} // namespace fiscora::test
