// Every expansion the demo database asks of the template engine, byte for
// byte: each document's addenda and complement, and each line's complement
// through every version's line class, with the messages shown on the way.
// The recorded texts are what the engine gave before its per-batch and
// per-line shortcuts; a change that alters any byte shows here as a diff.
#include "tests/addenda/AddendaDemoFixture.h"

#include "addenda/AddendaDefinitions.h"
#include "addenda/ComplementRequest.h"
#include "addenda/clsAddenda.h"
#include "host/HostDemoDocuments.h"
#include "model/LineComplement.h"
#include "model/clsDocumentItem.h"
#include "model/clsDocumentItem33.h"
#include "model/clsDocumentItem40.h"
#include "platform/runtime/CallByName.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>

namespace fiscora::test {

namespace {

// The expansions of the demo set, as one text. (The generated invoices are
// left out: which invoices a seed gives depends on the compiler's order of
// evaluating arguments.)
std::string DemoExpansions(HostEngine& engine, ScriptedUserInterface& ui) {
    HostDemoDocuments::AddSalesDocuments(engine);
    auto dl = engine.DataLayer();
    const std::string lineTemplate = Str(engine.DLookup("XML", "engAddendaDefinicion", "AddendaDefinicionID=3"));
    std::string out;
    auto messages = [&] {
        for (const auto& call : ui.Calls()) out += "  " + call.kind + " " + call.title + ": " + call.text + "\n";
        ui.ClearCalls();
    };
    auto docs = dl->GetRecordset("SELECT DocumentID, BusinessEntityID FROM docDocument ORDER BY DocumentID");
    std::vector<std::pair<int32_t, int32_t>> ids;
    for (; !docs->Eof(); docs->MoveNext()) ids.emplace_back(CLng(docs->Value("DocumentID")), CLng(docs->Value("BusinessEntityID")));
    dl->Dispose(docs);
    for (const auto& [doc, customer] : ids) {
        out += "document " + std::to_string(doc) + " customer " + std::to_string(customer) + "\n";
        std::string err;
        out += "addenda:\n" + AskAddendaTemplate("", customer, doc) + "\n";
        out += "complement:\n" + AskComplementTemplate("", customer, doc, err) + "\n";
        messages();
        auto lines = dl->GetRecordset("SELECT DocumentItemID, ProductID FROM docDocumentItem WHERE DocumentID=" +
                                      std::to_string(doc) + " ORDER BY DocumentItemID");
        for (; !lines->Eof(); lines->MoveNext()) {
            const int32_t item = CLng(lines->Value("DocumentItemID"));
            const int32_t product = CLng(NullTo(lines->Value("ProductID"), Variant(0)));
            clsDocumentItem40 l40;
            clsDocumentItem33 l33;
            clsDocumentItem l32;
            l40.DocumentItemID = l33.DocumentItemID = l32.DocumentItemID = item;
            l40.ProductID = l33.ProductID = l32.ProductID = product;
            out += "line " + std::to_string(item) + ":\n" + l40.GetComplementoConcepto(3, lineTemplate);
            const std::string v33 = l33.GetComplementoConcepto(3, lineTemplate);
            const std::string v32 = l32.GetComplementoConcepto(3, lineTemplate);
            if (v33 != v32 || v33 != l40.GetComplementoConcepto(3, lineTemplate)) out += "  versions differ\n";
            messages();
        }
        dl->Dispose(lines);
    }
    return out;
}

} // namespace

class AddendaGolden : public AddendaDemo {};

// Inside a batch, with the definitions and lookups kept, as the drivers run.
TEST_F(AddendaGolden, DemoExpansionsAsRecorded) {
    const std::string expected = ReadFileBytes(SourceDir() / "tests" / "addenda" / "golden" / "demo_expansions.txt");
    std::string inBatch;
    {
        AddendaDefinitions::Batch definitions;
        inBatch = DemoExpansions(*engine, *ui);
    }
    WriteFileBytes(OutputDir("addenda") / "demo_expansions.txt", inBatch);
    // The demo dates some documents from today (in the host's time zone): a
    // date is compared as a date, not as the day it was recorded.
    const std::regex date(R"(fecha="\d{4}-\d{2}-\d{2}")");
    const auto undated = [&](const std::string& text) { return std::regex_replace(text, date, "fecha=\"date\""); };
    EXPECT_EQ(undated(inBatch), undated(expected))
        << "compare " << (OutputDir("addenda") / "demo_expansions.txt").string();
}

// A line's complement reaches the engine directly once its class is
// registered: the same bytes as through the objects created and called by
// name; without the class it fails as the named creation does.
TEST_F(AddendaGolden, LineComplementsDirectAndByName) {
    HostDemoDocuments::AddGeneratedInvoices(*engine, 12);
    const std::string tpl = Str(engine->DLookup("XML", "engAddendaDefinicion", "AddendaDefinicionID=3"));
    auto lines = engine->DataLayer()->GetRecordset("SELECT DocumentItemID, ProductID FROM docDocumentItem ORDER BY 1");
    std::vector<std::pair<int32_t, int32_t>> ids;
    for (; !lines->Eof(); lines->MoveNext())
        ids.emplace_back(CLng(lines->Value("DocumentItemID")), CLng(NullTo(lines->Value("ProductID"), Variant(0))));
    engine->DataLayer()->Dispose(lines);
    ASSERT_GT(ids.size(), 10u);
    auto all = [&] {
        std::string out;
        for (const auto& [item, product] : ids) out += ExpandLineComplement(3, tpl, item, product);
        return out;
    };
    const std::string direct = all();
    SetLineComplementExpander(nullptr);
    const std::string byName = all();
    EXPECT_EQ(direct, byName);
    EXPECT_NE(direct.find("autRVOE=\"20231234\""), std::string::npos);

    clsAddenda::Register();
    UnregisterClass("Fiscora.clsAddenda");
    try {
        ExpandLineComplement(3, tpl, ids.front().first, ids.front().second);
        ADD_FAILURE() << "expanded without the engine's class";
    } catch (const ComError& e) {
        EXPECT_EQ(e.Number(), vberr::CantCreateObject);
    }
    clsAddenda::Register();
}

} // namespace fiscora::test
