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
// catalogue and settings lookups (core/BatchLookups.h), so every driver that
// holds one keeps both.
#include "core/BatchLookups.h"
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <string>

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

    // After the engine wrote a definition row.
    static void Forget();
};

} // namespace fiscora
