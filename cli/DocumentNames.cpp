#include "cli/DocumentNames.h"

#include "host/HostEngine.h"
#include "platform/db/Sql.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"

namespace fiscora::cli {

namespace {

std::string SeriesAndNumber(const std::string& series, const std::string& number) {
    if (number.empty()) return {};
    return series.empty() ? number : series + "-" + number;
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

std::string Named(HostEngine& engine, int type, int32_t id) {
    const std::string folio = Folio(engine, type, id);
    return (type == kPaymentsType ? "cobro ID" : "documento ID") + std::to_string(id) +
           (folio.empty() ? std::string() : " (" + folio + ")");
}

std::string RowFolio(HostEngine& engine, const ProgressRow& row) {
    // The id the row shows ("Cobro Cliente ID6801"): a receipt of several
    // payments is keyed by another of them.
    const size_t shown = row.text.rfind(" ID");
    const int32_t shownId = shown == std::string::npos ? 0 : KeyNumber(row.text.substr(shown + 1), "ID");
    if (const int32_t payment = KeyNumber(row.key, "FO"))
        return Folio(engine, kPaymentsType, shownId > 0 ? shownId : payment);
    if (const int32_t document = KeyNumber(row.key, "ID")) return Folio(engine, 0, shownId > 0 ? shownId : document);
    // A cancellation row: the stamped record of the UUID it shows.
    const std::string uuid = Trim(row.key.empty() ? row.text : row.key);
    if (uuid.size() != 36) return {};
    auto dl = engine.DataLayer();
    auto rs = dl->GetRecordset("SELECT DocumentID, FinancialOperationID FROM docDocumentCFD WHERE CFDIFolioFiscal = " +
                               SqlQuote(uuid) + " ORDER BY DocumentCFDID DESC");
    std::string folio;
    if (!rs->Eof()) {
        const int32_t document = CLng(rs->Value("DocumentID")), payment = CLng(rs->Value("FinancialOperationID"));
        folio = document > 0 ? Folio(engine, 0, document) : payment > 0 ? Folio(engine, kPaymentsType, payment) : "";
        // The row shows only the UUID: a record without series and folio is named by its id.
        if (folio.empty() && (document > 0 || payment > 0))
            folio = (document > 0 ? "ID" : "cobro ID") + std::to_string(document > 0 ? document : payment);
    }
    dl->Dispose(rs);
    return folio;
}

std::string CountOf(long n, const std::string& singular, const std::string& plural) {
    return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

} // namespace fiscora::cli
