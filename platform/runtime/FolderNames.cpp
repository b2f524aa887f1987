#include "platform/runtime/FolderNames.h"

#include "platform/runtime/Strings.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace fiscora {

namespace {

// Folders kept at once: the output folders of a batch, the component's and
// the acknowledgements' folders. The least recently asked goes first.
constexpr std::size_t kKeptFolders = 16;

// The name as names are compared: UCase's folding (the letters of
// Windows-1252). A folded name that is all ASCII came from an all-ASCII name
// of the same length, as UCase maps no other character into ASCII.
std::string FolderNamesFold(std::string_view name) {
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(name);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        return out;
    }
    return UCase(name);
}

// File systems whose changes, made on another machine, raise no event here.
bool FolderNamesRemote(const std::string& folder) {
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0) return true;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x65735546UL:  // FUSE
    case 0x00C36400UL:  // Ceph
    case 0x73757245UL:  // Coda
    case 0x5346414FUL:  // AFS
    case 0x01021997UL:  // 9P
    case 0x0000564CUL:  // NCP
    case 0x7461636FUL:  // OCFS2
    case 0x01161970UL:  // GFS2
        return true;
    default: return false;
    }
}

// Folded name -> the entries' own names (several when names differ only in case).
using FolderNameMap = std::unordered_multimap<std::string, std::string>;

void FolderNamesAdd(FolderNameMap& names, const std::string& name) {
    std::string folded = FolderNamesFold(name);
    auto [b, e] = names.equal_range(folded);
    for (auto it = b; it != e; ++it)
        if (it->second == name) return;
    names.emplace(std::move(folded), name);
}

void FolderNamesRemove(FolderNameMap& names, const std::string& name) {
    auto [b, e] = names.equal_range(FolderNamesFold(name));
    for (auto it = b; it != e; ++it)
        if (it->second == name) {
            names.erase(it);
            return;
        }
}

std::atomic<std::size_t> gFolderReads{0};

// Every entry of the folder but "." and ".."; false when it cannot be read.
bool ReadFolderNames(const std::string& folder, FolderNameMap& names) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return false;
    ++gFolderReads;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        FolderNamesAdd(names, std::string(name));
    }
    ::closedir(d);
    return true;
}

struct KeptFolder {
    int wd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    FolderNameMap names;
};

class FolderWatches {
public:
    ~FolderWatches() {
        if (fd_ >= 0) ::close(fd_);
    }

    // The kept names of `folder` brought up to date, or nullptr when the
    // folder is not (and cannot be) kept; `st` is the folder's status now.
    // Called under the lock.
    const FolderNameMap* Names(const std::string& folder, const struct stat& st) {
        if (!Open()) return nullptr;
        ApplyEvents();
        auto it = byPath_.find(folder);
        if (it != byPath_.end()) {
            if (it->second.dev == st.st_dev && it->second.ino == st.st_ino) {
                Touch(folder);
                return &it->second.names;
            }
            Drop(folder, true);  // another folder now stands at that path
        }
        return Keep(folder, st);
    }

    void Forget() {
        while (!byPath_.empty()) Drop(byPath_.begin()->first, true);
        ApplyEvents();
    }

    // In a forked child: the descriptor is the parent's, its watches too.
    void ForgetInChild() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -2;
        byPath_.clear();
        pathOfWatch_.clear();
        recent_.clear();
    }

