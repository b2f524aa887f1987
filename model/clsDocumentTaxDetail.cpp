/*
 * Ties one tax of a document to its table row and also serves a few read-only names to layouts.
 * Value and SetValue are matching chains over the thirteen stored columns, and SaveRow and Load
 * pass them to the row helpers as callbacks. The id field links the steps: it selects the row to
 * read, update or delete, and takes the key that comes back from a save.
 */
#include "model/clsDocumentTaxDetail.h"

#include "model/ModelHost.h"
#include "model/PersistedRows.h"

namespace fiscora {

using persisted::IsColumnName;
using persisted::IsColumnNumber;

namespace {
const persisted::RowSpec kTaxDetailRow{"docDocumentTaxDetail", "DocumentTaxDetailID"};

bool IsTaxDetailField(const Variant& c, int number, const char* name) {
    return IsColumnNumber(c, number) || IsColumnName(c, name);
}
} // namespace

// A new stored column needs a line both here and in SetValue, with the same number and name; with
// only one of them it would be written but not read back, or the reverse.
Variant clsDocumentTaxDetail::Value(const Variant& c) const {
    if (IsTaxDetailField(c, 1, "DocumentTaxDetailID")) return Variant(DocumentTaxDetailID);
    if (IsTaxDetailField(c, 2, "DocumentID")) return Variant(DocumentID);
    if (IsTaxDetailField(c, 3, "DocumentItemID")) return Variant(DocumentItemID);
    if (IsTaxDetailField(c, 4, "TaxItemID")) return Variant(TaxItemID);
    if (IsTaxDetailField(c, 5, "TaxName")) return persisted::TextOrNull(TaxName);
    if (IsTaxDetailField(c, 6, "Amount")) return Variant(Amount);
    if (IsTaxDetailField(c, 7, "Retention")) return Variant(Retention);
    if (IsTaxDetailField(c, 8, "TaxBase")) return Variant(TaxBase);
    if (IsTaxDetailField(c, 9, "Recargo")) return Variant(Recargo);
    if (IsTaxDetailField(c, 10, "TaxTypeID")) return Variant(TaxTypeID);
    if (IsTaxDetailField(c, 11, "RegionalTaxID")) return Variant(RegionalTaxID);
    if (IsTaxDetailField(c, 12, "TaxAmount")) return Variant(TaxAmount);
    if (IsTaxDetailField(c, 13, "ShowTaxID")) return Variant(ShowTaxID);
    // Both names give the same field and Retention is not consulted, so the caller picks the name
    // that suits the tax. These names have no position number.
    if (IsColumnName(c, "ImpuestoRetenidoNombre") || IsColumnName(c, "ImpuestoTrasladadoNombre")) return Variant(Nombre);
    if (IsColumnName(c, "ImpuestoRetenidoMonto") || IsColumnName(c, "ImpuestoTrasladadoMonto")) return Variant(Monto);
    if (IsColumnName(c, "ImpuestoTrasladadoTasa")) return Variant(SingleToDouble(Tasa));
    return Variant();
}

void clsDocumentTaxDetail::SetValue(const Variant& c, const Variant& v) {
    if (IsTaxDetailField(c, 1, "DocumentTaxDetailID")) { DocumentTaxDetailID = CLng(Variant(HostNumber(v))); return; }
    if (IsTaxDetailField(c, 2, "DocumentID")) { DocumentID = CLng(Variant(HostNumber(v))); return; }
    if (IsTaxDetailField(c, 3, "DocumentItemID")) { DocumentItemID = CLng(Variant(HostNumber(v))); return; }
    if (IsTaxDetailField(c, 4, "TaxItemID")) { TaxItemID = CLng(Variant(HostNumber(v))); return; }
    if (IsTaxDetailField(c, 5, "TaxName")) { TaxName = Str(v); return; }
    if (IsTaxDetailField(c, 6, "Amount")) { Amount = HostNumber(v); return; }
    if (IsTaxDetailField(c, 7, "Retention")) { Retention = CBool(v); return; }
    if (IsTaxDetailField(c, 8, "TaxBase")) { TaxBase = HostNumber(v); return; }
    if (IsTaxDetailField(c, 9, "Recargo")) { Recargo = CBool(v); return; }
    if (IsTaxDetailField(c, 10, "TaxTypeID")) { TaxTypeID = CLng(Variant(HostNumber(v))); return; }
    // The field has 16 bits, hence CInt: 40000 would pass CLng but overflows here, and the field
    // keeps its old value.
    if (IsTaxDetailField(c, 11, "RegionalTaxID")) { RegionalTaxID = CInt(Variant(HostNumber(v))); return; }
    if (IsTaxDetailField(c, 12, "TaxAmount")) { TaxAmount = HostNumber(v); return; }
    if (IsTaxDetailField(c, 13, "ShowTaxID")) { ShowTaxID = CInt(Variant(HostNumber(v))); return; }
}

// The flag matters only for an id whose row is gone: true stores the line as a new row, false lets
// the failure reach the caller.
void clsDocumentTaxDetail::SaveRow(bool insertWhenMissing) {
    const Variant key = persisted::SaveRow(
        kTaxDetailRow, DocumentTaxDetailID, [this](const std::string& column) { return Value(Variant(column)); },
        insertWhenMissing);
    // After an insert this replaces the old id, so later calls to Save, Load and Delete address
    // the new row.
    SetValue(Variant("DocumentTaxDetailID"), key);
}

void clsDocumentTaxDetail::Save() { SaveRow(false); }

// Fields outside the SetValue chain, such as TaxPerc, Tasa or IVASobreIEPS, keep whatever they
// held before the load.
void clsDocumentTaxDetail::Load() {
    persisted::LoadRow(kTaxDetailRow, DocumentTaxDetailID,
                       [this](const std::string& column, const Variant& v) { SetValue(Variant(column), v); });
}

void clsDocumentTaxDetail::Delete() { persisted::DeleteRow(kTaxDetailRow, DocumentTaxDetailID); }

} // namespace fiscora
