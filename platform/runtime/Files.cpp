/*
 * Carries out VB-style file operations on a POSIX file system. A path given by a caller is first
 * mapped by NativePath and then, if nothing exists under that spelling, searched for in another
 * case by ResolveMissingPath; the operation works on the result. Failures mostly leave through
 * FileError, which quotes the path as the caller wrote it. The folder settings are shared by the
 * whole process under gLocMutex, while a Dir listing belongs to its thread. Whole-file writes go
 * to a part file that is then renamed, and RemoveStalePartFiles clears those left by processes
 * that ended midway.
 */
#include "platform/runtime/Files.h"

#include "platform/runtime/FolderNames.h"
#include "platform/runtime/Strings.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace fiscora {

namespace {

// Guards the three settings below. It is not recursive, so it must not be held while calling
// ComponentFolder, DataRoot or NativePath, which asks for DataRoot on drive and share paths.
std::mutex gLocMutex;
std::optional<std::string> gComponentFolder;
std::optional<std::string> gDataRoot;
std::string gCreatedRoot;  // the data root last made sure to exist

// "/a/./b/../c/" becomes "/a/c". A ".." above the root of an absolute path is dropped, while a
// relative path keeps its leading ones, as in "../x". The result has no trailing slash unless it
// is "/", and is "." rather than empty.
std::string Lexical(std::string_view p) {
    // Collapse separators, ".", and ".." without touching the disk.
    bool absolute = !p.empty() && p[0] == '/';
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view seg = p.substr(i, j - i);
        if (seg.empty() || seg == ".") {
        } else if (seg == "..") {
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!absolute) parts.emplace_back("..");
        } else {
            parts.emplace_back(seg);
        }
        i = j + 1;
    }
    std::string out = absolute ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    if (out.empty()) out = ".";
    return out;
}

std::string ExeFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path(ec).string();
    return exe.parent_path().string();
}

[[noreturn]] void FileError(long number, std::string_view path) {
    std::string what;
    switch (number) {
    case vberr::FileNotFound: what = "No se encontr\xC3\xB3 el archivo"; break;
    case vberr::PathNotFound: what = "No se encontr\xC3\xB3 la ruta de acceso"; break;
    case vberr::FileAlreadyExists: what = "El archivo ya existe"; break;
    default: what = "Error de acceso a la ruta o el archivo"; break;
    }
    RaiseError(number, what + ": " + std::string(path));
}

