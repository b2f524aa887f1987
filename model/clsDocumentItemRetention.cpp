/*
 * Ties one retention line to its table row through a lookup by column number or name. Save and
 * Load hand Value and SetValue to the row helpers as callbacks, so those two chains decide which
 * columns are exchanged. The id field selects the row and must be set before Load or Delete.
 */
#include "model/clsDocumentItemRetention.h"

#include "model/ModelHost.h"
#include "model/PersistedRows.h"

namespace fiscora {

namespace {
const persisted::RowSpec kItemRetentionRow{"docDocumentItemRetention", "DocumentItemRetentionID"};

bool IsItemRetentionField(const Variant& c, int number, const char* name) {
    return persisted::IsColumnNumber(c, number) || persisted::IsColumnName(c, name);
}
} // namespace

// The ids are numbered 6 and 7 but tested first; a number changed here must change in SetValue
// too.
Variant clsDocumentItemRetention::Value(const Variant& c) const {
    if (IsItemRetentionField(c, 6, "DocumentItemRetentionID")) return Variant(DocumentItemRetentionID);
    if (IsItemRetentionField(c, 7, "DocumentID")) return Variant(DocumentID);
    if (IsItemRetentionField(c, 1, "RetentionTaxTypeID")) return persisted::TextOrNull(RetentionTaxTypeID);
    if (IsItemRetentionField(c, 2, "RetentionPaymentTypeID")) return persisted::TextOrNull(RetentionPaymentTypeID);
    if (IsItemRetentionField(c, 3, "BaseTaxAmount")) return Variant(BaseTaxAmount);
    if (IsItemRetentionField(c, 4, "TaxWithheld")) return Variant(TaxWithheld);
    if (IsItemRetentionField(c, 5, "Comments")) return persisted::TextOrNull(Comments);
    return Variant();
}

void clsDocumentItemRetention::SetValue(const Variant& c, const Variant& v) {
    // The assignment comes last, so a conversion that raises leaves the old id in place.
    if (IsItemRetentionField(c, 6, "DocumentItemRetentionID")) { DocumentItemRetentionID = CLng(Variant(HostNumber(v))); return; }
    if (IsItemRetentionField(c, 7, "DocumentID")) { DocumentID = CLng(Variant(HostNumber(v))); return; }
    if (IsItemRetentionField(c, 1, "RetentionTaxTypeID")) { RetentionTaxTypeID = Str(v); return; }
    if (IsItemRetentionField(c, 2, "RetentionPaymentTypeID")) { RetentionPaymentTypeID = Str(v); return; }
    if (IsItemRetentionField(c, 3, "BaseTaxAmount")) { BaseTaxAmount = HostNumber(v); return; }
    if (IsItemRetentionField(c, 4, "TaxWithheld")) { TaxWithheld = HostNumber(v); return; }
    if (IsItemRetentionField(c, 5, "Comments")) { Comments = Str(v); return; }
}

void clsDocumentItemRetention::Save() {
    // The closing false forbids replacing a vanished row: a positive id without a row is an error,
    // not an insert.
    const Variant key = persisted::SaveRow(
        kItemRetentionRow, DocumentItemRetentionID, [this](const std::string& column) { return Value(Variant(column)); }, false);
    // If a line with id 0 gets key 57, the field becomes 57 and the next Save updates that row
    // instead of inserting another.
    SetValue(Variant("DocumentItemRetentionID"), key);
}

void clsDocumentItemRetention::Load() {
    persisted::LoadRow(kItemRetentionRow, DocumentItemRetentionID,
                       [this](const std::string& column, const Variant& v) { SetValue(Variant(column), v); });
}

// The id is not reset here, so a later Save of this line would look for the deleted row and fail.
void clsDocumentItemRetention::Delete() { persisted::DeleteRow(kItemRetentionRow, DocumentItemRetentionID); }

} // namespace fiscora
