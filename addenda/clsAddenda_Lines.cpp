// Resolution of one template line: references in brackets, tags, field keys
// in braces, then the language functions and the clean-up of the line.
#include "addenda/clsAddenda.h"

#include "addenda/AddendaDefinitions.h"
#include "addenda/TemplateText.h"
#include "core/common/ThreadSettings.h"
#include "core/common/clsModWrapper.h"
#include "core/common/modMain.h"
#include "platform/db/Sql.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"
#include "platform/runtime/VariantArray.h"

#include <regex>
#include <string_view>

namespace fiscora {

namespace {

// Turns one template line into its finished text by passing it through a fixed series of steps,
// led by ResolveLine. References are resolved first and cached, then values, tags and field keys
// go onto the line as numbered marks, and the language functions and the clean-up work on that
// marked text. The marks refer to positions in values_, so that list has to stay intact until
// UnmarkValues has put the values back. The reference cache and the tag map are shared by the
// lines the object resolves, and the ids of the document, line, customer and product must be set
// beforehand because they select what the queries read.
HostEngineRef LinesEngine() { return RequireQuindleLib(); }

// The name of a reference: the text without "[", "]" and "#".
std::string ReferenceName(const std::string& reference) {
    std::string name;
    for (char c : reference)
        if (c != '[' && c != ']' && c != '#') name += c;
    return name;
}

// Unlike ReferenceName this keeps the "#", so the two give different names for a reference that
// carries the mark.
std::string WithoutBrackets(const std::string& reference) {
    std::string name;
    for (char c : reference)
        if (c != '[' && c != ']') name += c;
    return name;
}

std::string Escaped(std::string text) { return XmlEscape(text); }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every run of two or more blanks after the first non-blank character
// becomes one blank; leading blanks stay.
std::string CollapseBlanks(const std::string& line) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) return line;
    std::string out = line.substr(0, first);
    bool previousBlank = false;
    for (std::size_t i = first; i < line.size(); ++i) {
        if (line[i] == ' ') {
            if (!previousBlank) out += ' ';
            previousBlank = true;
        } else {
            out += line[i];
            previousBlank = false;
        }
    }
    return out;
}

// The value of this key is treated apart: its commas are removed, it is not XML-escaped, and the
// attribute clean-up is skipped when it is the last key on the line.
constexpr const char* kPedimentosKey = "CartaPorte20_PedimentosEnPartida";

} // namespace

std::string clsAddenda::ReplaceIdPlaceholders(const std::string& sql) const {
    // One pass puts every id in (letters in any case): an id has no braces
    // and no placeholder holds another, so this is what replacing them one
    // after the other gives. A text without a brace is copied as it is.
    const std::pair<std::string_view, int32_t> ids[] = {
        {"{DOCUMENTID}", DocumentID},
        {"{DOCUMENTITEMID}", DocumentItemID},
        {"{BUSINESSENTITYID}", businessEntityID},
        {"{PRODUCTID}", productId_},
    };
    // Compares in capitals, changing ASCII letters alone. The closing brace is part of each name,
    // so {DOCUMENTID} cannot be mistaken for the start of {DOCUMENTITEMID}.
    auto placeholderAt = [&](std::size_t at) -> const std::pair<std::string_view, int32_t>* {
        for (const auto& id : ids) {
            const std::string_view name = id.first;
            if (sql.size() - at < name.size()) continue;
            bool same = true;
            for (std::size_t k = 0; k < name.size() && same; ++k) {
                char c = sql[at + k];
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                same = c == name[k];
            }
            if (same) return &id;
        }
        return nullptr;
    };
    std::size_t brace = sql.find('{');
    if (brace == std::string::npos) return sql;
    std::string text;
    text.reserve(sql.size() + 16);
    std::size_t from = 0;
    for (; brace != std::string::npos; brace = sql.find('{', brace + 1)) {
        const auto* id = placeholderAt(brace);
        // `from` does not move here, so a brace that opens no known placeholder is copied later
        // with the text around it.
        if (!id) continue;
        text.append(sql, from, brace - from);
        text += std::to_string(id->second);
        from = brace + id->first.size();
        // The loop searches from brace + 1, so this makes it go on right behind the placeholder.
        // In "ID={DocumentID}" the brace is at 3, the name has 12 characters and `from` becomes
        // 15.
        brace = from - 1;
    }
    text.append(sql, from, std::string::npos);
    return text;
}

