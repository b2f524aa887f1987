/*
 * Compares an environment variable with a key fixed at build time, once, and keeps the answer for
 * the process's life.
 */
#include "platform/runtime/TestHooks.h"

#include <cstdlib>
#include <string_view>

#ifndef FISCORA_TEST_HOOKS_KEY
#define FISCORA_TEST_HOOKS_KEY ""
#endif

namespace fiscora {

bool TestHooksAsked() {
    static const bool asked = [] {
        const std::string_view key = FISCORA_TEST_HOOKS_KEY;
        const char* given = std::getenv(kTestHooksEnvironment);
        return !key.empty() && given && key == given;
    }();
    return asked;
}

} // namespace fiscora
