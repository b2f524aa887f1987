// Global invoices to the general public load as CFDI 3.3 through Load(82):
// valid against the authority's schema, amounts keeping its rules, sealed
// with the demo CSD and kept for an outside checker; and the loader's
// failures, which show their box also in silent mode.
#include "Loader33Fixture.h"

#include "model/clsDocumentItem33.h"
#include "model/clsDocumentItems33.h"
#include "platform/db/Sql.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"
#include "tests/support/SimServer.h"

#include <set>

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
        KeepLoaded33(std::string(name) + ".xml", TextWithItsComplement(*doc));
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

// The fictitious 16 % IVA: only a line whose last tax row is IEPS charged
// under IVA, without an IVA row, gets it.
TEST_F(Global33Test, TheFictitiousIvaGoesOnlyWhereIepsUnderIvaStandsAlone) {
    struct Case {
        const char* name;
        const char* firstLineRows;   // VALUES of (TaxTypeID, TaxPerc, IVASobreIEPS), "" for none
        const char* secondLineRows;
        std::set<std::string> first, second;  // the lines' transfer taxes
    };
    const Case cases[] = {
        {"IEPS under IVA alone", "(5, 0.08, 1)", "", {"002", "003"}, {}},
        {"with an IVA row", "(5, 0.08, 1), (3, 0.16, 0)", "", {"002", "003"}, {}},
        {"no rows", "", "", {}, {}},
        {"only the earlier line had the flag", "(5, 0.08, 1)", "", {"002", "003"}, {}},
        {"only an earlier row had the flag", "(5, 0.08, 1), (5, 0.08, 0)", "", {"003"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = Id("global-weekly");
        Sql("DELETE FROM docDocumentItemTax WHERE DocumentID = " + id);
        Sql("DELETE FROM docDocumentItem WHERE DocumentID = " + id + " AND LineNumber > 2");
        auto item = [&](int line) {
            return Str(Data()->DLookup("DocumentItemID", "docDocumentItem",
                                       "DocumentID=" + id + " AND LineNumber=" + std::to_string(line)));
        };
        auto addRows = [&](const std::string& itemId, const std::string& rows) {
            if (rows.empty()) return;
            Sql("INSERT INTO docDocumentItemTax (DocumentID, DocumentItemID, TaxTypeID, TaxPerc, IVASobreIEPS, "
                "BaseAmount, TaxAmount, TaxName, TaxItemName) SELECT " + id + ", " + itemId +
                ", column1, column2, column3, 100, 100 * column2, CASE column1 WHEN 5 THEN 'IEPS 8%' ELSE 'IVA 16%' END, "
                "CASE column1 WHEN 5 THEN 'IEPS 8%' ELSE 'IVA 16%' END FROM (VALUES " + rows + ")");
        };
        addRows(item(1), c.firstLineRows);
        addRows(item(2), c.secondLineRows);
        auto doc = LoadGlobal(id)->Item(Variant("ID" + id));
        ASSERT_TRUE(doc);
        ASSERT_EQ(doc->DocumentItems()->Count(), 2);
        auto taxesOf = [](clsDocumentItem33& line) {
            std::set<std::string> out;
            for (const auto& t : *line.ImpuestosTrasladados()) out.insert(t->Impuesto());
            return out;
        };
        EXPECT_EQ(taxesOf(*doc->DocumentItems()->Item(Variant(int32_t{1}))), c.first);
        EXPECT_EQ(taxesOf(*doc->DocumentItems()->Item(Variant(int32_t{2}))), c.second);
    }
}

// The lines window: none up to 100 lines; above, at every hundredth and at
// the last line, shown in silent mode too, and closed at the end.
TEST_F(Global33Test, TheLinesWindowAboveAHundredLinesAlsoInSilentMode) {
    struct Case {
        int lines;
        long updates;
    };
    const Case cases[] = {{100, 0}, {101, 2}, {250, 3}};
    Settings().gSDKMode = true;
    const std::string id = Id("global-monthly");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        Sql("DELETE FROM docDocumentItemTax WHERE DocumentID = " + id);
        Sql("DELETE FROM docDocumentItem WHERE DocumentID = " + id);
        Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(c.lines) +
            ") INSERT INTO docDocumentItem (DocumentID, LineNumber, ProductID, ProductKey, Description, Unit, Quantity, "
            "UnitPrice, DiscountPerc, TaxTypeID, Total) SELECT " + id + ", i, 0, 'T-' || i, 'Venta ' || i, "
            "'Actividad', 1, 10, 0, 0, 10 FROM n");
        const long before = engine->Progress().updates;
        auto docs = LoadGlobal(id);
        EXPECT_EQ(docs->RespuestaError, "");
        // (Opening the window starts its count again.)
        EXPECT_EQ(c.updates ? engine->Progress().updates : engine->Progress().updates - before, c.updates);
        if (c.updates) {
            EXPECT_EQ(engine->Progress().position, c.lines);
            EXPECT_EQ(engine->Progress().max, c.lines);
        }
        EXPECT_FALSE(engine->Progress().visible);
    }
}

