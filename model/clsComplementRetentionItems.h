#pragma once
// The service details of one digital-platform retention complement, read
// from docComplementRetentionItems in service-date order and keyed "ID"
// followed by their ComplementRetentionItemID. "IDNew" becomes "ID-1", "ID-2",
// ... Item gives Nothing for a missing key or position.
#include "model/KeyedCollection.h"
#include "model/clsComplementRetentionItem.h"

#include <cstdint>
#include <string>

namespace fiscora {

class clsComplementRetentionItems
    : public KeyedCollection<clsComplementRetentionItem, KeyForm::NumberedDownwards, MissingItem::Nothing> {
public:
    std::string TypeName() const override { return "clsComplementRetentionItems"; }

    // Removes every item.
    void Clear();
    // Appends the items of the complement (only when ComplementRetentionID > 0).
    void Load(int32_t ComplementRetentionID);
};

} // namespace fiscora