// Reads the vehicle and trailer ids captured for the document. ResolveLine calls it when it meets
// a reference of scope 2; references of scope 6 then use the ids as last read, on the same line or
// a later one.
void clsAddenda::RefreshCartaPorteIds() {
    HostEngineRef engine = LinesEngine();
    auto captured = [&](const char* reference) {
        // The definition's item (the first of that name, 0 for none) as the
        // batch keeps it; its value is the document's and read each time.
        const int32_t item = AddendaDefinitions::DefinitionItem(definitionId_, reference).id;
        return CLng(engine->Dlookupvalue("Valor", "orgAddendaValor",
                                         "AddendaDefinicionItemID=" + std::to_string(item) +
                                             " AND ID = " + std::to_string(DocumentID)));
    };
    vehicleId_ = captured("CartaPorte_AutotransporteID");
    trailerId_ = captured("CartaPorte_RemolqueID");
}

// ---- Values as marks ------------------------------------------------------------
//
// A mark is U+E000, the value's index in decimal, U+E001: private-use
// characters that no template construct uses, no blank, no "#".

namespace {
constexpr std::string_view kMarkOpen = "\xEE\x80\x80";
constexpr std::string_view kMarkClose = "\xEE\x80\x81";
} // namespace

std::string clsAddenda::MarkValue(const std::string& value) {
    // An empty value stays empty: an optional attribute ("#") still sees it so.
    if (!marking_ || value.empty()) return value;
    // The mark carries the position of the value, so entries may be added while marks are in use
    // but not removed or reordered. The third value of a text gets index 2.
    values_.push_back(value);
    return std::string(kMarkOpen) + std::to_string(values_.size() - 1) + std::string(kMarkClose);
}

bool clsAddenda::HoldsMark(const std::string& text) { return text.find(kMarkOpen) != std::string::npos; }

std::string clsAddenda::UnmarkValues(const std::string& text) const {
    if (!HoldsMark(text)) return text;
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t open = text.find(kMarkOpen, i);
        if (open == std::string::npos) break;
        out.append(text, i, open - i);
        std::size_t j = open + kMarkOpen.size();
        std::size_t index = 0;
        // At most nine digits are read, which keeps the index from overflowing.
        const std::size_t digits = j;
        while (j < text.size() && j - digits < 9 && text[j] >= '0' && text[j] <= '9') index = index * 10 + (text[j++] - '0');
        // A mark counts only if it has digits, its closing character and an index that exists;
        // otherwise the opening character is copied as ordinary text and the search goes on behind
        // it.
        if (j > digits && text.compare(j, kMarkClose.size(), kMarkClose) == 0 && index < values_.size()) {
            // One pass: a value is never searched for marks itself.
            out += values_[index];
            i = j + kMarkClose.size();
        } else {
            out.append(kMarkOpen);
            i = open + kMarkOpen.size();
        }
    }
    out.append(text, i, std::string::npos);
    return out;
}

// The values are put back first, so a line whose values hold nothing but blanks also counts as
// blank.
bool clsAddenda::IsBlankLine(const std::string& resolved) const { return Trim(UnmarkValues(resolved)).empty(); }

// Changes the caller's line and returns the same text. Clearing values_ starts the indexes at 0,
// so this must not be called while another text still holds marks: their values would be lost.
std::string clsAddenda::ResolveTemplateLine(std::string& line, std::string& /*errorMessage*/) {
    values_.clear();
    line = UnmarkValues(ResolveLine(line));
    values_.clear();
    return line;
}

