// The component's classes as a host reaches them late-bound: the entry
// class's object settings, the local-tax lines the loaders copy by name, the
// 4.0 document and the 4.0 and 3.3 collections created and called by name.
#include "cfdi_v33/clsDocument33.h"
#include "cfdi_v33/clsDocuments33.h"
#include "cfdi_v40/clsDocument40.h"
#include "cfdi_v40/clsDocuments40.h"
#include "core/common/ThreadSettings.h"
#include "entry/ComponentClasses.h"
#include "entry/clsMain.h"
#include "host/HostCipher.h"
#include "host/HostDemo.h"
#include "host/HostEngine.h"
#include "model/clsDocumentItems40.h"
#include "model/clsDocumentTaxLocal.h"
#include "model/clsPagos20.h"
#include "platform/db/SqliteConnection.h"
#include "platform/runtime/CallByName.h"
#include "platform/runtime/Collection.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/UserInterface.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace fiscora::test {
namespace {

// Gives the number of the ComError that f raises, or 0 when f returns normally, so a test can
// compare one number. An exception of another type is not caught here and fails the test that
// called it.
long ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const ComError& e) {
        return e.Number();
    }
    return 0;
}

// Runs each test against an in-memory database and a scripted user interface. The thread's
// settings are shared state: SetUp fills them and TearDown empties them, so nothing set by name in
// one test reaches the next.
class CallsByName : public ::testing::Test {
protected:
    void SetUp() override {
        // An in-memory SQLite database belongs to the connection that opened it; opening
        // ":memory:" again would give another, empty one. So the schema is created on cn first,
        // and the engine is then handed that same connection.
        cn = SqliteConnection::Open(":memory:");
        HostDemo::CreateSchema(*cn);
        HostOptions options;
        options.databasePath = ":memory:";
        engine = HostEngine::Open(cn, options, HostCipher(std::string(32, 'k')));
        // gConn stays unset after this, so a connection found there in a test was put there by the
        // test itself.
        Settings() = ThreadSettings{};
        Settings().gQuindleLib = engine;
        ui = std::make_shared<ScriptedUserInterface>();
        SetThreadUserInterface(ui);
        RegisterComponentClasses();
    }
    void TearDown() override {
        // The settings belong to the thread and outlive the fixture, so their reference to the
        // engine has to be dropped here, and the scripted interface withdrawn likewise.
        Settings() = ThreadSettings{};
        SetThreadUserInterface(nullptr);
    }
    std::shared_ptr<SqliteConnection> cn;
    std::shared_ptr<HostEngine> engine;
    std::shared_ptr<ScriptedUserInterface> ui;
};

TEST_F(CallsByName, ObjectSettingsRefuseAValueOfTheWrongKindAndKeepTheirValue) {
    ObjectRef main = CreateObject("Fiscora.clsMain");
    // Both members are set on the clsMain object but checked in Settings(): the object passes them
    // on to the thread's settings, where the rest of the component finds them.
    InvokeByName(main, "QuindleLib", vbcall::Set, {Variant(engine)});
    InvokeByName(main, "Conn", vbcall::Set, {Variant(cn)});
    ASSERT_EQ(Settings().gQuindleLib, engine);
    ASSERT_EQ(Settings().gConn, cn);
    struct Case { const char* member; Variant value; };
    // Text, a number, Empty, Null and an object of the other class are all refused with 13. Only
    // Nothing, tried after the loop, clears a setting; Empty and Null do not count as Nothing.
    const Case cases[] = {
        {"QuindleLib", Variant("Quindle.Engine")}, {"QuindleLib", Variant(int32_t{5})},
        {"QuindleLib", Variant()},                 {"QuindleLib", Variant(cn)},  // a connection is no engine
        {"Conn", Variant("Provider=SQLOLEDB")},    {"Conn", Variant(engine)},
        {"Conn", Variant::Null()},
    };
    // Both settings are compared after each case, so a refused Conn that disturbed QuindleLib, or
    // the reverse, would show as well.
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf([&] { InvokeByName(main, c.member, vbcall::Set, {c.value}); }), 13)
            << c.member << " = " << c.value.TypeName();
        EXPECT_EQ(Settings().gQuindleLib, engine) << c.member << " = " << c.value.TypeName();
        EXPECT_EQ(Settings().gConn, cn) << c.member << " = " << c.value.TypeName();
    }
    // Nothing releases them.
    InvokeByName(main, "QuindleLib", vbcall::Set, {Variant::Nothing()});
    InvokeByName(main, "Conn", vbcall::Set, {Variant::Nothing()});
    EXPECT_EQ(Settings().gQuindleLib, nullptr);
    EXPECT_EQ(Settings().gConn, nullptr);
}

