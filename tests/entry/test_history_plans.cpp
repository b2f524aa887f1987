// A document costs the same on a host with years of history: every statement
// the batch roads run against the host's database is keyed by an index. The
// roads run on a demo host with a few thousand earlier stamped documents;
// each statement's work (SQLite's virtual machine steps of one run) is read
// as it finishes, and a statement whose work grows with the history (a scan
// of docDocument or docDocumentCFD, or a search by a key every earlier
// document shares) fails the test with its query plan. No timing.
#include "tests/entry/DriverFixture.h"

#include "host/HostDataLayer.h"
#include "host/HostDemo32.h"
#include "platform/db/SqliteConnection.h"
#include "tests/support/StampedHistory.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>

namespace fiscora::test {
namespace {

constexpr int kHistoryDocuments = 4000;

// The most work each statement text did in one run while it was installed.
class StatementWork {
public:
    explicit StatementWork(sqlite3* db) : db_(db) { sqlite3_trace_v2(db_, SQLITE_TRACE_PROFILE, &Finished, this); }
    ~StatementWork() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    StatementWork(const StatementWork&) = delete;
    StatementWork& operator=(const StatementWork&) = delete;

    // The statements whose work in one run reached `limit`, each with its
    // work and query plan.
    std::string Over(int64_t limit) const {
        std::string report;
        for (const auto& [sql, steps] : most_)
            if (steps >= limit) report += std::to_string(steps) + " steps: " + sql + "\n" + Plan(sql);
        return report;
    }
    std::size_t Statements() const { return most_.size(); }

private:
    static int Finished(unsigned, void* self, void* statement, void*) {
        auto* work = static_cast<StatementWork*>(self);
        auto* st = static_cast<sqlite3_stmt*>(statement);
        const int64_t steps = sqlite3_stmt_status(st, SQLITE_STMTSTATUS_VM_STEP, 1);
        const char* sql = sqlite3_sql(st);
        // A read of the schema (is a table there?) grows with the schema's
        // objects, never with the history.
        if (!sql || std::string_view(sql).find("FROM sqlite_master") != std::string_view::npos) return 0;
        int64_t& most = work->most_[sql];
        most = std::max(most, steps);
        return 0;
    }
    std::string Plan(const std::string& sql) const {
        std::string plan;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &st, nullptr) != SQLITE_OK)
            return "  (no plan: " + std::string(sqlite3_errmsg(db_)) + ")\n";
        while (sqlite3_step(st) == SQLITE_ROW)
            plan += "  " + std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 3))) + "\n";
        sqlite3_finalize(st);
        return plan;
    }

    sqlite3* db_;
    std::map<std::string, int64_t> most_;
};

class HistoryPlans : public DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        connection = engine->Data()->Connection();
        AddStampedHistory(*connection, kHistoryDocuments);
    }
    // From here on each statement's work is read (after the test's own look-ups).
    void Watch() { work = std::make_unique<StatementWork>(connection->Handle()); }
    void TearDown() override {
        work.reset();
        DriverFixture::TearDown();
    }
    // No statement did as much work as one step per earlier document.
    void ExpectNoStatementGrowsWithHistory() {
        EXPECT_GT(work->Statements(), 0u);
        EXPECT_EQ(work->Over(kHistoryDocuments), "");
    }
    int Status(int32_t id) {
        return CLng(engine->Dlookupvalue("CFDStatusID", "docDocumentCFD", "DocumentID=" + std::to_string(id)));
    }

    std::shared_ptr<SqliteConnection> connection;
    std::unique_ptr<StatementWork> work;
};

