#pragma once
// The keyed collection behind every collection class of the data model: an
// ordered list of elements of one class, each optionally filed under a text
// key (unique, compared without regard to case), reached by 1-based position,
// by key or by enumeration in the order of addition.
//
// The collection classes differ only in how `Add` chooses the key of a new
// element (`KeyForm`) and in what `Item` does with a key or position that is
// not there (`MissingItem`); both are template parameters here.
#include "platform/runtime/ComError.h"
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fiscora {

enum class KeyForm {
    // Filed under Key; "IDNew" is not special.
    Plain,
    // "IDNew" becomes "ID" + n, n counting up from Count until the key is free.
    NumberedFromCount,
    // "IDNew" becomes "IDNew" + n, n counting up from 1 while some element's
    // Key field equals it exactly.
    NumberedByElementKeys,
    // "IDNew" becomes "ID" + n, n counting down from -1 until the key is free.
    NumberedDownwards,
    // Filed under the optional second argument, or without a collection key
    // when that is empty; the element's Key field is always the first argument.
    OptionalKey,
    // Never filed under a collection key: reached by position or enumeration.
    NoKey,
};

enum class MissingItem {
    Nothing,  // Item gives an empty pointer for a missing key or bad position
    Raise,    // Item raises 5 (missing key) or 9 (position out of range)
};

namespace keyed {
// Key text folded for comparison without regard to case.
std::string FoldKey(std::string_view key);
// The index selects by position (a number) rather than by key (a text).
bool IsPosition(const Variant& index);
} // namespace keyed

template <class T, KeyForm Form, MissingItem Missing>
class KeyedCollection : public Object {
    struct Entry {
        std::shared_ptr<T> item;
        std::string key;  // folded collection key; empty when filed without one
    };

public:
    using element_type = T;
    using pointer = std::shared_ptr<T>;

    // Creates an element, sets its Key and files it as the form says. In the
    // numbered forms "IDNew" is replaced by the generated key, which is also
    // written back into `Key` (even when filing then fails).
    pointer Add(std::string& Key) { return AddImpl(Key, std::string()); }
    pointer Add(const std::string& Key) {
        std::string k = Key;
        return AddImpl(k, std::string());
    }
    pointer Add(const char* Key) { return Add(std::string(Key ? Key : "")); }
    // The optional-key form: `sKey` is the collection key (none when empty).
    pointer Add(const std::string& Key, const std::string& sKey)
        requires(Form == KeyForm::OptionalKey)
    {
        std::string k = Key;
        return AddImpl(k, sKey);
    }

    // A number selects by 1-based position, a text by key.
    pointer Item(const Variant& vntIndexKey) const {
        if constexpr (Missing == MissingItem::Nothing) {
            try {
                return Lookup(vntIndexKey);
            } catch (const ComError&) {
                return nullptr;
            }
        } else {
            return Lookup(vntIndexKey);
        }
    }
    pointer operator()(const Variant& vntIndexKey) const { return Item(vntIndexKey); }

    int32_t Count() const { return static_cast<int32_t>(entries_.size()); }

    // Removes the element at that position or under that key; raises 5 or 9
    // like the raising Item in every collection.
    void Remove(const Variant& vntIndexKey) {
        const size_t i = IndexOf(vntIndexKey);
        if (!entries_[i].key.empty()) byKey_.erase(entries_[i].key);
        takenDownTo_ = 0;  // a gap may have opened
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    }

    // Snapshot of the elements in position order (for-each over it survives
    // changes to the collection).
    std::vector<pointer> NewEnum() const {
        std::vector<pointer> out;
        out.reserve(entries_.size());
        for (const auto& e : entries_) out.push_back(e.item);
        return out;
    }

    // Range-for over the elements in position order; a loop that adds or
    // removes elements walks NewEnum() instead.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = pointer;
        using difference_type = std::ptrdiff_t;
        using reference = const pointer&;
        const_iterator() = default;
        explicit const_iterator(typename std::vector<Entry>::const_iterator it) : it_(it) {}
        reference operator*() const { return it_->item; }
        const_iterator& operator++() { ++it_; return *this; }
        const_iterator operator++(int) { auto t = *this; ++it_; return t; }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.it_ == b.it_; }
    private:
        typename std::vector<Entry>::const_iterator it_;
    };
    const_iterator begin() const { return const_iterator(entries_.begin()); }
    const_iterator end() const { return const_iterator(entries_.end()); }

