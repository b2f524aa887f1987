#include "core/common/ThreadSettings.h"

#include "core/common/BatchLookups.h"
#include "model/ModelHost.h"
#include "platform/db/Connection.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"

namespace fiscora {

namespace {

// The data model stands below the settings block: it is handed the way to
// the thread's engine and the batch's lookups when the program starts.
[[maybe_unused]] const bool kThreadSettingsModelSeam = [] {
    SetModelHostSeam(ModelHostSeam{&RequireQuindleLib, &BatchLookups::Dlookupvalue});
    return true;
}();

} // namespace

ThreadSettings& Settings() {
    thread_local ThreadSettings block;
    return block;
}

ThreadSettings& ThreadSettings::Current() { return Settings(); }

HostEngineRef gQuindleLib() { return Settings().gQuindleLib; }

HostEngineRef RequireQuindleLib() {
    HostEngineRef engine = Settings().gQuindleLib;
    if (!engine) RaiseError(vberr::ObjectVariableNotSet);
    return engine;
}
ConnectionRef gConn() { return Settings().gConn; }

ThreadIdCells& IdCells() {
    thread_local ThreadIdCells cells;
    return cells;
}

} // namespace fiscora