// The 4.0 sales road with HTML and PDF, the silent road, then the
// cancellation of one document and its status.
TEST_F(HistoryPlans, SalesStampedPrintedSilentAndCancelled) {
    const int32_t printed = Id("A", "1002"), silent = Id("B", "2001");
    Watch();
    main->ShowProgress = true;
    main->AllIDs = std::to_string(printed);
    ASSERT_TRUE(main->Timbrar()) << main->ErrorDescription;
    frmProgress::Unload();
    ASSERT_EQ(Status(printed), 3);

    Sql("DELETE FROM engModulePrintFormat");
    main->ShowProgress = false;
    main->AllIDs = std::to_string(silent);
    ASSERT_TRUE(main->SDKTimbrar40()) << main->ErrorDescription;
    ASSERT_EQ(Status(silent), 3);

    Sql("UPDATE docDocument SET CancelledOn = datetime('now', 'localtime') WHERE DocumentID = " + std::to_string(silent));
    main->CFDiCancellationReasonID = "02";
    main->ShowProgress = true;
    ASSERT_TRUE(main->Timbrar()) << main->ErrorDescription;
    frmProgress::Unload();
    main->ActualizarEstatusCancelacion();
    ExpectNoStatementGrowsWithHistory();
}

// The same invoices on the 3.3 road.
TEST_F(HistoryPlans, Sales33) {
    engine->SaveDefaultValue("CFDIAnexo20", Variant("3.3"));
    engine->SaveDefaultValue("CFDIVerAnexo20", Variant("3.3"));
    Sql("DELETE FROM engModulePrintFormat");
    const int32_t id = Id("A", "1002");
    Watch();
    main->AllIDs = std::to_string(id);
    ASSERT_TRUE(main->Timbrar33()) << main->ErrorDescription;
    ASSERT_EQ(Status(id), 3);
    ExpectNoStatementGrowsWithHistory();
}

// Payment receipts: one payment of one invoice, one of several invoices.
TEST_F(HistoryPlans, PaymentReceipts) {
    Sql("DELETE FROM engModulePrintFormat");
    Watch();
    main->DocumentType = 31;
    main->AllIDs = "6801,6803";
    ASSERT_TRUE(main->Timbrar()) << main->ErrorDescription;
    EXPECT_EQ(CLng(engine->Dlookupvalue("CFDStatusID", "docDocumentCFD", "FinancialOperationID=6801")), 3);
    ExpectNoStatementGrowsWithHistory();
}

// Retention documents, interactive and silent.
TEST_F(HistoryPlans, Retentions) {
    const std::map<std::string, int32_t> ids = HostDemo::AddGlobalAndRetentionDocuments(*engine);
    Sql("UPDATE docDocument SET DateDocument = datetime('now', 'localtime', '-1 hour') WHERE FolioPrefix <> 'H'");
    Sql("DELETE FROM engModulePrintFormat");
    Watch();
    const struct {
        int16_t type;
        const char* name;
        bool silent;
    } cases[] = {{83, "ret-dividends", false}, {83, "ret-services", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        main->DocumentType = c.type;
        main->AllIDs = std::to_string(ids.at(c.name));
        main->ShowProgress = !c.silent;
        ASSERT_TRUE(c.silent ? main->SDKTimbrar40() : main->Timbrar()) << main->ErrorDescription;
        frmProgress::Unload();
        EXPECT_EQ(Status(ids.at(c.name)), 3) << Str(engine->DLookup("CFDStatusError", "docDocumentCFD", "DocumentID=" + std::to_string(ids.at(c.name))));
    }
    ExpectNoStatementGrowsWithHistory();
}

// A payroll receipt and an invoice on the 3.2 road.
TEST_F(HistoryPlans, Road32) {
    const std::map<std::string, int32_t> payroll = HostDemo32::Add(*engine);
    Sql("UPDATE docDocument SET DateDocument = datetime('now', 'localtime', '-1 hour') WHERE FolioPrefix <> 'H'");
    Sql("DELETE FROM engModulePrintFormat");
    const int32_t receipt = payroll.begin()->second, invoice = Id("A", "1002");
    Watch();
    main->DocumentType = 11;
    main->AllIDs = std::to_string(receipt);
    ASSERT_TRUE(main->Timbrar32()) << main->ErrorDescription;
    frmProgress::Unload();
    EXPECT_EQ(Status(receipt), 3);
    main->DocumentType = 5;
    main->AllIDs = std::to_string(invoice);
    ASSERT_TRUE(main->Timbrar32()) << main->ErrorDescription;
    EXPECT_EQ(Status(invoice), 3);
    ExpectNoStatementGrowsWithHistory();
}

} // namespace
} // namespace fiscora::test
