#pragma once
// The local taxes of one document (docDocumentTaxLocal); private to the
// component. Stored lines are keyed "ID" followed by their ID; "IDNew" becomes
// "ID-1", "ID-2", ... Item gives Nothing for a missing key or position.
#include "model/KeyedCollection.h"
#include "model/clsDocumentTaxLocal.h"

#include <cstdint>
#include <string>

namespace fiscora {

class clsDocumentTaxLocals
    : public KeyedCollection<clsDocumentTaxLocal, KeyForm::NumberedDownwards, MissingItem::Nothing> {
public:
    std::string TypeName() const override { return "clsDocumentTaxLocals"; }

    // Removes every line.
    void Clear();
    // Appends the stored local taxes of the document (only when DocumentID > 0).
    void Load(int32_t DocumentID);
    // Saves every line in collection order; no line's DocumentID is changed.
    void Save();
    // Deletes the rows of every line held; the collection is unchanged.
    void RemoveDeleted();
};

} // namespace fiscora
