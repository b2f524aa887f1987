// The stamps the tests leave under <build>/test-output can be verified from
// outside: each folder that keeps stamped documents keeps beside them the
// certificate of the simulator that stamped them.
#include "tests/support/SimServer.h"

#include <gtest/gtest.h>

#include <filesystem>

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

} // namespace
} // namespace fiscora::test
