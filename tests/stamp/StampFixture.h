#pragma once
// The stamping road against the simulator: a reference host pointed at a
// simulator started on a free loopback port, a component folder of its own
// (templates, stylesheets, the activity log), a data root (stamping logs), a
// destination folder, the public test CSD, and builders of sealed 4.0
// documents of every kind the road carries.
#include "cfdi_v40/clsDocument40.h"
#include "core/common/ThreadSettings.h"
#include "host/HostAdditionalResources.h"
#include "platform/runtime/Files.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"
#include "platform/xml/XmlSchemaValidator.h"
#include "sim/StampSigner.h"
#include "tests/support/SimServer.h"
#include "tests/v40/test_v40b_Support.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fiscora::test {

namespace fs = std::filesystem;

// The issue date-time of a document made now at postal code 86000 (UTC-6),
// a little in the past; `secondsBack` more for re-made documents.
inline std::string FechaNow(long secondsBack = 0) {
    std::time_t t = std::time(nullptr) - 6 * 3600 - 120 - secondsBack;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
    return buffer;
}

// Whether the stamp in a stamped text verifies: the TFD's chain by the
// authority's stylesheet, SelloSAT checked with the simulator's certificate.
::testing::AssertionResult StampVerifies(const std::string& stampedXml, const std::string& simCertificateDer,
                                         const std::string& simCertificateNumber);

class StampTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A sealed invoice of host document `id` (two lines with IVA) of customer 10.
    std::shared_ptr<clsDocument40> SealedInvoice(int32_t id, long secondsBack = 0);
    std::shared_ptr<clsDocument40> SealedCreditNote(int32_t id);
    std::shared_ptr<clsDocument40> SealedPaymentReceipt(int32_t financialOperationId);
    std::shared_ptr<clsDocument40> SealedTransfer(int32_t id);
    std::shared_ptr<clsDocument40> SealedRetention(int32_t id);
    // Seals a written document; fails the test when it cannot.
    void Seal(clsDocument40& d);
    // A host document row for `id` of customer 10.
    void HostDocument(int32_t id);

    // The docDocumentCFD row of a document or payment ("<null>" for Null); empty when none.
    std::map<std::string, std::string> CfdRow(const clsDocument40& d);
    long Scalar(const std::string& sql);
    std::vector<std::string> Boxes() const;
    // Text of every file under the folder (recursively).
    static std::vector<fs::path> FilesUnder(const fs::path& folder);
    std::string StampLogText() const;
    std::string ActivityLogText() const;
    // Leaves a stamped file under test-output/stamped/.
    void KeepStamped(const std::string& name, const fs::path& file);

    std::unique_ptr<V40bHost> host;
    std::unique_ptr<SimServer> server;
    TempDir dir;
    fs::path component, data, dest;
    std::string previousComponent;
};

} // namespace fiscora::test
