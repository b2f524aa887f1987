/*
 * Gives filing and lookup one shared key folding, and tells positions from keys.
 */
#include "model/KeyedCollection.h"

#include "platform/runtime/Strings.h"

namespace fiscora::keyed {

std::string FoldKey(std::string_view s) { return CaseFoldKey(s); }

bool IsPosition(const Variant& index) { return index.IsNumber(); }

} // namespace fiscora::keyed
