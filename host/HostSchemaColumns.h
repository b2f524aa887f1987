#pragma once
// The columns of the reference host's schema (host/schema.sql) on a database
// made before some of them were added: each column the schema declares for a
// table the database has, and which that table lacks, is added when the host
// opens it (an older database lacks, say, the mark of a mail still owed, and
// would otherwise keep no such mark). Rows keep their values; the new column
// takes its declared default (Null when it declares none). Tables the
// database does not have are left as they are: a host's database holds the
// tables it uses.
#include <string>
#include <vector>

namespace fiscora {

class SqliteConnection;

class HostSchemaColumns {
public:
    struct Column {
        std::string table;
        std::string name;
        std::string definition;  // as the schema declares it: "CFDMailPending TEXT"
    };
    // Every column of every table the schema declares (those its ALTER TABLE
    // statements add included), in the schema's order.
    static const std::vector<Column>& Declared();
    // Adds each declared column that a table of the database lacks, in one
    // write transaction taken only when one is missing; the added ones as
    // "table.column". A column that cannot be added (a database opened
    // read-only or held by another writer, a declaration SQLite cannot add to
    // a table that holds rows) is left for a later open: the host opens as
    // before.
    static std::vector<std::string> AddMissing(SqliteConnection& connection);
};

} // namespace fiscora
