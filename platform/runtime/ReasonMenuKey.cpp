/*
 * Trims the typed text, then tests it in a fixed order: empty, "0", and last each option's code
 * from the front, so the first match wins.
 */
#include "platform/runtime/ReasonMenuKey.h"

#include "platform/runtime/Strings.h"

namespace fiscora {

namespace {
// The number a key of one or two digits stands for; -1 for any other text.
int ReasonKeyNumber(std::string_view key) {
    // At most two digits keeps the result within 0 to 99; "002" gives -1 and can match only a code
    // spelled the same.
    if (key.empty() || key.size() > 2 || key.find_first_not_of("0123456789") != std::string_view::npos) return -1;
    int n = 0;
    for (char c : key) n = n * 10 + (c - '0');
    return n;
}
} // namespace

ReasonMenuKey ReadReasonMenuKey(std::string_view typed, const std::vector<CancellationReasonOption>& options,
                                int selected) {
    const std::string key = Trim(typed);
    ReasonMenuKey answer;
    if (key.empty()) {
        // A `selected` outside the list leaves the answer NotValid.
        if (selected >= 0 && static_cast<size_t>(selected) < options.size()) {
            answer.kind = ReasonMenuKey::Kind::Chosen;
            answer.index = selected;
        }
        return answer;
    }
    if (key == "0") {
        answer.kind = ReasonMenuKey::Kind::Dismissed;
        return answer;
    }
    const int number = ReasonKeyNumber(key);
    for (size_t i = 0; i < options.size(); ++i) {
        const std::string& code = options[i].code;
        // Two texts that are no number both give -1; without `number > 0`, "x" would match a code
        // such as "AB". It also keeps "00" from matching by number.
        if (key == code || (number > 0 && ReasonKeyNumber(code) == number)) {
            answer.kind = ReasonMenuKey::Kind::Chosen;
            answer.index = static_cast<int>(i);
            return answer;
        }
    }
    return answer;
}

std::string ReasonMenuKeys(const std::vector<CancellationReasonOption>& options) {
    std::string keys;
    for (const auto& o : options) keys += (keys.empty() ? "" : ", ") + o.code;
    return keys;
}

} // namespace fiscora
