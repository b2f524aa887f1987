// The filler of the 3.2 layout templates (see LayoutTemplateFiller.h for the
// language) and the sources it reads: the document and the elements of its
// collections.
#include "cfdi_v32/LayoutTemplateFiller.h"

#include "cfdi_v32/XmlFragment.h"
#include "cfdi_v32/clsDocument.h"
#include "core/common/modMain.h"
#include "model/clsBankAccounts.h"
#include "model/clsDeduccionesDocumentItems.h"
#include "model/clsDocumentDiscounts.h"
#include "model/clsDocumentItems.h"
#include "model/clsHorasExtrasDocumentItems.h"
#include "model/clsIncapacidadesDocumentItems.h"
#include "model/clsPercepcionesDocumentItems.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNamedNodeMap.h"
#include "platform/xml/XmlNodeList.h"

namespace fiscora::cfdi32 {

// ---- Sources ---------------------------------------------------------------------

std::vector<std::shared_ptr<LayoutSource>> LayoutSource::BlockElements(const std::string& block) {
    // Reached both by sources without collections and by overrides that fall back to it for a
    // block name they do not have. Describe() is virtual, so the message names the actual source.
    RaiseError(vberr::ObjectDoesntSupport, "La plantilla pide la colección '" + block + "' a " + Describe() +
                                               ", que no la tiene");
}

std::string LayoutSource::TaxName() {
    RaiseError(vberr::ObjectDoesntSupport, "La plantilla pide el nombre de impuesto a " + Describe());
}

int16_t LayoutSource::CountImpuestosTrasladados() {
    RaiseError(vberr::ObjectDoesntSupport, "La plantilla pide CountImpuestosTrasladados a " + Describe());
}

namespace {

// An element of a collection whose class answers `Value(name)`.
template <class T>
class V32ElementSource : public LayoutSource {
public:
    V32ElementSource(std::shared_ptr<T> element, std::string what) : element_(std::move(element)), what_(std::move(what)) {}
    Variant Value(const std::string& fieldName) override { return element_->Value(fieldName); }
    std::string Describe() const override { return what_; }

private:
    std::shared_ptr<T> element_;
    std::string what_;
};

// This source overrides TaxName, which V32FillBlock asks of each element of an
// "ImpuestosTrasladados" block to leave out exempt entries.
class V32TaxSource : public LayoutSource {
public:
    explicit V32TaxSource(std::shared_ptr<DocTax> tax) : tax_(std::move(tax)) {}
    Variant Value(const std::string& fieldName) override { return tax_->Value(fieldName); }
    std::string TaxName() override { return tax_->TaxName(); }
    std::string Describe() const override { return "el impuesto " + tax_->Key(); }

private:
    std::shared_ptr<DocTax> tax_;
};

std::vector<std::shared_ptr<LayoutSource>> V32TaxSources(const std::shared_ptr<DocTaxes>& taxes) {
    std::vector<std::shared_ptr<LayoutSource>> out;
    // A missing collection counts as an empty one, so the block disappears from the output instead
    // of raising.
    if (!taxes) return out;
    for (const auto& tax : *taxes) out.push_back(std::make_shared<V32TaxSource>(tax));
    return out;
}

// A line is both an element of "Items" and a source with its own tax collections, so a tax block
// nested in a line's copy lists that line's taxes and not the document's.
class V32LineSource : public LayoutSource {
public:
    explicit V32LineSource(std::shared_ptr<clsDocumentItem> line) : line_(std::move(line)) {}
    Variant Value(const std::string& fieldName) override { return line_->Value(Variant(fieldName)); }
    std::vector<std::shared_ptr<LayoutSource>> BlockElements(const std::string& block) override {
        if (block == "ImpuestosTrasladados") return V32TaxSources(line_->ImpuestosTrasladados);
        if (block == "ImpuestosRetenidos") return V32TaxSources(line_->ImpuestosRetenidos);
        return LayoutSource::BlockElements(block);
    }
    bool IsDocumentLine() const override { return true; }
    std::string Describe() const override { return "la línea " + line_->Key; }

private:
    std::shared_ptr<clsDocumentItem> line_;
};

// Works for collections that expose element_type and whose items have a Key and a Value(name). The
// prefix and the key form the Describe() text used in error messages. The collection pointer must
// not be null, since it is dereferenced at once.
template <class Collection>
std::vector<std::shared_ptr<LayoutSource>> V32Wrap(const std::shared_ptr<Collection>& items, const char* what) {
    using T = typename Collection::element_type;
    std::vector<std::shared_ptr<LayoutSource>> out;
    for (const auto& item : *items)
        out.push_back(std::make_shared<V32ElementSource<T>>(item, std::string(what) + " " + item->Key));
    return out;
}

class V32DocumentSource : public LayoutSource {
public:
    explicit V32DocumentSource(clsDocument& document) : doc_(document) {}
    Variant Value(const std::string& fieldName) override { return doc_.Value(fieldName); }
    std::vector<std::shared_ptr<LayoutSource>> BlockElements(const std::string& block) override {
        // The names compared here are case-sensitive and must stay in step with V32IsKnownBlock,
        // which decides whether a block gets this far.
        if (block == "Items") {
            std::vector<std::shared_ptr<LayoutSource>> out;
            for (const auto& line : *doc_.DocumentItems()) out.push_back(std::make_shared<V32LineSource>(line));
            return out;
        }
        if (block == "ImpuestosTrasladados") return V32TaxSources(doc_.ImpuestosTrasladados());
        if (block == "ImpuestosRetenidos") return V32TaxSources(doc_.ImpuestosRetenidos());
        if (block == "Percepciones") return V32Wrap(doc_.PercepcionesDocumentItems(), "la percepción");
        if (block == "Deducciones") return V32Wrap(doc_.DeduccionesDocumentItems(), "la deducción");
        if (block == "Incapacidades") return V32Wrap(doc_.IncapacidadesDocumentItems(), "la incapacidad");
        if (block == "HorasExtras") return V32Wrap(doc_.HorasExtrasDocumentItems(), "las horas extra");
        if (block == "Discounts") return V32Wrap(doc_.DocumentDiscounts(), "el descuento");
        if (block == "BankAccounts") return V32Wrap(doc_.BankAccounts(), "la cuenta");
        return LayoutSource::BlockElements(block);
    }
    int16_t CountImpuestosTrasladados() override { return doc_.CountImpuestosTrasladados; }

private:
    // Held by reference, so the document must outlive this source; the element sources share
    // ownership of their element instead.
    clsDocument& doc_;
};

// ---- The walk ----------------------------------------------------------------------

std::string V32Upper(const std::string& text) { return UCase(text); }

// Copies the attribute map into a vector, so callers can remove attributes while they loop without
// shifting the positions still to be visited.
std::vector<XmlNodeRef> V32Attributes(const XmlNodeRef& element) {
    auto map = element->attributes();
    std::vector<XmlNodeRef> out;
    const long n = map->length();
    out.reserve(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i) out.push_back(map->item(i));
    return out;
}

// Only the first character counts: "[Total] MXN" is a placeholder, while "MXN [Total]" or a text
// with a leading space stays literal.
bool V32IsPlaceholder(const std::string& text) { return !text.empty() && text[0] == '['; }

// A value as text: Empty and Null give "", numbers their plain form.
std::string V32Text(const Variant& value) { return Str(value); }

// A value as a number for ">0" and the withheld-total rule: numbers and
// numeric texts; anything else is not a number.
bool V32AsNumber(const Variant& value, double& out) {
    // Empty, Null and blank text are turned away before the conversion. When the result is false,
    // `out` keeps the caller's value.
    if (value.IsEmpty() || value.IsNull()) return false;
    if (value.IsString() && Trim(value.AsString()).empty()) return false;
    if (!IsNumeric(value)) return false;
    out = CDbl(value);
    return true;
}

std::string V32FilledText(LayoutSource& source, const std::string& fieldName) {
    return RemoveAccents(V32Text(source.Value(fieldName)));
}

void V32RemoveAttribute(const XmlNodeRef& element, const XmlNodeRef& attribute) {
    element->removeAttribute(attribute->nodeName());
}

// The line complement goes in as markup: parsed as a fragment within the
// namespaces of the template's root, and put in place of the text node.
void V32InsertLineComplement(const XmlNodeRef& textNode, const std::string& markup, LayoutSource& source) {
    auto parent = textNode->parentNode();
    // Without a complement the text node stays in place but empty, so the placeholder does not
    // reach the voucher.
    if (markup.empty()) {
        textNode->setText("");
        return;
    }
    std::vector<XmlNodeRef> nodes;
    std::string reason;
    auto owner = textNode->ownerDocument();
    if (!owner || !ParseMarkupFragment(*owner, markup, nodes, reason))
        RaiseError(kXmlDomError, "El complemento de " + source.Describe() + " no es un XML válido: " + reason);
    // The text node is the insertion point and therefore goes last; inserting each parsed node
    // before it keeps them in their original order. A failed parse has already raised by now, with
    // the placeholder still in place.
    for (const auto& child : nodes) parent->insertBefore(child, textNode);
    parent->removeChild(textNode);
}

// Declared ahead because the walk is recursive: V32FillNodes calls V32FillNode, which comes back
// through V32FillChildren.
void V32FillNodes(const std::vector<XmlNodeRef>& nodes, LayoutSource& source);

void V32FillChildren(const XmlNodeRef& node, LayoutSource& source) {
    // The child list is copied before the walk. Filling removes children and appends block copies
    // to this same parent; with a fixed list, those copies, already filled from their own element,
    // are not visited again with the outer source.
    V32FillNodes(node->childNodes()->toVector(), source);
}

// Attributes from the last to the first: placeholders filled, emptied ones removed.
void V32FillAttributes(const XmlNodeRef& element, LayoutSource& source, bool totalRules) {
    auto attributes = V32Attributes(element);
    for (auto it = attributes.rbegin(); it != attributes.rend(); ++it) {
        const auto& attribute = *it;
        const std::string raw = attribute->text();
        if (!V32IsPlaceholder(raw)) continue;
        const std::string field = StripBrackets(raw);
        // The raw value is kept beside its text because the withheld-total rule below tests it as
        // a number.
        const Variant value = source.Value(field);
        const std::string text = RemoveAccents(V32Text(value));
        if (text.empty()) {
            V32RemoveAttribute(element, attribute);
            continue;
        }
        // Plain elements ask for these rules; condition elements pass false, so their totals are
        // dropped only when the text is empty.
        if (totalRules) {
            const std::string upper = V32Upper(field);
            if (upper == "TOTALIMPUESTOSRETENIDOS") {
                double n = 0.0;
                // A withheld total of zero is left out altogether: a numeric 0 has the text "0",
                // passes the empty check above and is removed here. A value that is not a number
                // goes the same way.
                if (!V32AsNumber(value, n) || n == 0.0) {
                    V32RemoveAttribute(element, attribute);
                    continue;
                }
            } else if (upper == "TOTALIMPUESTOSTRASLADADOS") {
                // The transferred total depends on whether there are taxes, not on its amount: a
                // total of 0 stays if the document counts one or has an entry in the collection.
                // The collection is read only when the count is 0. A source other than the
                // document raises here.
                if (source.CountImpuestosTrasladados() == 0 && source.BlockElements("ImpuestosTrasladados").empty()) {
                    V32RemoveAttribute(element, attribute);
                    continue;
                }
            }
        }
        element->setAttribute(attribute->nodeName(), Variant(text));
    }
}

void V32FillConditionElement(const XmlNodeRef& element, LayoutSource& source) {
    // Attributes are read by position: field first, test second, optional format third. Their
    // order in the template therefore matters.
    auto attributes = V32Attributes(element);
    if (attributes.size() < 2)
        RaiseError(vberr::InvalidProcedureCall,
                   "El elemento condicional '" + element->nodeName() + "' de la plantilla no tiene la prueba");
    const std::string field = StripBrackets(attributes[0]->text());
    const std::string test = RemoveAccents(attributes[1]->text());
    const Variant value = source.Value(field);
    bool pass;
    // For ">0", a value of 5 passes, while 0, Empty and non-numeric text fail.
    if (test == ">0") {
        double n = 0.0;
        pass = V32AsNumber(value, n) && n > 0.0;
    } else {
        // Case is folded on both sides. An empty test matches Empty and Null, whose text is "", so
        // ValueNot="" keeps the element only when the field has some text.
        pass = V32Upper(test) == V32Upper(V32Text(value));
    }
    // The reversal also covers the numeric test: ValueNot=">0" keeps the element for 0, for Empty
    // and for text that is not a number.
    if (attributes[1]->baseName() == "ValueNot") pass = !pass;
    if (!pass) {
        // The whole subtree goes before any placeholder inside it is read, so fields and blocks
        // under a failed condition are not asked of the source.
        element->parentNode()->removeChild(element);
        return;
    }
    std::string format;
    if (attributes.size() > 2 && V32Upper(attributes[2]->baseName()) == "FORMAT") {
        format = attributes[2]->text();
        V32RemoveAttribute(element, attributes[2]);
    }
    // The control attributes must be gone before V32FillAttributes runs: the field attribute is
    // itself written as a placeholder and would otherwise be filled in and left in the voucher.
    V32RemoveAttribute(element, attributes[1]);
    V32RemoveAttribute(element, attributes[0]);
    V32FillAttributes(element, source, false);
    if (!format.empty()) {
        auto first = element->firstChild();
        if (!first)
            RaiseError(vberr::InvalidProcedureCall,
                       "El elemento condicional '" + element->nodeName() + "' tiene formato pero no tiene contenido");
        // A first child without a base name, such as text, means the element holds a value: its
        // text is taken as the field name and replaced by the formatted value. If the first child
        // is an element, the format has no effect and the children are filled as usual.
        if (first->baseName().empty()) {
            const std::string name = StripBrackets(element->text());
            element->setText(RemoveAccents(V32Text(ApplyFormat(source.Value(name), format))));
            return;
        }
    }
    V32FillChildren(element, source);
}

// An exact, case-sensitive match. An element whose DETAIL names something else is left as it
// stands, children included, so a new collection has to be added here as well as to the source's
// BlockElements.
bool V32IsKnownBlock(const std::string& block) {
    static const char* const kBlocks[] = {"Items",       "ImpuestosTrasladados", "ImpuestosRetenidos",
                                          "Percepciones", "Deducciones",         "Incapacidades",
                                          "HorasExtras",  "Discounts",           "BankAccounts"};
    for (const char* b : kBlocks)
        if (block == b) return true;
    return false;
}

void V32FillBlockCopyAttributes(const XmlNodeRef& copy, const std::string& block, LayoutSource& element) {
    auto attributes = V32Attributes(copy);
    for (auto it = attributes.rbegin(); it != attributes.rend(); ++it) {
        const auto& attribute = *it;
        const std::string raw = attribute->text();
        if (!V32IsPlaceholder(raw)) continue;
        const std::string field = StripBrackets(raw);
        // These tax amounts and rates go through the "Fixed" format instead of being written in
        // plain form. The field name must match exactly, case included.
        const bool fixed = (block == "ImpuestosTrasladados" &&
                            (field == "ImpuestoTrasladadoMonto" || field == "ImpuestoTrasladadoTasa")) ||
                           (block == "ImpuestosRetenidos" && field == "ImpuestoRetenidoMonto");
        const Variant value = element.Value(field);
        std::string text = fixed ? V32Text(ApplyFormat(value, "Fixed")) : RemoveAccents(V32Text(value));
        // An "Items" value of "{blanco}", in any case, asks for an attribute that is present but
        // empty. An ordinary empty value removes the attribute below, so the marker is the way to
        // keep it.
        if (block == "Items" && V32Upper(text) == "{BLANCO}") {
            copy->setAttribute(attribute->nodeName(), Variant(""));
            continue;
        }
        if (text.empty()) {
            V32RemoveAttribute(copy, attribute);
            continue;
        }
        copy->setAttribute(attribute->nodeName(), Variant(text));
    }
}

void V32FillBlock(const XmlNodeRef& element, const std::string& block, LayoutSource& source) {
    // DETAIL is always the first attribute here. It is removed from the pattern before cloning, so
    // no copy carries it.
    element->removeAttribute(element->attributes()->item(0)->nodeName());
    auto parent = element->parentNode();
    // The collection is read before the pattern leaves the tree, so a source that lacks it raises
    // while the element is still in place.
    const auto elements = source.BlockElements(block);
    // The pattern is detached but still referenced, and serves as the model for each clone. An
    // empty collection therefore leaves nothing behind.
    parent->removeChild(element);
    for (const auto& item : elements) {
        // The block name is tested first because TaxName raises for elements that are not tax
        // entries. Exempt entries get no copy.
        if (block == "ImpuestosTrasladados" && item->TaxName() == "IVA Exento") continue;
        auto copy = parent->appendChild(element->cloneNode(true));
        // In the discount and bank account blocks the copy's own attributes stay as the template
        // wrote them; only its children are filled.
        if (block != "Discounts" && block != "BankAccounts") V32FillBlockCopyAttributes(copy, block, *item);
        V32FillChildren(copy, *item);
    }
}

void V32FillNode(const XmlNodeRef& node, LayoutSource& source) {
    // Nodes without a base name, such as text, hold their content directly: a placeholder is
    // replaced and literal text is left alone.
    if (node->baseName().empty()) {
        const std::string text = node->text();
        if (!V32IsPlaceholder(text)) return;
        const std::string field = StripBrackets(text);
        // All three conditions are needed for markup: the current source is a line, the field is
        // the complement, and the node is real text. In any other case the value is written as
        // plain text.
        if (source.IsDocumentLine() && V32Upper(field) == "COMPLEMENTOCONCEPTO" &&
            node->nodeType() == XmlNodeType::Text) {
            V32InsertLineComplement(node, V32Text(source.Value(field)), source);
            return;
        }
        node->setText(V32FilledText(source, field));
        return;
    }
    if (node->nodeType() != XmlNodeType::Element) {
        V32FillChildren(node, source);
        return;
    }
    auto attributes = node->attributes();
    if (attributes->length() == 0) {
        V32FillChildren(node, source);
        return;
    }
    // Only the first attribute decides the kind, by its name without prefix and in any case. A
    // FORMAT or DETAIL placed later is treated as an ordinary attribute.
    auto first = attributes->item(0);
    const std::string kind = V32Upper(first->baseName());
    if (kind == "FIELD") {
        V32FillConditionElement(node, source);
    } else if (kind == "DETAIL") {
        const std::string block = first->text();
        if (V32IsKnownBlock(block)) V32FillBlock(node, block, source);
    } else if (kind == "FORMAT") {
        const std::string format = first->text();
        // The element's whole text is taken as one field name, and setText then replaces that
        // content. Other attributes of the element are not filled on this path.
        const std::string name = StripBrackets(node->text());
        const std::string text = RemoveAccents(V32Text(ApplyFormat(source.Value(name), format)));
        node->removeAttribute(first->nodeName());
        node->setText(text);
    } else {
        V32FillAttributes(node, source, true);
        V32FillChildren(node, source);
    }
}

void V32FillNodes(const std::vector<XmlNodeRef>& nodes, LayoutSource& source) {
    // The walk goes from last to first, and block copies are appended to the parent. Of two blocks
    // under one parent, the later one is therefore expanded first and its copies come before those
    // of the earlier one.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) V32FillNode(*it, source);
}

} // namespace

std::shared_ptr<LayoutSource> DocumentLayoutSource(clsDocument& document) {
    return std::make_shared<V32DocumentSource>(document);
}

// A listed node that is a condition or a repeated block must have a parent, because it may be
// removed from it or replaced there by copies. The list is copied first, so such changes do not
// disturb the walk.
void FillXmlTemplateNodes(const std::shared_ptr<XmlNodeList>& nodes, LayoutSource& source) {
    V32FillNodes(nodes->toVector(), source);
}

} // namespace fiscora::cfdi32
