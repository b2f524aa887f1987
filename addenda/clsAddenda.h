#pragma once
// The addenda and complement template engine.
//
// Customers' addenda and the complements (Comercio Exterior, Carta Porte,
// per-line complements) are stored in the host database as XML text written
// in a small template language: references in square brackets, field keys in
// braces, tags, functions, conditions and a repeated line block. The engine
// picks the definition that applies to a document, expands it against the
// document, its lines, its customer and the issuing company, and returns the
// finished fragment. Lines end in CR LF, in the templates and in the results.
//
// One object serves one call: its caches are not reset between documents.
#include "platform/runtime/CallByName.h"
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fiscora {

class clsAddenda : public Object, public IDispatchable {
public:
    std::string TypeName() const override { return "clsAddenda"; }

    // ---- Set by the caller before an operation ----
    std::string OfficialNumber;    // receiver's RFC; kept for the caller, not read here
    int32_t DocumentID = 0;        // host document being expanded
    int32_t DocumentItemID = 0;    // current line (also moved by the line block)
    int32_t businessEntityID = 0;  // the document's customer
    int16_t TipoModeloID = 0;      // 1 addenda, 2 complement, 4 line complement

    // The expanded text of the definition that applies to the document, or
    // Empty when there is none. `errorMessage` is passed through unchanged.
    Variant GetAddenda(std::string& errorMessage);
    // The expanded text of the live complement definition of that name, or Empty.
    Variant GetComplemento(std::string& addendaDefinitionName, std::string& errorMessage);
    // The expanded text of one document line for a line-complement template.
    Variant GetComplementoConcepto(int32_t& DefinicionID, std::string& xmlDoc, std::string& errorMessage);
    // The query with the document's captured Carta Porte values in place of
    // its bracketed references.
    Variant ReplaceConsignmentNoteReference(std::string& query);

    // The product id the line block is on (0 outside it).
    int32_t CurrentProductID() const { return productId_; }
    // Carta Porte vehicle and trailer ids captured for the document.
    int32_t VehicleID() const { return vehicleId_; }
    int32_t TrailerID() const { return trailerId_; }

    // Calls by name (the COM interface of the original component).
    Variant InvokeMember(const std::string& name, int callKind, std::vector<Variant>& args) override;

    // Makes "Fiscora.clsAddenda" creatable by name.
    static void Register();

    // ---- Language pieces, one line or one text at a time ----
    // Public so that they can be exercised on their own; the operations above
    // are the engine's interface.
    std::string ResolveTemplateLine(std::string& line, std::string& errorMessage);
    std::string ExpandObtenerCadena(const std::string& text);
    std::string EvaluateIfThen(const std::string& text);
    bool CompareCondition(const std::string& piece);
    std::string ExpandSplitValue(const std::string& text, bool attribute);
    std::string ExpandSplitTag(const std::string& text);
    std::string ApplyFormatoFunctions(const std::string& text);
    std::string ExpandFileToBase64(const std::string& text);
    static std::string RemoveEmptyAttributes(const std::string& text);
    std::string ExpandNumCaracteres(const std::string& text);
    static long SplitCount(const std::string& text, const std::string& delimiter);

    // Field keys whose stored value holds their own token are expanded at
    // most this many times on one line; then the line is reported.
    static constexpr int kMaxFieldKeyExpansions = 100;
    // Passes of the IF evaluation on one line.
    static constexpr int kMaxConditionPasses = 10;

    // FILETOBASE64 reads files from these folders only: the component folder
    // (relative paths are taken from there) and the data root, where the
    // Windows paths a template names land. The native path to read, or ""
    // when the path leads elsewhere (then refused with a message and an empty
    // value).
    static std::string TemplateFilePath(const std::string& path);

private:
    using OrderedMap = std::vector<std::pair<std::string, std::string>>;

    // ---- Values stand on a line as marks ----
    // A value a user typed or the host stored (captured references, tags,
    // field keys, a host library's text) is data: while a line is resolved it
    // stands there as an opaque mark, so that nothing inside it is read as a
    // reference, a field key, a condition, a function or a "#" mark. The
    // functions that work on values (conditions, FORMATO, the repeated lists)
    // read the value behind the mark; the marks become the values again when
    // the whole text is done. Outside a line resolution values go in as they
    // are (the functions can then be exercised on their own).
    std::string MarkValue(const std::string& value);
    std::string UnmarkValues(const std::string& text) const;
    static bool HoldsMark(const std::string& text);
    bool IsBlankLine(const std::string& resolved) const;
    // The repetition of a DividirValor pattern once per piece of the list.
    std::string RepeatList(const std::string& pattern, const std::string& list);
    // ResolveTemplateLine with the marks left in.
    std::string ResolveLine(std::string& line);

    Variant ExpandLoadedTemplate(std::string templateText);
    std::string ResolveTemplateLines(const std::string& text);
    std::string ExpandDetailPerItem(const std::vector<std::string>& blockLines);
    std::string ResolveFieldKeys(std::string line, bool& tookKey, std::string& lastKey);

    std::string GetTagReference(const std::string& reference, int16_t& scope);
    void GetDefinitionItemInfo(int16_t scope, std::string& reference);
    // The definition item's id (a database key, 32-bit), 0 when none.
    int32_t GetDefinitionItem(const std::string& reference, Variant& existingField);
    std::string GetReferenceValue(const std::string& reference, int32_t scopeId, const Variant& existingField);
    std::string QueryTagPhysicalValue(const std::string& tag);
    void RefreshCartaPorteIds();
    std::string ReplaceIdPlaceholders(const std::string& sql) const;
    std::string FormatWithHostPattern(const std::string& value, const std::string& pattern) const;
    // FormatoBA of the stored format named `spec`; nullopt when there is none.
    std::optional<std::string> LookupFormatPattern(const std::string& spec);
    void ClearCaches();

    static const std::string* Find(const OrderedMap& map, const std::string& key);

    int32_t definitionId_ = 0;
    int32_t productId_ = 0;
    int32_t vehicleId_ = 0;
    int32_t trailerId_ = 0;
    bool grouped_ = false;
    OrderedMap referenceCache_;  // reference as written -> resolved, escaped value
    OrderedMap tagMap_;          // tag reference -> bracketed logical reference
    ObjectRef wrapper_;          // clsModWrapper for stored procedure calls
    bool marking_ = false;       // a line is being resolved: values go in as marks
    std::vector<std::string> values_;  // the values behind the marks of the current text
};

} // namespace fiscora
