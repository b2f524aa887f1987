/*
 * Hands a parsed tree on once: taking it empties the holder whether or not the text matched, and a
 * mismatch falls back to parsing.
 */
#include "core/write/KeptParse.h"

#include "platform/xml/XmlDocument.h"

namespace fiscora {

void KeptParse::Keep(std::shared_ptr<XmlDocument> tree, const std::string& text, std::string written) {
    tree_ = std::move(tree);
    text_ = text;
    written_ = std::move(written);
}

// Without the tree check, an emptied holder would match an empty text.
bool KeptParse::Holds(const std::string& text) const { return tree_ && text_ == text; }

void KeptParse::Clear() {
    tree_.reset();
    text_.clear();
    written_.clear();
}

std::shared_ptr<XmlDocument> KeptParse::TakeOrParse(KeptParse* kept, const std::string& text) {
    if (kept) {
        // Must be asked before the move below, which leaves tree_ null and Holds false.
        const bool hit = kept->Holds(text);
        std::shared_ptr<XmlDocument> tree = std::move(kept->tree_);
        kept->Clear();
        if (hit) return tree;
    }
    auto tree = XmlDocument::Create();
    if (!tree->loadXML(text)) return nullptr;
    return tree;
}

std::shared_ptr<XmlDocument> KeptParse::TakeOrParse(KeptParse* kept, const std::string& text, std::string& written) {
    written.clear();
    // Moved out first, because the call below clears written_.
    if (kept && kept->Holds(text)) written = std::move(kept->written_);
    return TakeOrParse(kept, text);
}

} // namespace fiscora
