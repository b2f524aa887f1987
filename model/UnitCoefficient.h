#pragma once
// The unit-conversion coefficient of a document line (GetCoefUnit of the
// 3.2, 3.3 and 4.0 lines).
#include <cstdint>
#include <string>

namespace fiscora {

// The factor between the product's fiscal unit (orgProduct.UnitFiscal, empty
// when the product or its fiscal unit is missing) and `lineUnit`, as the
// shared unit-conversion lookup gives it; 1 when that gives 0 (same units, an
// empty unit, product 0, no conversion row). Errors reach the caller.
double UnitCoefficient(int32_t productId, const std::string& lineUnit);

} // namespace fiscora
