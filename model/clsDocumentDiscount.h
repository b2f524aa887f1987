#pragma once
// A discount of a CFDI 3.2 document, filled by the host; element of
// clsDocumentDiscounts. The 3.2 layout templates read it through Value.
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fiscora {

class clsDocumentDiscount : public Object {
public:
    std::string TypeName() const override { return "clsDocumentDiscount"; }

    std::string Key;  // collection key
    std::string Cliente;  // the document's customer
    std::string TotalDescuentoServicio;  // concept of the discount
    double TotalDescuentoBase = 0.0;
    double TotalDescuentoTasa = 0.0;
    double TotalDescuentoMonto = 0.0;

    // The field under its template name (case-insensitive); an unknown name shows
    // "Campo '<name>' no encontrado" and gives Empty.
    Variant Value(const std::string& FieldName) const;
};

} // namespace fiscora
