/*
 * Serves a node list in two modes: a live list reads its parent's libxml2 child chain again on
 * each call, while a fixed list answers from the vector it was built with.
 */
#include "platform/xml/XmlNodeList.h"

#include "platform/xml/XmlDocState.h"

namespace fiscora {

XmlNodeList::XmlNodeList(XmlNodeRef parent) : parent_(std::move(parent)), live_(true) {}
XmlNodeList::XmlNodeList(std::vector<XmlNodeRef> nodes) : nodes_(std::move(nodes)) {}

long XmlNodeList::length() const {
    if (!live_) return static_cast<long>(nodes_.size());
    auto* p = static_cast<xmlNodePtr>(parent_->nodePtr());
    long n = 0;
    for (xmlNodePtr c = p ? p->children : nullptr; c; c = c->next) ++n;
    return n;
}

XmlNodeRef XmlNodeList::item(long index) const {
    if (index < 0) return nullptr;
    if (!live_) return index < static_cast<long>(nodes_.size()) ? nodes_[static_cast<size_t>(index)] : nullptr;
    auto* p = static_cast<xmlNodePtr>(parent_->nodePtr());
    xmlNodePtr c = p ? p->children : nullptr;
    // The walk starts at the first child each time, so looping by index over a live list costs
    // quadratic time; toVector walks the chain once.
    for (long i = 0; c && i < index; ++i) c = c->next;
    return XmlNode::Wrap(parent_->state_, parent_->content(), c);
}

std::vector<XmlNodeRef> XmlNodeList::toVector() const {
    if (!live_) return nodes_;
    std::vector<XmlNodeRef> out;
    auto* p = static_cast<xmlNodePtr>(parent_->nodePtr());
    // The handles are collected before the caller loops, so children may be moved or removed
    // meanwhile.
    for (xmlNodePtr c = p ? p->children : nullptr; c; c = c->next)
        out.push_back(XmlNode::Wrap(parent_->state_, parent_->content(), c));
    return out;
}

} // namespace fiscora
