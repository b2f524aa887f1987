/*
 * Builds a printable HTML page from a text template, the rows of a recordset and the stamped XML
 * of a tax document. Generate reads the template, splices in its includes, looks for the XML and
 * hands all three to Render, which parses the text into a tree of TNode and walks it with
 * RenderNodes. The walk shares one Context, whose recordset cursor and current XML node the block
 * markers move and put back. Markers are resolved to plain text, then formatted, then escaped. The
 * page is written once rendering has succeeded. The object is also reachable by member name
 * through InvokeMember.
 */
#include "host/HostHtmlReport.h"

#include "host/HostEngine.h"
#include "platform/runtime/Base64Codec.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"

#include <png.h>
#include <qrencode.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fiscora {

namespace {

// Raised for template mistakes, for a missing recordset and for QR failures. A template file that
// does not exist raises vberr::FileNotFound instead, so a caller can tell the two apart.
constexpr long kReportError = vberr::ObjectErrorBase + 0x1310;
// What stands for a logo the company has not set (a transparent pixel).
constexpr const char* kNoLogo = "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";

// Being noreturn lets functions such as Resolve and Formatted end on this call without a return
// value.
[[noreturn]] void TemplateError(const std::string& text) { RaiseError(kReportError, "Plantilla de impresi\xC3\xB3n: " + text); }

std::string TrimText(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The whole trimmed text must be a number: "12.50" gives 12.5, while "12.50 kg" and blank text
// return false. Blank text leaves value untouched, but a text with a numeric start has already
// written that part to it, so use value only after a true result.
bool ParseNumber(const std::string& text, double& value) {
    std::string t = TrimText(text);
    if (t.empty()) return false;
    char* end = nullptr;
    value = std::strtod(t.c_str(), &end);
    return end && *end == '\0';
}

// ---- Template tree --------------------------------------------------------------------

struct TNode {
    // Text and Value are leaves. Rows, Each and If are blocks, and what stands between their
    // opening and closing markers goes into children.
    enum Kind { Text, Value, Rows, Each, If } kind = Text;
    std::string text;    // literal text, or the value's / block's expression
    std::string format;  // the value's format
    std::vector<TNode> children;
};

// The names are lower case because Parse compares them with a closing marker it has already
// lowered. Leaf kinds are not put on the stack of open blocks, so the empty name does not match a
// real block.
const char* BlockName(TNode::Kind k) {
    switch (k) {
    case TNode::Rows: return "rows";
    case TNode::Each: return "each";
    case TNode::If: return "if";
    default: return "";
    }
}

// Turns template text into a tree in one pass. The stack holds the open blocks, innermost last,
// and new nodes go to the children of the innermost one, or to root when none is open. An unclosed
// marker or a mismatched block raises an error, so a returned tree is balanced.
std::vector<TNode> Parse(const std::string& text) {
    std::vector<TNode> root;
    // These pointers point into the vectors being filled. They stay valid because a vector does
    // not grow while one of its elements is open: new nodes then go to that element's own
    // children.
    std::vector<TNode*> stack;
    auto current = [&]() -> std::vector<TNode>& { return stack.empty() ? root : stack.back()->children; };
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t open = text.find("{{", pos);
        if (open == std::string::npos) {
            current().push_back({TNode::Text, text.substr(pos), {}, {}});
            break;
        }
        if (open > pos) current().push_back({TNode::Text, text.substr(pos, open - pos), {}, {}});
        std::size_t close = text.find("}}", open + 2);
        if (close == std::string::npos) TemplateError("una marca abierta con {{ no se cierra");
        std::string tag = TrimText(text.substr(open + 2, close - open - 2));
        pos = close + 2;
        if (tag.empty()) TemplateError("an empty marker {{}}");
        if (tag[0] == '#') {
            std::string body = TrimText(tag.substr(1));
            // The block word ends at the first space and the rest is the expression: "#if
            // xml:@Descuento" gives "if" and "xml:@Descuento".
            std::size_t sp = body.find(' ');
            std::string word = LCase(body.substr(0, sp));
            std::string arg = sp == std::string::npos ? std::string() : TrimText(body.substr(sp + 1));
            TNode n;
            if (word == "rows") n.kind = TNode::Rows;
            else if (word == "each") n.kind = TNode::Each;
            else if (word == "if") n.kind = TNode::If;
            else TemplateError("bloque desconocido {{#" + word + "}}");
            // Rows loops over the one recordset and needs no expression; the other two blocks have
            // nothing to test or select without one.
            if (n.kind != TNode::Rows && arg.empty()) TemplateError("{{#" + word + "}} needs an expression");
            n.text = arg;
            current().push_back(std::move(n));
            // The node is pushed on the stack after it was moved into the tree, so the pointer
            // refers to the stored node and not to the local n.
            stack.push_back(&current().back());
        } else if (tag[0] == '/') {
            std::string word = LCase(TrimText(tag.substr(1)));
            // Blocks must close in reverse order of opening, since the name is compared with the
            // innermost open block alone.
            if (stack.empty() || word != BlockName(stack.back()->kind))
                TemplateError("{{/" + word + "}} closes no open block");
            stack.pop_back();
        } else {
            TNode n;
            n.kind = TNode::Value;
            // The last bar separates the format, so an expression may hold bars itself when a
            // format follows: "xml:@a|@b|money" splits into "xml:@a|@b" and "money".
            std::size_t bar = tag.rfind('|');
            if (bar != std::string::npos) {
                n.format = LCase(TrimText(tag.substr(bar + 1)));
                n.text = TrimText(tag.substr(0, bar));
            } else {
                n.text = tag;
            }
            current().push_back(std::move(n));
        }
    }
    if (!stack.empty()) TemplateError("{{#" + std::string(BlockName(stack.back()->kind)) + "}} no se cierra");
    return root;
}

// ---- Values -------------------------------------------------------------------------------

struct Context {
    // The state of one Render call. The report and the recordset are borrowed, so the caller must
    // keep both alive while the page is rendered; the XML is held by shared ownership.
    const HostHtmlReport* report = nullptr;
    Recordset* rs = nullptr;  // positioned on the row in use; null when there are no rows
    std::shared_ptr<XmlDocument> cfdi;
    XmlNodeRef node;          // the node of the enclosing {{#each}}, else the document
};

std::string NodeValue(const XmlNodeRef& n) {
    if (!n) return {};
    if (n->nodeType() == XmlNodeType::Attribute) return Str(n->nodeValue());
    return n->text();
}

// The path is evaluated from the current {{#each}} item, or from the document outside such a
// block. Without XML, or when nothing matches, the value is empty and no error is raised.
std::string XmlValue(const Context& c, const std::string& path) {
    if (!c.cfdi) return {};
    XmlNodeRef base = c.node ? c.node : XmlNodeRef(c.cfdi);
    return NodeValue(base->selectSingleNode(path));
}

// The search goes by local name at any depth, so it does not depend on the namespace prefix the
// XML uses.
XmlNodeRef Stamp(const Context& c) {
    if (!c.cfdi) return nullptr;
    return c.cfdi->selectSingleNode("//*[local-name()='TimbreFiscalDigital']");
}

// A missing node and a missing attribute both give an empty text, which lets the callers chain
// lookups without testing each node.
std::string Attr(const XmlNodeRef& n, const char* name) {
    if (!n) return {};
    Variant v = n->getAttribute(name);
    return v.IsNull() ? std::string() : Str(v);
}

// Joins the stamp's attributes with bars, in a fixed order that depends on the stamp's version.
// The order and the double bars at both ends are part of the value, so a change to either makes a
// different chain.
std::string StampChain(const Context& c) {
    XmlNodeRef t = Stamp(c);
    if (!t) return {};
    if (Attr(t, "Version").empty() && Attr(t, "version") == "1.0")
        // TFD 1.0 (CFDI 3.2): lower-case names, no certifying provider.
        return "||1.0|" + Attr(t, "UUID") + "|" + Attr(t, "FechaTimbrado") + "|" + Attr(t, "selloCFD") + "|" +
               Attr(t, "noCertificadoSAT") + "||";
    std::string chain = "||" + Attr(t, "Version") + "|" + Attr(t, "UUID") + "|" + Attr(t, "FechaTimbrado") + "|" +
                        Attr(t, "RfcProvCertif") + "|";
    // This optional part brings its own separator. When it is empty nothing is added, so no pair
    // of empty bars appears in the middle of the chain.
    if (!Attr(t, "Leyenda").empty()) chain += Attr(t, "Leyenda") + "|";
    return chain + Attr(t, "SelloCFD") + "|" + Attr(t, "NoCertificadoSAT") + "||";
}

// An RFC may contain an ampersand, which would otherwise end the parameter early: "A&B" becomes
// "A%26B". Characters other than the ampersand and the space pass through unchanged.
std::string UrlPart(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&') out += "%26";
        else if (c == ' ') out += "%20";
        else out += c;
    }
    return out;
}

