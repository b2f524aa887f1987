#pragma once
// What the 3.2 sales loader keeps from one document to the next of a load.
#include "cfdi_v32/clsDocuments.h"
#include "core/load/LoaderSteps.h"

#include <memory>

namespace fiscora {

struct clsDocuments::SalesBatch {
    std::shared_ptr<IHostEngine> engine;
    bool concatComments = false;                      // "CFDConcatDescriptionAndComments"
    loader::LineComplementDefinition lineComplement;  // the current document's customer's
};

} // namespace fiscora
