#pragma once
// The related CFDI of a loaded document, as every version's loaders read
// them: the docDocumentCFDIRelacionados rows of the document with the UUID
// of each related document's docDocumentCFD row.
#include "platform/runtime/ComError.h"
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fiscora {

class IHostEngine;

namespace loader {

// A relation that names no stamped document.
inline constexpr long kRelatedCfdiError = vberr::ObjectErrorBase + 0x1602;

struct RelatedCfdiRow {
    std::string uuid;   // the related document's stamp
    Variant relation;   // the row's relation type (CFDTipoRelacion), Null when it names none
};

// The relations of host document `documentId` in the host's order; with
// `typedOnly` only those that name a relation type. Every relation names a
// document the host stamped: one whose related document has no CFDI row, or
// no UUID there, raises `errorNumber` naming both documents, since the
// document would otherwise leave out a relation it declares.
std::vector<RelatedCfdiRow> ReadRelatedCfdi(IHostEngine& engine, int32_t documentId, bool typedOnly,
                                            long errorNumber = kRelatedCfdiError);

} // namespace loader
} // namespace fiscora
