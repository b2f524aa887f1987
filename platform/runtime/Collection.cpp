/*
 * Implements two Variant containers, one ordered by position with optional text keys, the other
 * keyed by Variants and kept in insertion order. The first shares each keyed entry between a
 * vector and a key map, so an insert or removal updates both and then shifts the cursors of the
 * live enumerators. The second keeps its entries in a list and finds them through an index of
 * normalised key strings. In both, the same normalising must serve storing and lookup, or a stored
 * key would not be found again.
 */
#include "platform/runtime/Collection.h"

#include "platform/runtime/ComError.h"

#include <algorithm>
#include <cstring>

namespace fiscora {

// ---------------------------------------------------------------------------
// Collection

size_t Collection::PositionOf(const Variant& index, bool forInsert) const {
    // Text is taken as a key even when it looks like a number: "2" is looked up in the map, not
    // converted to a position.
    if (index.IsString()) {
        auto it = byKey_.find(Normalize(index.AsString()));
        if (it == byKey_.end()) RaiseError(vberr::InvalidProcedureCall);
        // The map gives the entry but not its place, so the vector is scanned for the same
        // pointer. This makes a removal or a Before/After by key linear in the number of items.
        for (size_t i = 0; i < items_.size(); ++i)
            if (items_[i] == it->second) return i;
        RaiseError(vberr::InvalidProcedureCall);
    }
    if (index.IsNull()) RaiseError(vberr::InvalidUseOfNull);
    if (index.IsObject()) RaiseError(vberr::TypeMismatch);
    long pos = CLng(index);
    (void)forInsert;
    // Positions run from 1 to Count and the result from 0: with three items, 3 gives 2, while 0
    // and 4 raise.
    if (pos < 1 || pos > Count()) RaiseError(vberr::SubscriptOutOfRange);
    return static_cast<size_t>(pos - 1);
}

// A cursor's next is the 0-based index of the item to hand out next. An insert below it moves that
// item up, so the cursor follows: with next at 2, an insert at 0 makes it 3. An insert exactly at
// next leaves the cursor alone, and the new item comes out next. States of enumerators that are
// gone are dropped on the way.
void Collection::Inserted(size_t pos) {
    for (auto it = enumerators_.begin(); it != enumerators_.end();) {
        if (auto s = it->lock()) {
            if (pos < s->next) ++s->next;
            ++it;
        } else {
            it = enumerators_.erase(it);
        }
    }
}

// Takes the index the item had before it was erased. With A, B, C and B just handed out, next is
// 2; removing B at index 1 makes it 1, where C now stands. A removal at next or later needs no
// shift, since the following item slides into place.
void Collection::Removed(size_t pos) {
    for (auto it = enumerators_.begin(); it != enumerators_.end();) {
        if (auto s = it->lock()) {
            if (pos < s->next) --s->next;
            ++it;
        } else {
            it = enumerators_.erase(it);
        }
    }
}

// The checks that raise all come before the first change to the items, so a refused Add leaves the
// collection as it was.
void Collection::Add(Variant item, const Variant& key, const Variant& before, const Variant& after) {
    std::string k;
    if (!key.IsEmpty()) {
        if (!key.IsString()) RaiseError(vberr::TypeMismatch);
        k = key.AsString();
    }
    bool hasBefore = !before.IsEmpty(), hasAfter = !after.IsEmpty();
    if (hasBefore && hasAfter) RaiseError(vberr::InvalidProcedureCall);
    std::string norm = Normalize(k);
    if (!key.IsEmpty() && byKey_.count(norm)) RaiseError(vberr::KeyAlreadyAssociated);
    // Without Before or After the item goes to the end. Before 2 inserts at index 1, After 2 at
    // index 2.
    size_t pos = items_.size();
    if (hasBefore) pos = PositionOf(before, true);
    else if (hasAfter) pos = PositionOf(after, true) + 1;
    auto e = std::make_shared<Entry>(Entry{k, !key.IsEmpty(), std::move(item)});
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(pos), e);
    if (!key.IsEmpty()) byKey_.emplace(std::move(norm), e);
    Inserted(pos);
}

Variant Collection::Item(const Variant& index) const {
    return items_[PositionOf(index, false)]->value;
}

Variant Collection::Item(long position) const {
    if (position < 1 || position > Count()) RaiseError(vberr::SubscriptOutOfRange);
    return items_[static_cast<size_t>(position - 1)]->value;
}

Variant Collection::Item(std::string_view key) const {
    // Goes straight to the entry through the map, without the scan PositionOf makes.
    auto it = byKey_.find(Normalize(key));
    if (it == byKey_.end()) RaiseError(vberr::InvalidProcedureCall);
    return it->second->value;
}

bool Collection::TryItem(std::string_view key, Variant& out) const {
    auto it = byKey_.find(Normalize(key));
    if (it == byKey_.end()) return false;
    out = it->second->value;
    return true;
}

bool Collection::ContainsKey(std::string_view key) const { return byKey_.count(Normalize(key)) != 0; }