// Whether the stamped CFDI is a 3.2 one: its page carries the 3.2 QR form.
bool Is32Cfdi(const Context& c) {
    if (!c.cfdi) return false;
    const XmlNodeRef root = c.cfdi->documentElement();
    return root && root->baseName() == "Comprobante" && Attr(root, "version") == "3.2";
}

// The address the authority's verification page answers for the document:
// the 3.2 form for every 3.2 page (invoice and payroll alike), the later
// form for 3.3 and 4.0, the retention form for a retention document.
std::string QrText(const Context& c) {
    if (!c.cfdi) return {};
    XmlNodeRef root = c.cfdi->documentElement();
    XmlNodeRef t = Stamp(c);
    // With no stamp there is nothing to verify. The empty result makes QrImage draw the
    // transparent pixel in place of a code.
    if (!root || !t) return {};
    const std::string uuid = Attr(t, "UUID");
    const std::string seal = Attr(root, "Sello");
    // The last eight characters of the seal, or the whole seal when it is shorter.
    const std::string tail = seal.size() > 8 ? seal.substr(seal.size() - 8) : seal;
    if (root->baseName() == "Retenciones") {
        XmlNodeRef e = root->selectSingleNode("*[local-name()='Emisor']");
        XmlNodeRef r = root->selectSingleNode("*[local-name()='Receptor']/*[local-name()='Nacional']");
        XmlNodeRef x = root->selectSingleNode("*[local-name()='Receptor']/*[local-name()='Extranjero']");
        XmlNodeRef tot = root->selectSingleNode("*[local-name()='Totales']");
        std::string text = "https://prodretencionverificacion.clouda.sat.gob.mx/?id=" + uuid +
                           "&re=" + UrlPart(Attr(e, "RfcE"));
        // A national recipient is given as rr and a foreign one as nr. When the XML has neither
        // node, the parameter is left out.
        if (r) text += "&rr=" + UrlPart(Attr(r, "RfcR"));
        else if (x) text += "&nr=" + UrlPart(Attr(x, "NumRegIdTribR"));
        return text + "&tt=" + Attr(tot, "MontoTotOperacion") + "&fe=" + tail;
    }
    XmlNodeRef e = root->selectSingleNode("*[local-name()='Emisor']");
    XmlNodeRef r = root->selectSingleNode("*[local-name()='Receptor']");
    if (Is32Cfdi(c)) {
        // The 3.2 form: both RFCs, the total as 10 integer and 6 decimal
        // digits, and the UUID.
        double total = 0;
        // An empty total leaves the 0 set above, so the field keeps its fixed width. A total of
        // 1234.5 becomes 0000001234.500000.
        ParseNumber(Attr(root, "total"), total);
        std::string tt = FormatNumber(total, "0000000000.000000");
        return "?re=" + UrlPart(Attr(e, "rfc")) + "&rr=" + UrlPart(Attr(r, "rfc")) + "&tt=" + tt + "&id=" + uuid;
    }
    return "https://verificacfdi.facturaelectronica.sat.gob.mx/default.aspx?id=" + uuid + "&re=" +
           UrlPart(Attr(e, "Rfc")) + "&rr=" + UrlPart(Attr(r, "Rfc")) + "&tt=" + Attr(root, "Total") + "&fe=" + tail;
}