TEST_F(CallsByName, LocalTaxLinesAnswerTheNamesTheLoadersCopy) {
    auto line = std::make_shared<clsDocumentTaxLocal>();
    ObjectRef obj = line;
    // value is what a caller passes and readBack what the field then holds in its own type: the
    // text "-1" comes back as the 32-bit number -1, the double 100.0 as 100, and the text "3" as
    // the double 3.0.
    struct Put { const char* name; Variant value; Variant readBack; };
    const Put puts[] = {
        {"Key", Variant("ID-1"), Variant("ID-1")},
        {"ID", Variant("-1"), Variant(int32_t{-1})},
        {"DocumentID", Variant(100.0), Variant(int32_t{100})},
        {"TaxTypeTRID", Variant(int32_t{2}), Variant(int16_t{2})},
        {"TaxName", Variant("ISH"), Variant("ISH")},
        {"TaxPerc", Variant("3"), Variant(3.0)},
        {"BaseAmountConceptID", Variant(int16_t{1}), Variant(int16_t{1})},
        {"BaseAmount", Variant(1000.0), Variant(1000.0)},
        {"TaxAmount", Variant(30.0), Variant(30.0)},
        {"TaxOrder", Variant(int32_t{1}), Variant(int16_t{1})},
        {"taxitemid", Variant(int32_t{77}), Variant(int32_t{77})},  // names in any case
    };
    // All the lines are written before the first is read back, so a name that wrote into another
    // name's field would be noticed wherever their values differ, as with BaseAmount 1000 and
    // TaxAmount 30.
    for (const auto& p : puts) InvokeByName(obj, p.name, vbcall::Let, {p.value});
    for (const auto& p : puts) EXPECT_EQ(InvokeByName(obj, p.name, vbcall::Get), p.readBack) << p.name;
    // Read through the C++ members, to show that the names reach the real fields and not a
    // separate store of values by name.
    EXPECT_EQ(line->TaxName, "ISH");
    EXPECT_EQ(line->TaxItemID, 77);
    EXPECT_EQ(InvokeByName(obj, "Value", vbcall::Get, {Variant("BaseAmount")}), Variant(1000.0));

    // A value of the wrong kind fails the assignment and leaves the field.
    EXPECT_EQ(ErrorOf([&] { InvokeByName(obj, "TaxOrder", vbcall::Let, {Variant("primero")}); }), 13);
    // 40000 is a number but exceeds 32767, the largest a 16-bit field holds, so the error is 6
    // (overflow) and not the 13 that "primero" gives. Null into a text field is a third case, 94.
    EXPECT_EQ(ErrorOf([&] { InvokeByName(obj, "TaxOrder", vbcall::Let, {Variant(int32_t{40000})}); }), 6);
    EXPECT_EQ(ErrorOf([&] { InvokeByName(obj, "TaxName", vbcall::Let, {Variant::Null()}); }), 94);
    // Still the values from the table: a conversion that fails does so before the field is
    // written.
    EXPECT_EQ(line->TaxOrder, 1);
    EXPECT_EQ(line->TaxName, "ISH");
    // A name the class does not have gives 438, which a caller can tell apart from a bad value.
    EXPECT_EQ(ErrorOf([&] { InvokeByName(obj, "TaxRate", vbcall::Get); }), 438);
}

