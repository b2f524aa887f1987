#pragma once
// A deduction of a CFDI 3.2 payroll receipt; element of
// clsDeduccionesDocumentItems.
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fiscora {

class clsDeduccionesDocumentItem : public Object {
public:
    std::string TypeName() const override { return "clsDeduccionesDocumentItem"; }

    std::string Key;  // collection key
    std::string TipoDeduccion;  // type code
    std::string Clave;  // the employer's key of the concept
    std::string Concepto;  // description
    double Exento = 0.0;  // exempt amount
    double Gravado = 0.0;  // taxable amount
    int16_t LineNumber = 0;

    // The field under its template name (case-insensitive); an unknown name shows
    // "Campo '<name>' no encontrado" and gives Empty.
    Variant Value(const std::string& FieldName) const;
};

} // namespace fiscora
