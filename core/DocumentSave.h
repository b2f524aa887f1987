#pragma once
// What the documents' `Save` of every CFDI version share: the write rules of
// the docDocumentCFD columns, the date texts, the zero-UUID replacement of
// payment receipts and the payment links in docDocumentPayment kept in line
// with the CFDI outcome.
#include "platform/db/Recordset.h"
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <map>
#include <string>

namespace fiscora {

class IHostEngine;

namespace save {

// "YYYY-MM-DD HH:NN:SS".
std::string DateText(DateValue d);
// The text, or Null for "".
Variant NullForEmpty(const std::string& text);

inline constexpr const char* kZeroUuid = "00000000-0000-0000-0000-000000000000";
// "00000000" and the rest of a new GUID (upper case), in the UUID layout.
std::string ZeroUuidReplacement();

// The column rules of a CFDI row being written.
class CfdRow {
public:
    explicit CfdRow(Recordset& rs) : rs_(rs) {}
    // Written on every call.
    void Always(const std::string& column, const Variant& value);
    // Written only when the text is not empty.
    void WhenGiven(const std::string& column, const std::string& text);
    // Written only while the stored value is Null or ""; then the text or Null.
    void WhileEmpty(const std::string& column, const std::string& text);
    // Written when the stored text (Null as "") differs or is empty; then the text or Null.
    void WhenDifferent(const std::string& column, const std::string& text);

private:
    std::string Stored(const std::string& column) const;
    Recordset& rs_;
};

// The deletion reason written on the applications of a cancelled document.
inline constexpr const char* kPaymentDeletedReason =
    "Fiscora.clsDocument33.Save Desasoci\xC3\xB3n por cancelaci\xC3\xB3n de documento";

struct PaymentLinks {
    int32_t documentId = 0;
    int32_t financialOperationId = 0;  // > 0: a payment receipt
    int16_t cfdStatusId = 0;
    int16_t cfdStatusCancelledId = 0;
    // docDocumentPayment row id -> partiality number the stamped receipt
    // carries, for rows the host left at 0.
    std::map<int32_t, int16_t> partialities;
};

// A cancelled document's applications are marked deleted and the paid state
// of each document concerned refreshed; a cancelled payment receipt releases
// the applications that carry its id; a stamped receipt whose record carries
// a DocumentID marks the applications of the documents it pays; a stamped
// receipt writes the partiality numbers it carries where the host has none.
// Errors reach the caller.
void SavePaymentLinks(IHostEngine& engine, const PaymentLinks& links);

} // namespace save
} // namespace fiscora
