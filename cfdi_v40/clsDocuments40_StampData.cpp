// The stored stamp data of a host document (its docDocumentCFD row), read as
// every version's loader reads it (core/load/SalesLoader.h).
#include "cfdi_v40/clsDocuments40.h"

#include "platform/db/Recordset.h"

namespace fiscora {

void clsDocuments40::ReadStampColumns(clsDocument40& doc, Recordset& rs) { loader::ReadStampColumns(doc, rs); }

void clsDocuments40::LoadStoredStampData(clsDocument40& doc, int32_t documentId) {
    loader::LoadStoredStampData(doc, documentId);
}

} // namespace fiscora