private:
    bool Open() {
        if (fd_ == -2) fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        return fd_ >= 0;
    }

    const FolderNameMap* Keep(const std::string& folder, const struct stat& st) {
        if (FolderNamesRemote(folder)) return nullptr;
        // The watch comes first: a change made while the folder is read is
        // then both in what was read or not, and in the events applied after.
        const int wd = ::inotify_add_watch(fd_, folder.c_str(),
                                           IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                               IN_MOVE_SELF | IN_ONLYDIR);
        if (wd < 0) return nullptr;
        // The same folder under another path (a link) shares the watch:
        // keep it once only.
        if (pathOfWatch_.count(wd)) return nullptr;
        KeptFolder kept;
        kept.wd = wd;
        kept.dev = st.st_dev;
        kept.ino = st.st_ino;
        if (!ReadFolderNames(folder, kept.names)) {
            ::inotify_rm_watch(fd_, wd);
            return nullptr;
        }
        while (byPath_.size() >= kKeptFolders && !recent_.empty()) Drop(recent_.back(), true);
        pathOfWatch_[wd] = folder;
        recent_.push_front(folder);
        byPath_[folder] = std::move(kept);
        ApplyEvents();
        auto again = byPath_.find(folder);
        return again == byPath_.end() ? nullptr : &again->second.names;
    }

    void Touch(const std::string& folder) {
        auto it = std::find(recent_.begin(), recent_.end(), folder);
        if (it != recent_.begin() && it != recent_.end()) recent_.splice(recent_.begin(), recent_, it);
    }

    void Drop(std::string folder, bool removeWatch) {  // a copy: callers pass kept keys
        auto it = byPath_.find(folder);
        if (it == byPath_.end()) return;
        if (removeWatch) ::inotify_rm_watch(fd_, it->second.wd);
        pathOfWatch_.erase(it->second.wd);
        byPath_.erase(it);
        recent_.remove(folder);
    }

    void ApplyEvents() {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                return;  // EAGAIN: nothing more is pending
            }
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                if (e->mask & IN_Q_OVERFLOW) {
                    // Events were lost: nothing kept can be trusted.
                    while (!byPath_.empty()) Drop(byPath_.begin()->first, true);
                    continue;
                }
                auto w = pathOfWatch_.find(e->wd);
                if (w == pathOfWatch_.end()) continue;
                const std::string folder = w->second;
                if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                    Drop(folder, !(e->mask & IN_IGNORED));
                    continue;
                }
                if (e->len == 0) continue;
                auto kept = byPath_.find(folder);
                if (kept == byPath_.end()) continue;
                const std::string name(e->name);
                if (e->mask & (IN_CREATE | IN_MOVED_TO)) FolderNamesAdd(kept->second.names, name);
                else if (e->mask & (IN_DELETE | IN_MOVED_FROM)) FolderNamesRemove(kept->second.names, name);
            }
        }
    }

    int fd_ = -2;  // -2 not opened yet, -1 inotify is not available
    std::unordered_map<std::string, KeptFolder> byPath_;
    std::unordered_map<int, std::string> pathOfWatch_;
    std::list<std::string> recent_;  // most recently asked first
};

std::mutex gFolderWatchesMutex;

FolderWatches& Watches() {
    static FolderWatches watches;
    return watches;
}

// A child forked from this process shares the inotify descriptor: were it to
// read the events, the parent would never see them. The child therefore lets
// go of what the parent kept (nothing is held across the fork: the lock is
// taken before it) and opens its own watches if it ever asks.
void FolderNamesBeforeFork() { gFolderWatchesMutex.lock(); }
void FolderNamesAfterForkInParent() { gFolderWatchesMutex.unlock(); }
void FolderNamesAfterForkInChild() {
    Watches().ForgetInChild();
    gFolderWatchesMutex.unlock();
}

FolderWatches& WatchesForThisProcess() {
    static const bool registered = [] {
        ::pthread_atfork(FolderNamesBeforeFork, FolderNamesAfterForkInParent, FolderNamesAfterForkInChild);
        return true;
    }();
    (void)registered;
    return Watches();
}

std::string FolderNamesPick(const FolderNameMap& names, const std::string& folded) {
    // Of several names differing only in case any one will do, as a folder
    // read gives them in no particular order; the least keeps it stable.
    auto [b, e] = names.equal_range(folded);
    const std::string* best = nullptr;
    for (auto it = b; it != e; ++it)
        if (!best || it->second < *best) best = &it->second;
    return best ? *best : std::string();
}

} // namespace

std::string FolderNames::FindIgnoringCase(const std::string& folder, const std::string& name, bool* isFolder) {
    const std::string folded = FolderNamesFold(name);
    struct stat st {};
    const bool folderThere = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (isFolder) *isFolder = folderThere;
    if (!folderThere) return {};
    {
        std::lock_guard lk(gFolderWatchesMutex);
        if (const FolderNameMap* names = WatchesForThisProcess().Names(folder, st)) return FolderNamesPick(*names, folded);
    }
    FolderNameMap names;
    if (!ReadFolderNames(folder, names)) return {};
    return FolderNamesPick(names, folded);
}

std::size_t FolderNames::FolderReads() { return gFolderReads.load(); }

void FolderNames::Forget() {
    std::lock_guard lk(gFolderWatchesMutex);
    Watches().Forget();
}

} // namespace fiscora
