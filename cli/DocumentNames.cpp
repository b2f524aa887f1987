#include "cli/DocumentNames.h"

#include "core/common/DocumentAction.h"
#include "core/common/DocumentName.h"
#include "host/HostEngine.h"
#include "platform/db/Sql.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"

namespace fiscora::cli {

namespace {

std::string SeriesAndNumber(const std::string& series, const std::string& number) {
    return number.empty() ? std::string() : SeriesFolio(series, number);
}

// The whole number after `prefix` at the start of `key`, 0 when there is none.
int32_t KeyNumber(const std::string& key, const std::string& prefix) {
    if (key.rfind(prefix, 0) != 0) return 0;
    const std::string digits = key.substr(prefix.size());
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    const long long n = std::stoll(digits);
    return n > INT32_MAX ? 0 : static_cast<int32_t>(n);
}

} // namespace

std::string Folio(HostEngine& engine, int type, int32_t id) {
    auto dl = engine.DataLayer();
    const bool payment = type == kPaymentsType;
    auto rs = dl->GetRecordset(payment ? "SELECT FolioPrefix, DocumentNumber AS Number FROM docFinancialOperation "
                                         "WHERE FinancialOperationID = " + std::to_string(id)
                                       : "SELECT FolioPrefix, Folio AS Number FROM docDocument WHERE DocumentID = " +
                                             std::to_string(id));
    std::string folio;
    if (!rs->Eof()) folio = SeriesAndNumber(Trim(Str(rs->Value("FolioPrefix"))), Trim(Str(rs->Value("Number"))));
    dl->Dispose(rs);
    return folio;
}

std::string Label(HostEngine& engine, int type, int32_t id, bool v32) {
    // A document is named by its own kind, whatever kind the command was
    // told (`--type` defaults to invoices): a credit note or a transfer asked
    // for as an invoice is still a credit note, a transfer; one stamped in
    // 3.2 takes that version's names.
    if (type != kPaymentsType) {
        auto dl = engine.DataLayer();
        auto rs = dl->GetRecordset(
            "SELECT d.DocumentTypeID, (SELECT c.Anexo20Ver FROM docDocumentCFD c WHERE c.DocumentID = d.DocumentID "
            "AND c.FinancialOperationID = 0 AND c.CFDStatusID = 3) AS Version FROM docDocument d WHERE d.DocumentID = " +
            std::to_string(id));
        if (!rs->Eof()) {
            if (!rs->Value("DocumentTypeID").IsNull()) type = CLng(rs->Value("DocumentTypeID"));
            v32 = v32 || Trim(Str(rs->Value("Version"))) == "3.2";
        }
        dl->Dispose(rs);
    }
    return DocumentName(DocumentKindName(type, v32 ? DocumentNameTable::Cfdi32 : DocumentNameTable::Cfdi33And40), "",
                        Folio(engine, type, id), id);
}

// The record a UUID is stamped on, its latest row: a sales document's id,
// or a payment's (the other 0); both 0 when no row holds it.
static std::pair<int32_t, int32_t> RecordOfUuid(HostEngine& engine, const std::string& uuid) {
    auto dl = engine.DataLayer();
    auto rs = dl->GetRecordset("SELECT DocumentID, FinancialOperationID FROM docDocumentCFD WHERE CFDIFolioFiscal = " +
                               SqlQuote(uuid) + " ORDER BY DocumentCFDID DESC");
    std::pair<int32_t, int32_t> record{0, 0};
    if (!rs->Eof()) record = {CLng(rs->Value("DocumentID")), CLng(rs->Value("FinancialOperationID"))};
    dl->Dispose(rs);
    return record;
}

std::string UuidLabel(HostEngine& engine, const std::string& uuid) {
    const auto [document, payment] = RecordOfUuid(engine, Trim(uuid));
    if (payment > 0 && document <= 0) return Label(engine, kPaymentsType, payment);
    return document > 0 ? Label(engine, 0, document) : std::string();
}

std::string Agreeing(const std::string& name, const std::string& stem) {
    // The kinds whose names are feminine; the others (Recibo, Cobro) are not.
    for (const char* feminine : {"Factura", "Nota ", "Carta ", "Retención"})
        if (name.rfind(feminine, 0) == 0) return stem + "a";
    return stem + "o";
}

std::string RowFolio(HostEngine& engine, const ProgressRow& row) {
    // A batch's row names its record by its folio ("Factura B-2001"), or by
    // the id it shows when the record had none ("Cobro Cliente ID6801"; a
    // receipt of several payments is keyed by another of them): only then
    // is the host's folio worth a column.
    const size_t shown = row.text.rfind(" ID");
    const int32_t shownId = shown == std::string::npos ? 0 : KeyNumber(row.text.substr(shown + 1), "ID");
    const bool keyed = KeyNumber(row.key, "FO") > 0 || KeyNumber(row.key, "ID") > 0;
    if (keyed && shownId == 0) return {};
    if (KeyNumber(row.key, "FO") > 0) return Folio(engine, kPaymentsType, shownId);
    if (KeyNumber(row.key, "ID") > 0) return Folio(engine, 0, shownId);
    // A cancellation row: the stamped record of the UUID it shows.
    const std::string uuid = Trim(row.key.empty() ? row.text : row.key);
    if (uuid.size() != 36) return {};
    std::string folio;
    if (const auto [document, payment] = RecordOfUuid(engine, uuid); document > 0 || payment > 0) {
        folio = document > 0 ? Folio(engine, 0, document) : payment > 0 ? Folio(engine, kPaymentsType, payment) : "";
        // The row shows only the UUID: a record without series and folio is named by its id.
        if (folio.empty() && (document > 0 || payment > 0))
            folio = (document > 0 ? std::string("ID") : std::string(kPaymentReceiptKind) + " ID") + std::to_string(document > 0 ? document : payment);
    }
    // A row that names its record ("Factura A-1001 <UUID>") needs no folio column.
    if (!folio.empty() && Trim(row.text) != uuid && row.text.find(folio) != std::string::npos) return {};
    return folio;
}

bool RecordExists(HostEngine& engine, int type, int32_t id) {
    const bool payment = type == kPaymentsType;
    return !engine
                .DLookup(payment ? "FinancialOperationID" : "DocumentID", payment ? "docFinancialOperation" : "docDocument",
                         std::string(payment ? "FinancialOperationID=" : "DocumentID=") + std::to_string(id))
                .IsNull();
}

std::string MissingRecordText(int type) { return type == kPaymentsType ? "no existe el cobro" : "no existe el documento"; }

std::string CountOf(long n, const std::string& singular, const std::string& plural) {
    return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

} // namespace fiscora::cli
