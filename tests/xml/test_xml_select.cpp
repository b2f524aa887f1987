// Selection: XPath with SelectionNamespaces, and names matched as written
// when their prefix is not declared (or when they have none).
#include "platform/runtime/ComError.h"
#include "platform/xml/XPathNameRewriter.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNodeList.h"
#include "tests/xml/XmlTestUtil.h"

#include <gtest/gtest.h>

#include <tuple>

namespace fiscora {
namespace {

// Loads documents and runs selections on them, comparing counts, node names, texts and serialized
// nodes with what is expected. Load parses the text first and then sets SelectionNamespaces if it
// was given; a failed parse is recorded but the document is still returned. Prefixes declared in
// that property select by namespace, whatever prefix the document writes, while undeclared and
// missing prefixes select by the written name. The later tests look at the rewriting behind this
// rule directly, and check that the shortcut for child paths agrees with full evaluation.
std::shared_ptr<XmlDocument> Load(const std::string& text, const std::string& selectionNs = "") {
    auto doc = XmlDocument::Create();
    EXPECT_TRUE(doc->loadXML(text)) << doc->parseError().reason;
    if (!selectionNs.empty()) doc->setProperty("SelectionNamespaces", Variant(selectionNs));
    return doc;
}

TEST(XmlSelect, WrittenPrefixesOnTheAuthoritysDocuments) {
    // An empty selectionNs leaves the property unset, and firstName is read only when count is
    // above zero. The case that declares just ns shows that an unrelated declaration does not
    // change how cfdi is matched. The one that declares c finds an element written with cfdi,
    // because the namespace decides there.
    struct Case {
        const char* file;
        const char* selectionNs;
        const char* xpath;
        long count;
        const char* firstName;
    } cases[] = {
        {"cfdi40-valid.xml", "", "//cfdi:Comprobante", 1, "cfdi:Comprobante"},
        {"cfdi33-real.xml", "", "//cfdi:Comprobante", 1, "cfdi:Comprobante"},
        {"cfdi32-real.xml", "", "//cfdi:Comprobante", 1, "cfdi:Comprobante"},
        {"cfdi40-real.xml", "xmlns:ns='urn:maker'", "//cfdi:Comprobante", 1, "cfdi:Comprobante"},
        {"cfdi40-valid.xml", "", "/cfdi:Comprobante/cfdi:Emisor", 1, "cfdi:Emisor"},
        {"cfdi40-valid.xml", "", "//tfd:TimbreFiscalDigital", 1, "tfd:TimbreFiscalDigital"},
        {"cfdi40-valid.xml", "", "//cfdi:Complemento/*", 1, "tfd:TimbreFiscalDigital"},
        {"cfdi40-valid.xml", "", "//tfd:*", 1, "tfd:TimbreFiscalDigital"},
        {"cfdi40-valid.xml", "", "/cfdi:Comprobante/@Version", 1, "Version"},
        {"cfdi40-valid.xml", "", "/cfdi:Comprobante/@xsi:schemaLocation", 1, "xsi:schemaLocation"},
        {"cfdi33-real.xml", "", "//implocal:ImpuestosLocales", 1, "implocal:ImpuestosLocales"},
        {"created-cfdi40-pago20-valid.xml", "", "//pago20:Pagos/pago20:Pago", 1, "pago20:Pago"},
        // Declared prefixes are namespaces: the 3.3 namespace finds nothing in a 4.0 document.
        {"cfdi40-valid.xml", "xmlns:cfdi='http://www.sat.gob.mx/cfd/4'", "//cfdi:Comprobante", 1, "cfdi:Comprobante"},
        {"cfdi40-valid.xml", "xmlns:cfdi='http://www.sat.gob.mx/cfd/3'", "//cfdi:Comprobante", 0, ""},
        {"cfdi33-real.xml", "xmlns:c='http://www.sat.gob.mx/cfd/3'", "/c:Comprobante/c:Receptor", 1, "cfdi:Receptor"},
        {"retenciones20.xml", "", "//retenciones:Retenciones", 1, "retenciones:Retenciones"},
        // Unprefixed names match only unprefixed elements.
        {"cfdi40-valid.xml", "", "//Comprobante", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.xpath);
        auto doc = Load(test::SampleText(c.file), c.selectionNs);
        auto list = doc->selectNodes(c.xpath);
        EXPECT_EQ(list->length(), c.count);
        auto single = doc->selectSingleNode(c.xpath);
        // A selection without a match gives an empty list and a null node, not an exception.
        if (c.count == 0) {
            EXPECT_FALSE(single);
        } else {
            ASSERT_TRUE(single);
            EXPECT_EQ(single->nodeName(), c.firstName);
            // Both calls must reach the same node, so selectSingleNode returns the first item of
            // the list and not just one of the same name.
            EXPECT_TRUE(single->isSameNode(list->item(0)));
        }
    }
}

TEST(XmlSelect, ServiceAnswersUnderDefaultNamespaces) {
    // Under standard XPath 1.0 an unprefixed name means no namespace, so /string would miss this
    // element; here it is matched as written.
    auto s = Load("<string xmlns=\"http://schemas.microsoft.com/2003/10/Serialization/\">UEsDBA==</string>");
    ASSERT_TRUE(s->selectSingleNode("/string"));
    EXPECT_EQ(s->selectSingleNode("/string")->text(), "UEsDBA==");

    // The default namespace is also declared for selection as ns, so the same element can be
    // reached by its plain name and by ns:StatusId. The prefix i is not declared for selection,
    // and @i:nil is matched as written.
    auto r = Load("<?xml version=\"1.0\"?><StampDocumentResponse xmlns=\"http://schemas.datacontract.org/2004/07/Maker\" "
                  "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"><StatusId>3</StatusId>"
                  "<StatusMessage i:nil=\"true\"/></StampDocumentResponse>",
                  "xmlns:ns='http://schemas.datacontract.org/2004/07/Maker'");
    ASSERT_TRUE(r->selectSingleNode("/StampDocumentResponse/StatusId"));
    EXPECT_EQ(r->selectSingleNode("/StampDocumentResponse/StatusId")->text(), "3");
    EXPECT_EQ(r->selectSingleNode("/ns:StampDocumentResponse/ns:StatusId")->text(), "3");
    EXPECT_TRUE(r->selectSingleNode("//StatusMessage[@i:nil='true']"));

    auto soap = Load("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                     "<ConsultaResponse xmlns=\"http://tempuri.org/\"><ConsultaResult><a:Estado xmlns:a=\"urn:a\">Vigente</a:Estado>"
                     "</ConsultaResult></ConsultaResponse></s:Body></s:Envelope>");
    // A path without a leading slash, run on the document, starts at the document node, whose
    // child is the Envelope.
    auto body = soap->selectSingleNode("s:Envelope/s:Body");
    ASSERT_TRUE(body);
    // One relative path crosses from elements under a default namespace to one with a prefix, and
    // does not need a declaration for either.
    EXPECT_EQ(body->selectSingleNode("ConsultaResponse/ConsultaResult/a:Estado")->text(), "Vigente");
    EXPECT_EQ(body->selectSingleNode(".//a:Estado")->text(), "Vigente");

    // A cancellation token under a default namespace, selected by the
    // declared prefix and by the plain names alike.
    const char* token = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Cancelacion xmlns=\"http://cancelacfd.sat.gob.mx\" "
                        "Fecha=\"\" RfcEmisor=\"\"><Folios><Folio UUID=\"\" Motivo=\"\"/></Folios></Cancelacion>";
    auto withPrefix = Load(token, "xmlns:sat='http://cancelacfd.sat.gob.mx'");
    auto plain = Load(token);
    // The same edits run on two copies of the token, one selected through the declared prefix sat
    // and one through plain names.
    for (const auto& [doc, root, folio] :
         {std::tuple{withPrefix, "//sat:Cancelacion", "//sat:Cancelacion//sat:Folios//sat:Folio"},
          std::tuple{plain, "//Cancelacion", "//Cancelacion//Folios//Folio"}}) {
        SCOPED_TRACE(root);
        // A path that starts with // searches from the document root even when it is called on an
        // element, so it can find the root element itself.
        auto el = doc->documentElement()->selectSingleNode(root);
        ASSERT_TRUE(el);
        el->setAttribute("RfcEmisor", Variant("EKU9003173C9"));
        ASSERT_TRUE(doc->selectSingleNode(folio));
        doc->selectSingleNode(folio)->setAttribute("UUID", Variant("A-B"));
        // Edits made through selected nodes must appear in the document's own text, with the
        // attribute order kept and no prefix or namespace declaration added to Folio.
        EXPECT_NE(doc->xml().find("<Folio UUID=\"A-B\" Motivo=\"\"/>"), std::string::npos);
        EXPECT_NE(doc->xml().find("RfcEmisor=\"EKU9003173C9\""), std::string::npos);
    }
}

TEST(XmlSelect, ExpressionsWithPredicatesFunctionsAndOperators) {
    auto doc = Load(test::SampleText("cfdi40-valid.xml"));
    auto conceptos = doc->selectNodes("//cfdi:Conceptos/cfdi:Concepto");
    ASSERT_GT(conceptos->length(), 0);
    // The predicate holds for each Concepto in the sample, so the counts match only if the
    // comparison and the word "and" are read as operators rather than as element names.
    EXPECT_EQ(doc->selectNodes("//cfdi:Concepto[@Cantidad > 0 and @ClaveUnidad]")->length(), conceptos->length());
    // The union gives one Concepto and one Emisor. The index applies within each parent, and the
    // sample has a single Conceptos.
    EXPECT_EQ(doc->selectNodes("//cfdi:Concepto[1] | //cfdi:Emisor")->length(), 2);
    EXPECT_TRUE(doc->selectSingleNode("//*[local-name()='Receptor']"));
    EXPECT_TRUE(doc->selectSingleNode("//cfdi:Concepto[position() = 1]/@Importe"));
    // Here the star is multiplication and div is division, so the test is whether twice the Total
    // exceeds 0; neither may be taken for a name.
    EXPECT_TRUE(doc->selectSingleNode("/cfdi:Comprobante[@Total * 2 > 0 div 1]"));
    // Names after an explicit axis follow the same rule as those in the short form.
    EXPECT_TRUE(doc->selectSingleNode("descendant::cfdi:Emisor/attribute::Rfc"));
    EXPECT_TRUE(doc->selectSingleNode("/cfdi:Comprobante/cfdi:Emisor/parent::cfdi:Comprobante"));
    // Relative to a node.
    auto root = doc->documentElement();
    EXPECT_TRUE(root->selectSingleNode("cfdi:Emisor"));
    // The root element is the context node here, not a child of it, so its own name finds nothing.
    EXPECT_FALSE(root->selectSingleNode("cfdi:Comprobante"));
    // The XML declaration is a node of the document.
    EXPECT_EQ(doc->selectSingleNode("/processing-instruction('xml')")->nodeName(), "xml");
    // Errors.
    EXPECT_THROW(doc->selectNodes("//["), ComError);
    // The expression is valid but gives a number instead of nodes, which is an error for a
    // selection.
    EXPECT_THROW(doc->selectSingleNode("count(//cfdi:Concepto)"), ComError);
    // The quote is not closed, so the literal runs on over the bracket to the end of the
    // expression.
    EXPECT_THROW(doc->selectSingleNode("//cfdi:Concepto[@A = 'x]"), ComError);
}

TEST(XmlSelect, NameRewriting) {
    std::set<std::string> declared{"xml", "d"};
    // An undeclared or missing prefix on an element turns into a test on name(), and p:* into a
    // test on how the name starts. Unprefixed attributes stay as they are. Function names, node
    // types, variables, string literals and the namespace axis are not rewritten. In "a * 2" the
    // star follows an operand and stays an operator, as do and, or, div and mod; in 'b:c and d'
    // the quotes protect the text.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/a/b", "/*[name()='a']/*[name()='b']"},
        {"//p:a", "//*[name()='p:a']"},
        {"//d:a", "//d:a"},
        {"p:*", "*[starts-with(name(),'p:')]"},
        {"@x", "@x"},
        {"@p:x", "@*[name()='p:x']"},
        {"a[@n and b or c div 2 mod 3]", "*[name()='a'][@n and *[name()='b'] or *[name()='c'] div 2 mod 3]"},
        {"a * 2", "*[name()='a'] * 2"},
        {"count(a) + name(.)", "count(*[name()='a']) + name(.)"},
        {"child::a/attribute::b", "child::*[name()='a']/attribute::b"},
        {"text() | node() | comment()", "text() | node() | comment()"},
        {"a[. = 'b:c and d']", "*[name()='a'][. = 'b:c and d']"},
        {"$v/a", "$v/*[name()='a']"},
        {"namespace::p", "namespace::p"},
        {"ancestor-or-self::x.y-z", "ancestor-or-self::*[name()='x.y-z']"},
        {"@xml:lang", "@xml:lang"},
    };
    for (const auto& c : cases) EXPECT_EQ(xmlimpl::XPathNameRewriter::Rewrite(c.in, declared), c.out) << c.in;
}

// A path of child names is followed without running the expression; it
// must select what the same path selects as a full expression (the
// predicate "[true()]" keeps the expression from taking that way).
TEST(XmlSelect, ChildPathsSelectWhatTheFullExpressionSelects) {
    // The n attribute numbers the a, b and c elements that matter, so a serialized result shows
    // exactly which ones were selected. Elements named a appear with no namespace, with two
    // prefixes and under a default namespace.
    const std::string text =
        "<r xmlns:p='urn:p' xmlns:q='urn:q'><a n='1'/><p:a n='2'/><q:a n='3'/><a xmlns='urn:d' n='4'/>"
        "<b><a n='5'/><p:c n='6'/></b><a n='7'><b n='8'/></a><b><a n='9'/></b>t<!--c--></r>";
    // The selection binds p to the namespace that the document writes as q, so /r/p:a must give
    // n=3 and not n=2. The prefix x is declared twice, and the cases only require both ways of
    // selecting to resolve it alike. The prefix q is left undeclared, so it is matched as written.
    auto doc = Load(text, "xmlns:p='urn:q' xmlns:x='urn:p' xmlns:x='urn:d'");
    auto r = doc->selectSingleNode("/r");
    ASSERT_TRUE(r);
    // Joins the nodes' XML in list order, so a comparison catches a different order as well as a
    // different set.
    auto names = [](const std::shared_ptr<XmlNodeList>& list) {
        std::string out;
        for (long i = 0; i < list->length(); ++i) out += list->item(i)->xml() + "|";
        return out;
    };
    // The second path adds a predicate that is true for each node, so it changes how the path is
    // evaluated but not what it means. The cases /a and /r/z match nothing, and _x.y-z tries the
    // less common characters a name may have.
    struct Case {
        const char* path;
        const char* full;
    } cases[] = {
        {"/r/a", "/r/a[true()]"},       {"/r/p:a", "/r/p:a[true()]"},   {"/r/x:a", "/r/x:a[true()]"},
        {"/r/q:a", "/r/q:a[true()]"},   {"/r/b/a", "/r/b/a[true()]"},   {"/r/b/p:c", "/r/b/p:c[true()]"},
        {"/r/a/b", "/r/a/b[true()]"},   {"/a", "/a[true()]"},           {"/r/z", "/r/z[true()]"},
        {"r/b", "r/b[true()]"},         {"/r/_x.y-z", "/r/_x.y-z[true()]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(names(doc->selectNodes(c.path)), names(doc->selectNodes(c.full)));
        auto one = doc->selectSingleNode(c.path);
        auto full = doc->selectSingleNode(c.full);
        // A null result becomes an empty string on both sides, so the two ways must also agree
        // when nothing is found.
        EXPECT_EQ(one ? one->xml() : "", full ? full->xml() : "");
    }
    EXPECT_EQ(names(doc->selectNodes("/r/p:a")), "<q:a n=\"3\" xmlns:q=\"urn:q\"/>|");  // a declared prefix is its namespace
    // From an element, relative paths.
    EXPECT_EQ(names(r->selectNodes("a")), names(r->selectNodes("a[true()]")));
    // The path goes through both b children of r, and the result must stay in document order: n=5
    // from the first and n=9 from the second. The b inside a is not a child of r and adds nothing.
    EXPECT_EQ(names(r->selectNodes("b/a")), names(r->selectNodes("b/a[true()]")));
    EXPECT_EQ(names(r->selectNodes("b/a")), "<a n=\"5\"/>|<a n=\"9\"/>|");
    // From a text node, a child path finds nothing.
    auto t = doc->selectSingleNode("/r/text()");
    ASSERT_TRUE(t);
    // A text node has no children, so the result is an empty list rather than an error.
    EXPECT_EQ(t->selectNodes("a")->length(), 0);
}

} // namespace
} // namespace fiscora
