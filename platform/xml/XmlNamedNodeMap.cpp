/*
 * Presents an element's namespace declarations and attributes as one numbered list, counted anew
 * from libxml2's two lists on each call, so positions shift as attributes come and go. Lookup and
 * removal by name are handed to the element's own handle.
 */
#include "platform/xml/XmlNamedNodeMap.h"

#include "platform/xml/XmlDocState.h"

namespace fiscora {

XmlNamedNodeMap::XmlNamedNodeMap(XmlNodeRef element) : element_(std::move(element)) {}

long XmlNamedNodeMap::length() const {
    auto* e = static_cast<xmlNodePtr>(element_->nodePtr());
    long n = 0;
    for (xmlNsPtr ns = e->nsDef; ns; ns = ns->next) ++n;
    for (xmlAttrPtr a = e->properties; a; a = a->next) ++n;
    return n;
}

XmlNodeRef XmlNamedNodeMap::item(long index) const {
    if (index < 0) return nullptr;
    auto* e = static_cast<xmlNodePtr>(element_->nodePtr());
    // The count runs on across both lists: with two declarations, index 2 is the first attribute.
    long i = 0;
    for (xmlNsPtr ns = e->nsDef; ns; ns = ns->next, ++i)
        if (i == index) return XmlNodeRef(new XmlNode(element_->state_, element_->content(), e, ns));
    for (xmlAttrPtr a = e->properties; a; a = a->next, ++i)
        if (i == index) return XmlNode::Wrap(element_->state_, element_->content(), a);
    return nullptr;
}

XmlNodeRef XmlNamedNodeMap::getNamedItem(std::string_view name) const { return element_->getAttributeNode(name); }

XmlNodeRef XmlNamedNodeMap::removeNamedItem(std::string_view name) {
    // Fetched before the removal, after which the name would no longer find it.
    XmlNodeRef node = element_->getAttributeNode(name);
    if (node) element_->removeAttribute(name);
    return node;
}

} // namespace fiscora
