// The engine object: choice and loading of the definition, the whole-document
// flow (outer text, repeated line block, join), the per-line complement and
// the Carta Porte value replacement.
#include "addenda/clsAddenda.h"

#include "addenda/AddendaDefinitions.h"
#include "addenda/TemplateText.h"
#include "core/common/BatchLookups.h"
#include "core/common/ThreadSettings.h"
#include "model/LineComplement.h"
#include "platform/db/Sql.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/VariantArray.h"


namespace fiscora {

namespace {

HostEngineRef AddendaEngine() { return RequireQuindleLib(); }

// Goes through BatchLookups, so lookups repeated within a batch can be answered from there. The
// callers below treat 0 as "none".
int32_t LookupLong(const std::string& field, const std::string& table, const std::string& criteria) {
    return CLng(BatchLookups::Dlookupvalue(*AddendaEngine(), field, table, criteria));
}

// A reserved id in the customer's record that stands for two complements together and not for a
// definition row.
constexpr int32_t kComercioExteriorCartaPortePair = 9999;

} // namespace

// ExpandDetailPerItem calls this before each item, so that nothing resolved for one item is reused
// for the next.
void clsAddenda::ClearCaches() {
    referenceCache_.clear();
    tagMap_.clear();
}

// Scans in order and returns the first exact, case-sensitive match, or nullptr. The pointer leads
// into the map, so it must not be used after that entry is removed.
const std::string* clsAddenda::Find(const OrderedMap& map, const std::string& key) {
    for (const auto& [k, v] : map)
        if (k == key) return &v;
    return nullptr;
}

// Picks one definition and expands it. The module's default complement comes first, then its
// default addenda, then the customer's own definition, and a candidate counts only if it is of
// kind TipoModeloID. With kind 1, a default complement 12 of kind 2 is checked and becomes 0; a
// default addenda 5 of kind 1 then passes, and the customer is not read.
Variant clsAddenda::GetAddenda(std::string& errorMessage) {
    HostEngineRef engine = AddendaEngine();
    const std::string kind = std::to_string(TipoModeloID);
    // Gives the id back when a definition with that id and kind exists; otherwise the result is
    // read as 0 and the search moves on.
    auto checkKind = [&](int32_t id) {
        return LookupLong("AddendaDefinicionID", "engAddendaDefinicion",
                          "TipoModeloID=" + kind + " AND AddendaDefinicionID=" + std::to_string(id));
    };

    // Reset first, so a reused engine does not keep the id of an earlier definition when none
    // applies this time.
    definitionId_ = 0;
    const int32_t module = LookupLong("ModuleID", "docDocument", "DocumentID=" + std::to_string(DocumentID));
    const std::string moduleCriteria = "ModuleID=" + std::to_string(module);
    int32_t id = LookupLong("DefaultComplementoID", "engDRLGridProperties", moduleCriteria);
    if (id >= 1) id = checkKind(id);
    if (id == 0) {
        id = LookupLong("DefaultAddendaID", "engDRLGridProperties", moduleCriteria);
        if (id > 0) id = checkKind(id);
    }
    if (id == 0) {
        id = LookupLong("AddendaDefinicionID", "orgCustomer",
                        "DeletedOn is Null AND BusinessEntityID=" + std::to_string(businessEntityID) +
                            " AND OwnedBusinessEntityID=" + std::to_string(engine->OwnedBusinessEntityID()));
        // The reserved pair id has no row of its own to check, so it skips the test of the kind.
        if (id > 0 && id != kComercioExteriorCartaPortePair) id = checkKind(id);
    }
    // A negative id from the module's settings also ends here, because the later sources are tried
    // only when the id is exactly 0.
    if (id <= 0) return Variant();

    if (id == kComercioExteriorCartaPortePair) {
        // The customer's pair of complements, one after the other; their
        // references are looked up under the reserved id.
        definitionId_ = kComercioExteriorCartaPortePair;
        std::string first = "Comercio Exterior 2.0";
        std::string second = "Carta Porte v3.1";
        // The two calls are separate statements so that the first complement is expanded before
        // the second. One that is absent or disabled yields an empty value and adds nothing to the
        // text.
        std::string text = Str(GetComplemento(first, errorMessage));
        text += Str(GetComplemento(second, errorMessage));
        return Variant(text);
    }

    DataLayerRef data = engine->DataLayer();
    // The kind check above does not look at deletion or activation, so an id that passed it can
    // still find no row here. The result is then empty and definitionId_ stays 0.
    RecordsetRef rs = data->GetRecordset(
        "SELECT AddendaDefinicionID, XML FROM engAddendaDefinicion WHERE DeletedOn IS NULL AND Activado<>0 AND "
        "TipoModeloID=" + kind + " AND AddendaDefinicionID=" + std::to_string(id),
        Variant(true));
    Variant result;
    try {
        if (!rs->Eof()) {
            std::string templateText = Str(rs->Value("XML"));
            // A kind 4 template describes a single line, so the whole text becomes the repeated
            // block. The markers get lines of their own because the splitter looks for marker
            // lines first.
            if (TipoModeloID == 4) templateText = "<DETAIL>\r\n" + templateText + "\r\n</DETAIL>";
            // Must be set before the expansion, because references are looked up under this id.
            definitionId_ = CLng(rs->Value("AddendaDefinicionID"));
            result = ExpandLoadedTemplate(std::move(templateText));
        }
    } catch (...) {
        data->Dispose(rs);
        throw;
    }
    data->Dispose(rs);
    return result;
}

// Finds an active complement by its name, with kind 2 fixed whatever TipoModeloID says. It leaves
// definitionId_ as the caller set it, which is how both halves of the reserved pair are resolved
// under the same id.
Variant clsAddenda::GetComplemento(std::string& addendaDefinitionName, std::string& /*errorMessage*/) {
    DataLayerRef data = AddendaEngine()->DataLayer();
    RecordsetRef rs = data->GetRecordset(
        "SELECT AddendaDefinicionID, XML FROM engAddendaDefinicion WHERE DeletedOn IS NULL AND Activado <> 0 AND "
        "TipoModeloID = 2 AND NombreModelo = " + SqlQuote(addendaDefinitionName),
        Variant(true));
    Variant result;
    try {
        if (!rs->Eof()) result = ExpandLoadedTemplate(Str(rs->Value("XML")));
    } catch (...) {
        data->Dispose(rs);
        throw;
    }
    data->Dispose(rs);
    return result;
}

// Resolves the outer text once and the block once for each document item, joins the two, then
// counts segments and puts the real values in place of their marks. An empty outer text gives an
// empty result.
Variant clsAddenda::ExpandLoadedTemplate(std::string templateText) {
    // Held here: a definition row the lines write starts the batch's kept
    // rows afresh.
    const auto cut = AddendaDefinitions::Split(templateText);
    const AddendaDefinitions::SplitTemplate& split = *cut;
    // ExpandDetailPerItem reads this flag to choose its query, so it has to be set before the
    // block is expanded.
    grouped_ = split.grouped;
    if (split.outer.empty()) return Variant();

    // The lines keep their values as marks until the whole text is done, so
    // the segment count never reads a value as its own function.
    values_.clear();
    std::string text = ResolveTemplateLines(split.outer);
    // The marker lines have to come through ResolveTemplateLines unchanged, since JoinAddendaParts
    // returns "" when either one is missing.
    if (!split.block.empty()) {
        const std::string expanded = ExpandDetailPerItem(split.blockLines);
        text = tpl::JoinAddendaParts(text, expanded);
    }
    text = UnmarkValues(ExpandNumCaracteres(text));
    // The marks are replaced by now, so the stored values are dropped and cannot mix with those of
    // the next expansion.
    values_.clear();
    return Variant(text);
}

std::string clsAddenda::ResolveTemplateLines(const std::string& text) {
    std::string out;
    for (std::string line : tpl::SplitLines(text)) {
        std::string resolved = ResolveLine(line);
        // A line that resolves to blank leaves no trace, so optional elements disappear from the
        // result.
        if (!IsBlankLine(resolved)) out += resolved + "\r\n";
    }
    return out;
}

// Runs the block's lines once for each row of the query. Take items 10, 11 and 12 with products 5,
// 7 and 5: the plain query gives three rounds, while the grouped one gives two, item 10 for
// product 5 and item 11 for product 7. Both sort by item id, so the output follows the order of
// the items.
std::string clsAddenda::ExpandDetailPerItem(const std::vector<std::string>& lines) {
    DataLayerRef data = AddendaEngine()->DataLayer();
    const std::string doc = std::to_string(DocumentID);
    const std::string sql =
        grouped_ ? "SELECT Min(docDocumentItem.DocumentItemID) AS DocumentItemID, docDocumentItem.ProductID From "
                   "docDocumentItem Where docDocumentItem.DeletedOn Is Null And docDocumentItem.DocumentID = " +
                       doc + " GROUP BY docDocumentItem.ProductID ORDER BY Min(docDocumentItem.DocumentItemID)"
                 : "SELECT DocumentItemID, ProductID FROM docDocumentItem WHERE DeletedOn is Null AND DocumentID = " +
                       doc + " ORDER BY DocumentItemID";
    RecordsetRef rs = data->GetRecordset(sql, Variant(true));
    std::string out;
    try {
        while (!rs->Eof()) {
            ClearCaches();
            // The current item and product are set on the engine before its lines are resolved,
            // and both keep the last item's values after the loop. A Null id becomes 0.
            DocumentItemID = CLng(NullTo(rs->Value("DocumentItemID"), Variant(0)));
            productId_ = CLng(NullTo(rs->Value("ProductID"), Variant(0)));
            for (std::string line : lines) {
                std::string resolved = ResolveLine(line);
                if (!IsBlankLine(resolved)) out += resolved + "\r\n";
            }
            rs->MoveNext();
        }
    } catch (...) {
        rs->Close();
        throw;
    }
    rs->Close();
    return out;
}

// Expands a text supplied by the caller for a single item. It looks for no block markers and runs
// no segment count, so DocumentItemID and productId_ must already be set for the item wanted.
Variant clsAddenda::GetComplementoConcepto(int32_t& DefinicionID, std::string& xmlDoc, std::string& /*errorMessage*/) {
    definitionId_ = DefinicionID;
    ClearCaches();
    values_.clear();
    std::string out;
    for (std::string line : tpl::SplitLines(xmlDoc)) {
        std::string resolved = ResolveLine(line);
        if (!IsBlankLine(resolved)) out += resolved + "\r\n";
    }
    // The marks have to be replaced before values_ is cleared, since the values they stand for are
    // held there.
    out = UnmarkValues(out);
    values_.clear();
    return Variant(out);
}

// Fills "[Name]" references with the values stored for DocumentID, under the definition this
// engine used last. If X has a stored value 10 and Y has no item, "a [X] b [Y]" becomes "a 10 b
// [Y]". Only a ComError is absorbed; other exceptions reach the caller.
Variant clsAddenda::ReplaceConsignmentNoteReference(std::string& query) {
    std::string result = query;
    try {
        HostEngineRef engine = AddendaEngine();
        DataLayerRef data = engine->DataLayer();
        // The references are views into this copy, which must stay unchanged while result is
        // rewritten.
        const std::string original = result;
        for (const std::string_view reference : tpl::BracketReferences(original)) {
            const std::string match(reference);
            // Drops both brackets: "[Peso]" has 6 characters, so 4 are taken from position 1.
            const std::string name = match.substr(1, match.size() - 2);
            const Variant itemValue = data->DLookup(
                "AddendaDefinicionItemID", "engAddendaDefinicionItem",
                "AddendaDefinicionID = " + std::to_string(definitionId_) + " AND Referencia = " + SqlQuote(name));
            // Item ids are database keys: read as 32-bit numbers.
            const int32_t item = CLng(Variant(engine->GetValue(itemValue)));
            if (item > 0) {
                const Variant value = data->DLookup(
                    "Valor", "orgAddendaValor",
                    "AddendaDefinicionItemID = " + std::to_string(item) + " AND ID = " + std::to_string(DocumentID));
                result = Replace(result, match, CStr(Variant(engine->GetValue(value))));
            }
        }
    } catch (const ComError&) {
        // The replacement ends at the failing reference; what was filled stays.
    }
    return Variant(result);
}

// Serves calls made by member name, ignoring case. Properties are tried first, then methods; an
// unknown name raises an error.
Variant clsAddenda::InvokeMember(const std::string& name, int callKind, std::vector<Variant>& args) {
    auto arg = [&](std::size_t i) -> Variant& {
        // A missing argument raises an error here instead of reading past the end of the list.
        if (i >= args.size()) RaiseError(vberr::InvalidProcedureCall);
        return args[i];
    };
    const bool get = (callKind & vbcall::Get) != 0;
    const bool let = (callKind & (vbcall::Let | vbcall::Set)) != 0;
    auto prop = [&](auto& field, auto convert) -> Variant {
        // Assignment is tested before reading, so a call flagged as both stores the value and
        // returns empty.
        if (let) {
            field = convert(arg(0));
            return Variant();
        }
        if (get) return Variant(field);
        RaiseError(vberr::ObjectDoesntSupport);
    };
    if (StrEquals(name, "OfficialNumber", vbTextCompare)) return prop(OfficialNumber, [](const Variant& v) { return Str(v); });
    if (StrEquals(name, "DocumentID", vbTextCompare)) return prop(DocumentID, [](const Variant& v) { return CLng(v); });
    if (StrEquals(name, "DocumentItemID", vbTextCompare)) return prop(DocumentItemID, [](const Variant& v) { return CLng(v); });
    if (StrEquals(name, "businessEntityID", vbTextCompare)) return prop(businessEntityID, [](const Variant& v) { return CLng(v); });
    if (StrEquals(name, "TipoModeloID", vbTextCompare)) return prop(TipoModeloID, [](const Variant& v) { return CInt(v); });
    // The product of a line complement (the line block sets it itself).
    if (StrEquals(name, "ProductID", vbTextCompare)) return prop(productId_, [](const Variant& v) { return CLng(v); });
    // From here on the name is not a property, so a pure read or assignment fails. A call flagged
    // as both method and read still goes through.
    if ((callKind & vbcall::Method) == 0) RaiseError(vberr::ObjectDoesntSupport);

    // Methods: by-reference text arguments are written back.
    auto textArg = [&](std::size_t i, std::string& s) { s = Str(arg(i)); };
    if (StrEquals(name, "GetAddenda", vbTextCompare)) {
        std::string err;
        if (!args.empty()) textArg(0, err);
        Variant r = GetAddenda(err);
        // Hands the error text back through the caller's own argument, and only if one was passed.
        if (!args.empty()) args[0] = Variant(err);
        return r;
    }
    if (StrEquals(name, "GetComplemento", vbTextCompare)) {
        std::string nameArg, err;
        textArg(0, nameArg);
        if (args.size() > 1) textArg(1, err);
        return GetComplemento(nameArg, err);
    }
    if (StrEquals(name, "GetComplementoConcepto", vbTextCompare)) {
        int32_t id = CLng(arg(0));
        std::string xml, err;
        textArg(1, xml);
        if (args.size() > 2) textArg(2, err);
        return GetComplementoConcepto(id, xml, err);
    }
    if (StrEquals(name, "ReplaceConsignmentNoteReference", vbTextCompare)) {
        std::string q;
        textArg(0, q);
        return ReplaceConsignmentNoteReference(q);
    }
    RaiseError(vberr::ObjectDoesntSupport);
}

// Makes the class creatable by name and installs the function that expands line complements. Both
// must be in place before either is asked for.
void clsAddenda::Register() {
    RegisterClass("Fiscora.clsAddenda", [] { return ObjectRef(std::make_shared<clsAddenda>()); });
    SetLineComplementExpander([](int32_t definitionId, const std::string& xmlDoc, int32_t documentItemId,
                                 int32_t documentId, int32_t customerId, int32_t productId) {
        // What the named calls set, in the types they convert to.
        clsAddenda engine;
        engine.DocumentItemID = documentItemId;
        engine.DocumentID = documentId;
        engine.businessEntityID = customerId;
        engine.productId_ = productId;
        engine.TipoModeloID = 4;
        // GetComplementoConcepto takes its arguments by non-const reference, so it gets local
        // copies. Its error text is not passed on.
        int32_t id = definitionId;
        std::string xml = xmlDoc;
        std::string errorMessage;
        return Str(engine.GetComplementoConcepto(id, xml, errorMessage));
    });
}

} // namespace fiscora
