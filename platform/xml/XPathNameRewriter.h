#pragma once
// Internal to the XML platform: rewrites the name tests of an XPath 1.0
// expression so that selection follows the platform's rule (see XmlNode.h):
//   prefix declared      -> unchanged
//   prefix not declared  -> *[name()='p:local']   (p:* -> *[starts-with(name(),'p:')])
//   no prefix (elements) -> *[name()='local']
// Attribute names without prefix and the namespace axis are left alone.
#include <set>
#include <string>
#include <string_view>

namespace fiscora::xmlimpl {

class XPathNameRewriter {
public:
    static std::string Rewrite(std::string_view expr, const std::set<std::string>& declaredPrefixes);
};

} // namespace fiscora::xmlimpl
