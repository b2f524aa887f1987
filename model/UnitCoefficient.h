#pragma once
// The unit-conversion coefficient of a document line (GetCoefUnit of the
// 3.2, 3.3 and 4.0 lines), and the host's unit conversions it reads.
#include <cstdint>
#include <string>

namespace fiscora {

class IHostEngine;

// The factor that turns quantities of unit A into unit B for the product
// (orgProductUnitConversion: the product's own conversions first, then the
// general ones); 0 when none, for the same unit, an empty unit or product 0.
double UnitConversionFactor(IHostEngine& engine, int32_t productId, const std::string& unitA,
                            const std::string& unitB);

// The factor between the product's fiscal unit (orgProduct.UnitFiscal, empty
// when the product or its fiscal unit is missing) and `lineUnit`, as the
// unit-conversion lookup gives it; 1 when that gives 0 (same units, an empty
// unit, product 0, no conversion row). Errors reach the caller.
double UnitCoefficient(int32_t productId, const std::string& lineUnit);

} // namespace fiscora
