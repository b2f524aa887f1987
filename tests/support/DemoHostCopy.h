#pragma once
// The demo host of HostDemo::Create for a test's fixture, made once per test
// process and copied for each test: the schema, the demo data and the
// calculated invoices took most of a short test's time (several times more
// under the sanitizers), and a copy is a few files. The copy is the host
// Create would have made in `folder`: its database, host key and certificate
// files, every path the database holds (the certificates', the documents'
// folder) pointing into `folder`. The tests of HostDemo::Create itself call
// it, not this.
#include "host/HostDemo.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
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
        auto& made = Made();
        auto found = made.find(key);
        // The demo dates some rows from the clock ("an hour ago", "ten days
        // ago"): a template is made again once it is half a minute old, so a
        // copy's dates are never further from Create's than that.
        const auto now = std::chrono::steady_clock::now();
        if (found != made.end() && now - found->second->madeAt > std::chrono::seconds(30)) {
            made.erase(found);
            found = made.end();
        }
        if (found == made.end()) {
            auto t = std::make_unique<Template>();
            t->summary = HostDemo::Create((t->dir.path() / "host").string(), csdFolder, databaseName, cfdiVersion);
            t->madeAt = now;
            found = made.emplace(key, std::move(t)).first;
        }
        const Template& t = *found->second;
        const fs::path from = t.dir.path() / "host";
        fs::create_directories(folder);
        fs::copy(from, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        const std::string oldPrefix = from.string(), newPrefix = fs::path(folder).string();
        RewritePaths((fs::path(folder) / databaseName).string(), oldPrefix, newPrefix);
        DemoSummary s = t.summary;
        for (std::string* path : {&s.databasePath, &s.hostFolder, &s.certificatePath})
            if (path->rfind(oldPrefix, 0) == 0) *path = newPrefix + path->substr(oldPrefix.size());
        return s;
    }

private:
    using Key = std::tuple<std::string, std::string, std::string>;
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
