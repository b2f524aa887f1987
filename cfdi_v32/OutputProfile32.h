#pragma once
// What the 3.2 document's output and file members do differently from the
// other versions' (core/output/DocumentOutput.h).
#include "core/output/DocumentOutput.h"

namespace fiscora {

const output::DocumentOutputProfile& OutputProfile32();

} // namespace fiscora