// The result tells whether the rows have such a field, not whether it holds something. A null
// value, or a cursor past the last row, gives true with an empty text, so Resolve does not take an
// empty field for an unknown one.
bool FieldValue(const Context& c, const std::string& name, std::string& out) {
    if (!c.rs || !c.rs->HasField(name)) return false;
    if (c.rs->Eof()) {
        out.clear();
        return true;
    }
    Variant v = c.rs->Value(name);
    if (v.IsNull() || v.IsEmpty()) out.clear();
    else if (v.IsDate()) out = Format(v, "yyyy-mm-dd hh:nn:ss");
    else out = Str(v);
    return true;
}

std::string QrImage(const Context& c) {
    std::string stored;
    // A 3.2 page draws its own form whatever image the service returned (the
    // service answers every version in the later form).
    if (!Is32Cfdi(c) && FieldValue(c, "CFDITimbreImage", stored) && !TrimText(stored).empty()) {
        // Stored as the stamp brought it: a data URI, or the bare Base64 of the PNG.
        stored = TrimText(stored);
        // A value that already starts with "data:" is used as it stands; a bare Base64 text gets
        // the PNG prefix.
        return stored.rfind("data:", 0) == 0 ? stored : "data:image/png;base64," + stored;
    }
    const std::string text = QrText(c);
    if (text.empty()) return kNoLogo;
    // The view refers to a temporary string, which lives until the end of this statement and so
    // outlasts the encoding.
    return "data:image/png;base64," + Base64Encode(std::string_view(QrCodePng(text)));
}

