#pragma once
// Markup put into a 3.2 voucher as elements (a line's complement, the
// customer's complement): parsed on its own within the namespaces the
// voucher's root declares, so a prefix declared there may be used.
#include "platform/xml/XmlNode.h"

#include <string>
#include <vector>

namespace fiscora {
class XmlDocument;
namespace cfdi32 {

// The top-level nodes of `markup`, parsed as a fragment inside the
// namespace declarations of `voucher`'s root; false, with the parser's
// reason, when it is not well-formed.
bool ParseMarkupFragment(const XmlDocument& voucher, const std::string& markup, std::vector<XmlNodeRef>& nodes,
                         std::string& reason);

} // namespace cfdi32
} // namespace fiscora
