#include "core/service/cStringBuilder.h"

#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"

namespace fiscora {

void cStringBuilder::Append(std::string_view text) {
    if (text.empty()) return;
    const int64_t n = Len(text);
    const int64_t needed = static_cast<int64_t>(length_) + n;
    if (needed * 2 > INT32_MAX) RaiseError(vberr::Overflow);
    if (needed > capacity_) {
        int64_t cap = capacity_;
        while (cap < needed) cap += kChunkSize;
        if (cap * 2 > INT32_MAX) RaiseError(vberr::Overflow);
        capacity_ = static_cast<int32_t>(cap);
        // Room for the chunk in bytes; UTF-8 may need more, which the string
        // then grows on its own.
        text_.reserve(static_cast<size_t>(capacity_));
    }
    text_.append(text);
    length_ = static_cast<int32_t>(needed);
}

} // namespace fiscora
