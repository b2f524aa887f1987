#include "model/clsDocumentItemRetention.h"

#include "model/ModelHost.h"
#include "model/PersistedRows.h"

namespace fiscora {

namespace {
const persisted::RowSpec kRow{"docDocumentItemRetention", "DocumentItemRetentionID"};

bool Is(const Variant& c, int number, const char* name) {
    return persisted::IsColumnNumber(c, number) || persisted::IsColumnName(c, name);
}
} // namespace

Variant clsDocumentItemRetention::Value(const Variant& c) const {
    if (Is(c, 6, "DocumentItemRetentionID")) return Variant(DocumentItemRetentionID);
    if (Is(c, 7, "DocumentID")) return Variant(DocumentID);
    if (Is(c, 1, "RetentionTaxTypeID")) return persisted::TextOrNull(RetentionTaxTypeID);
    if (Is(c, 2, "RetentionPaymentTypeID")) return persisted::TextOrNull(RetentionPaymentTypeID);
    if (Is(c, 3, "BaseTaxAmount")) return Variant(BaseTaxAmount);
    if (Is(c, 4, "TaxWithheld")) return Variant(TaxWithheld);
    if (Is(c, 5, "Comments")) return persisted::TextOrNull(Comments);
    return Variant();
}

void clsDocumentItemRetention::SetValue(const Variant& c, const Variant& v) {
    if (Is(c, 6, "DocumentItemRetentionID")) { DocumentItemRetentionID = CLng(Variant(HostNumber(v))); return; }
    if (Is(c, 7, "DocumentID")) { DocumentID = CLng(Variant(HostNumber(v))); return; }
    if (Is(c, 1, "RetentionTaxTypeID")) { RetentionTaxTypeID = Str(v); return; }
    if (Is(c, 2, "RetentionPaymentTypeID")) { RetentionPaymentTypeID = Str(v); return; }
    if (Is(c, 3, "BaseTaxAmount")) { BaseTaxAmount = HostNumber(v); return; }
    if (Is(c, 4, "TaxWithheld")) { TaxWithheld = HostNumber(v); return; }
    if (Is(c, 5, "Comments")) { Comments = Str(v); return; }
}

void clsDocumentItemRetention::Save() {
    const Variant key = persisted::SaveRow(
        kRow, DocumentItemRetentionID, [this](const std::string& column) { return Value(Variant(column)); }, false);
    SetValue(Variant("DocumentItemRetentionID"), key);
}

void clsDocumentItemRetention::Load() {
    persisted::LoadRow(kRow, DocumentItemRetentionID,
                       [this](const std::string& column, const Variant& v) { SetValue(Variant(column), v); });
}

void clsDocumentItemRetention::Delete() { persisted::DeleteRow(kRow, DocumentItemRetentionID); }

} // namespace fiscora
