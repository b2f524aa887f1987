// Every demo sales document loads as CFDI 3.3: valid against the authority's
// schemas, its amounts keeping the authority's rules, sealed with the demo
// CSD and kept for an outside checker; the fields each kind depends on.
#include "Loader33Fixture.h"

#include "model/clsCfdiRelacionados33.h"
#include "model/clsDocumentItem33.h"
#include "model/clsDocumentItems33.h"
#include "model/clsParte33.h"
#include "model/clsPartes33.h"

namespace fiscora::test {

// Each name is loaded on its own through a fresh collection, so a failure stays with the document
// named by the trace. The steps run in order: the loaded fields and amounts are checked first,
// then the plain text is kept, then the same document is sealed and validated again.
TEST_F(Loader33Test, EachDemoDocumentLoadsValidSealedAndKept) {
    for (const auto& [name, id] : ids) {
        SCOPED_TRACE(name);
        auto doc = LoadOne(name);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->Key, "ID" + std::to_string(id));
        EXPECT_FALSE(doc->LoadFailed) << doc->RespuestaError;
        EXPECT_EQ(doc->Emisor_RFC, "EKU9003173C9");
        EXPECT_EQ(doc->Emisor_RegimenFiscal, "601");
        EXPECT_EQ(doc->NoCertificado, "30001000000500003416");
        EXPECT_GT(doc->DocumentItems()->Count(), 0);
        EXPECT_TRUE(IsValidCfdi33(doc->XML));
        EXPECT_TRUE(AmountsAreConsistent(doc->XML, doc->Complemento));
        ASSERT_EQ(doc->NombreArchivoDestino.rfind("EKU9003173C9_", 0), 0u) << doc->NombreArchivoDestino;
        // Kept before Seal, which works on this same object and hands back its XML; kept later,
        // the plain file could carry the seal.
        KeepLoaded33(name + ".xml", TextWithItsComplement(*doc));
        const std::string sealed = Seal(*doc);
        EXPECT_TRUE(IsValidCfdi33(sealed));
        KeepLoaded33(name + ".sealed.xml", sealed);
    }
    // The scripted interface lives for the whole test, so one look after the loop covers the
    // message boxes of each load and each sealing.
    EXPECT_TRUE(Messages().empty());
}

