#pragma once
// A text collected piece by piece. The capacity grows in whole chunks of
// 8192 characters, so a long text appended one character at a time is
// reallocated only once per chunk.
#include <cstdint>
#include <string>
#include <string_view>

namespace fiscora {

class cStringBuilder {
public:
    static constexpr int32_t kChunkSize = 8192;  // characters

    // Raises 6 (overflow) when the size would pass the 32-bit byte count the
    // buffer keeps (two bytes per character); the content is left as it was.
    void Append(std::string_view text);
    // The text collected so far; the buffer stays as it is.
    std::string toString() const { return text_; }

    int32_t Length() const { return length_; }      // characters in use
    int32_t Capacity() const { return capacity_; }  // characters

private:
    std::string text_;
    int32_t length_ = 0;
    int32_t capacity_ = 0;
};

} // namespace fiscora
