/*
 * Moves a document's retention lines between the collection and the table: Load files one line per
 * row and fills it by column, while Save and RemoveDeleted work line by line.
 */
#include "model/clsDocumentItemRetentions.h"

#include "model/PersistedRows.h"

namespace fiscora {

void clsDocumentItemRetentions::Clear() { RemoveAllFromFirst(); }

void clsDocumentItemRetentions::Load(int32_t DocumentID) {
    if (DocumentID <= 0) return;
    persisted::LoadRows("SELECT * FROM [docDocumentItemRetention] WHERE [DocumentID] = " + std::to_string(DocumentID),
                        [this](const Recordset& row) {
                            // A row with id 12 is filed as "ID12"; nothing is cleared first, so
                            // call Clear before reloading.
                            auto line = Add("ID" + Str(row.Value("DocumentItemRetentionID")));
                            return [line](const std::string& column, const Variant& v) {
                                line->SetValue(Variant(column), v);
                            };
                        });
}

void clsDocumentItemRetentions::Save(int32_t DocumentID) {
    for (const auto& line : NewEnum()) {
        // Must precede Save, which writes DocumentID as a column.
        line->DocumentID = DocumentID;
        line->Save();
    }
}

void clsDocumentItemRetentions::RemoveDeleted() {
    for (const auto& line : NewEnum()) line->Delete();
}

} // namespace fiscora
