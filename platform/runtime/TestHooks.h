#pragma once
// Whether a test asked for the hooks a test drives a process with (the named
// stop points of a stamp, FISCORA_STAMP_KILL_AT; the power-cut layer,
// FISCORA_CRASH_LAYER): only when the environment's FISCORA_TEST_HOOKS also
// names the build tree this program was built in, which the tests set
// alongside the hook's own variable. A hook's variable alone (a stray one in
// a person's environment) changes nothing.
namespace fiscora {

inline constexpr const char* kTestHooksEnvironment = "FISCORA_TEST_HOOKS";

// Read once per process.
bool TestHooksAsked();

} // namespace fiscora
