#include "host/HostCancelMarkTable.h"

#include "platform/db/SqliteConnection.h"
#include "platform/runtime/Variant.h"

#include <string>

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
// RequestId: the request the mark names, as its text carries it ("" for a
// mark an earlier build made). Bound: the seconds the request was given to
// settle when it left (0: not kept). CountOffset: the service's clock less
// the workstation's at the answer that gave ServiceMoment; LatestOffset: at
// the latest dated answer (NULL: none); OffsetBy: the workstation that read
// CountOffset.
// A sight is a workstation's reading of the mark, on its own clock: the
// first (counted again from a later reading when its clock stepped), and its
// latest, with the boot and the boot's own clock it was read at.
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
    " RequestId TEXT NOT NULL DEFAULT '',"
    " Bound INTEGER NOT NULL DEFAULT 0,"
    " CountOffset INTEGER,"
    " LatestOffset INTEGER,"
    " OffsetBy TEXT NOT NULL DEFAULT '',"
    " PRIMARY KEY (DocumentID, FinancialOperationID, Uuid));"
    "CREATE TABLE IF NOT EXISTS docDocumentCFDCancelSight ("
    " DocumentID INTEGER NOT NULL DEFAULT 0,"
    " FinancialOperationID INTEGER NOT NULL DEFAULT 0,"
    " Uuid TEXT NOT NULL COLLATE NOCASE,"
    " Workstation TEXT NOT NULL,"
    " FirstSeen INTEGER NOT NULL,"
    " LastSeen INTEGER NOT NULL DEFAULT 0,"
    " LastBoot TEXT NOT NULL DEFAULT '',"
    " LastUptime INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY (DocumentID, FinancialOperationID, Uuid, Workstation));";

// The columns a database made by an earlier build lacks, added in place:
// its marks keep every field they had, the new ones their defaults (no
// bound, no offset kept: the next reading starts the count with one).
struct AddedColumn {
    const char* table;
    const char* name;
    const char* definition;
};
constexpr AddedColumn kAddedColumns[] = {
    {"docDocumentCFDCancelMark", "RequestId", "TEXT NOT NULL DEFAULT ''"},
    {"docDocumentCFDCancelMark", "Bound", "INTEGER NOT NULL DEFAULT 0"},
    {"docDocumentCFDCancelMark", "CountOffset", "INTEGER"},
    {"docDocumentCFDCancelMark", "LatestOffset", "INTEGER"},
    {"docDocumentCFDCancelMark", "OffsetBy", "TEXT NOT NULL DEFAULT ''"},
    {"docDocumentCFDCancelSight", "LastSeen", "INTEGER NOT NULL DEFAULT 0"},
    {"docDocumentCFDCancelSight", "LastBoot", "TEXT NOT NULL DEFAULT ''"},
    {"docDocumentCFDCancelSight", "LastUptime", "INTEGER NOT NULL DEFAULT 0"},
};

// A mark is found by its UUID alone where the host re-keyed its document,
// and a new request's mark clears whatever an earlier one left for it.
constexpr const char* kUuidIndexes =
    "CREATE INDEX IF NOT EXISTS ixCancelMarkUuid ON docDocumentCFDCancelMark (Uuid, RequestId);"
    "CREATE INDEX IF NOT EXISTS ixCancelSightUuid ON docDocumentCFDCancelSight (Uuid);";

bool HasColumn(SqliteConnection& connection, const std::string& table, const std::string& column) {
    auto rs = connection.Query("SELECT 1 FROM pragma_table_info('" + table + "') WHERE name = '" + column + "'", false);
    return !rs->Eof();
}

} // namespace

void HostCancelMarkTable::CreateMissing(SqliteConnection& connection) {
    if (!connection.TableExists("docDocumentCFDCancelMark") || !connection.TableExists("docDocumentCFDCancelSight"))
        connection.RunScript(kCancelMarkTableDdl);
    std::string script;
    for (const AddedColumn& c : kAddedColumns)
        if (!HasColumn(connection, c.table, c.name))
            script += std::string("ALTER TABLE ") + c.table + " ADD COLUMN " + c.name + " " + c.definition + ";";
    if (CLng(connection.Scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                               "('ixCancelMarkUuid', 'ixCancelSightUuid')")) < 2)
        script += kUuidIndexes;
    if (script.empty()) return;
    // Another opener may be adding them now: each step once, in one transaction.
    try {
        connection.RunScript("BEGIN IMMEDIATE");
        std::string again;
        for (const AddedColumn& c : kAddedColumns)
            if (!HasColumn(connection, c.table, c.name))
                again += std::string("ALTER TABLE ") + c.table + " ADD COLUMN " + c.name + " " + c.definition + ";";
        connection.RunScript(again + kUuidIndexes + "COMMIT;");
    } catch (const std::exception&) {
        try {
            connection.RunScript("ROLLBACK");
        } catch (const std::exception&) {
        }
        // A database opened read-only or held by another writer: a later open adds them.
    }
}

} // namespace fiscora
