// From outside, under strace: every stamp request a run sends leaves after a
// sync of the host database's write-ahead log (the record that the request is
// going out is on disk before it leaves). A batch of sales documents marks a
// group of them in one synced transaction before the first of them goes out:
// its requests share that sync. strace comes with the Makefile's packages.
#include "tests/crash/CrashFixture.h"

#include <sqlite3.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fiscora::test {
namespace {

// What the trace shows: for each stamp request (a send that starts a POST to
// the stamping paths), how many syncs of the host's log came since the
// request before it (or the start).
struct StraceReading {
    std::vector<int> syncsBeforeEachRequest;
    // Whether everything written to the log by then was synced.
    std::vector<bool> logSyncedAtEachRequest;
    int syncsOfTheLog = 0;
};

StraceReading ReadStampTrace(const std::string& trace, const std::string& logPath) {
    static const std::regex opened(R"re(^\d+\s+openat\([^,]+, "([^"]+)".*\)\s+=\s+(\d+))re");
    static const std::regex closed(R"re(^\d+\s+close\((\d+)\))re");
    static const std::regex synced(R"re(^\d+\s+(?:fsync|fdatasync)\((\d+))re");
    static const std::regex written(R"re(^\d+\s+(?:pwrite64|write)\((\d+),)re");
    static const std::regex sent(R"re(^\d+\s+(?:sendto|write|sendmsg)\(\d+, .*"POST /[^ ]*(cfdi/Stamp|Document/Process) )re");
    StraceReading r;
    std::map<std::string, std::string> pathOfFd;
    int syncs = 0;
    bool unsynced = false;
    std::istringstream lines(trace);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, m, opened)) {
            pathOfFd[m[2]] = m[1];
        } else if (std::regex_search(line, m, closed)) {
            pathOfFd.erase(m[1]);
        } else if (std::regex_search(line, m, synced)) {
            auto it = pathOfFd.find(m[1]);
            if (it != pathOfFd.end() && it->second == logPath) {
                ++syncs;
                ++r.syncsOfTheLog;
                unsynced = false;
            }
        } else if (std::regex_search(line, m, sent)) {
            r.syncsBeforeEachRequest.push_back(syncs);
            r.logSyncedAtEachRequest.push_back(!unsynced);
            syncs = 0;
        } else if (std::regex_search(line, m, written)) {
            auto it = pathOfFd.find(m[1]);
            if (it != pathOfFd.end() && it->second == logPath) unsynced = true;
        }
    }
    return r;
}

class StampTrace : public CrashHost {};

TEST_F(StampTrace, EveryStampRequestLeavesAfterASyncOfTheHostsLog) {
    ASSERT_EQ(std::system("command -v strace >/dev/null 2>&1"), 0) << "strace is not installed (make deps installs it)";
    struct Road {
        const char* name;
        std::string args;
        std::size_t requests;
        // The requests leave after one sync of their group's marks.
        bool group = false;
    };
    const std::vector<Road> roads = {
        {"4.0 sales", "stamp --ids " + std::to_string(sales32) + "," + std::to_string(sales40) + "," +
                          std::to_string(sales33),
         3, true},
        {"3.2 payroll", "stamp --cfdi 3.2 --type 11 --ids " + std::to_string(payroll32) + "," +
                            std::to_string(payroll.at("N-3")), 2},
        {"payments", "stamp --type 31 --ids 6801,6803", 2},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        FreshCase(std::string("strace-") + std::to_string(&road - roads.data()));
        const std::string trace = (caseFolder / "trace.txt").string();
        const std::string command = "strace -f -qq -s 64 -e trace=openat,close,fsync,fdatasync,sendto,write,pwrite64,sendmsg "
                                    "-e signal=none -o '" + trace + "' " + binary.string() + " " + road.args +
                                    " --db '" + host + "' --service " + sim->BaseUrl() + " --out '" +
                                    (caseFolder / "out").string() + "'";
        // LeakSanitizer cannot stop a traced process's threads: a sanitizer
        // build's run is traced without it.
        const std::string output = TmuxSession::Shell("ASAN_OPTIONS=detect_leaks=0 FISCORA_HOME=" +
                                                      ResourcesDir().string() + " " + command + " </dev/null 2>&1");
        const StraceReading r = ReadStampTrace(ReadFileBytes(trace), host + "-wal");
        ASSERT_EQ(r.syncsBeforeEachRequest.size(), road.requests) << output;
        // A group's marks are all in the sync before its first request (the
        // power-cut tests show them there after a cut at each later step).
        // Each member then counts its own send, unsynced, as its request
        // leaves: a kill keeps that count, a power cut may lose it, and the
        // next run asks the service about every text that awaits an answer.
        const std::size_t ownSyncs = road.group ? 1 : road.requests;
        for (std::size_t i = 0; i < ownSyncs; ++i) {
            EXPECT_GT(r.syncsBeforeEachRequest[i], 0)
                << "stamp request " << i + 1 << " left without a sync of the host's log before it (" << r.syncsOfTheLog
                << " syncs of the log in the whole run)";
            if (!road.group) {
                EXPECT_TRUE(r.logSyncedAtEachRequest[i])
                    << "stamp request " << i + 1 << " left with writes to the host's log not synced yet";
            }
        }
        // The group's later requests need no sync of their own.
        if (road.group) {
            for (std::size_t i = 1; i < r.syncsBeforeEachRequest.size(); ++i) {
                EXPECT_EQ(r.syncsBeforeEachRequest[i], 0) << "stamp request " << i + 1 << " did not share its group's sync";
            }
        }
    }
}

} // namespace
} // namespace fiscora::test
