#pragma once
// The host engine as the data model reaches it: the engine object of the
// current thread's settings block, and its GetValue normalisation.
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Variant.h"

#include <cstdint>

namespace fiscora {

// The current thread's host engine; raises 91 when the host has not set one.
IHostEngine& ModelEngine();

// The engine's GetValue with the value alone: the value as a number.
double HostNumber(const Variant& value);

// The engine's GetValue(value, decimals): the value rounded by the host.
double HostRound(double value, int16_t decimals);

} // namespace fiscora
