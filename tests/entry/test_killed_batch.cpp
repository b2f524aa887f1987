// A batch killed while it writes a PDF, and the run after it: every stamped
// document ends with its XML, HTML and PDF, no part file stays, and nothing is
// stamped twice, on the host's version's road and on the 3.2 road. The batch
// is a child process, the service the simulator.
#include "tests/entry/EntryFixture.h"

#include "host/HostDemo32.h"
#include "host/HostDemoPayments.h"
#include "platform/runtime/Strings.h"
#include "sim/SimFaults.h"
#include "tests/support/SimServer.h"
#include "tests/support/TmuxSession.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace fiscora::test {
namespace {

// `fiscora` with `args` in a process group of its own (so a kill takes what
// it started), its input closed, its output into `log`; its pid, or 0 when it
// could not be started.
pid_t SpawnInOwnGroup(const fs::path& binary, const std::string& args, const fs::path& log) {
    const std::string command = "exec env FISCORA_HOME='" + ResourcesDir().string() + "' '" + binary.string() + "' " +
                                args + " </dev/null >'" + log.string() + "' 2>&1";
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, "/bin/sh", nullptr, &attr, const_cast<char**>(argv), environ) != 0) child = 0;
    posix_spawnattr_destroy(&attr);
    return child;
}

// The built command run on the demo host against the simulator; the
// parameter is the road.
class KilledCommand : public EntryFixture, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        binary = BuildDir() / "cli" / "fiscora";
        if (!fs::exists(binary)) GTEST_SKIP() << "the fiscora command is not built";
        EntryFixture::SetUp();
        sim = std::make_unique<SimServer>();
    }
    void TearDown() override {
        sim.reset();
        EntryFixture::TearDown();
    }

    fs::path binary;
    std::unique_ptr<SimServer> sim;
};

// The road: the `fiscora stamp` options that choose it.
class KilledBatch : public KilledCommand {
protected:
    void SetUp() override {
        KilledCommand::SetUp();
        if (IsSkipped()) return;
        out = temp->path() / "out";
        // The 3.2 road's issuer and receiver addresses (its payroll receipts are deleted below).
        // It prints with the 3.2 form: a form of another version prints nothing.
        if (!std::string(GetParam()).empty()) {
            HostDemo32::Add(*engine);
            Sql("UPDATE engModulePrintFormat SET FileName = 'Template_CFDI_32.html' "
                "WHERE FileName = 'Template_CFDI_40.html'");
        }
        // Two invoices issued today are all --all-pending finds: the other
        // documents and the payments are deleted.
        first = Id("A", "1002");
        second = Id("B", "2003");
        Sql("UPDATE docDocument SET DateDocument = datetime('now', 'localtime', '-1 hour')");
        Sql("UPDATE docDocument SET DeletedOn = datetime('now') WHERE DocumentID NOT IN (" + std::to_string(first) +
            "," + std::to_string(second) + ")");
        Sql("UPDATE docFinancialOperation SET DeletedOn = datetime('now')");
    }
    int32_t Id(const std::string& series, const std::string& folio) {
        return CLng(engine->Dlookupvalue("DocumentID", "docDocument",
                                         "FolioPrefix='" + series + "' AND Folio='" + folio + "'"));
    }
    std::string Args() const {
        return std::string("stamp ") + GetParam() + "--all-pending --db " + demo.databasePath + " --service " + sim->BaseUrl() + " --out " +
               out.string();
    }
    std::string Column(int32_t id, const std::string& column) {
        return Str(engine->DLookup(column, "docDocumentCFD", "DocumentID=" + std::to_string(id)));
    }
    // The names in the output folder that end with `suffix` (lower case), whatever their case.
    std::vector<std::string> FilesEndingWith(const std::string& suffix) {
        std::vector<std::string> found;
        for (auto& e : fs::directory_iterator(out)) {
            const std::string name = LCase(e.path().filename().string());
            if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                found.push_back(name);
        }
        return found;
    }

    fs::path out;
    int32_t first = 0, second = 0;
};

