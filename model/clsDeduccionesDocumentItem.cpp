/*
 * Lets a payroll template read a deduction by template names, which may differ from the member
 * names (ImporteGravadoDeduccion gives Gravado); LineNumber and Key are not offered and count as
 * not found.
 */
#include "model/clsDeduccionesDocumentItem.h"

#include "model/FieldLookup.h"

namespace fiscora {

Variant clsDeduccionesDocumentItem::Value(const std::string& FieldName) const {
    if (SameFieldName(FieldName, "TipoDeduccion")) return Variant(TipoDeduccion);
    if (SameFieldName(FieldName, "ClaveDeduccion")) return Variant(Clave);
    if (SameFieldName(FieldName, "ConceptoDeduccion")) return Variant(Concepto);
    if (SameFieldName(FieldName, "ImporteGravadoDeduccion")) return Variant(Gravado);
    if (SameFieldName(FieldName, "ImporteExentoDeduccion")) return Variant(Exento);
    ReportFieldNotFound(FieldName);
    return Variant();
}

} // namespace fiscora
