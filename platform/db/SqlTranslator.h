#pragma once
// Turns the statements the component writes for the host's databases (the
// Jet dialect and the SQL Server dialect) into statements SQLite runs.
//
//   component writes                         SQLite receives
//   [Name], [view-DocumentID]                "Name", "view-DocumentID"
//   SELECT TOP 5 a FROM t ORDER BY a         SELECT a FROM t ORDER BY a LIMIT 5  (per query level)
//   SELECT TOP (5) ...                       ... LIMIT 5
//   ISNULL(x)                                ((x) IS NULL)
//   ISNULL(x, y), Nz(x, y)                   IFNULL(x, y)
//   IIF(c, a, b)                             IIF(c, a, b)           (SQLite built-in)
//   GETDATE(), Now()                         datetime('now','localtime')
//   Date()                                   date('now','localtime')
//   Format(x, 'YYYYMMDD'), dbo.Format(...)   Format(x, 'YYYYMMDD')  (registered function, VB masks)
//   isnumeric(x)                             isnumeric(x)           (registered function)
//   Len, UCase, LCase, Mid                   LENGTH, UPPER, LOWER, SUBSTR
//   CStr(x) / CLng(x), CInt(x) / CDbl(x)     CAST(x AS TEXT) / CAST(x AS INTEGER) / CAST(x AS REAL)
//   a & ' ' & b                              COALESCE(a,'') || ' ' || COALESCE(b,'')
//                                              (Jet reads Null as '' there; || would give Null)
//   #2024-01-31#, #1/31/2024 10:00:00#       '2024-01-31', '2024-01-31 10:00:00'
//   LIKE 'AB*C?'                             LIKE 'AB%C_'
//   True, False                              True, False            (SQLite keywords, 1 and 0)
//   SELECT a INTO t FROM ...                 CREATE TABLE t AS SELECT a FROM ...
//   SELECT a INTO #t FROM ...                CREATE TEMP TABLE "#t" AS SELECT a FROM ...
//   #t (a temporary table)                   "#t"
//   SET NOCOUNT ON; BEGIN ... END            (dropped; batches only)
//   (a INNER JOIN b ON ..) INNER JOIN c ...  unchanged (SQLite takes nested joins)
//   x IN ()                                  error, as on the host
//
// Texts inside string literals are never changed (except LIKE patterns).
#include <string>
#include <string_view>
#include <vector>

namespace fiscora {

class SqlTranslator {
public:
    // Translates one statement (or several separated by ";"). Raises a
    // ComError (number SqlErrorNumber) for shapes the host would reject, such
    // as an empty IN list or an unterminated literal.
    static std::string Translate(std::string_view sql);

    // Splits a batch as SQL Server reads it (statements separated by ";" or
    // simply following each other), drops SET NOCOUNT and the BEGIN/END that
    // wrap a batch, and translates each statement.
    static std::vector<std::string> TranslateBatch(std::string_view sql);

    // The error number of a statement the database rejects (the number the
    // host's data layer reports for errors in a command).
    static constexpr long SqlErrorNumber = -2147217900L;
};

} // namespace fiscora
