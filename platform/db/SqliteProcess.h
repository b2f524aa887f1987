#pragma once
// Process-wide SQLite settings, applied once before the first connection opens.
//
// SQLite's memory statistics are kept behind one process-wide mutex that
// every allocation and free takes: with a connection per host thread (and the
// simulator's store beside them) the threads queue on that one lock, so a
// batch on eight threads ran little faster than on two. Nothing here reads
// the statistics, so they are off; each connection's own memory stays bounded
// by its page cache and statement cache.
#include <sqlite3.h>

namespace fiscora {

inline void ConfigureSqliteProcess() {
    static const bool configured = [] {
        // SQLITE_MISUSE when SQLite was already started by another part of
        // the process: its settings then hold, which is still correct.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return sqlite3_initialize() == SQLITE_OK;
    }();
    (void)configured;
}

} // namespace fiscora
