/*
 * Adds the 4.0 data to the 3.3 line: Value tries the three new names first and leaves the others
 * to the 3.3 lookup, which also handles unknown names.
 */
#include "model/clsDocumentItem40.h"

#include "model/FieldLookup.h"

namespace fiscora {

// Later calls return the same object, so edits made through the pointer stay on the line.
std::shared_ptr<clsACuentaTerceros> clsDocumentItem40::InformacionTerceros() {
    if (!informacionTerceros_) informacionTerceros_ = std::make_shared<clsACuentaTerceros>();
    return informacionTerceros_;
}

Variant clsDocumentItem40::Value(const std::string& FieldName) const {
    if (SameFieldName(FieldName, "Concepto_ObjetoImpuesto")) return Variant(Concepto_ObjetoImpuesto);
    if (SameFieldName(FieldName, "IVAImport")) return Variant(IVAImport);
    if (SameFieldName(FieldName, "IVAImportModified")) return Variant(IVAImportModified);
    return clsDocumentItem33::Value(FieldName);
}

} // namespace fiscora
