// A document's text with slots, filled without a tree, held against setting
// the slots' texts on the tree and writing it: declarations, attributes and
// namespaces on the slots, empty and escaped values, kept content, and the
// documents a template cannot be made of.
#include "platform/xml/XmlDocState.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlTextTemplate.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fiscora {
namespace {

using Texts = std::vector<std::optional<std::string_view>>;

std::vector<XmlNodeRef> Select(XmlDocument& doc, const std::vector<std::string>& paths) {
    std::vector<XmlNodeRef> out;
    for (const auto& p : paths) out.push_back(doc.selectSingleNode(p));
    return out;
}

// What the tree gives: each slot given a text set to it, then xml().
std::string ByTree(const std::string& source, const std::vector<std::string>& paths, const Texts& texts) {
    auto doc = XmlDocument::Create();
    EXPECT_TRUE(doc->loadXML(source));
    const auto slots = Select(*doc, paths);
    for (size_t i = 0; i < slots.size(); ++i)
        if (texts[i]) slots[i]->setText(*texts[i]);
    return doc->xml();
}

std::optional<XmlTextTemplate> Made(const std::string& source, const std::vector<std::string>& paths) {
    auto doc = XmlDocument::Create();
    EXPECT_TRUE(doc->loadXML(source));
    return XmlTextTemplate::Make(*doc, Select(*doc, paths));
}

TEST(XmlTextTemplate, FilledTextIsWhatTheTreeWrites) {
    const struct {
        const char* name;
        std::string source;
        std::vector<std::string> paths;
    } documents[] = {
        {"flat record", "<?xml version=\"1.0\" encoding=\"utf-8\"?><R><A /><B/><C>old</C><D/></R>",
         {"/R/D", "/R/A", "/R/B", "/R/C"}},
        {"attributes, namespaces, a comment and a second top-level node",
         "<?xml version='1.0'?><!-- head --><p:R xmlns:p=\"urn:p\" xmlns=\"urn:d\" a=\"1\">"
         "<A x=\"&quot;\"/><p:B p:y=\"2\"></p:B><A>second A</A><C><D>deep</D></C></p:R>",
         {"/p:R/A", "/p:R/p:B", "/p:R/C/D"}},
        {"slot beside text", "<R>before<A/>between<B>b</B>after</R>", {"/R/B", "/R/A"}},
    };
    const std::vector<std::string> values = {"", "plain", "a&b<c>d\"e'f", "line\nbreak\r\n", "\tTab", "Jos\xC3\xA9",
                                             "QUJDREVGR0g=", "]]>", "&#x1;0&#x2;"};
    std::mt19937 rng(7);
    for (const auto& d : documents) {
        SCOPED_TRACE(d.name);
        const auto made = Made(d.source, d.paths);
        ASSERT_TRUE(made);
        for (int round = 0; round < 200; ++round) {
            Texts texts;
            for (size_t i = 0; i < d.paths.size(); ++i) texts.push_back(std::string_view(values[rng() % values.size()]));
            SCOPED_TRACE(round);
            const auto filled = made->Fill(texts);
            ASSERT_TRUE(filled);
            EXPECT_EQ(*filled, ByTree(d.source, d.paths, texts));
        }
    }
}

TEST(XmlTextTemplate, KeptSlotsAndValuesTheTreeMustAnswer) {
    const std::string source = "<R><A/><B>content</B><C/></R>";
    const std::vector<std::string> paths = {"/R/A", "/R/B", "/R/C"};
    const auto made = Made(source, paths);
    ASSERT_TRUE(made);
    // An empty slot kept is written empty, as the tree leaves it.
    const Texts keepA = {std::nullopt, std::string_view("x"), std::string_view("")};
    ASSERT_TRUE(made->Fill(keepA));
    EXPECT_EQ(*made->Fill(keepA), ByTree(source, paths, keepA));
    // A slot with content cannot be kept without the tree; a character XML
    // cannot carry (a NUL, a control character, a byte that is not UTF-8) is
    // the tree's error to raise; the count of texts must match.
    EXPECT_FALSE(made->Fill(Texts{std::string_view("a"), std::nullopt, std::string_view("c")}));
    for (const std::string_view bad : {std::string_view("a\0b", 3), std::string_view("a\x01" "b"),
                                       std::string_view("a\x1F"), std::string_view("a\xFF" "b")}) {
        EXPECT_FALSE(made->Fill(Texts{bad, std::string_view("b"), std::string_view("c")}));
        EXPECT_ANY_THROW(ByTree(source, paths, Texts{bad, std::string_view("b"), std::string_view("c")}));
    }
    EXPECT_FALSE(made->Fill(Texts{std::string_view("a")}));
}

TEST(XmlTextTemplate, DocumentsATemplateCannotBeMadeOf) {
    auto doc = XmlDocument::Create();
    ASSERT_TRUE(doc->loadXML("<R><A><B/></A><C/></R>"));
    auto other = XmlDocument::Create();
    ASSERT_TRUE(other->loadXML("<R><A/></R>"));
    const std::vector<XmlNodeRef> missing = {doc->selectSingleNode("/R/A"), doc->selectSingleNode("/R/Z")};
    EXPECT_FALSE(XmlTextTemplate::Make(*doc, missing));
    const std::vector<XmlNodeRef> nested = {doc->selectSingleNode("/R/A"), doc->selectSingleNode("/R/A/B")};
    EXPECT_FALSE(XmlTextTemplate::Make(*doc, nested));
    const std::vector<XmlNodeRef> twice = {doc->selectSingleNode("/R/C"), doc->selectSingleNode("/R/C")};
    EXPECT_FALSE(XmlTextTemplate::Make(*doc, twice));
    const std::vector<XmlNodeRef> foreign = {other->selectSingleNode("/R/A")};
    EXPECT_FALSE(XmlTextTemplate::Make(*doc, foreign));
    const std::vector<XmlNodeRef> attribute = {doc->selectSingleNode("/R")->getAttributeNode("x")};
    EXPECT_FALSE(XmlTextTemplate::Make(*doc, attribute));
    // A document whose text already holds a slot's mark: setText refuses the
    // mark's control characters outside a template's making, so the document
    // is built the way the template marks its own slots.
    auto marked = XmlDocument::Create();
    ASSERT_TRUE(marked->loadXML("<R><A/><B/></R>"));
    EXPECT_ANY_THROW(marked->selectSingleNode("/R/B")->setText("\x01" "0" "\x02"));
    {
        const xmlimpl::SlotMarking marking;
        marked->selectSingleNode("/R/B")->setText("\x01" "0" "\x02");
    }
    const std::vector<XmlNodeRef> clash = {marked->selectSingleNode("/R/A")};
    EXPECT_FALSE(XmlTextTemplate::Make(*marked, clash));
}

} // namespace
} // namespace fiscora
