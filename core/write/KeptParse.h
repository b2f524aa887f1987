#pragma once
// The parsed tree of a document's text, handed from the step that parsed it
// to the next step that would parse the same text again (the writer, the
// complement insertion and the sealer each need the tree of the text the one
// before left). A tree is kept together with the exact text it was parsed
// from and handed out only for that same text, so a step gets the very tree
// its own parse would have given and every text written stays as it was.
// A tree handed out is the taker's alone: it may change it and the kept one
// is gone. A copied document keeps nothing (it would share the tree).
#include <memory>
#include <string>

namespace fiscora {

class XmlDocument;

class KeptParse {
public:
    KeptParse() = default;
    KeptParse(const KeptParse&) noexcept {}
    KeptParse& operator=(const KeptParse&) noexcept {
        Clear();
        return *this;
    }

    // `tree` is what parsing `text` gave, unchanged since; `written`, when
    // given, is what the tree's xml() gave.
    void Keep(std::shared_ptr<XmlDocument> tree, const std::string& text, std::string written = {});
    // Whether the tree kept is that of `text`.
    bool Holds(const std::string& text) const;
    void Clear();

    // The tree of `text`: the kept one when it is of this text, else `text`
    // parsed anew; null when it does not parse. Nothing stays kept.
    static std::shared_ptr<XmlDocument> TakeOrParse(KeptParse* kept, const std::string& text);
    // The same, with the tree's xml() in `written` when it was kept with it
    // (else `written` is empty: a parsed tree never writes "").
    static std::shared_ptr<XmlDocument> TakeOrParse(KeptParse* kept, const std::string& text, std::string& written);

private:
    std::shared_ptr<XmlDocument> tree_;
    std::string text_;
    std::string written_;  // the tree's xml() when known, else empty
};

// The document's kept tree, for document classes that have one.
template <class Doc>
KeptParse* KeptParseOf(Doc& doc) {
    if constexpr (requires { doc.KeptXmlTree; })
        return &doc.KeptXmlTree;
    else
        return nullptr;
}

} // namespace fiscora