// Gives the plain, unescaped text of an expression. The prefixes are tried first and must be lower
// case, then the name urlimages, then the recordset's fields, so a field called URLImages would be
// hidden by the report's own setting.
std::string Resolve(const Context& c, const std::string& expr) {
    if (expr.rfind("xml:", 0) == 0) return XmlValue(c, expr.substr(4));
    if (expr.rfind("stamp:", 0) == 0) {
        const std::string what = LCase(expr.substr(6));
        if (what == "chain") return StampChain(c);
        if (what == "qr") return QrImage(c);
        if (what == "qrtext") return QrText(c);
        TemplateError("valor del timbre desconocido {{" + expr + "}}");
    }
    if (LCase(expr) == "urlimages") return c.report->URLImages;
    std::string out;
    if (FieldValue(c, expr, out)) return out;
    // This setting decides what an unknown field does: empty text when it is on, an error that
    // stops the report when it is off.
    if (c.report->FindMatchIfFieldDoesntExists) return {};
    TemplateError("the print rows have no field '" + expr + "'");
}

// The currency of an amount where the template shows it: within a payment
// (its {{#each}}), that payment's own; elsewhere the document's. A payment
// receipt is written in "XXX" and its totals (`MontoTotalPagos`) are in
// pesos, whatever currency its payments were made in.
std::string Currency(const Context& c) {
    if (!c.cfdi) return "MXN";
    if (c.node) {
        // Looking up through the ancestors also finds the payment from a loop nested deeper, such
        // as one over the documents a payment settles. A node outside any payment gives an empty
        // text here and falls through to the document's currency.
        const std::string own =
            NodeValue(c.node->selectSingleNode("ancestor-or-self::*[local-name()='Pago']/@MonedaP"));
        if (!own.empty() && own != "XXX") return own;
    }
    const std::string m = NodeValue(c.cfdi->selectSingleNode("/*/@Moneda"));
    return m.empty() || m == "XXX" ? "MXN" : m;
}