// An id list that is not a list of whole numbers never reaches the SQL:
// nothing is loaded, for the global and the retention loaders alike.
TEST_F(Global33Test, AnIdListThatIsNotNumbersLoadsNothing) {
    for (int16_t type : {int16_t{82}, int16_t{83}}) {
        SCOPED_TRACE(type);
        for (const std::string& bad : {Id("global-daily") + ") OR (1=1", Id("global-daily") + ";DELETE FROM docDocument"}) {
            auto docs = std::make_shared<clsDocuments33>();
            std::string list = bad;
            docs->Load(type, list);
            EXPECT_EQ(docs->Count(), 0);
            EXPECT_NE(docs->RespuestaError, "");
        }
    }
    EXPECT_GT(CLng(Data()->ExecuteScalar("SELECT Count(*) FROM docDocument")), 0);
}

// A global invoice with a local tax: the tax leaves the federal collections
// into its complement, so the written Total adds up.
TEST_F(Global33Test, ALocalTaxGoesIntoItsComplementAndTheTotalAddsUp) {
    Sql("INSERT INTO engTaxType (TaxTypeID, TaxTypeName) VALUES (7, 'ISH 3%')");
    Sql("INSERT INTO engTaxTypeItem (TaxTypeID, TaxItemID) VALUES (7, 8)");
    const std::string id = Id("global-weekly");
    const std::string item = Str(Data()->DLookup("DocumentItemID", "docDocumentItem", "DocumentID=" + id + " AND LineNumber=3"));
    Sql("INSERT INTO docDocumentItemTax (DocumentID, DocumentItemID, TaxTypeID, TaxPerc, IVASobreIEPS, BaseAmount, "
        "TaxAmount, TaxName, TaxItemName) VALUES (" + id + ", " + item + ", 7, 0.03, 0, 480.4, 14.41, 'ISH 3%', 'ISH 3%')");
    auto doc = LoadGlobal(id)->Item(Variant("ID" + id));
    ASSERT_TRUE(doc);
    EXPECT_FALSE(doc->LoadFailed) << doc->RespuestaError;
    EXPECT_GT(doc->TotalTrasladosLocal, 0);
    EXPECT_NE(doc->Complemento.find("implocal:ImpuestosLocales"), std::string::npos) << doc->Complemento;
    for (const auto& t : *doc->ImpuestosTrasladados()) EXPECT_EQ(t->RegionalTaxID(), 0);
    EXPECT_TRUE(IsValidCfdi33(doc->XML));
    EXPECT_TRUE(AmountsAreConsistent(doc->XML, doc->Complemento));
    KeepLoaded33("global-local-tax.xml", TextWithItsComplement(*doc));
}

// One date-time request per document at the service; none for a sent
// document that goes again with its stored XML.
TEST_F(Global33Test, OneDateRequestPerDocumentNoneForASentDocument) {
    SimServer server;
    PointHostAt(*engine, server);
    engine->InstallYieldHook();
    engine->SetVentaroDLL_TokenRFC(HostDemo::kCompanyRfc);
    engine->SetVentaroDLL_Token(server.Token(HostDemo::kCompanyRfc));
    auto requests = [&] { return server.Sim().Counters()["requests.date"]; };
    const long before = requests();
    auto docs = LoadGlobal(Id("global-daily") + "," + Id("global-weekly"));
    EXPECT_EQ(docs->RespuestaError, "");
    EXPECT_EQ(requests() - before, 2);

    const std::string stored = docs->Item(Variant("ID" + Id("global-daily")))->XML;
    Sql("UPDATE docDocumentCFD SET CFDStatusID = 2, CFDFileXML = " + SqlQuote(stored) + " WHERE DocumentID = " +
        Id("global-daily"));
    const long again = requests();
    auto sent = LoadGlobal(Id("global-daily"))->Item(Variant("ID" + Id("global-daily")));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->XML, stored);
    EXPECT_EQ(requests(), again);
}

} // namespace fiscora::test
