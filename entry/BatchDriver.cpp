// The parts of the shared batch loop that are the same for every version.
#include "entry/BatchDriver.h"

#include "core/common/modMain.h"
#include "core/stamp/SealCall.h"
#include "core/stamp/StampExchange.h"
#include "entry/forms/frmDocumentType.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace fiscora::batch {

namespace {
// Each thread keeps its own switch, so a batch on one thread does not change what another logs. It
// starts on, which lets a checkpoint written before the first RefreshCheckpointSwitch reach the
// log.
thread_local bool gBatchCheckpointsOn = true;
} // namespace

void RefreshCheckpointSwitch() { gBatchCheckpointsOn = ActivityLogTakesLines(); }

// A null prefix, which a Profile may carry, writes nothing. Otherwise the line is the prefix with
// the number joined on: "Timbrar40 - " and 15 give "Timbrar40 - 15".
void Checkpoint(const char* prefix, int n) {
    if (prefix && gBatchCheckpointsOn) LogActivity(prefix + std::to_string(n));
}

std::string CountText(long n, const char* verb) {
    // The progress window's own wording: the plural from two on ("0 documento cancelado").
    const bool plural = n > 1;
    // Noun and verb take the plural together, so 2 and "timbrado" give "2 documentos timbrados",
    // while 1 gives "1 documento timbrado".
    return std::to_string(n) + " documento" + (plural ? "s" : "") + " " + verb + (plural ? "s" : "");
}

std::string TidyIds(const std::string& ids) {
    // The first Trim brings a trailing comma to the very end, where the next line can find it, and
    // the last Trim drops a blank that stood before it: " 12,13 , " becomes "12,13". Only one
    // comma goes, so "12,," still ends in one.
    std::string out = Trim(ids);
    if (!out.empty() && out.back() == ',') out.pop_back();
    return Trim(out);
}

namespace {
// The ids of a selection as numbers, as the database reads them ("06881" is
// 6881); an item too large for any id stands for none (-1).
std::vector<int64_t> BatchSelectedIds(const std::string& ids) {
    std::vector<int64_t> out;
    for (const auto& item : Split(ids, ",")) {
        std::string number = item;
        // from_chars skips no leading blanks, so " 13" in "12, 13" would fail to parse if they
        // stayed.
        std::erase_if(number, [](char c) { return c == ' ' || c == '\t'; });
        int64_t value = 0;
        const char* last = number.data() + number.size();
        const auto [end, error] = std::from_chars(number.data(), last, value);
        // The whole item must be consumed, so "12a" and an empty item also become -1. The item is
        // kept rather than dropped: in AwaitingReceiptRefusal it then makes the selection differ
        // from every receipt sent before.
        out.push_back(error == std::errc() && end == last ? value : -1);
    }
    return out;
}
} // namespace

bool SelectionHolds(const std::string& ids, int32_t id) {
    // An id below 1 is refused first, because -1 stands for unreadable items in the parsed list
    // and would otherwise match one of them.
    if (id < 1) return false;
    const auto selected = BatchSelectedIds(ids);
    return std::find(selected.begin(), selected.end(), id) != selected.end();
}

