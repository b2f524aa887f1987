#pragma once
// Small helpers the output, mail and file members of the 4.0 document share
// (and the 3.3/3.2 documents will).
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <exception>
#include <string>

namespace fiscora::output {

// A host value as a 32-bit number through the engine (Null and "" give 0).
int32_t AsLong(IHostEngine& engine, const Variant& v);
// A value as text; Null and Empty give "".
std::string AsText(const Variant& v);
// False for a text that cannot name a file at all (control characters,
// wildcards, quotes, angle brackets, pipes).
bool IsQueryablePath(const std::string& path);
// A usable path that names an existing file.
bool PresentFile(const std::string& path);
// The description of an error as a message box shows it.
std::string ErrorText(const std::exception& e);

} // namespace fiscora::output
