/*
 * Reads the rows that describe addenda templates from the host database and keeps each answer in
 * memory while a batch is open on the thread. Each lookup fetches the host engine, asks
 * KeptRowsFor for that engine's store and goes through KeptOrRead, which runs the query only when
 * the key is not kept yet. Outside a batch the store is null and the query runs every time, except
 * in ValueItems, which then answers nullopt without reading. Kept answers can go stale, so code
 * that writes a definition row must call Forget afterwards.
 */
#include "addenda/AddendaDefinitions.h"

#include "addenda/TemplateText.h"
#include "core/common/BatchKept.h"
#include "core/common/ThreadSettings.h"
#include "platform/db/Sql.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Strings.h"

#include <map>
#include <optional>
#include <tuple>
#include <utility>

namespace fiscora {

namespace {

// One map for each kind of lookup, keyed by the arguments that shape its query. Answers for absent
// rows are kept too, such as an Item with id 0, so a reference without a row is not queried again
// until the rows are cleared.
struct AddendaDefinitionRows {
    std::map<std::pair<int32_t, std::string>, int16_t> scopes;
    std::map<std::pair<int32_t, std::string>, AddendaDefinitions::Item> items;
    std::map<std::pair<int32_t, std::string>, std::string> formats;
    std::map<std::string, AddendaDefinitions::Tag> tags;
    std::map<std::string, std::string> fieldRefs;
    std::map<std::tuple<int32_t, int16_t, std::string>, std::vector<int32_t>> valueItems;
    std::map<std::string, std::shared_ptr<const AddendaDefinitions::SplitTemplate>> templates;
};

BatchKept<AddendaDefinitionRows>& DefinitionRows() {
    // Each thread has its own store, so it needs no lock, and a batch on one thread keeps nothing
    // for another.
    thread_local BatchKept<AddendaDefinitionRows> rows;
    return rows;
}

// The kept rows for this engine, or nullptr outside a batch.
AddendaDefinitionRows* KeptRowsFor(const IHostEngine& engine) { return DefinitionRows().For(engine); }

// The value kept under `key`, or `read()` kept there (only when it returned).
template <class Map, class Key, class Read>
auto KeptOrRead(Map* map, const Key& key, Read read) {
    if (map) {
        // Returns a copy, so the caller's value stays valid after the maps are cleared.
        if (auto it = map->find(key); it != map->end()) return it->second;
    }
    // If the read throws, nothing is stored and the next call with this key queries again.
    auto value = read();
    if (map) map->emplace(key, value);
    return value;
}

std::string ItemCriteria(int32_t definitionId, const std::string& referenceName) {
    // The reference name is text and must be quoted for SQL; the id is a number and goes in as it
    // is.
    return "AddendaDefinicionID=" + std::to_string(definitionId) + " AND Referencia=" + SqlQuote(referenceName);
}

} // namespace

// The lookups_ member is built before this body runs and destroyed after the destructor's body, so
// the definition rows' batch opens and closes inside the catalogue lookups' batch.
AddendaDefinitions::Batch::Batch() { DefinitionRows().Begin(); }

AddendaDefinitions::Batch::~Batch() { DefinitionRows().End(); }

// Clears both stores, because definition tables are also read through BatchLookups, as clsAddenda
// does when it picks a definition.
void AddendaDefinitions::Forget() {
    BatchLookups::Forget();
    DefinitionRows().Clear();
}

int16_t AddendaDefinitions::ItemScope(int32_t definitionId, const std::string& referenceName) {
    HostEngineRef engine = RequireQuindleLib();
    AddendaDefinitionRows* rows = KeptRowsFor(*engine);
    return KeptOrRead(rows ? &rows->scopes : nullptr, std::make_pair(definitionId, referenceName), [&] {
        return CInt(engine->Dlookupvalue("ModuleTypeID", "engAddendaDefinicionItem",
                                         ItemCriteria(definitionId, referenceName)));
    });
}

AddendaDefinitions::Item AddendaDefinitions::DefinitionItem(int32_t definitionId, const std::string& referenceName) {
    HostEngineRef engine = RequireQuindleLib();
    AddendaDefinitionRows* rows = KeptRowsFor(*engine);
    return KeptOrRead(rows ? &rows->items : nullptr, std::make_pair(definitionId, referenceName), [&] {
        DataLayerRef data = engine->DataLayer();
        RecordsetRef rs = data->GetRecordset(
            "SELECT AddendaDefinicionItemID, CampoExistente FROM engAddendaDefinicionItem WHERE AddendaDefinicionID=" +
                std::to_string(definitionId) + " AND Referencia = " + SqlQuote(referenceName),
            Variant(true));
        Item item;
        try {
            // Only the first matching row is used; with no row the item keeps id 0 and an empty
            // field.
            if (!rs->Eof()) {
                item.id = CLng(rs->Value("AddendaDefinicionItemID"));
                item.existingField = rs->Value("CampoExistente");
            }
        } catch (...) {
            rs->Close();
            throw;
        }
        // This Close stands outside the try, so if it fails the handler does not close the
        // recordset a second time.
        rs->Close();
        return item;
    });
}

std::string AddendaDefinitions::ItemFormat(int32_t definitionId, const std::string& referenceName) {
    HostEngineRef engine = RequireQuindleLib();
    AddendaDefinitionRows* rows = KeptRowsFor(*engine);
    return KeptOrRead(rows ? &rows->formats : nullptr, std::make_pair(definitionId, referenceName), [&] {
        return Str(engine->DataLayer()->DLookup("FormatoCampo", "engAddendaDefinicionItem",
                                                ItemCriteria(definitionId, referenceName)));
    });
}

AddendaDefinitions::Tag AddendaDefinitions::TagOf(const std::string& tagName) {
    HostEngineRef engine = RequireQuindleLib();
    AddendaDefinitionRows* rows = KeptRowsFor(*engine);
    return KeptOrRead(rows ? &rows->tags : nullptr, tagName, [&] {
        DataLayerRef data = engine->DataLayer();
        RecordsetRef rs = data->GetRecordset(
            "SELECT ReferenciaLogica, ModuleTypeID FROM engAddendaEtiquetas WHERE EtiquetaAddenda = " + SqlQuote(tagName),
            Variant(true));
        Tag tag;
        try {
            // A row whose logical reference is Null counts as not found, and its scope stays 0
            // even if the row has one. For a usable row, a Null ModuleTypeID is read as 0.
            if (!rs->Eof() && !rs->Value("ReferenciaLogica").IsNull()) {
                tag.found = true;
                tag.scope = CInt(NullTo(rs->Value("ModuleTypeID"), Variant(0)));
                tag.logical = Str(rs->Value("ReferenciaLogica"));
            }
        } catch (...) {
            rs->Close();
            throw;
        }
        rs->Close();
        return tag;
    });
}

std::string AddendaDefinitions::FieldRefSql(const std::string& key) {
    HostEngineRef engine = RequireQuindleLib();
    AddendaDefinitionRows* rows = KeptRowsFor(*engine);
    return KeptOrRead(rows ? &rows->fieldRefs : nullptr, key, [&] {
        return Str(engine->DataLayer()->DLookup("SQL", "engAddendaFieldRef",
                                                "DeletedOn is Null AND FieldRefKey=" + SqlQuote(key)));
    });
}

std::optional<std::vector<int32_t>> AddendaDefinitions::ValueItems(int32_t definitionId, int16_t kind,
                                                                   const std::string& referenceName) {
    HostEngineRef engine = RequireQuindleLib();
    AddendaDefinitionRows* rows = KeptRowsFor(*engine);
    // Nullopt means "not in a batch" and differs from an empty list, which means the query ran and
    // reached no item.
    if (!rows) return std::nullopt;
    return KeptOrRead(&rows->valueItems, std::make_tuple(definitionId, kind, referenceName), [&] {
        // The definition's side of the value query, with its own joins and
        // comparisons: the items it would reach.
        DataLayerRef data = engine->DataLayer();
        RecordsetRef rs = data->GetRecordset(
            "SELECT engAddendaDefinicionItem.AddendaDefinicionItemID FROM engAddendaDefinicionItem INNER JOIN "
            "engAddendaDefinicion ON engAddendaDefinicionItem.AddendaDefinicionID = "
            "engAddendaDefinicion.AddendaDefinicionID WHERE engAddendaDefinicion.TipoModeloID = " +
                std::to_string(kind) + " AND engAddendaDefinicion.AddendaDefinicionID=" + std::to_string(definitionId) +
                " AND engAddendaDefinicionItem.Referencia=" + SqlQuote(referenceName),
            Variant(true));
        std::vector<int32_t> ids;
        try {
            // The typed zero asks for the first column by position; a bare 0 is also a null
            // pointer constant and could match a text overload.
            for (; !rs->Eof(); rs->MoveNext()) ids.push_back(CLng(rs->Value(std::size_t{0})));
        } catch (...) {
            rs->Close();
            throw;
        }
        rs->Close();
        return ids;
    });
}

std::shared_ptr<const AddendaDefinitions::SplitTemplate> AddendaDefinitions::Split(const std::string& templateText) {
    // Runs only when this exact text has not been kept, since the template's whole text is the
    // key.
    auto cut = [&] {
        auto split = std::make_shared<SplitTemplate>();
        // Tested on the original text, because the replacements below turn the grouped markers
        // into plain ones and the difference would be lost.
        split->grouped = templateText.find("<DETAILGROUPED>") != std::string::npos;
        std::string text = Replace(templateText, "<DETAILGROUPED>", "<DETAIL>");
        text = Replace(text, "</DETAILGROUPED>", "</DETAIL>");
        split->outer = tpl::NormalizeDetailMarkers(text);
        split->block = tpl::SplitDetailBlock(text);
        split->blockLines = tpl::SplitLines(split->block);
        // Shared as const: the kept entry and its callers hold the same object, which lives on for
        // a caller even after Forget drops the entry.
        return std::shared_ptr<const SplitTemplate>(std::move(split));
    };
    HostEngineRef engine = RequireQuindleLib();
    AddendaDefinitionRows* rows = KeptRowsFor(*engine);
    return KeptOrRead(rows ? &rows->templates : nullptr, templateText, cut);
}

} // namespace fiscora
