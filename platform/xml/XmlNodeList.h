#pragma once
// A list of nodes: either the live children of a node (childNodes) or the
// fixed result of a selection (selectNodes). Positions count from 0.
#include "platform/xml/XmlNode.h"

#include <memory>
#include <vector>

namespace fiscora {

class XmlNodeList : public Object {
public:
    // Live list of parent's children.
    explicit XmlNodeList(XmlNodeRef parent);
    // Fixed list.
    explicit XmlNodeList(std::vector<XmlNodeRef> nodes);
    std::string TypeName() const override { return "IXMLDOMNodeList"; }

    long length() const;
    // The node at the position, or null outside 0 .. length-1.
    XmlNodeRef item(long index) const;

    // Range-for over a snapshot.
    std::vector<XmlNodeRef> toVector() const;

private:
    XmlNodeRef parent_;
    std::vector<XmlNodeRef> nodes_;
    bool live_ = false;
};

} // namespace fiscora