bool IsDir(const std::string& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool Exists(const std::string& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

std::string ParentOf(const std::string& native) {
    fs::path p(native);
    std::string parent = p.parent_path().string();
    return parent.empty() ? "." : parent;
}

// Wildcard match of "*" and "?" on characters, without regard to case.
bool WildMatch(std::u32string_view pat, std::u32string_view name) {
    // Only the latest "*" is remembered. On a mismatch it takes in one more character and matching
    // resumes after it: "*.XML" against "A.B.XML" first tries the dot after "A", fails at "B", and
    // goes on to the second dot.
    size_t p = 0, n = 0, starP = std::u32string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pat.size() && (pat[p] == U'?' || pat[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pat.size() && pat[p] == U'*') {
            starP = p++;
            starN = n;
        } else if (starP != std::u32string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == U'*') ++p;
    return p == pat.size();
}

bool NameMatches(std::string_view pattern, std::string_view name) {
    // Both sides are upper-cased and then compared as code points, so "?" stands for one whole
    // character even where that takes several UTF-8 bytes.
    std::string pu = UCase(pattern), nu = UCase(name);
    // "*.*" matches names without a dot too, as on Windows.
    if (pu == "*.*") return true;
    return WildMatch(Utf8ToCodePoints(pu), Utf8ToCodePoints(nu));
}

bool HasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// Splits a Dir/Kill pattern into its native folder and its name pattern.
void SplitPattern(std::string_view pattern, std::string& folder, std::string& namePattern) {
    std::string p(pattern);
    std::replace(p.begin(), p.end(), '\\', '/');
    size_t slash = p.find_last_of('/');
    bool driveOnly = p.size() >= 2 && p[1] == ':' && slash == std::string::npos;
    if (slash == std::string::npos && !driveOnly) {
        folder = ".";
        namePattern = p;
        return;
    }
    // "C:*.txt" has no slash and is taken as "C:/" plus "*.txt". Otherwise the folder keeps its
    // final slash, so that "/x" yields "/" and not an empty folder.
    std::string f = driveOnly ? p.substr(0, 2) + "/" : p.substr(0, slash + 1);
    namePattern = driveOnly ? p.substr(2) : p.substr(slash + 1);
    folder = ResolvePath(f);
}

// Names still to be given out by Dir(), in reverse order, so that the next one is taken cheaply
// from the back.
thread_local std::vector<std::string> tDirPending;

} // namespace

// ---------------------------------------------------------------------------

std::string ComponentFolder() {
    {
        std::lock_guard lk(gLocMutex);
        if (gComponentFolder) return *gComponentFolder;
    }
    if (const char* env = std::getenv("FISCORA_HOME"); env && *env) return Lexical(fs::absolute(env).string());
    std::string exe = ExeFolder();
    for (const std::string& cand : {exe + "/resources", exe + "/../resources"})
        if (IsDir(cand)) return Lexical(cand);
    return Lexical(exe + "/resources");
}

void SetComponentFolder(const std::string& folder) {
    std::string abs = Lexical(fs::absolute(NativePath(folder)).string());  // before locking: may read DataRoot()
    std::lock_guard lk(gLocMutex);
    gComponentFolder = abs;
}

std::string DataRoot() {
    std::string root;
    {
        std::lock_guard lk(gLocMutex);
        if (gDataRoot) root = *gDataRoot;
    }
    if (root.empty()) {
        if (const char* env = std::getenv("FISCORA_DATA_ROOT"); env && *env) root = Lexical(fs::absolute(env).string());
        else root = Lexical(ComponentFolder() + "/../data");
    }
    {
        // Path mapping calls this function often; remembering the root last created spares a disk
        // access each time. The lock is released before the folder is made, and two threads making
        // it at once do no harm, since an existing folder is no error.
        std::lock_guard lk(gLocMutex);
        if (gCreatedRoot == root) return root;
    }
    std::error_code ec;
    fs::create_directories(root, ec);
    // A failure is not remembered, so the next call tries again. The path is returned either way,
    // and the error shows up in the operation that uses it.
    if (!ec) {
        std::lock_guard lk(gLocMutex);
        gCreatedRoot = root;
    }
    return root;
}

void SetDataRoot(const std::string& folder) {
    // Taken as a native path: unlike SetComponentFolder, this does not go through NativePath,
    // whose drive mapping itself depends on the data root.
    std::string abs = Lexical(fs::absolute(folder).string());
    std::lock_guard lk(gLocMutex);
    gDataRoot = abs;
}

void ResetFileLocations() {
    std::lock_guard lk(gLocMutex);
    gComponentFolder.reset();
    gDataRoot.reset();
    gCreatedRoot.clear();
}

std::string DevelopmentTokenPath() { return ComponentFolder() + "\\..\\Quindle\\Token.txt"; }

std::string NativePath(std::string_view path) {
    std::string p(path);
    std::replace(p.begin(), p.end(), '\\', '/');
    // A drive needs a letter, a colon and then a slash or the end. "C:name" does not qualify and
    // stays a relative native name.
    bool drive = p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0])) &&
                 (p.size() == 2 || p[2] == '/');
    if (drive) {
        // Dots are folded before the prefix is compared, and the leading "/" stops ".." from
        // climbing out of the drive: "C:\\..\\x" gives "/x".
        std::string rest = Lexical("/" + p.substr(2));  // "/Dravel/VentaroSP/..."
        const std::string fixed = "/DRAVEL/VENTAROSP";
        std::string up = UCase(rest);
        // The character after the prefix must end a folder name, so "/Dravel/VentaroSP2" is not
        // caught. For "C:\\Dravel\\VentaroSP\\Acuses\\a.xml" the 17 characters of the prefix are
        // cut off and "/Acuses/a.xml" is put under DataRoot(). The drive letter is not compared.
        if (up.compare(0, fixed.size(), fixed) == 0 && (up.size() == fixed.size() || up[fixed.size()] == '/'))
            return Lexical(DataRoot() + "/" + rest.substr(fixed.size()));
        char d = static_cast<char>(std::tolower(static_cast<unsigned char>(p[0])));
        return Lexical(DataRoot() + "/drives/" + std::string(1, d) + rest);
    }
    // Two leading slashes mean a network share even in a path written natively, so "//tmp/x" lands
    // under unc/tmp/x in the data root.
    if (p.size() >= 2 && p[0] == '/' && p[1] == '/') return Lexical(DataRoot() + "/unc/" + p.substr(2));
    return Lexical(p);
}

