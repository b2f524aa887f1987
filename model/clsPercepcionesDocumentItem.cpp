/*
 * Looks up a perception line's fields by template name, where the names are longer than the
 * members they stand for.
 */
#include "model/clsPercepcionesDocumentItem.h"

#include "model/FieldLookup.h"

namespace fiscora {

Variant clsPercepcionesDocumentItem::Value(const std::string& FieldName) const {
    if (SameFieldName(FieldName, "TipoPercepcion")) return Variant(TipoPercepcion);
    if (SameFieldName(FieldName, "ClavePercepcion")) return Variant(Clave);
    if (SameFieldName(FieldName, "ConceptoPercepcion")) return Variant(Concepto);
    if (SameFieldName(FieldName, "ImporteGravadoPercepcion")) return Variant(Gravado);
    if (SameFieldName(FieldName, "ImporteExentoPercepcion")) return Variant(Exento);
    // Reached only when no name matched; the caller still gets Empty after the report.
    ReportFieldNotFound(FieldName);
    return Variant();
}

} // namespace fiscora