// Gathers the payments still waiting from two tables, groups them by identical sealed text, and
// compares each group that touches the selection with the selection as a set. The first group that
// differs gives the refusal.
std::string AwaitingReceiptRefusal(const std::string& ids) {
    auto dl = RequireQuindleLib()->DataLayer();
    // The payments that await an answer, with the sealed text each was sent
    // as: few rows, as each is an answer that was lost.
    struct SentPayment {
        int32_t id;
        std::string text;
    };
    std::vector<SentPayment> sent;
    // The stamping record's, and the rows an older version marked as sent
    // that the record does not know yet.
    auto rs = dl->GetRecordset(
        "SELECT FinancialOperationID, SealedXml FROM docDocumentCFDStamping "
        "WHERE State=1 AND FinancialOperationID>0 ORDER BY FinancialOperationID");
    for (; !rs->Eof(); rs->MoveNext()) {
        std::string text = Str(rs->Value("SealedXml"));
        // Equal text is what ties payments into one receipt below, so a row without text is left
        // out; two such rows would look like one receipt.
        if (!text.empty()) sent.push_back({CLng(rs->Value("FinancialOperationID")), std::move(text)});
    }
    dl->Dispose(rs);
    // NOT EXISTS leaves out a payment that has a stamping row under DocumentID 0, whatever its
    // state, so this older mark never overrides what the stamping record says.
    rs = dl->GetRecordset(
        "SELECT FinancialOperationID, CFDIFolioFiscal, CFDStatusError, CFDFileXML FROM docDocumentCFD "
        "WHERE CFDStatusID=2 AND FinancialOperationID>0 AND NOT EXISTS (SELECT 1 FROM docDocumentCFDStamping AS r "
        "WHERE r.DocumentID=0 AND r.FinancialOperationID=docDocumentCFD.FinancialOperationID) "
        "ORDER BY FinancialOperationID");
    for (; !rs->Eof(); rs->MoveNext()) {
        std::string text = Str(rs->Value("CFDFileXML"));
        // Status 2 alone is not proof of a lost answer: the row must also have no UUID, no error,
        // and a text that IsSealedStampText accepts.
        if (Trim(Str(rs->Value("CFDIFolioFiscal"))).empty() && Str(rs->Value("CFDStatusError")).empty() &&
            IsSealedStampText(text))
            sent.push_back({CLng(rs->Value("FinancialOperationID")), std::move(text)});
    }
    dl->Dispose(rs);

    const auto selected = BatchSelectedIds(ids);
    auto holds = [&](int32_t id) { return std::find(selected.begin(), selected.end(), id) != selected.end(); };
    for (const auto& payment : sent) {
        if (!holds(payment.id)) continue;
        // The receipt's payments are those that were sent with the same text.
        std::vector<int32_t> covered;
        for (const auto& other : sent)
            if (other.text == payment.text) covered.push_back(other.id);
        // Both directions are needed. With a receipt covering 5 and 6, the selection "5" fails the
        // first test, "5,6,7" fails the second, and "6,5,5" passes, since order and repeats do not
        // count.
        const bool same = std::all_of(covered.begin(), covered.end(), holds) &&
                          std::all_of(selected.begin(), selected.end(), [&](int64_t id) {
                              return std::find(covered.begin(), covered.end(), id) != covered.end();
                          });
        if (same) continue;
        const std::string name = "El cobro ID" + std::to_string(payment.id);
        if (covered.size() == 1)
            return name + " espera la respuesta de su timbrado; vuelva a timbrarlo solo antes de timbrar otra selección";
        std::string list;
        for (int32_t id : covered) list += (list.empty() ? "" : ",") + std::to_string(id);
        return name + " espera la respuesta del timbrado de los cobros " + list +
               "; vuelva a timbrar esos cobros juntos antes de timbrar otra selección";
    }
    return "";
}

std::vector<int32_t> ReceiptPayments(const std::string& ids) {
    std::vector<int32_t> payments;
    // The ids are joined into the SQL text as they are, so a list that IsIdList refuses gives an
    // empty result and never reaches the database.
    if (!IsIdList(ids)) return payments;
    auto dl = RequireQuindleLib()->DataLayer();
    auto rs = dl->GetRecordset("SELECT FinancialOperationID FROM docFinancialOperation WHERE FinancialOperationID in(" +
                               ids + ") ORDER BY FinancialOperationID");
    // The rows come in ascending order, and a repeat in the list adds no second row: "7,5,7" gives
    // 5 and 7. Ids the table does not hold drop out.
    for (; !rs->Eof(); rs->MoveNext()) payments.push_back(CLng(rs->Value("FinancialOperationID")));
    dl->Dispose(rs);
    return payments;
}

std::string ReceiptLabel(const std::string& first, const std::vector<int32_t>& payments, int32_t own) {
    std::string ids;
    for (const int32_t id : payments)
        if (id != own) ids += (ids.empty() ? "" : ",") + std::to_string(id);
    // With no other payment the query below would hold an empty IN list, so the label is returned
    // before the database is asked.
    if (ids.empty()) return first;
    std::string label = first;
    auto dl = RequireQuindleLib()->DataLayer();
    auto rs = dl->GetRecordset("SELECT FinancialOperationID, FolioPrefix, DocumentNumber FROM docFinancialOperation "
                               "WHERE FinancialOperationID IN (" + ids + ") ORDER BY FinancialOperationID");
    for (; !rs->Eof(); rs->MoveNext()) {
        const std::string folio = SeriesFolio(Str(rs->Value("FolioPrefix")), Str(rs->Value("DocumentNumber")));
        // A payment without series and folio is named by its id, as in "ID6892".
        label += ", " + (folio.empty() ? "ID" + std::to_string(CLng(rs->Value("FinancialOperationID"))) : folio);
    }
    dl->Dispose(rs);
    return label;
}

