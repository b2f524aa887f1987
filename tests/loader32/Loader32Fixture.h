#pragma once
// The demo host with the 3.2 rows (sales documents with full addresses,
// payroll receipts, payments), the thread's settings pointing at it, a
// scripted user interface, and helpers to load with the 3.2 collection,
// validate against the 3.2 schemas, seal with the test CSD and keep the
// documents under <build>/test-output/loaded32/ and sealed32/.
#include "cfdi_v32/XMLDocument.h"
#include "cfdi_v32/clsDocument.h"
#include "cfdi_v32/clsDocuments.h"
#include "core/common/ThreadSettings.h"
#include "core/stamp/SealSteps.h"
#include "entry/ComponentClasses.h"
#include "host/HostDemo.h"
#include "host/HostDemo32.h"
#include "host/HostDemoDocuments.h"
#include "host/HostEngine.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"
#include "platform/xml/XmlSchemaValidator.h"
#include "platform/xml/XsltTransformer.h"
#include "tests/signing/SealTestSupport.h"
#include "tests/support/AmountsChecker.h"
#include "tests/support/DemoCsd.h"
#include "tests/support/DemoHostCopy.h"
#include "tests/support/KeptFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace fiscora::test {

inline std::string Sat32Path(const std::string& rel) {
    return (ResourcesDir() / "sat" / "www.sat.gob.mx" / "sitio_internet" / "cfd" / rel).string();
}
// The voucher, payroll 1.1 and the school line complement.
inline std::string Loaded32Schemas() {
    return Sat32Path("3/cfdv32.xsd") + "|" + Sat32Path("nomina/nomina11.xsd") + "|" + Sat32Path("iedu/iedu.xsd") + "|" +
           Sat32Path("implocal/implocal.xsd");
}
inline ::testing::AssertionResult IsValidCfdi32(const std::string& xml) {
    if (xml.empty()) return ::testing::AssertionFailure() << "empty document";
    std::string reason;
    if (XmlSchemaValidator::Validate(xml, Loaded32Schemas(), reason)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << reason << "\n" << xml;
}

class Loader32Test : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterComponentClasses();
        // A fresh host each time: table tests set up again for every row.
        engine.reset();
        dir = std::make_unique<TempDir>();
        DemoHostCopy::Create(dir->path().string(), (TestDataDir() / "csd").string());
        HostOptions o;
        o.databasePath = (dir->path() / HostDemo::kDatabaseName).string();
        engine = HostEngine::Open(o);
        ids = HostDemoDocuments::AddSalesDocuments(*engine);
        payroll = HostDemo32::Add(*engine);
        Settings().gQuindleLib = engine;
        Settings().gSDKMode = false;
        ui = std::make_shared<ScriptedUserInterface>();
        SetThreadUserInterface(ui);
    }
    void TearDown() override {
        Settings().gQuindleLib.reset();
        Settings().gSDKMode = false;
        Settings().gFileKEY.clear();
        Settings().gFileCER.clear();
        Settings().gCSDPassword.clear();
        SetThreadUserInterface(nullptr);
    }

    std::shared_ptr<clsDocuments> Load(int16_t type, std::string list) {
        auto docs = std::make_shared<clsDocuments>();
        docs->Load(type, list);
        return docs;
    }
    // The one document of a load of `id`, which must load without a message.
    std::shared_ptr<clsDocument> LoadOne(int16_t type, int32_t id) {
        auto docs = Load(type, std::to_string(id));
        auto doc = docs->Item(Variant("ID" + std::to_string(id)));
        EXPECT_TRUE(doc) << id;
        EXPECT_TRUE(ui->CallsOf("MsgBox").empty()) << (ui->Calls().empty() ? "" : ui->Calls().front().text);
        return doc;
    }
    void Sql(const std::string& statement) { engine->DataLayer()->ExecuteNonQuery(statement); }
    // The host's view becomes a table of its present rows, which a test may change freely.
    void ViewAsTable(const std::string& view) {
        Sql("CREATE TABLE snap32 AS SELECT * FROM " + view);
        Sql("DROP VIEW " + view);
        Sql("ALTER TABLE snap32 RENAME TO " + view);
    }
    std::string Id(const std::string& name) const { return std::to_string(ids.at(name)); }
    // The message boxes shown, as "title: text".
    std::vector<std::string> Boxes() const {
        std::vector<std::string> out;
        for (const auto& c : ui->CallsOf("MsgBox")) out.push_back(c.title + ": " + c.text);
        return out;
    }

    // Seals the document with the test CSD (SHA-1, as 3.2 asks) and checks the
    // chain against the authority's stylesheet; gives the sealed text.
    std::string Seal(clsDocument& d) {
        UseDemoCsd();
        SealStepsOptions o;
        o.replaceBars = false;
        o.logCheckpoints = false;
        o.stylesheetFile = "cadenaoriginal_3_2.xslt";
        o.stylesheetMissingMessage = "No se encontró la hoja cadenaoriginal_3_2.xslt";
        o.documentType = d.DocumentType;
        o.version = "3.2";
        o.sealAttribute = "sello";
        o.certificateAttribute = "certificado";
        o.keepSealErrorText = false;
        EXPECT_TRUE(SealDocument(d, o)) << d.RespuestaError;
        const std::string chain = XsltTransformer::Transform(
            Sat32Path("3/cadenaoriginal_3_2/cadenaoriginal_3_2.xslt"), std::string_view(d.XML));
        EXPECT_EQ(d.RespuestaCFDICadenaOriginal, chain);
        // The seal is checked apart from the component: OpenSSL alone, over
        // the chain the authority's stylesheet gives.
        auto dom = XmlDocument::Create();
        EXPECT_TRUE(dom->loadXML(d.XML));
        auto root = dom->selectSingleNode("/cfdi:Comprobante");
        EXPECT_TRUE(root);
        if (root) {
            EXPECT_TRUE(OpenSslVerifies(Str(root->getAttribute("certificado")), chain, Str(root->getAttribute("sello")),
                                        signing::SealDigest::Sha1));
        }
        return d.XML;
    }

    std::unique_ptr<TempDir> dir;
    std::shared_ptr<HostEngine> engine;
    std::map<std::string, int32_t> ids;
    std::map<std::string, int32_t> payroll;
    std::shared_ptr<ScriptedUserInterface> ui;
};

} // namespace fiscora::test
