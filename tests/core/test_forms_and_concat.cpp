// The host's document forms and the related-rows concatenation.
#include "core/common/clsModWrapper.h"
#include "core/common/modMain.h"

#include "tests/core/CoreHostTest.h"

#include "platform/runtime/CallByName.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/ScriptedDispatch.h"
#include "platform/runtime/VariantArray.h"

using namespace fiscora;
using fiscora::test::CoreHostTest;

class HostForms : public CoreHostTest {
protected:
    void SetUp() override {
        CoreHostTest::SetUp();
        for (const char* progId : {"Document.clsMain", "Retention.clsMain", "FinancialOperation.clsMain"}) {
            // The factory captures this, so it may be called only while the fixture lives;
            // TearDown unregisters it for that reason.
            RegisterClass(progId, [this, progId] {
                auto form = std::make_shared<ScriptedDispatch>(progId);
                form->Answer("QuindleLib");
                form->Answer("ModuleID");
                form->Answer("OpenForm");
                // The extra reference keeps the form's recorded calls readable after the opener
                // has let go of its own.
                created.push_back(form);
                return form;
            });
        }
        // Document 300 is stored with module 41, a number the test never passes, so getting 12
        // back shows that the stored module was not used.
        Exec("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, ModuleID, DocumentTypeID, "
             "DateDocument) VALUES (300, 1, 2, 41, 5, '2024-01-01')");
        Exec("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, ModuleID, DocumentTypeID, "
             "DateDocument) VALUES (301, 1, 2, 83, 83, '2024-01-01')");
        Exec("INSERT INTO docFinancialOperation (FinancialOperationID, OwnedBusinessEntityID, ModuleID, DateOperation) VALUES (900, 1, 31, '2024-01-01')");
    }
    // The factories go before the base part is torn down. FailuresReachTheCaller has by then
    // unregistered one class itself, so unregistering an absent name has to be harmless.
    void TearDown() override {
        for (const char* progId : {"Document.clsMain", "Retention.clsMain", "FinancialOperation.clsMain"})
            UnregisterClass(progId);
        CoreHostTest::TearDown();
    }
    // The engine must be set as an object reference and the module assigned before OpenForm runs,
    // and no fourth call may follow. The ASSERT on the count protects the indexing below, but
    // leaves only this helper, not the calling test.
    void ExpectOpened(const ScriptedDispatch& form, int32_t id, int32_t module) {
        ASSERT_EQ(form.Calls().size(), 3u);
        EXPECT_EQ(form.Calls()[0].member, "QuindleLib");
        EXPECT_EQ(form.Calls()[0].callKind, vbcall::Set);
        EXPECT_EQ(form.Calls()[0].args.at(0).AsObject(), ObjectRef(engine));
        EXPECT_EQ(form.Calls()[1].member, "ModuleID");
        EXPECT_EQ(form.Calls()[1].callKind, vbcall::Let);
        EXPECT_EQ(form.Calls()[1].args.at(0), Variant(module));
        EXPECT_EQ(form.Calls()[2].member, "OpenForm");
        ASSERT_EQ(form.Calls()[2].args.size(), 2u);
        EXPECT_EQ(form.Calls()[2].args[0], Variant(id));
        EXPECT_EQ(form.Calls()[2].args[1], Variant(int16_t{1}));
    }
    std::vector<std::shared_ptr<ScriptedDispatch>> created;
};

TEST_F(HostForms, DocumentTypeChoosesTheFormAndTheModuleIsLookedUp) {
    int32_t module = 0;
    OpenDocumentInHost(301, module);
    EXPECT_EQ(module, 83);  // written back to the caller
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]->TypeName(), "Retention.clsMain");
    ExpectOpened(*created[0], 301, 83);

    module = 12;  // a module given by the caller is kept
    OpenDocumentInHost(300, module);
    EXPECT_EQ(module, 12);
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[1]->TypeName(), "Document.clsMain");
    ExpectOpened(*created[1], 300, 12);

    // Reset to 0, since the 12 left from the call above would count as the caller's choice and
    // suppress the lookup.
    module = 0;
    OpenFinancialOperationInHost(900, module);
    EXPECT_EQ(module, 31);
    ASSERT_EQ(created.size(), 3u);
    EXPECT_EQ(created[2]->TypeName(), "FinancialOperation.clsMain");
    ExpectOpened(*created[2], 900, 31);
}

