/*
 * Parses received bytes into an XML tree and hands out text from it wrapped again as ForeignBytes,
 * either one XPath selection at a time or, through ReadFields, several children of one record in a
 * single walk.
 */
#include "platform/xml/ForeignXml.h"

#include "platform/xml/XmlDocument.h"

#include <vector>

namespace fiscora {

std::optional<ForeignXml> ForeignXml::Parse(const ForeignBytes& bytes) {
    if (bytes.Empty()) return std::nullopt;
    auto tree = XmlDocument::Create();
    if (!tree->loadXML(bytes.BytesToParse())) return std::nullopt;
    return ForeignXml(std::move(tree));
}

bool ForeignXml::Has(std::string_view xpath) const { return static_cast<bool>(tree_->selectSingleNode(xpath)); }

ForeignBytes ForeignXml::Text(std::string_view xpath) const {
    const XmlNodeRef node = tree_->selectSingleNode(xpath);
    return node ? ForeignBytes::Received(node->text()) : ForeignBytes();
}

bool ForeignXml::ReadFields(std::string_view recordXpath, std::span<const Field> fields) const {
    const XmlNodeRef record = tree_->selectSingleNode(recordXpath);
    if (!record) return false;
    std::vector<bool> read(fields.size(), false);
    std::size_t left = fields.size();
    for (XmlNodeRef node = record->firstChild(); node && left > 0; node = node->nextSibling()) {
        if (node->nodeType() != XmlNodeType::Element) continue;
        const std::string name = node->nodeName();
        // Each child fills at most one field and a filled field is skipped, so of two children
        // named alike the first one's text stays. The walk ends early once left reaches 0.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (read[i] || name != fields[i].name) continue;
            *fields[i].value = ForeignBytes::Received(node->text());
            read[i] = true;
            --left;
            break;
        }
    }
    return true;
}

} // namespace fiscora