std::string SafeFileName(std::string_view name) {
    std::string out(name);
    bool onlyDots = true;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        // The test is made byte by byte. Bytes from 0x80 up pass unchanged, which keeps multi-byte
        // UTF-8 characters whole.
        if (u < 0x20 || u == 0x7F || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '-';
        if (c != '.') onlyDots = false;
    }
    if (onlyDots) std::replace(out.begin(), out.end(), '.', '-');
    return out;
}

namespace {

// ResolvePath of a native path that does not exist as written; `inFolder`
// (when given) is set when the path's own folder was seen to be a folder.
std::string ResolveMissingPath(std::string native, bool* inFolder = nullptr) {
    // A new file in a folder that exists as written: only its own name is
    // looked for in another case.
    if (const std::size_t slash = native.rfind('/'); slash != std::string::npos && slash > 0) {
        const std::string folder = native.substr(0, slash);
        const std::string name = native.substr(slash + 1);
        if (!name.empty() && name != "..") {
            bool isFolder = false;
            const std::string found = FolderNames::FindIgnoringCase(folder, name, &isFolder);
            // When the folder does not exist as spelled, its own name may differ in case, so
            // control falls through to the walk over each part below.
            if (isFolder) {
                if (inFolder) *inFolder = true;
                return found.empty() ? native : folder + "/" + found;
            }
        }
    }
    bool absolute = native[0] == '/';
    std::vector<std::string> parts;
    size_t i = absolute ? 1 : 0;
    while (i <= native.size()) {
        size_t j = native.find('/', i);
        if (j == std::string::npos) j = native.size();
        if (j > i) parts.push_back(native.substr(i, j - i));
        i = j + 1;
    }
    std::string out = absolute ? "" : ".";
    // Once a part is found in no spelling, nothing below it can exist, so the rest is appended as
    // written. With only "/data/Acuses" on disk, "/data/acuses/2024/a.xml" becomes
    // "/data/Acuses/2024/a.xml": "acuses" is corrected, "2024" ends the search.
    bool searching = true;
    for (const auto& part : parts) {
        std::string next = out + "/" + part;
        if (searching && !Exists(next) && part != "..") {
            const std::string found = FolderNames::FindIgnoringCase(out.empty() ? "/" : out, part);
            if (found.empty()) searching = false;
            else next = out + "/" + found;
        }
        out = next;
    }
    if (!absolute && out.rfind("./", 0) == 0) out = out.substr(2);
    return out.empty() ? "/" : out;
}

// ResolvePath with the status of what the path names as written, from the
// one look that finds whether it exists: the checks after it (a file, a
// folder, its parent a folder) then need no look of their own. `found` is
// false when the path does not exist as written; `inFolder` tells that the
// resolved path's parent is a folder (always so when `found`).
std::string ResolvePathWithStatus(std::string_view path, struct stat& st, bool& found, bool& inFolder) {
    // `st` is meaningful only when `found` is true. When it is false the returned path may still
    // exist, under a spelling that differs in case, so callers must look at that path themselves
    // before treating it as absent.
    std::string native = NativePath(path);
    found = ::stat(native.c_str(), &st) == 0;
    inFolder = found;
    return found ? native : ResolveMissingPath(std::move(native), &inFolder);
}

} // namespace

std::string ResolvePath(std::string_view path) {
    std::string native = NativePath(path);
    if (Exists(native)) return native;
    return ResolveMissingPath(std::move(native));
}

