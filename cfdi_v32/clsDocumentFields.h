#pragma once
// The table of the 3.2 document's public fields by name, in interface order
// (clsDocument_ByName.cpp); `Value` answers its template names through it.
#include "cfdi_v32/clsDocument.h"
#include "platform/runtime/CallByName.h"

#include <vector>

namespace fiscora {

const std::vector<FieldBinding<clsDocument>>& clsDocumentFieldBindings();

} // namespace fiscora
