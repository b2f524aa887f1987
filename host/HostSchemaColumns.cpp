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

// The word of a statement's head from `at` (a quoted name unquoted), as
// written and in lower case, with where it ends; comments and blanks before
// it passed over.
struct SchemaWord {
    std::string folded;
    std::string written;
    std::size_t end = 0;
};
SchemaWord SchemaNextWord(const std::string& text, std::size_t at) {
    for (;;) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        if (text.compare(at, 2, "--") == 0) {
            at = text.find('\n', at);
            if (at == std::string::npos) return {"", "", text.size()};
        } else if (text.compare(at, 2, "/*") == 0) {
            at = text.find("*/", at + 2);
            if (at == std::string::npos) return {"", "", text.size()};
            at += 2;
        } else {
            break;
        }
    }
    if (at >= text.size()) return {"", "", text.size()};
    const char first = text[at];
    if (first == '"' || first == '`' || first == '[' || first == '\'') {
        const std::size_t end = text.find(first == '[' ? ']' : first, at + 1);
        if (end == std::string::npos) return {"", "", text.size()};
        const std::string name = text.substr(at + 1, end - at - 1);
        return {SchemaColumnFolded(name), name, end + 1};
    }
    std::size_t end = at;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '(' &&
           text[end] != ';')
        ++end;
    const std::string word = text.substr(at, end - at);
    return {SchemaColumnFolded(word), word, end};
}

// The statements of a script, each without its closing ";" (comments and
// quoted text kept as written: a statement is split only at a ";" outside
// them; a trigger's body runs to its END).
std::vector<std::string> SchemaStatements(const std::string& script) {
    std::vector<std::string> statements;
    std::size_t from = 0;
    for (std::size_t at = 0; at < script.size(); ++at) {
        const char c = script[at];
        if (c == '-' && at + 1 < script.size() && script[at + 1] == '-') {
            at = script.find('\n', at);
            if (at == std::string::npos) break;
            continue;
        }
        if (c == '/' && at + 1 < script.size() && script[at + 1] == '*') {
            at = script.find("*/", at + 2);
            if (at == std::string::npos) break;
            ++at;
            continue;
        }
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            at = script.find(c == '[' ? ']' : c, at + 1);
            if (at == std::string::npos) break;
            continue;
        }
        if (c != ';') continue;
        std::string statement = script.substr(from, at - from);
        // "CREATE [TEMP] TRIGGER ... BEGIN ...; END": the ";" inside its body
        // does not end it.
        SchemaWord word = SchemaNextWord(statement, 0);
        if (word.folded == "create") {
            word = SchemaNextWord(statement, word.end);
            if (word.folded == "temp" || word.folded == "temporary") word = SchemaNextWord(statement, word.end);
        }
        if (word.folded == "trigger") {
            const std::string trimmed = SchemaColumnFolded(SchemaColumnTrimmed(statement));
            if (trimmed.size() < 3 || trimmed.compare(trimmed.size() - 3, 3, "end") != 0) continue;
        }
        statements.push_back(std::move(statement));
        from = at + 1;
    }
    return statements;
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
        // Read from the schema's text, as SQLite would fold it: each ALTER
        // TABLE ... ADD COLUMN joins its table's columns after those of the
        // CREATE statement, in the script's order; tables in the order they
        // are made. (Running the script in a database of its own to read
        // this back cost every process tens of milliseconds: each ALTER
        // makes SQLite check the whole schema again.)
        struct Table {
            std::string name;
            std::vector<std::string> definitions;
        };
        std::vector<Table> tables;
        std::map<std::string, std::size_t> byName;
        for (const std::string& statement : SchemaStatements(HostDemo::SchemaSql())) {
            SchemaWord word = SchemaNextWord(statement, 0);
            if (word.folded == "create") {
                word = SchemaNextWord(statement, word.end);
                if (word.folded != "table") continue;
                word = SchemaNextWord(statement, word.end);
                if (word.folded == "if") {
                    word = SchemaNextWord(statement, SchemaNextWord(statement, word.end).end);  // "not exists"
                    word = SchemaNextWord(statement, word.end);
                }
                if (word.folded.empty() || byName.count(word.folded)) continue;
                byName[word.folded] = tables.size();
                tables.push_back(Table{word.written, SchemaColumnParts(statement.substr(word.end))});
            } else if (word.folded == "alter") {
                word = SchemaNextWord(statement, word.end);
                if (word.folded != "table") continue;
                const SchemaWord table = SchemaNextWord(statement, word.end);
                word = SchemaNextWord(statement, table.end);
                if (word.folded != "add") continue;
                std::size_t definition = word.end;
                if (const SchemaWord column = SchemaNextWord(statement, word.end); column.folded == "column")
                    definition = column.end;
                const auto it = byName.find(table.folded);
                if (it == byName.end()) continue;
                // One definition, its comments left out as in a CREATE's.
                const auto parts = SchemaColumnParts("(" + statement.substr(definition) + ")");
                if (parts.size() == 1) tables[it->second].definitions.push_back(parts.front());
            }
        }
        std::vector<Column> found;
        for (const Table& table : tables)
            for (const std::string& definition : table.definitions) {
                const std::string name = SchemaColumnName(definition);
                if (!name.empty()) found.push_back(Column{table.name, name, definition});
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