bool FileExists(std::string_view path) {
    struct stat st {};
    bool found = false, inFolder = false;
    std::string p = ResolvePathWithStatus(path, st, found, inFolder);
    // The status already taken answers for the exact spelling; a name found in another case needs
    // a fresh look.
    if (found) return S_ISREG(st.st_mode);
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool FolderExists(std::string_view path) { return IsDir(ResolvePath(path)); }

std::vector<std::string> DirList(std::string_view pattern, int attributes) {
    std::string folder, namePattern;
    SplitPattern(pattern, folder, namePattern);
    std::vector<std::string> out;
    // A missing folder gives an empty list, not an error; Kill therefore checks the folder itself
    // in order to raise 76.
    if (!IsDir(folder)) return out;
    if (namePattern.empty()) namePattern = "*";
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        bool dir = it->is_directory(ec2);
        if (dir && !(attributes & vbDirectory)) continue;
        std::string name = it->path().filename().string();
        if (NameMatches(namePattern, name)) out.push_back(name);
    }
    // The order of directory entries is unspecified, so sorting makes it repeatable. It goes by
    // bytes: "B" comes before "a".
    std::sort(out.begin(), out.end());
    return out;
}

std::string Dir(std::string_view pattern, int attributes) {
    // Replaces whatever was left of this thread's earlier listing, so two Dir loops cannot be
    // nested. The names are read up front, and deleting files during the loop does not disturb it.
    tDirPending = DirList(pattern, attributes);
    std::reverse(tDirPending.begin(), tDirPending.end());
    return Dir();
}

std::string Dir() {
    if (tDirPending.empty()) return "";
    std::string name = std::move(tDirPending.back());
    tDirPending.pop_back();
    return name;
}

void MkDir(std::string_view path) {
    std::string p = ResolvePath(path);
    if (Exists(p)) FileError(vberr::PathFileAccessError, path);
    if (!IsDir(ParentOf(p))) FileError(vberr::PathNotFound, path);
    std::error_code ec;
    // create_directory gives false without an error when the folder already exists, which can
    // happen if another process makes it after the check above; that also raises 75.
    if (!fs::create_directory(p, ec) || ec) FileError(vberr::PathFileAccessError, path);
}

void EnsureFolder(std::string_view path) {
    std::string p = ResolvePath(path);
    if (IsDir(p)) return;
    std::error_code ec;
    fs::create_directories(p, ec);
    if (ec || !IsDir(p)) FileError(vberr::PathNotFound, path);
}

void Kill(std::string_view pattern) {
    std::string folder, namePattern;
    SplitPattern(pattern, folder, namePattern);
    if (!IsDir(folder)) FileError(vberr::PathNotFound, pattern);
    std::vector<std::string> names;
    // Unlike DirList, an empty name pattern does not stand for "*" here: a path ending in a
    // separator resolves to the folder, which is not a regular file, so nothing is deleted and 53
    // is raised.
    if (HasWildcard(namePattern)) {
        names = DirList(pattern, vbNormal);
    } else {
        std::string p = ResolvePath(pattern);
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) names.push_back(fs::path(p).filename().string());
    }
    if (names.empty()) FileError(vberr::FileNotFound, pattern);
    for (const auto& n : names) {
        std::error_code ec;
        // The first failure stops the loop; files deleted before it stay deleted.
        if (!fs::remove(fs::path(folder) / n, ec) || ec) FileError(vberr::PathFileAccessError, pattern);
    }
}

void RmDir(std::string_view path) {
    std::string p = ResolvePath(path);
    if (!IsDir(p)) FileError(vberr::PathNotFound, path);
    std::error_code ec;
    if (!fs::is_empty(p, ec) || ec) FileError(vberr::PathFileAccessError, path);
    fs::remove(p, ec);
    if (ec) FileError(vberr::PathFileAccessError, path);
}

void FileCopy(std::string_view source, std::string_view destination) {
    std::string src = ResolvePath(source);
    std::error_code ec;
    if (!fs::is_regular_file(src, ec)) FileError(IsDir(ParentOf(src)) ? vberr::FileNotFound : vberr::PathNotFound, source);
    WriteFileBytes(destination, ReadFileBytes(source));
}

void RenameFile(std::string_view oldPath, std::string_view newPath) {
    std::string from = ResolvePath(oldPath), to = ResolvePath(newPath);
    if (!Exists(from)) FileError(IsDir(ParentOf(from)) ? vberr::FileNotFound : vberr::PathNotFound, oldPath);
    // This has to be tested beforehand, because a POSIX rename silently replaces an existing file.
    if (Exists(to)) FileError(vberr::FileAlreadyExists, newPath);
    if (!IsDir(ParentOf(to))) FileError(vberr::PathNotFound, newPath);
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) FileError(vberr::PathFileAccessError, newPath);
}

