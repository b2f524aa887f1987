#pragma once
// VB Collection and Scripting.Dictionary of Variants.
//
// Collection: 1-based positions, optional text keys compared without regard
// to case, Add with Before/After (a position or a key). A missing key raises
// 5, a bad position 9, a duplicate key 457. Enumeration (NewEnum, or a
// range-for) survives removal of the current item and of items before it:
// the next item is the one that followed the removed one.
//
// Dictionary: keys are Variants (texts compared case-sensitively unless the
// compare mode is text, numbers by value), insertion-ordered. Add of an
// existing key raises 457; reading Item of a missing key adds it with an
// Empty value, as the scripting runtime does; Remove of a missing key raises
// 32811.
#include "platform/runtime/Strings.h"
#include "platform/runtime/Variant.h"

#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace fiscora {

class Collection : public Object, public std::enable_shared_from_this<Collection> {
public:
    Collection() = default;
    Collection(const Collection&) = delete;
    Collection& operator=(const Collection&) = delete;
    std::string TypeName() const override { return "Collection"; }

    static std::shared_ptr<Collection> Create() { return std::make_shared<Collection>(); }

    // Add(Item, [Key], [Before], [After]). Key: Empty for none, else a text
    // (another type raises 13). Before/After: a position or a key; giving
    // both raises 5.
    void Add(Variant item, const Variant& key = Variant(), const Variant& before = Variant(),
             const Variant& after = Variant());
    // Item(Index): a position (number) or a key (text).
    Variant Item(const Variant& index) const;
    Variant Item(long position) const;
    Variant Item(std::string_view key) const;
    Variant Item(const char* key) const { return Item(std::string_view(key)); }
    Variant Item(const std::string& key) const { return Item(std::string_view(key)); }
    Variant operator()(const Variant& index) const { return Item(index); }
    // The item under `key` into `out`; false (no error) when the key is absent.
    bool TryItem(std::string_view key, Variant& out) const;
    bool ContainsKey(std::string_view key) const;
    void Remove(const Variant& index);
    long Count() const { return static_cast<long>(items_.size()); }
    // Empties the collection (what `Set c = New Collection` does).
    void Clear();

    class Enumerator {
    public:
        // The next item into `out`; false at the end.
        bool Next(Variant& out);
    private:
        friend class Collection;
        struct State { size_t next = 0; };
        const Collection* owner_ = nullptr;
        std::shared_ptr<const Collection> keepAlive_;  // when the collection is shared-owned
        std::shared_ptr<State> state_;
    };
    // The enumerator keeps a shared-owned collection alive; a collection held
    // by value must outlive its enumerators.
    Enumerator NewEnum() const;

    // Range-for support, with the same removal-tolerant semantics.
    class iterator {
    public:
        iterator() = default;
        const Variant& operator*() const { return current_; }
        const Variant* operator->() const { return &current_; }
        iterator& operator++() { advance(); return *this; }
        bool operator==(const iterator& o) const { return done_ == o.done_; }
        bool operator!=(const iterator& o) const { return !(*this == o); }
    private:
        friend class Collection;
        void advance() { done_ = !e_.Next(current_); }
        Enumerator e_;
        Variant current_;
        bool done_ = true;
    };
    iterator begin() const;
    iterator end() const { return iterator(); }

private:
    struct Entry {
        std::string key;    // as given
        bool hasKey = false;
        Variant value;
    };
    size_t PositionOf(const Variant& index, bool forInsert) const;  // 0-based
    void Inserted(size_t pos);
    void Removed(size_t pos);
    static std::string Normalize(std::string_view key) { return UCase(key); }

    std::vector<std::shared_ptr<Entry>> items_;
    std::unordered_map<std::string, std::shared_ptr<Entry>> byKey_;
    mutable std::vector<std::weak_ptr<Enumerator::State>> enumerators_;
};

class Dictionary : public Object {
public:
    std::string TypeName() const override { return "Dictionary"; }
    static std::shared_ptr<Dictionary> Create() { return std::make_shared<Dictionary>(); }

    // Only while the dictionary is empty (else raises 5).
    void SetCompareMode(CompareMethod mode);
    CompareMethod CompareMode() const { return mode_; }

    void Add(const Variant& key, Variant item);
    bool Exists(const Variant& key) const;
    // Reading a missing key adds it with an Empty item.
    Variant Item(const Variant& key);
    // Item(key) = value: replaces, or adds when missing.
    void SetItem(const Variant& key, Variant item);
    void Remove(const Variant& key);
    void RemoveAll();
    long Count() const { return static_cast<long>(entries_.size()); }
    std::vector<Variant> Keys() const;
    std::vector<Variant> Items() const;

private:
    struct Entry {
        Variant key;
        Variant value;
    };
    std::string Normalize(const Variant& key) const;
    CompareMethod mode_ = CompareMethod::Binary;
    std::list<Entry> entries_;
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

} // namespace fiscora
