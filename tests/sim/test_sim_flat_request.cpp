// A stamp request read without building a tree gives the fields the parsed
// tree gives, and anything outside its simple form is left to the parser:
// a table of forms, then random edits of a real request.
#include "sim/SimXmlGuard.h"

#include "platform/xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace {

using Fields = std::map<std::string, std::string>;

constexpr const char* kRoot = "StampDocumentRequest";

// The fields as the tree gives them; false when the parser refuses the text
// or its root is another element.
bool FlatTestFieldsFromTree(const std::string& text, Fields& fields) {
    std::string problem;
    auto doc = fiscora::sim::ParseRequestXml(text, problem);
    if (!doc) return false;
    auto root = doc->documentElement();
    // baseName ignores a prefix, so the tree also accepts a prefixed root, which the table expects
    // the quick reader to leave alone. That is no difference, as the tree is consulted only for
    // texts the quick reader took.
    if (!root || root->baseName() != kRoot) return false;
    auto children = root->childNodes();
    for (long i = 0; i < children->length(); ++i) {
        auto n = children->item(i);
        // Blank text between elements is skipped. A repeated name overwrites the earlier value, so
        // <A>1</A><A>2</A> gives A = "2", and the quick reader has to keep the last one too.
        if (n && n->nodeType() == fiscora::XmlNodeType::Element) fields[n->baseName()] = n->text();
    }
    return true;
}

// When the quick reader takes the text, the tree must give the same fields.
std::string FlatTestDifference(const std::string& text, bool& taken) {
    Fields quick, tree;
    taken = fiscora::sim::ReadFlatRequestXml(text, kRoot, quick);
    // Declining a text is not a difference, whatever the parser would make of it. Callers that
    // care whether it was taken must check the flag themselves.
    if (!taken) return {};
    if (!FlatTestFieldsFromTree(text, tree)) return "taken, but the parser refuses it";
    if (quick != tree) {
        std::string diff;
        // Indexing quick adds an empty entry for a name it lacks, so a missing field is shown as
        // ''. This changes only the local map, after the comparison has been made.
        for (const auto& [k, v] : tree)
            if (quick[k] != v) diff += k + ": quick '" + quick[k] + "', tree '" + v + "'; ";
        // The loop visits only the tree's names, so a name that the quick reader alone has leaves
        // diff empty. The fixed message keeps the result non-empty, because an empty string means
        // agreement to the callers.
        return diff.empty() ? "the quick reader has more fields" : diff;
    }
    return {};
}

// Holds eight fields, with both spellings of an empty element: <Addenda /> with a blank and
// <Comments/> without. The random edits start from this text too, so changing it changes what they
// cover.
const std::string kFlatRequest =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><StampDocumentRequest><Action>TIMBRAR</Action><Addenda />"
    "<BusinessEntityId>1</BusinessEntityId><Comments/><Document>PD94bWwgdmVyc2lvbj0iMS4wIj8+PGEvPg==</Document>"
    "<DocumentId>17</DocumentId><Token>0f3a</Token><TestMode>true</TestMode></StampDocumentRequest>";

