// Every demo document loads into a 4.0 document whose XML the authority's
// schemas accept and whose amounts keep the authority's rules; the fields each
// kind of document depends on; a batch of generated invoices.
#include "LoaderFixture.h"

#include "model/clsCfdiRelacionados40.h"
#include "model/clsDocumentItems40.h"
#include "model/clsPartes33.h"

#include <set>

namespace fiscora::test {

TEST_F(LoaderTest, EachDemoDocumentLoadsValidAndConsistent) {
    for (const auto& [name, id] : ids) {
        SCOPED_TRACE(name);
        auto doc = LoadOne(name);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->Key, "ID" + std::to_string(id));
        EXPECT_EQ(doc->DocumentID, id);
        EXPECT_NE(doc->CFDStatusID, -1) << doc->RespuestaError;
        EXPECT_EQ(doc->Emisor_RFC, "EKU9003173C9");
        EXPECT_EQ(doc->Emisor_RegimenFiscal, "601");
        EXPECT_EQ(doc->NoCertificado, "30001000000500003416");
        EXPECT_FALSE(doc->Receptor_UsoCFDI.empty());
        EXPECT_GT(doc->DocumentItems()->Count(), 0);
        EXPECT_TRUE(IsValidCfdi(doc->XML));
        EXPECT_TRUE(AmountsAreConsistent(doc->XML, doc->Complemento));
        EXPECT_EQ(doc->NombreArchivoDestino.rfind("EKU9003173C9_", 0), 0u) << doc->NombreArchivoDestino;
        KeepLoaded(name, TextWithItsComplement(*doc));
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(LoaderTest, ManyLinesWithDiscountsAndEveryTransferredTax) {
    auto doc = LoadOne("multi");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->TipoDeComprobante, "I");
    EXPECT_EQ(doc->TipoDeComprobanteNombre, "FACTURA");
    EXPECT_EQ(doc->LugarExpedicion, "86000");  // the depot's postal code
    EXPECT_EQ(doc->CondicionesDePago, "Crédito 30 días");
    EXPECT_EQ(doc->Fecha, "2024-06-03T09:30:00");  // no service time, dated in the past
    EXPECT_EQ(doc->MetodoPago, "PPD");
    EXPECT_EQ(doc->FormaPago, "99");
    EXPECT_EQ(doc->Moneda, "MXN");
    EXPECT_EQ(doc->CFDIExportacion, "01");
    EXPECT_EQ(doc->Receptor_RFC, "IIA040805DZ4");
    EXPECT_EQ(doc->RegimenFiscalReceptor, "601");
    EXPECT_EQ(doc->AddendaDefinicionID, 1);  // the customer's retail addenda
    EXPECT_EQ(doc->DocumentItems()->Count(), 8);
    EXPECT_GT(doc->Descuento, 0.0);
    EXPECT_EQ(doc->NombreArchivoDestino, "EKU9003173C9_FACTURA_CFDi-B2001_IIA040805DZ4");

    // IVA 16 %, 8 %, 0 %, exempt and IEPS by rate in the summary.
    std::set<std::string> kinds;
    for (const auto& t : *doc->ImpuestosTrasladados())
        kinds.insert(t->Impuesto() + " " + t->TipoFactor() + " " + std::to_string(t->TasaOCuota()));
    EXPECT_EQ(kinds, (std::set<std::string>{"002 Tasa 0.160000", "002 Tasa 0.080000", "002 Tasa 0.000000",
                                            "002 Exento 0.000000", "003 Tasa 0.080000"}));
    EXPECT_NE(doc->XML.find("TipoFactor=\"Exento\""), std::string::npos);
}

// The host stores a line's discount and the document's global discount as
// fractions: 0.10 on a line and 0.05 on the document give 14.5 % off.
TEST_F(LoaderTest, DiscountsStoredAsFractionsPriceTheLines) {
    EXPECT_DOUBLE_EQ(CDbl(Data()->DLookup("DiscountGlobalPerc", "docDocument", "DocumentID = " +
                                                std::to_string(ids.at("multi")))), 0.05);
    auto doc = LoadOne("multi");
    ASSERT_TRUE(doc);
    struct Case {
        int32_t line;
        double amount, rate, discount;
    };
    const Case cases[] = {
        {1, 6800.00, 5.0, 340.00},     // 8 x 850, the global discount alone
        {2, 2160.00, 14.5, 313.20},    // 12 x 180, 10 % and then 5 %
        {7, 4500.00, 19.25, 866.25},   // 1 x 4500, 15 % and then 5 %
    };
    double discount = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto item = doc->DocumentItems()->Item(Variant(c.line));
        ASSERT_TRUE(item);
        EXPECT_DOUBLE_EQ(item->Concepto_Importe, c.amount);
        EXPECT_NEAR(item->Concepto_DescuentoTasa, c.rate, 1e-9);
        EXPECT_DOUBLE_EQ(item->Concepto_DescuentoMonto, c.discount);
    }
    for (const auto& item : *doc->DocumentItems()) discount += item->Concepto_DescuentoMonto;
    EXPECT_NEAR(doc->Descuento, discount, 0.005);
    EXPECT_NE(doc->XML.find("Descuento=\"313.20\""), std::string::npos);
    // The document's stored totals, priced by the host, equal the loaded ones.
    EXPECT_NEAR(CDbl(Data()->DLookup("TotalDiscount", "docDocument", "DocumentID = " + std::to_string(ids.at("multi")))),
                doc->Descuento, 0.005);
    EXPECT_NEAR(CDbl(Data()->DLookup("Total", "docDocument", "DocumentID = " + std::to_string(ids.at("multi")))),
                doc->Total, 0.005);
}

