#include "platform/db/WriteLockTrace.h"

#include "platform/db/WriteLockWait.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace fiscora {

namespace {

// The trace file, opened once per process; every line is one append, so the
// lines of several processes do not mix.
int WriteTraceFile() {
    static const int fd = [] {
        const char* path = std::getenv("FISCORA_WRITE_TRACE");
        if (!path || !*path) return -1;
        return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }();
    return fd;
}

// The command and its options' names ("stamp --all-pending --silent"):
// never a value, which may be a path, an address or a password.
const std::string& WriteTraceRunKind() {
    static const std::string kind = [] {
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string out;
        std::size_t at = 0;
        for (int i = 0; at < all.size(); ++i) {
            std::size_t end = all.find('\0', at);
            if (end == std::string::npos) end = all.size();
            std::string arg = all.substr(at, end - at);
            at = end + 1;
            if (i == 0) continue;
            if (arg.rfind("--", 0) == 0) arg = arg.substr(0, arg.find('='));
            else if (i != 1) continue;
            bool plain = !arg.empty();
            for (char c : arg) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
            if (plain) out += (out.empty() ? "" : " ") + arg;
        }
        return out;
    }();
    return kind;
}

// The statement's first words while they are words ("UPDATE docDocumentCFD",
// "DELETE FROM docDocumentToStamp"): no value of it.
std::string WriteTraceVerb(sqlite3_stmt* statement) {
    const char* sql = statement ? sqlite3_sql(statement) : nullptr;
    std::string out;
    if (!sql) return out;
    int words = 0;
    const char* p = sql;
    while (*p && words < 3) {
        while (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r') ++p;
        std::string word;
        while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_') word += *p++;
        if (word.empty()) break;
        out += (out.empty() ? "" : " ") + word;
        ++words;
    }
    return out;
}

// Where the transaction began: the return addresses inside the executable,
// as offsets addr2line reads.
std::string WriteTraceCallSite() {
    void* frames[24];
    const int n = ::backtrace(frames, 24);
    std::string out;
    for (int i = 0; i < n; ++i) {
        Dl_info info{};
        if (!::dladdr(frames[i], &info) || !info.dli_fbase) continue;
        // The executable's own frames (SQLite's library's are no help).
        if (info.dli_fname && std::string(info.dli_fname).find(".so") != std::string::npos) continue;
        char text[32];
        std::snprintf(text, sizeof text, "%s0x%lx", out.empty() ? "" : ",",
                      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(frames[i]) -
                                                 reinterpret_cast<uintptr_t>(info.dli_fbase)));
        out += text;
    }
    return out;
}

void WriteTraceAppend(const std::string& line) {
    const int fd = WriteTraceFile();
    if (fd < 0) return;
    const std::string text =
        "pid=" + std::to_string(::getpid()) + " run=\"" + WriteTraceRunKind() + "\" " + line + "\n";
    [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
}

std::string WriteTraceMs(int64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ns) / 1e6);
    return text;
}

// The trace of this thread's connection that holds the write lock now (a
// connection is used by one thread only), for `Outside`.
thread_local const WriteLockTrace* tHolding = nullptr;

} // namespace

bool WriteLockTrace::On() { return WriteTraceFile() >= 0; }

void WriteLockTrace::Note(const char* event, const std::string& figures) {
    if (On()) WriteTraceAppend(std::string("event=\"") + event + "\"" + figures);
}

void WriteLockTrace::Outside(const char* call) {
    if (!tHolding || !On()) return;
    WriteTraceAppend(std::string("event=\"inside a write transaction\" call=\"") + call + "\" first=\"" +
                     tHolding->first_ + "\" at=" + WriteTraceCallSite());
}

WriteLockTrace::WriteLockTrace(sqlite3* db, WriteLockWait* wait) : db_(db), wait_(wait) {
    sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &WriteLockTrace::Callback, this);
}

WriteLockTrace::~WriteLockTrace() {
    if (tHolding == this) tHolding = nullptr;
}

int WriteLockTrace::Callback(unsigned type, void* self, void* statement, void* nanoseconds) {
    if (type == SQLITE_TRACE_PROFILE)
        static_cast<WriteLockTrace*>(self)->Ended(static_cast<sqlite3_stmt*>(statement),
                                                  *static_cast<sqlite3_int64*>(nanoseconds));
    return 0;
}

void WriteLockTrace::Ended(sqlite3_stmt* statement, int64_t ns) {
    const bool writing = sqlite3_txn_state(db_, nullptr) == SQLITE_TXN_WRITE;
    const int64_t waited = wait_ ? wait_->TakeWaitedNs() : 0;
    if (writing && !holding_) {
        holding_ = true;
        heldSince_ = std::chrono::steady_clock::now();
        waitedNs_ = waited;
        statements_ = 0;
        first_.clear();
        site_ = WriteTraceCallSite();
        tHolding = this;
    }
    if (holding_) {
        ++statements_;
        const std::string verb = WriteTraceVerb(statement);
        if (first_.empty() && verb.rfind("BEGIN", 0) != 0 && verb.rfind("SAVEPOINT", 0) != 0) first_ = verb;
        if (writing) return;
        holding_ = false;
        if (tHolding == this) tHolding = nullptr;
        const int64_t held =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - heldSince_).count();
        WriteTraceAppend("kind=transaction first=\"" + first_ + "\" statements=" + std::to_string(statements_) +
                         " wait_ms=" + WriteTraceMs(waitedNs_) + " hold_ms=" + WriteTraceMs(held) + " end=\"" + verb +
                         "\" at=" + site_);
        return;
    }
    // A write outside a transaction holds the lock while it runs.
    if (!sqlite3_stmt_readonly(statement))
        WriteTraceAppend("kind=statement first=\"" + WriteTraceVerb(statement) + "\" statements=1 wait_ms=" +
                         WriteTraceMs(waited) + " hold_ms=" + WriteTraceMs(ns > waited ? ns - waited : 0) +
                         " end=\"autocommit\" at=" + WriteTraceCallSite());
}

} // namespace fiscora
