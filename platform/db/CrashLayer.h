#pragma once
// The test-only crash layer: a SQLite VFS over the default one that can "cut
// the power" on a database, as SQLite's own crash tests do.
//
// Every write still goes to the real file, so the processes that share the
// database see each other's work as they would on a real disk. Before a
// write (or a truncation) of a database, its write-ahead log or its rollback
// journal, the bytes it replaces and the file's size go to an undo journal
// beside the file ("<file>.crash-undo"), appended under a lock every process
// of that file takes. A sync of the file empties its undo journal: fsync is
// per file, not per process, so one process's sync makes every earlier write
// to that file durable, whoever made it. `CutPower`, once every process is
// gone (killed with -9), applies the journals backwards: what was written
// after the file's last sync is undone and a file extended since shrinks
// back; the shared-memory index (-shm, never durable) is removed, and the
// next run opens what a machine would find after a power cut.
//
// A file's creation and deletion are taken as durable at once: SQLite's unix
// VFS syncs the directory on a new log's or journal's first sync (before
// that the file is empty in the layer's view, which SQLite reads as no file),
// and it deletes a log only after copying it whole into the database and
// syncing that.
//
// A process takes the layer as SQLite's default VFS when the environment
// variable FISCORA_CRASH_LAYER is set (not "0") as it opens its first host
// database (`SqliteConnection::Open`), and a test asked for its hooks
// (platform/runtime/TestHooks.h): the variable alone does nothing.
#include <string>

namespace fiscora {

class CrashLayer {
public:
    static constexpr const char* kEnvironment = "FISCORA_CRASH_LAYER";
    static constexpr const char* kVfsName = "fiscora-crash";
    static constexpr const char* kUndoSuffix = ".crash-undo";

    // Registers the layer (under kVfsName) as the default VFS when the
    // environment asks for it. Once per process; false when not asked.
    static bool InstallIfAsked();
    // Registers the layer under kVfsName, as the default VFS or not. True
    // once it is registered.
    static bool Register(bool makeDefault);

    struct Cut {
        long filesRolledBack = 0;  // files with writes that were not synced
        long writesDropped = 0;    // the writes (and truncations) undone
        bool sharedMemoryRemoved = false;
    };
    // Drops every write to `databasePath`, its "-wal" and its "-journal" made
    // since that file's last sync, and removes its "-shm". No process may
    // have the database open (kill them first). Raises std::runtime_error
    // when a journal cannot be read or applied.
    static Cut CutPower(const std::string& databasePath);
};

} // namespace fiscora