TEST_P(KilledBatch, TheNextRunFinishesTheFilesAndStampsNothingTwice) {
    // A renderer that writes half a PDF and hangs: the batch is killed then.
    const fs::path started = temp->path() / "renderer.pid";
    const fs::path renderer = temp->path() / "hanging-renderer.sh";
    WriteFileBytes(renderer, "#!/bin/sh\nfor a; do last=$a; done\nprintf '%%PDF-1.7 half' > \"$last\"\necho $$ > '" +
                                 started.string() + "'\nexec sleep 60\n");
    fs::permissions(renderer, fs::perms::owner_all);
    engine->SaveDefaultValue("PdfRenderer", Variant(renderer.string()));

    // The batch in a process group of its own, killed with what it started.
    const pid_t child = SpawnInOwnGroup(binary, Args(), temp->path() / "killed.log");
    ASSERT_GT(child, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The renderer is at work once its pid is written whole (its line ended).
    const auto pidWritten = [&] {
        const std::string text = fs::exists(started) ? ReadFileBytes(started) : std::string();
        return !text.empty() && text.back() == '\n';
    };
    while (!pidWritten() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool rendering = pidWritten();
    ::killpg(child, SIGKILL);
    if (rendering) ::kill(static_cast<pid_t>(std::atol(ReadFileBytes(started).c_str())), SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(rendering) << ReadFileBytes(temp->path() / "killed.log");

    // Killed while rendering: the first invoice is stamped with its XML and
    // HTML, its PDF is half a part file, the second was never sent.
    ASSERT_EQ(Column(first, "CFDStatusID"), "3");
    EXPECT_NE(Column(second, "CFDStatusID"), "3");
    EXPECT_EQ(FilesEndingWith(".pdf").size(), 0u);
    ASSERT_EQ(FilesEndingWith(".part").size(), 1u);
    ASSERT_EQ(sim->Sim().Counters()["stamped"], 1);

    // The next run, with the real renderer.
    engine->DataLayer()->ExecuteNonQuery("DELETE FROM engDefaultValue WHERE DefaultKey = 'PdfRenderer'");
    const std::string output = TmuxSession::Shell("FISCORA_HOME=" + ResourcesDir().string() + " " + binary.string() +
                                                  " " + Args() + " </dev/null 2>&1; echo EXIT:$?");
    EXPECT_NE(output.find("EXIT:0"), std::string::npos) << output;
    for (const int32_t id : {first, second}) {
        SCOPED_TRACE("document " + std::to_string(id));
        EXPECT_EQ(Column(id, "CFDStatusID"), "3");
        const std::string xml = Column(id, "CFDFileXML");
        ASSERT_TRUE(xml.size() > 4 && LCase(xml.substr(xml.size() - 4)) == ".xml") << output;
        const std::string stem = xml.substr(0, xml.size() - 3);
        EXPECT_NE(ReadFileBytes(xml).find("TimbreFiscalDigital"), std::string::npos);
        EXPECT_NE(ReadFileBytes(stem + "html").find("<html"), std::string::npos);
        const std::string pdf = ReadFileBytes(stem + "pdf");
        EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
        EXPECT_NE(pdf.find("%%EOF"), std::string::npos);
    }
    EXPECT_EQ(FilesEndingWith(".part"), std::vector<std::string>{});
    EXPECT_EQ(FilesEndingWith(".pending"), std::vector<std::string>{});
    // Each invoice was stamped once, in one request.
    std::map<std::string, long> sends;
    for (const auto& stamp : sim->Sim().Stamps()) sends[stamp.documentId] += stamp.sends;
    EXPECT_EQ(sends, (std::map<std::string, long>{{std::to_string(first), 1}, {std::to_string(second), 1}}));
}

INSTANTIATE_TEST_SUITE_P(Roads, KilledBatch, ::testing::Values("", "--cfdi 3.2 "),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).empty() ? std::string("HostVersion") : std::string("Cfdi32");
                         });

// `stamp --one-receipt` of two payments killed while the service stamps
// their receipt, and the next run: each payment ends in the one receipt the
// service made, on the host's version's road (4.0 and 3.3).
class KilledOneReceipt : public KilledCommand {
protected:
    void SetUp() override {
        KilledCommand::SetUp();
        if (IsSkipped()) return;
        HostDemoPayments::ServeAs(*engine, GetParam(), "4.0");
        Sql("UPDATE docFinancialOperation SET DateOperation = datetime('now', 'localtime', '-1 hour')");
        Sql("DELETE FROM engModulePrintFormat");
    }
    std::string Args() const {
        return "stamp --type 31 --ids 6881,6882 --one-receipt --db " + demo.databasePath + " --service " +
               sim->BaseUrl() + " --out " + (temp->path() / "out").string();
    }
    std::string Column(int32_t payment, const std::string& column) {
        return Str(engine->DLookup(column, "docDocumentCFD", "FinancialOperationID=" + std::to_string(payment)));
    }
    long Requests() { return sim->Sim().Counters()["requests.TIMBRAR"]; }
};

TEST_P(KilledOneReceipt, TheNextRunPutsEachPaymentInTheOneReceiptTheServiceMade) {
    // The service holds the request until the command is killed (a hold,
    // not a pause a loaded machine may run past).
    sim::SimFault hold;
    hold.kind = sim::FaultKind::Delay;
    hold.delayMs = 1;
    sim->Sim().SetFault("TIMBRAR", hold);
    sim->Sim().HoldDelayedCalls(true);
    const pid_t child = SpawnInOwnGroup(binary, Args(), temp->path() / "killed.log");
    ASSERT_GT(child, 0);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Requests() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool held = Requests() == 1 && sim->Sim().Stamps().empty();
    ::killpg(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    sim->Sim().HoldDelayedCalls(false);
    ASSERT_TRUE(held) << "the request did not reach the service within a minute\n"
                      << ReadFileBytes(temp->path() / "killed.log");
    // The service stamps what it holds, though nobody waits for the answer.
    until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sim->Sim().Stamps().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(sim->Sim().Stamps().size(), 1u);
    const std::string uuid = sim->Sim().Stamps().front().uuid;
    for (const int32_t payment : {6881, 6882}) EXPECT_EQ(Column(payment, "CFDStatusID"), "2") << payment;

    // The same command again: the receipt the service holds, recorded on both.
    const std::string output = TmuxSession::Shell("FISCORA_HOME=" + ResourcesDir().string() + " " + binary.string() +
                                                  " " + Args() + " </dev/null 2>&1; echo EXIT:$?");
    EXPECT_NE(output.find("EXIT:0"), std::string::npos) << output;
    for (const int32_t payment : {6881, 6882}) {
        SCOPED_TRACE("payment " + std::to_string(payment));
        EXPECT_EQ(Column(payment, "CFDStatusID"), "3") << Column(payment, "CFDStatusError");
        EXPECT_EQ(Column(payment, "CFDIFolioFiscal"), uuid);
    }
    EXPECT_EQ(sim->Sim().Stamps().size(), 1u) << "no second receipt for either payment";
}

INSTANTIATE_TEST_SUITE_P(Versions, KilledOneReceipt, ::testing::Values("4.0", "3.3"),
                         [](const auto& info) { return std::string(info.param) == "3.3" ? "Cfdi33" : "Cfdi40"; });

} // namespace
} // namespace fiscora::test