TEST_F(CallsByName, Document40IsCreatedAndCalledByName) {
    ObjectRef obj = CreateObject("Fiscora.clsDocument40");
    // doc and obj are the same object, so what is written by name through obj can be checked on
    // the typed fields of doc.
    auto doc = std::dynamic_pointer_cast<clsDocument40>(obj);
    ASSERT_TRUE(doc);

    // Fields as typed properties.
    InvokeByName(obj, "DocumentType", vbcall::Let, {Variant("44")});
    InvokeByName(obj, "DocumentID", vbcall::Let, {Variant(int32_t{100})});
    InvokeByName(obj, "CFDStatusID", vbcall::Let, {Variant(3.0)});
    InvokeByName(obj, "Total", vbcall::Let, {Variant("1160.5")});
    InvokeByName(obj, "Serie", vbcall::Let, {Variant("A")});
    // This field accepts Null and gives it back as Null, unlike the text field TaxName of the
    // local-tax line, which refuses it with 94.
    InvokeByName(obj, "CancelledOn", vbcall::Let, {Variant::Null()});
    InvokeByName(obj, "IsTimbradoNPagos", vbcall::Let, {Variant(true)});
    EXPECT_EQ(doc->DocumentType, 44);
    EXPECT_EQ(InvokeByName(obj, "documentid", vbcall::Get), Variant(int32_t{100}));
    EXPECT_EQ(InvokeByName(obj, "CFDStatusID", vbcall::Get), Variant(int16_t{3}));
    EXPECT_EQ(InvokeByName(obj, "Total", vbcall::Get), Variant(1160.5));
    EXPECT_TRUE(InvokeByName(obj, "CancelledOn", vbcall::Get).IsNull());
    EXPECT_TRUE(doc->IsTimbradoNPagos);
    EXPECT_EQ(ErrorOf([&] { InvokeByName(obj, "DocumentType", vbcall::Let, {Variant("CP")}); }), 13);
    EXPECT_EQ(doc->DocumentType, 44);

    // Operations.
    EXPECT_EQ(InvokeByName(obj, "GetTipoDeComprobante", vbcall::Method), Variant("CARTA_PORTE"));
    EXPECT_EQ(InvokeByName(obj, "Value", vbcall::Method, {Variant("serie")}), Variant("A"));
    // A complement name that is not found answers with an empty text and no error; only a missing
    // member, as in the next call, raises 438.
    EXPECT_EQ(InvokeByName(obj, "GetComplemento", vbcall::Method, {Variant("Otro")}), Variant(""));
    EXPECT_EQ(ErrorOf([&] { InvokeByName(obj, "Timbrar", vbcall::Method); }), 438);
    // A text passed by reference comes back as the member left it.
    InvokeByName(obj, "NombreArchivoDestino", vbcall::Let, {Variant("A/1001")});
    // The argument sits in a named vector because the call writes into it; a braced list would be
    // gone before it could be looked at. "A/1001" with "XML" gives "A-1001.xml": the slash becomes
    // a hyphen and the extension lower case, and the caller's "XML" has become "xml" too.
    std::vector<Variant> extension{Variant("XML")};
    EXPECT_EQ(InvokeByName(obj, "GetDocumentFileName", vbcall::Method, extension), Variant("A-1001.xml"));
    EXPECT_EQ(extension[0], Variant("xml"));

    // Object fields: created on first read and kept; Nothing discards; an
    // object of another class is refused.
    const Variant items = InvokeByName(obj, "DocumentItems", vbcall::Get);
    ASSERT_TRUE(items.IsObject());
    EXPECT_EQ(items.AsObject(), ObjectRef(doc->DocumentItems()));
    EXPECT_EQ(InvokeByName(obj, "DocumentItems", vbcall::Get).AsObject(), items.AsObject());
    InvokeByName(obj, "DocumentItems", vbcall::Set, {Variant::Nothing()});
    // items still holds the discarded object, so its address cannot be reused and a different
    // pointer here really means a new object.
    EXPECT_NE(InvokeByName(obj, "DocumentItems", vbcall::Get).AsObject(), items.AsObject());
    auto pagos = std::make_shared<clsPagos20>();
    InvokeByName(obj, "Pagos", vbcall::Set, {Variant(pagos)});
    EXPECT_EQ(doc->Pagos(), pagos);
    // items holds the document's item collection, which is an object but not a clsPagos20. The
    // refusal leaves the earlier pagos in place.
    EXPECT_EQ(ErrorOf([&] { InvokeByName(obj, "Pagos", vbcall::Set, {items}); }), 13);
    EXPECT_EQ(doc->Pagos(), pagos);
}

