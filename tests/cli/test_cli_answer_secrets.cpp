// A proxy in front of the stamping service that puts the run's secrets (the
// key's password, the key container's password and the run's token) raw
// into the fields of its answers: a refusal's message, its response value
// and its headers; a failure's "ERROR:" text; the address of a redirect.
// On the 4.0, 3.3 and 3.2 roads none of them reaches a host table, the
// activity log, the stamping log or the run's output, read here apart from
// the component: every text column of every table, the log files whole, the
// streams as the run wrote them.
#include "tests/cli/CliFixture.h"

#include "core/cancel/CancellationExchange.h"
#include "tests/support/SecretLeaks.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace fiscora::test {
namespace {

// Every text of every row of every table of the SQLite file, one a line,
// named by table and column.
std::string EveryTextOfTheHost(const std::string& path) {
    sqlite3* db = nullptr;
    std::string all;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        ADD_FAILURE() << "the host's database does not open: " << path;
        return all;
    }
    std::vector<std::string> tables;
    sqlite3_stmt* list = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &list, nullptr);
    while (sqlite3_step(list) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
    sqlite3_finalize(list);
    for (const std::string& table : tables) {
        sqlite3_stmt* rows = nullptr;
        if (sqlite3_prepare_v2(db, ("SELECT * FROM \"" + table + "\"").c_str(), -1, &rows, nullptr) != SQLITE_OK) continue;
        while (sqlite3_step(rows) == SQLITE_ROW)
            for (int c = 0; c < sqlite3_column_count(rows); ++c) {
                const int type = sqlite3_column_type(rows, c);
                if (type != SQLITE_TEXT && type != SQLITE_BLOB) continue;
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(rows, c));
                all += table + "." + sqlite3_column_name(rows, c) + ": " +
                       std::string(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(rows, c))) + "\n";
            }
        sqlite3_finalize(rows);
    }
    sqlite3_close(db);
    return all;
}

// The logs of the run's data folders (the activity log and the stamping
// logs), each file's size: the logs are kept from run to run.
std::map<std::filesystem::path, std::uintmax_t> LogSizes() {
    std::map<std::filesystem::path, std::uintmax_t> sizes;
    for (const auto& root : {ResourcesDir(), ResourcesDir() / "data", ResourcesDir().parent_path() / "data"}) {
        if (!std::filesystem::exists(root)) continue;
        for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
            const bool log = e.path().filename() == "LogCFDI2.txt" ||
                             e.path().generic_string().find("/Logs/Timbrado/") != std::string::npos;
            if (e.is_regular_file() && log) sizes[e.path()] = e.file_size();
        }
    }
    return sizes;
}

// What the logs gained since `before`, read as bytes.
std::string LogsSince(const std::map<std::filesystem::path, std::uintmax_t>& before) {
    std::string gained;
    for (const auto& [file, size] : LogSizes()) {
        const auto was = before.find(file);
        const std::uintmax_t from = was == before.end() ? 0 : std::min(was->second, size);
        std::ifstream in(file, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(from));
        std::string tail(static_cast<size_t>(size - from), '\0');
        in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
        tail.resize(static_cast<size_t>(in.gcount()));
        gained += file.string() + ":\n" + tail + "\n";
    }
    return gained;
}

class AnswerSecrets : public CliCommand {};

TEST_F(AnswerSecrets, AProxyQuotingTheRunsSecretsInEveryAnswerFieldLeavesNoneAnywhere) {
    const std::string keyPassword = "12345678a";
    struct Road {
        const char* what;
        const char* version;  // the host's "CFDIAnexo20" while it is stamped
        std::string stamp;
        int32_t id;
        const char* second;   // the field of the second run: "error" or "redirect"
    };
    const Road roads[] = {
        {"4.0 invoice", "4.0", "stamp", Id("A", "1002"), "error"},
        {"3.3 invoice", "3.3", "stamp", Id("B", "2001"), "redirect"},
        {"3.2 invoice", "4.0", "stamp --cfdi 3.2", Id("B", "2003"), "error"},
    };
    std::string outputs;
    const auto logSizes = LogSizes();
    for (const Road& road : roads) {
        engine->SaveDefaultValue("CFDIAnexo20", Variant(std::string(road.version)));
        engine->SaveDefaultValue("CFDIVerAnexo20", Variant(std::string(road.version)));
        const std::string run = road.stamp + " --ids " + std::to_string(road.id) + Service() + " --out " + out.string();
        sim::SimFault echo;
        echo.kind = sim::FaultKind::SecretsEcho;
        echo.text = keyPassword + "\n" + kKeyContainerPassword + "\n{token}";

        // A refusal asking for a confirmation: its message, its response
        // value (kept in the row) and its headers carry them.
        {
            SCOPED_TRACE(std::string(road.what) + ": a refusal");
            sim::SimFault refusal;
            refusal.kind = sim::FaultKind::Refusal;
            refusal.code = "302";
            refusal.text = "Sello mal formado";
            refusal.responseValue = "https://confirmacion.example/captcha?id=7";
            sim->Sim().SetFault("TIMBRAR", refusal);
            echo.code = "StatusMessage,ResponseValue,header";
            sim->Sim().SetFault("TIMBRAR", echo);
            EXPECT_NE(Fiscora(run), 0) << output;
            EXPECT_NE(output.find("302 - Sello mal formado"), std::string::npos) << output;
            outputs += output;
        }
        // The service failing with its "ERROR:" text, or pointing elsewhere.
        {
            SCOPED_TRACE(std::string(road.what) + ": " + road.second);
            sim::SimFault error;
            error.kind = sim::FaultKind::ErrorText;
            error.text = "falla del servicio";
            if (std::string(road.second) == "error") sim->Sim().SetFault("TIMBRAR", error);
            echo.code = std::string(road.second) == "error" ? "text" : "redirect";
            sim->Sim().SetFault("TIMBRAR", echo);
            EXPECT_NE(Fiscora(run), 0) << output;
            EXPECT_NE(output.find(std::string(road.second) == "error" ? "ERROR: falla del servicio"
                                                                    : "otra direcci\xC3\xB3n"),
                      std::string::npos)
                << output;
            outputs += output;
        }
        sim->Sim().ClearFaults();
    }
    std::vector<WatchedSecret> secrets;
    for (const std::string& echoed : sim->Sim().EchoedSecrets()) secrets.push_back({echoed, echoed});
    // The key's password, the container's and each run's token.
    ASSERT_GE(secrets.size(), 3u + 5u) << "every run's token was quoted";
    const std::string logs = LogsSince(logSizes);
    EXPECT_NE(logs.find("RESPONSE"), std::string::npos) << "the stamping log was read";
    for (const auto& [where, text] : {std::pair<const char*, std::string>{"the runs' output", outputs},
                                      {"the logs", logs},
                                      {"the host's tables", EveryTextOfTheHost(demo.databasePath)}})
        for (const std::string& leak : SecretLeaks(text, secrets)) ADD_FAILURE() << leak << " in " << where;
}

} // namespace
} // namespace fiscora::test
