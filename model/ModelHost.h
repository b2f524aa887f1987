#pragma once
// The host engine as the data model reaches it. The model stands below the
// component's settings block (core/common/ThreadSettings.h), which hands it down,
// when the program starts, the way to the current thread's engine and the
// engine's lookups as a running batch keeps them (core/common/BatchLookups.h).
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fiscora {

struct ModelHostSeam {
    // The current thread's host engine; raises 91 when the host set none.
    HostEngineRef (*engine)() = nullptr;
    // engine.Dlookupvalue(field, table, criteria), the batch's kept answer
    // while a batch runs.
    Variant (*dlookupvalue)(IHostEngine& engine, const std::string& field, const std::string& table,
                            const std::string& criteria) = nullptr;
};
void SetModelHostSeam(const ModelHostSeam& seam);

// The current thread's host engine; raises 91 (object variable not set) when
// the host has not set one.
HostEngineRef ModelEngineRef();
IHostEngine& ModelEngine();

// engine.Dlookupvalue through the seam (the engine's own call when none was
// handed down).
Variant ModelDlookupvalue(IHostEngine& engine, const std::string& field, const std::string& table,
                          const std::string& criteria);

// The engine's GetValue with the value alone: the value as a number.
double HostNumber(const Variant& value);

// The engine's GetValue(value, decimals): the value rounded by the host.
double HostRound(double value, int16_t decimals);

} // namespace fiscora
