#pragma once
// What the 3.3 document's output, mail and file members do differently from
// the other versions' (core/output/DocumentOutput.h).
#include "core/output/DocumentOutput.h"

namespace fiscora {

const output::DocumentOutputProfile& OutputProfile33();

} // namespace fiscora
