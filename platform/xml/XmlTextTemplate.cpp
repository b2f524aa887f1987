/*
 * Turns a document into text with gaps that can be filled without touching the tree again. Make
 * puts a mark into each slot element, writes the document once and cuts the text at the marks:
 * head_ is what precedes the first, and each entry of slots_ holds what follows its own. Fill
 * joins these pieces with the escaped texts. slots_ runs in document order, while order_ leads
 * from the caller's slot index to it.
 */
#include "platform/xml/XmlTextTemplate.h"

#include "platform/xml/XmlCharacters.h"
#include "platform/xml/XmlDocState.h"
#include "platform/xml/XmlSerializer.h"

#include <algorithm>

namespace fiscora {

namespace {

// The text a slot is marked with while the template is made: control
// characters, written as character references, that no slot's neighbour
// shares (checked: each mark must stand once in the text).
std::string TemplateSlotMark(size_t index) { return "\x01" + std::to_string(index) + "\x02"; }
// Must match the serializer's character references exactly. The closing reference keeps the mark
// of slot 1 from being found in that of slot 12.
std::string TemplateWrittenSlotMark(size_t index) { return "&#x1;" + std::to_string(index) + "&#x2;"; }

bool TemplateNodeIsWithin(xmlNodePtr node, xmlNodePtr ancestor) {
    for (xmlNodePtr p = node->parent; p; p = p->parent)
        if (p == ancestor) return true;
    return false;
}

} // namespace

// Gives nullopt for a null, foreign, detached, nested or repeated slot. These checks come before
// the first setText.
std::optional<XmlTextTemplate> XmlTextTemplate::Make(XmlDocument& doc, std::span<const XmlNodeRef> slots) {
    auto* const rawDoc = static_cast<xmlDocPtr>(doc.rawDoc());
    std::vector<xmlNodePtr> nodes;
    for (const XmlNodeRef& slot : slots) {
        if (!slot) return std::nullopt;
        auto* node = static_cast<xmlNodePtr>(slot->rawNode());
        // An element of this document's tree, not within another slot.
        if (!node || node->type != XML_ELEMENT_NODE || node->doc != rawDoc ||
            !TemplateNodeIsWithin(node, reinterpret_cast<xmlNodePtr>(rawDoc)))
            return std::nullopt;
        nodes.push_back(node);
    }
    for (xmlNodePtr a : nodes)
        for (xmlNodePtr b : nodes)
            if (a == b ? false : TemplateNodeIsWithin(a, b)) return std::nullopt;
    for (size_t i = 0; i < nodes.size(); ++i)
        for (size_t j = i + 1; j < nodes.size(); ++j)
            if (nodes[i] == nodes[j]) return std::nullopt;

    std::vector<bool> keepable(slots.size());
    const xmlimpl::SlotMarking marking;
    for (size_t i = 0; i < slots.size(); ++i) {
        // Noted before setText gives the element content. An element without children can later be
        // left as it was by writing it empty.
        keepable[i] = nodes[i]->children == nullptr;
        slots[i]->setText(TemplateSlotMark(i));
    }
    const std::string text = doc.xml();

    struct Found {
        size_t pos, markLength, slot;
    };
    std::vector<Found> found;
    for (size_t i = 0; i < slots.size(); ++i) {
        const std::string mark = TemplateWrittenSlotMark(i);
        const size_t pos = text.find(mark);
        if (pos == std::string::npos || text.find(mark, pos + 1) != std::string::npos) return std::nullopt;
        // The mark must be the element's whole content, between the ">" of its start tag and its
        // end tag; Fill relies on both when it shortens an empty element.
        const std::string endTag = "</" + slots[i]->nodeName() + ">";
        if (pos == 0 || text[pos - 1] != '>' || text.compare(pos + mark.size(), endTag.size(), endTag) != 0)
            return std::nullopt;
        found.push_back({pos, mark.size(), i});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.pos < b.pos; });

    XmlTextTemplate t;
    t.order_.assign(slots.size(), 0);
    size_t from = 0;
    for (size_t k = 0; k < found.size(); ++k) {
        if (k == 0) t.head_ = text.substr(0, found[k].pos);
        else t.slots_[k - 1].after = text.substr(from, found[k].pos - from);
        Slot slot;
        slot.endTagLength = slots[found[k].slot]->nodeName().size() + 3;
        slot.keepable = keepable[found[k].slot];
        t.slots_.push_back(std::move(slot));
        // With slots given as B, A and A first in the document, the sorted marks are slot 1, then
        // slot 0, and order_ becomes {1, 0}.
        t.order_[found[k].slot] = k;
        from = found[k].pos + found[k].markLength;
    }
    if (found.empty()) t.head_ = text;
    else t.slots_.back().after = text.substr(from);
    return t;
}

// The texts come in the order of the slots given to Make. A missing text keeps the element as it
// was, possible just where it had no children; one refused text fails the whole call.
std::optional<std::string> XmlTextTemplate::Fill(std::span<const std::optional<std::string_view>> texts) const {
    if (texts.size() != slots_.size()) return std::nullopt;
    std::vector<std::string_view> inText(slots_.size());
    size_t size = head_.size();
    for (size_t i = 0; i < texts.size(); ++i) {
        const size_t k = order_[i];
        if (!texts[i]) {
            if (!slots_[k].keepable) return std::nullopt;
        } else if (FindXmlCharacterFault(*texts[i])) {
            return std::nullopt;
        } else {
            inText[k] = *texts[i];
        }
        size += slots_[k].after.size() + inText[k].size();
    }
    std::string out;
    // size counts the texts unescaped; the extra sixteenth leaves room for escapes, and more of
    // them just cost a reallocation.
    out.reserve(size + size / 16);
    out += head_;
    for (size_t k = 0; k < slots_.size(); ++k) {
        const Slot& slot = slots_[k];
        // out ends here with the ">" of this slot's start tag, from head_ or the previous slot's
        // after. It is replaced by "/>", and the end tag that opens after is skipped: 6 characters
        // for the name "a:b".
        if (inText[k].empty()) {
            // An element without content is written "<name .../>".
            out.pop_back();
            out += "/>";
            out.append(slot.after, slot.endTagLength, std::string::npos);
        } else {
            xmlimpl::XmlSerializer::EscapeText(out, inText[k]);
            out += slot.after;
        }
    }
    return out;
}

} // namespace fiscora
