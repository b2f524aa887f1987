#pragma once
// The database connection the component shares with its host (the ADO
// connection of the per-thread settings, `gConn`, and the data layer's `cn`).
#include "platform/db/Recordset.h"
#include "platform/runtime/Variant.h"

#include <memory>
#include <string>
#include <string_view>

namespace fiscora {

// ADO cursor and lock types the component passes when it opens a recordset.
enum class CursorType { ForwardOnly = 0, Keyset = 1, Dynamic = 2, Static = 3 };
enum class LockType { ReadOnly = 1, Pessimistic = 2, Optimistic = 3, BatchOptimistic = 4 };

class IConnection : public Object {
public:
    std::string TypeName() const override { return "Connection"; }

    // Opens a recordset on the statement (ADO `rs.Open sql, cn, cursor, lock`).
    // The statement is taken in the dialect the connection reports
    // (see IDataLayer::DBEngine) and translated for the database underneath.
    // A read-only lock gives a recordset that refuses writes; any other lock
    // gives an updatable one when the statement reads a single table.
    virtual RecordsetRef OpenRecordset(std::string_view sql, CursorType cursor = CursorType::ForwardOnly,
                                       LockType lock = LockType::ReadOnly) = 0;

    // Runs a command (ADO `cn.Execute sql`) and returns the rows it affected.
    // A statement that returns rows is run and its rows are dropped.
    virtual long Execute(std::string_view sql) = 0;

    // Whether the connection is open (ADO `State = adStateOpen`).
    virtual bool IsOpen() const = 0;
    virtual void Close() = 0;

    // A description of the database (path) for messages; never holds a password.
    virtual std::string ConnectionString() const = 0;

    // Transactions (ADO BeginTrans/CommitTrans/RollbackTrans).
    virtual void BeginTrans() = 0;
    virtual void CommitTrans() = 0;
    virtual void RollbackTrans() = 0;
    // A transaction that writes from its first statement (it never waits to
    // upgrade a read) and, when `synced`, is on the disk when CommitTrans
    // returns, whatever the connection does for its other commits.
    virtual void BeginWriteTrans(bool synced) {
        (void)synced;
        BeginTrans();
    }
    // Whether a transaction is open on the connection.
    virtual bool InTransaction() const { return false; }
};

using ConnectionRef = std::shared_ptr<IConnection>;

} // namespace fiscora
