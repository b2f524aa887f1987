/*
 * Stores named Variant inputs for document lines and keeps the keyed collections that hold lines
 * and tax details. Names and keys are folded to upper case at each lookup, so case doesn't matter,
 * while the spelling first given is kept for reading back. A line asks its calculator for the unit
 * coefficient through a weak pointer, which the line collection passes to each line it creates.
 */
#include "platform/engine/DocCalc.h"

#include "platform/runtime/ComError.h"

#include <cctype>

namespace fiscora {

namespace {
std::string Upper(const std::string& s) {
    std::string u = s;
    // The cast to unsigned char matters because toupper is undefined for negative char values,
    // which bytes of accented text can be.
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}
} // namespace

void DocPropertyBag::Set(const std::string& name, const Variant& value) {
    std::string k = Upper(name);
    auto it = values_.find(k);
    if (it == values_.end()) {
        values_.emplace(k, value);
        // Recorded on the first set only: Set("Quantity") and then Set("QUANTITY") leaves one
        // value and the one name "Quantity".
        order_.push_back(name);
    } else {
        it->second = value;
    }
}

Variant DocPropertyBag::Get(const std::string& name) const {
    auto it = values_.find(Upper(name));
    return it == values_.end() ? Variant() : it->second;
}

bool DocPropertyBag::Has(const std::string& name) const { return values_.count(Upper(name)) != 0; }

double DocPropertyBag::Num(const std::string& name) const {
    Variant v = Get(name);
    if (v.IsNull() || v.IsEmpty()) return 0.0;
    // Empty text counts as 0 here, so it never reaches the conversion.
    if (v.IsString() && v.AsString().empty()) return 0.0;
    return CDbl(v);
}

int32_t DocPropertyBag::Int(const std::string& name) const {
    Variant v = Get(name);
    if (v.IsNull() || v.IsEmpty()) return 0;
    if (v.IsString() && v.AsString().empty()) return 0;
    return CLng(v);
}

std::string DocPropertyBag::Text(const std::string& name) const { return Str(Get(name)); }

bool DocPropertyBag::Flag(const std::string& name) const {
    Variant v = Get(name);
    if (v.IsNull() || v.IsEmpty()) return false;
    return CBool(v);
}

std::shared_ptr<DocPropertyBag> DocPropertyBags::Add(const std::string& key) {
    if (Item(key)) RaiseError(vberr::KeyAlreadyAssociated, "Esta clave ya est\xC3\xA1 asociada a un elemento de esta colecci\xC3\xB3n");
    auto b = std::make_shared<DocPropertyBag>();
    b->Key = key;
    items_.push_back(b);
    return b;
}

std::shared_ptr<DocPropertyBag> DocPropertyBags::Item(const std::string& key) const {
    std::string k = Upper(key);
    // Keys are read from the elements at each search, so an element whose Key was changed after
    // Add is found under the new one.
    for (auto& b : items_)
        if (Upper(b->Key) == k) return b;
    return nullptr;
}

std::shared_ptr<DocPropertyBag> DocPropertyBags::Item(long position) const {
    if (position < 1 || position > Count()) RaiseError(vberr::SubscriptOutOfRange);
    return items_[static_cast<std::size_t>(position - 1)];
}

double DocItem::DefaultCoefUnit() const {
    auto owner = owner_.lock();
    // With no calculator, or one already destroyed, the coefficient is the neutral 1.
    if (!owner) return 1.0;
    return owner->DefaultCoefUnit(*this);
}

std::shared_ptr<DocItem> DocItems::Add(const std::string& key) {
    // Tested before the line is created, so a refused key leaves the collection as it was.
    if (Item(key)) RaiseError(vberr::KeyAlreadyAssociated, "Esta clave ya est\xC3\xA1 asociada a un elemento de esta colecci\xC3\xB3n");
    auto item = std::make_shared<DocItem>(owner_);
    item->Key = key;
    items_.push_back(item);
    return item;
}

std::shared_ptr<DocItem> DocItems::Item(const std::string& key) const {
    std::string k = Upper(key);
    for (auto& i : items_)
        if (Upper(i->Key) == k) return i;
    return nullptr;
}

} // namespace fiscora