long long FileLen(std::string_view path) {
    std::string p = ResolvePath(path);
    std::error_code ec;
    auto size = fs::file_size(p, ec);
    // The parent decides the number: 53 when the folder is there and only the file is not, 76 when
    // the folder itself is missing.
    if (ec) FileError(IsDir(ParentOf(p)) ? vberr::FileNotFound : vberr::PathNotFound, path);
    return static_cast<long long>(size);
}

DateValue FileDateTime(std::string_view path) {
    std::string p = ResolvePath(path);
    std::error_code ec;
    auto ft = fs::last_write_time(p, ec);
    if (ec) FileError(IsDir(ParentOf(p)) ? vberr::FileNotFound : vberr::PathNotFound, path);
    auto sys = std::chrono::file_clock::to_sys(ft);
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys));
    std::tm lt{};
    localtime_r(&t, &lt);
    // tm counts years from 1900 and months from 0: June 2024 arrives as 124 and 5, and leaves as
    // 2024 and 6.
    return MakeDate(DateParts{lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec});
}

std::string ReadFileBytes(std::string_view path) {
    std::string p = ResolvePath(path);
    if (!IsDir(ParentOf(p))) FileError(vberr::PathNotFound, path);
    std::error_code ec;
    if (!fs::exists(p, ec)) FileError(vberr::FileNotFound, path);
    // Checked before opening, since on Linux fopen can open a folder for reading and the failure
    // would come only at the first read.
    if (fs::is_directory(p, ec)) FileError(vberr::PathFileAccessError, path);
    FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) FileError(vberr::PathFileAccessError, path);
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    bool bad = std::ferror(f);
    std::fclose(f);
    if (bad) FileError(vberr::PathFileAccessError, path);
    return out;
}

Bytes ReadBinaryFile(std::string_view path) { return ToBytes(ReadFileBytes(path)); }

void WriteFileBytes(std::string_view path, std::string_view bytes) {
    struct stat st {};
    bool found = false, inFolder = false;
    std::string p = ResolvePathWithStatus(path, st, found, inFolder);
    if (!inFolder && !IsDir(ParentOf(p))) FileError(vberr::PathNotFound, path);
    // When the path was not found as written, the resolved name may still be a folder spelled in
    // another case, so it is looked at again.
    if (found ? S_ISDIR(st.st_mode) : IsDir(p)) FileError(vberr::PathFileAccessError, path);
    // The part file sits beside the target so that the rename stays within one folder and replaces
    // the old content in one step.
    std::string tmp = PartFileName(p);
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) FileError(vberr::PathFileAccessError, path);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose flushes what is still buffered, so a full disk may show only here. It stands first in
    // the expression so that the file is closed even after a failed fwrite.
    ok = (std::fclose(f) == 0) && ok;
    std::error_code ec;
    if (ok) fs::rename(tmp, p, ec);
    if (!ok || ec) {
        fs::remove(tmp, ec);
        FileError(vberr::PathFileAccessError, path);
    }
}

std::string SystemErrorWords(int error) {
    switch (error) {
    case ENOENT: return "no existe";
    case ENOTDIR: return "una parte de la ruta es un archivo";
    case EISDIR: return "es una carpeta";
    case EEXIST: return "ya existe";
    case EACCES:
    case EPERM: return "sin permiso";
    case EROFS: return "el sistema de archivos es de solo lectura";
    case ENOSPC: return "el disco está lleno";
    case EDQUOT: return "se agotó la cuota de disco";
    case ENAMETOOLONG: return "la ruta es demasiado larga";
    case ELOOP: return "la ruta da vueltas entre enlaces";
    case EBUSY:
    case ETXTBSY: return "está en uso";
    case EIO: return "error de lectura o escritura del disco";
    case EMFILE:
    case ENFILE: return "demasiados archivos abiertos";
    case ENOMEM: return "sin memoria";
    case ECONNREFUSED: return "la conexión fue rechazada";
    case ETIMEDOUT: return "la conexión no se abrió a tiempo";
    case ECONNRESET: return "la conexión se cortó";
    case EHOSTUNREACH:
    case ENETUNREACH: return "no hay ruta hasta el servidor";
    case EADDRNOTAVAIL: return "la dirección no está disponible en este equipo";
    default: return "error del sistema " + std::to_string(error);
    }
}

