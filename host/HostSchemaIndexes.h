#pragma once
// The indexes of the reference host's schema (host/schema.sql) on a database
// made before some of them were added: each plain index the schema declares
// and the database lacks is created when the host opens it, so a host with
// years of history keeps every per-document query keyed. Nothing else of
// the database changes.
#include <string>
#include <vector>

namespace fiscora {

class SqliteConnection;

class HostSchemaIndexes {
public:
    struct Index {
        std::string name;
        std::string table;
        std::string statement;  // the schema's CREATE INDEX statement
    };
    // The plain (not UNIQUE) indexes the schema declares, in its order.
    static const std::vector<Index>& Declared();
    // Creates each declared index whose table is in the database and which
    // it lacks; the names of those created. An index that cannot be made (a
    // database whose table lacks the column, one opened read-only or held by
    // another writer) is left for a later open: the host opens as before.
    static std::vector<std::string> CreateMissing(SqliteConnection& connection);
};

} // namespace fiscora