TEST(SimFlatRequest, TakesTheSimpleFormAndLeavesTheRestToTheParser) {
    struct Case {
        const char* name;
        std::string text;
        // False means only that the quick reader must decline. Some of these texts are well-formed
        // XML, such as the one with an attribute or the one with a comment, and the parser can
        // still read them.
        bool taken;
    };
    const Case cases[] = {
        {"the client's request", kFlatRequest, true},
        {"no declaration, blanks between elements",
         "\n <StampDocumentRequest>\n\t<Action>TIMBRAR</Action>\n <Token>x</Token>\n</StampDocumentRequest>\n", true},
        {"upper-case encoding name",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><StampDocumentRequest><A>1</A></StampDocumentRequest>", true},
        {"named references", "<StampDocumentRequest><A>a&amp;b&lt;c&gt;d&quot;e&apos;f</A></StampDocumentRequest>",
         true},
        {"blanks only", "<StampDocumentRequest><A> \t\n </A><B>  x  </B></StampDocumentRequest>", true},
        {"blanks around a reference", "<StampDocumentRequest><A> &amp; </A></StampDocumentRequest>", true},
        {"a repeated name", "<StampDocumentRequest><A>1</A><A>2</A></StampDocumentRequest>", true},
        {"a lone >", "<StampDocumentRequest><A>a>b]></A></StampDocumentRequest>", true},
        {"empty root", "<StampDocumentRequest></StampDocumentRequest>", true},
        {"a self-closed root", "<StampDocumentRequest/>", false},
        {"another root", "<Other><A>1</A></Other>", false},
        {"a prefixed root", "<p:StampDocumentRequest xmlns:p=\"urn:x\"><A>1</A></p:StampDocumentRequest>", false},
        {"an attribute", "<StampDocumentRequest><A k=\"v\">1</A></StampDocumentRequest>", false},
        {"a character reference", "<StampDocumentRequest><A>&#65;</A></StampDocumentRequest>", false},
        {"an unknown reference", "<StampDocumentRequest><A>&nbsp;</A></StampDocumentRequest>", false},
        {"a bare &", "<StampDocumentRequest><A>a & b</A></StampDocumentRequest>", false},
        {"a carriage return", "<StampDocumentRequest><A>a\r\nb</A></StampDocumentRequest>", false},
        {"non-ASCII text", "<StampDocumentRequest><A>PE\xC3\x91" "A</A></StampDocumentRequest>", false},
        {"a control character", "<StampDocumentRequest><A>a\x01</A></StampDocumentRequest>", false},
        // Long texts are looked at eight bytes at a time: what stops them deep inside.
        {"tabs and line feeds in a long text",
         "<StampDocumentRequest><A>" + std::string(37, 'a') + "\t" + std::string(20, 'b') + "\n~ " +
             "</A></StampDocumentRequest>",
         true},
        {"DEL in a long text", "<StampDocumentRequest><A>" + std::string(29, 'a') + "\x7f" + std::string(20, 'b') +
                                   "</A></StampDocumentRequest>",
         false},
        {"a unit separator in a long text",
         "<StampDocumentRequest><A>" + std::string(44, 'a') + "\x1f" + "</A></StampDocumentRequest>", false},
        {"a high byte in a long text",
         "<StampDocumentRequest><A>" + std::string(16, 'a') + "\x80" + std::string(16, 'b') +
             "</A></StampDocumentRequest>",
         false},
        {"]]> in text", "<StampDocumentRequest><A>a]]>b</A></StampDocumentRequest>", false},
        {"a comment", "<StampDocumentRequest><!--c--><A>1</A></StampDocumentRequest>", false},
        {"CDATA", "<StampDocumentRequest><A><![CDATA[x]]></A></StampDocumentRequest>", false},
        {"a nested element", "<StampDocumentRequest><A><B>1</B></A></StampDocumentRequest>", false},
        {"mismatched close", "<StampDocumentRequest><A>1</B></StampDocumentRequest>", false},
        {"text in the root", "<StampDocumentRequest>x<A>1</A></StampDocumentRequest>", false},
        {"text after the root", "<StampDocumentRequest><A>1</A></StampDocumentRequest>x", false},
        {"unclosed", "<StampDocumentRequest><A>1</A>", false},
        {"a DTD", "<!DOCTYPE StampDocumentRequest><StampDocumentRequest/>", false},
        {"another version", "<?xml version=\"1.1\"?><StampDocumentRequest><A>1</A></StampDocumentRequest>", false},
        {"a byte-order mark", "\xEF\xBB\xBF<StampDocumentRequest><A>1</A></StampDocumentRequest>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool taken = false;
        // This call sets the flag compared on the next line, so the two checks cannot change
        // places.
        EXPECT_EQ(FlatTestDifference(c.text, taken), "");
        EXPECT_EQ(taken, c.taken);
    }
    // The comparison above would pass if both readers were wrong in the same way, so a few values
    // are also checked against literals.
    Fields fields;
    ASSERT_TRUE(fiscora::sim::ReadFlatRequestXml(kFlatRequest, kRoot, fields));
    EXPECT_EQ(fields["Action"], "TIMBRAR");
    EXPECT_EQ(fields["Addenda"], "");
    EXPECT_EQ(fields["Document"], "PD94bWwgdmVyc2lvbj0iMS4wIj8+PGEvPg==");
    // One field for each element under the root, the two self-closed ones included.
    EXPECT_EQ(fields.size(), 8u);
}

TEST(SimFlatRequest, RandomEditsOfARequestAreReadAsTheTreeReadsThem) {
    // The seed is fixed and the generator's sequence is set by the C++ standard, so every run
    // makes the same edits and a failure can be repeated.
    std::mt19937 random(20261213);
    // Mostly markup fragments, plus characters the table expects to be declined: a carriage
    // return, a two-byte UTF-8 letter and a control character.
    const std::string pieces[] = {"<", ">", "/", "&", ";", "amp", "lt", "#", "!", "?", " ", "\n", "\t", "\r",
                                  "]", "]]>", "=", "\"", ":", "x", "A", "<A>", "</A>", "<A/>", "\xC3\xB1", "\x01"};
    int taken = 0;
    for (int round = 0; round < 4000; ++round) {
        // Each round starts again from the intact request, so damage does not pile up and many
        // texts stay close to the simple form.
        std::string text = kFlatRequest;
        // One to three edits: the remainder is 0 to 2, plus one.
        for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits) {
            // The position may equal the length, which lets an insertion land after the last
            // character. The other two edits need a character there and do nothing in that case.
            const size_t at = random() % (text.size() + 1);
            switch (random() % 3) {
            case 0: text.insert(at, pieces[random() % std::size(pieces)]); break;
            case 1:
                // Removes one to three characters, fewer when the text ends first.
                if (at < text.size()) text.erase(at, 1 + random() % 3);
                break;
            default:
                // Doubles a run of 1 to 12 characters in place: two characters taken at the 17 of
                // DocumentId give 1717, while a run that covers a tag repeats markup. substr
                // returns a copy, so the insertion does not read from the text it is changing.
                if (at < text.size()) text.insert(at, text.substr(at, 1 + random() % 12));
                break;
            }
        }
        bool quick = false;
        // A declined text passes here as well, so this check alone would hold even if the quick
        // reader took nothing. The count kept below rules that out.
        EXPECT_EQ(FlatTestDifference(text, quick), "") << text;
        taken += quick;
    }
    // Many edits keep the simple form (in the texts, between the elements):
    // both readers are compared on them.
    EXPECT_GT(taken, 200);
}

} // namespace
