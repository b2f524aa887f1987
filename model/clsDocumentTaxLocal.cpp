/*
 * Maps one local tax line to its table row through a single pair of column accessors. Save pulls
 * each column through Value and Load pushes each one through SetValue, so both directions depend
 * on the same numbers and names. InvokeMember offers the fields and operations to late-bound
 * callers by name. ID links the object to its row: Load and Delete act on the ID held, and Save
 * replaces it with the key of the row written.
 */
#include "model/clsDocumentTaxLocal.h"

#include "model/ModelHost.h"
#include "model/PersistedRows.h"

namespace fiscora {

namespace {
const persisted::RowSpec kTaxLocalRow{"docDocumentTaxLocal", "ID"};

// Accepts either form of column, so 4 and "TaxName" reach the same field.
bool IsTaxLocalField(const Variant& c, int number, const char* name) {
    return persisted::IsColumnNumber(c, number) || persisted::IsColumnName(c, name);
}
} // namespace

// Numbers and names here must stay paired as in SetValue, or a saved column would be loaded back
// into another field.
Variant clsDocumentTaxLocal::Value(const Variant& c) const {
    if (IsTaxLocalField(c, 1, "ID")) return Variant(ID);
    if (IsTaxLocalField(c, 2, "DocumentID")) return Variant(DocumentID);
    if (IsTaxLocalField(c, 3, "TaxTypeTRID")) return Variant(TaxTypeTRID);
    if (IsTaxLocalField(c, 4, "TaxName")) return persisted::TextOrNull(TaxName);
    if (IsTaxLocalField(c, 5, "TaxPerc")) return Variant(TaxPerc);
    if (IsTaxLocalField(c, 6, "BaseAmountConceptID")) return Variant(BaseAmountConceptID);
    if (IsTaxLocalField(c, 7, "BaseAmount")) return Variant(BaseAmount);
    if (IsTaxLocalField(c, 8, "TaxAmount")) return Variant(TaxAmount);
    if (IsTaxLocalField(c, 9, "TaxOrder")) return Variant(TaxOrder);
    if (IsTaxLocalField(c, 10, "TaxItemID")) return Variant(TaxItemID);
    return Variant();
}

// Numeric input goes through HostNumber before CLng or CInt narrows it to the field's width. An
// unknown column falls through every test and changes nothing.
void clsDocumentTaxLocal::SetValue(const Variant& c, const Variant& v) {
    if (IsTaxLocalField(c, 1, "ID")) { ID = CLng(Variant(HostNumber(v))); return; }
    if (IsTaxLocalField(c, 2, "DocumentID")) { DocumentID = CLng(Variant(HostNumber(v))); return; }
    if (IsTaxLocalField(c, 3, "TaxTypeTRID")) { TaxTypeTRID = CInt(Variant(HostNumber(v))); return; }
    if (IsTaxLocalField(c, 4, "TaxName")) { TaxName = Str(v); return; }
    if (IsTaxLocalField(c, 5, "TaxPerc")) { TaxPerc = HostNumber(v); return; }
    if (IsTaxLocalField(c, 6, "BaseAmountConceptID")) { BaseAmountConceptID = CInt(Variant(HostNumber(v))); return; }
    if (IsTaxLocalField(c, 7, "BaseAmount")) { BaseAmount = HostNumber(v); return; }
    if (IsTaxLocalField(c, 8, "TaxAmount")) { TaxAmount = HostNumber(v); return; }
    if (IsTaxLocalField(c, 9, "TaxOrder")) { TaxOrder = CInt(Variant(HostNumber(v))); return; }
    if (IsTaxLocalField(c, 10, "TaxItemID")) { TaxItemID = CLng(Variant(HostNumber(v))); return; }
}

void clsDocumentTaxLocal::Save() {
    const Variant key =
        persisted::SaveRow(kTaxLocalRow, ID, [this](const std::string& column) { return Value(Variant(column)); }, false);
    // Stores the returned key so that a second Save updates the same row instead of inserting
    // another.
    SetValue(Variant("ID"), key);
}

void clsDocumentTaxLocal::Load() {
    persisted::LoadRow(kTaxLocalRow, ID, [this](const std::string& column, const Variant& v) { SetValue(Variant(column), v); });
}

void clsDocumentTaxLocal::Delete() { persisted::DeleteRow(kTaxLocalRow, ID); }

Variant clsDocumentTaxLocal::InvokeMember(const std::string& name, int callKind, std::vector<Variant>& args) {
    using T = clsDocumentTaxLocal;
    // Built once and shared by all instances, since the bindings hold member pointers and the
    // object is passed to InvokeField separately.
    static const std::vector<FieldBinding<T>> fields = {
        BindField("Key", &T::Key),
        BindField("ID", &T::ID),
        BindField("DocumentID", &T::DocumentID),
        BindField("TaxTypeTRID", &T::TaxTypeTRID),
        BindField("TaxName", &T::TaxName),
        BindField("TaxPerc", &T::TaxPerc),
        BindField("BaseAmountConceptID", &T::BaseAmountConceptID),
        BindField("BaseAmount", &T::BaseAmount),
        BindField("TaxAmount", &T::TaxAmount),
        BindField("TaxOrder", &T::TaxOrder),
        BindField("TaxItemID", &T::TaxItemID),
    };
    Variant result;
    // Fields are tried first; only a name that matches none of them goes on to Value and the
    // methods.
    if (InvokeField(*this, fields, name, callKind, args, result)) return result;
    if (SameMemberName(name, "Value")) {
        if (args.empty()) RaiseError(vberr::InvalidProcedureCall);
        // A write needs two arguments, the column first and then the value; a read uses only the
        // column.
        if (callKind & (vbcall::Let | vbcall::Set)) {
            if (args.size() < 2) RaiseError(vberr::InvalidProcedureCall);
            SetValue(args[0], args[1]);
            return Variant();
        }
        return Value(args[0]);
    }
    // Without the Method flag these names are not matched, so reading "Save" as a property ends in
    // the error below.
    if (callKind & vbcall::Method) {
        if (SameMemberName(name, "Save")) return Save(), Variant();
        if (SameMemberName(name, "Load")) return Load(), Variant();
        if (SameMemberName(name, "Delete")) return Delete(), Variant();
    }
    RaiseError(vberr::ObjectDoesntSupport);
}

} // namespace fiscora
