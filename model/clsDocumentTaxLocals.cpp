/*
 * Loads, saves and deletes a document's local taxes by handing each row or line to the element
 * class. Load appends, so call Clear first to replace the lines already held.
 */
#include "model/clsDocumentTaxLocals.h"

#include "model/PersistedRows.h"

namespace fiscora {

void clsDocumentTaxLocals::Clear() { RemoveAllFromFirst(); }

void clsDocumentTaxLocals::Load(int32_t DocumentID) {
    if (DocumentID <= 0) return;
    persisted::LoadRows("SELECT * FROM [docDocumentTaxLocal] WHERE [DocumentID] = " + std::to_string(DocumentID),
                        [this](const Recordset& row) {
                            auto line = Add("ID" + Str(row.Value("ID")));
                            return [line](const std::string& column, const Variant& v) {
                                line->SetValue(Variant(column), v);
                            };
                        });
}

void clsDocumentTaxLocals::Save() {
    // No shared transaction is opened here; an error stops the loop with earlier lines already
    // saved.
    for (const auto& line : NewEnum()) line->Save();
}

void clsDocumentTaxLocals::RemoveDeleted() {
    for (const auto& line : NewEnum()) line->Delete();
}

} // namespace fiscora