std::string clsAddenda::ResolveLine(std::string& line) {
    HostEngineRef engine = LinesEngine();
    // Restores the previous flag on every way out, also when a step outside the guard throws.
    // Saving the old value instead of setting false keeps a surrounding resolution in marking
    // mode.
    struct Marking {
        bool& flag;
        bool saved;
        explicit Marking(bool& f) : flag(f), saved(f) { flag = true; }
        ~Marking() { flag = saved; }
    } marking(marking_);

    // 1. References.
    {
        // The references found are views into this string, so it must outlive the loop.
        const std::string original = line;
        int32_t scopeId = 0;
        for (const std::string_view reference : tpl::BracketReferences(original)) {
            const std::string match(reference);
            const std::string name = ReferenceName(match);
            // The scope decides whose id the captured value is read for. This is done before the
            // cache is checked, so a reference that is already cached still sets the id a
            // following one of unknown scope falls back on.
            int16_t scope = AddendaDefinitions::ItemScope(definitionId_, name);
            switch (scope) {
            case 1: scopeId = businessEntityID; break;
            case 2:
                scopeId = DocumentID;
                RefreshCartaPorteIds();
                break;
            case 3: scopeId = productId_; break;
            case 4: scopeId = DocumentItemID; break;
            case 5: scopeId = engine->OwnedBusinessEntityID(); break;
            // Scope 6 covers both vehicle and trailer; the reference as written tells them apart.
            case 6: scopeId = (match == "[SubTipoRem]") ? trailerId_ : vehicleId_; break;
            default: break;  // the previous reference's id on this line
            }
            // A cached reference is not read again, even if the current line or product has
            // changed since.
            if (Find(referenceCache_, match)) continue;
            std::string tag = GetTagReference(match, scope);
            if (tag != match) {
                // The first sight of a tag records it and makes sure the definition has an item
                // for its logical name.
                if (!Find(tagMap_, match)) {
                    // The tag is recorded before the next call because GetDefinitionItemInfo
                    // strips the brackets from the string it is given, and step 3 needs them.
                    tagMap_.emplace_back(match, tag);
                    GetDefinitionItemInfo(scope, tag);
                }
            } else {
                Variant existing;
                const int32_t item = GetDefinitionItem(match, existing);
                // A reference without an item is not cached and stays on the line as written. An
                // empty value is cached like another one.
                if (item > 0) referenceCache_.emplace_back(match, Escaped(GetReferenceValue(match, scopeId, existing)));
            }
        }
    }

    // 2. Cached values: from here on every value stands on the line as a mark.
    for (const auto& [key, value] : referenceCache_)
        if (Contains(line, key)) line = Replace(line, key, MarkValue(value));

    // 3. Tags: queried again on every line that uses them.
    for (const auto& [key, logical] : tagMap_) {
        if (!Contains(line, key)) continue;
        // Goes through the logical reference, so that a logical reference already written on the
        // line receives the same value as the tag.
        line = Replace(line, key, logical);
        if (Contains(line, logical)) line = Replace(line, logical, MarkValue(Escaped(QueryTagPhysicalValue(key))));
    }

    // 4. Text from a host library.
    line = ExpandObtenerCadena(line);

    // From here on a failing step is skipped and the line stays as it was.
    auto guarded = [&](auto&& step) {
        // The line is assigned only after the step has returned, which is why a failure leaves it
        // untouched. Exceptions of other types are not held back.
        try {
            line = step(line);
        } catch (const ComError&) {
        } catch (const std::regex_error&) {
        }
    };

    // 6. Field keys.
    bool tookKey = false;
    std::string lastKey;
    // Field keys go in before the conditions and functions, so that those can work on the values.
    guarded([&](const std::string& l) { return ResolveFieldKeys(l, tookKey, lastKey); });

    // 7. Conditions.
    for (int pass = 0; pass < kMaxConditionPasses && Contains(line, "IF "); ++pass)
        guarded([&](const std::string& l) { return EvaluateIfThen(l); });

    // 8. Repetitions.
    guarded([&](const std::string& l) { return ExpandSplitValue(l, true); });
    guarded([&](const std::string& l) { return ExpandSplitValue(l, false); });
    guarded([&](const std::string& l) { return ExpandSplitTag(l); });

    // 9, 10. Formatting and embedded files.
    // (A search without case: the upper-case mapping makes no other
    // character ASCII, so it finds what the line's capitals hold.)
    if (InStr(1, line, "FORMAT", vbTextCompare) > 0) guarded([&](const std::string& l) { return ApplyFormatoFunctions(l); });
    if (InStr(1, line, "FILETOBASE64", vbTextCompare) > 0)
        guarded([&](const std::string& l) { return ExpandFileToBase64(l); });

    // 11. Clean-up of the attributes a field key left empty.
    if (tookKey && lastKey != kPedimentosKey) {
        // Order matters: RemoveEmptyAttributes can leave double blanks, CollapseBlanks reduces
        // them to one, and then the single blank before the end of the tag goes. <a b="#"/>
        // becomes <a /> and then <a/>.
        guarded([&](const std::string& l) {
            std::string t = CollapseBlanks(RemoveEmptyAttributes(l));
            t = Replace(t, " >", ">");
            return Replace(t, " />", "/>");
        });
    }

    // 12. "#" marks optional values; "Ç" writes a literal "#". Only the
    // template's own text is concerned: values are marks here and keep their
    // "#" and "Ç". The "#" of a character reference ("&#209;") is not a mark.
    guarded([&](const std::string& l) { return Replace(tpl::RemoveHashMarks(l), "\xC3\x87", "#"); });

    // 13. A lone apostrophe is nothing.
    if (Trim(line) == "'") line.clear();
    // The marks are still in the text, so the caller has to pass it through UnmarkValues before
    // values_ is cleared.
    return line;
}

