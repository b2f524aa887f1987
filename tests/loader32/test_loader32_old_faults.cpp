// The older loaders' frame and its mended faults: id lists that are no id
// lists, a tax catalogue read in part, other documents' customs rows, a
// customs number twice on one line, a failure's marked document, a country
// name with a quote, names without series and folio, a key the collection
// already holds.
#include "tests/loader32/OldLoaderFixture.h"

namespace fiscora::test {
namespace {

// Breaks or alters demo invoices with SQL, loads them through either older loader and checks the
// collection, the documents and the message boxes. LoadOld and LoadOldList leave their collection
// in the fixture's docs, and their flag picks the loader. Message boxes pile up in the recording
// UI until ClearCalls, so a test that loads more than once clears them before it counts again. Bad
// input that concerns the whole load leaves docs empty, while a fault in one document leaves that
// document in place and marked.
class OldFaultsTest : public OldLoaderTest {
protected:
    std::string Id(const std::string& name) const { return std::to_string(old.at(name)); }
    // MIN takes the lowest DocumentItemID, so the line found does not depend on row order. A
    // document without lines would give NULL here.
    std::string FirstLine(const std::string& name) {
        return Str(engine->DataLayer()->ExecuteScalar("SELECT MIN(DocumentItemID) FROM docDocumentItem WHERE DocumentID = " +
                                                      Id(name)));
    }
};

TEST_F(OldFaultsTest, ListsThatAreNoIdListsLoadNothingWithAClearMessage) {
    for (const bool second : {false, true}) {
        // Blanks only, two commas at the end, a semicolon as separator, and text in place of an
        // id. One comma at the end is not among them: the last load of this test accepts it.
        for (const std::string& list : std::vector<std::string>{"   ", Id("V-1") + ",,", Id("V-1") + ";" + Id("V-2"), "1 OR 1=1"}) {
            SCOPED_TRACE(list);
            LoadOldList(list, second);
            EXPECT_EQ(docs->Count(), 0);
            const auto boxes = Boxes();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].rfind("Carga de documentos: La lista de documentos no es válida", 0), 0u) << boxes[0];
            // The next pass expects exactly one box, so this pass's box must go first.
            ui->ClearCalls();
        }
    }
    // The empty list returns at once; a tidy list is written back trimmed.
    EXPECT_EQ(LoadOldList(""), "");
    EXPECT_EQ(docs->Count(), 0);
    EXPECT_TRUE(Boxes().empty());
    // The caller's list comes back without the leading blanks and the closing comma, leaving the
    // bare id.
    EXPECT_EQ(LoadOldList("  " + Id("V-1") + ","), Id("V-1"));
    EXPECT_EQ(docs->Count(), 1);
}

TEST_F(OldFaultsTest, ACatalogueReadInPartLoadsNothing) {
    // Reading the taxes now fails for both passes; the load must stop there and not go on with the
    // taxes it has.
    Sql("ALTER TABLE engTax RENAME TO engTaxGone");
    for (const bool second : {false, true}) {
        auto d = LoadOld(old.at("V-1"), second);
        EXPECT_FALSE(d);
        EXPECT_EQ(docs->Count(), 0);
        const auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].rfind("LoadAllSystemTaxes: ", 0), 0u) << boxes[0];
        ui->ClearCalls();
    }
}

TEST_F(OldFaultsTest, OtherDocumentsCustomsRowsSurvive) {
    const std::string other = FirstLine("V-2");
    const std::string own = FirstLine("V-1");
    // Two rows with ProductImportID 0, one on a line of V-2 and one on a line of V-1. Only V-1 is
    // loaded below.
    Sql("INSERT INTO docProductImportDocumentDetail (ProductImportID, DocumentItemID, Quantity) VALUES (0, " + other +
        ", 1), (0, " + own + ", 1)");
    auto d = LoadOld(old.at("V-1"));
    ASSERT_TRUE(d);
    auto count = [&](const std::string& line) {
        return CLng(engine->DataLayer()->ExecuteScalar(
            "SELECT Count(*) FROM docProductImportDocumentDetail WHERE ProductImportID = 0 AND DocumentItemID = " + line));
    };
    // Loading V-1 removes the row on its own line; the one on V-2's line must stay, so the
    // deletion has to be limited to the loaded document.
    EXPECT_EQ(count(own), 0);
    EXPECT_EQ(count(other), 1);
}

TEST_F(OldFaultsTest, ACustomsNumberTwiceOnOneLineLoads) {
    const std::string line = FirstLine("V-3");
    Sql("INSERT INTO docProductImport (ProductImportID, ProductImportNumber, DateImport, Customs) VALUES "
        "(3299, '24  47  3807  4009999', '2024-05-02 00:00:00', 'Manzanillo')");
    // One line, one import, two rows: the quantities 0.25 and 0.75 tell the resulting items apart.
    Sql("INSERT INTO docProductImportDocumentDetail (ProductImportID, DocumentItemID, Quantity) VALUES (3299, " + line +
        ", 0.25), (3299, " + line + ", 0.75)");
    auto d = LoadOld(old.at("V-3"));
    ASSERT_TRUE(d);
    EXPECT_TRUE(Boxes().empty()) << Boxes().front();
    ASSERT_FALSE(d->LoadFailed) << d->RespuestaError;
    // V-3 has two lines. The first becomes one item per customs row, so 2 + 1 = 3 items.
    ASSERT_EQ(d->DocumentItems()->Count(), 3);
    auto first = d->DocumentItems()->Item(Variant(int32_t{1}));
    auto second = d->DocumentItems()->Item(Variant(int32_t{2}));
    // The key joins the line's id and the customs number. Both rows give the same text, so the
    // repeat takes the suffix "-1".
    EXPECT_EQ(first->Key, "ID" + line + "-24  47  3807  4009999");
    EXPECT_EQ(second->Key, "ID" + line + "-24  47  3807  4009999-1");
    EXPECT_DOUBLE_EQ(first->ConceptoCantidad, 0.25);
    EXPECT_DOUBLE_EQ(second->ConceptoCantidad, 0.75);
    EXPECT_EQ(second->ConceptoFechaDePedimento, "2024-05-02");
    EXPECT_EQ(second->ConceptoNombreDeAduana, "Manzanillo");
    EXPECT_TRUE(IsValidCfdi32(d->XML));
    EXPECT_TRUE(Amounts32AreConsistent(d->XML));
}

