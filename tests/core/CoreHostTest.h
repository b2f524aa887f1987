#pragma once
// A reference host over a fresh in-memory SQLite database, set as the
// thread's host engine and connection, with a scripted user interface and a
// temporary component folder and data root.
#include "core/common/ThreadSettings.h"
#include "host/HostCipher.h"
#include "host/HostDemo.h"
#include "host/HostEngine.h"
#include "platform/db/SqliteConnection.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/UserInterface.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace fiscora::test {

class CoreHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        cn = SqliteConnection::Open(":memory:");
        HostDemo::CreateSchema(*cn);
        HostOptions options;
        options.databasePath = ":memory:";
        engine = HostEngine::Open(cn, options, HostCipher(std::string(32, 'k')));
        saved_ = Settings();
        Settings() = ThreadSettings{};
        Settings().gQuindleLib = engine;
        Settings().gConn = cn;
        component = dir.path() / "component";
        std::filesystem::create_directories(component);
        SetComponentFolder(component.string());
        SetDataRoot((dir.path() / "data").string());
        SetSelectedDocumentID(0);
    }
    void TearDown() override {
        Settings() = saved_;
        ResetFileLocations();
        SetSelectedDocumentID(0);
    }

    // Runs a statement in the host's dialect.
    long Exec(const std::string& sql) { return engine->DataLayer()->ExecuteNonQuery(sql); }
    void SetSetting(const std::string& key, const Variant& value) { engine->SaveDefaultValue(key, value); }
    // The message boxes shown so far.
    std::vector<ScriptedUserInterface::Call> Boxes() const { return ui->CallsOf("MsgBox"); }

    TempDir dir;
    std::filesystem::path component;
    std::shared_ptr<SqliteConnection> cn;
    std::shared_ptr<HostEngine> engine;
    std::shared_ptr<ScriptedUserInterface> ui = std::make_shared<ScriptedUserInterface>();
    ScopedUserInterface uiScope{ui};

private:
    ThreadSettings saved_;
};

} // namespace fiscora::test
