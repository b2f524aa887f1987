#pragma once
// The 3.2 road against the simulator: the demo host in a temporary folder
// with 3.2 print modules of its own, a component folder with the resources
// and the authority's mirror, the simulator on loopback (the fixed stamping
// address pointed at it, tokens handed over by the host's yield hook), a
// scripted user interface, and 3.2 documents of every kind written from the
// layout templates.
#include "cfdi_v32/clsDocument.h"
#include "core/common/ThreadSettings.h"
#include "core/common/modMain.h"
#include "core/service/ServiceExchange.h"
#include "core/stamp/StampExchange.h"
#include "host/HostDemo.h"
#include "host/HostEngine.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Shell.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"
#include "platform/xml/XsltTransformer.h"
#include "sim/StampSigner.h"
#include "tests/stamp32/Stamped32Checks.h"
#include "tests/support/SimServer.h"
#include "tests/support/TestSupport.h"
#include "tests/v32/V32Fixture.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace fiscora::test {

namespace fs = std::filesystem;

// The issue date-time of a document made now at the issuer's place (UTC-6),
// a little in the past.
inline std::string Stamp32Now(long secondsBack = 0) {
    std::time_t t = std::time(nullptr) - 6 * 3600 - 120 - secondsBack;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
    return buffer;
}

// The authority's 3.2 schemas a stamped document needs: the voucher, TFD 1.0
// and payroll 1.1.
inline std::string Stamped32Schemas() {
    return SatSchema32("3/cfdv32.xsd") + "|" + SatSchema32("TimbreFiscalDigital/TimbreFiscalDigital.xsd") + "|" +
           SatSchema32("nomina/nomina11.xsd");
}


class Stamp32Test : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    void Sql(const std::string& sql) { dl->ExecuteNonQuery(sql); }
    std::string Scalar(const std::string& sql) { return Str(dl->ExecuteScalar(sql)); }
    void SetSetting(const std::string& key, const std::string& value) { engine->SaveDefaultValue(key, Variant(value)); }

    // A host document of customer 2 (module 21, the 3.2 print format) and a
    // 3.2 document for it, written from the layout templates: 5 invoice,
    // 6 credit note, 8 fee receipt with withholdings, 11 payroll receipt.
    std::shared_ptr<clsDocument> NewDocument(int32_t id, int32_t type = 5, long secondsBack = 0);
    // A payment receipt of host payment `id` (module 22) for invoice 9001.
    std::shared_ptr<clsDocument> NewPayment(int32_t id, long secondsBack = 0);

    // The docDocumentCFD row of the document ("<null>" for Null); empty when none.
    std::map<std::string, std::string> CfdRow(const clsDocument& d);
    std::map<std::string, std::string> HostRow(const std::string& sql);
    // Every file's text under the folder (recursively), joined.
    static std::string TextUnder(const fs::path& folder);

    TempDir dir_;
    std::shared_ptr<HostEngine> engine;
    DataLayerRef dl;
    fs::path component, out, data;
    std::shared_ptr<ScriptedUserInterface> ui;
    std::unique_ptr<SimServer> sim;

private:
    ThreadSettings saved_;
    std::string previousFolder_;
};

} // namespace fiscora::test
