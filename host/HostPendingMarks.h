#pragma once
// What can be pending in the reference host's database, kept as it changes,
// so that a run finds what it has to stamp by reading only that, never the
// host's whole history of documents and payments.
//
// Two mark tables, each row one record that can be pending:
// - docDocumentToStamp: every document that is not deleted nor cancelled and
//   has no stamped docDocumentCFD row (CFDStatusID 3 with its DocumentID);
// - docFinancialOperationToStamp: every operation that is not deleted nor
//   cancelled, pays through a live link (docDocumentPayment) a stamped
//   document that is not paid in one payment (MetodoPago not "PUE"), and has
//   no stamped receipt row (CFDStatusID 3 with its FinancialOperationID).
// Triggers on docDocument, docFinancialOperation, docDocumentPayment and
// docDocumentCFD work out a record's mark again whenever a row those
// conditions read changes (whoever writes it: a run, the host, an older
// command), each by the record's own keys. The selection still reads the
// conditions from the host's rows: a mark only says where to look.
//
// A database made before the marks gets them, filled from its rows in one
// pass, the first time it is opened (`Ensure`); one that cannot take them
// (opened read-only, a table of an older layout) is selected by reading its
// tables whole, as before.
#include <string>

namespace fiscora {

class SqliteConnection;

class HostPendingMarks {
public:
    // Creates the marks, filled, and their triggers when the database lacks
    // them, in one transaction; false when they are not there (nothing of
    // the database changed).
    static bool Ensure(SqliteConnection& connection);
    // Whether the database keeps the marks.
    static bool Kept(SqliteConnection& connection);

    // The documents waiting for a stamp that also meet `condition` (a
    // condition on docDocument read as "d"): DocumentID, DocumentTypeID, in
    // the order of DocumentTypeID, DocumentID. `marked`: through the marks
    // (what `Kept` says), else by reading docDocument whole.
    static std::string PendingDocumentsSql(bool marked, const std::string& condition);
    // The operations waiting for their receipt (FinancialOperationID), in
    // ascending order.
    static std::string PendingPaymentsSql(bool marked);
};

} // namespace fiscora
