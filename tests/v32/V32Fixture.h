#pragma once
// Shared fixture of the 3.2 document tests: the reference host over an
// in-memory database, the scripted user interface, and helpers that fill
// documents, lines and taxes as the 3.2 loaders do.
#include "cfdi_v32/XMLDocument.h"
#include "cfdi_v32/clsDocument.h"
#include "core/ThreadSettings.h"
#include "host/HostDemo.h"
#include "host/HostEngine.h"
#include "platform/db/SqliteConnection.h"
#include "platform/runtime/UserInterface.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace fiscora::test {

// The reference host (issuing company 1, customer 10 with host document 100)
// and a scripted user interface on this thread.
class V32HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        cn = SqliteConnection::Open(":memory:");
        HostDemo::CreateSchema(*cn);
        HostOptions options;
        options.databasePath = ":memory:";
        options.ownedBusinessEntityId = 1;
        engine = HostEngine::Open(cn, options, HostCipher(std::string(32, 'v')));
        Settings().gQuindleLib = engine;
        ui = std::make_shared<ScriptedUserInterface>();
        SetThreadUserInterface(ui);
        Sql("INSERT INTO orgBusinessEntity (BusinessEntityID, OfficialName) VALUES "
            "(1, 'Escuela Kemper Urgate'), (10, 'Transportes del Norte')");
        Sql("INSERT INTO orgCustomer (BusinessEntityID, OwnedBusinessEntityID, CustomerKey) VALUES (10, 1, 'C-10')");
        Sql("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, ModuleID, Folio, "
            "DateDocument) VALUES (100, 1, 10, 7, '1001', '2025-02-19 08:00:00')");
    }

    void TearDown() override {
        Settings().gQuindleLib.reset();
        SetThreadUserInterface(nullptr);
    }

    void Sql(const std::string& sql) { engine->DataLayer()->ExecuteNonQuery(sql); }

    std::shared_ptr<SqliteConnection> cn;
    std::shared_ptr<HostEngine> engine;
    std::shared_ptr<ScriptedUserInterface> ui;
};

} // namespace fiscora::test
