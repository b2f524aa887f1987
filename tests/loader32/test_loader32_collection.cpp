// The 3.2 collection: keys without regard to case, a missing key or position,
// a repeated Add, "IDNew" filed unchanged, removal while walking, Clear with
// documents held and above 32,767 documents, and the dispatch of Load.
#include "tests/loader32/Loader32Fixture.h"

#include "platform/runtime/ComError.h"
#include "tests/support/ErrOf.h"

namespace fiscora::test {
namespace {

class Loader32CollectionTest : public Loader32Test {};

TEST(Collection32, KeysPositionsAndRepeatedAdds) {
    clsDocuments docs;
    EXPECT_EQ(docs.Item(Variant(std::string("ID1"))), nullptr);
    EXPECT_EQ(docs.Item(Variant(int32_t{1})), nullptr);  // empty collection: no document, no error

    auto first = docs.Add("ID7");
    EXPECT_EQ(first->Key, "ID7");
    EXPECT_EQ(docs.Item(Variant(std::string("id7"))), first);  // keys ignore letter case
    EXPECT_EQ(docs.Item(Variant(int32_t{1})), first);
    EXPECT_EQ(docs.Item(Variant(int32_t{2})), nullptr);
    for (const char* repeated : {"ID7", "id7"}) {
        EXPECT_THROW(docs.Add(repeated), ComError) << repeated;
        EXPECT_EQ(docs.Count(), 1);
    }

    // The ready-XML document is filed under "IDNew" as it stands; a second one is refused.
    auto ready = docs.Add("IDNew");
    EXPECT_EQ(ready->Key, "IDNew");
    EXPECT_EQ(docs.Item(Variant(std::string("IDNew"))), ready);
    EXPECT_THROW(docs.Add("IDNew"), ComError);
    EXPECT_EQ(docs.Count(), 2);
    EXPECT_THROW(docs.Remove(Variant(std::string("ID99"))), ComError);
    EXPECT_THROW(docs.Remove(Variant(int32_t{3})), ComError);
}

TEST(Collection32, RemovingTheCurrentDocumentWhileWalkingVisitsTheRest) {
    clsDocuments docs;
    for (const char* key : {"ID1", "ID2", "ID3", "ID4"}) docs.Add(key);
    std::vector<std::string> visited;
    for (const auto& d : docs.NewEnum()) {
        visited.push_back(d->Key);
        if (d->Key == "ID2" || d->Key == "ID3") docs.Remove(Variant(d->Key));
    }
    EXPECT_EQ(visited, (std::vector<std::string>{"ID1", "ID2", "ID3", "ID4"}));
    EXPECT_EQ(docs.Count(), 2);
}

TEST(Collection32, ClearKeepsHeldDocumentsUsableAndHasNoLimit) {
    clsDocuments docs;
    docs.Clear();
    EXPECT_EQ(docs.Count(), 0);
    auto held = docs.Add("ID1");
    held->Folio = "15";
    docs.Clear();
    EXPECT_EQ(docs.Count(), 0);
    EXPECT_EQ(held->Folio, "15");
    // A 16-bit count stopped here with an overflow, nothing removed.
    for (int i = 0; i < 32800; ++i) docs.Add("ID" + std::to_string(i));
    docs.Clear();
    EXPECT_EQ(docs.Count(), 0);
}

TEST_F(Loader32CollectionTest, LoadDispatchesByDocumentType) {
    struct Case {
        int16_t type;
        std::string ids;
        std::string key;
        int32_t expectedType;
        bool payment;
    };
    const std::string payrollId = std::to_string(payroll.at("N-1"));
    const Case cases[] = {
        {31, "6801", "ID6801", 31, true},
        {11, payrollId, "ID" + payrollId, 11, false},
        {44, Id("transfer"), "ID" + Id("transfer"), 44, false},
        {82, Id("A-1001"), "ID" + Id("A-1001"), 82, false},
        {83, Id("A-1001"), "ID" + Id("A-1001"), 83, false},
        {5, Id("A-1001"), "ID" + Id("A-1001"), 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto docs = Load(c.type, c.ids);
        ASSERT_EQ(docs->Count(), 1);
        auto d = docs->Item(Variant(c.key));
        ASSERT_TRUE(d);
        EXPECT_EQ(d->DocumentType, c.expectedType);
        EXPECT_EQ(d->FinancialOperationID > 0, c.payment);
        EXPECT_EQ(d->DocumentID == 0, c.payment);
        EXPECT_FALSE(d->XML.empty());
    }
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(Loader32CollectionTest, TheHostCreatesTheCollectionByName) {
    auto object = CreateObject("Fiscora.clsDocuments");
    ASSERT_TRUE(object);
    EXPECT_EQ(object->TypeName(), "clsDocuments");
}

} // namespace
} // namespace fiscora::test
