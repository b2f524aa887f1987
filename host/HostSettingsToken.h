#pragma once
// The settings table's token in the reference host's database: one row
// whose number the database itself draws anew (triggers on engDefaultValue)
// whenever a settings row is inserted, updated or deleted, by any
// connection, statement, recordset or trigger. A connection that read some
// settings keeps them while the token and the schema stay as they were:
// other tables' writes, by this run or another, leave them kept. A rolled
// back write takes its token back with it, and a token is never drawn
// twice in practice (64 random bits), so one that comes back is the state
// it named. Made on every open when the database lacks it.
#include <cstdint>
#include <span>
#include <string>

namespace fiscora {

class SqliteConnection;

class HostSettingsToken {
public:
    // Creates the token's table, its row and its triggers when missing, in
    // one transaction; false when the database cannot take them (read-only,
    // no settings table): settings are then kept as the connection can tell.
    static bool CreateMissing(SqliteConnection& connection);
    // The token and the schema's version, read together; false when the
    // token's row is missing. Raises (ComError) when its table is.
    static bool Read(SqliteConnection& connection, std::span<int64_t, 2> into);
};

} // namespace fiscora
