#include "model/UnitCoefficient.h"

#include "core/modMain.h"
#include "model/ModelHost.h"
#include "platform/runtime/ComError.h"

namespace fiscora {

double UnitCoefficient(int32_t productId, const std::string& lineUnit) {
    DataLayerRef dl = ModelEngine().DataLayer();
    if (!dl) RaiseError(vberr::ObjectVariableNotSet);
    const std::string fiscalUnit = Str(dl->DLookup("UnitFiscal", "orgProduct", "ProductID=" + std::to_string(productId)));
    const double factor = GetUnitConversionFactor(productId, fiscalUnit, lineUnit);
    return factor != 0.0 ? factor : 1.0;
}

} // namespace fiscora
