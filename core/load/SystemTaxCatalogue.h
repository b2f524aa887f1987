#pragma once
// The host's whole tax catalogue (clsDocumentTaxDetails::LoadAllSystemTaxes)
// as the shared line-tax computation reads it, for the loaders that price
// lines themselves.
#include "core/load/LineTaxes.h"

#include <string>

namespace fiscora {

// Fills `out` in the catalogue's order. False, with the error's description
// in `error`, when the catalogue could only be read in part (the list's own
// box has told the user): prices computed with part of it would look right
// and be wrong.
bool LoadSystemTaxCatalogue(linetax::Catalogue& out, std::string& error);

} // namespace fiscora
