/*
 * Parses markup meant for a voucher by wrapping it in a temporary root that repeats the xmlns
 * declarations of the voucher's root, then returns the nodes inside.
 */
#include "cfdi_v32/XmlFragment.h"

#include "core/common/modMain.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNamedNodeMap.h"
#include "platform/xml/XmlNodeList.h"

namespace fiscora::cfdi32 {

bool ParseMarkupFragment(const XmlDocument& voucher, const std::string& markup, std::vector<XmlNodeRef>& nodes,
                         std::string& reason) {
    std::string declarations;
    if (auto root = voucher.documentElement()) {
        auto attributes = root->attributes();
        for (long i = 0; i < attributes->length(); ++i) {
            auto a = attributes->item(i);
            const std::string name = a->nodeName();
            if (name.rfind("xmlns", 0) != 0) continue;
            std::string value = a->text();
            // The value was read unescaped, so an & in it would break the wrapper's start tag.
            XmlEscape(value);
            declarations += " " + name + "=\"" + value + "\"";
        }
    }
    auto fragment = XmlDocument::Create();
    if (!fragment->loadXML("<v32Fragment" + declarations + ">" + markup + "</v32Fragment>")) {
        reason = fragment->parseError().reason;
        nodes.clear();
        return false;
    }
    // Nodes aren't filtered by type, so text can come back beside elements.
    nodes = fragment->documentElement()->childNodes()->toVector();
    return true;
}

} // namespace fiscora::cfdi32
