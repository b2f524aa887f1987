// The lines of a 3.3 sales load: each row of the table changes one line of
// the usd document (its first line, product 1) and reads one field of its
// concept.
#include "Loader33Fixture.h"

#include "model/clsDocumentItem33.h"
#include "model/clsDocumentItems33.h"
#include "platform/db/Sql.h"

namespace fiscora::test {

// Runs the cases one after another in a single test: each gets its own SetUp, changes the data by
// SQL, loads usd whole and compares one field of concept 1. The schema check on every case also
// catches a change that gives the expected field but breaks the document around it.
TEST_F(Loader33Test, LineEdgeCases) {
    struct Case {
        const char* name;
        std::string sql;  // {line}: the first line's id; {doc}: the document's id
        // A pointer to member, so one loop can read a different field per case; only std::string
        // fields fit, which is why quantities are compared as text.
        std::string clsDocumentItem33::*field;
        std::string expected;
    };
    // Quantity 2.1234567 becomes 2.123457, as the seventh decimal rounds the sixth up. A customs
    // number is written as groups of 2, 2, 4 and 7 digits parted by two blanks; with 6 in the last
    // group it comes out empty. Joining trims the comment, but the blank after the description
    // stays even when there is no comment.
    const std::vector<Case> cases = {
        {"quantity rounded to 6 decimals", "UPDATE docDocumentItem SET Quantity = 2.1234567 WHERE DocumentItemID = {line}",
         &clsDocumentItem33::Concepto_Cantidad, "2.123457"},
        {"customs quantity wins over the line's",
         "INSERT INTO docProductImportDocumentDetail (ProductImportID, DocumentItemID, Quantity) VALUES (1, {line}, 2)",
         &clsDocumentItem33::Concepto_Cantidad, "2"},
        {"customs number of 15 digits",
         "INSERT INTO docProductImportDocumentDetail (ProductImportID, DocumentItemID, Quantity) VALUES (1, {line}, 2)",
         &clsDocumentItem33::Concepto_InformacionAduanera_NumeroPedimento, "24  47  3807  4001234"},
        {"customs number of 14 digits",
         "UPDATE docProductImport SET ClavePedimento = '24 47 3807 400123' WHERE ProductImportID = 1;"
         "INSERT INTO docProductImportDocumentDetail (ProductImportID, DocumentItemID, Quantity) VALUES (1, {line}, 2)",
         &clsDocumentItem33::Concepto_InformacionAduanera_NumeroPedimento, ""},
        {"no unit: the product's", "UPDATE docDocumentItem SET Unit = NULL WHERE DocumentItemID = {line}",
         &clsDocumentItem33::Concepto_Unidad, "Hora"},
        {"no unit key: the product's", "UPDATE docDocumentItem SET ClaveUnidad = NULL WHERE DocumentItemID = {line}",
         &clsDocumentItem33::Concepto_ClaveUnidad, "HUR"},
        {"description and comment",
         "UPDATE docDocumentItem SET Comments = ' Lote 7 ' WHERE DocumentItemID = {line};"
         "INSERT OR REPLACE INTO engDefaultValue (DefaultKey, DefaultValue) VALUES ('CFDConcatDescriptionAndComments', '1')",
         &clsDocumentItem33::Concepto_Description, "Servicio de consultoría Lote 7"},
        {"description and no comment",
         "INSERT OR REPLACE INTO engDefaultValue (DefaultKey, DefaultValue) VALUES ('CFDConcatDescriptionAndComments', '1')",
         &clsDocumentItem33::Concepto_Description, "Servicio de consultoría "},
        {"property account", "UPDATE docDocumentItem SET CuentaPredial = '998877' WHERE DocumentItemID = {line}",
         &clsDocumentItem33::Concepto_CuentaPredial_Numero, "998877"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases rely on fresh data: "description and no comment" would fail if the ' Lote 7 ' of
        // the case before it were still stored.
        SetUp();
        const std::string line =
            Str(Data()->DLookup("Min(DocumentItemID)", "docDocumentItem", "DocumentID=" + Id("usd")));
        std::string sql = c.sql;
        // Replaces every {line}, since a case may name it more than once; 6 is the placeholder's
        // length.
        for (size_t p; (p = sql.find("{line}")) != std::string::npos;) sql.replace(p, 6, line);
        // Run as a script because some cases hold two statements parted by a semicolon.
        engine->Data()->Connection()->RunScript(sql);
        auto doc = LoadOne("usd");
        ASSERT_TRUE(doc);
        auto line33 = doc->DocumentItems()->Item(Variant(int32_t{1}));
        ASSERT_TRUE(line33);
        EXPECT_EQ((*line33).*c.field, c.expected);
        EXPECT_TRUE(IsValidCfdi33(doc->XML));
        TearDown();
    }
}

TEST_F(Loader33Test, OneLineTwiceUnderOneCustomsNumber) {
    const std::string line = Str(Data()->DLookup("Min(DocumentItemID)", "docDocumentItem", "DocumentID=" + Id("usd")));
    Sql("INSERT INTO docProductImportDocumentDetail (ProductImportID, DocumentItemID, Quantity) VALUES (1, " + line +
        ", 1), (1, " + line + ", 2)");
    auto doc = LoadOne("usd");
    ASSERT_TRUE(doc);
    auto concepts = doc->DocumentItems();
    // The two customs rows split the first line into two concepts, and the document's other line
    // makes the third.
    ASSERT_EQ(concepts->Count(), 3);
    // The first concept keeps the plain key of line and import; the repeat gets "-1", so both can
    // stand in the collection.
    EXPECT_EQ(concepts->Item(Variant(int32_t{1}))->Key, "ID" + line + "-IMP-2024-001");
    EXPECT_EQ(concepts->Item(Variant(int32_t{2}))->Key, "ID" + line + "-IMP-2024-001-1");
    EXPECT_TRUE(AmountsAreConsistent(doc->XML));
}

} // namespace fiscora::test
