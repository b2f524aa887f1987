/*
 * Looks up an overtime line's fields by template name.
 */
#include "model/clsHorasExtrasDocumentItem.h"

#include "model/FieldLookup.h"

namespace fiscora {

Variant clsHorasExtrasDocumentItem::Value(const std::string& FieldName) const {
    if (SameFieldName(FieldName, "TipoHoras")) return Variant(TipoHoras);
    // A plain cast would widen a stored 2.3 to about 2.29999995; SingleToDouble keeps the short
    // decimal value.
    if (SameFieldName(FieldName, "DiasHorasExtras")) return Variant(SingleToDouble(Dias));
    if (SameFieldName(FieldName, "HorasExtra")) return Variant(SingleToDouble(Horas));
    if (SameFieldName(FieldName, "ImportePagado")) return Variant(ImportePagado);
    ReportFieldNotFound(FieldName);
    return Variant();
}

} // namespace fiscora
