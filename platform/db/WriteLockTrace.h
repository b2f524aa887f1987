#pragma once
// A trace of who holds a database's write lock and for how long, for finding
// a transaction that keeps other runs waiting: with FISCORA_WRITE_TRACE
// naming a file, each connection appends a line there for every write
// transaction it ends (and each write statement outside one): the process,
// the command's options (their names only), the first statement's verb and
// table, how many statements ran, the time it waited for the lock, the time
// it held it, how it ended, and where it began (return addresses in the
// executable, for addr2line). No value, key or document text is written.
// Without the variable nothing is traced and nothing costs.
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace fiscora {

class WriteLockWait;

class WriteLockTrace {
public:
    // Whether the environment asks for the trace.
    static bool On();
    // Appends one line about this process (a wait that began, gave up),
    // with its figures (" name=value" pairs) when it has any.
    static void Note(const char* event, const std::string& figures = {});
    // Where a call that never belongs in a write transaction begins (a
    // render, a file made, a mail, a service call): one made while this
    // thread's connection holds the write lock appends an event "inside a
    // write transaction" with the call, the transaction's first statement
    // and where the call began. Nothing without the trace.
    static void Outside(const char* call);

    // Traces `db`'s statements (its profile trace); `wait` tells the time
    // spent waiting for the lock. Keep it alive while the handle is open.
    WriteLockTrace(sqlite3* db, WriteLockWait* wait);
    WriteLockTrace(const WriteLockTrace&) = delete;
    WriteLockTrace& operator=(const WriteLockTrace&) = delete;
    ~WriteLockTrace();

private:
    static int Callback(unsigned type, void* self, void* statement, void* nanoseconds);
    void Ended(sqlite3_stmt* statement, int64_t ns);

    sqlite3* db_;
    WriteLockWait* wait_;
    bool holding_ = false;
    std::chrono::steady_clock::time_point heldSince_{};
    int64_t waitedNs_ = 0;
    long statements_ = 0;
    std::string first_;
    std::string site_;
};

} // namespace fiscora