TEST_F(OldFaultsTest, AFailureMarksItsDocumentAndTheLoadGoesOn) {
    Sql("UPDATE docDocument SET DateDocument = 'no es fecha' WHERE DocumentID = " + Id("V-2"));
    // The stored status is 2, so the -1 expected below can only come from the failure and not from
    // this row.
    Sql("INSERT INTO docDocumentCFD (DocumentID, CFDDocumentID, CFDStatusID) VALUES (" + Id("V-2") + ", 3290, 2)");
    for (const bool second : {false, true}) {
        // The failing document stands in the middle: V-1 shows that work already done is kept, V-3
        // that the load goes on after the failure.
        LoadOldList(Id("V-1") + "," + Id("V-2") + "," + Id("V-3"), second);
        ASSERT_EQ(docs->Count(), 3);
        EXPECT_FALSE(docs->Item(Variant("ID" + Id("V-1")))->LoadFailed);
        EXPECT_FALSE(docs->Item(Variant("ID" + Id("V-3")))->LoadFailed);
        auto failed = docs->Item(Variant("ID" + Id("V-2")));
        EXPECT_TRUE(failed->LoadFailed);
        EXPECT_EQ(failed->CFDStatusID, -1);
        EXPECT_NE(failed->RespuestaError, "");
        EXPECT_TRUE(failed->XML.empty());
        const auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].rfind("Carga de documentos: ", 0), 0u) << boxes[0];
        ui->ClearCalls();
    }
}

TEST_F(OldFaultsTest, AKeyTheCollectionHoldsEndsTheLoadAndLeavesItsDocument) {
    // The test builds the collection itself and passes it to both loads, because the clash needs a
    // second load that meets a filled collection.
    docs = std::make_shared<clsDocuments>();
    int16_t type = 5;
    std::string ids = Id("V-1");
    docs->LoadDocumentsOld(type, ids);
    auto held = docs->Item(Variant("ID" + Id("V-1")));
    ASSERT_TRUE(held);
    const std::string xml = held->XML;
    // V-1 comes first and its key is taken, so the load ends before V-3 is added and the count
    // stays at 1.
    ids = Id("V-1") + "," + Id("V-3");
    docs->LoadDocumentsOld(type, ids);
    EXPECT_EQ(docs->Count(), 1);
    // The failure belongs to the second load. The document already held under that key must not be
    // marked or emptied for it.
    EXPECT_FALSE(held->LoadFailed);
    EXPECT_EQ(held->XML, xml);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].rfind("Carga de documentos: ", 0), 0u);
}

TEST_F(OldFaultsTest, ACountryNameWithAQuote) {
    // The doubled quote is SQL's escape, so the stored name is COTE D'IVOIRE with a single one.
    Sql("INSERT INTO engRefCountry (CountryID, Name, CountryCode, ISO3, CountryName, ISO2) VALUES "
        "(384, 'Costa de Marfil', 'CIV', 'CIV', 'COTE D''IVOIRE', 'CI')");
    Sql("UPDATE orgBusinessEntityMainInfo SET AddressFiscalCountryCode = 'CIV' WHERE BusinessEntityID = 3211");
    auto d = LoadOld(old.at("V-1"));
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->LoadFailed) << d->RespuestaError;
    // The address shows CountryName, not Name, and the receiver's country code is ISO2, not the
    // three-letter code stored on the entity.
    EXPECT_EQ(d->ReceptorDomicilioFiscalPais, "COTE D'IVOIRE");
    EXPECT_EQ(d->CdgPaisReceptor, "CI");
}

TEST_F(OldFaultsTest, DocumentsWithoutSeriesAndFolioHaveNamesOfTheirOwn) {
    Sql("UPDATE docDocument SET FolioPrefix = '', Folio = '' WHERE DocumentID IN (" + Id("V-1") + ", " + Id("V-3") + ")");
    for (const bool second : {false, true}) {
        // V-1 and V-3 share issuer and receiver, so without series and folio only the document key
        // in the name keeps their files apart. V-4 keeps its own and shows them as "V4".
        LoadOldList(Id("V-1") + "," + Id("V-3") + "," + Id("V-4"), second);
        ASSERT_EQ(docs->Count(), 3);
        EXPECT_EQ(docs->Item(Variant("ID" + Id("V-1")))->NombreArchivoDestino,
                  "EKU9003173C9_FACTURA_CFDi-ID" + Id("V-1") + "_DPO990101XY2");
        EXPECT_EQ(docs->Item(Variant("ID" + Id("V-3")))->NombreArchivoDestino,
                  "EKU9003173C9_FACTURA_CFDi-ID" + Id("V-3") + "_DPO990101XY2");
        EXPECT_EQ(docs->Item(Variant("ID" + Id("V-4")))->NombreArchivoDestino, "EKU9003173C9_FACTURA_CFDi-V4_DPO990101XY2");
    }
}

} // namespace
} // namespace fiscora::test
