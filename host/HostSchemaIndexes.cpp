/*
 * Finds the plain index declarations in the schema's text, then runs the ones a database lacks.
 * The text is parsed on first use and the list kept for the life of the process; each open
 * compares it with one reading of sqlite_master, names folded to lower case because SQLite ignores
 * their case. Each statement runs on its own, so one failure leaves the others made.
 */
#include "host/HostSchemaIndexes.h"

#include "host/HostDemo.h"
#include "platform/db/SqliteConnection.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Variant.h"

#include <cctype>
#include <set>

namespace fiscora {
namespace {

// Moves `at` past the word, so successive calls walk along a statement; it stops before "(" or
// ";", so "docA(Col)" gives "docA".
std::string SchemaIndexWord(const std::string& text, std::size_t& at) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    const std::size_t from = at;
    while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at])) && text[at] != '(' &&
           text[at] != ';')
        ++at;
    return text.substr(from, at - from);
}

std::string SchemaIndexFolded(std::string name) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

} // namespace

const std::vector<HostSchemaIndexes::Index>& HostSchemaIndexes::Declared() {
    static const std::vector<Index> declared = [] {
        // Statements of the form "CREATE INDEX <name> ON <table> (...);", each
        // at the start of a line of the schema.
        std::vector<Index> found;
        const std::string& schema = HostDemo::SchemaSql();
        static const std::string opening = "CREATE INDEX ";
        for (std::size_t at = schema.find(opening); at != std::string::npos; at = schema.find(opening, at + 1)) {
            if (at > 0 && schema[at - 1] != '\n') continue;
            const std::size_t end = schema.find(';', at);
            // No later match could find a ";" either, so the search ends.
            if (end == std::string::npos) break;
            std::size_t p = at + opening.size();
            Index index;
            index.name = SchemaIndexWord(schema, p);
            // Matched in upper case only; "CREATE INDEX IF NOT EXISTS x" reads "IF" as the name,
            // then "NOT", and is passed over.
            if (SchemaIndexWord(schema, p) != "ON") continue;
            index.table = SchemaIndexWord(schema, p);
            // IF NOT EXISTS keeps this from failing when another connection makes the index after
            // sqlite_master was read.
            index.statement = "CREATE INDEX IF NOT EXISTS " + schema.substr(at + opening.size(), end - at - opening.size());
            found.push_back(std::move(index));
        }
        return found;
    }();
    return declared;
}

std::vector<std::string> HostSchemaIndexes::CreateMissing(SqliteConnection& cn) {
    std::vector<std::string> created;
    std::set<std::string> tables, indexes;
    auto rs = cn.Query("SELECT type, name FROM sqlite_master WHERE type IN ('table', 'index')", false);
    for (; !rs->Eof(); rs->MoveNext())
        (Str(rs->Value(std::size_t{0})) == "table" ? tables : indexes)
            .insert(SchemaIndexFolded(Str(rs->Value(std::size_t{1}))));
    for (const Index& index : Declared()) {
        if (!tables.count(SchemaIndexFolded(index.table)) || indexes.count(SchemaIndexFolded(index.name))) continue;
        try {
            cn.Run(index.statement);
            created.push_back(index.name);
        } catch (const ComError&) {
            // Left for a later open (see the header).
        }
    }
    return created;
}

} // namespace fiscora
