#pragma once
// The statement translator and a query's literal lifting as they stood
// before they read views of the text, for the tests that compare them with
// SqlTranslator and LiftComparedLiterals.
#include "platform/runtime/Variant.h"

#include <string>
#include <string_view>
#include <vector>

namespace fiscora::reference {

struct ReferenceSqlTranslator {
    static std::string Translate(std::string_view sql);
    static std::vector<std::string> TranslateBatch(std::string_view sql);
};

// A translated query's compared literals as parameters, as lifted before.
struct ReferenceLifted {
    std::string text;
    std::vector<Variant> values;
};
ReferenceLifted ReferenceLiftComparedLiterals(const std::string& sql);

} // namespace fiscora::reference
