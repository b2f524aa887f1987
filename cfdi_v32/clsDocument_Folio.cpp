// The next folio of a 3.2 document's series: the highest number already
// stamped plus one, per document kind, in one sequence for every kind, or
// from the maker's remote copy of the stamped CFDs. Nothing is reserved.
#include "cfdi_v32/clsDocument.h"

#include "core/common/ThreadSettings.h"
#include "core/common/modMain.h"
#include "core/output/OutputSupport.h"
#include "platform/db/Connection.h"
#include "platform/db/Sql.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"

#include <limits>

namespace fiscora {

namespace {

// The rows of one series: the document's own, or those without any (empty
// or Null; written without "&", which not every engine joins Null-safely).
std::string FolioSeriesFilter32(const std::string& column, const std::string& serial) {
    if (serial.empty()) return " AND ([" + column + "] is Null OR trim([" + column + "])='')";
    // The value is quoted but the column name goes in as it stands, so callers must pass a fixed
    // name. Both forms begin with AND and need a condition before them.
    return " AND [" + column + "]=" + SqlQuote(serial);
}

// One local query of the highest stamped number; 0 when no row counts.
double HighestStampedNumber32(const std::string& sql) {
    ConnectionRef conn = gConn();
    if (!conn) RaiseError(vberr::ObjectVariableNotSet, "No hay conexi\xC3\xB3n a la base de datos");
    auto rs = conn->OpenRecordset(sql, CursorType::ForwardOnly, LockType::Optimistic);
    double number = 0;
    if (!rs->Eof()) {
        // Only the first row is read, so the query must sort its highest number first. The padded
        // text "0000000041" becomes 41, and the callers add one to get 42.
        Variant value(output::AsText(rs->Value("Nbr")));
        number = CDbl(NormalizeNumber(value));
    }
    rs->Close();
    return number;
}

std::string FormatFolio32(double number, const std::string& mask) {
    // Without a mask the number is written plainly; with the mask "00000", 42 becomes "00042".
    return mask.empty() ? Format(Variant(number)) : Format(Variant(number), mask);
}

// "FormatInvoiceNbr" with each "N" standing for a digit.
std::string InvoiceFolioMask32() {
    // A setting of "NNNNN" gives the mask "00000"; an empty setting gives an empty mask and so an
    // unpadded folio.
    return Replace(output::AsText(GetEngineParameter("FormatInvoiceNbr")), "N", "0");
}

// The per-kind query of the Orvan9 structure (kinds 5 to 10), with its mask.
struct FolioQuery32 {
    std::string sql, mask;
};

// Each kind gets its own condition over one of three tables, so kinds that share a table still
// count separately. The series filter and the descending sort are added last.
FolioQuery32 Orvan9FolioQuery(int32_t kind, const std::string& serial) {
    const std::string tickets =
        output::AsText(GetEngineParameter("SameNumberForInvoiceAndNotes")) == "1" ? " AND [Ticket] = False" : "";
    // This opening text ends in AND, as do the two below, so each case must continue with a
    // condition of its own.
    const std::string invoices =
        "SELECT Top 1 Format(InvoiceNumber,'0000000000') as Nbr FROM [baInvoices] WHERE CFDStatusID=3 AND "
        "isnumeric(InvoiceNumber) AND InvoiceNumber is not null and InvoiceNumber<>'Autom\xC3\xA1tico' AND "
        "[Deleted]=False AND ";
    const std::string notes =
        "SELECT Top 1 Format(CreditNoteNo,'0000000000') as Nbr FROM [baCreditNotes] WHERE CFDStatusID=3 AND "
        "isnumeric(CreditNoteNo) AND CreditNoteNo is not null and CreditNoteNo<>'Autom\xC3\xA1tico' AND ";
    const std::string fees =
        "SELECT Top 1 Format(HonoraryNoteNumber,'0000000000') as Nbr FROM [baHonoraryNotes] WHERE CFDStatusID=3 AND "
        "isnumeric(HonoraryNoteNumber) AND HonoraryNoteNumber is not null and HonoraryNoteNumber<>'Autom\xC3\xA1tico' "
        "AND ";
    // The sort runs on text, so the numbers are padded to ten digits: "0000000100" ranks above
    // "0000000099", while a bare "99" would rank above "100".
    const std::string byInvoice = " ORDER BY Format(InvoiceNumber, '0000000000') Desc";
    const std::string byNote = " ORDER BY Format(CreditNoteNo, '0000000000') Desc";
    const std::string byFee = " ORDER BY Format(HonoraryNoteNumber, '0000000000') Desc";
    switch (kind) {
    case 5:
        return {invoices + "Donation=0 " + tickets + FolioSeriesFilter32("SeriesInvoiceNumber", serial) + byInvoice,
                InvoiceFolioMask32()};
    case 6:
    // Kinds 6 and 7 share the credit note table and are told apart by TypeNote; their empty mask
    // leaves the folio unpadded.
    case 7:
        return {notes + (kind == 6 ? "TypeNote=0" : "TypeNote=1") + " AND [Deleted]=False " +
                    FolioSeriesFilter32("Serial", serial) + byNote,
                ""};
    case 8:
    case 9:
        return {fees + (kind == 8 ? "DocType=1" : "DocType<>1") + " AND [Deleted]=False " +
                    FolioSeriesFilter32("SeriesHonoraryNoteNumber", serial) + byFee,
                ""};
    // Kind 10 is the counterpart of kind 5: the same table, series column and mask, but the rows
    // whose Donation is not zero.
    case 10:
        return {invoices + "Donation<>0 " + tickets + FolioSeriesFilter32("SeriesInvoiceNumber", serial) + byInvoice,
                InvoiceFolioMask32()};
    default:
        RaiseError(vberr::InvalidProcedureCall,
                   "El tipo de documento " + std::to_string(kind) + " no tiene numeraci\xC3\xB3n de folios");
    }
}

// The docDocument query: one module (`module` >= 0) or every kind (-1). Only
// numeric folios count, so a text folio never ends a series.
std::string DocDocumentFolioQuery(int32_t module, const std::string& serial) {
    // Where docDocument has no CFDStatusID column, the stamped status is taken by joining
    // docDocumentCFD on DocumentID.
    const bool ownStatus = ColumnExists("CFDStatusID", "docDocument");
    const std::string folio = ownStatus || module < 0 ? "Folio" : "docDocument.Folio";
    std::string sql = ownStatus ? "SELECT Top 1 Format(Folio,'0000000000') as Nbr FROM [docDocument] WHERE CFDStatusID=3 "
                                  "AND [DeletedOn] is Null "
                                : "SELECT Top 1 Format(" + folio +
                                      ",'0000000000') as Nbr FROM [docDocument] INNER JOIN docDocumentCFD on "
                                      "docDocument.DocumentID = docDocumentCFD.DocumentID WHERE CFDStatusID=3 AND "
                                      "[DeletedOn] is Null ";
    sql += "AND isnumeric(" + std::string(ownStatus ? "Folio" : "docDocument.Folio") + ") ";
    // Module 0 is a real filter; only a negative module leaves the condition out and spans every
    // kind.
    if (module >= 0) sql += " AND ModuleID=" + std::to_string(module);
    sql += FolioSeriesFilter32("FolioPrefix", serial);
    sql += " ORDER BY Format(" + folio + ", '0000000000') Desc";
    return sql;
}

int32_t DocDocumentModuleOfKind(int32_t kind) {
    switch (kind) {
    case 5: return 21;
    case 6: return 142;
    case 7: return 164;
    case 8: return 165;
    // Kinds 9 and 10 share module 0 and therefore one folio sequence within a series.
    case 9:
    case 10: return 0;
    default:
        RaiseError(vberr::InvalidProcedureCall,
                   "El tipo de documento " + std::to_string(kind) + " no tiene numeraci\xC3\xB3n de folios");
    }
}

} // namespace

// The "FoliosConsecutivos" setting picks the source: 0 numbers per kind, 1 uses one sequence for
// the kinds, 2 asks the remote database. Any other value returns an empty string, which callers
// must take as no folio.
std::string clsDocument::GetNextFolio() {
    Variant setting = GetEngineParameter("FoliosConsecutivos");
    const double scheme = CDbl(NormalizeNumber(setting));
    if (scheme == 0) return GetNextFolioPerDocumentType();
    if (scheme == 1) return GetNextFolioConsecutive();
    if (scheme == 2) return std::to_string(CLng(GetNextFolioSQLServer()));
    return {};
}

std::string clsDocument::GetNextFolioPerDocumentType() {
    // Software type 9 keeps its numbers in the separate invoice, credit note and fee tables; other
    // types use docDocument, where the kind is first turned into a module.
    if (Settings().gSoftwareType == 9) {
        const FolioQuery32 q = Orvan9FolioQuery(DocumentType, Serial);
        return FormatFolio32(HighestStampedNumber32(q.sql) + 1, q.mask);
    }
    const int32_t module = DocDocumentModuleOfKind(DocumentType);
    return FormatFolio32(HighestStampedNumber32(DocDocumentFolioQuery(module, Serial)) + 1, "");
}

std::string clsDocument::GetNextFolioConsecutive() {
    if (Settings().gSoftwareType == 9) {
        double highest = 0;
        // Each kind is queried in turn and the largest result wins: highest numbers of 41, 17 and
        // 0 give folio 42. The invoice mask then applies whatever the document's kind, unlike in
        // per-kind numbering.
        for (int32_t kind = 5; kind <= 10; ++kind) {
            const double n = HighestStampedNumber32(Orvan9FolioQuery(kind, Serial).sql);
            if (n > highest) highest = n;
        }
        return FormatFolio32(highest + 1, InvoiceFolioMask32());
    }
    // Passing -1 drops the module condition, so a single query covers the whole series.
    return FormatFolio32(HighestStampedNumber32(DocDocumentFolioQuery(-1, Serial)) + 1, "");
}

Variant clsDocument::GetNextFolioSQLServer() {
    // Null and empty series are folded into one value, used alike in the column list, the filter
    // and the grouping, so a document without a series matches both.
    const std::string series = "case when CFDSerial is null then '' else CFDSerial end";
    // Max compares text here, so STR pads to eight places and the blanks become zeros: 42 turns
    // into "00000042". Because of the grouping, a series with nothing stamped returns no row
    // instead of a Null maximum.
    const std::string sql = "SELECT " + series + " as Serial, Max(REPLACE(STR(CFDFolio, 8), ' ', '0')) as LastFolio " +
                            " From [docDocumentCFD]" + " WHERE CFDStatusID=3 AND BusinessEntityID=" +
                            std::to_string(Settings().gCFDIBusinessEntityID) + " AND " + series + " = " +
                            SqlQuote(Serial) + " GROUP BY " + series;
    std::string failure;
    RecordsetRef rs = QueryRemoteDatabase("CFD2", sql, failure);
    // A failed query is no "nothing stamped yet": folio 1 would repeat a
    // stamped folio.
    if (!failure.empty())
        RaiseError(vberr::ObjectErrorBase + 0x1322, "No se pudo consultar el \xC3\xBAltimo folio timbrado: " + failure);
    // Stays 0 when the query succeeds without a row, which makes the first folio of a series 1.
    int32_t last = 0;
    if (!rs->Eof()) {
        Variant value(output::AsText(rs->Value("LastFolio")));
        last = CLng(NormalizeNumber(value));
    }
    rs->Close();
    // Checked before the addition, because adding one to the largest int32_t is undefined
    // behaviour in C++.
    if (last == std::numeric_limits<int32_t>::max()) RaiseError(vberr::Overflow);
    return Variant(last + 1);
}

} // namespace fiscora