// Replaces field keys from left to right, starting again at the first "{" after each one. It
// stops, rather than skipping ahead, at a brace that belongs to another construct, so keys further
// right stay as written.
std::string clsAddenda::ResolveFieldKeys(std::string line, bool& tookKey, std::string& lastKey) {
    HostEngineRef engine = LinesEngine();
    DataLayerRef data = engine->DataLayer();
    for (int expansions = 0;; ++expansions) {
        const long p = InStr(line, "{");
        if (p == 0) break;
        // Both names have 20 letters, hence the distance of 20 before the brace. Their braces are
        // left for ExpandSplitValue; DividirValorTag, with 15 letters, is treated the same way
        // below.
        if (p > 20) {
            const std::string before = Mid(line, p - 20, 20);
            if (before == "DividirValorAtributo" || before == "DividirValorElemento") break;
        }
        if (p > 15 && Mid(line, p - 15, 15) == "DividirValorTag") break;
        // Without a closing brace behind the opening one there is no key to read. A line with
        // NumCaracteres is left alone because its braces hold a segment, not a key.
        const long q = InStr(line, "}");
        if (!(q > p) || Contains(line, "NumCaracteres{")) break;

        const std::string raw = Mid(line, p + 1, q - p - 1);
        std::string key = raw;
        std::string pattern;
        // A key may carry a format: {format(Total,0.00)} gives the key "Total" and the pattern
        // "0.00". The pattern is what follows the first comma, less the closing parenthesis.
        if (LCase(Left(key, 7)) == "format(") {
            key = Mid(key, 8);
            const long comma = InStr(key, ",");
            if (comma > 0) {
                const std::string afterComma = Mid(key, comma + 1);
                pattern = Left(afterComma, Len(afterComma) - 1);
                key = Trim(Left(key, comma - 1));
            }
        }
        // The key counts as taken for the clean-up of the line, also when it
        // turns out to have no stored definition.
        tookKey = true;
        // Just the last key is kept, and ResolveLine decides on the attribute clean-up by it.
        lastKey = key;
        if (expansions >= kMaxFieldKeyExpansions) {
            // The stored value keeps bringing its own token back.
            MsgBox("La referencia '" + key + "' se repite en su propio valor; no se pudo resolver.", vbInformation,
                   "Addendas y complementos");
            break;
        }

        std::string text = AddendaDefinitions::FieldRefSql(key);
        // A key without stored text ends the loop: its token stays on the line, and so do the keys
        // behind it.
        if (text.empty()) {
            MsgBox("Falta definición para referencia '" + key + "'", vbInformation, "Addendas y complementos");
            break;
        }
        // The captured references are replaced first, then the ids, and the finished text is
        // adapted to the database engine last.
        if (Contains(text, "[CartaPorte_")) text = Str(ReplaceConsignmentNoteReference(text));
        text = ReplaceIdPlaceholders(text);
        text = engine->GetSQLForThisDBEngine(text);

        std::string value;
        try {
            // The stored text is either a query, recognised by the word SELECT in one of three
            // spellings, or a call such as GetTotal(5, "A") that goes to the wrapper by name.
            if (Contains(text, "SELECT") || Contains(text, "select") || Contains(text, "Select")) {
                value = Str(data->ExecuteScalar(text));
            } else {
                // The call pattern expects ")" at the very end, and its "." does not match a
                // carriage return, so one left in the text could prevent the match.
                text = Replace(text, "\r", "");
                static const std::regex kCall(R"(\b[^()]+\((.*)\)$)");
                static const std::regex kName(R"((?![a-z])[^:,>.]([a-z,A-Z]+[_]*[a-z,A-Z]*))");
                std::smatch call;
                if (std::regex_search(text, call, kCall)) {
                    const std::string callText = call.str(0);
                    std::smatch nameMatch;
                    if (std::regex_search(callText, nameMatch, kName)) {
                        std::vector<Variant> args;
                        // Arguments are separated by a comma and a blank and passed as text
                        // without their quotes: (5, "A") gives 5 and A.
                        for (const std::string& piece : Split(call.str(1), ", ")) args.emplace_back(Replace(piece, "\"", ""));
                        // Created at the first call that needs it and then kept for the later
                        // ones.
                        if (!wrapper_) wrapper_ = std::make_shared<clsModWrapper>();
                        value = Str(CallByNameEx(wrapper_, nameMatch.str(0), vbcall::Method, MakeArray(std::move(args))));
                        if (key == kPedimentosKey) value = Replace(value, ",", "");
                    }
                }
            }
        } catch (const ComError&) {
            // A failed query or call counts as an empty value, so the rest of the line is still
            // resolved.
            value.clear();
        } catch (const std::regex_error&) {
            value.clear();
        }
        if (key != kPedimentosKey) value = Escaped(value);
        // An empty amount is written as zero: "0" with the pattern "0.00" becomes "0.00". With
        // other patterns an empty value gets no such default.
        if (value.empty() && pattern == "0.00") value = "0";
        if (!pattern.empty()) value = FormatWithHostPattern(value, pattern);
        // Replaces the token as written, format part included, so `raw` is used here and not
        // `key`.
        line = Replace(line, "{" + raw + "}", MarkValue(value));
    }
    return line;
}

