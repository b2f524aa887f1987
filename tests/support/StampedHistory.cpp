/*
 * Multiplies a database's own sales documents into many stamped, partly paid copies. A few queries
 * first fix the number of source documents and the bases of the new ids; then one SQL script is
 * built as text and run as a single transaction. Each insert counts with the same recursive
 * sequence k, so rows of different tables meet by computing the same id from k, not by looking up
 * what was inserted. The columns of the copied tables come from the live schema, while those of
 * stamps and payments are written out here.
 */
#include "tests/support/StampedHistory.h"

#include "platform/db/SqliteConnection.h"
#include "platform/runtime/Variant.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace fiscora::test {
namespace {

// A NULL result counts as 0. The number passes through a double, which holds whole numbers exactly
// up to 2^53.
int64_t HistoryNumber(SqliteConnection& cn, const std::string& sql) {
    const Variant v = cn.Scalar(sql);
    return v.IsNull() ? 0 : static_cast<int64_t>(CDbl(v));
}

// The column list of `table` and the select list that copies a row of it
// read as `alias`, with the columns in `replaced` given their own expression
// and `skipped` left out (their defaults apply).
struct HistoryCopy {
    std::string columns;
    std::string values;
};

// Both lists grow in the same pass, so the nth value belongs to the nth column. For columns A and
// B, alias d and B replaced by NULL, `columns` is "A","B" and `values` is d."A",NULL.
HistoryCopy HistoryCopyOf(SqliteConnection& cn, const std::string& table, const std::string& alias,
                          const std::vector<std::pair<std::string, std::string>>& replaced,
                          const std::vector<std::string>& skipped) {
    HistoryCopy c;
    for (const std::string& col : cn.TableColumns(table)) {
        bool skip = false;
        for (const auto& s : skipped) skip = skip || s == col;
        // Skipping comes first, so a column named in both lists is left out.
        if (skip) continue;
        std::string value = alias + ".\"" + col + "\"";
        // Expressions go in as raw SQL. A name the table lacks matches nothing and is ignored
        // without an error.
        for (const auto& [name, expression] : replaced)
            if (name == col) value = expression;
        c.columns += (c.columns.empty() ? "\"" : ",\"") + col + "\"";
        c.values += (c.values.empty() ? "" : ",") + value;
    }
    return c;
}

} // namespace