TEST_F(LoaderTest, WithholdingsAndIepsByQuota) {
    auto doc = LoadOne("withholdings");
    ASSERT_TRUE(doc);
    std::set<std::string> withheld;
    for (const auto& t : *doc->ImpuestosRetenidos()) withheld.insert(t->Impuesto());
    EXPECT_EQ(withheld, (std::set<std::string>{"001", "002"}));
    EXPECT_EQ(doc->CondicionesDePago, "Contado");
    EXPECT_EQ(doc->LugarExpedicion, "42501");  // no depot: the company's fiscal postal code

    // IEPS by quota: 40 litres at 6.20, its base is the quantity; IVA on price plus IEPS.
    auto fuel = doc->DocumentItems()->Item(Variant(int32_t{2}));
    bool quota = false;
    for (const auto& t : *fuel->ImpuestosTrasladados()) {
        if (t->Impuesto() == "003") {
            quota = true;
            EXPECT_EQ(t->TipoFactor(), "Cuota");
            EXPECT_DOUBLE_EQ(t->Base(), 40.0);
            EXPECT_DOUBLE_EQ(t->TasaOCuota(), 6.2);
            EXPECT_DOUBLE_EQ(t->Importe(), 248.0);
        } else {
            EXPECT_DOUBLE_EQ(t->Base(), 980.0 + 248.0);
        }
    }
    EXPECT_TRUE(quota);
}

TEST_F(LoaderTest, ForeignCurrencyCreditNoteAndTransfer) {
    auto usd = LoadOne("usd");
    ASSERT_TRUE(usd);
    EXPECT_EQ(usd->Moneda, "USD");
    EXPECT_DOUBLE_EQ(usd->TipoCambio, 17.0201);
    EXPECT_NE(usd->XML.find("TipoCambio=\"17.0201\""), std::string::npos);
    // A stored rate of seven decimals is written with the six the schema takes.
    Sql("UPDATE docDocument SET Rate = 19.1234567 WHERE DocumentID = " + std::to_string(ids["usd"]));
    auto seven = LoadOne("usd");
    ASSERT_TRUE(seven);
    EXPECT_NE(seven->XML.find("TipoCambio=\"19.123457\""), std::string::npos);
    EXPECT_TRUE(IsValidCfdi(seven->XML));

    auto credit = LoadOne("credit");
    ASSERT_TRUE(credit);
    EXPECT_EQ(credit->TipoDeComprobante, "E");
    EXPECT_EQ(credit->TipoDeComprobanteNombre, "NOTA_DE_CREDITO");
    ASSERT_EQ(credit->CfdiRelacionados()->Count(), 1);
    auto related = credit->CfdiRelacionados()->Item(Variant(int32_t{1}));
    EXPECT_EQ(related->UUID, "6f1a2b3c-4d5e-4f60-8a7b-9c0d1e2f3a4b");
    EXPECT_EQ(related->TipoRelacion, "01");
    EXPECT_NE(credit->XML.find("TipoRelacion=\"01\"><cfdi:CfdiRelacionado  UUID=\"6f1a2b3c"), std::string::npos)
        << credit->XML;

    auto transfer = LoadOne("transfer");
    ASSERT_TRUE(transfer);
    EXPECT_EQ(transfer->TipoDeComprobante, "T");
    EXPECT_EQ(transfer->Moneda, "XXX");
    // The transfer travels with its own transport: it is addressed to the issuer.
    EXPECT_EQ(transfer->Receptor_RFC, "EKU9003173C9");
    EXPECT_EQ(transfer->DocumentItems()->Count(), 2);  // lines of total 0 are loaded
    EXPECT_DOUBLE_EQ(transfer->Total, 0.0);
}

