/*
 * Carries out the shared writes behind saving a CFDI outcome: column rules on a recordset row, the
 * cancellation mark, and the upkeep of payment applications. SaveDocumentOutcome marks the host's
 * row first, then fills the CFDI row through CfdRow, and calls SavePaymentLinks last. CfdRow only
 * sets values on the recordset it refers to, so its caller positions the row (or adds a new one)
 * beforehand and calls Update afterwards. The payment links are changed by recordset edits and
 * direct SQL, with no transaction opened here.
 */
#include "core/stamp/DocumentSave.h"

#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Encoding.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/Uuid.h"

namespace fiscora::save {

std::string DateText(DateValue d) { return FormatDate(d, "yyyy-mm-dd hh:nn:ss"); }

Variant NullForEmpty(const std::string& text) { return text.empty() ? Variant::Null() : Variant(text); }

// Only the first group is replaced: "{1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d}" becomes
// "00000000-5E6F-4A7B-8C9D-0E1F2A3B4C5D". Uniqueness therefore rests on the remaining groups. A
// GUID without a dash is appended whole.
std::string ZeroUuidReplacement() {
    std::string guid = CurrentUuidGenerator()->NewGuid();
    if (!guid.empty() && guid.front() == '{') guid = guid.substr(1);
    if (!guid.empty() && guid.back() == '}') guid.pop_back();
    // The part after the first group: "-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
    const size_t dash = guid.find('-');
    std::string rest = dash == std::string::npos ? guid : guid.substr(dash);
    return "00000000" + UCase(rest);
}

std::string CfdRow::Stored(const std::string& column) const { return Str(rs_.Value(column)); }

void CfdRow::Always(const std::string& column, const Variant& value) { rs_.SetValue(column, value); }

void CfdRow::WhenChanged(const std::string& column, const Variant& value) {
    const Variant stored = rs_.Value(column);
    // Values are compared as text, so a number and a string that read alike count as unchanged.
    if (stored.IsNull() || stored.IsEmpty() || Str(stored) != Str(value)) rs_.SetValue(column, value);
}

void CfdRow::WhenGiven(const std::string& column, const std::string& text) {
    if (!text.empty()) rs_.SetValue(column, Variant(text));
}

// The first non-empty value wins: once a UUID or seal is stored, later saves leave it alone.
void CfdRow::WhileEmpty(const std::string& column, const std::string& text) {
    if (Stored(column).empty()) rs_.SetValue(column, NullForEmpty(text));
}

// Unlike WhenGiven, an empty text clears what is stored: "A" against "" differs, so the column
// becomes Null.
void CfdRow::WhenDifferent(const std::string& column, const std::string& text) {
    const std::string stored = Stored(column);
    if (stored.empty() || stored != text) rs_.SetValue(column, NullForEmpty(text));
}

bool CfdRow::Has(const std::string& column) const {
    // Names that match letter for letter, ASCII case aside, are found in
    // place; only a name outside ASCII needs the full upper-case comparison.
    if (rs_.HasField(column)) return true;
    const bool asciiColumn = IsAsciiText(column);
    std::string wanted;
    for (const auto& field : rs_.GetFields()->All()) {
        // HasField has already settled ASCII against ASCII, so only pairs with a non-ASCII name on
        // either side go on to the comparison.
        if (asciiColumn && IsAsciiText(field->Name())) continue;
        if (wanted.empty()) wanted = UCase(column);
        if (UCase(field->Name()) == wanted) return true;
    }
    return false;
}

DateValue StoredDate(const Variant& value) {
    if (value.IsDate()) return value.AsDate();
    if (!value.IsString() || Trim(Str(value)).empty()) return DateValue{};
    try {
        return CDate(value);
    } catch (const std::exception&) {
        // Text that does not parse gives the same zero date as no value, so callers need only test
        // days against 0.
        return DateValue{};
    }
}

bool CancellationMarkValues(IHostEngine& engine, Recordset& rs, DateValue cancelledOn, const Variant& clearedBy,
                            const char* mask, Variant& on, Variant& by) {
    if (cancelledOn.days != 0) {
        on = Variant(FormatDate(cancelledOn, mask));
        by = Variant(int32_t{engine.UserId()});
    } else {
        const Variant held = rs.Value("CancelledOn");
        // Returns before on and by are assigned, so a caller must not use them after false.
        if (!(held.IsNull() || held.IsEmpty() || Str(held).empty())) return false;
        on = Variant::Null();
        by = clearedBy;
    }
    // A row that already holds these values is not written again (a document
    // is saved twice per stamping, and rarely cancelled).
    return !(rs.Value("CancelledOn") == on && rs.Value("CancelledBy") == by);
}

void WriteCancellationMark(IHostEngine& engine, Recordset& rs, DateValue cancelledOn, const Variant& clearedBy) {
    Variant on, by;
    if (!CancellationMarkValues(engine, rs, cancelledOn, clearedBy, "yyyy-mm-dd hh:nn:ss", on, by)) return;
    rs.SetValue("CancelledOn", on);
    rs.SetValue("CancelledBy", by);
    rs.Update();
}

void SavePaymentLinks(IHostEngine& engine, const PaymentLinks& links) {
    auto data = engine.DataLayer();
    const std::string D = std::to_string(links.documentId);
    const std::string F = std::to_string(links.financialOperationId);
    if (links.financialOperationId <= 0) {
        // Only a confirmed cancellation (3) touches a plain document's applications. An id of 0
        // must stop here, since the query would match rows holding 0 in either column.
        if (links.cfdStatusCancelledId != 3 || links.documentId <= 0) return;
        // Covers both directions: rows where this document is the payment and rows where it is the
        // one being paid.
        RecordsetRef rs = data->GetRecordset(
            "SELECT * FROM docDocumentPayment WHERE PaymentWithDocumentID=" + D + " OR DocumentID=" + D, Variant(false));
        while (!rs->Eof()) {
            // Rows already marked are skipped so that a second save keeps their history. An Amount
            // of 500 moves to DeletedAmount and becomes 0; repeating the step would copy that 0
            // over the 500.
            if (Str(rs->Value("DeletedOn")).empty()) {
                rs->SetValue("DeletedOn", Variant(DateText(Now())));
                rs->SetValue("DeletedBy", Variant(int32_t{engine.UserId()}));
                rs->SetValue("DeletedAmount", rs->Value("Amount"));
                rs->SetValue("DeletedAmountPaidCurrency", rs->Value("AmountPaidCurrency"));
                rs->SetValue("Amount", Variant(0.0));
                rs->SetValue("AmountPaidCurrency", Variant(0.0));
                rs->SetValue("DeletedReason", Variant(std::string(kPaymentDeletedReason)));
                rs->Update();
            }
            // Comes after Update, so the zeroed amounts are written before the paid state is
            // refreshed. It also runs for rows that were already marked deleted.
            engine.UpdateDocumentPaidInfo(CLng(rs->Value("DocumentID")));
            rs->MoveNext();
        }
        data->Dispose(rs);
        return;
    }
    if (links.cancelledPaymentOnlyRefreshes) {
        if (links.cfdStatusCancelledId != 3) return;
        RecordsetRef rs = data->GetRecordset("SELECT DocumentID FROM docDocumentPayment WHERE FinancialOperationID=" + F);
        for (; !rs->Eof(); rs->MoveNext()) engine.UpdateDocumentPaidInfo(CLng(rs->Value("DocumentID")));
        data->Dispose(rs);
        return;
    }
    // Matching on PartialityNumber = 0 keeps a number the host has set and makes a repeated save
    // harmless.
    if (links.cfdStatusId == 3 && links.cfdStatusCancelledId != 3 && links.financialOperationId > 0)
        for (const auto& [paymentRow, partiality] : links.partialities)
            data->ExecuteNonQuery("UPDATE docDocumentPayment SET PartialityNumber = " + std::to_string(partiality) +
                                  " WHERE PartialityNumber = 0 AND DocumentPaymentID = " + std::to_string(paymentRow));
    if (links.cfdStatusCancelledId == 3) {
        RecordsetRef rs = data->GetRecordset("SELECT DocumentID FROM docDocumentPayment WHERE FinancialOperationID=" + F);
        while (!rs->Eof()) {
            const std::string d = std::to_string(CLng(rs->Value("DocumentID")));
            engine.UpdateDocumentPaidInfo(CLng(rs->Value("DocumentID")));
            // Releases every row carrying this operation's id that is paid with a document,
            // whichever document d is; the next statement releases the rows of d itself. With
            // operation 70, only rows whose AltID is 70 go back to 0.
            data->ExecuteNonQuery("UPDATE docDocumentPayment SET AltID = 0 WHERE AltID = " + F +
                                  " AND PaymentWithDocumentID > 0");
            data->ExecuteNonQuery("UPDATE docDocumentPayment SET AltID = 0 WHERE AltID = " + F + " AND DocumentID = " + d);
            rs->MoveNext();
        }
        data->Dispose(rs);
    }
    if (links.cfdStatusId == 3 && links.documentId > 0) {
        RecordsetRef rs = data->GetRecordset("SELECT DocumentID FROM docDocumentPayment WHERE FinancialOperationID=" + F);
        while (!rs->Eof()) {
            const std::string d = std::to_string(CLng(rs->Value("DocumentID")));
            // For each document the operation pays, three updates set AltID: rows where another
            // document pays it, rows where it pays another document, and the operation's own rows.
            // All require AltID to be 0 or Null, so a row already claimed by operation 70 is not
            // taken over by operation 71.
            data->ExecuteNonQuery("UPDATE docDocumentPayment SET AltID=" + F +
                                  " WHERE (AltID = 0 or AltID is Null) AND FinancialOperationID=0 AND "
                                  "PaymentWithDocumentID>0 AND DocumentID=" + d);
            data->ExecuteNonQuery("UPDATE docDocumentPayment SET AltID=" + F +
                                  " WHERE (AltID = 0 or AltID is Null) AND FinancialOperationID=0 AND DocumentID>0 "
                                  "AND PaymentWithDocumentID=" + d);
            data->ExecuteNonQuery("UPDATE docDocumentPayment SET AltID=" + F +
                                  " WHERE (AltID = 0 or AltID is Null) AND FinancialOperationID=" + F +
                                  " AND DocumentID=" + d);
            rs->MoveNext();
        }
        data->Dispose(rs);
    }
}

} // namespace fiscora::save
