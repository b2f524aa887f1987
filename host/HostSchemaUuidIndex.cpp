#include "host/HostSchemaUuidIndex.h"

#include "platform/db/Sql.h"
#include "platform/db/SqliteConnection.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Variant.h"

#include <cstddef>

namespace fiscora {
namespace {

// The index as the schema declares it.
constexpr const char* kUuidIndexStatement =
    "CREATE UNIQUE INDEX IF NOT EXISTS uxDocumentCFDFolioFiscal ON docDocumentCFD (CFDIFolioFiscal) "
    "WHERE DocumentID > 0 AND CFDIFolioFiscal <> ''";

// The UUIDs named one by one; the rest are counted.
constexpr std::size_t kUuidIndexNamedAtMost = 20;

struct UuidIndexHolder {
    long documentId = 0;
    std::string series;
    std::string folio;
};

bool UuidIndexObjectExists(SqliteConnection& cn, const std::string& type, const std::string& name) {
    return !cn.Scalar("SELECT 1 FROM sqlite_master WHERE type = " + SqlQuote(type) + " AND name = " + SqlQuote(name) +
                      " COLLATE NOCASE")
                .IsNull();
}

// The sales documents whose rows hold the UUID, read by the UUID's index.
std::vector<UuidIndexHolder> UuidIndexHolders(SqliteConnection& cn, const std::string& uuid) {
    std::vector<UuidIndexHolder> holders;
    // A host database without the documents' table (a stamping-only copy) is
    // told the ids alone.
    const bool documents = UuidIndexObjectExists(cn, "table", "docDocument");
    auto rs = cn.Query(std::string(documents ? "SELECT c.DocumentID, d.FolioPrefix, d.Folio FROM docDocumentCFD c LEFT JOIN docDocument d ON "
                                               "d.DocumentID = c.DocumentID"
                                             : "SELECT c.DocumentID, NULL, NULL FROM docDocumentCFD c") +
                           " WHERE c.CFDIFolioFiscal = " + SqlQuote(uuid) + " AND c.DocumentID > 0 ORDER BY c.DocumentID",
                       false);
    for (; !rs->Eof(); rs->MoveNext()) {
        UuidIndexHolder h;
        h.documentId = CLng(rs->Value(std::size_t{0}));
        const Variant series = rs->Value(std::size_t{1});
        const Variant folio = rs->Value(std::size_t{2});
        h.series = series.IsNull() ? std::string() : Str(series);
        h.folio = folio.IsNull() ? std::string() : Str(folio);
        holders.push_back(std::move(h));
    }
    return holders;
}

std::vector<std::string> UuidIndexNoted(SqliteConnection& cn) {
    std::vector<std::string> uuids;
    if (!UuidIndexObjectExists(cn, "table", HostSchemaUuidIndex::kNoteTable)) return uuids;
    auto rs = cn.Query(std::string("SELECT UUID FROM ") + HostSchemaUuidIndex::kNoteTable +
                           " WHERE IndexName = " + SqlQuote(HostSchemaUuidIndex::kIndexName) + " ORDER BY UUID",
                       false);
    for (; !rs->Eof(); rs->MoveNext()) uuids.push_back(Str(rs->Value(std::size_t{0})));
    return uuids;
}

// Keeps the note (a database that cannot take it, opened read-only, is told
// the same on every open, trying the index each time).
void UuidIndexKeepNote(SqliteConnection& cn, const std::vector<std::string>& uuids) {
    const std::string table = HostSchemaUuidIndex::kNoteTable;
    try {
        cn.RunScript("BEGIN IMMEDIATE");
    } catch (const ComError&) {
        return;
    }
    try {
        cn.RunScript("CREATE TABLE IF NOT EXISTS " + table +
                     " (IndexName TEXT NOT NULL, UUID TEXT COLLATE NOCASE NOT NULL, NotedOn DATETIME)");
        cn.RunScript("DELETE FROM " + table + " WHERE IndexName = " + SqlQuote(HostSchemaUuidIndex::kIndexName));
        for (const std::string& uuid : uuids)
            cn.RunScript("INSERT INTO " + table + " (IndexName, UUID, NotedOn) VALUES (" +
                         SqlQuote(HostSchemaUuidIndex::kIndexName) + ", " + SqlQuote(uuid) +
                         ", datetime('now', 'localtime'))");
        cn.RunScript("COMMIT");
    } catch (const ComError&) {
        try {
            cn.RunScript("ROLLBACK");
        } catch (const ComError&) {
        }
    }
}

void UuidIndexDropNote(SqliteConnection& cn) {
    try {
        cn.RunScript(std::string("DELETE FROM ") + HostSchemaUuidIndex::kNoteTable +
                     " WHERE IndexName = " + SqlQuote(HostSchemaUuidIndex::kIndexName));
    } catch (const ComError&) {
    }
}

std::string UuidIndexHolderText(const UuidIndexHolder& h) {
    std::string text = "documento ID " + std::to_string(h.documentId);
    if (h.series.empty() && h.folio.empty()) return text + " (sin serie ni folio)";
    return text + " (serie " + (h.series.empty() ? std::string("vacía") : h.series) + ", folio " +
           (h.folio.empty() ? std::string("vacío") : h.folio) + ")";
}

// The lines that tell the UUIDs each on several sales documents; none when
// no UUID of `uuids` stands so any more.
std::vector<std::string> UuidIndexLines(SqliteConnection& cn, const std::vector<std::string>& uuids) {
    std::vector<std::string> named;
    std::size_t more = 0;
    for (const std::string& uuid : uuids) {
        const auto holders = UuidIndexHolders(cn, uuid);
        if (holders.size() < 2) continue;
        if (named.size() >= kUuidIndexNamedAtMost) {
            ++more;
            continue;
        }
        std::string line = "  UUID " + uuid + ": ";
        for (std::size_t i = 0; i < holders.size(); ++i)
            line += (i == 0 ? "" : i + 1 == holders.size() ? " y " : ", ") + UuidIndexHolderText(holders[i]);
        named.push_back(std::move(line));
    }
    if (named.empty()) return named;
    std::vector<std::string> lines;
    lines.push_back(std::string("la base de datos tiene un mismo UUID en varios documentos de venta; no se pudo crear "
                                "el índice único ") +
                    HostSchemaUuidIndex::kIndexName +
                    " (un UUID por documento de venta). El timbrado sigue para los demás documentos; revise estos "
                    "(cada timbre es de un solo documento) y el índice se creará al abrir la base de datos:");
    lines.insert(lines.end(), named.begin(), named.end());
    if (more > 0) lines.push_back("  y " + std::to_string(more) + " UUID más");
    return lines;
}

} // namespace

std::vector<std::string> HostSchemaUuidIndex::Ensure(SqliteConnection& cn) {
    if (UuidIndexObjectExists(cn, "index", kIndexName) || !UuidIndexObjectExists(cn, "table", "docDocumentCFD"))
        return {};
    // Noted before: told again from the note while a noted UUID still stands
    // on two documents, without the work of trying the index.
    if (const auto noted = UuidIndexNoted(cn); !noted.empty()) {
        auto lines = UuidIndexLines(cn, noted);
        if (!lines.empty()) return lines;
        UuidIndexDropNote(cn);
    }
    try {
        cn.RunScript(kUuidIndexStatement);
        return {};
    } catch (const ComError&) {
    }
    // Not made: the UUIDs that keep it from being made, once (an index that
    // failed for another reason, a busy or read-only database, is tried again
    // on the next open).
    std::vector<std::string> uuids;
    try {
        auto rs = cn.Query("SELECT CFDIFolioFiscal FROM docDocumentCFD WHERE DocumentID > 0 AND CFDIFolioFiscal <> '' "
                           "GROUP BY CFDIFolioFiscal HAVING COUNT(*) > 1 ORDER BY CFDIFolioFiscal",
                           false);
        for (; !rs->Eof(); rs->MoveNext()) uuids.push_back(Str(rs->Value(std::size_t{0})));
    } catch (const ComError&) {
        return {};
    }
    if (uuids.empty()) return {};
    UuidIndexKeepNote(cn, uuids);
    return UuidIndexLines(cn, uuids);
}

} // namespace fiscora
