/*
 * Fills the collection from the database: for a row, Load adds an item under its "ID" key and
 * hands back a function that stores the columns in it through SetValue.
 */
#include "model/clsComplementRetentionItems.h"

#include "model/PersistedRows.h"

namespace fiscora {

void clsComplementRetentionItems::Clear() { RemoveAllFromFirst(); }

// Items already present stay, so Clear must come first when they are to be replaced.
void clsComplementRetentionItems::Load(int32_t ComplementRetentionID) {
    if (ComplementRetentionID <= 0) return;
    persisted::LoadRows("SELECT * FROM docComplementRetentionItems WHERE ComplementRetentionID = " +
                            std::to_string(ComplementRetentionID) + " ORDER BY ServiceDate",
                        [this](const Recordset& row) {
                            auto item = Add("ID" + Str(row.Value("ComplementRetentionItemID")));
                            return [item](const std::string& column, const Variant& v) {
                                item->SetValue(Variant(column), v);
                            };
                        });
}

} // namespace fiscora