// An amount with its cents and with the further decimals (up to six) it
// carries: a unit value of 0.000001 or a base of 1173.020528 prints as the
// CFDI states it, never rounded to cents.
std::string ReportMoneyText(double number) {
    char digits[64];
    // Six decimals are written first and trailing zeros are then dropped, down to two. 1234.5
    // gives "500000", cut to "50", so two decimals print; 1173.020528 keeps all six. The sign is
    // left out here because just the digits after the point are counted, and the original number
    // is what gets formatted.
    std::snprintf(digits, sizeof digits, "%.6f", std::fabs(number));
    std::string cents = std::strchr(digits, '.') + 1;
    while (cents.size() > 2 && cents.back() == '0') cents.pop_back();
    return FormatNumber(number, "#,##0." + std::string(cents.size(), '0'));
}

// Returns plain text, never markup, because RenderNodes escapes the result. Format names arrive in
// lower case from Parse. The numeric formats return a value that is not a number unchanged, so a
// note or a blank in an amount column still prints.
std::string Formatted(const Context& c, const std::string& value, const std::string& format) {
    if (format.empty()) return value;
    double number = 0;
    if (format == "money") return ParseNumber(value, number) ? ReportMoneyText(number) : value;
    // A picture the host stored (a QR): only an image given as data, never
    // an address the page would load.
    if (format == "image") return TrimText(value).rfind("data:image/", 0) == 0 ? TrimText(value) : std::string();
    if (format == "qty") {
        if (!ParseNumber(value, number)) return value;
        std::string s = FormatNumber(number, "#,##0.######");
        // The picture leaves a bare point after a whole number: 5 comes out as "5." and is cut to
        // "5".
        if (!s.empty() && s.back() == '.') s.pop_back();
        return s;
    }
    if (format == "words") {
        if (!ParseNumber(value, number)) return value;
        const std::string cur = Currency(c);
        if (cur == "MXN") return HostEngine::AmountInWords(number, "PESOS", "M.N.");
        if (cur == "USD") return HostEngine::AmountInWords(number, "DÓLARES", "USD");
        if (cur == "EUR") return HostEngine::AmountInWords(number, "EUROS", "EUR");
        // For other currencies the code itself serves as both the unit's name and the suffix.
        return HostEngine::AmountInWords(number, cur, cur);
    }
    if (format == "date") return Replace(value, "T", " ");
    if (format == "upper") return UCase(value);
    if (format == "wrap") return value;
    if (format == "tax") {
        const std::string code = TrimText(value);
        // A code outside these three prints as it came.
        return code == "001" ? "ISR" : code == "002" ? "IVA" : code == "003" ? "IEPS" : value;
    }
    TemplateError("formato desconocido '" + format + "'");
}

// A long unbroken text (a seal, a chain) as escaped pieces of 16 characters
// in spans, so the page can break it between pieces without adding any
// character to the text.
std::string WrapHtml(const std::string& value) {
    std::string out;
    std::size_t i = 0;
    while (i < value.size()) {
        std::size_t end = i;
        // Counts characters, not bytes: each step takes one byte and the UTF-8 continuation bytes
        // after it, so an accented letter is not split. Forty ASCII letters give pieces of 16, 16
        // and 8.
        for (int chars = 0; chars < 16 && end < value.size(); ++chars) {
            ++end;
            while (end < value.size() && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) ++end;
        }
        // Each piece is escaped after the cut. Escaping first could let a cut fall inside an
        // entity such as &amp;.
        out += "<span>" + HtmlEscapeText(value.substr(i, end - i)) + "</span>";
        i = end;
    }
    return out;
}

// "0", "0.00" and blank text are false; "abc" and "0.01" are true.
bool Truthy(const std::string& value) {
    double n = 0;
    if (TrimText(value).empty()) return false;
    if (ParseNumber(value, n)) return n != 0;
    return true;
}

