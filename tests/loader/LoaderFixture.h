#pragma once
// A demo host with the loader's demo documents, the thread's settings pointing
// at it, a scripted user interface, and helpers to load, validate and keep
// the loaded documents under <build>/test-output/loaded/.
#include "cfdi_v40/clsDocuments40.h"
#include "core/common/ThreadSettings.h"
#include "entry/ComponentClasses.h"
#include "host/HostDemo.h"
#include "host/HostDemoDocuments.h"
#include "host/HostEngine.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlSchemaValidator.h"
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

inline std::string SatSchemaPath(const std::string& rel) {
    return (ResourcesDir() / "sat" / "www.sat.gob.mx" / "sitio_internet" / "cfd" / rel).string();
}

// The schemas a loaded sales document is checked against: CFDI 4.0 and the
// complements that can stand inside its concepts.
inline std::string LoadedDocumentSchemas() {
    return SatSchemaPath("4/cfdv40.xsd") + "|" + SatSchemaPath("iedu/iedu.xsd");
}

inline ::testing::AssertionResult IsValidCfdi(const std::string& xml) {
    if (xml.empty()) return ::testing::AssertionFailure() << "empty document";
    std::string reason;
    if (XmlSchemaValidator::Validate(xml, LoadedDocumentSchemas(), reason)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << reason << "\n" << xml;
}

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterComponentClasses();
        DemoHostCopy::Create(dir.path().string(), (TestDataDir() / "csd").string());
        HostOptions o;
        o.databasePath = (dir.path() / HostDemo::kDatabaseName).string();
        engine = HostEngine::Open(o);
        ids = HostDemoDocuments::AddSalesDocuments(*engine);
        // The issuer's service token is at hand: the date-time step asks no one
        // for it (and, with no date-time service installed, answers empty).
        engine->SetVentaroDLL_TokenRFC(HostDemo::kCompanyRfc);
        engine->SetVentaroDLL_Token("test-token");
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

    // Loads the documents of the id list as sales documents.
    std::shared_ptr<clsDocuments40> LoadIds(std::string list, int16_t type = 5) {
        auto docs = std::make_shared<clsDocuments40>();
        docs->Load(type, list);
        return docs;
    }
    std::shared_ptr<clsDocument40> LoadOne(const std::string& name) {
        const int32_t id = ids.at(name);
        auto docs = LoadIds(std::to_string(id));
        EXPECT_EQ(docs->RespuestaError, "");
        auto doc = docs->Item(Variant("ID" + std::to_string(id)));
        EXPECT_TRUE(doc) << name;
        return doc;
    }
    DataLayerRef Data() { return engine->DataLayer(); }
    void Sql(const std::string& statement) { engine->DataLayer()->ExecuteNonQuery(statement); }

    // The message boxes shown so far.
    std::vector<std::string> Messages() const {
        std::vector<std::string> out;
        for (const auto& c : ui->Calls())
            if (c.kind == "MsgBox") out.push_back(c.title + ": " + c.text);
        return out;
    }

    TempDir dir;
    std::shared_ptr<HostEngine> engine;
    std::map<std::string, int32_t> ids;
    std::shared_ptr<ScriptedUserInterface> ui;
};

// Leaves the loaded document's XML under <build>/test-output/loaded/<name>.xml.
// A document is kept with its complement in place, and holds what it declares.
inline void KeepLoaded(const std::string& name, const std::string& xml) {
    EXPECT_TRUE(HoldsWhatItDeclares(xml)) << name;
    WriteFileBytes(OutputDir("loaded") / (name + ".xml"), xml);
}

} // namespace fiscora::test
