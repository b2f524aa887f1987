#pragma once
// The statement translator before its tokens became views into the text,
// for the tests that compare it with SqlTranslator.
#include <string>
#include <string_view>
#include <vector>

namespace fiscora::reference {

struct ReferenceSqlTranslator {
    static std::string Translate(std::string_view sql);
    static std::vector<std::string> TranslateBatch(std::string_view sql);
};

} // namespace fiscora::reference
