// Retention documents load as 3.3 through Load(83) and write Retenciones 1.0:
// valid against the authority's schemas, the withholdings adding up, sealed
// (SHA-1) with the 1.0 stylesheet and kept for an outside checker; the
// columns a load cannot do without, the lines bar, one time base for the
// issue date and a tax type the catalogue lacks.
#include "Loader33Fixture.h"

#include "model/clsDocumentItemRetention.h"
#include "model/clsDocumentItemRetentions.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"
#include "platform/xml/XmlNodeList.h"
#include "tests/support/SimServer.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>

namespace fiscora::test {

namespace fs = std::filesystem;

namespace {

// The relative path may go into a subfolder, as the complements' schemas do; the stylesheet for
// the original chain is found through here too.
std::string Retention10Schema(const std::string& rel) {
    return (ResourcesDir() / "sat" / "www.sat.gob.mx" / "esquemas" / "retencionpago" / "1" / rel).string();
}

::testing::AssertionResult IsValidRetention10(const std::string& xml, int key) {
    // Reported apart, so that a load that wrote nothing is not mistaken for a schema error.
    if (xml.empty()) return ::testing::AssertionFailure() << "empty document";
    std::string schemas = Retention10Schema("retencionpagov1.xsd");
    // Keys 14, 16 and 18 carry a complement with its own schema, added to the list after a "|".
    // Any other key, such as 3 for ret-services, is checked against the base schema alone.
    if (key == 14) schemas += "|" + Retention10Schema("dividendos/dividendos.xsd");
    if (key == 16) schemas += "|" + Retention10Schema("intereses/intereses.xsd");
    if (key == 18) schemas += "|" + Retention10Schema("pagosaextranjeros/pagosaextranjeros.xsd");
    std::string reason;
    if (XmlSchemaValidator::Validate(xml, schemas, reason)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << reason << "\n" << xml;
}

// The lines' montoRet add up to montoTotRet.
::testing::AssertionResult WithholdingsAddUp(const std::string& xml) {
    auto dom = XmlDocument::Create();
    if (!dom->loadXML(xml)) return ::testing::AssertionFailure() << "not XML";
    // The XPath queries below use the retenciones prefix, which has to be bound to its namespace
    // here before they run.
    dom->setProperty("SelectionNamespaces", Variant("xmlns:retenciones='http://www.sat.gob.mx/esquemas/retencionpago/1'"));
    auto totals = dom->selectSingleNode("/retenciones:Retenciones/retenciones:Totales");
    if (!totals) return ::testing::AssertionFailure() << "no totals";
    double sum = 0;
    auto lines = totals->selectNodes("retenciones:ImpRetenidos");
    // A missing node list leaves the sum at 0, so the check then passes only if the stated total
    // is 0 as well.
    for (long i = 0; lines && i < lines->length(); ++i)
        sum += std::strtod(Str(lines->item(i)->getAttribute("montoRet")).c_str(), nullptr);
    const double total = std::strtod(Str(totals->getAttribute("montoTotRet")).c_str(), nullptr);
    // Half a cent absorbs the binary error of adding decimals, yet still catches a difference of
    // one cent.
    if (std::fabs(sum - total) > 0.005) return ::testing::AssertionFailure() << sum << " != " << total;
    return ::testing::AssertionSuccess();
}

// Reads the attribute from the text without parsing the XML. If it is absent the result is empty,
// which fails the comparison with a filled Fecha.
std::string FechaExp(const std::string& xml) {
    std::smatch m;
    static const std::regex attr("FechaExp=\"([^\"]*)\"");
    return std::regex_search(xml, m, attr) ? m[1].str() : std::string();
}

// Adds the retention documents to the demo host and loads and seals them as type 83. The tests
// address them by name, and a loaded document is fetched from its collection by "ID" plus its
// number.
class Retention33Test : public Loader33Test {
protected:
    // The base must run first, since it provides the engine that the retention documents are added
    // to. The component folder is set again here because one test points it elsewhere.
    void SetUp() override {
        Loader33Test::SetUp();
        SetComponentFolder(ResourcesDir().string());
        for (const auto& [name, id] : HostDemo::AddGlobalAndRetentionDocuments(*engine)) ids[name] = id;
    }
    std::shared_ptr<clsDocuments33> LoadRetentions(const std::string& list) { return LoadIds(list, 83); }
    // The error check does not stop the test, so a failed load still returns whatever the
    // collection holds; callers assert on the pointer before using it.
    std::shared_ptr<clsDocument33> LoadRetention(const std::string& name) {
        auto docs = LoadRetentions(Id(name));
        EXPECT_EQ(docs->RespuestaError, "") << name;
        return docs->Item(Variant("ID" + Id(name)));
    }
    // Seals the document in place and returns its XML. The original chain is then worked out a
    // second time, from the sealed XML with the 1.0 stylesheet, and must equal the one the sealing
    // left in the document.
    std::string SealRetention(clsDocument33& d) {
        UseDemoCsd();
        SealStepsOptions o;
        o.logCheckpoints = false;
        o.stylesheetFile = "retenciones.xslt";
        o.documentType = 83;
        o.version = "3.2";
        // The sealing has to be told the root and the attribute names, because a retention differs
        // from a CFDI in both: its certificate goes in Cert, not Certificado.
        o.rootPath = "/retenciones:Retenciones";
        o.sealAttribute = "Sello";
        o.certificateAttribute = "Cert";
        EXPECT_TRUE(SealDocument(d, o)) << d.RespuestaError;
        const std::string chain = XsltTransformer::Transform(Retention10Schema("retenciones.xslt"), std::string_view(d.XML));
        EXPECT_EQ(d.RespuestaCFDICadenaOriginal, chain);
        return d.XML;
    }
};

} // namespace

TEST_F(Retention33Test, EachDemoRetentionLoadsValidSealedAndKept) {
    // The number is the expected complement type, and it also picks the schemas the XML is
    // validated with.
    const std::pair<const char*, int> cases[] = {
        {"ret-dividends", 14}, {"ret-interest", 16}, {"ret-abroad", 18}, {"ret-services", 3}};
    for (const auto& [name, key] : cases) {
        SCOPED_TRACE(name);
        auto doc = LoadRetention(name);
        ASSERT_TRUE(doc);
        EXPECT_FALSE(doc->LoadFailed) << doc->RespuestaError;
        EXPECT_EQ(doc->TipoDeComprobante, "R");
        EXPECT_EQ(doc->RetentionComplementTypeID, key);
        EXPECT_EQ(doc->NoCertificado, "30001000000500003416");
        // The first date is the engine's UTC of the document's date, with its offset.
        EXPECT_EQ(doc->Fecha, Str(engine->ConvertDateTimeToUTC(Variant("2024-08-15 10:00:00"))) + "+00:00");
        // The field and the attribute in the XML must be the same text, offset included.
        EXPECT_EQ(FechaExp(doc->XML), doc->Fecha);
        EXPECT_TRUE(IsValidRetention10(doc->XML, key));
        EXPECT_TRUE(WithholdingsAddUp(doc->XML));
        // rfind with position 0 is a test for the start of the text; what follows the prefix is
        // left open.
        EXPECT_EQ(doc->NombreArchivoDestino.rfind("EKU9003173C9_RETENCION_CFDi-R", 0), 0u) << doc->NombreArchivoDestino;
        KeepLoaded33(std::string(name) + ".xml", doc->XML);
        const std::string sealed = SealRetention(*doc);
        // Validated a second time because sealing rewrites the XML that passed above.
        EXPECT_TRUE(IsValidRetention10(sealed, key));
        KeepLoaded33(std::string(name) + ".sealed.xml", sealed);
    }
    EXPECT_TRUE(Messages().empty());
}

// A Null in a column the load cannot do without (the host keeps the
// document's own retention columns never Null) ends the call with a box
// naming the column (also in silent mode); the documents before it stay whole.
TEST_F(Retention33Test, NullInARequiredColumnNamesIt) {
    struct Case {
        const char* column;
        const char* statement;
    };
    // Each statement ends where the document number is appended. The dividend and interest columns
    // are emptied on ret-abroad, which has neither complement, so the load needs them whatever the
    // complement type.
    const Case cases[] = {
        {"SocietyTypeID", "UPDATE docComplementRetention SET SocietyTypeID = NULL WHERE DocumentID = "},
        {"NationalDividendRetention",
         "UPDATE docComplementRetention SET NationalDividendRetention = NULL WHERE DocumentID = "},
        {"InterestWithdrawnInPeriod",
         "UPDATE docComplementRetention SET InterestWithdrawnInPeriod = NULL WHERE DocumentID = "},
        {"RetentionPaymentTypeID",
         "UPDATE docDocumentItemRetention SET RetentionPaymentTypeID = NULL WHERE DocumentID = "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        // Rebuilds the host for each case, so that one case's Null does not reach the next. The
        // TearDown at the end of the loop pairs with it, and the last SetUp after the loop is
        // paired by the framework's own TearDown.
        SetUp();
        Settings().gSDKMode = true;
        Sql(c.statement + Id("ret-abroad"));
        // The sound document goes first, to show that the failure of the second leaves it loaded
        // with its XML.
        auto docs = LoadRetentions(Id("ret-dividends") + "," + Id("ret-abroad"));
        EXPECT_NE(docs->RespuestaError.find(c.column), std::string::npos) << docs->RespuestaError;
        auto failed = docs->Item(Variant("ID" + Id("ret-abroad")));
        ASSERT_TRUE(failed);
        EXPECT_TRUE(failed->LoadFailed);
        auto earlier = docs->Item(Variant("ID" + Id("ret-dividends")));
        ASSERT_TRUE(earlier);
        EXPECT_FALSE(earlier->LoadFailed);
        EXPECT_FALSE(earlier->XML.empty());
        // Exactly one box, even though gSDKMode is on.
        ASSERT_EQ(Messages().size(), 1u);
        EXPECT_EQ(Messages()[0].rfind("Aviso: Se presentó un error al obtener el(los) documento(s) de retención a "
                                      "timbrar: ", 0), 0u) << Messages()[0];
        TearDown();
    }
    // A 2.0 column's Null never fails a 1.0 load.
    SetUp();
    // With no WHERE, the update reaches every retention in the host, ret-dividends included.
    Sql("UPDATE docComplementRetention SET ProfitAmountObtained = NULL, VATRetained = NULL");
    EXPECT_FALSE(LoadRetention("ret-dividends")->LoadFailed);
}

// 501 lines: the lines bar shows the first, every hundredth and the last.
TEST_F(Retention33Test, TheLinesBarAboveFiveHundredLines) {
    const std::string id = Id("ret-services");
    Sql("DELETE FROM docDocumentItemRetention WHERE DocumentID = " + id);
    // The recursive query counts from 1 to 501 and inserts one line per number, each with a base
    // of 100 and 1 withheld.
    Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 501) INSERT INTO "
        "docDocumentItemRetention (DocumentID, RetentionTaxTypeID, RetentionPaymentTypeID, BaseTaxAmount, TaxWithheld) "
        "SELECT " + id + ", '001', '01', 100, 1 FROM n");
    // Keeps the document's total in step with its new lines: 501 x 1.
    Sql("UPDATE docDocument SET Total = 501 WHERE DocumentID = " + id);
    auto doc = LoadRetention("ret-services");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->DocumentItemsRetention()->Count(), 501);
    // 501 is the smallest count above five hundred and no multiple of 100, so the last line adds
    // an update of its own: 1 + 5 + 1 = 7.
    EXPECT_EQ(engine->Progress2().updates, 7);  // 1, 100, 200, 300, 400, 500, 501
    EXPECT_EQ(engine->Progress2().position, 501);
    EXPECT_EQ(engine->Progress2().max, 501);
    EXPECT_FALSE(engine->Progress2().visible);
    EXPECT_TRUE(WithholdingsAddUp(doc->XML));
}