void AddStampedHistory(SqliteConnection& cn, int count) {
    // The counting query yields k = 1 before it tests the limit, so a count of 0 would still add
    // one document.
    if (count <= 0) return;
    // This condition must stay equal to the one that fills HistorySource: the count is the modulus
    // that picks a position in that table, and a position without a row would drop its document
    // from the join.
    const int64_t sources =
        HistoryNumber(cn, "SELECT COUNT(*) FROM docDocument d WHERE d.DocumentTypeID = 5 AND d.DeletedOn IS NULL AND "
                          "EXISTS (SELECT 1 FROM docDocumentItem i WHERE i.DocumentID = d.DocumentID)");
    // In SQLite k % 0 is NULL, so the joins would copy nothing while the document stamps, which
    // need no source, would still be inserted.
    if (sources == 0) throw std::runtime_error("no sales document with lines to copy as history");
    // With a highest id of 250 the base is 1000250 and the first copy gets 1000251. An empty table
    // counts as 0.
    const int64_t documentBase = HistoryNumber(cn, "SELECT IFNULL(MAX(DocumentID), 0) + 1000000 FROM docDocument");
    const int64_t operationBase =
        HistoryNumber(cn, "SELECT IFNULL(MAX(FinancialOperationID), 0) + 1000000 FROM docFinancialOperation");
    const std::string n = std::to_string(count), docBase = std::to_string(documentBase),
                      opBase = std::to_string(operationBase);
    // Document k (1..count) copies source k % sources.
    const std::string seq = "WITH RECURSIVE hseq(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM hseq WHERE k < " + n +
                            ") ";
    // With 3 sources, k = 1, 2, 3, 4 take positions 1, 2, 0, 1.
    const std::string fromSource = " FROM hseq JOIN temp.HistorySource s ON s.n = hseq.k % " +
                                   std::to_string(sources) + " ";
    const std::string docId = "(" + docBase + " + hseq.k)";

    // Dates run from 2023-01-01 to 2024-11-30 and then repeat: k = 31 gives 2023-02-01 and k = 700
    // the first day again. A cancelled document can be a source, so its cancellation is cleared in
    // the copy.
    const HistoryCopy doc = HistoryCopyOf(
        cn, "docDocument", "d",
        {{"DocumentID", docId},
         {"FolioPrefix", "'H'"},
         {"Folio", "CAST(hseq.k AS TEXT)"},
         {"DateDocument", "datetime('2023-01-01 09:00:00', '+' || (hseq.k % 700) || ' days')"},
         {"CancelledOn", "NULL"},
         {"DeletedOn", "NULL"}},
        {});
    // The line's own id is left to the table; copied, it would repeat the source line's id in
    // every copy.
    const HistoryCopy item = HistoryCopyOf(cn, "docDocumentItem", "i", {{"DocumentID", docId}}, {"DocumentItemID"});
    // The copied lines get ids not known here, so the tax rows carry 0 instead of pointing at the
    // source's lines.
    const HistoryCopy tax = HistoryCopyOf(cn, "docDocumentTaxDetail", "t",
                                          {{"ID", docId}, {"DocumentID", docId}, {"DocumentItemID", "0"}},
                                          {"DocumentTaxDetailID"});
    // The texts of a stamp, at their usual lengths (seals of a 2048-bit key,
    // chains, the certificate and the stamp's picture shortened: no query
    // reads them by value).
    const std::string seal = "'" + std::string(344, 'S') + "'";
    // This is an SQL expression, not a finished text: the quotes close around hseq.k, so k = 7
    // starts its chain with ||4.0|H|7|.
    const std::string chain = "'||4.0|H|' || hseq.k || '|" + std::string(300, 'c') + "||'";
    // Unique by their first group; the fourth tells a document's (A) from a payment's (B).
    auto uuid = [](char kind) {
        // For kind A, k = 1 gives 00000001-0001-4001-A000-00009E3779B1. The last remainder, below
        // 2^48, fits the twelve hex digits.
        return std::string("printf('%08X-%04X-4%03X-") + kind +
               "%03X-%012X', hseq.k, hseq.k % 65536, hseq.k % 4096, (hseq.k / 4096) % 4096, "
               "hseq.k * 2654435761 % 281474976710656)";
    };
    const std::string stampColumns =
        "DocumentID, FinancialOperationID, Anexo20Ver, CFDDocumentID, CFDFileXML, CFDStatusID, TipoComprobanteID, RFC, "
        "CFDSello, CFDCadenaOriginal, CFDCertificado, CFDIFolioFiscal, CFDIFechaCertificacion, "
        "CFDINumSerieCertificadoSAT, CFDINumSerieCertificadoEmisor, CFDISelloDigitalSAT, CFDISelloDigitalEmisor, "
        "CFDICadenaOriginalCFDI, CFDITimbreImage, CFDIFechaExpedicion, PAC, ExportID, LugarExpedicion, UsoCFDI, "
        "MetodoPago, FormaPago";
    // The values follow the order of `stampColumns`, so change the two together. Arguments are
    // pasted in as SQL; `uuidText` is used twice, which makes the chain name the same UUID as the
    // row.
    auto stampValues = [&](const std::string& documentId, const std::string& operationId, const std::string& kind,
                           const std::string& uuidText) {
        return documentId + ", " + operationId + ", '4.0', hseq.k, 'H' || hseq.k || '.xml', 3, " + kind +
               ", 'XAXX010101000', " + seal + ", " + chain + ", '" + std::string(64, 'M') + "', " + uuidText +
               ", '2023-06-01T10:00:00', '30001000000500003456', '30001000000500003416', " + seal + ", " + seal +
               ", '||1.1|' || " + uuidText + " || '|2023-06-01T10:00:00|SPR190613I52|" + std::string(40, 's') +
               "||', 'data:image/png;base64," + std::string(64, 'Q') + "', '2023-06-01T09:59:00', 4, '01', '45079', " +
               "'G03', 'PUE', '03'";
    };

    std::string script = "BEGIN;\n";
    script += "CREATE TEMP TABLE HistorySource (n INTEGER PRIMARY KEY, DocumentID INTEGER NOT NULL);\n";
    // Positions start at 0 to match the remainders of k. The list is stored before any copy
    // exists, so copies never become sources themselves.
    script += "INSERT INTO temp.HistorySource SELECT ROW_NUMBER() OVER (ORDER BY d.DocumentID) - 1, d.DocumentID FROM "
              "docDocument d WHERE d.DocumentTypeID = 5 AND d.DeletedOn IS NULL AND EXISTS (SELECT 1 FROM "
              "docDocumentItem i WHERE i.DocumentID = d.DocumentID);\n";
    script += seq + "INSERT INTO docDocument (" + doc.columns + ") SELECT " + doc.values + fromSource +
              "JOIN docDocument d ON d.DocumentID = s.DocumentID;\n";
    script += seq + "INSERT INTO docDocumentItem (" + item.columns + ") SELECT " + item.values + fromSource +
              "JOIN docDocumentItem i ON i.DocumentID = s.DocumentID ORDER BY hseq.k, i.DocumentItemID;\n";
    script += seq + "INSERT INTO docDocumentTaxDetail (" + tax.columns + ") SELECT " + tax.values + fromSource +
              "JOIN docDocumentTaxDetail t ON t.DocumentID = s.DocumentID;\n";
    script += seq + "INSERT INTO docDocumentCFD (" + stampColumns + ") SELECT " +
              stampValues(docId, "0", "1", uuid('A')) + " FROM hseq;\n";
    // Every fourth document paid in full by a payment of its own, with its receipt stamped.
    const std::string opId = "(" + opBase + " + hseq.k)";
    // Joins the copies inserted above, so it must run after them. A count of 10 pays k = 4 and k =
    // 8; the operation ids use the same k and so have gaps.
    const std::string paid = " FROM hseq JOIN docDocument d ON d.DocumentID = " + docId + " WHERE hseq.k % 4 = 0";
    script += seq + "INSERT INTO docFinancialOperation (FinancialOperationID, OwnedBusinessEntityID, BusinessEntityID, "
                    "ModuleID, DateOperation, PaymentMethodID, FormaDePagoP, CurrencyID, Rate, Amount, FolioPrefix, "
                    "DocumentNumber) SELECT " + opId + ", d.OwnedBusinessEntityID, d.BusinessEntityID, 2, "
                    "datetime(d.DateDocument, '+10 days'), 3, '03', d.CurrencyID, d.Rate, d.Total, 'HP', "
                    "CAST(hseq.k AS TEXT)" + paid + ";\n";
    // One partial payment settles the whole: the earlier balance is the total and the remaining
    // one 0.
    script += seq + "INSERT INTO docDocumentPayment (FinancialOperationID, DocumentID, Amount, AmountPaidCurrency, "
                    "PartialityNumber, SaldoAnterior, SaldoInsoluto) SELECT " + opId + ", d.DocumentID, d.Total, "
                    "d.Total, 1, d.Total, 0" + paid + ";\n";
    script += seq + "INSERT INTO docDocumentCFD (" + stampColumns + ") SELECT " +
              stampValues("0", opId, "5", uuid('B')) + " FROM hseq WHERE hseq.k % 4 = 0;\n";
    // Dropped so that a second call on the same connection can create the table again.
    script += "DROP TABLE temp.HistorySource;\nCOMMIT;\n";
    try {
        cn.RunScript(script);
    } catch (...) {
        try {
            // The rollback itself fails if no transaction is open; that error is swallowed so the
            // caller gets the first one.
            cn.RunScript("ROLLBACK");
        } catch (...) {
        }
        throw;
    }
}

} // namespace fiscora::test
