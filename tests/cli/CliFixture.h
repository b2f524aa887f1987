#pragma once
// The drivers' demo host with its 3.2 rows (payroll receipts included, dated
// an hour ago as the other documents: the service refuses documents older
// than 72 hours), and the built `fiscora` command run on it as a process
// against the simulator.
#include "cfdi_v32/clsDocuments.h"
#include "host/HostDemo32.h"
#include "platform/runtime/Strings.h"
#include "tests/entry/DriverFixture.h"
#include "tests/support/TmuxSession.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace fiscora::test {

// The 3.2 text the collection writes for host record `id` of kind `type`, as
// a host hands a ready XML to `stamp --cfdi 3.2 --xml`.
inline std::string Ready32Xml(int16_t type, int32_t id) {
    clsDocuments loaded;
    std::string ids = std::to_string(id);
    loaded.Load(type, ids);
    EXPECT_EQ(loaded.Count(), 1);
    return loaded.Count() == 1 ? loaded.Item(Variant(int32_t{1}))->XML : std::string();
}

class CliHost : public DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        payroll = HostDemo32::Add(*engine);
        Sql("UPDATE docDocument SET DateDocument = datetime('now', 'localtime', '-1 hour') WHERE DocumentTypeID = 11");
        // No print formats: the XML road alone keeps the runs quick, and the
        // company's mails carry the XML alone (a mail never goes without a
        // file it must carry).
        Sql("DELETE FROM engModulePrintFormat");
        Sql("UPDATE orgBusinessEntityCFD SET ActionAfterProcessEmailPDF = 0");
    }
    // A receipt the host stamped before this run: its stamp is in its row,
    // its files are not kept.
    void StampedBefore(const std::string& name) {
        Sql("INSERT INTO docDocumentCFD (DocumentID, CFDDocumentID, CFDStatusID, Anexo20Ver, CFDIFolioFiscal, "
            "CFDIFechaCertificacion, CFDIFechaExpedicion, PAC) VALUES (" + std::to_string(payroll.at(name)) +
            ", 3205, 3, '3.2', '0b6c1e2d-7a3f-4e51-9c8d-2f4a6b8c0d1e', '2024-05-31T18:02:10', '2024-05-31T18:00:00', 4)");
    }
    std::string Cfd(int32_t id, const std::string& column) {
        return Str(engine->DLookup(column, "docDocumentCFD", "DocumentID=" + std::to_string(id)));
    }
    std::string Db() const { return " --db " + demo.databasePath; }
    std::string Service() const { return Db() + " --service " + sim->BaseUrl(); }

    std::map<std::string, int32_t> payroll;
};

// The command run as a process, its input closed, its output not a terminal.
class CliCommand : public CliHost {
protected:
    // A demo invoice on each version's road, with the commands that stamp
    // and cancel it there.
    struct CancelRoad {
        const char* version;
        int32_t id;
        std::string stamp, cancel;
    };
    std::vector<CancelRoad> CancelRoads() {
        return {
            {"4.0", Id("A", "1003"), "stamp", "cancel --reason 02"},
            {"3.3", Id("B", "2003"), "stamp", "cancel --cfdi 3.3 --reason 02"},
            {"3.2", Id("A", "1002"), "stamp --cfdi 3.2", "cancel --cfdi 3.2"},
        };
    }
    void SetUp() override {
        binary = BuildDir() / "cli" / "fiscora";
        if (!std::filesystem::exists(binary)) GTEST_SKIP() << "the fiscora command is not built";
        CliHost::SetUp();
        // The desktop's opener: records each file it is asked to open.
        bin = temp->path() / "bin";
        opened = temp->path() / "opened.txt";
        std::filesystem::create_directories(bin);
        WriteFileBytes(bin / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + opened.string() + "'\n");
        std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    }
    // Runs the command; its exit code, its output (both streams) in `output`.
    int Fiscora(const std::string& args) {
        const std::string cmd = "PATH=" + bin.string() + ":$PATH " + environment + "FISCORA_HOME=" +
                                ResourcesDir().string() + " " + binary.string() + " " + args +
                                " </dev/null 2>&1; echo EXIT:$?";
        output = TmuxSession::Shell(cmd);
        const size_t at = output.rfind("EXIT:");
        return at == std::string::npos ? -1 : std::atoi(output.c_str() + at + 5);
    }
    // Runs the command as a process and kills it (SIGKILL) once the service
    // counted one more request under `counter` ("requests.TIMBRAR"), while
    // a pause set on that action holds the request at the service. True
    // when the run was killed (it had not ended by itself).
    bool KillOnceRequested(const std::string& args, const std::string& counter) {
        const long before = sim->Sim().Counters()[counter];
        const std::string command = "exec env FISCORA_HOME='" + ResourcesDir().string() + "' '" + binary.string() +
                                    "' " + args + " </dev/null >/dev/null 2>&1";
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        pid_t child = 0;
        if (posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (sim->Sim().Counters()[counter] == before && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFSIGNALED(status);
    }
    // The files the opener was given, once `count` are there (the opener runs
    // detached from the command, so its lines may come a moment later).
    std::vector<std::string> Opened(std::size_t count) {
        std::vector<std::string> lines;
        for (int tries = 0; tries < 100; ++tries) {
            lines.clear();
            if (std::filesystem::exists(opened))
                for (const auto& line : Split(ReadFileBytes(opened), "\n"))
                    if (!line.empty()) lines.push_back(line);
            if (lines.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return lines;
    }

    std::filesystem::path binary, bin, opened;
    std::string output;
    // Variables the command runs with besides its own ("FISCORA_TZ=Asia/Tokyo "), each followed by a blank.
    std::string environment;
};

} // namespace fiscora::test
