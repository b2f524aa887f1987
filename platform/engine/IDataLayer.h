#pragma once
// The host's data layer (the engine's `DataLayer`): recordsets, lookups and
// commands on the host database.
//
// Statements are written in the dialect that `DBEngine` names:
//   DBEngine() == 1      the Jet (desktop) dialect: True/False literals,
//                        IIF, one-argument ISNULL, Format(...), SELECT ... INTO
//                        a real table through ExecuteNonQuery;
//   any other value      the SQL Server dialect: 1/0 literals, ISNULL(x, y),
//                        dbo.Format(...), GETDATE(), #temp tables through
//                        ExecuteTempTable.
// A data layer also accepts the other dialect's common shapes (TOP n,
// bracketed names, ...), so a statement written for either works.
#include "platform/db/Connection.h"
#include "platform/db/Recordset.h"
#include "platform/db/Sql.h"
#include "platform/runtime/Variant.h"

#include <memory>
#include <string>
#include <vector>

namespace fiscora {

class IDataLayer : public Object {
public:
    std::string TypeName() const override { return "DataLayer"; }

    // A recordset of the statement, standing on its first row.
    // `flag` missing (Empty): read forward only, read-only.
    // `flag` given (True or False, with or without `flag2`): a recordset that
    // also takes AddNew, field assignment and Update when the statement reads
    // a single table, and reports RecordCount.
    virtual RecordsetRef GetRecordset(const std::string& sql, const Variant& flag = Variant(),
                                      const Variant& flag2 = Variant()) = 0;

    // The field of the first row of `table` that meets `criteria`; Null when
    // no row does. `field` may be an expression with an alias
    // ("Sum(x) as Total"); `criteria` may be empty (no WHERE).
    virtual Variant DLookup(const std::string& field, const std::string& table, const std::string& criteria) = 0;

    // The first column of the first row, Null when there is no row.
    virtual Variant ExecuteScalar(const std::string& sql) = 0;
    // Runs a command; returns the number of rows it changed.
    virtual long ExecuteNonQuery(const std::string& sql) = 0;
    // The same for a command whose "?" markers (its only question marks)
    // take `values` in order. A data layer that can binds them as values, so
    // a long text is never parsed as part of the statement and the statement
    // is prepared once; this default quotes them into the text.
    virtual long ExecuteNonQueryWithValues(const std::string& sql, const std::vector<Variant>& values) {
        std::string text;
        std::size_t next = 0;
        for (char c : sql) {
            if (c != '?' || next >= values.size()) {
                text += c;
                continue;
            }
            const Variant& v = values[next++];
            if (v.IsNull() || v.IsEmpty())
                text += "NULL";
            else if (v.Type() == VarType::String)
                text += SqlQuote(v.AsString());
            else
                text += CStr(v);
        }
        return ExecuteNonQuery(text);
    }
    // Runs a batch that fills a temporary table (#name) and ends with a query
    // of one value; returns that value (Null for none). Each call starts
    // without the temporary tables of an earlier call.
    virtual Variant ExecuteTempTable(const std::string& sql) = 0;

    // Closes and releases a recordset after use; the reference comes back
    // empty. An empty reference is accepted.
    virtual void Dispose(RecordsetRef& rs) = 0;
    virtual void Dispose(Variant& rs) = 0;

    // The SQL dialect code (see above).
    virtual int DBEngine() const = 0;

    // The data layer's connection.
    virtual ConnectionRef cn() = 0;

    // ---- Print-query helpers ----
    // Runs a parameter query: the marker "[#Parameter]" after the query name
    // is replaced by the selection of the rows whose parameter equals `id`
    // ("SELECT * FROM [vwPrint-DocumentID] [#Parameter] ORDER BY LineNumber").
    // `mode` 1 selects by the id as a number.
    virtual RecordsetRef GetRecordsetWithParameter_Improved(const std::string& sql, Variant& id, int16_t mode) = 0;
    // Whether the statement's result has a column of that name; false when the
    // statement fails.
    virtual bool FieldExistsInQuery(const std::string& sql, const std::string& field) = 0;
    // Whether the table, view or parameter query of that name has the column.
    virtual bool FieldExistsInQuery_Improved(std::string& queryName, const std::string& field) = 0;
};

using DataLayerRef = std::shared_ptr<IDataLayer>;

} // namespace fiscora
