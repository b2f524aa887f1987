// The Pagos 1.0 receipt written from a 4.0 document, validated against
// cfdv33.xsd + Pagos10.xsd.
#include "tests/v40/test_v40b_Support.h"

#include "cfdi_v40/clsDocument40.h"
#include "model/clsCfdiRelacionados40.h"
#include "model/clsDocumentItems40.h"

#include <gtest/gtest.h>

#include <string>

namespace fiscora::test {
namespace {

constexpr const char* kPagos10UuidA = "11111111-AAAA-4AAA-8AAA-000000000001";
constexpr const char* kPagos10UuidB = "22222222-BBBB-4BBB-8BBB-000000000002";

std::shared_ptr<clsDocument40> NewPagos10Receipt() {
    auto d = NewPaymentReceipt(500);
    d->Receptor_UsoCFDI = "P01";
    return d;
}

TEST(V40bPagos10, ReceiptsValidateAgainstTheSchemas) {
    V40bHost host;
    host.AddPayment(500, kMxn, 1);
    host.AddPayment(501, kUsd, 20);
    host.AddPayment(502, kJpy, 0.18);
    host.AddDocument(101, kMxn, 1, kPagos10UuidA, "02", 1160);
    host.AddDocument(102, kUsd, 20, kPagos10UuidB, "02", 116);

    auto d = NewPagos10Receipt();
    d->xsi = "http://other other.xsd";
    d->xmlns = "xmlns:other=\"http://other\"";
    d->Emisor_Nombre = "KEMPER & URGATE";
    auto rel = d->CfdiRelacionados();
    rel->TipoRelacion = "04";
    for (const char* uuid : {kPagos10UuidA, kPagos10UuidB}) {
        auto r = rel->Add(uuid);
        r->UUID = uuid;
        r->TipoRelacion = "01";
    }
    // MXN at exactly 1, with the payment chain left out (form 01).
    auto p1 = AddPago(*d, 500, "MXN", 1, "01");
    p1->Monto = 1500;
    p1->TipoCadPago = "01";
    auto dr1 = AddDocto(*p1, 101, kPagos10UuidA, "MXN", 1500, 1500);
    dr1->ImpSaldoInsoluto = 0;
    // USD at 20, a document in dollars with its rate and no amounts.
    auto p2 = AddPago(*d, 501, "USD", 20);
    p2->Monto = 116;
    auto dr2 = AddDocto(*p2, 102, kPagos10UuidB, "USD", 0, 0);
    dr2->TipoCambioDR = 1;
    dr2->NumParcialidad = 0;
    dr2->ImpSaldoAntRequerido = dr2->ImpPagadoRequerido = dr2->ImpSaldoInsolutoRequerido = false;
    // A currency without decimals.
    auto p3 = AddPago(*d, 502, "JPY", 0.18);
    p3->Monto = 1500;

    const std::string xml = d->GetXMLPago();
    SaveCase("pago10_on_40_document", xml);
    EXPECT_TRUE(IsSchemaValid(xml, Pagos10Schemas()));
    EXPECT_EQ(d->XML, xml);
    EXPECT_EQ(AttrOf(xml, "cfdi:Comprobante", "Version"), "3.3");
    // Only the Pagos 1.0 pair and declaration remain of the document's own.
    EXPECT_EQ(xml.find("other"), std::string::npos);
    EXPECT_NE(xml.find("http://www.sat.gob.mx/Pagos http://www.sat.gob.mx/sitio_internet/cfd/Pagos/Pagos10.xsd"),
              std::string::npos);
    EXPECT_EQ(CountOf(xml, "<cfdi:CfdiRelacionado "), 2u);
    EXPECT_EQ(AttrOf(xml, "cfdi:CfdiRelacionados", "TipoRelacion"), "04");
    EXPECT_EQ(xml.find("TipoCadPago"), std::string::npos);
    EXPECT_EQ(AttrOf(xml, "pago10:Pago", "Monto"), "1500.00");
    EXPECT_NE(xml.find("MonedaP=\"USD\" TipoCambioP=\"20.00\" Monto=\"116.00\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("MonedaP=\"JPY\" TipoCambioP=\"0.18\" Monto=\"1500\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("TipoCambioDR=\"1\""), std::string::npos) << xml;
    EXPECT_EQ(CountOf(xml, "ImpSaldoAnt="), 1u);
    EXPECT_EQ(CountOf(xml, "NumParcialidad="), 1u);
    // The record's names stay as they were.
    EXPECT_EQ(d->Emisor_Nombre, "KEMPER & URGATE");
    EXPECT_EQ(AttrOf(xml, "cfdi:Emisor", "Nombre"), "KEMPER &amp; URGATE");
}

TEST(V40bPagos10, ConceptTaxesAndComplement) {
    V40bHost host;
    host.AddPayment(500, kMxn, 1);
    auto d = NewPagos10Receipt();
    // A concept with a 16 % transfer and one without transfers but with a
    // withholding (no taxes node at all).
    auto items = d->DocumentItems();
    auto first = items->Item(Variant(int32_t{1}));
    AddTax(*first->ImpuestosTrasladados(), {"002", "Tasa", 0.16, 100, 16});
    first->Concepto_ComplementoConcepto =
        "<iedu:instEducativas xmlns:iedu=\"http://www.sat.gob.mx/iedu\" version=\"1.0\" nombreAlumno=\"Ana\" "
        "CURP=\"XEXX010101HNEXXXA4\" nivelEducativo=\"Primaria\" autRVOE=\"1234\"/>";
    ItemSpec s;
    s.unidad = "Caja & <bolsa>";
    auto second = AddItem(*d, s);
    AddTax(*second->ImpuestosRetenidos(), {"001", "Tasa", 0.10, 100, 10});
    AddPago(*d, 500, "MXN", 1)->Monto = 10;
    const std::string xml = d->GetXMLPago();
    SaveCase("pago10_concept_taxes", xml);
    EXPECT_TRUE(IsSchemaValid(xml, Pagos10Schemas() + "|" + SatSchema("iedu/iedu.xsd")));
    EXPECT_EQ(CountOf(xml, "<cfdi:Impuestos>"), 1u);
    EXPECT_NE(xml.find("TasaOCuota=\"0.160000\""), std::string::npos);
    EXPECT_NE(xml.find("<cfdi:ComplementoConcepto><iedu:instEducativas"), std::string::npos);
}

TEST(V40bPagos10, NoPaymentsGivesAnEmptyPagosElement) {
    V40bHost host;
    auto d = NewPagos10Receipt();
    const std::string xml = d->GetXMLPago();
    EXPECT_NE(xml.find("<pago10:Pagos Version=\"1.0\"/>"), std::string::npos) << xml;
}

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

// The 4.0 document's receipt leaves each currency it looks up in `Moneda`
// (the 3.3 document's keeps its own); what the host does not know stops it
// naming the paid UUID.
TEST(V40bPagos10, LookedUpCurrencyStaysInMonedaAndAnUnknownUuidIsNamed) {
    V40bHost host;
    host.AddPayment(500, kMxn, 1);
    host.AddDocument(102, kUsd, 20, kPagos10UuidB, "02", 116);
    auto d = NewPagos10Receipt();
    AddDocto(*AddPago(*d, 500, "MXN", 1, "01"), 102, kPagos10UuidB, "USD", 116, 116);
    const std::string xml = d->GetXMLPago();
    EXPECT_NE(xml.find("Moneda=\"XXX\""), std::string::npos);
    EXPECT_EQ(d->Moneda, "USD");

    auto unknown = NewPagos10Receipt();
    AddDocto(*AddPago(*unknown, 500, "MXN", 1, "01"), 103, kPagos10UuidA, "MXN", 1, 1);
    try {
        unknown->GetXMLPago();
        ADD_FAILURE() << "no error";
    } catch (const ComError& e) {
        EXPECT_NE(e.Description().find(kPagos10UuidA), std::string::npos) << e.Description();
    }
}

} // namespace
} // namespace fiscora::test
