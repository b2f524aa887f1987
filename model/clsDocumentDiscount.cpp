/*
 * Lets a layout template read a discount by field name in any letter case, the answer being a text
 * or a number as the member is; an unlisted name is reported and gives Empty.
 */
#include "model/clsDocumentDiscount.h"

#include "model/FieldLookup.h"

namespace fiscora {

Variant clsDocumentDiscount::Value(const std::string& FieldName) const {
    if (SameFieldName(FieldName, "Cliente")) return Variant(Cliente);
    if (SameFieldName(FieldName, "TotalDescuentoServicio")) return Variant(TotalDescuentoServicio);
    if (SameFieldName(FieldName, "TotalDescuentoBase")) return Variant(TotalDescuentoBase);
    if (SameFieldName(FieldName, "TotalDescuentoTasa")) return Variant(TotalDescuentoTasa);
    if (SameFieldName(FieldName, "TotalDescuentoMonto")) return Variant(TotalDescuentoMonto);
    ReportFieldNotFound(FieldName);
    return Variant();
}

} // namespace fiscora
