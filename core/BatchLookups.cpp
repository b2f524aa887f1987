/*
 * Spares the host repeated lookups by keeping answers for the length of a batch. A Batch object
 * opens the thread's store in its constructor and closes it in its destructor. Dlookupvalue and
 * DLookup both go through KeptLookupOrRead, which asks KeptLookup whether the field and table may
 * be kept, then looks in the store and reads from the host only on a miss. Forget empties the
 * store in between, for a caller that needs fresh values.
 */
#include "core/BatchLookups.h"

#include "core/BatchKept.h"
#include "core/modMain.h"
#include "platform/engine/IDataLayer.h"
#include "platform/engine/IHostEngine.h"

#include <string_view>
#include <unordered_map>

namespace fiscora {

namespace {

using BatchLookupAnswers = BatchKept<std::unordered_map<std::string, Variant>>;

// One store per thread, so no lock is needed, and a batch opened on one thread does not open the
// store of another.
BatchLookupAnswers& LookupAnswers() {
    thread_local BatchLookupAnswers kept;
    return kept;
}

// Folds only A to Z, so "DOCUMENTID" equals "DocumentID" whatever the locale; other bytes must
// match exactly.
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
// (print formats and currencies too), a template's namespaces, a customer's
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
    return SameLookupName(table, "docDocument") &&
           (SameLookupName(field, "ModuleID") || SameLookupName(field, "BusinessEntityID"));
}

template <class Read>
Variant KeptLookupOrRead(IHostEngine& engine, char kind, const std::string& field, const std::string& table,
                         const std::string& criteria, Read read) {
    if (!KeptLookup(field, table)) return read();
    // Without a store for this engine the lookup goes straight to the host and nothing is
    // remembered.
    auto* answers = LookupAnswers().For(engine);
    if (!answers) return read();
    std::string key;
    key.reserve(field.size() + table.size() + criteria.size() + 3);
    // The kind comes first so that a 'V' and an 'L' answer to the same question stay apart. The
    // separators keep field "ab" with table "c" from giving the same key as "a" with "bc". The key
    // keeps the caller's letter case: "ModuleID" and "moduleid" are both kept, but as two entries,
    // which costs one more read and never a wrong answer.
    key += kind;
    key += field;
    key += '\x1f';
    key += table;
    key += '\x1f';
    key += criteria;
    if (auto it = answers->find(key); it != answers->end()) return it->second;
    // If the read throws, nothing is stored and the next call asks again. Whatever it returns is
    // stored as it is.
    Variant value = read();
    answers->emplace(std::move(key), value);
    return value;
}

} // namespace

BatchLookups::Batch::Batch() {
    LookupAnswers().Begin();
    BeginConfigSwitchesBatch();
}

// Closes in the reverse order of the constructor.
BatchLookups::Batch::~Batch() {
    EndConfigSwitchesBatch();
    LookupAnswers().End();
}

void BatchLookups::Forget() { LookupAnswers().Clear(); }

Variant BatchLookups::Dlookupvalue(IHostEngine& engine, const std::string& field, const std::string& table,
                                   const std::string& criteria) {
    return KeptLookupOrRead(engine, 'V', field, table, criteria,
                            [&] { return engine.Dlookupvalue(field, table, criteria); });
}

Variant BatchLookups::DLookup(IHostEngine& engine, const std::string& field, const std::string& table,
                              const std::string& criteria) {
    // The data layer is fetched inside the lambda, so a kept answer does not touch it.
    return KeptLookupOrRead(engine, 'L', field, table, criteria,
                            [&] { return engine.DataLayer()->DLookup(field, table, criteria); });
}

} // namespace fiscora
