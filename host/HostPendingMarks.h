#pragma once
// What can be pending in the reference host's database, found without
// reading the host's whole history of documents and payments, exact
// whoever writes the host's rows and however (INSERT, UPDATE, DELETE,
// REPLACE, an older build, a hand edit), at a cost the stamping's own writes
// and the host's do not feel.
//
// A record waits (the selection's conditions, read from the host's rows):
// - a document that is not deleted nor cancelled and has no stamped
//   docDocumentCFD row (CFDStatusID 3 with its DocumentID);
// - an operation that is not deleted nor cancelled, pays through a live link
//   (docDocumentPayment) a stamped document that is not paid in one payment
//   (MetodoPago not "PUE"), and has no stamped receipt row (CFDStatusID 3
//   with its FinancialOperationID).
// The selection looks only where one can wait, in two places:
// - the rows of docDocumentCFD that are not stamped, through a partial index
//   (ixDocumentCFDUnstamped) SQLite keeps on every write by itself: a
//   document or operation whose rows are all unstamped is found there;
// - the marks (docDocumentToStamp, docFinancialOperationToStamp): records
//   that may wait with no unstamped row, put there by triggers on the writes
//   that can make them so (a new document, operation or link, one live
//   again, a docDocumentCFD row deleted, replaced or moved to another
//   record, a document's payment method changed). A trigger only adds a
//   mark, by the record's keys; a mark that no longer stands for a record
//   that may wait is taken away by the next run's selection (`Tidy`).
// No trigger is on the writes stamping makes or the host makes to record a
// stamp (a row's status, UUID, texts): those change only the partial index,
// so no trigger program is compiled into them and no statement journal is
// opened for them. An operation stays marked while a document it pays may
// still be stamped (its stamp is such a write).
//
// Left out: an `UPDATE OR REPLACE` that drops another docDocumentCFD row
// through the UUID's unique index (SQLite runs no trigger for that drop, and
// a trigger on the UUID would sit on the stamp's own write).
//
// A database made before this layout (or with the earlier marks kept by
// triggers on every write) gets it the first time it is opened (`Ensure`):
// the triggers and empty marks first, then the marks filled from the rows in
// steps of a bounded number of records, each its own short transaction, so
// that the host's writers never wait on the fill for long. The triggers keep
// what a step filled exact while writers run between steps, and a later step
// reads the rows as they are then; until the last step the selection reads
// the tables whole (`Kept` is false). One that cannot take the layout
// (opened read-only, a table of an older layout) is selected by reading its
// tables whole, as before.
#include <string>

namespace fiscora {

class SqliteConnection;

class HostPendingMarks {
public:
    // Creates the marks, their triggers and the partial index when the
    // database lacks them, then fills the marks step by step (`FillStep`);
    // false when they are not there, or not yet filled (a later open goes
    // on with the fill).
    static bool Ensure(SqliteConnection& connection);
    // The first part of `Ensure`: the layout with empty marks and the fill
    // to come, in one transaction (nothing of the database changed when it
    // fails); its longest part is the partial index, made by one reading of
    // docDocumentCFD that SQLite cannot split. True when the layout is there.
    static bool Install(SqliteConnection& connection);
    // One step of the fill, in its own transaction: the next `records`
    // documents (or operations, once the documents are done) marked where
    // they may wait; the last step ends the fill. Whether steps remain.
    static bool FillStep(SqliteConnection& connection, int records);
    // Whether the database keeps them, filled.
    static bool Kept(SqliteConnection& connection);
    // Before a selection: takes away the marks of records that can no longer
    // wait without a trigger's word (never one that may), when there are any;
    // what `Kept` says. A database that cannot be written keeps its marks.
    static bool Tidy(SqliteConnection& connection);
    // The same in steps of `marksPerStep` marks read (a test's seam).
    static bool Tidy(SqliteConnection& connection, int marksPerStep);

    // Records a fill step reads, and marks a tidying step reads: each step
    // holds the host's write lock some 0.1-0.4 s on a host of a million
    // documents, well under a second.
    static constexpr int kFillStepRecords = 20000;
    static constexpr int kTidyStepMarks = 20000;

    // The documents waiting for a stamp that also meet `condition` (a
    // condition on docDocument read as "d"): DocumentID, DocumentTypeID, in
    // the order of DocumentTypeID, DocumentID. `marked`: through the marks
    // and the partial index (what `Kept` says), else by reading docDocument
    // whole.
    static std::string PendingDocumentsSql(bool marked, const std::string& condition);
    // The operations waiting for their receipt (FinancialOperationID), in
    // ascending order.
    static std::string PendingPaymentsSql(bool marked);
};

} // namespace fiscora
