#pragma once
// The template engine's definition rows (engAddendaDefinicionItem,
// engAddendaEtiquetas, engAddendaFieldRef), read through the thread's host
// engine. A template names the same references on every line and for every
// document, so within a batch each row is read once: while a `Batch` lives on
// the thread the rows read are kept, and the last one to end lets them go.
// Outside a batch every call reads the host. A definition row the engine
// writes itself, or another host engine on the thread, starts the kept rows
// afresh. The values of a document (orgAddendaValor, the field queries'
// results) are never kept. A batch of definition rows is also a batch of the
// catalogue and settings lookups (core/common/BatchLookups.h), so every driver that
// holds one keeps both.
#include "core/common/BatchLookups.h"
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fiscora {

class AddendaDefinitions {
public:
    class Batch {
    public:
        Batch();
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        BatchLookups::Batch lookups_;
    };

    struct Item {
        int32_t id = 0;          // AddendaDefinicionItemID; 0 when the definition has no such reference
        Variant existingField;   // CampoExistente
    };
    struct Tag {
        bool found = false;      // a row with a logical reference
        std::string logical;     // ReferenciaLogica
        int16_t scope = 0;       // ModuleTypeID (0 when Null)
    };

    // ModuleTypeID of the definition's reference (0 when there is none).
    static int16_t ItemScope(int32_t definitionId, const std::string& referenceName);
    static Item DefinitionItem(int32_t definitionId, const std::string& referenceName);
    // FormatoCampo of the definition's reference ("" when none).
    static std::string ItemFormat(int32_t definitionId, const std::string& referenceName);
    static Tag TagOf(const std::string& tagName);
    // The SQL of a field reference key that is not deleted ("" when none).
    static std::string FieldRefSql(const std::string& key);
    // A template cut into its outer text and its repeated line block
    // (tpl::NormalizeDetailMarkers, tpl::SplitDetailBlock), with
    // "<DETAILGROUPED>" read as "<DETAIL>" and noted; kept per batch by the
    // template's text.
    struct SplitTemplate {
        bool grouped = false;
        std::string outer;
        std::string block;
        std::vector<std::string> blockLines;
    };
    static std::shared_ptr<const SplitTemplate> Split(const std::string& templateText);

    // Inside a batch, the items a captured value of the reference may hang
    // on: every item of that name of the definition, when the definition is
    // of `kind` (none otherwise). Outside a batch nullopt: the caller reads
    // the value through the definition as it stands.
    static std::optional<std::vector<int32_t>> ValueItems(int32_t definitionId, int16_t kind,
                                                          const std::string& referenceName);

    // After the engine wrote a definition row.
    static void Forget();
};

} // namespace fiscora