// A writer that gives no XML (its template missing) fails the document
// after its own box, once: the passes are bounded, and the window closes.
TEST_F(Retention33Test, NoXmlFailsTheDocumentAndTheWindowCloses) {
    const auto templ = ResourcesDir() / "VOVODA.RetentionTemplate.xml";
    TempDir folder;
    // Copies every component resource except the template, so that its absence is the only thing
    // that can make the load fail.
    for (const auto& e : fs::directory_iterator(ResourcesDir()))
        if (IsComponentResource(e) && e.path().filename() != templ.filename())
            fs::copy_file(e.path(), folder.path() / e.path().filename());
    SetComponentFolder(folder.path().string());
    auto docs = LoadRetentions(Id("ret-dividends"));
    // Put back before the first assertion: an ASSERT that fails leaves the test at once, and the
    // folder setting would still point at the temporary directory.
    SetComponentFolder(ResourcesDir().string());
    auto doc = docs->Item(Variant("ID" + Id("ret-dividends")));
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->LoadFailed);
    EXPECT_EQ(doc->CFDStatusID, -1);
    EXPECT_NE(docs->RespuestaError, "");
    // The document and the collection carry the same message, so a caller may read either.
    EXPECT_EQ(doc->RespuestaError, docs->RespuestaError);
    EXPECT_TRUE(doc->NombreArchivoDestino.empty());
    EXPECT_FALSE(engine->Progress2().visible);
    // The writer's box for each bounded pass and the loader's one; never endless.
    EXPECT_LE(Messages().size(), 12u);
    // The loader's own box comes last, after those of the writer.
    EXPECT_EQ(Messages().back().rfind("Aviso: Se presentó un error", 0), 0u) << Messages().back();
}

