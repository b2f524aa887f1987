/*
 * Gives each test its own demo host in a temporary folder and places the engine and the user
 * interface in the thread's settings, where the code under test looks for them, until the test
 * ends.
 */
#pragma once
// The demo database (HostDemo::Create) behind the thread's host engine, with
// the component's classes registered and a scripted user interface.
#include "core/common/ThreadSettings.h"
#include "entry/ComponentClasses.h"
#include "host/HostDemo.h"
#include "host/HostEngine.h"
#include "platform/runtime/UserInterface.h"
#include "tests/support/DemoHostCopy.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace fiscora::test {

class AddendaDemo : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterComponentClasses();
        DemoHostCopy::Create(dir.path().string(), (TestDataDir() / "csd").string());
        HostOptions o;
        o.databasePath = (dir.path() / HostDemo::kDatabaseName).string();
        engine = HostEngine::Open(o);
        Settings().gQuindleLib = engine;
        ui = std::make_shared<ScriptedUserInterface>();
        SetThreadUserInterface(ui);
    }
    // Clears the thread's references so that the next test on this thread does not inherit them.
    void TearDown() override {
        Settings().gQuindleLib.reset();
        SetThreadUserInterface(nullptr);
    }
    // Declared before `engine`, so it is destroyed after it: the fixture lets go of the database
    // before its folder goes.
    TempDir dir;
    std::shared_ptr<HostEngine> engine;
    std::shared_ptr<ScriptedUserInterface> ui;
};

} // namespace fiscora::test
