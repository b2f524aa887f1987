// The simulator's store under many handlers at once: its write-ahead logs are
// copied into the databases outside the store's lock, and neither a stamp nor
// its remote copy is lost on the way, nor does a log grow without bound.
#include "sim/SimStore.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace fiscora;

namespace {

sim::StoredStamp StoreTestStamp(int n, const std::string& xml) {
    sim::StoredStamp s;
    const std::string id = std::to_string(n);
    s.record.uuid = "UUID-" + id;
    s.record.sealHash = "SEAL-" + id;
    s.record.documentId = id;
    s.record.businessEntityId = "1";
    s.record.issuerRfc = "EKU9003173C9";
    s.record.receiverRfc = "XAXX010101000";
    s.record.total = "116.00";
    s.record.version = "4.0";
    s.record.certificationDate = "2026-12-12T10:00:00";
    s.stampedXml = xml + "<!--" + id + "-->";
    s.serie = "A";
    s.folio = id;
    s.expeditionDate = "2026-12-12T09:00:00";
    return s;
}

std::uintmax_t StoreTestFileSize(const fs::path& p) {
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    return ec ? 0 : size;
}

} // namespace

TEST(SimStoreTest, ManyWritersKeepEveryStampAndTheLogsBounded) {
    test::TempDir dir;
    constexpr int kThreads = 4, kEach = 400;
    // A stamped document of a few pages, as the service stores them.
    const std::string xml(12000, 'x');
    {
        sim::SimStore store(dir.path().string());
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t)
            writers.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    const int n = t * kEach + i;
                    store.InsertStamp(StoreTestStamp(n, xml));
                    store.LogRequest("2026-12-12T10:00:00Z", "cfdi/Stamp", "TIMBRAR", std::to_string(n), "stamped", 1);
                    // Readers in between, as the handlers' look-ups for re-sends.
                    if (i % 16 == 0) {
                        EXPECT_TRUE(store.FindBySeal("SEAL-" + std::to_string(n)).has_value());
                    }
                }
            });
        for (auto& w : writers) w.join();
        // About 16 MB went through the stamp log: copied into the database as
        // it grew, it never held more than a few thousand pages.
        const auto walBound = static_cast<std::uintmax_t>(6000) * (4096 + 24);
        EXPECT_LT(StoreTestFileSize(dir.path() / "sim.db-wal"), walBound);
        EXPECT_LT(StoreTestFileSize(dir.path() / "CFD2.db-wal"), walBound);
    }
    // Opened again: every stamp, with its document, and every remote copy.
    sim::SimStore again(dir.path().string());
    for (int n : {0, 1, kEach - 1, kEach, 2 * kEach + 7, kThreads * kEach - 1}) {
        auto found = again.FindByUuid("UUID-" + std::to_string(n));
        ASSERT_TRUE(found.has_value()) << n;
        EXPECT_EQ(found->stampedXml, xml + "<!--" + std::to_string(n) + "-->");
    }
    EXPECT_EQ(again.AllStamps().size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(again.Query("SELECT COUNT(*) AS n FROM Request")[0]["n"], std::to_string(kThreads * kEach));
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    std::string error;
    ASSERT_TRUE(again.RunRemoteQuery("CFD2", "SELECT COUNT(*) FROM docDocumentCFD", columns, rows, error)) << error;
    EXPECT_EQ(rows.at(0).at(0), std::to_string(kThreads * kEach));
}