// Every withholding line is loaded: a line whose tax type the catalogue
// lacks fails the document, naming the line, instead of going missing.
TEST_F(Retention33Test, ATaxTypeMissingFromTheCatalogueFailsNamingTheLine) {
    // Any line would do; the lowest number gives one known line to break and then look for in the
    // message.
    const std::string line = Str(Data()->ExecuteScalar(
        "SELECT Min(DocumentItemRetentionID) FROM docDocumentItemRetention WHERE DocumentID = " + Id("ret-services")));
    Sql("UPDATE docDocumentItemRetention SET RetentionTaxTypeID = '009' WHERE DocumentItemRetentionID = " + line);
    auto docs = LoadRetentions(Id("ret-services"));
    // The blank after the number keeps it from matching the start of a longer one, as 12 would in
    // 123.
    EXPECT_NE(docs->RespuestaError.find("La retención " + line + " "), std::string::npos) << docs->RespuestaError;
    EXPECT_NE(docs->RespuestaError.find("009"), std::string::npos);
    EXPECT_TRUE(docs->Item(Variant("ID" + Id("ret-services")))->LoadFailed);
}

// Two identical retentions in one call: the second's XML would repeat the
// first's, so it is re-timed, and its time stays in UTC like the first's.
TEST_F(Retention33Test, ARepeatedRetentionIsRetimedInUtc) {
    SimServer server;
    // The new time is asked of a service, so the host is pointed at the simulated server and given
    // a token for the issuer before the load.
    PointHostAt(*engine, server);
    engine->InstallYieldHook();
    engine->SetVentaroDLL_TokenRFC(HostDemo::kCompanyRfc);
    engine->SetVentaroDLL_Token(server.Token(HostDemo::kCompanyRfc));
    const std::string first = Id("ret-interest");
    // Copies the document with the same folio and date, so that its XML would repeat the first's.
    // DocumentID is left out for the database to assign.
    Sql("INSERT INTO docDocument (OwnedBusinessEntityID, BusinessEntityID, ModuleID, DocumentTypeID, FolioPrefix, "
        "Folio, DateDocument, CurrencyID, Rate, Total, RetentionComplementTypeID, RetentionStartPeriodID, "
        "RetentionEndPeriodID, RetentionExerciseID, RetentionTotalAmountOperations, RetentionTotalTaxed, "
        "RetentionTotalExempt) SELECT OwnedBusinessEntityID, BusinessEntityID, ModuleID, DocumentTypeID, FolioPrefix, "
        "Folio, DateDocument, CurrencyID, Rate, Total, RetentionComplementTypeID, RetentionStartPeriodID, "
        "RetentionEndPeriodID, RetentionExerciseID, RetentionTotalAmountOperations, RetentionTotalTaxed, "
        "RetentionTotalExempt FROM docDocument WHERE DocumentID = " + first);
    // The row just inserted has the highest number, which the two copies below need as their
    // DocumentID.
    const std::string copy = Str(Data()->ExecuteScalar("SELECT Max(DocumentID) FROM docDocument"));
    Sql("INSERT INTO docDocumentItemRetention (DocumentID, RetentionTaxTypeID, RetentionPaymentTypeID, BaseTaxAmount, "
        "TaxWithheld) SELECT " + copy + ", RetentionTaxTypeID, RetentionPaymentTypeID, BaseTaxAmount, TaxWithheld FROM "
        "docDocumentItemRetention WHERE DocumentID = " + first);
    // Without its own complement row the copy would differ from the original, and the case of a
    // repeated XML would not arise.
    Sql("INSERT INTO docComplementRetention (DocumentID, InterestComeFromFinancialSystem, InterestWithdrawnInPeriod, "
        "InterestCorrespondDerivativeFinancialOperations, TotalNominalInterest, AmountRealInterest, "
        "LossFromInterestEarned) SELECT " + copy + ", InterestComeFromFinancialSystem, InterestWithdrawnInPeriod, "
        "InterestCorrespondDerivativeFinancialOperations, TotalNominalInterest, AmountRealInterest, "
        "LossFromInterestEarned FROM docComplementRetention WHERE DocumentID = " + first);
    auto docs = LoadRetentions(first + "," + copy);
    ASSERT_EQ(docs->RespuestaError, "");
    auto a = docs->Item(Variant("ID" + first));
    auto b = docs->Item(Variant("ID" + copy));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->XML, b->XML);
    // Only the repeated one asked the service; both dates are UTC.
    EXPECT_EQ(server.Sim().Counters()["requests.date"], 1);
    // regex_match requires the whole text to fit, so a local time, another offset or a missing one
    // fails.
    static const std::regex utc(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\+00:00)");
    EXPECT_TRUE(std::regex_match(a->Fecha, utc)) << a->Fecha;
    EXPECT_TRUE(std::regex_match(b->Fecha, utc)) << b->Fecha;
    // The new time must reach the XML as well as the field, or the document would state two
    // different dates.
    EXPECT_EQ(FechaExp(b->XML), b->Fecha);
    EXPECT_TRUE(IsValidRetention10(b->XML, 16));
}

} // namespace fiscora::test
