/*
 * A SQLite VFS that passes every call to the default VFS below it and, for the files it follows,
 * first saves what a change is about to replace. CrashLayerOpen pairs SQLite's file record with
 * the real file and an undo journal; writes, truncations and size hints append to that journal
 * under CrashUndoLock, and a successful sync empties it. Register fills in and registers the VFS,
 * and InstallIfAsked does so when a test asks. CutPower is the other half: it replays the journals
 * backwards on the closed files, so it must run after the processes using them are gone.
 */
#include "platform/db/CrashLayer.h"

#include "platform/runtime/TestHooks.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fiscora {

namespace {

// One undo record: the region's old bytes and the file's size before the
// change. Undone in reverse order: the old bytes go back, then the file is
// cut to its size before.
struct CrashUndoHead {
    // The record goes to the journal as raw memory and is read back the same way, so a change to
    // these fields makes journals already on disk unreadable.
    int64_t offset;
    int64_t sizeBefore;
    int64_t length;  // old bytes that follow
};

// SQLite allocates this record and sees only `base`, which must stay the first member for the
// casts between the two types to hold.
struct CrashLayerFile {
    sqlite3_file base;
    int undoFd;           // -1: a file the layer does not follow (temporary files)
    sqlite3_file* real;   // the default VFS's file, right after this record
};

// A null name asks SQLite for its current default VFS, so this must run before the layer becomes
// the default itself; otherwise the layer would forward to itself without end.
sqlite3_vfs* CrashLayerRealVfs() { return sqlite3_vfs_find(nullptr); }

sqlite3_file* CrashLayerReal(sqlite3_file* f) { return reinterpret_cast<CrashLayerFile*>(f)->real; }

// A write may take fewer bytes than asked, so the loop goes on from where it stopped; a signal's
// interruption is retried and any other error gives false.
bool CrashLayerWriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Every process of the file takes the undo journal's lock around a change and
// its record, and around a sync and the journal's emptying: a record is never
// dropped for a write that the sync did not cover.
class CrashUndoLock {
public:
    // flock belongs to the open file, not to the process, so two connections of one process
    // exclude each other as two processes do. It is held on the undo journal, which leaves
    // SQLite's own locks on the database alone.
    explicit CrashUndoLock(int fd) : fd_(fd) {
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~CrashUndoLock() { ::flock(fd_, LOCK_UN); }
    CrashUndoLock(const CrashUndoLock&) = delete;
    CrashUndoLock& operator=(const CrashUndoLock&) = delete;

private:
    int fd_;
};

// Records the bytes [offset, end) that are about to change and the size now.
int CrashLayerRecord(CrashLayerFile* f, sqlite3_int64 offset, sqlite3_int64 end) {
    // The size comes from the file itself and not from a remembered value, because another process
    // may have grown or cut it since.
    sqlite3_int64 size = 0;
    int rc = f->real->pMethods->xFileSize(f->real, &size);
    if (rc != SQLITE_OK) return rc;
    CrashUndoHead head{offset, size, 0};
    std::vector<char> old;
    // Only bytes that exist can be saved. In a file of 6000 bytes, a write of 4096 to 8192 saves
    // 4096 to 6000 (length 1904) and sizeBefore 6000; a write starting at or past the end saves no
    // bytes, and the cut to the old size alone undoes it.
    if (offset < size) {
        const sqlite3_int64 last = end < size ? end : size;
        old.resize(static_cast<size_t>(last - offset));
        rc = f->real->pMethods->xRead(f->real, old.data(), static_cast<int>(old.size()), offset);
        // A short read is accepted: SQLite's contract has xRead fill the part it could not read
        // with zeros, so the buffer is complete either way.
        if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
        head.length = static_cast<int64_t>(old.size());
    }
    // The head goes first because the reader needs its length to know how many bytes follow.
    if (!CrashLayerWriteAll(f->undoFd, &head, sizeof head) ||
        (head.length > 0 && !CrashLayerWriteAll(f->undoFd, old.data(), old.size())))
        return SQLITE_IOERR_WRITE;
    return SQLITE_OK;
}

int CrashLayerClose(sqlite3_file* file) {
    auto* f = reinterpret_cast<CrashLayerFile*>(file);
    // The real file has no methods when its open did not complete, and then there is nothing to
    // close below.
    const int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
    // The journal is closed but not emptied: closing a file does not make its writes durable, so a
    // later cut must still be able to undo them.
    if (f->undoFd >= 0) ::close(f->undoFd);
    f->undoFd = -1;
    return rc;
}

int CrashLayerRead(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
    return CrashLayerReal(f)->pMethods->xRead(CrashLayerReal(f), buf, amount, offset);
}

int CrashLayerWrite(sqlite3_file* file, const void* buf, int amount, sqlite3_int64 offset) {
    auto* f = reinterpret_cast<CrashLayerFile*>(file);
    // Files that are not followed go straight to the real file, with no lock and no record.
    if (f->undoFd < 0) return f->real->pMethods->xWrite(f->real, buf, amount, offset);
    CrashUndoLock lock(f->undoFd);
    // The record must be in the journal before the write starts. A process killed between the two
    // leaves a record whose undo puts back the bytes already there; in the other order a change
    // could stand with nothing to undo it. If recording fails, the write is refused.
    const int rc = CrashLayerRecord(f, offset, offset + amount);
    if (rc != SQLITE_OK) return rc;
    return f->real->pMethods->xWrite(f->real, buf, amount, offset);
}

int CrashLayerTruncate(sqlite3_file* file, sqlite3_int64 size) {
    auto* f = reinterpret_cast<CrashLayerFile*>(file);
    if (f->undoFd < 0) return f->real->pMethods->xTruncate(f->real, size);
    CrashUndoLock lock(f->undoFd);
    sqlite3_int64 now = 0;
    int rc = f->real->pMethods->xFileSize(f->real, &now);
    if (rc != SQLITE_OK) return rc;
    // Cutting 8192 bytes to 4096 records the lost tail, 4096 to 8192. When the new size is not
    // smaller, start and end are both the present size, so only that size is recorded.
    rc = CrashLayerRecord(f, size < now ? size : now, now);
    if (rc != SQLITE_OK) return rc;
    return f->real->pMethods->xTruncate(f->real, size);
}

int CrashLayerSync(sqlite3_file* file, int flags) {
    auto* f = reinterpret_cast<CrashLayerFile*>(file);
    if (f->undoFd < 0) return f->real->pMethods->xSync(f->real, flags);
    // The lock covers the sync and the emptying together; another process's write between them
    // would lose its record without having been synced.
    CrashUndoLock lock(f->undoFd);
    const int rc = f->real->pMethods->xSync(f->real, flags);
    // The journal is emptied only after the real sync succeeded. A failed sync keeps the records,
    // since those writes may still be lost in a power cut, and a failed emptying is reported to
    // SQLite as a failed sync.
    if (rc == SQLITE_OK && ::ftruncate(f->undoFd, 0) != 0) return SQLITE_IOERR_FSYNC;
    return rc;
}

int CrashLayerFileSize(sqlite3_file* f, sqlite3_int64* size) {
    return CrashLayerReal(f)->pMethods->xFileSize(CrashLayerReal(f), size);
}
int CrashLayerLock(sqlite3_file* f, int level) { return CrashLayerReal(f)->pMethods->xLock(CrashLayerReal(f), level); }
int CrashLayerUnlock(sqlite3_file* f, int level) {
    return CrashLayerReal(f)->pMethods->xUnlock(CrashLayerReal(f), level);
}
int CrashLayerCheckReservedLock(sqlite3_file* f, int* out) {
    return CrashLayerReal(f)->pMethods->xCheckReservedLock(CrashLayerReal(f), out);
}

int CrashLayerFileControl(sqlite3_file* file, int op, void* arg) {
    auto* f = reinterpret_cast<CrashLayerFile*>(file);
    // SQLite frees this name with sqlite3_free, so it must be allocated by sqlite3_mprintf rather
    // than point at the constant.
    if (op == SQLITE_FCNTL_VFSNAME) {
        *static_cast<char**>(arg) = sqlite3_mprintf("%s", CrashLayer::kVfsName);
        return SQLITE_OK;
    }
    if (op == SQLITE_FCNTL_SIZE_HINT && f->undoFd >= 0) {
        // The default VFS may grow the file itself for a hint: its size now
        // is recorded, so a cut shrinks it back.
        CrashUndoLock lock(f->undoFd);
        sqlite3_int64 now = 0;
        // Start and end are both the present size, so the record holds no bytes, only the size to
        // cut back to. The lock stays held while the file below grows.
        if (f->real->pMethods->xFileSize(f->real, &now) == SQLITE_OK) CrashLayerRecord(f, now, now);
        return f->real->pMethods->xFileControl(f->real, op, arg);
    }
    return f->real->pMethods->xFileControl(f->real, op, arg);
}

int CrashLayerSectorSize(sqlite3_file* f) { return CrashLayerReal(f)->pMethods->xSectorSize(CrashLayerReal(f)); }
int CrashLayerDeviceCharacteristics(sqlite3_file* f) {
    return CrashLayerReal(f)->pMethods->xDeviceCharacteristics(CrashLayerReal(f));
}
int CrashLayerShmMap(sqlite3_file* f, int page, int pageSize, int extend, void volatile** out) {
    return CrashLayerReal(f)->pMethods->xShmMap(CrashLayerReal(f), page, pageSize, extend, out);
}
int CrashLayerShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return CrashLayerReal(f)->pMethods->xShmLock(CrashLayerReal(f), offset, n, flags);
}
void CrashLayerShmBarrier(sqlite3_file* f) { CrashLayerReal(f)->pMethods->xShmBarrier(CrashLayerReal(f)); }
int CrashLayerShmUnmap(sqlite3_file* f, int deleteFlag) {
    return CrashLayerReal(f)->pMethods->xShmUnmap(CrashLayerReal(f), deleteFlag);
}

// Version 2: shared memory for the write-ahead log, no memory-mapped reads
// (every byte SQLite reads comes through xRead).
const sqlite3_io_methods kCrashLayerMethods = {
    2,
    CrashLayerClose,
    CrashLayerRead,
    CrashLayerWrite,
    CrashLayerTruncate,
    CrashLayerSync,
    CrashLayerFileSize,
    CrashLayerLock,
    CrashLayerUnlock,
    CrashLayerCheckReservedLock,
    CrashLayerFileControl,
    CrashLayerSectorSize,
    CrashLayerDeviceCharacteristics,
    CrashLayerShmMap,
    CrashLayerShmLock,
    CrashLayerShmBarrier,
    CrashLayerShmUnmap,
    nullptr,
    nullptr,
};

// The calls below pass this VFS and not the layer's own, because the default VFS finds its private
// data in its own record.
sqlite3_vfs* g_crashLayerBelow = nullptr;  // set once, under the registration's mutex

int CrashLayerOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* f = reinterpret_cast<CrashLayerFile*>(file);
    f->base.pMethods = nullptr;
    f->undoFd = -1;
    // The real file's record lies in the same allocation, just behind the layer's; szOsFile in
    // Register asks SQLite for room for both.
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    const int rc = g_crashLayerBelow->xOpen(g_crashLayerBelow, name, f->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        // The default VFS may have left its methods set on failure; SQLite
        // closes only what has methods, so the layer's record says none.
        if (f->real->pMethods) f->real->pMethods->xClose(f->real);
        return rc;
    }
    // Temporary files may have no name, and files deleted on close cannot outlive a crash, so
    // neither gets a journal. The database, its rollback journal and its log each get their own,
    // since each is synced on its own.
    const bool followed = name && (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL)) &&
                          !(flags & SQLITE_OPEN_DELETEONCLOSE);
    if (followed) {
        const std::string undo = std::string(name) + CrashLayer::kUndoSuffix;
        // Append mode matters: after a sync empties the journal, the next record lands at the new
        // end, whichever process writes it. With a plain file position it would land at the old
        // place, behind a gap of zeros.
        f->undoFd = ::open(undo.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (f->undoFd < 0) {
            // SQLite will not call xClose for this failed open, as the layer's methods are still
            // unset, so the real file is closed here.
            f->real->pMethods->xClose(f->real);
            return SQLITE_CANTOPEN;
        }
    }
    // Set last: from here on SQLite treats the file as open and will close it through the layer.
    f->base.pMethods = &kCrashLayerMethods;
    return SQLITE_OK;
}

