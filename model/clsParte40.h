#pragma once
// One part of a concept, element of clsPartes40 (the same fields as
// clsParte33; no field of the component holds a clsPartes40).
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fiscora {

class clsParte40 : public Object {
public:
    std::string TypeName() const override { return "clsParte40"; }

    std::string Key;  // its key in its collection (the component's id)
    std::string ClaveProdServ;
    std::string NoIdentificacion;
    std::string Cantidad;  // quantity as the text of a number
    std::string Unidad;
    std::string Description;  // written as Descripcion
    double ValorUnitario = 0.0;
    double Importe = 0.0;  // Cantidad times ValorUnitario, as the loaders compute it
    std::string InformacionAduanera_NumeroPedimento;
};

} // namespace fiscora
