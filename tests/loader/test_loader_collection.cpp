// The document collection, the dispatch of Load and the selection of ids.
#include "LoaderFixture.h"

#include "core/load/LoaderProgress.h"
#include "platform/runtime/ComError.h"

namespace fiscora::test {

TEST_F(LoaderTest, CollectionMembers) {
    clsDocuments40 docs;
    auto a = docs.Add("IDA");
    EXPECT_EQ(a->Key, "IDA");
    docs.Add("IDB");
    EXPECT_THROW(docs.Add("IDA"), ComError);
    EXPECT_EQ(docs.Count(), 2);
    EXPECT_EQ(docs.Item(Variant("IDA")), a);
    EXPECT_EQ(docs.Item(Variant(int32_t{1})), a);
    EXPECT_FALSE(docs.Item(Variant("IDZ")));
    EXPECT_FALSE(docs.Item(Variant(int32_t{0})));
    EXPECT_FALSE(docs.Item(Variant(int32_t{3})));
    EXPECT_THROW(docs.Remove(Variant("IDZ")), ComError);
    docs.Clear();
    EXPECT_EQ(docs.Count(), 0);
    EXPECT_TRUE(docs.begin() == docs.end());
    docs.Clear();
    EXPECT_EQ(docs.Count(), 0);
    EXPECT_EQ(clsDocuments40::TaxCode("IVA"), "002");
    EXPECT_EQ(clsDocuments40::TaxCode("iva"), "");
}

TEST(LoaderCollection, ClearEmptiesABatchBeyondSixteenBits) {
    clsDocuments40 docs;
    for (int i = 0; i < 33000; ++i) docs.Add("ID" + std::to_string(i));
    ASSERT_EQ(docs.Count(), 33000);
    docs.Clear();
    EXPECT_EQ(docs.Count(), 0);
}

TEST_F(LoaderTest, LoadChoosesTheLoaderByType) {
    const std::string one = std::to_string(ids["multi"]);
    // Payroll receipts: nothing is loaded, nothing is said.
    auto payroll = LoadIds(one, 11);
    EXPECT_EQ(payroll->Count(), 0);
    EXPECT_EQ(payroll->RespuestaError, "");
    // Every other sales type goes to the sales loader, whatever the document's own type.
    for (int16_t type : {5, 6, 7, 44, 99}) {
        auto docs = LoadIds(one, type);
        EXPECT_EQ(docs->Count(), 1) << type;
        EXPECT_EQ(docs->Item(Variant(int32_t{1}))->DocumentType, 5) << type;
    }
    // Payments go to the payment receipt loader: the id is a payment's.
    const std::string payment = Str(Data()->DLookup("Min(FinancialOperationID)", "docFinancialOperation", "1=1"));
    auto receipts = LoadIds(payment, 31);
    ASSERT_EQ(receipts->Count(), 1) << receipts->RespuestaError;
    EXPECT_EQ(receipts->Item(Variant(int32_t{1}))->TipoDeComprobante, "P");
    EXPECT_EQ(receipts->Item(Variant(int32_t{1}))->FinancialOperationID, CLng(Variant(payment)));
    // Global invoices and retention documents go to their own loaders: they
    // leave the export code empty (and the retention loader the payment
    // method) where the sales loader fills both for the same row.
    auto global = LoadIds(one, 82);
    ASSERT_EQ(global->Count(), 1) << global->RespuestaError;
    EXPECT_EQ(global->Item(Variant(int32_t{1}))->CFDIExportacion, "");
    auto retention = LoadIds(one, 83);
    ASSERT_EQ(retention->Count(), 1) << retention->RespuestaError;
    EXPECT_EQ(retention->Item(Variant(int32_t{1}))->CFDIExportacion, "");
    EXPECT_EQ(retention->Item(Variant(int32_t{1}))->MetodoPago, "");  // a retention carries none
    EXPECT_EQ(LoadIds(one, 5)->Item(Variant(int32_t{1}))->MetodoPago, "PPD");
}

TEST_F(LoaderTest, IdListIsTidiedAndLoadsAccumulate) {
    const std::string a = std::to_string(ids["multi"]), b = std::to_string(ids["usd"]);
    clsDocuments40 docs;
    std::string list = "  " + a + ", " + b + " ,  ";
    docs.LoadDocuments(list);
    EXPECT_EQ(list, a + ", " + b + " ");  // trimmed, then the one trailing comma dropped
    EXPECT_EQ(docs.Count(), 2);
    EXPECT_TRUE(docs.Item(Variant("ID" + a)));
    EXPECT_TRUE(docs.Item(Variant("ID" + b)));

    // The same id twice loads the document once.
    clsDocuments40 twice;
    std::string same = a + "," + a;
    twice.LoadDocuments(same);
    EXPECT_EQ(twice.Count(), 1);

    // An empty list does nothing at all.
    std::string empty;
    docs.LoadDocuments(empty);
    EXPECT_EQ(docs.Count(), 2);

    // Loading an id the collection holds already fails for that document only.
    std::string again = b;
    docs.LoadDocuments(again);
    EXPECT_EQ(docs.Count(), 2);
    EXPECT_FALSE(docs.RespuestaError.empty());
}

TEST_F(LoaderTest, BadSelectionsAreClearErrorsAndLoadNothing) {
    const std::string good = std::to_string(ids["multi"]);
    struct Case {
        std::string list;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"abc", "La lista de documentos no es válida"},
        {good + ",x", "La lista de documentos no es válida"},
        {good + ";" + good, "La lista de documentos no es válida"},
        {"   ", "La lista de documentos no es válida"},
        {good + ",,", "La lista de documentos no es válida"},
        {"1) OR (1=1", "La lista de documentos no es válida"},
        {"99999", "No existe el documento 99999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        const size_t shown = Messages().size();
        auto docs = LoadIds(c.list);
        EXPECT_EQ(docs->Count(), 0);
        EXPECT_EQ(docs->RespuestaError.rfind(c.message, 0), 0u) << docs->RespuestaError;
        ASSERT_EQ(Messages().size(), shown + 1);
        EXPECT_EQ(Messages().back(), "Carga de documentos: " + docs->RespuestaError);
    }
    // Silent: the same outcome without a message box.
    Settings().gSDKMode = true;
    auto docs = LoadIds("99999");
    EXPECT_EQ(docs->Count(), 0);
    EXPECT_FALSE(docs->RespuestaError.empty());
    EXPECT_EQ(Messages().size(), cases.size());
}

// Ids that match no document are dropped: the rest load, and the collection's
// answer names the missing ones.
TEST_F(LoaderTest, ASelectionWithMissingIdsLoadsTheRestAndNamesTheMissing) {
    const std::string a = std::to_string(ids["multi"]), b = std::to_string(ids["usd"]);
    auto docs = LoadIds("99999, " + a + ",99998," + b);
    EXPECT_EQ(docs->Count(), 2);
    EXPECT_TRUE(docs->Item(Variant("ID" + a)));
    EXPECT_TRUE(docs->Item(Variant("ID" + b)));
    for (const auto& d : *docs) EXPECT_NE(d->CFDStatusID, -1) << d->DocumentID;
    EXPECT_EQ(docs->RespuestaError, "No existe el documento 99998, 99999");
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Carga de documentos: No existe el documento 99998, 99999"}));
}

TEST_F(LoaderTest, SilentModeOpensNoProgressWindow) {
    Settings().gSDKMode = true;
    auto docs = LoadIds(std::to_string(ids["multi"]));
    EXPECT_EQ(docs->Count(), 1);
    EXPECT_EQ(engine->Progress2().updates, 0);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(LoaderTest, ProgressShowsEveryDocumentAndThinsLongLineLists) {
    using Bar = LoaderProgress::Bar;
    struct Case {
        Bar bar;
        bool show;
        long count;
        long shown;  // steps whose text reaches the window
        const char* caption;
    };
    const Case cases[] = {
        {Bar::Documents, true, 700, 700, "Cargando documentos..."},
        {Bar::Lines, true, 500, 500, "Cargando información..."},
        // Above 500 lines: the first, every hundredth (12) and the last.
        {Bar::Lines, true, 1250, 14, "Cargando información..."},
        {Bar::Lines, false, 1250, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + (c.show ? " shown" : " hidden"));
        const long updatesBefore = engine->Progress2().updates;
        LoaderProgress progress(*engine, c.bar, c.show, c.count);
        long asked = 0;
        for (long i = 1; i <= c.count; ++i)
            progress.Step([&] {
                ++asked;
                return "fila " + std::to_string(i);
            });
        EXPECT_EQ(asked, c.shown) << "a text is made only for a step that is shown";
        const HostProgress& p = engine->Progress2();
        if (!c.show) {
            EXPECT_EQ(p.updates, updatesBefore);
            continue;
        }
        EXPECT_EQ(p.title, "Timbrado - Carga de documentos");
        EXPECT_EQ(p.caption, c.caption);
        EXPECT_EQ(p.updates, c.shown);
        EXPECT_EQ(p.text, std::to_string(c.count) + " de " + std::to_string(c.count) + ": fila " + std::to_string(c.count));
        EXPECT_EQ(p.position, c.count);
        EXPECT_TRUE(p.visible);
        progress.Close();
        EXPECT_FALSE(engine->Progress2().visible);
    }
}

} // namespace fiscora::test
