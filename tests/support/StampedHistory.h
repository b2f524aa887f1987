#pragma once
// Years of history in a host database: earlier documents with their rows as
// stamping leaves them, for the tests and benchmarks that show a document
// costs the same on a host with history as on a new one.
#include <memory>

namespace fiscora {
class SqliteConnection;
}

namespace fiscora::test {

// Adds `count` earlier sales documents, stamped and paid in part, in one
// transaction: each a copy of one of the database's sales documents with its
// lines and line taxes (series "H", folio its number, dated 2023), a stamped
// docDocumentCFD row with its own UUID, seals and chains, and every fourth
// one a payment (docFinancialOperation, docDocumentPayment) with its own
// stamped payment row. Their ids come after every existing row's, so the
// documents the caller made keep theirs. Built with INSERT ... SELECT over a
// counting query. No statistics are gathered (ANALYZE), as on most hosts:
// the plans are those SQLite chooses without them.
void AddStampedHistory(SqliteConnection& connection, int count);

} // namespace fiscora::test