TEST_F(Loader33Test, KindsCurrencyRelationTransferAndLocalTaxes) {
    auto multi = LoadOne("multi");
    ASSERT_TRUE(multi);
    EXPECT_EQ(multi->TipoDeComprobante, "I");
    EXPECT_EQ(multi->LugarExpedicion, "86000");
    EXPECT_EQ(multi->CondicionesDePago, "Crédito 30 días");
    EXPECT_EQ(multi->NombreArchivoDestino, "EKU9003173C9_FACTURA_CFDi-B2001_IIA040805DZ4");
    // The exempt IVA stays on its line; the document's transfers carry rates only.
    for (const auto& t : *multi->ImpuestosTrasladados()) EXPECT_NE(t->TipoFactor(), "Exento");
    // The document's own transfers were just found free of this factor, so a match in the full
    // text has to come from a line.
    EXPECT_NE(multi->XML.find("TipoFactor=\"Exento\""), std::string::npos);

    auto usd = LoadOne("usd");
    EXPECT_EQ(usd->Moneda, "USD");
    EXPECT_DOUBLE_EQ(usd->TipoCambio, 17.0201);
    EXPECT_EQ(usd->CondicionesDePago, "CONTADO");  // no payment term

    auto credit = LoadOne("credit");
    EXPECT_EQ(credit->TipoDeComprobante, "E");
    EXPECT_EQ(credit->CfdiRelacionados()->TipoRelacion, "01");
    ASSERT_EQ(credit->CfdiRelacionados()->Count(), 1);
    // An integer asks by position, counted from 1, where a string would ask by key.
    EXPECT_EQ(credit->CfdiRelacionados()->Item(Variant(int32_t{1}))->UUID, "6f1a2b3c-4d5e-4f60-8a7b-9c0d1e2f3a4b");
    EXPECT_NE(credit->XML.find("TipoRelacion=\"01\""), std::string::npos);

    auto transfer = LoadOne("transfer");
    EXPECT_EQ(transfer->TipoDeComprobante, "T");
    EXPECT_EQ(transfer->Receptor_RFC, "EKU9003173C9");  // its own transport
    EXPECT_EQ(transfer->DocumentItems()->Count(), 2);

    auto local = LoadOne("localtaxes");
    EXPECT_DOUBLE_EQ(local->TotalTrasladosLocal, 135.0);
    EXPECT_DOUBLE_EQ(local->TotalRetencionesLocal, 22.5);
    EXPECT_NE(local->Complemento.find("<implocal:ImpuestosLocales"), std::string::npos);
    EXPECT_EQ(local->AddendaDefinicionID, 0);
    // The complement uses the implocal prefix, so the document must declare that namespace or the
    // combined text would not parse as namespaced XML.
    EXPECT_NE(local->xmlns.find("xmlns:implocal="), std::string::npos);
    // Local taxes belong to the complement and its two totals. A nonzero RegionalTaxID here, or on
    // a line below, would mean the same tax is also listed among the ordinary transfers.
    for (const auto& t : *local->ImpuestosTrasladados()) EXPECT_EQ(t->RegionalTaxID(), 0);
    for (const auto& c : *local->DocumentItems())
        for (const auto& t : *c->ImpuestosTrasladados()) EXPECT_EQ(t->RegionalTaxID(), 0);
}

TEST_F(Loader33Test, PartsSerialNumbersAndCustomsDetails) {
    auto doc = LoadOne("thirdparty");
    ASSERT_TRUE(doc);
    auto lines = doc->DocumentItems();
    // The fetches below go by position: 2 is the kit, 3 the laptop, 4 and 5 the two halves of the
    // imported line. A demo line added before them shifts these numbers.
    ASSERT_EQ(lines->Count(), 5);  // the imported line: one concept per customs detail
    EXPECT_EQ(doc->XML.find("ACuentaTerceros"), std::string::npos);  // no third parties in 3.3

    auto kit = lines->Item(Variant(int32_t{2}));
    ASSERT_EQ(kit->Partes()->Count(), 2);
    double sum = 0;
    for (const auto& p : *kit->Partes()) sum += p->Importe;
    // Compared with the unit value, not the line's amount, so the kit's quantity plays no part;
    // the tolerance absorbs floating-point error in the sum.
    EXPECT_NEAR(sum, kit->Concepto_ValorUnitario, 1e-6);  // the parts share one kit's value

    auto laptop = lines->Item(Variant(int32_t{3}));
    ASSERT_EQ(laptop->Partes()->Count(), 2);
    // Here the parts carry serial numbers: each becomes a part identified by its own number.
    EXPECT_EQ(laptop->Partes()->Item(Variant(int32_t{1}))->NoIdentificacion, "SN-0001");

    auto first = lines->Item(Variant(int32_t{4}));
    auto second = lines->Item(Variant(int32_t{5}));
    // Quantities are compared as text, so "3.0" would fail. The split gives 3 + 7 = 10 units over
    // both concepts.
    EXPECT_EQ(first->Concepto_Cantidad, "3");
    EXPECT_EQ(second->Concepto_Cantidad, "7");
    // The double blanks count: the 3.3 schema wants groups of 2, 2, 4 and 7 digits parted by two
    // spaces, 21 characters in all.
    EXPECT_EQ(first->Concepto_InformacionAduanera_NumeroPedimento, "24  47  3807  4001234");
    EXPECT_EQ(second->Concepto_InformacionAduanera_NumeroPedimento, "24  47  3807  4001235");
}

} // namespace fiscora::test
