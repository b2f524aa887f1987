// The earlier 3.3 sales loader (LoadDocumentsOld) as the host calls it, on
// the reference host with the date-time service of the simulator on
// loopback: the demo documents valid, adding up, sealed and kept; the
// settings, the stored state, the failures and what it mends.
#include "Loader33Fixture.h"

#include "model/clsCfdiRelacionados33.h"
#include "model/clsDocumentItem33.h"
#include "model/clsDocumentItems33.h"
#include "model/clsPartes33.h"
#include "tests/support/SimServer.h"

namespace fiscora::test {

namespace {

class OldLoader33Test : public Loader33Test {
protected:
    void SetUp() override {
        Loader33Test::SetUp();
        PointHostAt(*engine, server);
        engine->InstallYieldHook();
        engine->SetVentaroDLL_TokenRFC(HostDemo::kCompanyRfc);
        engine->SetVentaroDLL_Token(server.Token(HostDemo::kCompanyRfc));
    }
    std::shared_ptr<clsDocuments33> LoadOld(std::string list) {
        auto docs = std::make_shared<clsDocuments33>();
        docs->LoadDocumentsOld(list);
        return docs;
    }
    std::shared_ptr<clsDocument33> LoadOldOne(const std::string& name) {
        auto docs = LoadOld(Id(name));
        EXPECT_EQ(docs->RespuestaError, "") << name;
        auto doc = docs->Item(Variant("ID" + Id(name)));
        EXPECT_TRUE(doc) << name;
        return doc;
    }
    std::string Setting(const std::string& key) {
        return Str(Data()->DLookup("DefaultValue", "engDefaultValue", "DefaultKey='" + key + "'"));
    }
    void SetSetting(const std::string& key, const std::string& value) {
        Sql("INSERT OR REPLACE INTO engDefaultValue (DefaultKey, DefaultValue) VALUES ('" + key + "', '" + value + "')");
    }
    long DateRequests() { return server.Sim().Counters()["requests.date"]; }
    SimServer server;
};

} // namespace

TEST_F(OldLoader33Test, DemoDocumentsAreValidAddUpAndAreSealed) {
    for (const char* name : {"multi", "withholdings", "usd", "credit", "localtaxes", "thirdparty", "A-1001", "A-1002",
                             "A-1003"}) {
        SCOPED_TRACE(name);
        auto doc = LoadOldOne(name);
        ASSERT_TRUE(doc);
        EXPECT_FALSE(doc->LoadFailed) << doc->RespuestaError;
        EXPECT_GT(doc->DocumentItems()->Count(), 0);
        // The customer is known to the later steps (addenda, mail).
        EXPECT_EQ(doc->businessEntityID,
                  CLng(Data()->DLookup("BusinessEntityID", "docDocument", "DocumentID=" + Id(name))));
        EXPECT_EQ(doc->Emisor_RFC, "EKU9003173C9");
        EXPECT_TRUE(IsValidCfdi33(doc->XML));
        EXPECT_TRUE(AmountsAreConsistent(doc->XML, doc->Complemento));
        ASSERT_EQ(doc->NombreArchivoDestino.rfind("EKU9003173C9_", 0), 0u) << doc->NombreArchivoDestino;
        // The local-tax complement goes in as the stamping road puts it, so
        // the kept text adds up on its own.
        if (!doc->Complemento.empty()) {
            ASSERT_TRUE(doc->ObtieneComplemento()) << doc->RespuestaError;
            EXPECT_TRUE(IsValidCfdi33(doc->XML));
            EXPECT_TRUE(AmountsAreConsistent(doc->XML));
        }
        KeepLoaded33(std::string("old-") + name + ".xml", doc->XML);
        const std::string sealed = Seal(*doc);
        EXPECT_TRUE(IsValidCfdi33(sealed));
        KeepLoaded33(std::string("old-") + name + ".sealed.xml", sealed);
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(OldLoader33Test, KindsPartsCustomsAndLocalTaxes) {
    auto credit = LoadOldOne("credit");
    EXPECT_EQ(credit->TipoDeComprobante, "E");
    ASSERT_EQ(credit->CfdiRelacionados()->Count(), 1);
    EXPECT_EQ(credit->CfdiRelacionados()->Item(Variant(int32_t{1}))->UUID, "6f1a2b3c-4d5e-4f60-8a7b-9c0d1e2f3a4b");

    auto third = LoadOldOne("thirdparty");
    auto lines = third->DocumentItems();
    ASSERT_EQ(lines->Count(), 5);
    EXPECT_EQ(lines->Item(Variant(int32_t{2}))->Partes()->Count(), 2);  // the kit's components
    EXPECT_EQ(lines->Item(Variant(int32_t{3}))->Partes()->Item(Variant(int32_t{1}))->NoIdentificacion, "SN-0001");
    EXPECT_EQ(lines->Item(Variant(int32_t{4}))->Concepto_InformacionAduanera_NumeroPedimento, "24  47  3807  4001234");

    // The local taxes the host stored stand in the complement, so the Total adds up.
    auto local = LoadOldOne("localtaxes");
    EXPECT_DOUBLE_EQ(local->TotalTrasladosLocal, 135.0);
    EXPECT_DOUBLE_EQ(local->TotalRetencionesLocal, 22.5);
    EXPECT_NE(local->Complemento.find("ImpLocTrasladado=\"ISH\""), std::string::npos) << local->Complemento;
    EXPECT_NE(local->Complemento.find("TasadeRetencion=\"0.50\""), std::string::npos) << local->Complemento;
    EXPECT_NE(local->xmlns.find("xmlns:implocal="), std::string::npos);
    EXPECT_DOUBLE_EQ(local->Total, 4500 + 720 + 135 - 22.5);
    for (const auto& t : *local->ImpuestosTrasladados()) EXPECT_EQ(t->LocalTax(), 0);
}

TEST_F(OldLoader33Test, IepsBrokenOutAndTheQuotaUnderIva) {
    // The soft drink (IEPS 8 % shown apart, a quota of 1.20 bearing IVA) on
    // the usd invoice, for a customer that breaks IEPS out, then one that does not.
    Sql("INSERT INTO docDocumentItem (DocumentID, LineNumber, ProductID, ProductKey, Description, Unit, Quantity, "
        "UnitPrice, TaxTypeID, Total) VALUES (" + Id("usd") + ", 9, 51, 'REF-600', 'Refresco 600 ml', 'Pieza', 10, 15, "
        "51, 150)");
    const std::string customer = Str(Data()->DLookup("BusinessEntityID", "docDocument", "DocumentID=" + Id("usd")));
    for (const bool apart : {true, false}) {
        SCOPED_TRACE(apart);
        Sql(std::string("UPDATE orgCustomer SET DesglosarIEPS = ") + (apart ? "1" : "0") + " WHERE BusinessEntityID = " +
            customer);
        auto doc = LoadOldOne("usd");
        auto drink = doc->DocumentItems()->Item(Variant(int32_t{3}));
        EXPECT_DOUBLE_EQ(drink->Concepto_ValorUnitario, apart ? 15 : 16.2);
        auto ieps = drink->ImpuestosTrasladados()->Item(Variant("IEPS8"));
        EXPECT_EQ(ieps != nullptr, apart);
        // IVA on the amount, the IEPS and the quota (1.20 x 10).
        auto iva = drink->ImpuestosTrasladados()->Item(Variant("IVA16"));
        ASSERT_TRUE(iva);
        EXPECT_DOUBLE_EQ(iva->Base(), 150 + 12 + 12);
        EXPECT_TRUE(IsValidCfdi33(doc->XML));
        EXPECT_TRUE(AmountsAreConsistent(doc->XML));
    }
}

TEST_F(OldLoader33Test, TwoWithholdingsOfOneTaxOnALineAddUp) {
    // A fee line withholding ISR at 10 % and at 1.25 %: the line shows both,
    // and its entries, the document's and the Total agree.
    Sql("INSERT INTO engTaxItem (TaxItemID, TaxID, TaxItemName, TipoFactor, TaxPerc, Retention) VALUES "
        "(90, 1, 'Retención ISR 1.25%', 'Tasa', 1.25, 1)");
    Sql("INSERT INTO engTaxType (TaxTypeID, TaxTypeName) VALUES (90, 'IVA 16% con dos retenciones de ISR')");
    Sql("INSERT INTO engTaxTypeItem (TaxTypeID, TaxItemID) VALUES (90, 1), (90, 5), (90, 90)");
    Sql("UPDATE docDocumentItem SET TaxTypeID = 90 WHERE DocumentID = " + Id("withholdings"));
    auto doc = LoadOldOne("withholdings");
    ASSERT_TRUE(doc);
    ASSERT_FALSE(doc->LoadFailed) << doc->RespuestaError;
    EXPECT_TRUE(IsValidCfdi33(doc->XML));
    EXPECT_TRUE(AmountsAreConsistent(doc->XML, doc->Complemento));
    for (const auto& line : *doc->DocumentItems()) {
        ASSERT_EQ(line->ImpuestosRetenidos()->Count(), 2) << line->Key;
        double rates = 0;
        for (const auto& w : *line->ImpuestosRetenidos()) {
            EXPECT_EQ(w->Impuesto(), "001");
            rates += w->TasaOCuota();
        }
        EXPECT_NEAR(rates, 0.1125, 1e-9) << line->Key;
    }
}

TEST_F(OldLoader33Test, SettingsOfTheCall) {
    struct Case {
        const char* unitPrice;
        const char* otherAmount;
        int16_t unitDecimals, conceptDecimals;
    };
    for (const Case& c : {Case{"9", "2", 6, 2}, Case{"-2", "2", 0, 2}, Case{"4", "2", 4, 2}, Case{"2", "1", 2, 6},
                          Case{"2", "3", 2, 3}}) {
        SCOPED_TRACE(std::string(c.unitPrice) + "/" + c.otherAmount);
        SetSetting("DocSalesUnitPriceDecimals", c.unitPrice);
        SetSetting("DecimalsOtherAmount", c.otherAmount);
        auto doc = LoadOldOne("usd");
        EXPECT_EQ(doc->NumDecimalesPUnitario, c.unitDecimals);
        EXPECT_EQ(doc->NumDecimalesConceptos, c.conceptDecimals);
        EXPECT_EQ(doc->NumDecimalesMoneda, 2);
        // The host's setting is the host's: the call does not write it.
        EXPECT_EQ(Setting("DecimalsOtherAmount"), c.otherAmount);
    }
}

TEST_F(OldLoader33Test, ASentDocumentKeepsItsXmlAndAStampedOneItsFile) {
    Sql("UPDATE docDocumentCFD SET CFDStatusID = 2, CFDFileXML = '<stored/>' WHERE DocumentID = " + Id("usd"));
    const long before = DateRequests();
    auto sent = LoadOldOne("usd");
    EXPECT_EQ(sent->XML, "<stored/>");
    EXPECT_EQ(DateRequests(), before);  // no new time of issue: it cannot be stamped twice

    auto fresh = LoadOldOne("multi");
    EXPECT_EQ(DateRequests(), before + 1);
    EXPECT_EQ(fresh->CFDFileXML, fresh->XML);
    // The document's own day with the service's time of day, also for a past day.
    EXPECT_EQ(fresh->Fecha.substr(0, 11), "2024-06-03T");
    EXPECT_NE(fresh->Fecha.substr(11), "23:59:59");
    // The exempt IVA counts in the Total and stays on its line only.
    bool exemptLine = false;
    for (const auto& c : *fresh->DocumentItems())
        for (const auto& t : *c->ImpuestosTrasladados()) exemptLine = exemptLine || t->TipoFactor() == "Exento";
    EXPECT_TRUE(exemptLine);
    for (const auto& t : *fresh->ImpuestosTrasladados()) EXPECT_NE(t->TipoFactor(), "Exento");

    auto stamped = LoadOldOne("stamped");
    EXPECT_EQ(stamped->CFDStatusID, 3);
    EXPECT_NE(stamped->CFDFileXML.find("Folio=\"2000\""), std::string::npos);
    EXPECT_NE(stamped->XML, stamped->CFDFileXML);
    EXPECT_TRUE(IsValidCfdi33(stamped->XML));
}

TEST_F(OldLoader33Test, ConfirmationKeyIntoTheStoredXml) {
    struct Case {
        const char* stored;
        const char* expected;  // in the XML after the load
    };
    const Case cases[] = {
        {"<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" Confirmacion=\"OLD\"/>", "Confirmacion=\"Ab123\""},
        {"<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" confirmacion=\"OLD\"/>", "confirmacion=\"Ab123\""},
        {"<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" Version=\"3.3\"/>", "Confirmacion=\"Ab123\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        Sql("UPDATE docDocumentCFD SET CFDClaveConfirmacion = 'Ab123', CFDFileXML = '" + std::string(c.stored) +
            "' WHERE DocumentID = " + Id("usd"));
        auto doc = LoadOldOne("usd");
        EXPECT_NE(doc->XML.find(c.expected), std::string::npos) << doc->XML;
        EXPECT_EQ(doc->CFDFileXML, doc->XML);
        EXPECT_EQ(doc->XML.find("OLD"), std::string::npos);
    }
    // A stamped document's file is never rewritten.
    Sql("UPDATE docDocumentCFD SET CFDClaveConfirmacion = 'Ab123' WHERE DocumentID = " + Id("stamped"));
    const std::string kept = Str(Data()->DLookup("CFDFileXML", "docDocumentCFD", "DocumentID=" + Id("stamped")));
    EXPECT_EQ(LoadOldOne("stamped")->CFDFileXML, kept);

    // A stored text that does not load fails the document with a message.
    Sql("UPDATE docDocumentCFD SET CFDFileXML = 'not xml' WHERE DocumentID = " + Id("usd"));
    auto docs = LoadOld(Id("usd"));
    auto doc = docs->Item(Variant("ID" + Id("usd")));
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->LoadFailed);
    EXPECT_EQ(doc->CFDStatusID, -1);
    EXPECT_NE(docs->RespuestaError.find("clave de confirmación"), std::string::npos) << docs->RespuestaError;
}

TEST_F(OldLoader33Test, FailuresNameWhatFailed) {
    struct Case {
        const char* label;
        std::string setUp;
        std::string document;     // the one loaded
        std::string message;      // in RespuestaError
        bool documentAdded;
    };
    const std::string stampedId = Id("stamped");
    const Case cases[] = {
        {"a component without quantity", "UPDATE orgProductComponent SET Quantity = 0 WHERE ComponentProductID = 3",
         "thirdparty", "El componente CAJA-12", true},
        {"a relation to a document without UUID",
         "UPDATE docDocumentCFD SET CFDIFolioFiscal = NULL WHERE DocumentID = " + stampedId, "credit",
         "El documento " + stampedId + ", relacionado con el documento " + Id("credit"), true},
        {"a document without date", "UPDATE docDocument SET DateDocument = '' WHERE DocumentID = " + Id("usd"), "usd",
         "El documento " + Id("usd") + " no tiene fecha", true},
        {"a currency the 3.3 catalogue lacks", "UPDATE vwcboAnexo20v33_Moneda SET Clave = 'DLS' WHERE Clave = 'USD'",
         "usd", "La moneda 'USD' no está en el catálogo", true},
        {"a currency code with a quote", "UPDATE engCurrency SET Code = 'US''D' WHERE CurrencyID = 2", "usd",
         "La moneda 'US'D' no está en el catálogo", true},
        {"an unreadable tax catalogue", "DROP TABLE engTaxTypeItem", "usd", "No se pudo leer el catálogo de impuestos",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        Sql(c.setUp);
        auto docs = LoadOld(Id(c.document));
        EXPECT_NE(docs->RespuestaError.find(c.message), std::string::npos) << docs->RespuestaError;
        auto doc = docs->Item(Variant("ID" + Id(c.document)));
        EXPECT_EQ(doc != nullptr, c.documentAdded);
        if (doc) {
            EXPECT_TRUE(doc->LoadFailed);
            EXPECT_EQ(doc->RespuestaError, docs->RespuestaError);
        }
        // The box stays, also for a host without a user interface.
        const auto shown = Messages();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back().rfind("Carga de documentos: ", 0), 0u) << shown.back();
        TearDown();
    }
    SetUp();
}

TEST_F(OldLoader33Test, WhatTheLoadMends) {
    // An id list that is no list reaches no SQL.
    auto docs = LoadOld("1) OR (1=1");
    EXPECT_EQ(docs->Count(), 0);
    EXPECT_NE(docs->RespuestaError.find("no es válida"), std::string::npos);
    // Blanks and a trailing comma are tidied and written back.
    std::string list = "  " + Id("usd") + "," + Id("multi") + ", ";
    clsDocuments33 two;
    two.LoadDocumentsOld(list);
    EXPECT_EQ(list, Id("usd") + "," + Id("multi"));
    EXPECT_EQ(two.Count(), 2);

    // Customs details without an import are dropped for the document's own lines only.
    const std::string usdLine =
        Str(Data()->ExecuteScalar("SELECT Min(DocumentItemID) FROM docDocumentItem WHERE DocumentID = " + Id("usd")));
    const std::string otherLine =
        Str(Data()->ExecuteScalar("SELECT Min(DocumentItemID) FROM docDocumentItem WHERE DocumentID = " + Id("multi")));
    Sql("INSERT INTO docProductImportDocumentDetail (ProductImportID, DocumentItemID, Quantity) VALUES (0, " + usdLine +
        ", 1), (0, " + otherLine + ", 1)");
    LoadOldOne("usd");
    EXPECT_EQ(Str(Data()->ExecuteScalar("SELECT Count(*) FROM docProductImportDocumentDetail WHERE ProductImportID = 0 "
                                        "AND DocumentItemID = " + usdLine)), "0");
    EXPECT_EQ(Str(Data()->ExecuteScalar("SELECT Count(*) FROM docProductImportDocumentDetail WHERE ProductImportID = 0 "
                                        "AND DocumentItemID = " + otherLine)), "1");

    // A quote in the company's type reaches the regime's look-up as data.
    Sql("UPDATE orgBusinessEntity SET CompanyTypeName = 'Sociedad d''Economía' WHERE BusinessEntityID = 1");
    auto quoted = LoadOldOne("usd");
    ASSERT_TRUE(quoted);
    EXPECT_FALSE(quoted->LoadFailed) << quoted->RespuestaError;

    // Two customs rows of one import: one concept each, the second key suffixed.
    Sql("UPDATE docProductImportDocumentDetail SET ProductImportID = 1 WHERE ProductImportID = 2");
    auto third = LoadOldOne("thirdparty");
    ASSERT_EQ(third->DocumentItems()->Count(), 5);
    const auto& fifth = third->DocumentItems()->Item(Variant(int32_t{5}));
    EXPECT_EQ(fifth->Key, third->DocumentItems()->Item(Variant(int32_t{4}))->Key + "-1");
}

} // namespace fiscora::test
