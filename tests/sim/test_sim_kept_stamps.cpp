// The stamps the tests leave under <build>/test-output can be verified from
// outside: each folder that keeps stamped documents keeps beside them the
// certificate of the simulator that stamped them.
#include "tests/support/SimServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace fiscora::test {
namespace {

namespace fs = std::filesystem;

TEST(KeptStamps, EveryTestOutputFolderCarriesTheCertificateOfItsStamps) {
    const fs::path root = BuildDir() / "test-output";
    if (!fs::is_directory(root)) GTEST_SKIP() << "no test output yet";
    for (const auto& e : fs::directory_iterator(root)) {
        if (!e.is_directory()) continue;
        SCOPED_TRACE(e.path().filename().string());
        EXPECT_TRUE(StampsCarryTheirCertificate(e.path()));
    }
}

TEST(KeptStamps, AStampWithoutItsCertificateIsFound) {
    TempDir dir;
    const std::string stamped =
        "<cfdi:Comprobante><cfdi:Complemento><tfd:TimbreFiscalDigital Version=\"1.1\" "
        "NoCertificadoSAT=\"99999999999999999999\"/></cfdi:Complemento></cfdi:Comprobante>";
    WriteFileBytes(dir.path() / "a.xml", stamped);
    EXPECT_FALSE(StampsCarryTheirCertificate(dir.path()));  // no certificate at all
    KeepStampCertificate(dir.path());
    EXPECT_FALSE(StampsCarryTheirCertificate(dir.path()));  // the simulator's has another number
    WriteFileBytes(dir.path() / "a.xml", "<cfdi:Comprobante/>");
    EXPECT_TRUE(StampsCarryTheirCertificate(dir.path()));   // nothing stamped
}

// Test programs running side by side keep the certificate in one folder and
// read it back: a reader sees the whole certificate, never a part of one,
// and no partial copy is left in the folder.
TEST(KeptStamps, AReaderNeverSeesHalfAKeptCertificate) {
    TempDir dir;
    const fs::path source = dir.path() / "source.cer";
    WriteFileBytes(source, std::string(4096, 'c'));
    const fs::path folder = dir.path() / "kept";
    KeepStampCertificate(source, folder);
    std::atomic<bool> stop{false};
    auto keep = [&] {
        while (!stop) KeepStampCertificate(source, folder);
    };
    std::thread one(keep), two(keep);
    int partial = 0;
    for (int i = 0; i < 2000; ++i)
        if (ReadFileBytes(folder / "sim-stamp.cer").size() != 4096) ++partial;
    stop = true;
    one.join();
    two.join();
    EXPECT_EQ(partial, 0);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"sim-stamp.cer"});
}

} // namespace
} // namespace fiscora::test
