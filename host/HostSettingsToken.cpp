#include "host/HostSettingsToken.h"

#include "platform/db/SqliteConnection.h"
#include "platform/runtime/ComError.h"

namespace fiscora {

namespace {

constexpr const char* kSettingsTokenDdl =
    "CREATE TABLE IF NOT EXISTS engDefaultValueToken (Token INTEGER NOT NULL);"
    "INSERT INTO engDefaultValueToken (Token) SELECT random() WHERE NOT EXISTS (SELECT 1 FROM engDefaultValueToken);"
    "CREATE TRIGGER IF NOT EXISTS trDefaultValueTokenInsert AFTER INSERT ON engDefaultValue BEGIN "
    "UPDATE engDefaultValueToken SET Token = random(); END;"
    "CREATE TRIGGER IF NOT EXISTS trDefaultValueTokenUpdate AFTER UPDATE ON engDefaultValue BEGIN "
    "UPDATE engDefaultValueToken SET Token = random(); END;"
    "CREATE TRIGGER IF NOT EXISTS trDefaultValueTokenDelete AFTER DELETE ON engDefaultValue BEGIN "
    "UPDATE engDefaultValueToken SET Token = random(); END;";

// Every part in place: the table with its row and the three triggers.
const std::string kSettingsTokenMade =
    "SELECT (SELECT COUNT(*) FROM sqlite_master WHERE (type = 'table' AND name = 'engDefaultValueToken') OR "
    "(type = 'trigger' AND tbl_name = 'engDefaultValue' AND name IN ('trDefaultValueTokenInsert', "
    "'trDefaultValueTokenUpdate', 'trDefaultValueTokenDelete'))) = 4 AND EXISTS (SELECT 1 FROM sqlite_master WHERE "
    "type = 'table' AND name = 'engDefaultValue')";

// A schema change (the settings table renamed or dropped, a trigger taken
// away) moves the schema's version, so what was read is read again.
const std::string kSettingsTokenQuery =
    "SELECT Token, (SELECT schema_version FROM pragma_schema_version) FROM engDefaultValueToken LIMIT 1";

bool SettingsTokenMade(SqliteConnection& cn) {
    int64_t made[1] = {0};
    return cn.ReadIntegers(kSettingsTokenMade, made) && made[0] == 1;
}

} // namespace

bool HostSettingsToken::CreateMissing(SqliteConnection& cn) {
    try {
        if (SettingsTokenMade(cn)) return true;
        if (!cn.TableExists("engDefaultValue")) return false;
        cn.RunScript("BEGIN IMMEDIATE");
    } catch (const ComError&) {
        return false;
    }
    try {
        // Another opener may have made it meanwhile.
        if (!SettingsTokenMade(cn)) cn.RunScript(kSettingsTokenDdl);
        cn.RunScript("COMMIT");
        return true;
    } catch (const ComError&) {
        try {
            cn.RunScript("ROLLBACK");
        } catch (const ComError&) {
        }
        return false;
    }
}

bool HostSettingsToken::Read(SqliteConnection& cn, std::span<int64_t, 2> into) {
    return cn.ReadIntegers(kSettingsTokenQuery, into);
}

} // namespace fiscora