// An {{#if}}: a field or value that is not empty and not a zero number; an
// XPath that selects an element, or an attribute or text that is not blank.
// What the XML holds is printed whatever its value: a discount or a
// withheld total of zero the document states is shown, not taken as absent.
bool Holds(const Context& c, const std::string& expr) {
    if (expr.rfind("xml:", 0) == 0) {
        if (!c.cfdi) return false;
        XmlNodeRef base = c.node ? c.node : XmlNodeRef(c.cfdi);
        XmlNodeRef n = base->selectSingleNode(expr.substr(4));
        if (!n) return false;
        // An element counts by its presence, even when it has no text, so a block can test for a
        // section of the document.
        if (n->nodeType() == XmlNodeType::Element) return true;
        return !TrimText(NodeValue(n)).empty();
    }
    return Truthy(Resolve(c, expr));
}

// Walks the tree depth first and appends to out. It moves the cursor and the node in c while
// inside a block and resets them afterwards, so the markers that follow a block read from a known
// place.
void RenderNodes(const std::vector<TNode>& nodes, Context& c, std::string& out) {
    for (const TNode& n : nodes) {
        switch (n.kind) {
        // Literal template text is markup and goes out unescaped. Resolved values are escaped
        // below.
        case TNode::Text: out += n.text; break;
        case TNode::Value:
            // Wrap is handled here and not in Formatted because it produces tags, which the
            // escaping of the other branch would turn into visible text.
            if (n.format == "wrap") out += WrapHtml(Resolve(c, n.text));
            else out += HtmlEscapeText(Formatted(c, Resolve(c, n.text), n.format));
            break;
        case TNode::If:
            if (Holds(c, n.text)) RenderNodes(n.children, c, out);
            break;
        case TNode::Rows:
            if (!c.rs) break;
            for (c.rs->MoveFirst(); !c.rs->Eof(); c.rs->MoveNext()) RenderNodes(n.children, c, out);
            // The loop ends past the last row. Going back to the first lets field markers after
            // the block, such as totals, still find a row.
            c.rs->MoveFirst();
            break;
        case TNode::Each: {
            if (!c.cfdi) break;
            // The xml: prefix is optional here, since a block of this kind can loop over XML nodes
            // alone.
            std::string path = n.text.rfind("xml:", 0) == 0 ? n.text.substr(4) : n.text;
            XmlNodeRef base = c.node ? c.node : XmlNodeRef(c.cfdi);
            auto list = base->selectNodes(path);
            XmlNodeRef saved = c.node;
            for (auto& item : list->toVector()) {
                // Inner paths, and blocks nested in this one, are now relative to this item. The
                // enclosing node is put back after the loop.
                c.node = item;
                RenderNodes(n.children, c, out);
            }
            c.node = saved;
            break;
        }
        }
    }
}

// {{include name}}: the text of a file of the template's own folder (a
// stylesheet shared by the templates), taken as template text. Only a plain
// file name is accepted.
std::string ExpandIncludes(const std::string& text, const std::filesystem::path& folder) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t open = text.find("{{include ", pos);
        if (open == std::string::npos) break;
        std::size_t close = text.find("}}", open);
        if (close == std::string::npos) TemplateError("una marca abierta con {{ no se cierra");
        // Ten is the length of "{{include " with its space.
        const std::string name = TrimText(text.substr(open + 10, close - open - 10));
        bool plain = !name.empty() && name != "." && name != "..";
        for (char ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '.' && ch != '-' && ch != '_') plain = false;
        // A slash is not among the accepted characters, so "sub/style.css" is refused, as are "."
        // and "..".
        if (!plain) TemplateError("{{include}} takes a file name of the template's folder: '" + name + "'");
        const std::string path = (folder / name).string();
        if (!FileExists(path)) TemplateError("falta el archivo incluido '" + name + "'");
        out.append(text, pos, open - pos);
        out += ReadFileBytes(path);
        pos = close + 2;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

