#pragma once
// The live attributes of an element: namespace declarations first (as
// "xmlns" / "xmlns:p" attributes, in the order written), then the other
// attributes in their order. Positions count from 0.
#include "platform/xml/XmlNode.h"

#include <memory>
#include <string_view>

namespace fiscora {

class XmlNamedNodeMap : public Object {
public:
    explicit XmlNamedNodeMap(XmlNodeRef element);
    std::string TypeName() const override { return "IXMLDOMNamedNodeMap"; }

    long length() const;
    XmlNodeRef item(long index) const;
    XmlNodeRef getNamedItem(std::string_view name) const;
    // Removes and returns the attribute, or null when there is none.
    XmlNodeRef removeNamedItem(std::string_view name);

private:
    XmlNodeRef element_;
};

} // namespace fiscora
