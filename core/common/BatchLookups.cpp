/*
 * Answers a batch's repeated database lookups from per-thread stores instead of asking the host
 * each time. A Batch opens the stores in its constructor and closes them in its destructor; in
 * between, a lookup asks the store for the engine's map, builds a text key from its arguments, and
 * returns the kept answer or reads the host and keeps the result. When the store gives no map, the
 * call goes straight to the host. Single values and table checks share one store, told apart by
 * the key's first letter, while first rows have their own.
 */
#include "core/common/BatchLookups.h"

#include "core/common/BatchKept.h"
#include "core/common/modMain.h"
#include "platform/db/Recordset.h"
#include "platform/engine/IDataLayer.h"
#include "platform/engine/IHostEngine.h"

#include <string_view>
#include <unordered_map>

namespace fiscora {

namespace {

using BatchLookupAnswers = BatchKept<std::unordered_map<std::string, Variant>>;

// The store is thread-local, so a Batch opened on one thread leaves lookups made on another thread
// reading the host.
BatchLookupAnswers& LookupAnswers() {
    thread_local BatchLookupAnswers kept;
    return kept;
}

using BatchFirstRows = BatchKept<std::unordered_map<std::string, std::optional<std::vector<Variant>>>>;

BatchFirstRows& FirstRows() {
    thread_local BatchFirstRows kept;
    return kept;
}

// Folds only the letters A to Z, so the result does not depend on the locale; "ORGPRODUCT" matches
// "orgProduct".
bool SameLookupName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Only what no step of a batch writes: catalogue and module settings whole
// (print formats, currencies and the regime catalogues too), a template's namespaces, a customer's
// template, a company's RFC and postal code, of a document's own row only its
// module and business entity, and of a line only its document.
bool KeptLookup(const std::string& field, const std::string& table) {
    if (SameLookupName(table, "orgProduct") || SameLookupName(table, "engModuleParameter") ||
        SameLookupName(table, "engDRLGridProperties") || SameLookupName(table, "engModulePrintFormat") ||
        SameLookupName(table, "engRefCurrency"))
        return true;
    if (SameLookupName(table, "engAddendaDefinicion"))
        return SameLookupName(field, "xsi") || SameLookupName(field, "xmlns") ||
               SameLookupName(field, "AddendaDefinicionID");
    if (SameLookupName(table, "orgCustomer")) return SameLookupName(field, "AddendaDefinicionID");
    if (SameLookupName(table, "orgBusinessEntityMainInfo")) return SameLookupName(field, "OfficialNumber");
    if (SameLookupName(table, "vwOrvanBusinessEntityMainInfoList"))
        return SameLookupName(field, "AddressFiscalZipCode");
    if (SameLookupName(table, "docDocumentItem")) return SameLookupName(field, "DocumentID");
    if (SameLookupName(table, "vwcboAnexo20v33_RegimenFiscal") || SameLookupName(table, "vwcboAnexo20v40_RegimenFiscal"))
        return true;
    return SameLookupName(table, "docDocument") &&
           (SameLookupName(field, "ModuleID") || SameLookupName(field, "BusinessEntityID"));
}

template <class Read>
Variant KeptLookupOrRead(IHostEngine& engine, char kind, const std::string& field, const std::string& table,
                         const std::string& criteria, Read read) {
    // A column outside the list is read every time: CFDStatusID of docDocument fails this test, so
    // a status changed during the batch is seen.
    if (!KeptLookup(field, table)) return read();
    auto* answers = LookupAnswers().For(engine);
    if (!answers) return read();
    std::string key;
    key.reserve(field.size() + table.size() + criteria.size() + 3);
    // The separators stop different arguments from running together: field "ab" with table "c"
    // would otherwise give the same key as "a" with "bc". The kind letter keeps the answers of
    // Dlookupvalue and DLookup to the same question apart. Names enter as written, so another
    // letter case makes a second entry.
    key += kind;
    key += field;
    key += '\x1f';
    key += table;
    key += '\x1f';
    key += criteria;
    if (auto it = answers->find(key); it != answers->end()) return it->second;
    Variant value = read();
    // Reached only when the read succeeded: an exception leaves nothing kept, and the next call
    // tries again. The value is copied in because it is still to be returned.
    answers->emplace(std::move(key), value);
    return value;
}

} // namespace

BatchLookups::Batch::Batch() {
    LookupAnswers().Begin();
    FirstRows().Begin();
    BeginConfigSwitchesBatch();
}

BatchLookups::Batch::~Batch() {
    EndConfigSwitchesBatch();
    FirstRows().End();
    LookupAnswers().End();
}

// Needed because template namespaces are among the kept answers and go stale once a definition row
// is written. Both stores are cleared; the configuration switches are not touched.
void BatchLookups::Forget() {
    LookupAnswers().Clear();
    FirstRows().Clear();
}

std::optional<std::vector<Variant>> BatchLookups::FirstRow(IHostEngine& engine, const std::string& sql,
                                                           const std::vector<std::string>& columns) {
    auto read = [&] {
        auto dl = engine.DataLayer();
        auto rs = dl->GetRecordset(sql);
        std::optional<std::vector<Variant>> row;
        try {
            if (!rs->Eof()) {
                row.emplace();
                row->reserve(columns.size());
                for (const std::string& column : columns) row->push_back(rs->Value(column));
            }
        } catch (...) {
            // The recordset is released on the failing path too, before the error goes on to the
            // caller.
            dl->Dispose(rs);
            throw;
        }
        dl->Dispose(rs);
        return row;
    };
    auto* rows = FirstRows().For(engine);
    if (!rows) return read();
    // The columns asked are part of what is kept.
    std::string key = sql;
    for (const std::string& column : columns) {
        key += '\x1f';
        key += column;
    }
    if (auto it = rows->find(key); it != rows->end()) return it->second;
    auto row = read();
    // A nullopt is kept as well, so a statement that found no row is not run again within the
    // batch.
    rows->emplace(std::move(key), row);
    return row;
}

Variant BatchLookups::Dlookupvalue(IHostEngine& engine, const std::string& field, const std::string& table,
                                   const std::string& criteria) {
    return KeptLookupOrRead(engine, 'V', field, table, criteria,
                            [&] { return engine.Dlookupvalue(field, table, criteria); });
}

bool BatchLookups::TableExists(IHostEngine& engine, const std::string& name) {
    auto* answers = LookupAnswers().For(engine);
    if (!answers) return engine.TableExists(name);
    std::string key = "T";
    key += name;
    if (auto it = answers->find(key); it != answers->end()) return it->second.AsBool();
    const bool exists = engine.TableExists(name);
    answers->emplace(std::move(key), Variant(exists));
    return exists;
}

Variant BatchLookups::DLookup(IHostEngine& engine, const std::string& field, const std::string& table,
                              const std::string& criteria) {
    return KeptLookupOrRead(engine, 'L', field, table, criteria,
                            [&] { return engine.DataLayer()->DLookup(field, table, criteria); });
}

} // namespace fiscora
