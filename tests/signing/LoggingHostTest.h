#pragma once
// A fixture of the sealing tests: the reference host (schema only) with the
// activity log switched on, set as the thread's engine, and the component's
// folder in a scratch directory.
#include "core/common/ThreadSettings.h"
#include "host/HostDemo.h"
#include "host/HostEngine.h"
#include "platform/db/SqliteConnection.h"
#include "platform/runtime/Files.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace fiscora::test {

class LoggingHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        HostOptions o;
        o.databasePath = (dir_.path() / "host.db").string();
        o.createKey = true;
        host_ = HostEngine::Open(o);
        auto cn = std::dynamic_pointer_cast<SqliteConnection>(host_->DataLayer()->cn());
        ASSERT_TRUE(cn);
        HostDemo::CreateSchema(*cn);
        host_->SaveDefaultValue("CFDILogActivated", Variant(int32_t{1}));
        previousEngine_ = Settings().gQuindleLib;
        Settings().gQuindleLib = host_;
        previousFolder_ = ComponentFolder();
        component_ = dir_.path() / "component";
        std::filesystem::create_directories(component_);
        SetComponentFolder(component_.string());
    }
    void TearDown() override {
        Settings().gQuindleLib = previousEngine_;
        SetComponentFolder(previousFolder_);
    }

    // The activity log's text ("" when nothing was logged).
    std::string Log() const {
        auto p = component_ / "LogCFDI2.txt";
        return std::filesystem::is_regular_file(p) ? ReadFileBytes(p) : std::string();
    }

    TempDir dir_;
    std::filesystem::path component_;
    std::shared_ptr<HostEngine> host_;
    HostEngineRef previousEngine_;
    std::string previousFolder_;
};

} // namespace fiscora::test