TEST_F(CallsByName, Document40ListMembershipByName) {
    ObjectRef obj = CreateObject("Fiscora.clsDocument40");
    auto codes = Collection::Create();
    // Each code serves as both item and key. The lookup below asks for "002", the second entry, so
    // a search that stopped at the first would fail.
    codes->Add(Variant("001"), Variant("001"));
    codes->Add(Variant("002"), Variant("002"));
    EXPECT_EQ(InvokeByName(obj, "CollectionExistKey", vbcall::Method, {Variant(ObjectRef(codes)), Variant("002")}),
              Variant(true));
    EXPECT_EQ(InvokeByName(obj, "CollectionExistKey", vbcall::Method, {Variant(ObjectRef(codes)), Variant("003")}),
              Variant(false));
    // An empty list is a valid list: the answer is False, not an error.
    EXPECT_EQ(InvokeByName(obj, "CollectionExistKey", vbcall::Method,
                           {Variant(ObjectRef(Collection::Create())), Variant("002")}),
              Variant(false));
    // An unset list fails as enumerating nothing does; a text is no list.
    EXPECT_EQ(ErrorOf([&] { InvokeByName(obj, "CollectionExistKey", vbcall::Method, {Variant::Nothing(), Variant("1")}); }),
              91);
    EXPECT_EQ(ErrorOf([&] { InvokeByName(obj, "CollectionExistKey", vbcall::Method, {Variant("001"), Variant("1")}); }),
              13);
}

