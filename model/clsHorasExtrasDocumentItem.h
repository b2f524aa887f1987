#pragma once
// Overtime of a CFDI 3.2 payroll receipt; element of clsHorasExtrasDocumentItems.
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fiscora {

class clsHorasExtrasDocumentItem : public Object {
public:
    std::string TypeName() const override { return "clsHorasExtrasDocumentItem"; }

    std::string Key;  // collection key
    std::string TipoHoras;  // kind of overtime hours
    float Dias = 0.0f;  // days with overtime
    float Horas = 0.0f;  // overtime hours
    double ImportePagado = 0.0;  // amount paid
    int16_t LineNumber = 0;

    // The field under its template name (case-insensitive); an unknown name shows
    // "Campo '<name>' no encontrado" and gives Empty. The single-precision
    // fields come back as a Double holding the value as VB shows the Single
    // (a stored 1.1 reads 1.1).
    Variant Value(const std::string& FieldName) const;
};

} // namespace fiscora
