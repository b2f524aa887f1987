#pragma once
// The demo host of HostDemo::Create for a test's fixture, made once per test
// process and copied for each test: the schema, the demo data and the
// calculated invoices took most of a short test's time (several times more
// under the sanitizers), and a copy is a few files. The test processes of one
// build share the templates (<build>/test-output/demo-hosts, under a file
// lock): ctest runs each suite in a process of its own, and each made the
// same host again. The copy is the host
// Create would have made in `folder`: its database, host key and certificate
// files, every path the database holds (the certificates', the documents'
// folder) pointing into `folder`. The tests of HostDemo::Create itself call
// it, not this.
#include "host/HostDemo.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/TestSupport.h"

namespace fiscora::test {

class DemoHostCopy {
public:
    // What HostDemo::Create(folder, csdFolder, databaseName, cfdiVersion)
    // returns, with the same host in `folder`. A folder that already holds
    // something is left to Create itself (and its errors).
    static DemoSummary Create(const std::string& folder, const std::string& csdFolder,
                              const std::string& databaseName = HostDemo::kDatabaseName,
                              const std::string& cfdiVersion = "4.0") {
        namespace fs = std::filesystem;
        std::error_code ec;
        if (fs::exists(folder, ec) && !fs::is_empty(folder, ec))
            return HostDemo::Create(folder, csdFolder, databaseName, cfdiVersion);
        std::lock_guard<std::mutex> lock(Mutex());
        const Key key{csdFolder, databaseName, cfdiVersion};
        SharedLock shared(key);
        if (shared.Held()) {
            DemoSummary summary;
            const fs::path from = shared.Take(summary);
            return CopyTo(from, summary, folder, databaseName);
        }
        auto& made = Made();
        auto found = made.find(key);
        const auto now = std::chrono::steady_clock::now();
        if (found != made.end() && now - found->second->madeAt > kFreshFor) {
            made.erase(found);
            found = made.end();
        }
        if (found == made.end()) {
            auto t = std::make_unique<Template>();
            t->summary = HostDemo::Create((t->dir.path() / "host").string(), csdFolder, databaseName, cfdiVersion);
            t->madeAt = now;
            found = made.emplace(key, std::move(t)).first;
        }
        return CopyTo(found->second->dir.path() / "host", found->second->summary, folder, databaseName);
    }

    // Where the build's test processes share the templates of that host.
    static std::filesystem::path SharedFolder(const std::string& csdFolder, const std::string& databaseName,
                                              const std::string& cfdiVersion) {
        return SharedFolder(Key{csdFolder, databaseName, cfdiVersion});
    }

private:
    using Key = std::tuple<std::string, std::string, std::string>;
    // The demo dates some rows from the clock ("an hour ago", "ten days
    // ago"): a template is made again once it is half a minute old, so a
    // copy's dates are never further from Create's than that.
    static constexpr std::chrono::seconds kFreshFor{30};

