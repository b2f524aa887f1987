#include "model/ModelHost.h"

#include "core/ThreadSettings.h"
#include "platform/runtime/ComError.h"

namespace fiscora {

IHostEngine& ModelEngine() { return *RequireQuindleLib(); }

double HostNumber(const Variant& value) { return ModelEngine().GetValue(value); }

double HostRound(double value, int16_t decimals) { return ModelEngine().GetValue(Variant(value), Variant(decimals)); }

} // namespace fiscora
