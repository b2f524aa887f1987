#pragma once
// The schema locations of the authority's concept complements a document
// carries (iedu, ventavehiculos, terceros, acreditamiento IEPS): a
// validator that reads the document's xsi:schemaLocation finds each
// complement's schema there, whoever put the complement on the line.
#include <string>

namespace fiscora {

// The "namespace location" pairs, space-separated, of the authority's
// complements in `complements` (the lines' ComplementoConcepto texts) whose
// namespace `declared` (the root's xsi:schemaLocation) does not hold; ""
// when none is missing. A namespace of no known complement is left alone.
std::string MissingComplementLocations(const std::string& complements, const std::string& declared);

} // namespace fiscora
