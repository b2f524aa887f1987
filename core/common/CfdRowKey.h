#pragma once
// The condition that finds a record's own CFDI row by its index
// (docDocumentCFD's DocumentID, FinancialOperationID): a document's row has
// its DocumentID and no payment, a payment receipt's its
// FinancialOperationID and DocumentID 0, so a document's id never finds a
// receipt, nor a payment's id a document.
#include <cstdint>
#include <string>

namespace fiscora {

inline std::string OwnCfdRowWhere(int32_t documentId, int32_t financialOperationId) {
    return financialOperationId > 0
               ? "FinancialOperationID = " + std::to_string(financialOperationId) + " AND DocumentID = 0"
               : "DocumentID = " + std::to_string(documentId) + " AND FinancialOperationID = 0";
}

} // namespace fiscora