TEST_F(LoaderTest, StampedDocumentKeepsItsStampAndStoredXml) {
    const std::string stored = Str(Data()->DLookup("CFDFileXML", "docDocumentCFD", "DocumentID=" + std::to_string(ids["stamped"])));
    auto doc = LoadOne("stamped");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->CFDStatusID, 3);
    EXPECT_EQ(doc->DocumentCFDID, 5001);
    EXPECT_EQ(doc->NumeroInterno, doc->DocumentID);
    EXPECT_EQ(doc->RespuestaCFDIFolioFiscal, "6f1a2b3c-4d5e-4f60-8a7b-9c0d1e2f3a4b");
    EXPECT_EQ(doc->CFDFileXML, stored);   // the stamped text stays
    EXPECT_NE(doc->XML, stored);          // while the built text is there to read
    EXPECT_TRUE(IsValidCfdi(doc->XML));
}

TEST_F(LoaderTest, LocalTaxesBecomeTheirComplementAndLeaveTheFederalTaxes) {
    auto doc = LoadOne("localtaxes");
    ASSERT_TRUE(doc);
    EXPECT_DOUBLE_EQ(doc->TotalTrasladosLocal, 135.0);
    EXPECT_DOUBLE_EQ(doc->TotalRetencionesLocal, 22.5);
    EXPECT_DOUBLE_EQ(doc->Total, 4500.0 + 720.0 + 135.0 - 22.5);
    EXPECT_NE(doc->Complemento.find("<implocal:ImpuestosLocales"), std::string::npos);
    EXPECT_NE(doc->Complemento.find("ImpLocTrasladado=\"ISH\""), std::string::npos);
    EXPECT_NE(doc->Complemento.find("ImpLocRetenido=\"Retencion 5 al millar\""), std::string::npos);
    EXPECT_NE(doc->xmlns.find("xmlns:implocal="), std::string::npos);
    for (const auto& taxes : {doc->ImpuestosTrasladados(), doc->ImpuestosRetenidos()})
        for (const auto& t : *taxes) EXPECT_EQ(t->RegionalTaxID(), 0) << t->TaxName();
    // The complement on its own, with the namespace the document's root declares.
    std::string complement = doc->Complemento;
    complement.insert(std::string("<implocal:ImpuestosLocales").size(),
                      " xmlns:implocal=\"http://www.sat.gob.mx/implocal\"");
    std::string reason;
    EXPECT_TRUE(XmlSchemaValidator::Validate(complement, SatSchemaPath("implocal/implocal.xsd"), reason))
        << reason << "\n" << complement;
}

TEST_F(LoaderTest, ThirdPartiesPartsSerialNumbersAndCustomsImports) {
    auto doc = LoadOne("thirdparty");
    ASSERT_TRUE(doc);
    auto lines = doc->DocumentItems();
    ASSERT_EQ(lines->Count(), 5);  // the imported line gives one concept per customs import

    auto consulting = lines->Item(Variant(int32_t{1}));
    EXPECT_EQ(consulting->InformacionTerceros()->RfcACuentaTerceros, "PEPJ800101AB1");
    EXPECT_EQ(consulting->InformacionTerceros()->RegimenFiscalACuentaTerceros, "612");
    EXPECT_EQ(consulting->InformacionTerceros()->DomicilioFiscalACuentaTerceros, "42501");
    EXPECT_EQ(consulting->Concepto_CuentaPredial_Numero, "1234567890");
    EXPECT_NE(doc->XML.find("RfcACuentaTerceros=\"PEPJ800101AB1\""), std::string::npos);

    // The kit's components share the concept's unit value by their prices.
    auto kit = lines->Item(Variant(int32_t{2}));
    ASSERT_EQ(kit->Partes()->Count(), 2);
    double sum = 0;
    for (const auto& p : *kit->Partes()) sum += p->Importe;
    EXPECT_NEAR(sum, kit->Concepto_ValorUnitario, 1e-9);
    EXPECT_NEAR(kit->Partes()->Item(Variant(int32_t{1}))->Importe, 700.0 * 640 / 820, 1e-9);

    auto laptop = lines->Item(Variant(int32_t{3}));
    ASSERT_EQ(laptop->Partes()->Count(), 2);
    EXPECT_TRUE(laptop->Partes()->Item(Variant("IDSN-0001")));
    EXPECT_EQ(laptop->Partes()->Item(Variant("IDSN-0002"))->Cantidad, "1");

    auto first = lines->Item(Variant(int32_t{4}));
    auto second = lines->Item(Variant(int32_t{5}));
    EXPECT_EQ(first->Concepto_Cantidad, "3");
    EXPECT_EQ(second->Concepto_Cantidad, "7");
    EXPECT_EQ(first->Concepto_InformacionAduanera_NumeroPedimento, "24  47  3807  4001234");
    EXPECT_EQ(second->Concepto_InformacionAduanera_NumeroPedimento, "24  47  3807  4001235");
    EXPECT_EQ(first->DocumentItemID, second->DocumentItemID);
    // One key per customs detail of the line, named by its import number.
    EXPECT_EQ(first->Key, "ID" + std::to_string(first->DocumentItemID) + "-IMP-2024-001");
    EXPECT_EQ(second->Key, "ID" + std::to_string(second->DocumentItemID) + "-IMP-2024-002");
}

