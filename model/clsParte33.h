#pragma once
// One part of a concept (cfdi:Parte); element of clsPartes33, which both the
// 3.3 and the 4.0 lines hold.
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fiscora {

class clsParte33 : public Object {
public:
    std::string TypeName() const override { return "clsParte33"; }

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