    // The shared templates' folder of a key.
    static std::filesystem::path SharedFolder(const Key& key) {
        const std::string id = std::get<0>(key) + "\n" + std::get<1>(key) + "\n" + std::get<2>(key);
        std::string name;
        for (char c : std::get<2>(key)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return BuildDir() / "test-output" / "demo-hosts" / (name + "-" + std::to_string(std::hash<std::string>{}(id)));
    }

    static DemoSummary CopyTo(const std::filesystem::path& from, const DemoSummary& summary, const std::string& folder,
                              const std::string& databaseName) {
        namespace fs = std::filesystem;
        fs::create_directories(folder);
        fs::copy(from, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        const std::string oldPrefix = from.string(), newPrefix = fs::path(folder).string();
        RewritePaths((fs::path(folder) / databaseName).string(), oldPrefix, newPrefix);
        DemoSummary s = summary;
        for (std::string* path : {&s.databasePath, &s.hostFolder, &s.certificatePath})
            if (path->rfind(oldPrefix, 0) == 0) *path = newPrefix + path->substr(oldPrefix.size());
        return s;
    }

    // The templates the build's test processes share: one folder a key under
    // <build>/test-output/demo-hosts, held under an exclusive lock while a
    // template is checked, made or copied. A template serves only programs
    // linked after the host's library was last built, and only the code
    // that made it: it records that library's time. Where the
    // folder cannot be used, each process makes its own (as before).
    class SharedLock {
    public:
        explicit SharedLock(const Key& key) : key_(key) {
            namespace fs = std::filesystem;
            std::error_code ec;
            code_ = ComponentTime();
            if (code_ == 0) return;
            const auto exe = fs::last_write_time("/proc/self/exe", ec);
            if (ec || exe.time_since_epoch().count() < code_) return;
            dir_ = SharedFolder(key);
            fs::create_directories(dir_, ec);
            if (ec) return;
            fd_ = ::open((dir_ / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (fd_ < 0) return;
            while (::flock(fd_, LOCK_EX) != 0)
                if (errno != EINTR) {
                    ::close(fd_);
                    fd_ = -1;
                    return;
                }
        }
        ~SharedLock() {
            if (fd_ >= 0) ::close(fd_);  // closing the file lets the lock go
        }
        SharedLock(const SharedLock&) = delete;
        SharedLock& operator=(const SharedLock&) = delete;
        bool Held() const { return fd_ >= 0; }

        // The current template's host folder and summary, made first when
        // there is none fresh from this code (the ones before it go).
        std::filesystem::path Take(DemoSummary& summary) {
            namespace fs = std::filesystem;
            const long long now = NowMs();
            std::ifstream current(dir_ / "current");
            std::string made, code, folder;
            if (std::getline(current, made) && std::getline(current, code) && std::getline(current, folder) &&
                code == std::to_string(code_) && now >= std::atoll(made.c_str()) &&
                now - std::atoll(made.c_str()) <= std::chrono::milliseconds(kFreshFor).count() &&
                ReadSummary(dir_ / folder / "summary", summary) && fs::is_directory(dir_ / folder / "host"))
                return dir_ / folder / "host";
            current.close();
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(dir_, ec))
                if (e.is_directory(ec)) fs::remove_all(e.path(), ec);
            folder = "t-" + std::to_string(now) + "-" + std::to_string(::getpid());
            fs::create_directories(dir_ / folder);
            summary = HostDemo::Create((dir_ / folder / "host").string(), std::get<0>(key_), std::get<1>(key_),
                                       std::get<2>(key_));
            WriteSummary(dir_ / folder / "summary", summary);
            const fs::path next = dir_ / ("current." + std::to_string(::getpid()));
            {
                std::ofstream out(next, std::ios::trunc);
                out << now << "\n" << code_ << "\n" << folder << "\n";
                if (!out.flush()) throw std::runtime_error("the demo host's template cannot be recorded: " + next.string());
            }
            fs::rename(next, dir_ / "current");
            return dir_ / folder / "host";
        }

    private:
        static long long NowMs() {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        }
        // The build time of the host's library (HostDemo::Create's), in the
        // file clock's ticks (whose epoch may come after the times: they can
        // be below zero); 0 when this build has none: the programs then make
        // their own. Every program that copies the demo host links that
        // library, so a build links it after the library was made; the
        // component's other libraries may be made after a program that does
        // not link them (a parallel build), so their times say nothing of it.
        static long long ComponentTime() {
            namespace fs = std::filesystem;
            std::error_code ec;
            const auto t = fs::last_write_time(BuildDir() / "libfiscora_host.a", ec);
            return ec ? 0 : t.time_since_epoch().count();
        }
        static void WriteSummary(const std::filesystem::path& file, const DemoSummary& s) {
            std::ofstream out(file, std::ios::trunc);
            out.precision(17);
            out << s.databasePath << "\n" << s.hostFolder << "\n" << s.companyName << "\n" << s.companyRfc << "\n"
                << s.certificatePath << "\n" << s.customers << "\n" << s.products << "\n" << s.taxes << "\n"
                << s.invoices << "\n" << s.invoiceLines << "\n" << s.payments << "\n" << s.invoicesTotal << "\n"
                << s.invoiceLinesText.size() << "\n";
            for (const std::string& line : s.invoiceLinesText) out << line << "\n";
            if (!out.flush()) throw std::runtime_error("the demo host's template cannot be recorded: " + file.string());
        }
        static bool ReadSummary(const std::filesystem::path& file, DemoSummary& s) {
            std::ifstream in(file);
            std::size_t lines = 0;
            if (!std::getline(in, s.databasePath) || !std::getline(in, s.hostFolder) ||
                !std::getline(in, s.companyName) || !std::getline(in, s.companyRfc) ||
                !std::getline(in, s.certificatePath) ||
                !(in >> s.customers >> s.products >> s.taxes >> s.invoices >> s.invoiceLines >> s.payments >>
                  s.invoicesTotal >> lines))
                return false;
            in.ignore(1);
            s.invoiceLinesText.assign(lines, {});
            for (std::string& line : s.invoiceLinesText)
                if (!std::getline(in, line)) return false;
            return true;
        }

        Key key_;
        long long code_ = 0;
        std::filesystem::path dir_;
        int fd_ = -1;
    };

    struct Template {
        TempDir dir;
        DemoSummary summary;
        std::chrono::steady_clock::time_point madeAt;
    };
    // The templates go with the process that made them: a forked child that
    // exits leaves them to its parent.
    struct Templates {
        pid_t owner = ::getpid();
        std::map<Key, std::unique_ptr<Template>> made;
        ~Templates() {
            if (::getpid() != owner)
                for (auto& [key, t] : made) (void)t.release();
        }
    };
    static std::map<Key, std::unique_ptr<Template>>& Made() {
        static Templates templates;
        return templates.made;
    }
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    // Every text value of the database that holds the template's folder
    // holds the copy's instead (the schema has no triggers).
    static void RewritePaths(const std::string& database, const std::string& from, const std::string& to) {
        sqlite3* db = nullptr;
        if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) {
            sqlite3_close(db);
            throw std::runtime_error("the copy of the demo host cannot be opened: " + database);
        }
        std::vector<std::pair<std::string, std::string>> columns;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT m.name, p.name FROM sqlite_master m, pragma_table_info(m.name) p "
                           "WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%'",
                           -1, &st, nullptr);
        while (st && sqlite3_step(st) == SQLITE_ROW)
            columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                                 reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
        sqlite3_finalize(st);
        const auto quoted = [](const std::string& name) {
            std::string q = "\"";
            for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
            return q + "\"";
        };
        std::string failure;
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (const auto& [table, column] : columns) {
            const std::string sql = "UPDATE " + quoted(table) + " SET " + quoted(column) + " = replace(" +
                                    quoted(column) + ", ?1, ?2) WHERE typeof(" + quoted(column) +
                                    ") = 'text' AND instr(" + quoted(column) + ", ?1) > 0";
            sqlite3_stmt* up = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &up, nullptr) != SQLITE_OK) {
                failure = sqlite3_errmsg(db);
                break;
            }
            sqlite3_bind_text(up, 1, from.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(up, 2, to.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(up) != SQLITE_DONE) failure = sqlite3_errmsg(db);
            sqlite3_finalize(up);
            if (!failure.empty()) break;
        }
        sqlite3_exec(db, failure.empty() ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        if (!failure.empty()) throw std::runtime_error("the copy of the demo host: " + failure);
    }
};

} // namespace fiscora::test
