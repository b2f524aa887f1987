// The host's tax catalogue for the line-tax computation (see SystemTaxCatalogue.h).
#include "core/load/SystemTaxCatalogue.h"

#include "model/clsDocumentTaxDetails.h"

namespace fiscora {

// Copies the system taxes that clsDocumentTaxDetails loads, field by field, into the entries the
// line-tax computation reads. Entries are appended, so whatever `out` already held stays in front
// of them.
bool LoadSystemTaxCatalogue(linetax::Catalogue& out, std::string& error) {
    clsDocumentTaxDetails list;
    // Returns before the loop, so a failed load adds nothing to `out`.
    if (!list.LoadAllSystemTaxes(&error)) return false;
    for (const auto& tax : list) {
        linetax::CatalogueTax t;
        t.taxTypeID = tax->TaxTypeID;
        t.taxTypeName = tax->TaxTypeName;
        t.taxName = tax->TaxName;
        t.rate = tax->TaxPerc;
        t.fixedAmount = tax->TaxAmount;
        t.retention = tax->Retention;
        t.ivaOverIeps = tax->IVASobreIEPS;
        t.regionalTaxID = tax->RegionalTaxID;
        t.showTaxID = tax->ShowTaxID;
        out.push_back(std::move(t));
    }
    return true;
}

} // namespace fiscora