void Collection::Remove(const Variant& index) {
    size_t pos = PositionOf(index, false);
    // This copy of the pointer keeps the entry alive until the function returns, so the map, the
    // vector and the cursors already agree before the entry can be destroyed here.
    auto e = items_[pos];
    if (e->hasKey) byKey_.erase(Normalize(e->key));
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(pos));
    Removed(pos);
}

void Collection::Clear() {
    // Items go one at a time from the end so that live enumerators hear of each removal. Their
    // cursors come down to 0, and items added afterwards are enumerated from the first.
    while (!items_.empty()) {
        size_t last = items_.size() - 1;
        if (items_[last]->hasKey) byKey_.erase(Normalize(items_[last]->key));
        items_.pop_back();
        Removed(last);
    }
}

Collection::Enumerator Collection::NewEnum() const {
    Enumerator e;
    e.owner_ = this;
    // Null for a collection that no shared_ptr owns; the enumerator then has only the raw pointer.
    e.keepAlive_ = weak_from_this().lock();
    e.state_ = std::make_shared<Enumerator::State>();
    // Dropped here too, because repeated loops over a collection that does not change would
    // otherwise pile up dead states.
    std::erase_if(enumerators_, [](const auto& w) { return w.expired(); });
    enumerators_.push_back(e.state_);
    return e;
}

bool Collection::Enumerator::Next(Variant& out) {
    if (!owner_ || !state_) return false;
    // The size is read afresh at each call, so items appended during a loop are reached as well.
    if (state_->next >= owner_->items_.size()) return false;
    out = owner_->items_[state_->next]->value;
    ++state_->next;
    return true;
}

Collection::iterator Collection::begin() const {
    iterator it;
    it.e_ = NewEnum();
    // Loads the first item, so an empty collection gives an iterator already equal to end().
    it.advance();
    return it;
}

// ---------------------------------------------------------------------------
// Dictionary

namespace {
constexpr long kElementNotFound = 32811;
}

// The leading letter or sign keeps the types apart: the text "1" becomes "S1" and cannot meet the
// number 1, whose key starts with "#". An Integer 1 and a Double 1 share one key, as both pass
// through CDbl.
std::string Dictionary::Normalize(const Variant& key) const {
    switch (key.Type()) {
    case VarType::Empty: return "E";
    case VarType::Null: return "N";
    case VarType::String: return "S" + (mode_ == CompareMethod::Text ? UCase(key.AsString()) : key.AsString());
    case VarType::Object: {
        char buf[32];
        const void* p = key.AsObject().get();
        // Objects are keyed by the bytes of their address, so two objects with equal contents are
        // still two keys.
        std::memcpy(buf, &p, sizeof p);
        return "O" + std::string(buf, sizeof p);
    }
    case VarType::Date: return "D" + DoubleToText(key.AsDate().days);
    default: return "#" + DoubleToText(CDbl(key));  // numbers (and Booleans) by value
    }
}

void Dictionary::SetCompareMode(CompareMethod mode) {
    // Keys already indexed were normalised under the old mode and might not be found under a new
    // one.
    if (!entries_.empty()) RaiseError(vberr::InvalidProcedureCall);
    mode_ = mode;
}

void Dictionary::Add(const Variant& key, Variant item) {
    std::string k = Normalize(key);
    if (index_.count(k)) RaiseError(vberr::KeyAlreadyAssociated);
    entries_.push_back(Entry{key, std::move(item)});
    // List iterators stay valid while other entries come and go, so the index can hold them.
    index_.emplace(std::move(k), std::prev(entries_.end()));
}

bool Dictionary::Exists(const Variant& key) const { return index_.count(Normalize(key)) != 0; }

// Exists tests for a key without this side effect on Count.
Variant Dictionary::Item(const Variant& key) {
    std::string k = Normalize(key);
    auto it = index_.find(k);
    if (it != index_.end()) return it->second->value;
    entries_.push_back(Entry{key, Variant()});
    index_.emplace(std::move(k), std::prev(entries_.end()));
    return Variant();
}

void Dictionary::SetItem(const Variant& key, Variant item) {
    std::string k = Normalize(key);
    auto it = index_.find(k);
    if (it != index_.end()) {
        // Only the value changes; the entry keeps its place in the order and its key as first
        // given.
        it->second->value = std::move(item);
        return;
    }
    entries_.push_back(Entry{key, std::move(item)});
    index_.emplace(std::move(k), std::prev(entries_.end()));
}

void Dictionary::Remove(const Variant& key) {
    auto it = index_.find(Normalize(key));
    if (it == index_.end()) RaiseError(kElementNotFound, "No se encontr\xC3\xB3 el elemento");
    // The entry goes first, because the iterator that leads to it is stored in the index node
    // erased next.
    entries_.erase(it->second);
    index_.erase(it);
}

void Dictionary::RemoveAll() {
    entries_.clear();
    index_.clear();
}

// Walks the same list as Items, so the key and the item at the same index belong together.
std::vector<Variant> Dictionary::Keys() const {
    std::vector<Variant> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.key);
    return out;
}

std::vector<Variant> Dictionary::Items() const {
    std::vector<Variant> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.value);
    return out;
}

} // namespace fiscora
