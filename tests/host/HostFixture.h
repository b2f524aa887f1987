#pragma once
// A fresh demo host in a temporary folder (a copy of the one the process
// made first), shared by the host tests.
#include "host/HostDemo.h"
#include "host/HostEngine.h"
#include "tests/support/DemoHostCopy.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace fiscora::test {

class DemoHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        summary = DemoHostCopy::Create(dir.path().string(), (TestDataDir() / "csd").string());
        HostOptions o;
        o.databasePath = (dir.path() / HostDemo::kDatabaseName).string();
        engine = HostEngine::Open(o);
        dl = engine->DataLayer();
    }
    // The host opened again on its database, as a later command opens it.
    void ReopenHost() {
        engine.reset();
        dl.reset();
        HostOptions o;
        o.databasePath = (dir.path() / HostDemo::kDatabaseName).string();
        engine = HostEngine::Open(o);
        dl = engine->DataLayer();
    }
    TempDir dir;
    DemoSummary summary;
    std::shared_ptr<HostEngine> engine;
    DataLayerRef dl;
};

} // namespace fiscora::test