// Returns the bracketed logical name of a tag and sets its scope. For a reference that is no tag
// both stay as they were, and ResolveLine recognises that case by comparing the texts.
std::string clsAddenda::GetTagReference(const std::string& reference, int16_t& scope) {
    const AddendaDefinitions::Tag tag = AddendaDefinitions::TagOf(ReferenceName(reference));
    if (!tag.found) return reference;
    scope = tag.scope;
    return "[" + tag.logical + "]";
}

void clsAddenda::GetDefinitionItemInfo(int16_t scope, std::string& reference) {
    reference = WithoutBrackets(reference);
    // The brackets are removed even without a current definition; only the database work is
    // skipped.
    if (definitionId_ <= 0) return;
    RecordsetRef rs = LinesEngine()->DataLayer()->GetRecordset(
        "SELECT AddendaDefinicionID, ModuleTypeID, Referencia, CampoExistente FROM engAddendaDefinicionItem WHERE "
        "AddendaDefinicionID = " + std::to_string(definitionId_) + " AND Referencia = " + SqlQuote(reference),
        Variant(false));
    try {
        if (rs->Eof()) {
            // A row is added only if the definition has none of that name. It names itself as
            // existing field, so GetReferenceValue later looks for a field key or a view column of
            // that name.
            rs->AddNew();
            rs->SetValue("AddendaDefinicionID", Variant(definitionId_));
            rs->SetValue("ModuleTypeID", Variant(scope));
            rs->SetValue("Referencia", Variant(reference));
            rs->SetValue("CampoExistente", Variant(reference));
            rs->Update();
            // What AddendaDefinitions holds was read before this row existed, so it is dropped and
            // the new item can be found.
            AddendaDefinitions::Forget();
        }
    } catch (...) {
        // The recordset is closed on the failing path too, and the error goes on to the caller.
        rs->Close();
        throw;
    }
    rs->Close();
}