std::string ReceiptStampOnEvery(const std::vector<int32_t>& payments) {
    auto dl = RequireQuindleLib()->DataLayer();
    std::string stamp;
    for (int32_t id : payments) {
        RecordsetRef rs = dl->GetRecordset(StampRowQuery(0, id, "CFDStatusID, CFDIFolioFiscal"));
        // A missing row, a status other than 3 and a blank UUID all become the empty text, which
        // ends the check below.
        const std::string uuid =
            !rs->Eof() && CLng(rs->Value("CFDStatusID")) == 3 ? Trim(Str(rs->Value("CFDIFolioFiscal"))) : std::string();
        dl->Dispose(rs);
        // The first payment sets the UUID and each later one must repeat it exactly. An empty list
        // of payments falls through the loop and also gives "".
        if (uuid.empty() || (!stamp.empty() && uuid != stamp)) return {};
        stamp = uuid;
    }
    return stamp;
}

bool MarkReceiptSent(const std::vector<int32_t>& payments, const std::string& sealedText, std::string& error) {
    auto dl = RequireQuindleLib()->DataLayer();
    ConnectionRef cn = dl->cn();
    // A write transaction from its start: one that only reads first cannot
    // wait for another run's write to end, and would fail the receipt on it.
    try {
        cn->BeginWriteTrans(false);
    } catch (const std::exception& e) {
        error = "No se pudo marcar los cobros del recibo como enviados (" + std::string(e.what()) +
                "); el recibo no se envió";
        // No transaction is open yet, so this exit needs no rollback.
        return false;
    }
    try {
        for (int32_t id : payments) {
            RecordsetRef rs = dl->GetRecordset(
                StampRowQuery(0, id, "DocumentID, FinancialOperationID, CFDFileXML, CFDStatusID, CFDStatusError"),
                Variant(false));
            // A payment without a row gets one here. The two key fields are set in either case,
            // with DocumentID 0 marking the row as a payment's.
            if (rs->Eof()) rs->AddNew();
            rs->SetValue("DocumentID", Variant(int32_t{0}));
            rs->SetValue("FinancialOperationID", Variant(id));
            rs->SetValue("CFDFileXML", Variant(sealedText));
            rs->SetValue("CFDStatusID", Variant(int32_t{2}));
            // An error left from an earlier attempt must go, because AwaitingReceiptRefusal counts
            // a status 2 row as awaiting only when its error is empty.
            rs->SetValue("CFDStatusError", Variant::Null());
            rs->Update();
            dl->Dispose(rs);
        }
        cn->CommitTrans();
        return true;
    } catch (const ComError& e) {
        error = e.Description();
    } catch (const std::exception& e) {
        error = e.what();
    }
    // A rollback that fails is swallowed so that the caller still gets the first error, the one
    // that explains why the marking failed.
    try {
        cn->RollbackTrans();
    } catch (...) {
    }
    error = "No se pudo marcar los cobros del recibo como enviados (" + error + "); el recibo no se envió";
    return false;
}

void MarkReceiptPaymentsCancelled(int32_t financialOperationId, int16_t cancelledStatus, const std::string& uuid) {
    // Without a UUID every unstamped row would match.
    if (financialOperationId < 1 || cancelledStatus != 3 || Trim(uuid).empty()) return;
    auto dl = RequireQuindleLib()->DataLayer();
    auto rs = dl->GetRecordset("select FinancialOperationID from docDocumentCFD where CFDIFolioFiscal=" +
                               SqlQuote(uuid) + " and CFDCancelledStatusID<>3 and FinancialOperationID>=1");
    // The ids are collected and the recordset closed before any update, so the rows being changed
    // are not the ones being read.
    std::vector<int32_t> others;
    for (; !rs->Eof(); rs->MoveNext()) others.push_back(CLng(rs->Value("FinancialOperationID")));
    dl->Dispose(rs);
    // One receipt is cancelled on every payment it covers: those still
    // awaiting its answer too (they take its stamp, cancelled, from the
    // record).
    for (const int32_t id : ReceiptPaymentsAwaitingItsStamp(financialOperationId))
        if (std::find(others.begin(), others.end(), id) == others.end()) others.push_back(id);
    // The time is taken once, so all payments of the receipt carry the same cancellation time.
    const std::string now = Format(Variant(Now()), "YYYY-MM-DD HH:NN:SS");
    for (int32_t id : others) {
        if (id < 1) continue;
        dl->ExecuteNonQuery("UPDATE docDocumentCFD set CFDCancelledStatusID=3 where FinancialOperationID = " +
                            std::to_string(id));
        dl->ExecuteNonQuery("UPDATE docFinancialOperation set CancelledOn=" + SqlQuote(now) +
                            " where FinancialOperationID = " + std::to_string(id));
    }
}

