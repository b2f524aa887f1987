#pragma once
// A VB array of Variants held in a Variant (`Array(a, b)`): the argument list
// of a call by name. Elements keep their written order; `LBound` is 0.
#include "platform/runtime/Variant.h"

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace fiscora {

class VariantArray : public Object {
public:
    VariantArray() = default;
    explicit VariantArray(std::vector<Variant> items) : items(std::move(items)) {}
    VariantArray(std::initializer_list<Variant> list) : items(list) {}
    std::string TypeName() const override { return "Variant()"; }

    // UBound: the last index (-1 when empty).
    long UBound() const { return static_cast<long>(items.size()) - 1; }

    std::vector<Variant> items;
};

// `Array(...)` as a Variant.
inline Variant MakeArray(std::vector<Variant> items) {
    return Variant(std::make_shared<VariantArray>(std::move(items)));
}

// The array a Variant holds, or null when it holds none.
inline std::shared_ptr<VariantArray> AsArray(const Variant& v) {
    if (!v.IsObject()) return nullptr;
    return std::dynamic_pointer_cast<VariantArray>(v.AsObject());
}

} // namespace fiscora