int32_t clsAddenda::GetDefinitionItem(const std::string& reference, Variant& existingField) {
    AddendaDefinitions::Item item = AddendaDefinitions::DefinitionItem(definitionId_, ReferenceName(reference));
    // Without an item the caller's existingField keeps its content and 0 is returned, which
    // ResolveLine takes as nothing to resolve.
    if (item.id != 0) existingField = std::move(item.existingField);
    return item.id;
}

// Takes the value from one of three places: the value captured for scopeId when the item names no
// existing field, else the stored query of that field, else the column of that name in
// vwCFDAddendas. The item's format is applied last.
std::string clsAddenda::GetReferenceValue(const std::string& reference, int32_t scopeId, const Variant& existingField) {
    try {
        HostEngineRef engine = LinesEngine();
        DataLayerRef data = engine->DataLayer();
        const std::string name = ReferenceName(reference);
        std::string raw;
        const std::string existing = Str(existingField);
        // Asked only for captured values. With no answer, or with more than one item, the joined
        // query below decides instead.
        const std::optional<std::vector<int32_t>> items =
            existing.empty() ? AddendaDefinitions::ValueItems(definitionId_, TipoModeloID, name) : std::nullopt;
        if (items && items->size() <= 1) {
            // The batch knows the one item the value query would reach (or
            // that it reaches none): its captured value is read by its key
            // (only read, as the joined query's rows are).
            if (!items->empty()) {
                RecordsetRef rs = data->GetRecordset("SELECT Valor FROM orgAddendaValor WHERE AddendaDefinicionItemID=" +
                                                     std::to_string(items->front()) +
                                                     " AND ID=" + std::to_string(scopeId));
                if (!rs->Eof()) raw = Str(rs->Value("Valor"));
                data->Dispose(rs);
            }
        } else if (existing.empty()) {
            RecordsetRef rs = data->GetRecordset(
                "SELECT orgAddendaValor.Valor FROM (engAddendaDefinicionItem INNER JOIN engAddendaDefinicion ON "
                "engAddendaDefinicionItem.AddendaDefinicionID = engAddendaDefinicion.AddendaDefinicionID) INNER JOIN "
                "orgAddendaValor ON engAddendaDefinicionItem.AddendaDefinicionItemID = "
                "orgAddendaValor.AddendaDefinicionItemID WHERE engAddendaDefinicion.TipoModeloID = " +
                    std::to_string(TipoModeloID) + " AND engAddendaDefinicion.AddendaDefinicionID=" +
                    std::to_string(definitionId_) + " AND orgAddendaValor.ID=" + std::to_string(scopeId) +
                    " AND engAddendaDefinicionItem.Referencia=" + SqlQuote(name),
                Variant(true));
            if (!rs->Eof()) raw = Str(rs->Value("Valor"));
            data->Dispose(rs);
        } else {
            const std::string sql = AddendaDefinitions::FieldRefSql(existing);
            if (!sql.empty()) {
                // The query of an existing field depends on the current document, line, customer
                // and product through its placeholders, not on scopeId.
                raw = Str(data->ExecuteScalar(ReplaceIdPlaceholders(sql)));
            } else if (engine->FieldExistsInTable(existing, "vwCFDAddendas")) {
                // The column name is written straight into the query, so it is used only once the
                // view is known to have it.
                std::string query = "SELECT DISTINCT " + existing + " FROM vwCFDAddendas WHERE DocumentID = " +
                                    std::to_string(DocumentID);
                // The view has a row per line, so without a current line the first of the distinct
                // values is taken.
                if (DocumentItemID != 0) query += " AND DocumentItemID = " + std::to_string(DocumentItemID);
                RecordsetRef rs = data->GetRecordset(query, Variant(true));
                if (!rs->Eof()) raw = Str(rs->Value(std::size_t{0}));
                data->Dispose(rs);
            } else {
                MsgBox("Falta el campo '" + existing + "' en la consulta vwCFDAddendas.", vbInformation,
                       "Addenda y complemento");
            }
        }
        // An empty value is returned before formatting, so no pattern can turn it into text.
        if (raw.empty()) return {};
        const std::string pattern = AddendaDefinitions::ItemFormat(definitionId_, name);
        if (pattern.empty()) return raw;
        if (pattern == "CCYYMMDD") {
            const DateValue date = CDate(Variant(raw));
            const int year = SplitDate(date).year;
            const int century = year / 100 + (year % 100 != 0 ? 1 : 0);
            return Format(Variant(century), "00") + FormatDate(date, "YYMMDD");
        }
        return FormatWithHostPattern(raw, pattern);
    } catch (const ComError& e) {
        // The user sees the message, and the reference then counts as empty; ResolveLine caches
        // that like another value.
        MsgBox(e.Description(), vbInformation, "GetValue");
        return {};
    }
}

