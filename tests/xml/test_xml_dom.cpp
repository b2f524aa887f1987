// The DOM: loading, the declaration as first child, serialisation, editing,
// moving nodes between documents and node lifetime.
#include "platform/runtime/ComError.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNamedNodeMap.h"
#include "platform/xml/XmlNodeList.h"
#include "tests/xml/XmlTestUtil.h"

#include <gtest/gtest.h>

namespace fiscora {
namespace {

using test::SampleText;

// Runs over whatever .xml files lie in the cfdi test folder, so a sample added there is covered at
// once and must be well-formed and start with an XML declaration. The ASSERT lines end the whole
// test at the first bad file, and the trace gives its name.
TEST(XmlDom, LoadsEverySampleAndKeepsDeclarationAsFirstChild) {
    for (const auto& entry : std::filesystem::directory_iterator(test::TestDataDir() / "cfdi")) {
        if (entry.path().extension() != ".xml") continue;
        SCOPED_TRACE(entry.path().filename().string());
        auto doc = XmlDocument::Create();
        ASSERT_TRUE(doc->load(entry.path().string())) << doc->parseError().reason;
        EXPECT_EQ(doc->parseError().errorCode, 0);
        auto first = doc->firstChild();
        ASSERT_TRUE(first);
        // The declaration is exposed as a processing instruction named xml. Code that walks by
        // child position counts it, so the root of such a document is child 1, not 0.
        EXPECT_EQ(first->nodeType(), XmlNodeType::ProcessingInstruction);
        EXPECT_EQ(first->nodeName(), "xml");
        ASSERT_TRUE(doc->documentElement());
        // Loading the text gives the same tree.
        auto again = XmlDocument::Create();
        // load goes by the encoding named in the file, while loadXML takes the bytes as Unicode
        // text. The two trees agree here as long as the samples are UTF-8; accented text in
        // another encoding would not be expected to match.
        ASSERT_TRUE(again->loadXML(test::ReadFileBytes(entry.path())));
        EXPECT_EQ(again->xml(), doc->xml());
    }
}

TEST(XmlDom, DeclarationTextAndPositions) {
    auto doc = XmlDocument::Create();
    ASSERT_TRUE(doc->loadXML("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a><b/><c/></a>"));
    auto kids = doc->childNodes();
    // Two children, the declaration and the root: the line break between them in the source does
    // not become a text node.
    ASSERT_EQ(kids->length(), 2);
    EXPECT_EQ(kids->item(0)->text(), "version=\"1.0\" encoding=\"UTF-8\"");
    EXPECT_EQ(kids->item(1)->nodeName(), "a");
    // The serialiser writes its own CRLF after each top-level node, so the lone LF of the input
    // comes back as CRLF and another CRLF follows the root. Inside the root nothing is added.
    EXPECT_EQ(doc->xml(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a><b/><c/></a>\r\n");

    // Without a declaration the root is the first child.
    ASSERT_TRUE(doc->loadXML("<a/>"));
    EXPECT_EQ(doc->firstChild()->nodeName(), "a");
    EXPECT_EQ(doc->xml(), "<a/>\r\n");
}

TEST(XmlDom, ParseErrorsGiveReasonAndEmptyDocument) {
    struct Case {
        const char* text;
        const char* reasonPart;
    } cases[] = {
        {"<a><b></a>", "mismatch"},
        {"", ""},
        {"<a>", ""},
        {"<cfdi:Comprobante/>", "cfdi"}, // undeclared prefix
        {"<a x='1' x='2'/>", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto doc = XmlDocument::Create();
        // A good document goes in first, so the checks below prove that a failed load also throws
        // away the earlier tree instead of leaving it readable next to an error.
        ASSERT_TRUE(doc->loadXML("<ok/>"));
        EXPECT_FALSE(doc->loadXML(c.text));
        EXPECT_NE(doc->parseError().errorCode, 0);
        EXPECT_FALSE(doc->parseError().reason.empty());
        // The fragment ties the reason to the actual fault, such as the undeclared prefix or the
        // repeated attribute name, without fixing the full wording of the message.
        EXPECT_NE(doc->parseError().reason.find(c.reasonPart), std::string::npos) << doc->parseError().reason;
        EXPECT_FALSE(doc->documentElement());
        EXPECT_EQ(doc->xml(), "");
    }
    auto doc = XmlDocument::Create();
    // A missing file is reported through a false result and parseError, not by an exception, and
    // the reason names the path that was asked for.
    EXPECT_FALSE(doc->load("/no/such/file.xml"));
    EXPECT_NE(doc->parseError().reason.find("/no/such/file.xml"), std::string::npos);
    // A web address is turned down with its own Spanish message about network access, so a caller
    // can tell this refusal from a missing file. The wording is part of what is checked.
    EXPECT_FALSE(doc->load("http://example.com/a.xml"));
    EXPECT_NE(doc->parseError().reason.find("No se permite el acceso a la red"), std::string::npos);
}

TEST(XmlDom, ExternalEntitiesAreNeverRead) {
    test::TempDir dir;
    auto secret = dir.path() / "secret.txt";
    test::WriteFileBytes(secret, "TOP-SECRET");
    std::string text = "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e SYSTEM \"" + secret.string() +
                       "\">]><a>&e;</a>";
    auto doc = XmlDocument::Create();
    // Both outcomes are accepted at this point: the text may be refused, or it may load with the
    // entity left unresolved. What must not happen is that the content of the file shows up in the
    // text or in the serialised form.
    if (doc->loadXML(text)) {
        EXPECT_EQ(doc->documentElement()->text().find("TOP-SECRET"), std::string::npos);
        EXPECT_EQ(doc->xml().find("TOP-SECRET"), std::string::npos);
    }
    // Entity expansion bombs are refused, not expanded.
    std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY l0 \"lol\">";
    // Each level refers ten times to the one below, so l9 stands for 10^9 copies of the three
    // letters of l0, about 3 GB of text from an input of well under a kilobyte.
    for (int i = 1; i <= 9; ++i) {
        bomb += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) bomb += "&l" + std::to_string(i - 1) + ";";
        bomb += "\">";
    }
    bomb += "]><l>&l9;</l>";
    EXPECT_FALSE(doc->loadXML(bomb));
    EXPECT_FALSE(doc->parseError().reason.empty());
    // The same in an attribute value, and a single internal entity: no
    // declaration is taken, whatever the size limits.
    std::string inAttribute = bomb.substr(0, bomb.find("]>")) + "]><l a=\"&l9;\"/>";
    // This input reuses the declarations up to the first "]>", which closes the internal subset,
    // and puts a new root behind them. The reference now sits in an attribute value, which a
    // parser expands on a different path from element content.
    EXPECT_FALSE(doc->loadXML(inAttribute));
    EXPECT_FALSE(doc->loadXML("<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>"));
    EXPECT_NE(doc->parseError().reason.find("Entity declarations are not allowed"), std::string::npos)
        << doc->parseError().reason;
    // A document type without declarations is still read.
    EXPECT_TRUE(doc->loadXML("<!DOCTYPE a><a>x</a>"));
}

TEST(XmlDom, TextAndAttributesBeyondTenMegabytesLoad) {
    // A CFDI with a large addenda file embedded as Base64: one attribute and
    // one text node of 12 MB each load, select and serialise whole.
    const std::string big(12u * 1024u * 1024u, 'Q');
    // The input has no declaration, no blank text and nothing that needs escaping, so serialising
    // must give back the same characters. That is why the size check at the end can be exact.
    const std::string text = "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" Version=\"4.0\">"
                             "<cfdi:Addenda><archivo contenido=\"" + big + "\">" + big +
                             "</archivo></cfdi:Addenda></cfdi:Comprobante>";
    auto doc = XmlDocument::Create();
    ASSERT_TRUE(doc->loadXML(text)) << doc->parseError().reason;
    auto archivo = doc->selectSingleNode("//archivo");
    ASSERT_TRUE(archivo);
    // Sizes are compared instead of the strings themselves, so a failure does not print megabytes
    // of text.
    EXPECT_EQ(Str(archivo->getAttribute("contenido")).size(), big.size());
    EXPECT_EQ(archivo->text().size(), big.size());
    EXPECT_EQ(doc->xml().size(), text.size() + 2);  // the document's text ends with CRLF
}

TEST(XmlDom, NulInAValueIsRefused) {
    // XML cannot carry NUL: a value holding one is an error, never a value
    // cut short (or emptied) without a word.
    auto doc = XmlDocument::Create();
    ASSERT_TRUE(doc->loadXML("<a b=\"kept\">kept</a>"));
    auto a = doc->documentElement();
    // The explicit lengths are needed because building a std::string from a plain literal stops at
    // the first NUL. The 5 covers the NUL plus "tail", the 9 covers "head", the NUL and "tail", so
    // a leading and an inner NUL are both tried.
    for (const std::string& value : {std::string("\0tail", 5), std::string("head\0tail", 9)}) {
        SCOPED_TRACE(value.size());
        EXPECT_THROW(a->setAttribute("b", Variant(value)), ComError);
        EXPECT_THROW(a->setAttribute("c", Variant(value)), ComError);
        EXPECT_THROW(a->getAttributeNode("b")->setText(value), ComError);
        EXPECT_THROW(a->setText(value), ComError);
        EXPECT_THROW(doc->createTextNode(value), ComError);
    }
    // The refused calls must leave no trace: b and the text keep their old values, and c, which
    // never existed, must still be absent and not present with an empty value.
    EXPECT_EQ(Str(a->getAttribute("b")), "kept");
    EXPECT_TRUE(a->getAttribute("c").IsNull());
    EXPECT_EQ(a->text(), "kept");
}

TEST(XmlDom, WhitespaceOnlyTextIsDroppedUnlessPreserved) {
    const char* text = "<a>\n  <b> x </b>\n  <c xml:space=\"preserve\">  </c>\n</a>";
    auto doc = XmlDocument::Create();
    ASSERT_TRUE(doc->loadXML(text));
    auto a = doc->documentElement();
    // The three runs of blanks between the tags are gone, leaving b and c. The blanks around x
    // stay because that node holds more than whitespace, and those in c stay because of xml:space.
    ASSERT_EQ(a->childNodes()->length(), 2);
    EXPECT_EQ(a->firstChild()->nodeName(), "b");
    EXPECT_EQ(a->firstChild()->text(), " x ");
    EXPECT_EQ(a->lastChild()->text(), "  ");

    // The flag takes effect when a text is parsed, so the document has to be loaded again after
    // setting it.
    doc->setPreserveWhiteSpace(true);
    ASSERT_TRUE(doc->loadXML(text));
    // Five children: blank, b, blank, c, blank.
    EXPECT_EQ(doc->documentElement()->childNodes()->length(), 5);

    // Stripped afterwards, the tree is the one a load without blanks gives;
    // a handle to a removed text node stays usable.
    auto removed = doc->documentElement()->firstChild();
    // Must agree with the rules used at load time, including xml:space, or the comparison with the
    // plain document below would differ in the content of c. The handle taken just before points
    // to one of the nodes this call removes.
    doc->stripBlankText();
    auto plain = XmlDocument::Create();
    ASSERT_TRUE(plain->loadXML(text));
    EXPECT_EQ(doc->xml(), plain->xml());
    EXPECT_EQ(removed->text(), "\n  ");
    EXPECT_FALSE(removed->parentNode());
}

TEST(XmlDom, EmptyElementsAndAttributeOrderSurviveRoundTrip) {
    const std::string text =
        "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:schemaLocation=\"a b\" Version=\"4.0\" Total=\"1.50\" Serie=\"A&amp;B &lt;&gt; &quot;q&quot;\">"
        "<cfdi:Emisor Rfc=\"AAA010101AAA\" Nombre=\"Ñandú &amp; Cía\"/><cfdi:Complemento/><cfdi:Addenda/>"
        "</cfdi:Comprobante>";
    auto doc = XmlDocument::Create();
    ASSERT_TRUE(doc->loadXML(text));
    // Exact equality covers several promises at once: namespace declarations and attributes keep
    // their written order, quotes and both angle brackets in values come out as entities, and
    // accented letters stay as they are.
    EXPECT_EQ(doc->xml(), text + "\r\n");
    auto again = XmlDocument::Create();
    ASSERT_TRUE(again->loadXML(doc->xml()));
    EXPECT_EQ(again->xml(), doc->xml());
    // An element written with an end tag comes out empty-form too.
    ASSERT_TRUE(doc->loadXML("<a><cfdi:Complemento xmlns:cfdi=\"u\"></cfdi:Complemento></a>"));
    EXPECT_EQ(doc->documentElement()->firstChild()->xml(), "<cfdi:Complemento xmlns:cfdi=\"u\"/>");
}

TEST(XmlDom, EmptyComplementAndAddendaOfRealDocumentsStayAsText) {
    for (const char* name : {"cfdi40-valid.xml", "cfdi33-real.xml", "cfdi32-real.xml"}) {
        SCOPED_TRACE(name);
        auto doc = XmlDocument::Create();
        ASSERT_TRUE(doc->loadXML(SampleText(name)));
        auto root = doc->documentElement();
        for (const char* part : {"cfdi:Complemento", "cfdi:Addenda"}) {
            // The prefix has no namespace yet at this point; it gets one when the element is
            // appended under the root, which is what lets the text be read again below.
            auto el = doc->createElement(part);
            root->appendChild(el);
            std::string xml = doc->xml();
            EXPECT_NE(xml.find(std::string("<") + part + "/>"), std::string::npos);
            auto reread = XmlDocument::Create();
            ASSERT_TRUE(reread->loadXML(xml)) << reread->parseError().reason;
            EXPECT_EQ(reread->xml(), xml);
            // Takes the element out again so that the Addenda pass starts from the same tree as
            // the Complemento pass.
            root->removeChild(el);
        }
    }
}

TEST(XmlDom, NonAsciiTextIsUtf8AndValuesAreEscaped) {
    auto doc = XmlDocument::Create();
    // The declaration names Latin-1 on purpose: the string returned by xml() is UTF-8 regardless,
    // and the declared encoding matters when a file is read or written.
    ASSERT_TRUE(doc->loadXML("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>"));
    auto a = doc->documentElement();
    a->setAttribute("Rfc", Variant("ÑAÑ&01<\"x\">"));
    // A raw tab or line break in an attribute would be turned into a space by the next parser, as
    // XML normalises attribute values. Written as &#x9; and &#xA; they survive, which the reread
    // copy below confirms.
    a->setAttribute("Linea", Variant("a\tb\nc"));
    a->setText("Peña & <co>");
    EXPECT_EQ(a->xml(),
              "<a Rfc=\"ÑAÑ&amp;01&lt;&quot;x&quot;&gt;\" Linea=\"a&#x9;b&#xA;c\">Peña &amp; &lt;co&gt;</a>");
    auto copy = XmlDocument::Create();
    ASSERT_TRUE(copy->loadXML(doc->xml()));
    EXPECT_EQ(CStr(copy->documentElement()->getAttribute("Rfc")), "ÑAÑ&01<\"x\">");
    EXPECT_EQ(CStr(copy->documentElement()->getAttribute("Linea")), "a\tb\nc");
    EXPECT_EQ(copy->documentElement()->text(), "Peña & <co>");
}

TEST(XmlDom, LoadReadsDeclaredEncodingAndSaveWritesIt) {
    test::TempDir dir;
    auto latin = dir.path() / "latin.xml";
    // The literal is split before the "a" because a hex escape takes in all hex digits that
    // follow, so \xF1a would be read as one oversized character. The byte F1 is ñ in Latin-1.
    test::WriteFileBytes(latin, std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a n=\"Pe\xF1") + "a\"/>");
    auto doc = XmlDocument::Create();
    ASSERT_TRUE(doc->load(latin.string())) << doc->parseError().reason;
    EXPECT_EQ(CStr(doc->documentElement()->getAttribute("n")), "Peña");

    // The euro sign is U+20AC, decimal 8364, and has no place in Latin-1. Saving must fall back to
    // the reference &#8364; instead of failing or losing the character, and loading turns it back.
    doc->documentElement()->setAttribute("e", Variant("€"));
    auto out = dir.path() / "out.xml";
    doc->save(out.string());
    std::string bytes = test::ReadFileBytes(out);
    EXPECT_NE(bytes.find("Pe\xF1" "a"), std::string::npos);
    EXPECT_NE(bytes.find("&#8364;"), std::string::npos); // not in Latin-1
    auto back = XmlDocument::Create();
    ASSERT_TRUE(back->load(out.string()));
    EXPECT_EQ(CStr(back->documentElement()->getAttribute("e")), "€");

    // loadXML takes the text as Unicode whatever the declaration says.
    ASSERT_TRUE(doc->loadXML("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a n=\"Peña\"/>"));
    EXPECT_EQ(CStr(doc->documentElement()->getAttribute("n")), "Peña");

    // A new declaration naming utf-8 writes UTF-8.
    auto fresh = XmlDocument::Create();
    fresh->appendChild(fresh->createProcessingInstruction("xml", "version='1.0' encoding='utf-8'"));
    // appendChild returns the inserted node, so the attribute can be set in the same statement.
    fresh->appendChild(fresh->createElement("r"))->setAttribute("n", Variant("Ñ"));
    fresh->save(out.string());
    // The declaration's text is written as it was given, single quotes included, and the file gets
    // the same CRLF after each top-level node as xml() does.
    EXPECT_EQ(test::ReadFileBytes(out), "<?xml version='1.0' encoding='utf-8'?>\r\n<r n=\"Ñ\"/>\r\n");
    // Unlike load, which returns false, save reports failure by throwing; it does not create the
    // missing folder.
    EXPECT_THROW(fresh->save((dir.path() / "missing" / "x.xml").string()), ComError);
}

TEST(XmlDom, NamesPrefixesAndAttributesByPosition) {
    auto doc = XmlDocument::Create();
    ASSERT_TRUE(doc->loadXML(SampleText("cfdi40-valid.xml")));
    auto root = doc->documentElement();
    EXPECT_EQ(root->nodeName(), "cfdi:Comprobante");
    EXPECT_EQ(root->baseName(), "Comprobante");
    EXPECT_EQ(root->prefix(), "cfdi");
    EXPECT_EQ(root->namespaceURI(), "http://www.sat.gob.mx/cfd/4");
    auto attrs = root->attributes();
    // Namespace declarations count as attributes and take positions too, so Version is item 3 here
    // and not item 0. The length check comes first because the items below are used without a null
    // test.
    ASSERT_GT(attrs->length(), 4);
    EXPECT_EQ(attrs->item(0)->nodeName(), "xmlns:cfdi");
    EXPECT_EQ(attrs->item(0)->text(), "http://www.sat.gob.mx/cfd/4");
    EXPECT_EQ(attrs->item(2)->nodeName(), "xsi:schemaLocation");
    EXPECT_EQ(attrs->item(3)->nodeName(), "Version");
    EXPECT_EQ(attrs->getNamedItem("Version")->text(), "4.0");
    EXPECT_FALSE(attrs->getNamedItem("Nope"));
    // A position one past the end gives an empty reference, not an exception, just as an unknown
    // name does.
    EXPECT_FALSE(attrs->item(attrs->length()));
    EXPECT_TRUE(root->getAttribute("Nope").IsNull());
    EXPECT_EQ(CStr(root->getAttribute("xmlns:xsi")), "http://www.w3.org/2001/XMLSchema-instance");
}

TEST(XmlDom, SetAndRemoveAttributes) {
    auto doc = XmlDocument::Create();
    ASSERT_TRUE(doc->loadXML("<r:R xmlns:r=\"urn:r\" xmlns:d=\"urn:d\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                             "A=\"1\" B=\"2\"><r:T/></r:R>"));
    auto root = doc->documentElement();
    // Covers where each edit lands: a changed value stays in its slot, new attributes go to the
    // end in the order they are set, and numbers are stored as text, 7 as "7" and 0.5 with a
    // point.
    root->setAttribute("A", Variant(int32_t(7)));       // keeps its place
    root->setAttribute("C", Variant(0.5));              // goes last
    root->setAttribute("xsi:schemaLocation", Variant("urn:r r.xsd"));
    root->setAttribute("FolioInt", Variant("x"));
    root->removeAttribute("FolioInt");
    root->removeAttribute("Missing");                   // nothing to do
    root->removeAttribute("xmlns:d");                   // unused declaration goes
    EXPECT_EQ(root->xml(),
              "<r:R xmlns:r=\"urn:r\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" A=\"7\" B=\"2\" C=\"0.5\" "
              "xsi:schemaLocation=\"urn:r r.xsd\"><r:T/></r:R>");
    // The prefix given in the plain setAttribute call was matched to the declaration in scope, so
    // the node carries the real namespace and not just a name with a colon in it.
    EXPECT_EQ(root->getAttributeNode("xsi:schemaLocation")->namespaceURI(), "http://www.w3.org/2001/XMLSchema-instance");
    // A declaration still in use is written where it is needed.
    root->removeAttribute("xmlns:r");
    auto reread = XmlDocument::Create();
    ASSERT_TRUE(reread->loadXML(doc->xml())) << doc->xml();
    EXPECT_EQ(reread->documentElement()->namespaceURI(), "urn:r");
    EXPECT_THROW(root->setAttribute("bad name", Variant("x")), ComError);
}

TEST(XmlDom, ShallowCloneKeepsAttributePositions) {
    // A retention template's first tax line is copied and its attributes
    // filled by position.
    auto doc = XmlDocument::Create();
    ASSERT_TRUE(doc->loadXML("<retenciones:Retenciones xmlns:retenciones=\"urn:ret\"><retenciones:Totales>"
                             "<retenciones:ImpRetenidos BaseRet=\"\" MontoRet=\"\" TipoPagoRet=\"\" ImpuestoRet=\"\"/>"
                             "</retenciones:Totales></retenciones:Retenciones>"));
    doc->setProperty("SelectionNamespaces", Variant("xmlns:retenciones='urn:ret'"));
    auto totales = doc->selectSingleNode("//retenciones:Totales");
    auto model = totales->firstChild();
    for (int line = 2; line <= 3; ++line) {
        // A shallow clone brings the attributes but no children and starts without a parent, so it
        // can be changed freely before it is appended; the model line stays empty.
        auto copy = model->cloneNode(false);
        auto attrs = copy->attributes();
        ASSERT_EQ(attrs->length(), 4);
        for (long i = 0; i < 4; ++i) attrs->item(i)->setText(std::to_string(line * 10 + i));
        totales->appendChild(copy);
    }
    // The declaration sits on the parent element, yet the text of this inner element repeats it on
    // its own outermost tag, so the fragment can be parsed alone. The lines inside do not repeat
    // it.
    EXPECT_EQ(totales->xml(),
              "<retenciones:Totales xmlns:retenciones=\"urn:ret\">"
              "<retenciones:ImpRetenidos BaseRet=\"\" MontoRet=\"\" TipoPagoRet=\"\" ImpuestoRet=\"\"/>"
              "<retenciones:ImpRetenidos BaseRet=\"20\" MontoRet=\"21\" TipoPagoRet=\"22\" ImpuestoRet=\"23\"/>"
              "<retenciones:ImpRetenidos BaseRet=\"30\" MontoRet=\"31\" TipoPagoRet=\"32\" ImpuestoRet=\"33\"/>"
              "</retenciones:Totales>");
    EXPECT_EQ(doc->selectNodes("//retenciones:ImpRetenidos")->length(), 3);
    // A deep clone copies the children.
    auto deep = totales->cloneNode(true);
    EXPECT_EQ(deep->childNodes()->length(), 3);
    EXPECT_FALSE(deep->parentNode());
}

TEST(XmlDom, CreatedPrefixedElementsTakeTheNamespaceWhereInserted) {
    auto doc = XmlDocument::Create();
    ASSERT_TRUE(doc->loadXML("<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\"/>"));
    doc->setProperty("SelectionNamespaces", Variant("xmlns:cfdi='http://www.sat.gob.mx/cfd/4'"));
    auto el = doc->createElement("cfdi:Addenda");
    EXPECT_EQ(el->nodeName(), "cfdi:Addenda");
    EXPECT_EQ(el->baseName(), "Addenda");
    // Outside a tree there is nothing to resolve the prefix against, so the namespace is empty.
    // Inserting the element binds it to the ancestor's declaration, and namespace-aware queries
    // find it from then on.
    EXPECT_EQ(el->namespaceURI(), "");
    doc->documentElement()->appendChild(el);
    EXPECT_EQ(el->namespaceURI(), "http://www.sat.gob.mx/cfd/4");
    EXPECT_TRUE(doc->selectSingleNode("/cfdi:Comprobante/cfdi:Addenda"));
    EXPECT_EQ(doc->documentElement()->xml(),
              "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\"><cfdi:Addenda/></cfdi:Comprobante>");
    // A namespaced node made with createNode brings its declaration along.
    auto n = doc->createNode(XmlNodeType::Element, "x:Y", "urn:x");
    doc->documentElement()->appendChild(n);
    EXPECT_EQ(n->xml(), "<x:Y xmlns:x=\"urn:x\"/>");
    // Unprefixed elements under a default namespace stay in no namespace.
    ASSERT_TRUE(doc->loadXML("<a xmlns=\"urn:a\"/>"));
    doc->documentElement()->appendChild(doc->createElement("b"));
    // The xmlns="" is required: without it a reader would place b in urn:a, the default namespace
    // it inherits from a.
    EXPECT_EQ(doc->documentElement()->xml(), "<a xmlns=\"urn:a\"><b xmlns=\"\"/></a>");
}

TEST(XmlDom, WrapStampedDocumentUnderNewDeclaration) {
    // The stamped file is rebuilt as a utf-8 declaration plus the
    // cfdi:Comprobante element moved out of the service's answer.
    std::string original = SampleText("cfdi33-real.xml");
    auto answer = XmlDocument::Create();
    // Cutting at the root's start tag drops the original's own declaration, which would not be
    // allowed in the middle of a document. The windows-1252 label has no effect, since loadXML
    // takes its input as Unicode.
    ASSERT_TRUE(answer->loadXML("<?xml version=\"1.0\" encoding=\"windows-1252\"?><!-- answer --><Envelope>" +
                                original.substr(original.find("<cfdi:Comprobante")) + "</Envelope>"));
    answer->setProperty("SelectionNamespaces", Variant("xmlns:ns='urn:maker:contract'"));
    // The property set above names just the prefix ns, but the query uses cfdi and must still
    // match: setting the property must not make a prefix from the document unusable.
    auto comprobante = answer->selectSingleNode("//cfdi:Comprobante");
    ASSERT_TRUE(comprobante);
    // Taken before the move, to show that neither the new parent nor the loss of the old document
    // changes the element's text.
    std::string before = comprobante->xml();
    auto wrapped = XmlDocument::Create();
    wrapped->appendChild(wrapped->createProcessingInstruction("xml", "version='1.0' encoding='utf-8'"));
    // Appending a node that belongs to another document moves it, with no separate import or clone
    // step.
    wrapped->appendChild(comprobante);
    answer.reset(); // the source document goes away; the moved node lives on
    EXPECT_EQ(comprobante->xml(), before);
    EXPECT_EQ(wrapped->childNodes()->length(), 2);
    EXPECT_EQ(wrapped->xml(), "<?xml version='1.0' encoding='utf-8'?>\r\n" + before + "\r\n");
    auto reread = XmlDocument::Create();
    ASSERT_TRUE(reread->loadXML(wrapped->xml()));
    auto orig = XmlDocument::Create();
    ASSERT_TRUE(orig->loadXML(original));
    EXPECT_EQ(reread->documentElement()->xml(), orig->documentElement()->xml());
}

TEST(XmlDom, MergePaymentNodesByPosition) {
    // Two receipts: the first payment node of the second moves to the end of
    // the first receipt's pago20:Pagos, found by child positions.
    std::string text = SampleText("created-cfdi40-pago20-valid.xml");
    auto first = XmlDocument::Create();
    auto second = XmlDocument::Create();
    ASSERT_TRUE(first->loadXML(text));
    ASSERT_TRUE(second->loadXML(text));
    // Follows zero-based child positions down from the document and returns an empty reference as
    // soon as one does not exist. With {1, 3, 0} it takes the root after the declaration, then the
    // root's fourth child, then that child's first child.
    auto path = [](const std::shared_ptr<XmlDocument>& d, std::initializer_list<long> positions) {
        XmlNodeRef n = d;
        for (long p : positions) {
            n = n->childNodes()->item(p);
            if (!n) return n;
        }
        return n;
    };
    auto pagos = path(first, {1, 3, 0});
    ASSERT_TRUE(pagos);
    ASSERT_EQ(pagos->nodeName(), "pago20:Pagos");
    long before = pagos->childNodes()->length();
    auto pago = path(second, {1, 3, 0, 1});
    ASSERT_EQ(pago->nodeName(), "pago20:Pago");
    std::string moved = pago->xml();
    pagos->appendChild(pago);
    EXPECT_EQ(pagos->childNodes()->length(), before + 1);
    EXPECT_EQ(pagos->lastChild()->xml(), moved);
    // Both receipts came from the same text, so the second started with the same count as the
    // first. One less here proves that the payment was moved and not copied.
    EXPECT_EQ(path(second, {1, 3, 0})->childNodes()->length(), before - 1);
    // No stray declaration on the moved node inside the merged text.
    std::string merged = first->xml();
    EXPECT_EQ(merged.find("<pago20:Pago xmlns"), std::string::npos);
    auto reread = XmlDocument::Create();
    ASSERT_TRUE(reread->loadXML(merged)) << reread->parseError().reason;
}

TEST(XmlDom, TreeEditingErrors) {
    auto doc = XmlDocument::Create();
    ASSERT_TRUE(doc->loadXML("<a><b><c/></b></a>"));
    auto a = doc->documentElement();
    auto b = a->firstChild();
    auto c = b->firstChild();
    // Accepting this would make a loop in the tree, since c lies below a through b.
    EXPECT_THROW(c->appendChild(a), ComError);          // ancestor under itself
    EXPECT_THROW(a->removeChild(c), ComError);          // not a child
    // A document holds one root element, so appending a second is refused; replacing it takes
    // setDocumentElement, used at the end of this test.
    EXPECT_THROW(doc->appendChild(doc->createElement("second")), ComError);
    EXPECT_THROW(a->appendChild(nullptr), ComError);
    EXPECT_THROW(a->insertBefore(doc->createElement("x"), c), ComError);
    // insertBefore / replaceChild
    auto x = a->insertBefore(doc->createElement("x"), b);
    EXPECT_EQ(a->firstChild()->nodeName(), "x");
    a->replaceChild(doc->createElement("y"), x);
    EXPECT_EQ(a->xml(), "<a><y/><b><c/></b></a>");
    EXPECT_EQ(a->firstChild()->nextSibling()->nodeName(), "b");
    EXPECT_EQ(b->previousSibling()->nodeName(), "y");
    EXPECT_TRUE(b->parentNode()->isSameNode(a));
    EXPECT_EQ(a->parentNode()->nodeType(), XmlNodeType::Document);
    // The document element can be replaced.
    doc->setDocumentElement(doc->createElement("root"));
    EXPECT_EQ(doc->xml(), "<root/>\r\n");
}

TEST(XmlDom, NodesOutliveRemovalTextReplacementAndTheirDocument) {
    // Declared outside the block so that the handles are still held when the local document
    // reference is gone. They cover three ways out of a tree: an explicit removal, a replaced text
    // and a removed attribute.
    XmlNodeRef kept, grandchild, attr;
    {
        auto doc = XmlDocument::Create();
        ASSERT_TRUE(doc->loadXML("<a x=\"1\"><b><c>t</c></b><d/></a>"));
        auto a = doc->documentElement();
        kept = a->removeChild(a->firstChild());
        // Found after b was removed, so d is now the one child left; setText below then detaches
        // it without the test ever removing it by name.
        grandchild = a->selectSingleNode("d");
        attr = a->getAttributeNode("x");
        a->removeAttribute("x");
        a->setText("replaced");              // d leaves the tree
        EXPECT_EQ(a->xml(), "<a>replaced</a>");
        ASSERT_TRUE(doc->loadXML("<other/>")); // the old tree is replaced
    }
    EXPECT_EQ(kept->xml(), "<b><c>t</c></b>");
    EXPECT_EQ(grandchild->nodeName(), "d");
    EXPECT_FALSE(grandchild->parentNode());
    EXPECT_EQ(attr->text(), "1");
    // The node keeps its owner document reachable after the local reference ended. That document
    // has meanwhile loaded another text, so its root is other and no longer a.
    EXPECT_EQ(kept->ownerDocument()->documentElement()->nodeName(), "other");
    // A removed node can go into another document.
    auto target = XmlDocument::Create();
    target->appendChild(kept);
    EXPECT_EQ(target->xml(), "<b><c>t</c></b>\r\n");
}

TEST(XmlDom, Base64TypedValues) {
    auto doc = XmlDocument::Create();
    auto el = doc->createElement("b64");
    // The type must be set before bytes are read: an element without one throws, as the last check
    // of this test shows.
    el->setDataType("bin.base64");
    EXPECT_EQ(el->dataType(), "bin.base64");
    struct Case {
        std::vector<uint8_t> bytes;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{65}, "QQ=="},
        {{65, 66}, "QUI="},
        {{65, 66, 67}, "QUJD"},
        {{0xFF, 0xFE, 0x00, 0x80}, "//4AgA=="},
    };
    // Writes bytes and reads them back for each padding length. For example 65 is 01000001: the
    // first six bits, 010000, give Q, the last two filled up with zeros give Q again, and == fills
    // the group of four.
    for (const auto& c : cases) {
        el->setNodeTypedBytes(c.bytes);
        EXPECT_EQ(el->text(), c.text);
        EXPECT_EQ(el->nodeTypedBytes(), c.bytes);
    }
    // Long input stays on one line; reading tolerates line breaks.
    std::vector<uint8_t> big(300, 0x41);
    // 300 bytes become 400 characters, well past the length at which many Base64 encoders wrap
    // their lines.
    el->setNodeTypedBytes(big);
    EXPECT_EQ(el->text().find('\n'), std::string::npos);
    el->setText("QUJD\r\nREVG");
    EXPECT_EQ(el->nodeTypedBytes(), (std::vector<uint8_t>{'A', 'B', 'C', 'D', 'E', 'F'}));
    for (const char* bad : {"Q=Q=", "QUI", "-_==", "QQ=x", "===="}) {
        // Setting malformed text succeeds; the error comes when the bytes are read. The cases are
        // padding inside the group, missing padding, the URL-style alphabet, a character after the
        // padding, and padding alone.
        el->setText(bad);
        EXPECT_THROW(el->nodeTypedBytes(), ComError) << bad;
    }
    auto plain = doc->createElement("p");
    EXPECT_THROW(plain->nodeTypedBytes(), ComError);
}

TEST(XmlDom, PropertiesAndVariantObjects) {
    auto doc = XmlDocument::Create();
    doc->setProperty("SelectionNamespaces", Variant("xmlns:a='urn:a'  xmlns:b=\"urn:b\""));
    // The property comes back exactly as given, with its double space and mixed quotes, not
    // rebuilt from the parsed prefixes.
    EXPECT_EQ(CStr(doc->getProperty("SelectionNamespaces")), "xmlns:a='urn:a'  xmlns:b=\"urn:b\"");
    // An unquoted namespace is refused when the property is set, so the mistake does not wait for
    // a later query to show up.
    EXPECT_THROW(doc->setProperty("SelectionNamespaces", Variant("xmlns:a=urn")), ComError);
    EXPECT_THROW(doc->setProperty("NoSuchProperty", Variant(true)), ComError);
    doc->setProperty("SelectionLanguage", Variant("XPath"));
    // The Variant holds the document as a plain Object, and As recovers the concrete type from it.
    Variant v(std::static_pointer_cast<Object>(doc));
    EXPECT_EQ(v.TypeName(), "DOMDocument");
    EXPECT_TRUE(v.As<XmlDocument>());
    ASSERT_TRUE(doc->loadXML("<a>x<!--c--><![CDATA[<y>]]><?pi d?></a>"));
    auto kids = doc->documentElement()->childNodes();
    EXPECT_EQ(kids->item(0)->TypeName(), "IXMLDOMText");
    EXPECT_EQ(kids->item(1)->nodeName(), "#comment");
    EXPECT_EQ(kids->item(2)->nodeName(), "#cdata-section");
    EXPECT_EQ(kids->item(3)->nodeName(), "pi");
    // The text of an element joins its text and CDATA children, here "x" and "<y>", and leaves out
    // the comment and the processing instruction.
    EXPECT_EQ(doc->documentElement()->text(), "x<y>");
    EXPECT_EQ(doc->documentElement()->xml(), "<a>x<!--c--><![CDATA[<y>]]><?pi d?></a>");
    // nodeValue is null for an element, even one with text inside; the value belongs to the text
    // node below it.
    EXPECT_TRUE(doc->documentElement()->nodeValue().IsNull());
    EXPECT_EQ(CStr(kids->item(0)->nodeValue()), "x");
}

} // namespace
} // namespace fiscora
