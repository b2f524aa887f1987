#pragma once
// The layout-template language of the CFDI 3.2 vouchers and its filler.
//
// A layout template is an XML file shaped like the finished voucher. Values
// come in through placeholders: an attribute value or a text that begins with
// "[" names a field (every "[" and "]" removed). The first attribute of an
// element decides its kind:
//   FIELD="[f]" <test>="t" [Format="fmt"]  kept only when f equals t (case
//        blind; accents of t ignored), or f > 0 for the test ">0"; a second
//        attribute named ValueNot reverses the test; a Format in third place
//        formats the element's text placeholder;
//   DETAIL="Items|ImpuestosTrasladados|ImpuestosRetenidos|Percepciones|
//        Deducciones|Incapacidades|HorasExtras|Discounts|BankAccounts"
//        repeated once per element of the source's collection, the element
//        being the source inside its copy (copies come after the parent's
//        other children);
//   FORMAT="fmt"  the element's text placeholder formatted;
//   anything else: placeholders filled, attributes left empty removed.
// Values are data: they are written as attribute values and text, escaped by
// the serialiser. The one exception is a line's complement
// ("ComplementoConcepto" inside an "Items" copy), which is markup: it is
// parsed as a fragment and inserted as elements, and one that does not parse
// raises, naming the line.
#include "platform/runtime/Variant.h"
#include "platform/xml/XmlNode.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fiscora {

class clsDocument;
class XmlNodeList;

namespace cfdi32 {

// What a template reads from: the 3.2 document, or inside a repeated block the
// element of the collection the copy stands for (a line, a tax entry, a
// payroll item, a discount, a bank account).
class LayoutSource {
public:
    virtual ~LayoutSource() = default;
    // The value of a field by name; a name the source does not answer is
    // reported by the source and gives Empty.
    virtual Variant Value(const std::string& fieldName) = 0;
    // The elements of the collection a repeated block names ("Items", ...).
    // A source without that collection raises 438.
    virtual std::vector<std::shared_ptr<LayoutSource>> BlockElements(const std::string& block);
    // The tax name of a tax entry ("IVA", "IVA Exento", ...); others raise 438.
    virtual std::string TaxName();
    // How many transferred taxes the document shows; others raise 438.
    virtual int16_t CountImpuestosTrasladados();
    // Whether this source is a document line (its complement is markup).
    virtual bool IsDocumentLine() const { return false; }
    // How the source is named in an error ("la línea ID0").
    virtual std::string Describe() const { return "el documento"; }
};

// The 3.2 document as the source of a template.
std::shared_ptr<LayoutSource> DocumentLayoutSource(clsDocument& document);

// Fills and prunes the nodes of `nodes` and their subtrees in place with the
// values of `source`. Errors (a condition element with one attribute, a
// formatted condition element without content, a block or total rule whose
// collection the source lacks, a line complement that does not parse) reach
// the caller with the tree partly filled.
void FillXmlTemplateNodes(const std::shared_ptr<XmlNodeList>& nodes, LayoutSource& source);

} // namespace cfdi32
} // namespace fiscora