// Builds a query from the tag's stored physical expression, names its column after the logical
// reference and reads that column for the current document. Without a tag row, a logical name or a
// matching row the result is empty.
std::string clsAddenda::QueryTagPhysicalValue(const std::string& tag) {
    DataLayerRef data = LinesEngine()->DataLayer();
    RecordsetRef tagRow = data->GetRecordset("SELECT ReferenciaFisica, ReferenciaLogica, ModuleTypeId FROM "
                                             "engAddendaEtiquetas WHERE EtiquetaAddenda = " +
                                                 SqlQuote(ReferenceName(tag)),
                                             Variant(true));
    std::string result;
    try {
        if (!tagRow->Eof()) {
            const Variant logical = tagRow->Value("ReferenciaLogica");
            std::string sql = "SELECT " + Str(tagRow->Value("ReferenciaFisica"));
            if (!logical.IsNull()) sql += " AS " + Str(logical);
            // The product is joined with LEFT JOIN so that a line without a product still gives a
            // row. The other joins are inner ones, so a document without lines gives none.
            sql += " FROM ((((docDocument INNER JOIN docDocumentItem ON docDocument.DocumentID = "
                   "docDocumentItem.DocumentID) INNER JOIN orgBusinessEntity ON docDocument.BusinessEntityID = "
                   "orgBusinessEntity.BusinessEntityID) LEFT JOIN orgProduct ON docDocumentItem.ProductID = "
                   "orgProduct.ProductID) INNER JOIN engRefCurrency ON docDocument.CurrencyID = "
                   "engRefCurrency.CurrencyID) INNER JOIN orgBusinessEntityMainInfo ON docDocument.BusinessEntityID "
                   "= orgBusinessEntityMainInfo.BusinessEntityID ";
            sql += "WHERE docDocument.DocumentID = " + std::to_string(DocumentID);
            // With a current line the value is that line's; otherwise the first row of the
            // document is used.
            if (DocumentItemID != 0) sql += " AND docDocumentItem.DocumentItemID = " + std::to_string(DocumentItemID);
            if (!logical.IsNull()) {
                RecordsetRef rs = data->GetRecordset(sql, Variant(true));
                if (!rs->Eof()) result = Str(rs->Value(Str(logical)));
                rs->Close();
            }
        }
    } catch (...) {
        // Closes the tag row before the error goes on. It passes through ResolveLine as well,
        // because the tag step is not guarded.
        tagRow->Close();
        throw;
    }
    tagRow->Close();
    return result;
}

std::string clsAddenda::FormatWithHostPattern(const std::string& value, const std::string& pattern) const {
    // Numbers and dates take the pattern; other values come back unchanged.
    return Format(Variant(value), pattern);
}

// The spec is compared whole, "M=" included. An empty optional means that no format is stored,
// which lets ApplyFormatoFunctions keep the value unformatted.
std::optional<std::string> clsAddenda::LookupFormatPattern(const std::string& spec) {
    RecordsetRef rs = LinesEngine()->DataLayer()->GetRecordset(
        "SELECT FormatoBA FROM engAddendaFormatoValores WHERE FormatoPelmora = " + SqlQuote(spec), Variant(true));
    std::optional<std::string> pattern;
    if (!rs->Eof()) pattern = Str(rs->Value("FormatoBA"));
    rs->Close();
    return pattern;
}

} // namespace fiscora
