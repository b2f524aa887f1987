// Every payment of the demo as a Pagos 1.0 receipt of a host set to 3.3:
// the nodes in order with their related documents, the authority's schemas
// and rules; loading writes nothing to the host; several payments in one
// receipt. The drivers stamp them in test_payments33_drivers.cpp.
#include "tests/payments33/Payments33Fixture.h"


namespace fiscora::test {
namespace {

// One DoctoRelacionado as the loader should fill it. The three amounts are in the document's own
// currency and satisfy saldoAnt - pagado = insoluto, for example 3480 - 1000 = 2480. tipoCambioDR
// is 0 in the rows where document and payment share a currency.
struct RelatedExpected {
    int document;
    const char* monedaDR;
    double tipoCambioDR;
    int parcialidad;
    double saldoAnt, pagado, insoluto;
};
// One payment node. tipoCambioP is pesos per unit of monedaP, so 1 for MXN, and monto is in
// monedaP; related must follow the order of the receipt, since ExpectNodes compares by position.
struct NodeExpected {
    const char* form;
    const char* monedaP;
    double tipoCambioP;
    double monto;
    std::vector<RelatedExpected> related;
};
struct DemoCase {
    int operation;
    const char* name;
    std::vector<NodeExpected> nodes;
    // Stays last with a default so that a case can leave it out. False means CheckPagos10 must
    // report exactly one problem, not that the checks are skipped.
    bool checkerAgrees = true;
};

// Built once and shared by reference; the loading test also makes its ID list from it. Where a
// case has two nodes on one invoice, the second starts from the first's balance: 6830 goes 2320 -
// 1160 = 1160, then 1160 - 1160 = 0 as instalment 2.
const std::vector<DemoCase>& DemoCases() {
    static const std::vector<DemoCase> cases = {
        {6801, "one-invoice-in-full", {{"03", "MXN", 1, 1160, {{6001, "MXN", 0, 1, 1160, 1160, 0}}}}},
        {6811, "instalment-1-of-3", {{"03", "MXN", 1, 1000, {{6002, "MXN", 0, 1, 3480, 1000, 2480}}}}},
        {6812, "instalment-2-of-3", {{"03", "MXN", 1, 1500, {{6002, "MXN", 0, 2, 2480, 1500, 980}}}}},
        {6813, "instalment-3-of-3", {{"03", "MXN", 1, 980, {{6002, "MXN", 0, 3, 980, 980, 0}}}}},
        {6803, "several-invoices",
         {{"03", "MXN", 1, 990, {{6003, "MXN", 0, 1, 580, 580, 0}, {6004, "MXN", 0, 1, 410, 410, 0}}}}},
        {6805, "usd-invoice-paid-in-mxn", {{"03", "MXN", 1, 2030, {{6005, "USD", 0.057143, 1, 116, 116, 0}}}}},
        // A peso invoice paid in dollars: the related rate is 1 by the
        // loader's rule for a peso document, so the checker finds the peso
        // amount above the dollar Monto. The loader's rule is kept.
        {6806, "mxn-invoice-paid-in-usd", {{"03", "USD", 17.4, 100, {{6006, "MXN", 1, 1, 1740, 1740, 0}}}}, false},
        {6807, "eur-invoice-paid-in-usd", {{"03", "USD", 17, 129.65, {{6007, "EUR", 17.0 / 19.0, 1, 116, 116, 0}}}}},
        {6830, "factoring",
         {{"03", "MXN", 1, 1160, {{6030, "MXN", 0, 1, 2320, 1160, 1160}}},
          {"17", "MXN", 1, 1160, {{6030, "MXN", 0, 2, 1160, 1160, 0}}}}},
        {6840, "customer-credit-note",
         {{"03", "MXN", 1, 1160, {{6040, "MXN", 0, 1, 2320, 1160, 1160}}},
          {"17", "MXN", 1, 580, {{6040, "MXN", 0, 2, 1160, 580, 580}}}}},
        {6870, "supplier-credit-note",
         {{"03", "MXN", 1, 1160, {{6070, "MXN", 0, 1, 2320, 1160, 1160}}},
          {"17", "MXN", 1, 580, {{6070, "MXN", 0, 2, 1160, 580, 580}}}}},
    };
    return cases;
}

// The ASSERT lines leave only this helper, so after a wrong node count the calling test still goes
// on to check the XML.
void ExpectNodes(clsDocument33& doc, const DemoCase& c) {
    const auto nodes = Nodes(doc);
    // Must stop here on a mismatch, because the loop indexes both lists with the same n.
    ASSERT_EQ(nodes.size(), c.nodes.size());
    for (size_t n = 0; n < nodes.size(); ++n) {
        SCOPED_TRACE("node " + std::to_string(n + 1));
        auto& p = *nodes[n];
        const auto& e = c.nodes[n];
        EXPECT_EQ(p.FechaPago.size(), 19u);
        EXPECT_EQ(p.FormaDePagoP, e.form);
        EXPECT_EQ(p.MonedaP, e.monedaP);
        EXPECT_NEAR(p.TipoCambioP, e.tipoCambioP, 1e-9);
        EXPECT_NEAR(p.Monto, e.monto, 1e-9);
        auto docs = p.DoctoRelacionados();
        ASSERT_EQ(static_cast<size_t>(docs->Count()), e.related.size());
        for (size_t i = 0; i < e.related.size(); ++i) {
            // Numeric keys of this collection count from 1, so i = 0 asks for Item(1).
            const auto dr = docs->Item(Variant(static_cast<int32_t>(i + 1)));
            const auto& r = e.related[i];
            SCOPED_TRACE(r.document);
            EXPECT_EQ(dr->IdDocumento, HostDemoPayments::Uuid(r.document));
            EXPECT_EQ(dr->Serie, "F");
            EXPECT_EQ(dr->Folio, std::to_string(r.document));
            EXPECT_EQ(dr->MonedaDR, r.monedaDR);
            // Looser than the amounts because the table holds a rounded rate: 116 / 2030 is
            // 0.05714286 against 0.057143, a gap of about 1.4e-7 that a 1e-9 tolerance would
            // refuse.
            EXPECT_NEAR(dr->TipoCambioDR, r.tipoCambioDR, 1e-6);
            EXPECT_EQ(dr->MetodoDePagoDR, "PPD");
            EXPECT_EQ(dr->NumParcialidad, r.parcialidad);
            EXPECT_NEAR(dr->ImpSaldoAnt, r.saldoAnt, 1e-9);
            EXPECT_NEAR(dr->ImpPagado, r.pagado, 1e-9);
            EXPECT_NEAR(dr->ImpSaldoInsoluto, r.insoluto, 1e-9);
            EXPECT_TRUE(dr->ImpSaldoAntRequerido && dr->ImpSaldoInsolutoRequerido);
        }
    }
}

TEST_F(Payments33Test, EveryDemoPaymentLoadsAsAPagos10Receipt) {
    for (const auto& c : DemoCases()) {
        SCOPED_TRACE(c.name);
        auto doc = LoadOne(c.operation);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->TipoDeComprobante, "P");
        EXPECT_EQ(doc->Moneda, "XXX");
        EXPECT_EQ(doc->Receptor_UsoCFDI, "P01");
        EXPECT_FALSE(doc->LoadFailed);
        ExpectNodes(*doc, c);
        // CP01 is the CFDI 4.0 use code for payments; a 3.3 receipt carries P01, so finding it
        // would mean 4.0 values had leaked in.
        EXPECT_EQ(doc->XML.find("CP01"), std::string::npos);
        EXPECT_NE(doc->XML.find("xmlns:pago10=\"http://www.sat.gob.mx/Pagos\""), std::string::npos);
        EXPECT_TRUE(V33SchemaValid(doc->XML, Payments33Schemas(false)));
        const auto problems = CheckPagos10(doc->XML);
        if (c.checkerAgrees) {
            EXPECT_TRUE(IsSoundReceipt33(doc->XML));
        } else {
            // For 6806 the rate of 1 makes 1740 pesos count as 1740 dollars against a Monto of
            // 100. The count is asserted first because the next line reads problems[0].
            ASSERT_EQ(problems.size(), 1u) << doc->XML;
            EXPECT_NE(problems[0].find("exceed Monto"), std::string::npos) << problems[0];
        }
        EXPECT_EQ(doc->NombreArchivoDestino, "EKU9003173C9_COBRO_CLIENTE_CFDi-P" + std::to_string(c.operation) + "_" +
                                                 doc->Receptor_RFC);
        KeepReceipt33(c.name, doc->XML);
    }
}

// Takes the host's state once before any load and compares it after two rounds of single and
// merged loading, so a write by either path shows up.
TEST_F(Payments33Test, LoadingWritesNothingToTheHost) {
    const std::string before = HostPaymentState();
    std::string all;
    // Leaves a trailing comma; the count check below also proves that it adds no extra document.
    for (const auto& c : DemoCases()) all += std::to_string(c.operation) + ",";
    for (int pass = 0; pass < 2; ++pass) {
        auto docs = Load(all);
        EXPECT_EQ(docs->Count(), static_cast<int32_t>(DemoCases().size()));
        EXPECT_TRUE(docs->RespuestaError.empty()) << docs->RespuestaError;
        auto merged = LoadMerged("6811,6812,6813");
        EXPECT_EQ(merged->Count(), 1);
    }
    EXPECT_EQ(HostPaymentState(), before);
}

TEST_F(Payments33Test, ThreeInstalmentsMergeIntoOneReceipt) {
    auto docs = LoadMerged("6811,6812,6813");
    ASSERT_EQ(docs->Count(), 1);
    // The merged receipt is found under the first operation of the list, with the prefix ID.
    auto doc = docs->Item(Variant("ID6811"));
    ASSERT_TRUE(doc);
    EXPECT_TRUE(IsSoundReceipt33(doc->XML));
    EXPECT_EQ(doc->XML, doc->CFDFileXML);
    auto dom = XmlDocument::Create();
    ASSERT_TRUE(dom->loadXML(doc->XML));
    // Matching on local-name() avoids registering the pago10 prefix. The nodes come in document
    // order from all Pago elements, so this does not fix how many Pago nodes hold them.
    auto related = dom->selectNodes("//*[local-name()='Pago']/*[local-name()='DoctoRelacionado']");
    ASSERT_EQ(related->length(), 3);
    // Compared as text, so the two decimals count too. Each row's last amount opens the next one:
    // 3480.00, 2480.00, 980.00, then 0.00.
    const char* expected[][4] = {{"1", "3480.00", "1000.00", "2480.00"},
                                 {"2", "2480.00", "1500.00", "980.00"},
                                 {"3", "980.00", "980.00", "0.00"}};
    for (long i = 0; i < 3; ++i) {
        auto dr = related->item(i);
        EXPECT_EQ(Str(dr->getAttribute("NumParcialidad")), expected[i][0]);
        EXPECT_EQ(Str(dr->getAttribute("ImpSaldoAnt")), expected[i][1]);
        EXPECT_EQ(Str(dr->getAttribute("ImpPagado")), expected[i][2]);
        EXPECT_EQ(Str(dr->getAttribute("ImpSaldoInsoluto")), expected[i][3]);
    }
    KeepReceipt33("merged-three-instalments", doc->XML);
}

} // namespace
} // namespace fiscora::test
