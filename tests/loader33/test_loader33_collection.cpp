// The 3.3 collection, the dispatch of Load, Clear, the collection reached by
// name, and the host's status window while a batch loads.
#include "Loader33Fixture.h"

#include "model/clsDocumentItems33.h"
#include "platform/runtime/CallByName.h"
#include "platform/runtime/ComError.h"
#include "tests/gate/ForwardingEngine.h"

namespace fiscora::test {

namespace {

// The reference host, keeping every call of its status window: "show
// <level> <caption> <max>", "<level> <text>" and "close".
class WindowRecordingEngine : public ForwardingEngine {
public:
    using ForwardingEngine::ForwardingEngine;
    std::vector<std::string> calls;
    void ShowFrmStatusActivity2(const std::string& title, bool level, const std::string& caption, long max,
                                bool flag2) override {
        calls.push_back("show " + std::string(level ? "1 " : "0 ") + caption + " " + std::to_string(max));
        ForwardingEngine::ShowFrmStatusActivity2(title, level, caption, max, flag2);
    }
    void UpdateStatusActivity2(std::string& text, bool level, Variant& position, bool& cancel) override {
        calls.push_back(std::string(level ? "1 " : "0 ") + text);
        ForwardingEngine::UpdateStatusActivity2(text, level, position, cancel);
    }
    void CloseFrmStatusActivity2() override {
        calls.push_back("close");
        ForwardingEngine::CloseFrmStatusActivity2();
    }
    std::vector<std::string> Starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }
};

} // namespace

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
        bool raises;    // not loaded by this collection (31 loads payments: none by a document id)
    };
    const Case cases[] = {{5, 1, false}, {6, 1, false}, {44, 1, false}, {0, 1, false}, {-1, 1, false},
                          {11, 0, false}, {31, 0, false}, {82, 1, false}, {83, 1, false}};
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

// A host without the component's types: the collection created by its name,
// its loaders reached by member name, the id list tidied in the caller's
// variable, the documents found by their keys.
TEST_F(Loader33Test, TheCollectionIsCreatedAndLoadedByName) {
    ObjectRef obj = CreateObject("Fiscora.clsDocuments33");
    ASSERT_TRUE(std::dynamic_pointer_cast<clsDocuments33>(obj));
    std::vector<Variant> args{Variant(int16_t{5}), Variant(" " + Id("usd") + ","), Variant(int32_t{10}), Variant(true)};
    InvokeByName(obj, "Load", vbcall::Method, args);
    EXPECT_EQ(args[1], Variant(Id("usd")));
    EXPECT_EQ(InvokeByName(obj, "RespuestaError", vbcall::Get), Variant(""));
    EXPECT_EQ(InvokeByName(obj, "Count", vbcall::Get), Variant(int32_t{1}));
    const Variant loaded = InvokeByName(obj, "Item", vbcall::Get, {Variant("id" + Id("usd"))});
    ASSERT_TRUE(loaded.IsObject() && !loaded.IsNothing());
    auto doc = std::dynamic_pointer_cast<clsDocument33>(loaded.AsObject());
    ASSERT_TRUE(doc);
    EXPECT_EQ(std::to_string(doc->DocumentID), Id("usd"));
    EXPECT_TRUE(IsValidCfdi33(doc->XML));
    EXPECT_EQ(InvokeByName(loaded.AsObject(), "DocumentID", vbcall::Get), Variant(doc->DocumentID));

    // The earlier loader and another selection, by name too.
    InvokeByName(obj, "Clear", vbcall::Method);
    std::vector<Variant> old{Variant(Id("usd") + ", ")};
    InvokeByName(obj, "LoadDocumentsOld", vbcall::Method, old);
    EXPECT_EQ(InvokeByName(obj, "Count", vbcall::Get), Variant(int32_t{1}));
    EXPECT_FALSE(InvokeByName(obj, "Item", vbcall::Get, {Variant("ID" + Id("usd"))}).IsNothing());
    std::vector<Variant> more{Variant(Id("multi"))};
    InvokeByName(obj, "LoadDocuments", vbcall::Method, more);
    EXPECT_EQ(InvokeByName(obj, "Count", vbcall::Get), Variant(int32_t{2}));
}

TEST_F(Loader33Test, StatusWindowOfABatchAndOfALongDocument) {
    auto recording = std::make_shared<WindowRecordingEngine>(engine);
    Settings().gQuindleLib = recording;
    // Three documents: the documents bar counts them, in the database's order.
    auto docs = LoadIds(Id("usd") + "," + Id("withholdings") + "," + Id("credit"));
    ASSERT_EQ(docs->Count(), 3);
    EXPECT_EQ(recording->Starting("show 1"), (std::vector<std::string>{"show 1 Cargando documentos... 3"}));
    EXPECT_EQ(recording->Starting("1 "), (std::vector<std::string>{"1 1 de 3: Factura No.B2002", "1 2 de 3: Factura No.B2003",
                                                                  "1 3 de 3: Factura No.NC1"}));
    EXPECT_EQ(recording->calls.back(), "close");

    // A document of 1,000 lines: each pass shows rows 1, 100, 200 ... 1,000.
    Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 998) "
        "INSERT INTO docDocumentItem (DocumentID, LineNumber, ProductID, ProductKey, Description, Unit, Quantity, "
        "UnitPrice, TaxTypeID, Total) SELECT " + Id("usd") + ", 10 + i, 1, 'SERV-CONS', 'Linea ' || i, 'Hora', 1, 10, "
        "TaxTypeID, 10 FROM n, orgProduct WHERE orgProduct.ProductID = 1");
    recording->calls.clear();
    auto big = LoadIds(Id("usd"));
    ASSERT_EQ(big->Item(Variant(int32_t{1}))->DocumentItems()->Count(), 1000);
    std::vector<std::string> rows;
    for (const auto& c : recording->Starting("0 ")) rows.push_back(c.substr(2, c.find(" de ") - 2));
    const std::vector<std::string> onePass{"1", "100", "200", "300", "400", "500", "600", "700", "800", "900", "1000"};
    std::vector<std::string> twoPasses = onePass;
    twoPasses.insert(twoPasses.end(), onePass.begin(), onePass.end());
    EXPECT_EQ(rows, twoPasses);
    EXPECT_EQ(recording->Starting("show 0").size(), 2u);

    // Silent: no call at all.
    Settings().gSDKMode = true;
    recording->calls.clear();
    LoadIds(Id("usd") + "," + Id("multi"));
    EXPECT_TRUE(recording->calls.empty());
    EXPECT_TRUE(Messages().empty());
    Settings().gQuindleLib = engine;
}

} // namespace fiscora::test
