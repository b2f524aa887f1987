#pragma once
// The fields of one part of a concept (cfdi:Parte), the same in clsParte33
// and clsParte40.
#include "platform/runtime/Variant.h"

#include <string>

namespace fiscora {

class ConceptPart : public Object {
public:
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
