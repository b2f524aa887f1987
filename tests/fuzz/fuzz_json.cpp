// libFuzzer target: the JSON reader must never crash, hang or leak, whatever
// the bytes, and must always leave a tree it can walk.
#include "core/service/JSON.h"

#include "platform/runtime/Collection.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Touches every value of the tree so that a dangling or malformed node shows.
size_t Walk(const fiscora::Variant& v, int depth) {
    if (depth > fiscora::kJsonMaxDepth + 2) __builtin_trap();
    if (!v.IsObject() || v.IsNothing()) return fiscora::Str(v.IsNull() ? fiscora::Variant("") : v).size();
    size_t n = 0;
    if (auto d = v.As<fiscora::Dictionary>()) {
        for (const auto& key : d->Keys()) n += Walk(d->Item(key), depth + 1) + fiscora::Str(key).size();
    } else if (auto c = v.As<fiscora::Collection>()) {
        for (long i = 1; i <= c->Count(); ++i) n += Walk(c->Item(fiscora::Variant(static_cast<int32_t>(i))), depth + 1);
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    fiscora::ObjectRef tree = fiscora::ParseJson(text);
    const std::string errors = fiscora::GetParserErrors();
    if (!tree && errors != "Invalid JSON") __builtin_trap();
    if (tree) Walk(fiscora::Variant(tree), 0);
    return 0;
}
