#pragma once
// A host database as one made before the marks of what can be pending
// (host/HostPendingMarks.h): their triggers, tables, the partial index and
// the record of a fill under way taken away. The tests and benchmarks of an
// older database's first open start from it.
#include "platform/db/SqliteConnection.h"
#include "platform/runtime/Variant.h"

#include <string>

namespace fiscora::test {

inline void DropPendingMarksLayout(SqliteConnection& cn) {
    std::string drop;
    {
        auto rs = cn.Query("SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'trPending%'", false);
        for (; !rs->Eof(); rs->MoveNext()) drop += "DROP TRIGGER " + Str(rs->Value(std::size_t{0})) + "; ";
    }
    cn.RunScript(drop + "DROP INDEX IF EXISTS ixDocumentCFDUnstamped; DROP TABLE IF EXISTS docDocumentToStamp; "
                        "DROP TABLE IF EXISTS docFinancialOperationToStamp; DROP TABLE IF EXISTS docPendingMarksFill;");
}

} // namespace fiscora::test
