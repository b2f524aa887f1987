#pragma once
// What the 3.2 document's output and file members do differently from the
// other versions' (core/DocumentOutput.h).
#include "core/DocumentOutput.h"

namespace fiscora {

const output::DocumentOutputProfile& OutputProfile32();

} // namespace fiscora
