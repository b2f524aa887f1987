/*
 * Gives a model test its own database, engine and thread settings, and undoes the thread-wide part
 * afterwards. SetUp builds the schema on one connection, adds the tables and columns the tests
 * rely on, opens the engine over that same connection and then publishes it in
 * Settings().gQuindleLib. Model code that looks up the host through those settings therefore
 * reaches the rows a test writes or reads with Scalar and Exec. TearDown puts the earlier engine
 * back, so tests sharing a thread do not see each other's host.
 */
#pragma once
// A reference host over a fresh in-memory SQLite database, set as the thread's
// host engine for the test, with a scripted user interface.
//
// Tables of the persisted lines that the host schema does not hold are
// created here, with the columns the lines read and write. Each of them gets
// one host-only column (`CreatedBy`), so the tests see what a line's Save
// does to columns it does not know.
#include "core/common/ThreadSettings.h"
#include "host/HostDemo.h"
#include "host/HostEngine.h"
#include "platform/db/SqliteConnection.h"
#include "platform/runtime/UserInterface.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace fiscora {

// Runs after the host schema. IF NOT EXISTS leaves a table the schema already made untouched, so
// the columns listed here count only for tables it lacks. The view uses inner joins: a tax type's
// row drops out when its engTaxItem or the matching engTax row is missing, so a test must fill all
// three tables to see a line.
inline const char* kModelTables = R"SQL(
CREATE TABLE IF NOT EXISTS docDocumentTaxDetail (
    DocumentTaxDetailID INTEGER PRIMARY KEY AUTOINCREMENT,
    ID             INTEGER,
    DocumentID     INTEGER NOT NULL DEFAULT 0,
    DocumentItemID INTEGER NOT NULL DEFAULT 0,
    TaxItemID      INTEGER NOT NULL DEFAULT 0,
    TaxName        TEXT,
    Amount         MONEY NOT NULL DEFAULT 0,
    Retention      BIT NOT NULL DEFAULT 0,
    TaxBase        MONEY NOT NULL DEFAULT 0,
    Recargo        BIT NOT NULL DEFAULT 0,
    TaxTypeID      INTEGER NOT NULL DEFAULT 0,
    RegionalTaxID  INTEGER NOT NULL DEFAULT 0,
    TaxAmount      MONEY NOT NULL DEFAULT 0,
    ShowTaxID      INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS docDocumentTaxLocal (
    ID                  INTEGER PRIMARY KEY AUTOINCREMENT,
    DocumentID          INTEGER NOT NULL DEFAULT 0,
    TaxTypeTRID         INTEGER NOT NULL DEFAULT 0,
    TaxName             TEXT,
    TaxPerc             REAL NOT NULL DEFAULT 0,
    BaseAmountConceptID INTEGER NOT NULL DEFAULT 0,
    BaseAmount          MONEY NOT NULL DEFAULT 0,
    TaxAmount           MONEY NOT NULL DEFAULT 0,
    TaxOrder            INTEGER NOT NULL DEFAULT 0,
    TaxItemID           INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS docDocumentItemRetention (
    DocumentItemRetentionID INTEGER PRIMARY KEY AUTOINCREMENT,
    DocumentID              INTEGER NOT NULL DEFAULT 0,
    RetentionTaxTypeID      TEXT,
    RetentionPaymentTypeID  TEXT,
    BaseTaxAmount           MONEY NOT NULL DEFAULT 0,
    TaxWithheld             MONEY NOT NULL DEFAULT 0,
    Comments                TEXT
);
CREATE TABLE IF NOT EXISTS docComplementRetentionItems (
    ComplementRetentionItemID INTEGER PRIMARY KEY AUTOINCREMENT,
    ComplementRetentionID     INTEGER NOT NULL,
    ServiceDate               DATETIME,
    ServiceSubTypeID          TEXT,
    RFCAuthorizedThirdParty   TEXT,
    PaymentFormID             TEXT,
    PriceExcludingVAT         MONEY NOT NULL DEFAULT 0,
    VATRate                   REAL NOT NULL DEFAULT 0,
    VATAmount                 MONEY NOT NULL DEFAULT 0,
    CommissionBase            MONEY NOT NULL DEFAULT 0,
    PctComission              REAL NOT NULL DEFAULT 0,
    CommissionAmount          MONEY NOT NULL DEFAULT 0,
    GovernmentContribution    MONEY NOT NULL DEFAULT 0,
    StateID                   TEXT
);
CREATE TABLE IF NOT EXISTS engTax (
    TaxID   INTEGER PRIMARY KEY,
    TaxName TEXT
);
CREATE TABLE IF NOT EXISTS engTaxType (
    TaxTypeID   INTEGER PRIMARY KEY,
    TaxTypeName TEXT
);
CREATE TABLE IF NOT EXISTS engTaxItem (
    TaxItemID     INTEGER PRIMARY KEY,
    TaxID         INTEGER NOT NULL,
    TaxPerc       REAL NOT NULL DEFAULT 0,
    TaxAmount     MONEY NOT NULL DEFAULT 0,
    Retention     BIT NOT NULL DEFAULT 0,
    Recargo       BIT NOT NULL DEFAULT 0,
    IVASobreIEPS  BIT NOT NULL DEFAULT 0,
    RegionalTaxID INTEGER NOT NULL DEFAULT 0,
    ShowTaxID     INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS engTaxTypeItem (
    TaxTypeID INTEGER NOT NULL,
    TaxItemID INTEGER NOT NULL
);
CREATE VIEW IF NOT EXISTS vwOrvanTaxTypeDetail AS
    SELECT engTaxTypeItem.TaxTypeID, engTaxItem.TaxItemID, engTaxItem.TaxPerc, engTaxItem.Retention,
           engTaxItem.Recargo, engTax.TaxName
    FROM engTaxTypeItem INNER JOIN engTaxItem ON engTaxTypeItem.TaxItemID = engTaxItem.TaxItemID
                        INNER JOIN engTax ON engTaxItem.TaxID = engTax.TaxID;
)SQL";

class ModelHostTest : public ::testing::Test {
protected:
    // The order matters: the tables must exist before the column check, and the engine is
    // published last, once its database is complete.
    void SetUp() override {
        // SQLite gives every ":memory:" connection a separate database, so the engine is handed
        // this connection; a second one opened by path would see no tables.
        cn = SqliteConnection::Open(":memory:");
        HostDemo::CreateSchema(*cn);
        cn->RunScript(kModelTables);
        for (const char* table : {"docDocumentTaxDetail", "docDocumentTaxLocal", "docDocumentItemRetention",
                                  "docComplementRetentionItems"}) {
            // ADD COLUMN fails in SQLite when the column exists, so the table's columns are
            // searched first and the statement runs only if CreatedBy is absent.
            bool has = false;
            for (const auto& c : cn->TableColumns(table)) has = has || c == "CreatedBy";
            if (!has) cn->RunScript(std::string("ALTER TABLE ") + table + " ADD COLUMN CreatedBy TEXT;");
        }
        HostOptions options;
        options.databasePath = ":memory:";
        engine = HostEngine::Open(cn, options, HostCipher(std::string(32, 'm')));
        // Must be read before the next line overwrites the setting, or TearDown would restore this
        // test's own engine.
        previous_ = Settings().gQuindleLib;
        Settings().gQuindleLib = engine;
    }
    void TearDown() override { Settings().gQuindleLib = previous_; }

    // The first column of the first row of a statement in the host's dialect.
    Variant Scalar(const std::string& sql) { return engine->DataLayer()->ExecuteScalar(sql); }
    long Exec(const std::string& sql) { return engine->DataLayer()->ExecuteNonQuery(sql); }

    std::shared_ptr<SqliteConnection> cn;
    std::shared_ptr<HostEngine> engine;
    // Declared before uiScope because members are initialised in declaration order and the scope
    // takes this pointer. They are destroyed in reverse, so the scope ends while the scripted
    // interface still exists. The scope is in force from the fixture's construction, before SetUp,
    // until after TearDown.
    std::shared_ptr<ScriptedUserInterface> ui = std::make_shared<ScriptedUserInterface>();
    ScopedUserInterface uiScope{ui};

private:
    HostEngineRef previous_;
};

} // namespace fiscora