TEST_F(LoaderTest, ForeignTradeAndPerLineComplement) {
    auto doc = LoadOne("foreigntrade");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->AddendaDefinicionID, 9999);
    EXPECT_NE(doc->xmlns.find("xmlns:cce20=\"http://www.sat.gob.mx/ComercioExterior20\""), std::string::npos);
    EXPECT_EQ(doc->Receptor_RFC, "XEXX010101000");
    EXPECT_EQ(doc->Receptor_ResidenciaFiscal, "USA");
    EXPECT_EQ(doc->Receptor_NumRegIdTrib, "123456789");
    EXPECT_EQ(doc->CFDIExportacion, "02");

    // Without a definition row of the pair's own, the customer's stored 9999
    // brings the namespaces of both definitions of the pair.
    Sql("DELETE FROM engAddendaDefinicion WHERE AddendaDefinicionID = 9999");
    auto pair = LoadOne("foreigntrade");
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->AddendaDefinicionID, 9999);
    EXPECT_NE(pair->xmlns.find("xmlns:cce20=\"http://www.sat.gob.mx/ComercioExterior20\""), std::string::npos);
    EXPECT_NE(pair->xsi.find("ComercioExterior20.xsd"), std::string::npos);

    auto school = LoadOne("A-1001");
    ASSERT_TRUE(school);
    for (const auto& line : *school->DocumentItems())
        EXPECT_NE(line->Concepto_ComplementoConcepto.find("<iedu:instEducativas"), std::string::npos);
    // The customer's definition brings the complement's schema and namespace.
    EXPECT_EQ(school->AddendaDefinicionID, 3);
    EXPECT_NE(school->XML.find("http://www.sat.gob.mx/sitio_internet/cfd/iedu/iedu.xsd"), std::string::npos);
}

TEST_F(LoaderTest, BatchOfGeneratedInvoices) {
    const auto generated = HostDemoDocuments::AddGeneratedInvoices(*engine, 30, 7);
    ASSERT_EQ(generated.size(), 30u);
    std::string list;
    for (auto id : generated) list += (list.empty() ? "" : ",") + std::to_string(id);
    auto docs = LoadIds(list);
    EXPECT_EQ(docs->RespuestaError, "");
    ASSERT_EQ(docs->Count(), 30);
    std::set<std::string> keys, names;
    for (const auto& doc : *docs) {
        SCOPED_TRACE(doc->Key);
        keys.insert(doc->Key);
        names.insert(doc->NombreArchivoDestino);
        EXPECT_TRUE(IsValidCfdi(doc->XML));
        EXPECT_TRUE(AmountsAreConsistent(doc->XML));
        KeepLoaded("batch-" + doc->Folio, TextWithItsComplement(*doc));
    }
    EXPECT_EQ(keys.size(), 30u);
    EXPECT_EQ(names.size(), 30u);
    // The progress window was shown for the batch and closed at its end.
    EXPECT_FALSE(engine->Progress2().visible);
    EXPECT_EQ(engine->Progress2().title, "Timbrado - Carga de documentos");
}

TEST_F(LoaderTest, ADocumentWithoutCurrencyIsInPesos) {
    Sql("UPDATE docDocument SET CurrencyID = 0 WHERE DocumentID = " + std::to_string(ids.at("withholdings")));
    auto doc = LoadOne("withholdings");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->Moneda, "MXN");
    EXPECT_TRUE(IsValidCfdi(doc->XML));
}

} // namespace fiscora::test
