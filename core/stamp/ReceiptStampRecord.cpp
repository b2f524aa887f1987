#include "core/stamp/ReceiptStampRecord.h"

#include "core/common/modMain.h"
#include "core/stamp/StampExchange.h"
#include "platform/db/CommitTogether.h"
#include "platform/db/Sql.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Strings.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <vector>

namespace fiscora {

namespace {

// Each payment this process gave its receipt's stamp from another payment's
// record, with that payment.
std::mutex gRecordedFromMutex;
std::map<int32_t, int32_t> gRecordedFrom;

// The columns the receipt's save writes alike on every payment it covers: the
// stamp, the stamped text (or its file), what the stamp is read with, and the
// receipt's cancellation (one receipt is cancelled on all its payments). The
// payment's own columns (its terms, a mail it owes) stay.
constexpr const char* kReceiptStampColumns[] = {
    "CFDCancelledStatusID", "CFDCancelStatusError", "CFDCancelRequestedOn", "CFDCancelApprovalStatusID",
    "CFDiCancellationReasonID", "CFDiCancellationReplacementFolio",
    "Anexo20Ver", "CFDDocumentID", "CFDFileXML", "CFDStatusID", "CFDStatusError", "TipoComprobanteID", "RFC",
    "CFDSello", "CFDCadenaOriginal", "CFDCertificado", "CFDAprobacion", "CFDIFolioFiscal", "CFDIFechaCertificacion",
    "CFDINumSerieCertificadoSAT", "CFDINumSerieCertificadoEmisor", "CFDISelloDigitalSAT", "CFDISelloDigitalEmisor",
    "CFDICadenaOriginalCFDI", "CFDITimbreImage", "CFDIFechaExpedicion", "PAC", "ExportID", "LugarExpedicion",
    "CCPQRImage", "CCPFolioFiscal"};

// The payments of a receipt as the record lists them ("6881,6882").
std::vector<int32_t> ReceiptRecordPayments(const std::string& list) {
    // (a list of the record's own, never the host's: checked as numbers)
    std::vector<int32_t> out;
    for (const std::string& item : Split(list, ",")) {
        const std::string number = Trim(item);
        int32_t id = 0;
        const char* last = number.data() + number.size();
        if (const auto [end, error] = std::from_chars(number.data(), last, id);
            error == std::errc() && end == last && id > 0)
            out.push_back(id);
    }
    return out;
}

// The stamp a payment's row records ("" when none).
std::string ReceiptRowUuid(Recordset& row) {
    if (row.Eof() || CLng(row.Value("CFDStatusID")) != 3) return {};
    return Trim(Str(row.Value("CFDIFolioFiscal")));
}

// Whether a stamped row is the answer of the text whose seal is `seal`: the
// emitter's seal it recorded is that text's.
bool ReceiptRowStampsSeal(Recordset& row, const std::string& seal) {
    for (const char* column : {"CFDSello", "CFDISelloDigitalEmisor"})
        if (row.HasField(column) && Str(row.Value(column)) == seal) return true;
    return false;
}

// The host's cancellation mark of payment `from` (docFinancialOperation's
// date and user) copied to payment `to` when `from` holds one and `to` none.
void ReceiptCancellationMarkFrom(IDataLayer& data, int32_t from, int32_t to) {
    RecordsetRef src = data.GetRecordset("SELECT CancelledOn, CancelledBy FROM docFinancialOperation WHERE "
                                         "FinancialOperationID = " + std::to_string(from));
    const bool cancelled = !src->Eof() && !src->Value("CancelledOn").IsNull() && !src->Value("CancelledOn").IsEmpty();
    const Variant on = cancelled ? src->Value("CancelledOn") : Variant::Null();
    const Variant by = cancelled ? src->Value("CancelledBy") : Variant::Null();
    data.Dispose(src);
    if (!cancelled) return;
    data.ExecuteNonQueryWithValues("UPDATE docFinancialOperation SET CancelledOn = ?, CancelledBy = ? WHERE "
                                   "FinancialOperationID = " + std::to_string(to) + " AND CancelledOn IS NULL",
                                   {on, by.IsNull() || by.IsEmpty() ? Variant(int32_t{0}) : by});
}

ReceiptStampFromRecord RecordReceiptStampFromRecord(const StampKey& payment) {
    const int32_t id = payment.financialOperationId;
    if (id <= 0 || !StampClaim::Held(payment)) return ReceiptStampFromRecord::None;
    auto data = RequireQuindleLib()->DataLayer();

    // What the payment awaits: the receipt's text and the payments it covers.
    std::string sealed, covered;
    {
        RecordsetRef rs = data->GetRecordset(
            "SELECT SealedXml, ReceiptPayments FROM docDocumentCFDStamping WHERE DocumentID = 0 AND "
            "FinancialOperationID = " + std::to_string(id) + " AND State = 1");
        if (!rs->Eof()) {
            sealed = Str(rs->Value("SealedXml"));
            covered = Str(rs->Value("ReceiptPayments"));
        }
        data->Dispose(rs);
    }
    if (sealed.empty()) return ReceiptStampFromRecord::None;
    {
        // Its own row holds the stamp already: a run stopped before settling.
        RecordsetRef rs = data->GetRecordset(StampRowQuery(0, id, "CFDStatusID, CFDIFolioFiscal"));
        const bool stamped = !ReceiptRowUuid(*rs).empty();
        data->Dispose(rs);
        if (stamped) {
            StampClaim::Settle(payment, true);
            return ReceiptStampFromRecord::AlreadyRecorded;
        }
    }
    const std::string seal = StampTextSeal(sealed);
    if (seal.empty()) return ReceiptStampFromRecord::None;

    // Another payment of the receipt whose row records the answer of that text.
    RecordsetRef source;
    std::string uuid;
    int32_t sourceId = 0;
    for (const int32_t other : ReceiptRecordPayments(covered)) {
        if (other == id) continue;
        RecordsetRef rs = data->GetRecordset(StampRowQuery(0, other, "*"));
        if (const std::string held = ReceiptRowUuid(*rs); !held.empty() && ReceiptRowStampsSeal(*rs, seal)) {
            uuid = held;
            source = rs;
            sourceId = other;
            break;
        }
        data->Dispose(rs);
    }
    if (!source) return ReceiptStampFromRecord::None;

    // The row read and written in one whole (in the caller's transaction, a
    // savepoint of it): a run stopped in it, or a part the database refuses,
    // leaves the payment awaiting, as before.
    bool recorded = false;
    {
        CommitTogether commit(data->cn(), CommitTogether::Mode::AllOrNothing);
        // Another run took the payment over meanwhile: its to record.
        if (!StampClaim::StillOwns(payment)) {
            data->Dispose(source);
            return ReceiptStampFromRecord::None;
        }
        RecordsetRef row = data->GetRecordset(StampRowQuery(0, id, "*"), Variant(false));
        // A stamp is never written over another.
        const std::string held = row->Eof() ? std::string() : Trim(Str(row->Value("CFDIFolioFiscal")));
        if (held.empty() || held == uuid) {
            if (row->Eof()) {
                row->AddNew();
                row->SetValue("DocumentID", Variant(int32_t{0}));
                row->SetValue("FinancialOperationID", Variant(id));
            }
            for (const char* column : kReceiptStampColumns)
                if (source->HasField(column) && row->HasField(column)) row->SetValue(column, source->Value(column));
            row->Update();
            recorded = true;
        }
        data->Dispose(row);
        // The receipt cancelled through the other payment: this payment's
        // own row is marked as the cancellation marks every payment.
        if (recorded) ReceiptCancellationMarkFrom(*data, sourceId, id);
        commit.Commit();
    }
    data->Dispose(source);
    if (!recorded) return ReceiptStampFromRecord::None;
    {
        std::lock_guard<std::mutex> lock(gRecordedFromMutex);
        gRecordedFrom[id] = sourceId;
    }
    StampClaim::Settle(payment, true);
    return ReceiptStampFromRecord::Recorded;
}

} // namespace

int32_t ReceiptStampRecordedFrom(int32_t payment) {
    std::lock_guard<std::mutex> lock(gRecordedFromMutex);
    const auto found = gRecordedFrom.find(payment);
    return found == gRecordedFrom.end() ? 0 : found->second;
}

std::vector<int32_t> ReceiptPaymentsAwaitingItsStamp(int32_t payment) {
    std::vector<int32_t> out;
    if (payment <= 0) return out;
    auto data = RequireQuindleLib()->DataLayer();
    // The receipt's seal, as the stamped payment's row records it.
    std::string seal;
    {
        RecordsetRef rs = data->GetRecordset(StampRowQuery(0, payment, "*"));
        if (!ReceiptRowUuid(*rs).empty())
            for (const char* column : {"CFDSello", "CFDISelloDigitalEmisor"})
                if (seal.empty() && rs->HasField(column)) seal = Str(rs->Value(column));
        data->Dispose(rs);
    }
    if (seal.empty()) return out;
    // Only records that await an answer (the partial index's rows).
    RecordsetRef rs = data->GetRecordset("SELECT FinancialOperationID, SealedXml, ReceiptPayments FROM "
                                         "docDocumentCFDStamping WHERE State = 1 AND FinancialOperationID >= 1");
    for (; !rs->Eof(); rs->MoveNext()) {
        const int32_t id = CLng(rs->Value("FinancialOperationID"));
        if (id == payment) continue;
        const auto covered = ReceiptRecordPayments(Str(rs->Value("ReceiptPayments")));
        if (std::find(covered.begin(), covered.end(), payment) == covered.end()) continue;
        if (StampTextSeal(Str(rs->Value("SealedXml"))) == seal) out.push_back(id);
    }
    data->Dispose(rs);
    return out;
}

ReceiptStampFromRecord RecordReceiptStampFromAnotherPayment(const StampKey& payment) {
    try {
        return RecordReceiptStampFromRecord(payment);
    } catch (const std::exception&) {
        // The database could not be read or refused the write: the payment
        // still awaits, and its road sends the awaited text again.
        return ReceiptStampFromRecord::None;
    }
}

} // namespace fiscora