TEST_F(HostForms, FailuresReachTheCaller) {
    UnregisterClass("Document.clsMain");
    int32_t module = 0;
    try {
        OpenDocumentInHost(300, module);
        FAIL();
    } catch (const ComError& e) {
        EXPECT_EQ(e.Number(), vberr::CantCreateObject);
        EXPECT_NE(e.Description().find("Document.clsMain"), std::string::npos);
    }
    // Only the thread's setting is cleared; the fixture still holds the engine, and TearDown puts
    // the saved settings back.
    Settings().gQuindleLib = nullptr;
    EXPECT_THROW(OpenFinancialOperationInHost(900, module), ComError);
}

class ConcatRelated : public CoreHostTest {
protected:
    void SetUp() override {
        CoreHostTest::SetUp();
        Exec("CREATE TABLE lines (DocumentID INTEGER, Pos INTEGER, Code TEXT, Qty REAL)");
        // Document 1 has a Null between two values, document 2 a single empty text and document 3
        // a single value; document 9 is queried without having rows.
        Exec("INSERT INTO lines VALUES (1, 1, 'a', 1.5), (1, 2, NULL, 2), (1, 3, 'b', 3), (2, 1, '', 4), (3, 1, 'x', 5)");
    }
    Variant Concat(const std::string& where, const Variant& separator = Variant(", ")) {
        return wrapper.ConcatRelated("Code", "lines", where, "Pos", separator);
    }
    clsModWrapper wrapper;
};

TEST_F(ConcatRelated, JoinsNonNullValues) {
    EXPECT_EQ(Str(Concat("DocumentID=1")), "a, b");           // the Null row adds nothing
    EXPECT_EQ(Str(Concat("DocumentID=1", Variant(""))), "ab");
    EXPECT_EQ(Str(Concat("DocumentID=3", Variant(" | "))), "x");
    // An empty text takes part in the join, unlike Null, but a result without characters comes
    // back as Null. The unfiltered call below shows the difference: a, Null, b, '' and x joined
    // with ; give a;b;;x.
    EXPECT_TRUE(Concat("DocumentID=2").IsNull());              // only an empty text
    EXPECT_TRUE(Concat("DocumentID=9").IsNull());              // no rows
    // Without a separator argument the values are joined with a comma and a space.
    EXPECT_EQ(Str(wrapper.ConcatRelated("Qty", "lines", "DocumentID=1", "Pos DESC")), "3, 2, 1.5");
    // no WHERE clause at all
    EXPECT_EQ(Str(wrapper.ConcatRelated("Code", "lines", "", "DocumentID, Pos", Variant(";"))), "a;b;;x");
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ConcatRelated, ReachedByNameLikeTemplatesDo) {
    auto object = CreateObject("Fiscora.clsModWrapper");
    // Arguments travel as one array in the order of the method's parameters, the separator last.
    const Variant v = CallByNameEx(object, "ConcatRelated", vbcall::Method,
                                   MakeArray({Variant("Code"), Variant("lines"), Variant("DocumentID=1"), Variant("Pos"),
                                              Variant("-")}));
    EXPECT_EQ(Str(v), "a-b");
}

// The database error is trapped inside the method: the user sees one box and the caller gets Null,
// the same value as for no rows.
TEST_F(ConcatRelated, BadSqlIsShownAndGivesNull) {
    EXPECT_TRUE(Concat("NoSuchColumn=1").IsNull());
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].title, "ConcatRelated()");
    EXPECT_EQ(Boxes()[0].icon, vbExclamation);
    EXPECT_EQ(Boxes()[0].text.rfind("Error ", 0), 0u);
}