bool ChoosePrintFormat(int32_t documentId, bool& moduleWithoutFormats) {
    ThreadSettings& s = Settings();
    auto engine = RequireQuindleLib();
    // A document that is no row of docDocument (a payment) gives module 0.
    const int32_t module =
        CLng(Variant(engine->GetValue(engine->Dlookupvalue("ModuleID", "docDocument", "DocumentID=" + std::to_string(documentId)))));
    const std::string criteria = "ModuleID=" + std::to_string(module);
    const int32_t formats =
        CLng(engine->Dlookupvalue("Count(PrintFormatID) as NbrDocs", "engModulePrintFormat", criteria));
    // A module without print formats is not asked again in this batch.
    if (formats == 0) moduleWithoutFormats = true;
    // A single format is taken without asking. With none, gPrintFormatID stays as it was and the
    // result is still true, so the actions after stamping go on.
    if (formats == 1) {
        s.gPrintFormatID = CLng(engine->Dlookupvalue("PrintFormatID", "engModulePrintFormat", criteria));
    } else if (formats > 1) {
        frmDocumentType choice;
        choice.ModuleID = module;
        choice.Show();
        // gPrintFormatID is left untouched on a cancel. While it is 0, InteractiveRoad asks again
        // at the next stamped document.
        if (choice.Cancelled) return false;
        s.gPrintFormatID = choice.PrintFormatID;
    }
    return true;
}

std::vector<std::string> SplitSalesSelection(int16_t documentType, const std::string& ids, long& total) {
    std::vector<std::string> parts;
    std::vector<long long> numbers;
    // These three types have their own branches in LoadSelection and are loaded whole: the loop
    // below does not run for them and the list is handed back as one part.
    const bool sales = documentType != 31 && documentType != 82 && documentType != 83;
    for (std::size_t start = 0; sales && IsIdList(ids) && start <= ids.size();) {
        std::size_t comma = ids.find(',', start);
        if (comma == std::string::npos) comma = ids.size();
        std::string item = ids.substr(start, comma - start);
        while (!item.empty() && item.front() == ' ') item.erase(0, 1);
        while (!item.empty() && item.back() == ' ') item.pop_back();
        // At most 12 digits keeps stoll within range. One unfit item empties the list, which sends
        // the whole selection down the single-part path below.
        if (item.empty() || item.size() > 12 || item.find_first_not_of("0123456789") != std::string::npos) {
            numbers.clear();
            break;
        }
        numbers.push_back(std::stoll(item));
        start = comma + 1;
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    // Up to 50 distinct ids, or none read, give back the caller's text unchanged. `total` is not
    // set here, so SelectionParts counts the loaded collection instead.
    if (numbers.size() <= kDocumentsLoadedAtOnce) {
        parts.push_back(ids);
        return parts;
    }
    // 120 distinct ids make parts of 50, 50 and 20. The parts are rebuilt from the numbers, so
    // "06881" is written as 6881.
    for (std::size_t i = 0; i < numbers.size(); i += kDocumentsLoadedAtOnce) {
        std::string part;
        for (std::size_t j = i; j < std::min(numbers.size(), i + kDocumentsLoadedAtOnce); ++j)
            part += (part.empty() ? "" : ",") + std::to_string(numbers[j]);
        parts.push_back(std::move(part));
    }
    // This counts distinct ids, not documents found, so an id the loader does not find still
    // counts in the total.
    total = static_cast<long>(numbers.size());
    return parts;
}

void ShowBatchWindow(long total) {
    frmProgress& window = frmProgress::Instance();
    window.SetStatusBar1(total, 0);
    window.SetStatus1("Preparando...");
    window.SetStatusBar2(4, 0);
    window.SetStatus2("");
    window.Show();
    window.BringToFront();
    // Lets the window draw itself before the batch occupies the thread.
    DoEvents();
}

void FinishBatchWindow() {
    frmProgress& window = frmProgress::Instance();
    window.SetStatus1("Terminado");
    window.SetStatus2("");
    // Only the second bar is reset; the first bar and the result rows stay as the last document
    // left them.
    window.SetStatusBar2Value(0);
    window.ShowEndButtons();
    window.BringToFront();
}

} // namespace fiscora::batch