bool IsProcessGone(long pid) {
    // Signal 0 sends nothing and only checks that the process exists. EPERM means it runs under
    // another user, so only ESRCH counts as gone. Zero and negative ids are excluded because kill
    // takes them as groups of processes.
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

std::string PartFileName(std::string_view target) {
    static std::atomic<unsigned> counter{0};
    // The first name asked for "a.xml" by process 4120 is "a.xml.4120-0.part". The atomic counter
    // keeps the threads of one process apart.
    return std::string(target) + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".part";
}

int RemoveStalePartFiles(std::string_view folder) {
    std::error_code ec;
    fs::directory_iterator it(ResolvePath(folder), ec);
    if (ec) return 0;
    int removed = 0;
    const auto now = fs::file_time_type::clock::now();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (name.size() < 6 || name.compare(name.size() - 5, 5, ".part") != 0) continue;
        // "<target>.<pid>-<n>.part"
        const std::string stem = name.substr(0, name.size() - 5);
        const std::size_t dot = stem.rfind('.'), dash = stem.rfind('-');
        bool stale;
        // Accepts only digits, a dash and digits after the last dot. In "a.xml.4120-0" the dot is
        // at 5 and the dash at 10, so the id is "4120". Anything else is judged by its age.
        if (dot != std::string::npos && dash != std::string::npos && dash > dot + 1 && dash + 1 < stem.size() &&
            stem.find_first_not_of("0123456789", dot + 1) == dash &&
            stem.find_first_not_of("0123456789", dash + 1) == std::string::npos) {
            const long pid = std::atol(stem.substr(dot + 1, dash - dot - 1).c_str());
            // This process's own part files are left alone, as another thread may still be writing
            // them. An id since reused by a new process counts as running, so that file is kept
            // for now.
            stale = pid > 0 && pid != ::getpid() && IsProcessGone(pid);
        } else {
            std::error_code tec;
            const auto written = fs::last_write_time(it->path(), tec);
            stale = !tec && now - written > std::chrono::hours(1);
        }
        std::error_code rec;
        if (stale && fs::is_regular_file(it->path(), rec) && fs::remove(it->path(), rec)) ++removed;
    }
    return removed;
}

void WriteBinaryFile(std::string_view path, const Bytes& bytes) {
    WriteFileBytes(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void AppendFileBytes(std::string_view path, std::string_view bytes) {
    struct stat st {};
    bool found = false, inFolder = false;
    std::string p = ResolvePathWithStatus(path, st, found, inFolder);
    if (!inFolder && !IsDir(ParentOf(p))) FileError(vberr::PathNotFound, path);
    // Appends in place, creating the file if needed. There is no part file here, so a failure can
    // leave some of the bytes in the file.
    FILE* f = std::fopen(p.c_str(), "ab");
    if (!f) FileError(vberr::PathFileAccessError, path);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) FileError(vberr::PathFileAccessError, path);
}

NewFileResult CreateNewFile(std::string_view path, std::string_view bytes) {
    const std::string p = ResolvePath(path);
    // O_EXCL makes the existence test and the creation a single step. ResolvePath has already
    // turned the name into an existing spelling, if there is one, so a file differing only in case
    // also gives Exists.
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno == EEXIST ? NewFileResult::Exists : NewFileResult::NotMade;
    // A short write counts as a failure, and the incomplete file is then removed so that its name
    // becomes free again.
    bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    written = ::close(fd) == 0 && written;
    if (!written) ::unlink(p.c_str());
    return written ? NewFileResult::Created : NewFileResult::NotWritten;
}

std::string ReadAnsiTextFile(std::string_view path) { return Windows1252ToUtf8(ReadFileBytes(path)); }

void WriteAnsiTextFile(std::string_view path, std::string_view text) { WriteFileBytes(path, Utf8ToWindows1252(text)); }

void AppendAnsiText(std::string_view path, std::string_view text) { AppendFileBytes(path, Utf8ToWindows1252(text)); }

void AppendAnsiLine(std::string_view path, std::string_view line) {
    // The line and its CR LF go out in one call, so the ending is not a separate append.
    AppendFileBytes(path, Utf8ToWindows1252(line) + "\r\n");
}

} // namespace fiscora
