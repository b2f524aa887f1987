#pragma once
// A disability of a CFDI 3.2 payroll receipt; element of
// clsIncapacidadesDocumentItems.
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fiscora {

class clsIncapacidadesDocumentItem : public Object {
public:
    std::string TypeName() const override { return "clsIncapacidadesDocumentItem"; }

    std::string Key;  // collection key
    std::string TipoIncapacidad;  // type code
    std::string Dias;  // days, as text
    double Descuento = 0.0;  // amount discounted
    int16_t LineNumber = 0;

    // The field under its template name (case-insensitive); an unknown name shows
    // "Campo '<name>' no encontrado" and gives Empty.
    Variant Value(const std::string& FieldName) const;
};

} // namespace fiscora
