/*
 * Looks up a disability line's fields by template name.
 */
#include "model/clsIncapacidadesDocumentItem.h"

#include "model/FieldLookup.h"

namespace fiscora {

Variant clsIncapacidadesDocumentItem::Value(const std::string& FieldName) const {
    // Dias is text, so the caller gets a string here, while Descuento comes back as a number.
    if (SameFieldName(FieldName, "DiasIncapacidad")) return Variant(Dias);
    if (SameFieldName(FieldName, "TipoIncapacidad")) return Variant(TipoIncapacidad);
    if (SameFieldName(FieldName, "Descuento")) return Variant(Descuento);
    ReportFieldNotFound(FieldName);
    return Variant();
}

} // namespace fiscora
