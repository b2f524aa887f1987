// A stop as a person reads it afterwards: named by the signal that asked for
// it (a SIGTERM is no Ctrl-C anybody pressed), and counted whole, the
// payment receipts the run would have stamped among what it left.
#include "tests/cli/CliFixture.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace fiscora::test {
namespace {

class StopWords : public CliCommand {};

// The demo, its output in a file, sent SIGTERM once its first batch has
// stamped a document: it stops after the document in hand, says so in the
// words of a SIGTERM, and its count of what was left holds every document
// not stamped and every payment whose receipt was not, as a run to the end
// would have stamped them all.
TEST_F(StopWords, ASigtermStopsTheDemoAndItsCountLeavesNoReceiptOut) {
    const fs::path folder = temp->path() / "demo", log = temp->path() / "demo.log";
    fs::create_directories(folder);
    const std::string db = (folder / "fiscora-demo.db").string();
    const std::string command = "exec env FISCORA_HOME='" + ResourcesDir().string() + "' '" + binary.string() +
                                "' demo --documents 10 --db '" + db + "' --csd '" + (TestDataDir() / "csd").string() +
                                "' </dev/null >'" + log.string() + "' 2>&1";
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // A state that lasts: the first batch's first row is written.
    bool stamping = false;
    for (int i = 0; i < 6000 && !stamping; ++i) {
        stamping = fs::exists(log) && ReadFileBytes(log).find("[1/") != std::string::npos;
        if (!stamping) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string told = ReadFileBytes(log);
    ASSERT_TRUE(stamping) << told;
    ASSERT_TRUE(WIFEXITED(status)) << told;
    EXPECT_EQ(WEXITSTATUS(status), 1) << told;

    EXPECT_NE(told.find("SIGTERM (señal de terminación): el proceso se detendrá"), std::string::npos) << told;
    EXPECT_EQ(told.find("Ctrl-C"), std::string::npos) << told;

    // The count: those stamped, the one whose request the stop abandoned
    // (awaiting the service's word), and those left.
    std::smatch count, awaiting;
    ASSERT_TRUE(std::regex_search(told, count,
                                  std::regex("\\n([0-9]+) timbrados?, 0 no timbrados, [^\\n]*?([0-9]+) no procesados? "
                                             "\\(proceso detenido\\)\\n")))
        << told;
    const long waiting = std::regex_search(told, awaiting, std::regex(", ([0-9]+) esperan? respuesta del servicio"))
                             ? std::stol(awaiting[1].str())
                             : 0;
    HostOptions options;
    options.databasePath = db;
    auto host = HostEngine::Open(options);
    const auto number = [&](const std::string& sql) { return CLng(host->DataLayer()->ExecuteScalar(sql)); };
    const long documentsLeft = number(
        "SELECT COUNT(*) FROM docDocument d WHERE d.DeletedOn IS NULL AND d.CancelledOn IS NULL AND NOT EXISTS "
        "(SELECT 1 FROM docDocumentCFD c WHERE c.DocumentID = d.DocumentID AND c.FinancialOperationID = 0 AND "
        "c.CFDStatusID = 3)");
    const long receiptsLeft = number(
        "SELECT COUNT(*) FROM docFinancialOperation o WHERE o.DeletedOn IS NULL AND o.CancelledOn IS NULL AND NOT "
        "EXISTS (SELECT 1 FROM docDocumentCFD r WHERE r.FinancialOperationID = o.FinancialOperationID AND "
        "r.CFDStatusID = 3)");
    // Every payment of the demo gets its receipt in a run to the end.
    ASSERT_GT(receiptsLeft, 0) << told;
    EXPECT_EQ(std::stol(count[2].str()) + waiting, documentsLeft + receiptsLeft) << told;
    EXPECT_GT(std::stol(count[1].str()), 0) << told;
}

} // namespace
} // namespace fiscora::test
