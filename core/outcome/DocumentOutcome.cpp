#include "core/outcome/DocumentOutcome.h"

#include "core/cancel/CancellationStatus.h"
#include "core/cancel/CancelledBeforeRun.h"
#include "core/cancel/RequestsOfThisRun.h"
#include "core/common/CfdRowKey.h"
#include "core/common/modMain.h"
#include "core/stamp/AwaitedStamp.h"
#include "core/stamp/StampedHere.h"
#include "platform/db/Sql.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Strings.h"

#include <optional>

namespace fiscora {

namespace {

// A document's own row as the end reads it: a sales document's has its
// DocumentID and no payment, a payment receipt's its FinancialOperationID
// and DocumentID 0 (read by the row's key, the table's own index).
struct OutcomeRow {
    DocumentOutcome::StampRow stamp;
    int cancelled = 0;
    int approval = 0;
    bool requestedOn = false;
    std::string cancelError;
    std::string uuid;
};

OutcomeRow ReadOutcomeRow(const StampKey& key) {
    OutcomeRow row;
    auto data = RequireQuindleLib()->DataLayer();
    RecordsetRef rs = data->GetRecordset("SELECT * FROM docDocumentCFD WHERE " +
                                         OwnCfdRowWhere(key.documentId, key.financialOperationId) +
                                         " ORDER BY DocumentCFDID DESC");
    row.stamp.found = !rs->Eof();
    if (row.stamp.found) {
        const auto number = [&](const char* column) {
            const Variant v = rs->HasField(column) ? rs->Value(column) : Variant::Null();
            return v.IsNull() ? 0 : static_cast<int>(CLng(v));
        };
        const auto text = [&](const char* column) {
            return rs->HasField(column) ? Str(rs->Value(column)) : std::string();
        };
        row.stamp.status = number("CFDStatusID");
        row.stamp.error = text("CFDStatusError");
        row.cancelled = number("CFDCancelledStatusID");
        row.approval = number("CFDCancelApprovalStatusID");
        row.requestedOn = rs->HasField("CFDCancelRequestedOn") && !rs->Value("CFDCancelRequestedOn").IsNull();
        row.cancelError = text("CFDCancelStatusError");
        row.uuid = Trim(text("CFDIFolioFiscal"));
    }
    data->Dispose(rs);
    return row;
}

// Why a document whose row holds no stamp has none: its row's message, else
// what its state means.
std::string UnstampedReason(const DocumentOutcome::StampRow& row, bool untouchedIsNotProcessed) {
    if (!row.found) return untouchedIsNotProcessed ? "no procesado (proceso detenido)" : "no se carg\xC3\xB3";
    if (!row.error.empty()) return row.error;
    switch (row.status) {
    // A row left "sent" by a group's mark whose send record awaits nothing
    // (let go before its request left, or read as another run let go of
    // it): the record, not the row, tells whether a request went out.
    case 2: return "no se envi\xC3\xB3 al servicio: ninguna solicitud suya espera respuesta";
    case -2: return "el servicio pide la clave de confirmaci\xC3\xB3n";
    case 0: return untouchedIsNotProcessed ? "no procesado (proceso detenido)" : "no procesado";
    default: return "no timbrado (estado " + std::to_string(row.status) + ")";
    }
}

bool AwaitsCancellationWord(const std::string& text) { return text.rfind(cancel::kAwaitsServiceText, 0) == 0; }

} // namespace

std::string HeldElsewhereReason(const StampKey& key) {
    const auto held = StampClaim::HeldElsewhere(key);
    if (!held) return {};
    // The name goes before it on every form: the line's label, the row's column.
    return "est\xC3\xA1 en proceso en otra ejecuci\xC3\xB3n; no se envi\xC3\xB3 a timbrar en esta (la tiene hasta " +
           LeaseEndText(held->leaseUntil) + " a m\xC3\xA1s tardar)";
}

DocumentOutcome DocumentOutcome::OfStamp(const StampKey& key, const StampAsked& asked) {
    return OfStamp(key, asked, ReadOutcomeRow(key).stamp);
}

DocumentOutcome DocumentOutcome::OfStamp(const StampKey& key, const StampAsked& asked, const StampRow& row) {
    if (row.status == 3) {
        if (asked.stampedBeforeRun || !StampRecordedHere(key)) return {Kind::StampedBefore, kStampedBeforeText};
        // Recorded by this run from what the service held already: another
        // request made it.
        if (!StampMadeByOwnRequest(key)) return {Kind::StampedBefore, kStampLearntText};
        // Its files not made: the row says so.
        if (asked.rowFailed) return {Kind::Failed, asked.failedRow};
        return {Kind::Stamped, "Timbrado"};
    }
    // Held by another run now, at this run's end (one that let go of it
    // meanwhile is told by what it left).
    if (std::string held = HeldElsewhereReason(key); !held.empty()) return {Kind::HeldElsewhere, std::move(held)};
    const auto awaiting = StampClaim::AwaitingOf(key);
    // Sealed and marked with a group (an earlier run's, killed before its
    // send), never sent: nothing of it is at the service. A stop, or a lock
    // that ended the batch, kept this run from it when the run told nothing
    // of it: it is not processed, as any other document the run did not
    // reach (its next run asks the service before it sends it).
    const bool sealedUnsent = awaiting && awaiting->sends <= 0;
    const bool notReached = sealedUnsent && !asked.rowFailed;
    if (sealedUnsent && !(notReached && (asked.stopped || asked.interrupted)))
        return {Kind::NotSent, AwaitingOutcomeText(key)};
    const bool untouched = notReached || (!awaiting && (!row.found || row.status == 0));
    if (untouched && asked.stopped) return {Kind::NotProcessed, "no procesado (proceso detenido)"};
    if (untouched && asked.interrupted)
        return {Kind::NotProcessed, "no procesado (el lote se interrumpi\xC3\xB3 antes de llegar a \xC3\xA9l)"};
    // A row that said another run held it, which holds it no more, tells
    // what the document is now instead.
    const bool rowTells = asked.rowFailed && !asked.failedRow.empty() &&
                          asked.failedRow.rfind(HeldElsewhereText(key), 0) != 0;
    if (!awaiting) return {Kind::Failed, rowTells ? asked.failedRow : UnstampedReason(row, asked.stopped)};
    std::string reason = rowTells ? asked.failedRow : AwaitingOutcomeText(key);
    if (reason.empty()) reason = UnstampedReason(row, asked.stopped);
    if (reason.find(kAskAwaitingCommand) == std::string::npos)
        reason += " (espera la respuesta del servicio: " + std::string(kAskAwaitingCommand) + ")";
    return {Kind::Awaiting, std::move(reason)};
}

DocumentOutcome DocumentOutcome::OfCancellation(const StampKey& key, const CancelAsked& asked) {
    DocumentOutcome outcome = CancellationOutcome(key, asked);
    // A reason this run asked for and never sent is told as such, beside
    // the one in play at the service.
    if (outcome.kind != Kind::Cancelled)
        if (const std::string notSent = cancel::ReasonNotSentWords(key); !notSent.empty())
            outcome.text += (outcome.text.empty() ? "" : "; ") + notSent;
    // A reason this run sent that the service did not take: the one it keeps.
    if (const std::string kept = cancel::ReasonKeptWords(key);
        !kept.empty() && outcome.text.find(kept) == std::string::npos)
        outcome.text += (outcome.text.empty() ? "" : "; ") + kept;
    return outcome;
}

DocumentOutcome DocumentOutcome::CancellationOutcome(const StampKey& key, const CancelAsked& given) {
    // A document this run refused before anything left keeps no word of it
    // on its row: its line is the refusal's.
    CancelAsked asked = given;
    if (asked.failedRow.empty()) asked.failedRow = cancel::RequestRefusedWords(key);
    const OutcomeRow row = ReadOutcomeRow(key);
    const bool sentHere = cancel::RequestOutHere(key);
    if (row.cancelled == 3 && !AwaitsCancellationWord(row.cancelError)) {
        // Cancelled by this run's request only: before the run, by another
        // run's (this one sent nothing), or by an earlier request this run
        // learnt of are cancellations it did not make.
        if (asked.cancelledBeforeRun || !sentHere || cancel::CancelledBeforeThisRun(row.uuid))
            return {Kind::CancelledBefore, kCancelledBeforeText};
        return {Kind::Cancelled, "Cancelado"};
    }
    // Refused because another run held it: told by that run's hold while it
    // lasts; after it, nothing of this run left.
    if (!sentHere) {
        if (StampClaim::HeldElsewhere(key))
            return {Kind::CancelHeldElsewhere,
                    "est\xC3\xA1 en proceso en otra ejecuci\xC3\xB3n; no se envi\xC3\xB3 la solicitud de "
                    "cancelaci\xC3\xB3n en esta"};
        if (cancel::RequestHeldElsewhere(key))
            return {Kind::CancelNotSent,
                    "no se envi\xC3\xB3 la solicitud de cancelaci\xC3\xB3n: otra ejecuci\xC3\xB3n la ten\xC3\xAD" "a en "
                    "proceso (vuelva a correr la orden para saber en qu\xC3\xA9 qued\xC3\xB3)"};
    }
    if (AwaitsCancellationWord(row.cancelError)) return {Kind::CancelAwaiting, row.cancelError};
    // A stop ended the run before it: its row is as the run found it.
    if (asked.stopped && !sentHere && asked.failedRow.empty() && asked.atStart &&
        asked.atStart->cancelled == row.cancelled && asked.atStart->error == row.cancelError)
        return {Kind::NotProcessed, "no procesado (proceso detenido)"};
    // A 3.3 or 3.2 request in process: 4 on the row, or (3.3) the row's
    // state kept with the request recorded and no refusal text. A request
    // the receiver rejected (5), or one the service says cannot be made (6),
    // is in process on no version: the CFDI stays live.
    const bool payment = key.financialOperationId > 0;
    const bool ended = row.approval == 5 || row.approval == 6;
    const bool requested =
        asked.version != "4.0" && (row.cancelled == 4 || (row.requestedOn && row.cancelError.empty() && !ended));
    if ((!payment && row.approval == 2) || (payment && row.cancelled == 4) || requested)
        return {Kind::CancelInProcess, "en proceso (espera la respuesta del receptor)"};
    // A row as the run found it, with nothing sent by this run, holds an
    // earlier run's reason: never told as this run's.
    const bool asFound = !sentHere && asked.atStart && asked.atStart->cancelled == row.cancelled &&
                         asked.atStart->error == row.cancelError;
    return {Kind::CancelRefused, !asked.failedRow.empty() ? asked.failedRow
                                 : asFound                ? std::string()
                                                          : row.cancelError};
}

bool DocumentOutcome::Settled() const {
    switch (kind) {
    case Kind::Stamped:
    case Kind::StampedBefore:
    case Kind::Cancelled:
    case Kind::CancelledBefore:
    case Kind::CancelInProcess: return true;
    default: return false;
    }
}

} // namespace fiscora
