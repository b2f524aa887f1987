#pragma once
// A document's serialised text with slots: chosen elements whose text is
// filled per use without a tree. Filling gives exactly what setting each
// slot's text (`setText`) on the document and then `xml()` would give, for a
// record sent many times with new values (the stamping request).
#include "platform/xml/XmlDocument.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fiscora {

class XmlTextTemplate {
public:
    // Made from `doc` (which it changes: pass a tree of its own) with the
    // given elements as slots, in the order `Fill` takes their texts. Null
    // when an element is not one of the document's, or the slots cannot be
    // told apart in the text.
    static std::optional<XmlTextTemplate> Make(XmlDocument& doc, std::span<const XmlNodeRef> slots);

    // The text with each slot's text set; a slot given no text (nullopt)
    // keeps the content it had in `doc` when `Make` ran. Null when the result
    // cannot be given without the tree (a text holding a character XML
    // cannot carry, which setText refuses; a kept slot that had content): the caller then
    // takes the tree's road, which gives its own outcome.
    std::optional<std::string> Fill(std::span<const std::optional<std::string_view>> texts) const;

    size_t SlotCount() const { return slots_.size(); }

private:
    struct Slot {
        std::string after;       // the text after the slot's content, its end tag first
        size_t endTagLength = 0; // "</name>"
        bool keepable = false;   // the element had no content: kept, it is written empty
    };
    std::string head_;           // the text before the first slot's content
    std::vector<Slot> slots_;    // in the text's order
    std::vector<size_t> order_;  // slot index in the text of each slot as given to Make
};

} // namespace fiscora
