#include "model/clsDocumentTaxDetail.h"

#include "model/ModelHost.h"
#include "model/PersistedRows.h"

namespace fiscora {

using persisted::IsColumnName;
using persisted::IsColumnNumber;

namespace {
const persisted::RowSpec kRow{"docDocumentTaxDetail", "DocumentTaxDetailID"};

bool Is(const Variant& c, int number, const char* name) {
    return IsColumnNumber(c, number) || IsColumnName(c, name);
}
} // namespace

Variant clsDocumentTaxDetail::Value(const Variant& c) const {
    if (Is(c, 1, "DocumentTaxDetailID")) return Variant(DocumentTaxDetailID);
    if (Is(c, 2, "DocumentID")) return Variant(DocumentID);
    if (Is(c, 3, "DocumentItemID")) return Variant(DocumentItemID);
    if (Is(c, 4, "TaxItemID")) return Variant(TaxItemID);
    if (Is(c, 5, "TaxName")) return persisted::TextOrNull(TaxName);
    if (Is(c, 6, "Amount")) return Variant(Amount);
    if (Is(c, 7, "Retention")) return Variant(Retention);
    if (Is(c, 8, "TaxBase")) return Variant(TaxBase);
    if (Is(c, 9, "Recargo")) return Variant(Recargo);
    if (Is(c, 10, "TaxTypeID")) return Variant(TaxTypeID);
    if (Is(c, 11, "RegionalTaxID")) return Variant(RegionalTaxID);
    if (Is(c, 12, "TaxAmount")) return Variant(TaxAmount);
    if (Is(c, 13, "ShowTaxID")) return Variant(ShowTaxID);
    if (IsColumnName(c, "ImpuestoRetenidoNombre") || IsColumnName(c, "ImpuestoTrasladadoNombre")) return Variant(Nombre);
    if (IsColumnName(c, "ImpuestoRetenidoMonto") || IsColumnName(c, "ImpuestoTrasladadoMonto")) return Variant(Monto);
    if (IsColumnName(c, "ImpuestoTrasladadoTasa")) return Variant(SingleToDouble(Tasa));
    return Variant();
}

void clsDocumentTaxDetail::SetValue(const Variant& c, const Variant& v) {
    if (Is(c, 1, "DocumentTaxDetailID")) { DocumentTaxDetailID = CLng(Variant(HostNumber(v))); return; }
    if (Is(c, 2, "DocumentID")) { DocumentID = CLng(Variant(HostNumber(v))); return; }
    if (Is(c, 3, "DocumentItemID")) { DocumentItemID = CLng(Variant(HostNumber(v))); return; }
    if (Is(c, 4, "TaxItemID")) { TaxItemID = CLng(Variant(HostNumber(v))); return; }
    if (Is(c, 5, "TaxName")) { TaxName = Str(v); return; }
    if (Is(c, 6, "Amount")) { Amount = HostNumber(v); return; }
    if (Is(c, 7, "Retention")) { Retention = CBool(v); return; }
    if (Is(c, 8, "TaxBase")) { TaxBase = HostNumber(v); return; }
    if (Is(c, 9, "Recargo")) { Recargo = CBool(v); return; }
    if (Is(c, 10, "TaxTypeID")) { TaxTypeID = CLng(Variant(HostNumber(v))); return; }
    if (Is(c, 11, "RegionalTaxID")) { RegionalTaxID = CInt(Variant(HostNumber(v))); return; }
    if (Is(c, 12, "TaxAmount")) { TaxAmount = HostNumber(v); return; }
    if (Is(c, 13, "ShowTaxID")) { ShowTaxID = CInt(Variant(HostNumber(v))); return; }
}

void clsDocumentTaxDetail::SaveRow(bool insertWhenMissing) {
    const Variant key = persisted::SaveRow(
        kRow, DocumentTaxDetailID, [this](const std::string& column) { return Value(Variant(column)); },
        insertWhenMissing);
    SetValue(Variant("DocumentTaxDetailID"), key);
}

void clsDocumentTaxDetail::Save() { SaveRow(false); }

void clsDocumentTaxDetail::Load() {
    persisted::LoadRow(kRow, DocumentTaxDetailID,
                       [this](const std::string& column, const Variant& v) { SetValue(Variant(column), v); });
}

void clsDocumentTaxDetail::Delete() { persisted::DeleteRow(kRow, DocumentTaxDetailID); }

} // namespace fiscora