// Tries the file beside the output first, then the path stored in the current row. A file that is
// missing or does not load is passed over. A null result is not an error: the page is then
// rendered with its XML values empty.
std::shared_ptr<XmlDocument> LoadStampedXml(const RecordsetRef& rs, const std::string& outputPath) {
    std::vector<std::string> candidates;
    std::string sibling = outputPath;
    std::size_t slash = sibling.find_last_of("\\/");
    std::size_t dot = sibling.rfind('.');
    // A dot counts as an extension only after the last separator: "out/F12.html" gives
    // "out/F12.xml", and "v1.2/F12" gives "v1.2/F12.xml".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) sibling = sibling.substr(0, dot);
    candidates.push_back(sibling + ".xml");
    if (rs && rs->HasField("CFDFileXML") && !rs->Eof()) {
        Variant v = rs->Value("CFDFileXML");
        if (!v.IsNull() && !Str(v).empty()) candidates.push_back(Str(v));
    }
    for (const auto& path : candidates) {
        if (!FileExists(path)) continue;
        auto doc = XmlDocument::Create();
        if (doc->load(ResolvePath(path))) return doc;
    }
    return nullptr;
}

// Both public report methods and InvokeMember end here. Nothing is written until Render has
// returned, so a template error leaves an earlier output file as it was.
void Generate(HostHtmlReport& self, const RecordsetRef& rs, const std::string& templatePath,
              const std::string& outputPath) {
    // Render accepts a null recordset, but a report to a file does not: a null here is taken as a
    // print query that failed.
    if (!rs) RaiseError(kReportError, "El reporte no tiene filas que imprimir (fall\xC3\xB3 la consulta de impresi\xC3\xB3n)");
    if (!FileExists(templatePath)) RaiseError(vberr::FileNotFound, "No se encontr\xC3\xB3 el archivo: '" + templatePath + "'");
    std::string text = ReadFileBytes(templatePath);
    text = Replace(text, "[LogoEmpresa]", kNoLogo);
    // The logo mark was replaced just above, so that replacement covers the template's own text
    // and not what the includes bring in.
    text = ExpandIncludes(text, std::filesystem::path(NativePath(templatePath)).parent_path());
    auto cfdi = LoadStampedXml(rs, outputPath);
    std::string page = self.Render(text, rs, cfdi);
    std::filesystem::path folder = std::filesystem::path(NativePath(outputPath)).parent_path();
    if (!folder.empty()) EnsureFolder(folder.string());
    WriteFileBytes(outputPath, page);
}

// ---- QR ----------------------------------------------------------------------------------------

void AppendPng(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
void FlushPng(png_structp) {}

} // namespace