int CrashLayerDelete(sqlite3_vfs*, const char* name, int syncDir) {
    const int rc = g_crashLayerBelow->xDelete(g_crashLayerBelow, name, syncDir);
    // The undo journal goes with its file. Left behind, its records would be applied to a new file
    // of the same name.
    if (rc == SQLITE_OK) ::unlink((std::string(name) + CrashLayer::kUndoSuffix).c_str());
    return rc;
}

int CrashLayerAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return g_crashLayerBelow->xAccess(g_crashLayerBelow, name, flags, out);
}
int CrashLayerFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return g_crashLayerBelow->xFullPathname(g_crashLayerBelow, name, n, out);
}
void* CrashLayerDlOpen(sqlite3_vfs*, const char* name) { return g_crashLayerBelow->xDlOpen(g_crashLayerBelow, name); }
void CrashLayerDlError(sqlite3_vfs*, int n, char* out) { g_crashLayerBelow->xDlError(g_crashLayerBelow, n, out); }
void (*CrashLayerDlSym(sqlite3_vfs*, void* h, const char* sym))(void) {
    return g_crashLayerBelow->xDlSym(g_crashLayerBelow, h, sym);
}
void CrashLayerDlClose(sqlite3_vfs*, void* h) { g_crashLayerBelow->xDlClose(g_crashLayerBelow, h); }
int CrashLayerRandomness(sqlite3_vfs*, int n, char* out) {
    return g_crashLayerBelow->xRandomness(g_crashLayerBelow, n, out);
}
int CrashLayerSleep(sqlite3_vfs*, int micro) { return g_crashLayerBelow->xSleep(g_crashLayerBelow, micro); }
int CrashLayerCurrentTime(sqlite3_vfs*, double* out) {
    return g_crashLayerBelow->xCurrentTime(g_crashLayerBelow, out);
}
int CrashLayerGetLastError(sqlite3_vfs*, int n, char* out) {
    // The method is optional in a VFS, so its absence below is answered with 0.
    return g_crashLayerBelow->xGetLastError ? g_crashLayerBelow->xGetLastError(g_crashLayerBelow, n, out) : 0;
}
int CrashLayerCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
    return g_crashLayerBelow->xCurrentTimeInt64(g_crashLayerBelow, out);
}

