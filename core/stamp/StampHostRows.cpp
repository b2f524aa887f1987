/*
 * Looks up the docDocumentCFD rows stored under a record's key and composes a Spanish refusal when
 * they do not single out one row to stamp. The returned text is the whole verdict: empty lets the
 * caller go on to the seal, anything else becomes the document's error. The refusal's fixed
 * opening words also serve to recognize it later inside a longer text, so composing and
 * recognizing share one constant.
 */
#include "core/stamp/StampHostRows.h"

#include "core/common/modMain.h"
#include "platform/runtime/Strings.h"

#include <vector>

namespace fiscora {

namespace {
constexpr const char* kHostRowsRefusalLead = "Sus filas de docDocumentCFD no indican una sola que timbrar (";
} // namespace

bool IsHostRowsRefusal(const std::string& text) { return text.find(kHostRowsRefusalLead) != std::string::npos; }

std::string StampHostRowsRefusal(const StampKey& key) {
    // A positive payment id decides the road: a key holding both ids is looked up by the payment
    // alone.
    const bool payment = key.financialOperationId > 0;
    const int32_t id = payment ? key.financialOperationId : key.documentId;
    auto data = RequireQuindleLib()->DataLayer();
    // Every row the exchange's reads and writes of this key would find
    // (ixDocumentCFDDocumentOperation / ixDocumentCFDOperation serve it).
    RecordsetRef rs = data->GetRecordset(
        "SELECT DocumentCFDID, DocumentID, FinancialOperationID, Anexo20Ver, CFDStatusID, CFDIFolioFiscal FROM "
        "docDocumentCFD WHERE " +
        std::string(payment ? "FinancialOperationID = " : "DocumentID = ") + std::to_string(id) +
        " ORDER BY DocumentCFDID");
    std::vector<std::string> rows;
    bool anotherRecords = false;
    for (; !rs->Eof(); rs->MoveNext()) {
        const int32_t documentId = CLng(NullTo(rs->Value("DocumentID"), Variant(int32_t{0})));
        // A null key reads as 0, so a document's row with no payment recorded still counts as its
        // own.
        const int32_t operationId = CLng(NullTo(rs->Value("FinancialOperationID"), Variant(int32_t{0})));
        // A document's own row carries no payment; a payment's row may carry
        // the document it pays (older hosts write it), so only the document
        // road is strict about the other key.
        if (!payment && operationId != 0) anotherRecords = true;
        const std::string version = Trim(Str(rs->Value("Anexo20Ver")));
        const std::string uuid = Trim(Str(rs->Value("CFDIFolioFiscal")));
        rows.push_back("DocumentCFDID " + Str(rs->Value("DocumentCFDID")) + ": DocumentID " +
                       std::to_string(documentId) + ", FinancialOperationID " + std::to_string(operationId) +
                       ", Anexo20Ver " + (version.empty() ? std::string("vac\xC3\xADo") : version) + ", CFDStatusID " +
                       Str(NullTo(rs->Value("CFDStatusID"), Variant(int32_t{0}))) +
                       (uuid.empty() ? std::string() : ", UUID " + uuid));
    }
    data->Dispose(rs);
    // No rows or one own row pass. A single row can still refuse: for document 50, one row with
    // FinancialOperationID 7 sets anotherRecords. On the payment road only the count matters, so
    // two rows refuse.
    if (rows.size() <= 1 && !anotherRecords) return {};
    std::string named;
    for (const auto& row : rows) named += (named.empty() ? "" : "; ") + row;
    const std::string own = payment ? "FinancialOperationID " + std::to_string(id) + " y DocumentID 0"
                                    : "DocumentID " + std::to_string(id) + " y FinancialOperationID 0";
    return kHostRowsRefusalLead + named +
           "): no se sell\xC3\xB3 ni se envi\xC3\xB3 nada al servicio. Deje una sola fila con " + own +
           " y vuelva a timbrarlo";
}

} // namespace fiscora
