/*
 * Keeps one settings block and one set of id cells per thread, created on first use, so values set
 * on one thread are not seen on another.
 */
#include "core/ThreadSettings.h"

#include "platform/db/Connection.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"

namespace fiscora {

ThreadSettings& Settings() {
    thread_local ThreadSettings block;
    return block;
}

ThreadSettings& ThreadSettings::Current() { return Settings(); }

HostEngineRef gQuindleLib() { return Settings().gQuindleLib; }

// For callers that cannot go on without an engine: it raises rather than returning an empty
// reference.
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