protected:
    // Removes every element, taking the first one once for each element.
    void RemoveAllFromFirst() {
        const int32_t n = Count();
        for (int32_t i = 0; i < n; ++i) Remove(Variant(int32_t{1}));
    }

private:
    pointer AddImpl(std::string& Key, const std::string& sKey) {
        if constexpr (Form == KeyForm::NumberedFromCount) {
            if (Key == "IDNew") {
                int64_t n = Count();
                while (Has("ID" + std::to_string(n))) ++n;
                Key = "ID" + std::to_string(n);
            }
        } else if constexpr (Form == KeyForm::NumberedByElementKeys) {
            if (Key == "IDNew") {
                int64_t n = 1;
                while (AnyElementKeyIs("IDNew" + std::to_string(n))) ++n;
                Key = "IDNew" + std::to_string(n);
            }
        } else if constexpr (Form == KeyForm::NumberedDownwards) {
            if (Key == "IDNew") {
                // Every key from ID-1 down to ID<takenDownTo_> is known to be
                // taken as long as nothing was removed, so the search can
                // start below them.
                int64_t n = takenDownTo_ - 1;
                while (Has("ID" + std::to_string(n))) --n;
                Key = "ID" + std::to_string(n);
                takenDownTo_ = n;
            }
        }
        auto element = std::make_shared<T>();
        element->Key = Key;

        std::string collectionKey;
        if constexpr (Form == KeyForm::OptionalKey) {
            collectionKey = sKey;
        } else if constexpr (Form != KeyForm::NoKey) {
            collectionKey = Key;
        }
        // VB's Collection files an empty key as no key at all.
        std::string folded = collectionKey.empty() ? std::string() : keyed::FoldKey(collectionKey);
        if (!folded.empty()) {
            if (byKey_.count(folded)) RaiseError(vberr::KeyAlreadyAssociated);
            byKey_.emplace(folded, element);
        }
        entries_.push_back(Entry{element, std::move(folded)});
        return element;
    }

    bool Has(const std::string& key) const { return byKey_.count(keyed::FoldKey(key)) != 0; }

    bool AnyElementKeyIs(const std::string& key) const {
        for (const auto& e : entries_)
            if (e.item->Key == key) return true;
        return false;
    }

    size_t IndexOf(const Variant& index) const {
        if (keyed::IsPosition(index)) {
            const int32_t pos = CLng(index);
            if (pos < 1 || pos > Count()) RaiseError(vberr::SubscriptOutOfRange);
            return static_cast<size_t>(pos - 1);
        }
        if (!index.IsString()) RaiseError(vberr::InvalidProcedureCall);
        const std::string folded = keyed::FoldKey(index.AsString());
        if (!folded.empty()) {
            for (size_t i = 0; i < entries_.size(); ++i)
                if (entries_[i].key == folded) return i;
        }
        RaiseError(vberr::InvalidProcedureCall);
    }

    pointer Lookup(const Variant& index) const {
        if (keyed::IsPosition(index)) return entries_[IndexOf(index)].item;
        if (!index.IsString()) RaiseError(vberr::InvalidProcedureCall);
        auto it = byKey_.find(keyed::FoldKey(index.AsString()));
        if (it == byKey_.end()) RaiseError(vberr::InvalidProcedureCall);
        return it->second;
    }

    std::vector<Entry> entries_;
    std::unordered_map<std::string, pointer> byKey_;
    // Downward numbering: the keys ID-1 .. ID<takenDownTo_> are all taken (0: none known).
    int64_t takenDownTo_ = 0;
};

} // namespace fiscora
