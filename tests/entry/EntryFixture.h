#pragma once
// A demo host database in a scratch folder, the thread's settings pointing at
// it as a host would set them, and a scripted user interface.
#include "core/common/ThreadSettings.h"
#include "entry/ComponentClasses.h"
#include "entry/clsMain.h"
#include "host/HostDemo.h"
#include "host/HostDemoDocuments.h"
#include "host/HostEngine.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/UserInterface.h"
#include "tests/support/DemoHostCopy.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace fiscora::test {

class EntryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        temp = std::make_unique<TempDir>();
        demo = DemoHostCopy::Create((temp->path() / "host").string(), (TestDataDir() / "csd").string());
        HostOptions o;
        o.databasePath = demo.databasePath;
        o.hostFolder = demo.hostFolder;
        engine = HostEngine::Open(o);
        HostDemoDocuments::AddSalesDocuments(*engine);
        // The batches here choose no print format unless a test does: the
        // company's mails after stamping carry the XML alone (a mail never
        // goes without a file it must carry).
        Sql("UPDATE orgBusinessEntityCFD SET ActionAfterProcessEmailPDF = 0");
        RegisterComponentClasses();
        Settings() = ThreadSettings{};
        Settings().gQuindleLib = engine;
        Settings().gConn = engine->DataLayer()->cn();
        SetComponentFolder(ResourcesDir().string());
        ui = std::make_shared<ScriptedUserInterface>();
        scope = std::make_unique<ScopedUserInterface>(ui);
        main = std::make_shared<clsMain>();
        main->CFDIBusinessEntityID(1);
        main->SoftwareType(10);
        main->SoftwareVersion("QD1.0");
        main->DocumentType = 5;
    }
    void TearDown() override {
        scope.reset();
        Settings() = ThreadSettings{};
        ResetFileLocations();
    }
    void Sql(const std::string& sql) { engine->DataLayer()->ExecuteNonQuery(sql); }

    std::unique_ptr<TempDir> temp;
    DemoSummary demo;
    std::shared_ptr<HostEngine> engine;
    std::shared_ptr<ScriptedUserInterface> ui;
    std::unique_ptr<ScopedUserInterface> scope;
    std::shared_ptr<clsMain> main;
};

} // namespace fiscora::test
