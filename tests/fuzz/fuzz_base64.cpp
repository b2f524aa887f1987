// libFuzzer target: the Base64 decoders must refuse bad text with an error,
// never a crash, and what the encoder writes must decode to the same bytes.
#include "core/common/modBase64.h"

#include "platform/runtime/ComError.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The strict table-driven decoder: a text or an error, never a crash.
    try {
        (void)fiscora::DecodeBase64ToText(text);
    } catch (const fiscora::ComError&) {
    }

    // The typed-value decoder: bytes or an error, never a crash.
    try {
        (void)fiscora::DecodeBase64(text);
    } catch (const fiscora::ComError&) {
    }

    // Round trip of arbitrary bytes through the encoder and both decoders.
    if (size == 0) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    const std::string encoded = fiscora::EncodeBase64(bytes);
    if (fiscora::DecodeBase64(encoded) != bytes) __builtin_trap();
    const std::vector<uint8_t> strict = fiscora::DecodeBase64Bytes(encoded);
    if (strict != bytes) __builtin_trap();
    return 0;
}
