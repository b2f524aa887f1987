/*
 * Keeps two process-wide function pointers through which the model reaches the thread's host
 * engine and its lookups. SetModelHostSeam stores them and later calls load them again each time,
 * so it has to run before the first engine use; until then ModelEngineRef raises 91.
 */
#include "model/ModelHost.h"

#include "platform/runtime/ComError.h"

#include <atomic>

namespace fiscora {

namespace {

// Set once when the program starts, read by every thread after.
std::atomic<HostEngineRef (*)()> gModelEngineSource{nullptr};
std::atomic<Variant (*)(IHostEngine&, const std::string&, const std::string&, const std::string&)>
    gModelDlookupvalue{nullptr};

} // namespace

void SetModelHostSeam(const ModelHostSeam& seam) {
    gModelEngineSource.store(seam.engine);
    gModelDlookupvalue.store(seam.dlookupvalue);
}

HostEngineRef ModelEngineRef() {
    const auto source = gModelEngineSource.load();
    HostEngineRef engine = source ? source() : nullptr;
    if (!engine) RaiseError(vberr::ObjectVariableNotSet);
    return engine;
}

// The HostEngineRef is dropped when this returns, so the reference is good only while another
// owner keeps the engine.
IHostEngine& ModelEngine() { return *ModelEngineRef(); }

Variant ModelDlookupvalue(IHostEngine& engine, const std::string& field, const std::string& table,
                          const std::string& criteria) {
    const auto lookup = gModelDlookupvalue.load();
    return lookup ? lookup(engine, field, table, criteria) : engine.Dlookupvalue(field, table, criteria);
}

double HostNumber(const Variant& value) { return ModelEngine().GetValue(value); }

double HostRound(double value, int16_t decimals) { return ModelEngine().GetValue(Variant(value), Variant(decimals)); }

} // namespace fiscora
