// Global invoices to the general public load as CFDI 3.3 through Load(82):
// valid against the authority's schema, amounts keeping its rules, sealed
// with the demo CSD and kept for an outside checker; and the loader's
// failures, which show their box also in silent mode.
#include "Loader33Fixture.h"

#include "model/clsDocumentItem33.h"
#include "model/clsDocumentItems33.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"

namespace fiscora::test {

namespace {

class Global33Test : public Loader33Test {
protected:
    void SetUp() override {
        Loader33Test::SetUp();
        SetComponentFolder(ResourcesDir().string());
        for (const auto& [name, id] : HostDemo::AddGlobalAndRetentionDocuments(*engine)) ids[name] = id;
    }
    std::shared_ptr<clsDocuments33> LoadGlobal(const std::string& list) { return LoadIds(list, 82); }
};

const char* const kGlobals[] = {"global-daily", "global-weekly", "global-monthly"};

} // namespace

TEST_F(Global33Test, EachDemoGlobalInvoiceLoadsValidSealedAndKept) {
    for (const char* name : kGlobals) {
        SCOPED_TRACE(name);
        auto docs = LoadGlobal(Id(name));
        EXPECT_EQ(docs->RespuestaError, "");
        auto doc = docs->Item(Variant("ID" + Id(name)));
        ASSERT_TRUE(doc);
        EXPECT_FALSE(doc->LoadFailed) << doc->RespuestaError;
        EXPECT_EQ(doc->TipoDeComprobante, "I");
        EXPECT_EQ(doc->TipoDeComprobanteNombre, "FACTURA_GLOBAL");
        EXPECT_EQ(doc->NoCertificado, "30001000000500003416");
        ASSERT_GT(doc->DocumentItems()->Count(), 0);
        for (const auto& c : *doc->DocumentItems()) {
            EXPECT_EQ(c->Concepto_ClaveProdServ, "01010101");
            EXPECT_EQ(c->Concepto_ClaveUnidad, "ACT");
        }
        // No global information and no export code: 3.3 has neither.
        EXPECT_EQ(doc->XML.find("InformacionGlobal"), std::string::npos);
        EXPECT_EQ(doc->XML.find("Exportacion"), std::string::npos);
        EXPECT_TRUE(IsValidCfdi33(doc->XML));
        EXPECT_TRUE(AmountsAreConsistent(doc->XML, doc->Complemento));
        EXPECT_EQ(doc->NombreArchivoDestino.rfind("EKU9003173C9_FACTURA_GLOBAL_CFDi-G", 0), 0u)
            << doc->NombreArchivoDestino;
        KeepLoaded33(std::string(name) + ".xml", doc->XML);
        const std::string sealed = Seal(*doc);
        EXPECT_TRUE(IsValidCfdi33(sealed));
        KeepLoaded33(std::string(name) + ".sealed.xml", sealed);
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(Global33Test, ExemptTransfersStayOnTheLinesOnly) {
    auto doc = LoadGlobal(Id("global-daily"))->Item(Variant("ID" + Id("global-daily")));
    ASSERT_TRUE(doc);
    for (const auto& t : *doc->ImpuestosTrasladados()) EXPECT_NE(t->TipoFactor(), "Exento");
    EXPECT_NE(doc->XML.find("TipoFactor=\"Exento\""), std::string::npos);
}

// A company's certificate row without a number, or a company without a fiscal
// postal code, fails the document with a message naming the company and the
// document; the box shows also in silent mode, earlier documents stay whole.
TEST_F(Global33Test, MissingCompanyDataFailsNamingCompanyAndDocument) {
    struct Case {
        const char* what;
        const char* statement;
        const char* message;
    };
    const Case cases[] = {
        {"certificate", "UPDATE orgBusinessEntityCFD SET CSDnoCertificado = NULL WHERE BusinessEntityID = 1",
         "no tiene número de certificado"},
        {"postal code", "UPDATE orgBusinessEntityMainInfo SET AddressFiscalZipCode = NULL WHERE BusinessEntityID = 1",
         "no tiene código postal fiscal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Settings().gSDKMode = true;
        // The first document loads before the company's data goes missing.
        auto docs = LoadGlobal(Id("global-daily"));
        ASSERT_EQ(docs->RespuestaError, "");
        Sql(c.statement);
        std::string list = Id("global-weekly");
        int16_t type = 82;
        docs->Load(type, list);
        EXPECT_NE(docs->RespuestaError.find(c.message), std::string::npos) << docs->RespuestaError;
        EXPECT_NE(docs->RespuestaError.find("1"), std::string::npos);
        EXPECT_NE(docs->RespuestaError.find(Id("global-weekly")), std::string::npos) << docs->RespuestaError;
        auto failed = docs->Item(Variant("ID" + Id("global-weekly")));
        ASSERT_TRUE(failed);
        EXPECT_TRUE(failed->LoadFailed);
        EXPECT_EQ(failed->CFDStatusID, -1);
        EXPECT_FALSE(docs->Item(Variant("ID" + Id("global-daily")))->LoadFailed);
        ASSERT_EQ(Messages().size(), 1u);
        EXPECT_EQ(Messages()[0].rfind("Carga de documentos: ", 0), 0u);
        TearDown();
    }
}

} // namespace fiscora::test
