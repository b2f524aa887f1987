#pragma once
// The connection to a SQLite database: runs the component's statements
// (translated by SqlTranslator), gives recordsets with their rows in memory,
// and writes updatable recordsets back to their table.
//
// A SELECT that reads the columns of one table (no join, grouping, DISTINCT or
// union) gives an updatable recordset when asked for one: the row id of each
// row is kept, AddNew + Update inserts, an edited row is updated by row id,
// and the row is read back after the write so generated keys and defaults
// show. Other statements give read-only recordsets.
//
// Values: INTEGER columns read as Long (Double beyond 32 bits), REAL, MONEY,
// DECIMAL and NUMERIC columns as Double, BIT/BOOLEAN columns as Boolean,
// DATE/DATETIME columns as Date, text as String, NULL as Null. Dates are
// stored as "yyyy-mm-dd hh:nn:ss" text, Booleans as 1/0.
//
// Prepared statements are cached by their text.
//
// A connection is a per-thread object, as the host's connection is: only the
// thread that opened it may use it (each host thread opens its own). A use
// from another thread raises kWrongThreadError instead of racing on the
// statement cache; letting go of the last reference may happen anywhere.
#include "platform/db/Connection.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

struct sqlite3;

namespace fiscora {

// "The application called an interface that was marshalled for a different
// thread": the error of a connection used from a thread other than its own.
inline constexpr long kWrongThreadError = -2147417842L;

class SqliteConnection : public IConnection, public std::enable_shared_from_this<SqliteConnection> {
public:
    // Opens (creating when missing) the database file; ":memory:" for an
    // in-memory database. Raises on failure.
    static std::shared_ptr<SqliteConnection> Open(const std::string& path);
    ~SqliteConnection() override;

    RecordsetRef OpenRecordset(std::string_view sql, CursorType cursor = CursorType::ForwardOnly,
                               LockType lock = LockType::ReadOnly) override;
    long Execute(std::string_view sql) override;
    bool IsOpen() const override;
    void Close() override;
    std::string ConnectionString() const override;
    void BeginTrans() override;
    void CommitTrans() override;
    void RollbackTrans() override;
    // BEGIN IMMEDIATE; a synced one runs under synchronous=FULL, so its
    // commit syncs the write-ahead log (the connection's other commits stay
    // at NORMAL: they reach the disk with the next sync or checkpoint).
    void BeginWriteTrans(bool synced) override;
    bool InTransaction() const override;

    // Runs one already-translated SQLite statement whose "?" markers take
    // `values` (bound, never pasted; the statement is prepared once and
    // kept); the rows it changed.
    long RunWithValues(const std::string& sqliteSql, const std::vector<Variant>& values);

    // A recordset of an already-translated SQLite statement.
    RecordsetRef Query(const std::string& sqliteSql, bool updatable);
    // Runs already-translated SQLite statements (one or several); the rows
    // changed by the last one.
    long Run(const std::string& sqliteSql);
    // The first column of the first row of a translated statement; Null when
    // there is no row.
    Variant Scalar(const std::string& sqliteSql);
    // The first row's first `into.size()` columns of a translated statement
    // without values, read as integers (the statement is prepared once and
    // kept, and nothing is allocated: a check made many times a document);
    // false when there is no row.
    bool ReadIntegers(const std::string& sqliteSql, std::span<int64_t> into);
    // Runs a script of SQLite statements as it stands (schema, demo data).
    void RunScript(const std::string& script);

    // Whether a table or view of that name exists (ignoring case).
    bool TableExists(const std::string& name);
    // The column names of a table or view (empty when it does not exist).
    std::vector<std::string> TableColumns(const std::string& name);
    // Drops every temporary table of the connection.
    void DropTempTables();

    const std::string& Path() const { return path_; }
    sqlite3* Handle() const;

    // Number of statements prepared so far (the cache makes repeats free).
    long PreparedCount() const;

    // Where one table's content stands, as far as this connection can tell:
    // changes when a row of that table (by its name, in any schema) is
    // written through this connection, when this connection writes in a way
    // whose rows it cannot follow (schema statements, pragmas, scripts, a
    // table without row ids, a delete of a whole table), and when another
    // connection commits. None inside an explicit transaction (a rollback
    // could undo what was read). A caller may keep what it read of the table
    // while this stays equal; writes to other tables leave it as it was.
    struct ContentVersion {
        int64_t dataVersion = 0;    // other connections' commits
        int64_t unfollowed = 0;     // writes whose rows were not followed
        int64_t tableRows = 0;      // rows of the table written
        bool operator==(const ContentVersion&) const = default;
    };
    std::optional<ContentVersion> CurrentContentVersion(std::string_view table);

    struct Impl;  // implementation detail, shared with the recordset writers

private:
    SqliteConnection() = default;
    // Back to synchronous=NORMAL once a synced transaction has ended.
    void RestoreSyncLevel();
    std::shared_ptr<Impl> impl_;
    std::string path_;
};

} // namespace fiscora