std::string QrCodePng(const std::string& text) {
    // Version 0 lets the library pick the smallest symbol that holds the text. It returns null
    // when it cannot encode the text, an empty one included.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M),
                                                         &QRcode_free);
    if (!code) RaiseError(kReportError, "No se puede hacer el c\xC3\xB3""digo QR");
    const int scale = 4, margin = 4;
    // The blank margin is counted in modules, on both sides. A 21-module symbol gives (21 + 8) * 4
    // = 116 pixels.
    const int side = (code->width + 2 * margin) * scale;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) RaiseError(kReportError, "No se puede escribir la imagen del c\xC3\xB3""digo QR");
    png_infop info = png_create_info_struct(png);
    std::string out;
    std::vector<png_byte> row(static_cast<std::size_t>(side));
    // libpng reports an error by jumping back to this setjmp, so it must be set before the write
    // calls below. The structures are then released and the failure is raised as an ordinary
    // error.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        RaiseError(kReportError, "No se puede escribir la imagen del c\xC3\xB3""digo QR");
    }
    png_set_write_fn(png, &out, AppendPng, FlushPng);
    png_set_IHDR(png, info, static_cast<png_uint_32>(side), static_cast<png_uint_32>(side), 8, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < side; ++y) {
        // Converts a pixel row to a module row: 0 to 15 give -4 to -1, which is margin, and 16
        // gives module 0. Modules beyond the width are the far margin.
        const int my = y / scale - margin;
        for (int x = 0; x < side; ++x) {
            const int mx = x / scale - margin;
            // The bounds are tested before the array is read, so margin pixels do not touch the
            // data. The lowest bit of each byte tells a dark module from a light one.
            bool dark = mx >= 0 && my >= 0 && mx < code->width && my < code->width &&
                        (code->data[my * code->width + mx] & 1);
            row[static_cast<std::size_t>(x)] = dark ? 0 : 255;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string HostHtmlReport::Render(const std::string& templateText, const RecordsetRef& rs,
                                   const std::shared_ptr<XmlDocument>& cfdi) const {
    // The whole template is parsed before any value is read, so a badly closed block is reported
    // whatever the data holds.
    std::vector<TNode> tree = Parse(templateText);
    Context c;
    c.report = this;
    c.rs = rs.get();
    c.cfdi = cfdi;
    // The caller's own cursor is moved, and rendering does not restore its earlier position.
    if (c.rs) c.rs->MoveFirst();
    std::string out;
    RenderNodes(tree, c, out);
    return out;
}

void HostHtmlReport::GenerateReportBasedOnRecordset(const RecordsetRef& rs, const std::string& templatePath,
                                                    const std::string& outputPath) {
    Generate(*this, rs, templatePath, outputPath);
}

void HostHtmlReport::SDKGenerateReportBasedOnRecordset(const RecordsetRef& rs, const std::string& templatePath,
                                                       const std::string& outputPath) {
    Generate(*this, rs, templatePath, outputPath);
}

// Access by name for late-bound callers, without regard to case. A known name with the wrong call
// kind or number of arguments falls through to the same error as an unknown name.
Variant HostHtmlReport::InvokeMember(const std::string& name, int callKind, std::vector<Variant>& args) {
    const std::string n = LCase(name);
    const bool put = callKind == vbcall::Let || callKind == vbcall::Set;
    if (n == "quindlelib") {
        if (put && args.size() == 1) {
            // A value that is not an object, or an object of another type, clears the reference
            // without an error.
            QuindleLib = args[0].IsObject() ? std::dynamic_pointer_cast<IHostEngine>(args[0].AsObject()) : nullptr;
            return {};
        }
        if (callKind == vbcall::Get) return QuindleLib ? Variant(ObjectRef(QuindleLib)) : Variant::Nothing();
    } else if (n == "findmatchiffielddoesntexists") {
        if (put && args.size() == 1) {
            FindMatchIfFieldDoesntExists = CBool(args[0]);
            return {};
        }
        if (callKind == vbcall::Get) return Variant(FindMatchIfFieldDoesntExists);
    } else if (n == "urlimages") {
        if (put && args.size() == 1) {
            URLImages = Str(args[0]);
            return {};
        }
        if (callKind == vbcall::Get) return Variant(URLImages);
    } else if ((n == "generatereportbasedonrecordset" || n == "sdkgeneratereportbasedonrecordset") &&
               callKind == vbcall::Method && args.size() == 3) {
        // An argument that is not a Recordset becomes null, which Generate reports as a report
        // without rows.
        RecordsetRef rs = args[0].IsObject() ? std::dynamic_pointer_cast<Recordset>(args[0].AsObject()) : nullptr;
        Generate(*this, rs, Str(args[1]), Str(args[2]));
        return {};
    }
    RaiseError(vberr::ObjectDoesntSupport, "El objeto no admite esta propiedad o m\xC3\xA9todo: " + name);
}

void RegisterHtmlReportComponent() {
    // The factory makes a new report object at each call, held by shared ownership.
    RegisterClass("QuindleHTMLReport.clsMain", [] { return ObjectRef(std::make_shared<HostHtmlReport>()); });
}

} // namespace fiscora