sqlite3_vfs g_crashLayerVfs;

bool CrashLayerReadAll(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        // The end of the file counts as failure too, which is how the reader of the journal learns
        // that there are no more whole records.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Undoes one file's journal, last record first. A record cut short (the
// process died while appending it) goes with the write it announced, which
// had not begun.
long CrashLayerRollBack(const std::string& path) {
    const std::string undo = path + CrashLayer::kUndoSuffix;
    const int jfd = ::open(undo.c_str(), O_RDONLY | O_CLOEXEC);
    // No journal means that nothing was recorded for this file, or that an earlier cut already
    // used it up.
    if (jfd < 0) return 0;
    struct Entry {
        CrashUndoHead head;
        std::vector<char> bytes;
    };
    // The records have different lengths and can only be walked forwards, so all are loaded before
    // they are undone from the last.
    std::vector<Entry> entries;
    for (;;) {
        Entry e{};
        if (!CrashLayerReadAll(jfd, &e.head, sizeof e.head)) break;
        if (e.head.length < 0 || e.head.offset < 0 || e.head.sizeBefore < 0) break;
        e.bytes.resize(static_cast<size_t>(e.head.length));
        if (e.head.length > 0 && !CrashLayerReadAll(jfd, e.bytes.data(), e.bytes.size())) break;
        entries.push_back(std::move(e));
    }
    ::close(jfd);
    long undone = 0;
    if (!entries.empty()) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            // The file went with its deletion, which counts as durable.
            ::unlink(undo.c_str());
            return 0;
        }
        // Example: a 4096-byte file gets a page appended (no old bytes, size 4096), then that page
        // is overwritten (old page, size 8192). Backwards, the old page returns first and the cut
        // to 4096 then removes it; forwards, the file would end at 8192.
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            const char* p = it->bytes.data();
            size_t left = it->bytes.size();
            off_t at = static_cast<off_t>(it->head.offset);
            while (left > 0) {
                const ssize_t n = ::pwrite(fd, p, left, at);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    ::close(fd);
                    // The journal is still there when this is raised, so the cut can be run again:
                    // the records hold absolute offsets and sizes, and repeating them gives the
                    // same file.
                    throw std::runtime_error("crash layer: cannot undo a write to " + path);
                }
                p += n;
                left -= static_cast<size_t>(n);
                at += n;
            }
            // The cut comes after the bytes: undoing a truncation first writes the lost tail back,
            // which already restores the length.
            if (::ftruncate(fd, static_cast<off_t>(it->head.sizeBefore)) != 0) {
                ::close(fd);
                throw std::runtime_error("crash layer: cannot cut " + path + " back to its size");
            }
            ++undone;
        }
        ::fsync(fd);
        ::close(fd);
    }
    ::unlink(undo.c_str());
    return undone;
}