// A document collection created by its name and used through member names
// only, as a host without the component's types does.
template <class Docs, class Doc>
void WalkCollectionByName(const char* progId) {
    ObjectRef obj = CreateObject(progId);
    // The cast proves that progId names the class Docs. A failed ASSERT leaves only this function,
    // so the caller still goes on to its next collection.
    auto docs = std::dynamic_pointer_cast<Docs>(obj);
    ASSERT_TRUE(docs);
    EXPECT_EQ(InvokeByName(obj, "Count", vbcall::Get), Variant(int32_t{0}));
    // An unknown key gives Nothing and raises no error, so a host can test for a document by
    // asking for it.
    EXPECT_TRUE(InvokeByName(obj, "Item", vbcall::Get, {Variant("ID1")}).IsNothing());
    EXPECT_EQ(InvokeByName(obj, "RespuestaError", vbcall::Get), Variant(""));

    const Variant first = InvokeByName(obj, "Add", vbcall::Method, {Variant("ID7")});
    ASSERT_TRUE(first.IsObject());
    EXPECT_EQ(std::dynamic_pointer_cast<Doc>(first.AsObject())->Key, "ID7");
    InvokeByName(obj, "Add", vbcall::Method, {Variant("ID8")});
    // Keys are compared without regard to case: "id7" collides with "ID7" and gives 457, and the
    // count stays at 2.
    EXPECT_EQ(ErrorOf([&] { InvokeByName(obj, "Add", vbcall::Method, {Variant("id7")}); }), 457);
    EXPECT_EQ(InvokeByName(obj, "Count", vbcall::Get), Variant(int32_t{2}));
    EXPECT_EQ(InvokeByName(obj, "Item", vbcall::Get, {Variant("ID7")}).AsObject(), first.AsObject());
    // A number is a position counted from 1, a text is a key. With two documents, positions 0 and
    // 3 lie just outside the range and give Nothing.
    EXPECT_EQ(InvokeByName(obj, "Item", vbcall::Get, {Variant(int32_t{1})}).AsObject(), first.AsObject());
    EXPECT_TRUE(InvokeByName(obj, "Item", vbcall::Get, {Variant("ID9")}).IsNothing());
    EXPECT_TRUE(InvokeByName(obj, "Item", vbcall::Get, {Variant(int32_t{0})}).IsNothing());
    EXPECT_TRUE(InvokeByName(obj, "Item", vbcall::Get, {Variant(int32_t{3})}).IsNothing());

    // The enumeration gives the documents in the order of adding.
    const Variant all = InvokeByName(obj, "NewEnum", vbcall::Method);
    auto list = std::dynamic_pointer_cast<Collection>(all.AsObject());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(list->Item(1L).AsObject(), first.AsObject());

    InvokeByName(obj, "Remove", vbcall::Method, {Variant("ID8")});
    // Remove is stricter than Item: a key no longer there raises error 5. ID7 is still held at
    // this point, so the Clear that follows has something to empty.
    EXPECT_EQ(ErrorOf([&] { InvokeByName(obj, "Remove", vbcall::Method, {Variant("ID8")}); }), 5);
    InvokeByName(obj, "Clear", vbcall::Method);
    EXPECT_EQ(docs->Count(), 0);

    // Load by name: payroll receipts load nothing; an id list is tidied in the
    // caller's variable and an id the host does not have is reported.
    std::vector<Variant> payroll{Variant(int16_t{11}), Variant("1")};
    InvokeByName(obj, "Load", vbcall::Method, payroll);
    EXPECT_EQ(docs->Count(), 0);
    std::vector<Variant> sales{Variant(int16_t{5}), Variant(" 41, "), Variant("4.0")};
    // " 41, " comes back as "41", without the blanks and the trailing comma. The unknown id raises
    // no error: the load ends with no documents and RespuestaError names the id, so a caller has
    // to read that text.
    InvokeByName(obj, "Load", vbcall::Method, sales);
    EXPECT_EQ(sales[1], Variant("41"));
    EXPECT_EQ(docs->Count(), 0);
    EXPECT_NE(Str(InvokeByName(obj, "RespuestaError", vbcall::Get)).find("41"), std::string::npos);
    // The text can be written by name as well, which lets a host clear it between loads.
    InvokeByName(obj, "RespuestaError", vbcall::Let, {Variant("")});
    EXPECT_EQ(docs->RespuestaError, "");
    EXPECT_EQ(ErrorOf([&] { InvokeByName(obj, "LoadAll", vbcall::Method); }), 438);
}

TEST_F(CallsByName, DocumentCollectionsAreCreatedFilledAndWalkedByName) {
    {
        SCOPED_TRACE("4.0");
        WalkCollectionByName<clsDocuments40, clsDocument40>("Fiscora.clsDocuments40");
    }
    {
        SCOPED_TRACE("3.3");
        WalkCollectionByName<clsDocuments33, clsDocument33>("Fiscora.clsDocuments33");
    }
    // The earlier sales loader is the 3.3 collection's alone.
    EXPECT_EQ(ErrorOf([&] { InvokeByName(CreateObject("Fiscora.clsDocuments40"), "LoadDocumentsOld", vbcall::Method,
                                         {Variant("1")}); }),
              438);
}

} // namespace
} // namespace fiscora::test
