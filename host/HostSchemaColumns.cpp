#include "host/HostSchemaColumns.h"

#include "host/HostDemo.h"
#include "platform/db/SqliteConnection.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Variant.h"

#include <cctype>
#include <map>
#include <set>

namespace fiscora {
namespace {

std::string SchemaColumnFolded(std::string name) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

std::string SchemaColumnTrimmed(const std::string& text) {
    const std::size_t from = text.find_first_not_of(" \t\r\n");
    if (from == std::string::npos) return {};
    return text.substr(from, text.find_last_not_of(" \t\r\n") - from + 1);
}

// The parts of a CREATE TABLE statement between its outer parentheses, split
// at the commas of that level, without comments: column definitions and table
// constraints, as written.
std::vector<std::string> SchemaColumnParts(const std::string& sql) {
    std::vector<std::string> parts;
    std::size_t at = sql.find('(');
    if (at == std::string::npos) return parts;
    std::string part;
    int depth = 1;
    for (++at; at < sql.size() && depth > 0; ++at) {
        const char c = sql[at];
        if (c == '-' && at + 1 < sql.size() && sql[at + 1] == '-') {
            while (at < sql.size() && sql[at] != '\n') ++at;
            part += ' ';
            continue;
        }
        if (c == '/' && at + 1 < sql.size() && sql[at + 1] == '*') {
            const std::size_t end = sql.find("*/", at + 2);
            at = end == std::string::npos ? sql.size() : end + 1;
            part += ' ';
            continue;
        }
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            const char close = c == '[' ? ']' : c;
            const std::size_t end = sql.find(close, at + 1);
            const std::size_t last = end == std::string::npos ? sql.size() - 1 : end;
            part += sql.substr(at, last - at + 1);
            at = last;
            continue;
        }
        if (c == '(') ++depth;
        if (c == ')' && --depth == 0) break;
        if (c == ',' && depth == 1) {
            parts.push_back(SchemaColumnTrimmed(part));
            part.clear();
            continue;
        }
        part += c;
    }
    parts.push_back(SchemaColumnTrimmed(part));
    return parts;
}

// The column a definition names (its first word, unquoted); "" for a table
// constraint.
std::string SchemaColumnName(const std::string& definition) {
    if (definition.empty()) return {};
    const char first = definition[0];
    if (first == '"' || first == '`' || first == '[' || first == '\'') {
        const std::size_t end = definition.find(first == '[' ? ']' : first, 1);
        return end == std::string::npos ? std::string() : definition.substr(1, end - 1);
    }
    std::size_t end = 0;
    while (end < definition.size() && !std::isspace(static_cast<unsigned char>(definition[end]))) ++end;
    const std::string word = definition.substr(0, end);
    for (const char* constraint : {"constraint", "primary", "unique", "check", "foreign"})
        if (SchemaColumnFolded(word) == constraint) return {};
    return word;
}

// The columns each table of the database has, by folded table name.
std::map<std::string, std::set<std::string>> SchemaColumnsPresent(SqliteConnection& cn) {
    std::map<std::string, std::set<std::string>> present;
    auto rs = cn.Query("SELECT m.name, p.name FROM sqlite_master m, pragma_table_info(m.name) p WHERE m.type = 'table'",
                       false);
    for (; !rs->Eof(); rs->MoveNext())
        present[SchemaColumnFolded(Str(rs->Value(std::size_t{0})))].insert(
            SchemaColumnFolded(Str(rs->Value(std::size_t{1}))));
    return present;
}

std::vector<const HostSchemaColumns::Column*> SchemaColumnsMissing(SqliteConnection& cn) {
    std::vector<const HostSchemaColumns::Column*> missing;
    const auto present = SchemaColumnsPresent(cn);
    for (const HostSchemaColumns::Column& column : HostSchemaColumns::Declared()) {
        const auto table = present.find(SchemaColumnFolded(column.table));
        if (table != present.end() && !table->second.count(SchemaColumnFolded(column.name)))
            missing.push_back(&column);
    }
    return missing;
}

} // namespace

const std::vector<HostSchemaColumns::Column>& HostSchemaColumns::Declared() {
    static const std::vector<Column> declared = [] {
        // The schema made once in memory: SQLite folds each ALTER TABLE ...
        // ADD COLUMN into its table's CREATE statement, so every column of a
        // table stands in one text.
        std::vector<Column> found;
        auto cn = SqliteConnection::Open(":memory:");
        cn->RunScript(HostDemo::SchemaSql());
        auto rs = cn->Query("SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' "
                            "ORDER BY rowid",
                            false);
        for (; !rs->Eof(); rs->MoveNext()) {
            const std::string table = Str(rs->Value(std::size_t{0}));
            for (const std::string& definition : SchemaColumnParts(Str(rs->Value(std::size_t{1})))) {
                const std::string name = SchemaColumnName(definition);
                if (!name.empty()) found.push_back(Column{table, name, definition});
            }
        }
        return found;
    }();
    return declared;
}

std::vector<std::string> HostSchemaColumns::AddMissing(SqliteConnection& cn) {
    std::vector<std::string> added;
    // The usual open finds nothing missing and writes nothing.
    if (SchemaColumnsMissing(cn).empty()) return added;
    try {
        cn.RunScript("BEGIN IMMEDIATE");
    } catch (const ComError&) {
        return added;  // another writer holds the database: a later open adds them
    }
    try {
        // Looked at again under the lock: a run that opened at the same time
        // may have added them.
        for (const Column* column : SchemaColumnsMissing(cn)) {
            try {
                cn.RunScript("ALTER TABLE \"" + column->table + "\" ADD COLUMN " + column->definition);
                added.push_back(column->table + "." + column->name);
            } catch (const ComError&) {
                // Left out (see the header).
            }
        }
        cn.RunScript("COMMIT");
    } catch (const ComError&) {
        try {
            cn.RunScript("ROLLBACK");
        } catch (const ComError&) {
        }
        added.clear();
    }
    return added;
}

} // namespace fiscora
