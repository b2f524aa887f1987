/*
 * Keeps tax entries in the order of adding and finds them by 1-based position or by case-folded
 * key. An entry holds typed fields and a list of free properties, and its by-name access routes a
 * name to one or the other. The 3.2 layout names are first reduced to one shared name; a value
 * written under it goes to the free list, and until then it is derived from the typed fields on
 * reading. Totals are summed afresh at each call, so a change made through a returned entry counts
 * at once.
 */
#include "platform/engine/DocTaxes.h"

#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"

namespace fiscora {

namespace {

std::string Fold(std::string_view s) { return CaseFoldKey(s); }

// A Variant that selects by position: any number (not Boolean).
bool IsPosition(const Variant& v) {
    // Text is a key even when it looks like a number: "2" searches for that key, while the number
    // 2 selects the second entry.
    switch (v.Type()) {
    case VarType::Integer:
    case VarType::Long:
    case VarType::Double:
        return true;
    default:
        return false;
    }
}

} // namespace

// ---- MemoryDocTax -------------------------------------------------------------

namespace {
// The 3.2 layouts' names of an entry: each group is one stored value under
// its first name (the transferred and withheld forms of a name are one value).
std::string DocTax32Name(const std::string& folded) {
    // The argument must already be folded, since the comparisons are with lower-case literals. An
    // empty result means the name is not one of the 3.2 names.
    if (folded == "nombre" || folded == "impuestotrasladadonombre" || folded == "impuestoretenidonombre") return "Nombre";
    if (folded == "tasa" || folded == "impuestotrasladadotasa") return "Tasa";
    if (folded == "monto" || folded == "impuestotrasladadomonto" || folded == "impuestoretenidomonto") return "Monto";
    return {};
}
} // namespace

Variant MemoryDocTax::Value(const std::string& name) const {
    std::string n = Fold(name);
    if (n == "taxbase") n = "base";
    if (const std::string name32 = DocTax32Name(n); !name32.empty()) {
        const std::string key = Fold(name32);
        // A value written by name wins over the derived one: after SetValue("Monto", 5) and
        // SetImporte(8), "Monto" reads 5 and "Importe" reads 8.
        for (const auto& [k, v] : extra_)
            if (Fold(k) == key) return v;
        // Never set: the 3.2 view of the entry's CFDI values.
        if (name32 == "Nombre") {
            if (impuesto_ == "002") return Variant(std::string("IVA"));
            if (impuesto_ == "003") return Variant(std::string("IEPS"));
            if (impuesto_ == "001") return Variant(std::string("ISR"));
            // Other codes, and entries with no code, such as a local tax known only by name, show
            // the host's name.
            return Variant(taxName_);
        }
        // The field holds a fraction and the 3.2 view a percentage: 0.16 reads as 16.
        if (name32 == "Tasa") return Variant(tasaOCuota_ * 100.0);
        return Variant(importe_);
    }
    if (n == "key") return Variant(key_);
    if (n == "base") return Variant(base_);
    if (n == "impuesto") return Variant(impuesto_);
    if (n == "tipofactor") return Variant(tipoFactor_);
    if (n == "tasaocuota") return Variant(tasaOCuota_);
    if (n == "importe") return Variant(importe_);
    if (n == "taxname") return Variant(taxName_);
    if (n == "regionaltaxid") return Variant(regionalTaxID_);
    if (n == "localtax") return Variant(localTax_);
    if (n == "localrate") return Variant(localRate_);
    if (n == "localamount") return Variant(localAmount_);
    for (const auto& [k, v] : extra_)
        if (Fold(k) == n) return v;
    return Variant();
}

void MemoryDocTax::SetValue(const std::string& name, const Variant& value) {
    std::string n = Fold(name);
    if (n == "taxbase") n = "base";
    if (const std::string name32 = DocTax32Name(n); !name32.empty()) {
        for (auto& [k, v] : extra_) {
            // An exact comparison is enough, because each spelling of these names is reduced to
            // the same stored form before it gets here.
            if (k == name32) { v = value; return; }
        }
        // Kept as given, without conversion, and the typed fields stay untouched: setting "Tasa"
        // to 16 does not change TasaOCuota.
        extra_.emplace_back(name32, value);
        return;
    }
    // Typed members are converted to the field's own type, so a later read by name returns that
    // type and not necessarily the one written.
    if (n == "key") { key_ = CStr(value); return; }
    if (n == "base") { base_ = CDbl(value); return; }
    if (n == "impuesto") { impuesto_ = CStr(value); return; }
    if (n == "tipofactor") { tipoFactor_ = CStr(value); return; }
    if (n == "tasaocuota") { tasaOCuota_ = CDbl(value); return; }
    if (n == "importe") { importe_ = CDbl(value); return; }
    if (n == "taxname") { taxName_ = CStr(value); return; }
    if (n == "regionaltaxid") { regionalTaxID_ = CInt(value); return; }
    if (n == "localtax") { localTax_ = CInt(value); return; }
    if (n == "localrate") { localRate_ = CDbl(value); return; }
    if (n == "localamount") { localAmount_ = CDbl(value); return; }
    for (auto& [k, v] : extra_) {
        if (Fold(k) == n) { v = value; return; }
    }
    extra_.emplace_back(name, value);
}

// ---- MemoryDocTaxes -----------------------------------------------------------

int32_t MemoryDocTaxes::Find(const std::string& key) const {
    const std::string f = Fold(key);
    // The first match wins, and keys are read from the entries themselves, so an entry renamed
    // through SetKey is found under its new key.
    for (size_t i = 0; i < items_.size(); ++i)
        if (Fold(items_[i]->Key()) == f) return static_cast<int32_t>(i);
    return -1;
}

std::shared_ptr<DocTax> MemoryDocTaxes::Item(const Variant& indexOrKey) const {
    if (IsPosition(indexOrKey)) {
        const int32_t pos = CLng(indexOrKey);
        if (pos < 1 || pos > Count()) RaiseError(vberr::SubscriptOutOfRange);
        return items_[static_cast<size_t>(pos - 1)];
    }
    const int32_t i = Find(CStr(indexOrKey));
    // A key not found gives null, whereas a bad position raises, so callers that look up by key
    // must test the result.
    return i < 0 ? nullptr : items_[static_cast<size_t>(i)];
}

std::shared_ptr<DocTax> MemoryDocTaxes::Add(std::string& key) {
    // The match is exact, so "idnew" is filed as an ordinary key. With ID1 and ID3 left after a
    // removal, Count is 2, the search starts at ID3, finds it taken and settles on ID4; the gap at
    // ID2 is not filled.
    if (key == "IDNew") {
        int32_t n = Count() + 1;
        while (Find("ID" + std::to_string(n)) >= 0) ++n;
        key = "ID" + std::to_string(n);
    }
    // Nothing has been added yet when this raises, so the collection is unchanged.
    if (Find(key) >= 0) RaiseError(vberr::KeyAlreadyAssociated);
    auto tax = std::make_shared<MemoryDocTax>();
    tax->SetKey(key);
    items_.push_back(tax);
    return tax;
}

void MemoryDocTaxes::Remove(const Variant& indexOrKey) {
    int32_t i;
    if (IsPosition(indexOrKey)) {
        const int32_t pos = CLng(indexOrKey);
        if (pos < 1 || pos > Count()) RaiseError(vberr::SubscriptOutOfRange);
        i = pos - 1;
    } else {
        i = Find(CStr(indexOrKey));
        if (i < 0) RaiseError(vberr::InvalidProcedureCall);
    }
    // Only the collection's reference goes; an entry a caller still holds stays usable. Iterators
    // hold plain positions, so removing during an enumeration can skip the next entry and then
    // raise 9 past the new end.
    items_.erase(items_.begin() + i);
}

double MemoryDocTaxes::TotalAmount() const {
    double sum = 0.0;
    for (const auto& t : items_) sum += t->Importe();
    return sum;
}

double MemoryDocTaxes::LocalTotal() const {
    double sum = 0.0;
    for (const auto& t : items_)
        if (t->LocalTax() != 0 || t->RegionalTaxID() > 0) sum += t->LocalAmount();
    return sum;
}

std::shared_ptr<DocTaxes> NewDocTaxes() { return std::make_shared<MemoryDocTaxes>(); }

} // namespace fiscora
