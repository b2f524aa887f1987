#include "host/HostCancelMarkTable.h"

#include "platform/db/SqliteConnection.h"

namespace fiscora {

namespace {

// One row per document (its payment's FinancialOperationID for a receipt,
// DocumentID 0; else its DocumentID, FinancialOperationID 0) and UUID: the
// latest request that left for it. LeftOn: Unix seconds on the clock of the
// workstation that sent it (LeftOnBasis 0), or the moment a run first saw a
// mark that dated none (1) or one dated ahead of its clock (2); zero none.
// ServiceMoment: Unix seconds on the service's clock (the date of its first
// answer after the request left that could be counted on); zero none yet.
// Migrated: 1 for a mark an earlier build kept in the row's text, moved here.
// A sight is a workstation's first reading of the mark, on its own clock.
constexpr const char* kCancelMarkTableDdl =
    "CREATE TABLE IF NOT EXISTS docDocumentCFDCancelMark ("
    " DocumentID INTEGER NOT NULL DEFAULT 0,"
    " FinancialOperationID INTEGER NOT NULL DEFAULT 0,"
    " Uuid TEXT NOT NULL COLLATE NOCASE,"
    " Reason TEXT NOT NULL DEFAULT '',"
    " Replacement TEXT NOT NULL DEFAULT '',"
    " LeftOn INTEGER NOT NULL DEFAULT 0,"
    " LeftOnBasis INTEGER NOT NULL DEFAULT 0,"
    " ServiceMoment INTEGER NOT NULL DEFAULT 0,"
    " Migrated INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY (DocumentID, FinancialOperationID, Uuid));"
    "CREATE TABLE IF NOT EXISTS docDocumentCFDCancelSight ("
    " DocumentID INTEGER NOT NULL DEFAULT 0,"
    " FinancialOperationID INTEGER NOT NULL DEFAULT 0,"
    " Uuid TEXT NOT NULL COLLATE NOCASE,"
    " Workstation TEXT NOT NULL,"
    " FirstSeen INTEGER NOT NULL,"
    " PRIMARY KEY (DocumentID, FinancialOperationID, Uuid, Workstation));";

} // namespace

void HostCancelMarkTable::CreateMissing(SqliteConnection& connection) {
    if (connection.TableExists("docDocumentCFDCancelMark") && connection.TableExists("docDocumentCFDCancelSight"))
        return;
    connection.RunScript(kCancelMarkTableDdl);
}

} // namespace fiscora
