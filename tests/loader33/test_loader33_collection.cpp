// The 3.3 collection, the dispatch of Load, Clear, and the host's status
// window while a batch loads.
#include "Loader33Fixture.h"

#include "model/clsDocumentItems33.h"
#include "platform/runtime/ComError.h"

namespace fiscora::test {

TEST_F(Loader33Test, CollectionMembersAndDispatch) {
    clsDocuments33 docs;
    EXPECT_EQ(docs.Count(), 0);
    EXPECT_FALSE(docs.Item(Variant("ID1")));
    EXPECT_EQ(docs.RespuestaError, "");
    auto three = docs.Add("ID3");
    docs.Add("ID1");
    EXPECT_THROW(docs.Add("ID3"), ComError);
    EXPECT_EQ(docs.Count(), 2);
    EXPECT_EQ(docs.Item(Variant("id3")), three);
    EXPECT_EQ(docs.Item(Variant(int32_t{1})), three);
    EXPECT_EQ((*docs.begin())->Key, "ID3");
    EXPECT_FALSE(docs.Item(Variant(int32_t{0})));
    EXPECT_FALSE(docs.Item(Variant(int32_t{3})));
    EXPECT_THROW(docs.Remove(Variant("ID9")), ComError);

    struct Case {
        int16_t type;
        int count;      // documents after the call
        bool raises;    // not loaded by this collection yet
    };
    const Case cases[] = {{5, 1, false}, {6, 1, false}, {44, 1, false}, {0, 1, false}, {-1, 1, false},
                          {11, 0, false}, {31, 0, true}, {82, 0, true}, {83, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        clsDocuments33 loaded;
        int16_t type = c.type;
        std::string list = " " + Id("usd") + ",";
        if (c.raises) {
            EXPECT_THROW(loaded.Load(type, list), ComError);
        } else {
            loaded.Load(type, list);
        }
        EXPECT_EQ(loaded.Count(), c.count);
        if (c.count) {
            EXPECT_EQ(list, Id("usd"));  // the caller's list comes back tidied
        }
    }
    // Two loads without Clear keep both selections; Clear empties any number.
    clsDocuments33 both;
    std::string first = Id("usd");
    both.LoadDocuments(first);
    std::string second = Id("multi");
    both.LoadDocuments(second);
    EXPECT_EQ(both.Count(), 2);
    both.Clear();
    EXPECT_EQ(both.Count(), 0);
    for (int i = 0; i < 40000; ++i) both.Add("ID" + std::to_string(i));
    EXPECT_EQ(both.Count(), 40000);
    both.Clear();
    EXPECT_EQ(both.Count(), 0);
    // An empty list asks the host nothing.
    const HostProgress before = engine->Progress2();
    std::string empty;
    both.LoadDocuments(empty);
    EXPECT_EQ(engine->Progress2().updates, before.updates);
    EXPECT_EQ(engine->Progress2().text, before.text);
}

TEST_F(Loader33Test, StatusWindowOfABatchAndOfALongDocument) {
    // Three documents: the documents bar steps three times and closes.
    auto docs = LoadIds(Id("usd") + "," + Id("withholdings") + "," + Id("credit"));
    ASSERT_EQ(docs->Count(), 3);
    const HostProgress& p = engine->Progress2();
    EXPECT_EQ(p.title, "Timbrado - Carga de documentos");
    EXPECT_FALSE(p.visible);

    // A document of 1,000 lines: rows 1, 100, 200 ... 1,000 of each pass.
    Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 998) "
        "INSERT INTO docDocumentItem (DocumentID, LineNumber, ProductID, ProductKey, Description, Unit, Quantity, "
        "UnitPrice, TaxTypeID, Total) SELECT " + Id("usd") + ", 10 + i, 1, 'SERV-CONS', 'Linea ' || i, 'Hora', 1, 10, "
        "TaxTypeID, 10 FROM n, orgProduct WHERE orgProduct.ProductID = 1");
    auto big = LoadIds(Id("usd"));
    ASSERT_EQ(big->Item(Variant(int32_t{1}))->DocumentItems()->Count(), 1000);
    // The window's last bar: the concepts' pass, shown 11 times.
    EXPECT_EQ(engine->Progress2().max, 1000);
    EXPECT_EQ(engine->Progress2().updates, 11);
    EXPECT_EQ(engine->Progress2().text.rfind("1000 de 1000: ", 0), 0u) << engine->Progress2().text;

    // Silent: no call at all.
    Settings().gSDKMode = true;
    const long silentBefore = engine->Progress2().updates;
    LoadIds(Id("usd") + "," + Id("multi"));
    EXPECT_EQ(engine->Progress2().updates, silentBefore);
    EXPECT_TRUE(Messages().empty());
}

} // namespace fiscora::test