// Guards the flag below and the setting up of the VFS, so that two threads opening their first
// database register it once.
std::mutex g_crashLayerMutex;
bool g_crashLayerRegistered = false;

} // namespace

bool CrashLayer::Register(bool makeDefault) {
    std::lock_guard<std::mutex> lock(g_crashLayerMutex);
    if (!g_crashLayerRegistered) {
        if (sqlite3_initialize() != SQLITE_OK) return false;
        g_crashLayerBelow = CrashLayerRealVfs();
        if (!g_crashLayerBelow) return false;
        sqlite3_vfs& v = g_crashLayerVfs;
        v = sqlite3_vfs{};
        v.iVersion = 2;
        // SQLite allocates this many bytes for each file: the layer's record followed by the real
        // one.
        v.szOsFile = static_cast<int>(sizeof(CrashLayerFile)) + g_crashLayerBelow->szOsFile;
        v.mxPathname = g_crashLayerBelow->mxPathname;
        v.zName = kVfsName;
        v.xOpen = CrashLayerOpen;
        v.xDelete = CrashLayerDelete;
        v.xAccess = CrashLayerAccess;
        v.xFullPathname = CrashLayerFullPathname;
        v.xDlOpen = CrashLayerDlOpen;
        v.xDlError = CrashLayerDlError;
        v.xDlSym = CrashLayerDlSym;
        v.xDlClose = CrashLayerDlClose;
        v.xRandomness = CrashLayerRandomness;
        v.xSleep = CrashLayerSleep;
        v.xCurrentTime = CrashLayerCurrentTime;
        v.xGetLastError = CrashLayerGetLastError;
        v.xCurrentTimeInt64 = CrashLayerCurrentTimeInt64;
        // The flag is set only when this succeeds, so a failed registration can be tried again.
        if (sqlite3_vfs_register(&v, makeDefault ? 1 : 0) != SQLITE_OK) return false;
        g_crashLayerRegistered = true;
        return true;
    }
    // Registering a known VFS again only makes it the default. Passing false does not take that
    // role away once given.
    if (makeDefault) return sqlite3_vfs_register(&g_crashLayerVfs, 1) == SQLITE_OK;
    return true;
}

bool CrashLayer::InstallIfAsked() {
    // The answer is worked out at the first call and kept, so setting the environment variable
    // later in the process changes nothing.
    static const bool installed = [] {
        if (!TestHooksAsked()) return false;
        const char* asked = std::getenv(kEnvironment);
        if (!asked || !*asked || std::strcmp(asked, "0") == 0) return false;
        return Register(true);
    }();
    return installed;
}

CrashLayer::Cut CrashLayer::CutPower(const std::string& databasePath) {
    Cut cut;
    // Each file is rolled back to its own last sync. With 3 unsynced writes in the database and 2
    // in the log, the result is 2 files rolled back and 5 writes dropped.
    for (const char* suffix : {"", "-wal", "-journal"}) {
        const long undone = CrashLayerRollBack(databasePath + suffix);
        if (undone > 0) ++cut.filesRolledBack;
        cut.writesDropped += undone;
    }
    // False when there was no such file to remove, which is no error.
    cut.sharedMemoryRemoved = ::unlink((databasePath + "-shm").c_str()) == 0;
    return cut;
}

} // namespace fiscora
