/*
 * Checks and produces GUID text, and keeps the one generator that the process shares. The shared
 * pointer is read and replaced under a mutex, but callers get their own copy and call NewGuid
 * after the lock is released. A generator that is replaced meanwhile therefore stays alive until
 * its last user lets go.
 */
#include "platform/runtime/Uuid.h"

#include "platform/runtime/ComError.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <random>

namespace fiscora {

namespace {
std::mutex gUuidMutex;
std::shared_ptr<IUuidGenerator> gUuid;
} // namespace

bool IsUuidText(std::string_view text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

std::string RandomUuidGenerator::NewGuid() {
    static thread_local std::random_device device;
    std::array<uint8_t, 16> b{};
    for (size_t i = 0; i < b.size(); i += 4) {
        const uint32_t r = device();
        // Each 32-bit draw fills four bytes, lowest byte first.
        for (size_t k = 0; k < 4; ++k) b[i + k] = static_cast<uint8_t>(r >> (8 * k));
    }
    // The high half is overwritten and the low half stays random: 0xAB becomes 0x4B.
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < b.size(); ++i) {
        // These byte positions put the dashes at text offsets 8, 13, 18 and 23, where IsUuidText
        // expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[b[i] >> 4];
        out += kHex[b[i] & 0xF];
    }
    return out;
}

std::string ScriptedUuidGenerator::NewGuid() {
    if (answers.empty()) RaiseError(vberr::InvalidProcedureCall, "No scripted GUID left");
    std::string next = answers.front();
    answers.pop_front();
    return next;
}

std::shared_ptr<IUuidGenerator> CurrentUuidGenerator() {
    std::lock_guard lock(gUuidMutex);
    if (!gUuid) gUuid = std::make_shared<RandomUuidGenerator>();
    return gUuid;
}

// A null pointer brings back the default, since the next CurrentUuidGenerator call then makes a
// new random one.
void SetUuidGenerator(std::shared_ptr<IUuidGenerator> generator) {
    std::lock_guard lock(gUuidMutex);
    gUuid = std::move(generator);
}

} // namespace fiscora
