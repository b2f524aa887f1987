// The layout-template filler: template fragments filled from small sources.
#include "cfdi_v32/LayoutTemplateFiller.h"

#include "platform/runtime/ComError.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNodeList.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fiscora::test {
namespace {

using cfdi32::LayoutSource;

// A source answering fixed values, blocks and a tax name.
class FakeSource : public LayoutSource {
public:
    // Keyed by field name without brackets. A name not listed gives an empty Variant, which is how
    // the unknown-field case works.
    std::map<std::string, Variant> values;
    // Keyed by the DETAIL value. A key with an empty list means a block without elements, which
    // just disappears; a key that is absent goes to the base class and ends in a ComError.
    std::map<std::string, std::vector<std::shared_ptr<LayoutSource>>> blocks;
    // Separate from the ImpuestoTrasladadoNombre value: the exempt source below prints as "IVA"
    // but is skipped because its TaxName is "IVA Exento".
    std::string taxName;
    bool line = false;
    int16_t countTransferred = 0;
    // When false, the count is asked of the base class, as for a source that has no such total.
    bool hasCount = true;

    Variant Value(const std::string& name) override {
        auto it = values.find(name);
        return it == values.end() ? Variant() : it->second;
    }
    std::vector<std::shared_ptr<LayoutSource>> BlockElements(const std::string& block) override {
        auto it = blocks.find(block);
        if (it == blocks.end()) return LayoutSource::BlockElements(block);
        return it->second;
    }
    std::string TaxName() override { return taxName; }
    int16_t CountImpuestosTrasladados() override {
        if (!hasCount) return LayoutSource::CountImpuestosTrasladados();
        return countTransferred;
    }
    bool IsDocumentLine() const override { return line; }
    std::string Describe() const override { return line ? "la línea ID7" : "el documento"; }
};

// Shared ownership lets one source stand in several blocks; iva serves both the document and its
// first line.
std::shared_ptr<FakeSource> Src(std::map<std::string, Variant> values) {
    auto s = std::make_shared<FakeSource>();
    s->values = std::move(values);
    return s;
}

// The filler changes the parsed tree in place, so the result is read from the same tree
// afterwards. Comparison is by serialized text, so attribute order counts. If the root itself were
// removed, the result would be an empty string.
std::string Fill(const std::string& fragment, LayoutSource& source) {
    auto dom = XmlDocument::Create();
    EXPECT_TRUE(dom->loadXML(fragment)) << fragment;
    cfdi32::FillXmlTemplateNodes(dom->childNodes(), source);
    return dom->documentElement() ? dom->documentElement()->xml() : std::string();
}

TEST(V32Filler, TemplateFragments) {
    auto doc = Src({{"Total", Variant(1.0)},
                    {"Cero", Variant("0.00")},
                    {"Forma", Variant("CONTADO")},
                    {"Credito", Variant("Crédito")},
                    {"Nombre", Variant("José Pérez")},
                    {"Vacio", Variant("")},
                    {"Monto", Variant(1234.5)},
                    {"Texto", Variant("abc")},
                    {"TotalImpuestosRetenidos", Variant("0.00")},
                    {"TotalImpuestosTrasladados", Variant("16.00")}});
    // The lower-case marker {blanco} keeps an attribute with an empty value. The second line has
    // no Blanco at all, so there the attribute is dropped.
    auto line1 = Src({{"Desc", Variant("Uno")}, {"Blanco", Variant("{blanco}")}});
    line1->line = true;
    auto line2 = Src({{"Desc", Variant("Dos")}});
    line2->line = true;
    // Amount as a number and rate as a six-decimal text: both must come out as 16.00.
    auto iva = Src({{"ImpuestoTrasladadoMonto", Variant(16.0)}, {"ImpuestoTrasladadoTasa", Variant("16.000000")},
                    {"ImpuestoTrasladadoNombre", Variant("IVA")}});
    iva->taxName = "IVA";
    auto exento = Src({{"ImpuestoTrasladadoNombre", Variant("IVA")}});
    exento->taxName = "IVA Exento";
    auto isr = Src({{"ImpuestoRetenidoMonto", Variant(1.5)}});
    line1->blocks["ImpuestosTrasladados"] = {iva};
    // Listed although empty: without the key, the nested tax block of the second line would raise
    // an error instead of vanishing.
    line2->blocks["ImpuestosTrasladados"] = {};
    doc->blocks["Items"] = {line1, line2};
    // The exempt entry comes first, so the test also shows that skipping it does not end the loop.
    doc->blocks["ImpuestosTrasladados"] = {exento, iva};
    doc->blocks["ImpuestosRetenidos"] = {isr};
    // Monto is here, yet x="[Monto]" on the block element itself must stay as written; only the
    // placeholder in its child is filled.
    doc->blocks["Discounts"] = {Src({{"Monto", Variant(5.0)}, {"Concepto", Variant("Pronto pago")}})};
    doc->blocks["BankAccounts"] = {};

    // Conditions compare the FIELD value with Test and remove the element on a mismatch: "0.00"
    // fails the test for more than zero, 1.0 passes it. ValueNot turns the outcome round. The
    // attributes that steer the filler do not appear in the output when they were acted on.
    struct Case {
        const char* name;
        const char* in;
        // For blocks, the copies go after the remaining children: with Items before Discounts in
        // the template, the discount ends up first because the last block is expanded first.
        const char* out;
    } cases[] = {
        {"no placeholders", "<a x=\"1\"><b>t</b></a>", "<a x=\"1\"><b>t</b></a>"},
        {"attribute and text placeholders, accents dropped", "<a n=\"[Nombre]\">[Nombre]</a>",
         "<a n=\"Jose Perez\">Jose Perez</a>"},
        {"empty value removes the attribute", "<a v=\"[Vacio]\" t=\"[Texto]\"/>", "<a t=\"abc\"/>"},
        {"literal text keeps its brackets", "<a s=\"Serie [A]\"/>", "<a s=\"Serie [A]\"/>"},
        {"two bracketed names are one field", "<a v=\"[Tex][to]\"/>", "<a v=\"abc\"/>"},
        {">0 keeps a positive total", "<a><b FIELD=\"[Total]\" Test=\"&gt;0\"/></a>", "<a><b/></a>"},
        {">0 drops a zero total", "<a><b FIELD=\"[Cero]\" Test=\"&gt;0\"/></a>", "<a/>"},
        {"ValueNot reverses >0", "<a><b FIELD=\"[Cero]\" ValueNot=\"&gt;0\"/></a>", "<a><b/></a>"},
        {"ValueNot empty keeps a value", "<a><b FIELD=\"[Texto]\" ValueNot=\"\"/><c field=\"[Vacio]\" ValueNot=\"\"/></a>",
         "<a><b/></a>"},
        {"equality ignores case", "<a><b FIELD=\"Forma\" Test=\"Contado\"/></a>", "<a><b/></a>"},
        {"test accents dropped, value's kept", "<a><b FIELD=\"[Credito]\" Test=\"Crédito\"/></a>", "<a/>"},
        {"unknown field fails >0", "<a><b FIELD=\"[Nada]\" Test=\"&gt;0\"/></a>", "<a/>"},
        {"Format in third place formats the content",
         "<a><b FIELD=\"[Total]\" Test=\"&gt;0\" Format=\"0.000\">[Monto]</b><c FIELD=\"[Total]\" Test=\"&gt;0\">[Monto]</c></a>",
         "<a><b>1234.500</b><c>1234.5</c></a>"},
        {"Format elsewhere is an ordinary attribute",
         "<a><b FIELD=\"[Total]\" Format=\"0.00\" Test=\"x\"/></a>", "<a/>"},
        {"FORMAT element", "<a><b FORMAT=\"UCASE\" x=\"[Texto]\">[Nombre]</b></a>",
         "<a><b x=\"[Texto]\">JOSE PEREZ</b></a>"},
        {"Fixed named format", "<a><b FORMAT=\"Fixed\">[Monto]</b></a>", "<a><b>1234.50</b></a>"},
        {"Items in order after the other children, {BLANCO} kept empty",
         "<a><i DETAIL=\"Items\" d=\"[Desc]\" b=\"[Blanco]\"/><z/></a>",
         "<a><z/><i d=\"Uno\" b=\"\"/><i d=\"Dos\"/></a>"},
        {"a line's own taxes inside its copy",
         "<a><i DETAIL=\"Items\" d=\"[Desc]\"><t DETAIL=\"ImpuestosTrasladados\" m=\"[ImpuestoTrasladadoMonto]\"/></i></a>",
         "<a><i d=\"Uno\"><t m=\"16.00\"/></i><i d=\"Dos\"/></a>"},
        {"IVA Exento skipped, tax rate and amount Fixed",
         "<a><t DETAIL=\"ImpuestosTrasladados\" i=\"[ImpuestoTrasladadoNombre]\" r=\"[ImpuestoTrasladadoTasa]\" "
         "m=\"[ImpuestoTrasladadoMonto]\"/></a>",
         "<a><t i=\"IVA\" r=\"16.00\" m=\"16.00\"/></a>"},
        {"withheld amount Fixed", "<a><r DETAIL=\"ImpuestosRetenidos\" m=\"[ImpuestoRetenidoMonto]\"/></a>",
         "<a><r m=\"1.50\"/></a>"},
        {"Discounts keep their own placeholders", "<a><d DETAIL=\"Discounts\" x=\"[Monto]\"><c>[Concepto]</c></d></a>",
         "<a><d x=\"[Monto]\"><c>Pronto pago</c></d></a>"},
        {"an empty collection leaves nothing", "<a><k DETAIL=\"BankAccounts\"><n>[BankName]</n></k></a>", "<a/>"},
        {"blocks expand last first", "<a><i DETAIL=\"Items\" d=\"[Desc]\"/><d DETAIL=\"Discounts\"/></a>",
         "<a><d/><i d=\"Uno\"/><i d=\"Dos\"/></a>"},
        {"unknown DETAIL untouched", "<a><i DETAIL=\"items\" d=\"[Desc]\"/></a>", "<a><i DETAIL=\"items\" d=\"[Desc]\"/></a>"},
        {"total-tax rules", "<a r=\"[TotalImpuestosRetenidos]\" t=\"[TotalImpuestosTrasladados]\"/>",
         "<a t=\"16.00\"/>"},
    };
    for (const auto& c : cases) {
        // Installed anew for each case and removed at the end of the pass, so no case meets
        // another's calls.
        ScopedUserInterface ui(std::make_shared<ScriptedUserInterface>());
        EXPECT_EQ(Fill(c.in, *doc), c.out) << c.name;
    }

    // Without transferred taxes, the transferred total goes.
    doc->blocks["ImpuestosTrasladados"] = {};
    EXPECT_EQ(Fill("<a t=\"[TotalImpuestosTrasladados]\"/>", *doc), "<a/>");
}

TEST(V32Filler, Errors) {
    auto doc = Src({{"Total", Variant(1.0)}});
    // Needed by the last case, where the rule for the transferred total has to ask the base class.
    doc->hasCount = false;
    struct Case {
        const char* name;
        const char* in;
    } cases[] = {
        {"condition with one attribute", "<a><b FIELD=\"[Total]\"/></a>"},
        {"formatted condition without content", "<a><b FIELD=\"[Total]\" Test=\"&gt;0\" Format=\"0.00\"/></a>"},
        {"block the source lacks", "<a><b DETAIL=\"Percepciones\"/></a>"},
        {"total rule the source lacks", "<a t=\"[TotalImpuestosTrasladados]\"/>"},
    };
    for (const auto& c : cases) {
        // Must not be empty: an empty value would simply remove the attribute, and the case could
        // pass by without raising anything.
        doc->values["TotalImpuestosTrasladados"] = Variant("16.00");
        // Parsed anew for each case, as a fill that throws may leave the tree partly changed.
        auto dom = XmlDocument::Create();
        ASSERT_TRUE(dom->loadXML(c.in));
        EXPECT_THROW(cfdi32::FillXmlTemplateNodes(dom->childNodes(), *doc), ComError) << c.name;
    }
}

// A line's complement is markup; every other value is data.
TEST(V32Filler, OnlyTheLineComplementIsMarkup) {
    auto line = Src({{"ComplementoConcepto", Variant("<x:e xmlns:x=\"urn:x\" a=\"1\"/>")},
                     {"Desc", Variant("<b>&amp;</b>")}});
    line->line = true;
    auto doc = Src({{"Nombre", Variant("A&B <S.A.>")}});
    doc->blocks["Items"] = {line};
    // Desc already contains an escaped ampersand, and as data it is escaped once more: &amp;
    // becomes &amp;amp;. The complement in the same line comes out as a real element.
    EXPECT_EQ(Fill("<a n=\"[Nombre]\"><i DETAIL=\"Items\" d=\"[Desc]\"><c>[ComplementoConcepto]</c></i></a>", *doc),
              "<a n=\"A&amp;B &lt;S.A.&gt;\"><i d=\"&lt;b&gt;&amp;amp;&lt;/b&gt;\"><c><x:e xmlns:x=\"urn:x\" a=\"1\"/></c></i></a>");

    // The start tag is never closed, so the text cannot be parsed. The document's Items block
    // points to this same source, so doc sees the change without being built again.
    line->values["ComplementoConcepto"] = Variant("<x:e a=\"1\">");
    auto dom = XmlDocument::Create();
    ASSERT_TRUE(dom->loadXML("<a><i DETAIL=\"Items\"><c>[ComplementoConcepto]</c></i></a>"));
    // Written out instead of EXPECT_THROW because the description is examined too: it must say
    // which line failed, using the source's Describe text.
    try {
        cfdi32::FillXmlTemplateNodes(dom->childNodes(), *doc);
        ADD_FAILURE() << "a complement that does not parse must raise";
    } catch (const ComError& e) {
        EXPECT_NE(e.Description().find("la línea ID7"), std::string::npos) << e.Description();
    }
}

} // namespace
} // namespace fiscora::test
