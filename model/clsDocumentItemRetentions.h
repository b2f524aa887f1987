#pragma once
// The retention lines of one document (docDocumentItemRetention). Stored lines
// are keyed "ID" followed by their DocumentItemRetentionID; "IDNew" becomes
// "ID-1", "ID-2", ... (the first free key counting down). Item gives Nothing
// for a missing key or position.
#include "model/KeyedCollection.h"
#include "model/clsDocumentItemRetention.h"

#include <cstdint>
#include <string>

namespace fiscora {

class clsDocumentItemRetentions
    : public KeyedCollection<clsDocumentItemRetention, KeyForm::NumberedDownwards, MissingItem::Nothing> {
public:
    std::string TypeName() const override { return "clsDocumentItemRetentions"; }

    // Removes every line.
    void Clear();
    // Appends the stored lines of the document (only when DocumentID > 0).
    void Load(int32_t DocumentID);
    // Sets every line's DocumentID and saves it, in collection order.
    void Save(int32_t DocumentID);
    // Deletes the rows of every line held; the collection is unchanged.
    void RemoveDeleted();
};

} // namespace fiscora
