#include "host/HostStampingTable.h"

#include "platform/db/SqliteConnection.h"

#include <exception>

namespace fiscora {

namespace {

// State 0: nothing of the document may be at the service unanswered; 1: the
// sealed text in SealedXml was sent (or is being sent) Sends times and its
// answer is awaited; 3: the answer was a stamp, recorded on the document.
// Owner is the run that holds the document's send ("" none), LeaseUntil (Unix
// seconds) the end of its hold for runs on other machines. ReceiptPayments
// lists the payments one receipt covers (they are held and sent together).
// KeptAnswer is the service's answer to the awaited text while the database
// refused its record: the next run records it from there, sending nothing.
constexpr const char* kStampingTableDdl =
    "CREATE TABLE IF NOT EXISTS docDocumentCFDStamping ("
    " DocumentID INTEGER NOT NULL DEFAULT 0,"
    " FinancialOperationID INTEGER NOT NULL DEFAULT 0,"
    " State INTEGER NOT NULL DEFAULT 0,"
    " Owner TEXT NOT NULL DEFAULT '',"
    " LeaseUntil INTEGER NOT NULL DEFAULT 0,"
    " SealedXml TEXT,"
    " Sends INTEGER NOT NULL DEFAULT 0,"
    " ReceiptPayments TEXT,"
    " UpdatedOn TEXT,"
    " KeptAnswer TEXT,"
    " PRIMARY KEY (DocumentID, FinancialOperationID));"
    "CREATE INDEX IF NOT EXISTS ixDocumentCFDStampingAwaiting ON docDocumentCFDStamping (State, FinancialOperationID)"
    " WHERE State = 1;";

} // namespace

void HostStampingTable::CreateMissing(SqliteConnection& connection) {
    if (!connection.TableExists("docDocumentCFDStamping")) {
        connection.RunScript(kStampingTableDdl);
        return;
    }
    // A table an earlier version made lacks the kept answer.
    try {
        connection.OpenRecordset("SELECT KeptAnswer FROM docDocumentCFDStamping WHERE 0 = 1");
    } catch (const std::exception&) {
        try {
            connection.Execute("ALTER TABLE docDocumentCFDStamping ADD COLUMN KeptAnswer TEXT");
        } catch (const std::exception&) {
            // Another process added it meanwhile.
        }
    }
}

} // namespace fiscora
