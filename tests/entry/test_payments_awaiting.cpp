// Payments whose receipt was sent to be stamped and whose answer never came,
// met again by the multi-payment driver (3.3 and 4.0 alike): the service may
// already hold a stamp for them, so only the receipt that was sent may go
// again, and only to the payments it covers. A selection that would build a
// new receipt for such a payment, or write the resent receipt's outcome onto
// a payment it does not cover, is refused before anything is sent or written.
#include "tests/entry/DriverFixture.h"

#include "host/HostDemoPayments.h"
#include "platform/db/Recordset.h"
#include "platform/db/SqliteConnection.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"
#include "sim/SimFaults.h"
#include "sim/StampService.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fiscora::test {
namespace {

class AwaitingPayments : public DriverFixture, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        HostDemoPayments::ServeAs(*engine, GetParam(), "4.0");
        Sql("UPDATE docFinancialOperation SET DateOperation = datetime('now', 'localtime', '-1 hour')");
        Sql("DELETE FROM engModulePrintFormat");
    }
    // The payments' stamp rows: status, UUID and error by payment.
    std::map<int, std::string> PaymentRows() {
        std::map<int, std::string> rows;
        auto dl = engine->DataLayer();
        auto rs = dl->GetRecordset(
            "SELECT FinancialOperationID, CFDStatusID, CFDIFolioFiscal, CFDStatusError FROM docDocumentCFD "
            "WHERE FinancialOperationID > 0");
        for (; !rs->Eof(); rs->MoveNext())
            rows[CLng(rs->Value("FinancialOperationID"))] = Str(rs->Value("CFDStatusID")) + "|" +
                                                           Str(rs->Value("CFDIFolioFiscal")) + "|" +
                                                           Str(rs->Value("CFDStatusError"));
        dl->Dispose(rs);
        return rows;
    }
    std::string Column(int operation, const std::string& column) {
        return Str(engine->DLookup(column, "docDocumentCFD", "FinancialOperationID=" + std::to_string(operation)));
    }
    long Requests() { return sim->Sim().Counters()["requests.TIMBRAR"]; }
    long Stamps() { return static_cast<long>(sim->Sim().Stamps().size()); }

    // Stamps `ids` as one receipt (or each alone through the batch driver)
    // and loses the answer after the service stamped; the stamp's UUID.
    std::string SendAndLose(const std::string& ids, bool alone) {
        sim::SimFault f;
        f.kind = sim::FaultKind::LostAfterStamp;
        sim->Sim().SetFault("TIMBRAR", f);
        main->AllIDs = ids;
        if (alone) {
            main->DocumentType = 31;
            main->ShowProgress = false;
            main->Timbrar();
        } else {
            main->TimbrarNPagos();
        }
        sim->Sim().ClearFaults();
        EXPECT_FALSE(sim->Sim().Stamps().empty());
        return sim->Sim().Stamps().empty() ? "" : sim->Sim().Stamps().back().uuid;
    }
};

TEST_P(AwaitingPayments, OnlyTheReceiptThatWasSentGoesAgainAndOnlyToItsPayments) {
    const std::string several = "El cobro ID6881 espera la respuesta del timbrado de los cobros 6881,6882; "
                                "vuelva a timbrar esos cobros juntos antes de timbrar otra selección";
    struct Case {
        const char* name;
        std::string sent;        // the receipt whose answer was lost
        bool sentAlone;          // sent through the one-payment road
        std::string selection;   // then given to the multi-payment driver
        std::string refusal;     // "" when the selection goes
    };
    const std::vector<Case> cases = {
        // 6801 comes first: without the refusal a new receipt would stamp 6881 and 6882 again.
        {"a further payment awaits, the first does not", "6881,6882", false, "6801,6881,6882", several},
        // The resent receipt does not cover 6803, which would be marked stamped by it.
        {"the first awaits, a payment added", "6881,6882", false, "6881,6882,6803", several},
        {"the first awaits, a payment left out", "6881,6882", false, "6881", several},
        {"a payment sent alone, then with another", "6881", true, "6881,6882",
         "El cobro ID6881 espera la respuesta de su timbrado; vuelva a timbrarlo solo antes de timbrar otra "
         "selección"},
        {"a further payment written with a leading zero", "6881,6882", false, "6801,06881,6882", several},
        {"the same payments in another order", "6881,6882", false, " 6882, 6881 ,", ""},
        // The database reads "06881" as 6881: the outcome reaches 6882 too.
        {"the same payments written with leading zeros", "6881,6882", false, "06881,006882", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const std::string lost = SendAndLose(c.sent, c.sentAlone);
        for (const auto& id : Split(c.sent, ","))
            ASSERT_EQ(Column(std::stoi(id), "CFDStatusID"), "2") << id << " " << Column(std::stoi(id), "CFDStatusError");
        const auto rowsBefore = PaymentRows();
        const long requests = Requests();
        const long stamps = Stamps();
        ui->ClearCalls();
        main->AllIDs = c.selection;

        if (!c.refusal.empty()) {
            EXPECT_FALSE(main->TimbrarNPagos());
            const auto boxes = ui->CallsOf("MsgBox");
            ASSERT_FALSE(boxes.empty());
            EXPECT_EQ(boxes.back().text, c.refusal);
            EXPECT_EQ(boxes.back().title, "Timbrado");
            EXPECT_EQ(boxes.back().icon, vbInformation);
            EXPECT_EQ(Requests(), requests) << "nothing sent";
            EXPECT_EQ(PaymentRows(), rowsBefore) << "nothing written";
            EXPECT_FALSE(Settings().gBusy);

            // The receipt that was sent, run again as it was, recovers its stamp.
            main->AllIDs = c.sent;
            if (c.sentAlone) main->Timbrar();
            else EXPECT_TRUE(main->TimbrarNPagos()) << main->ErrorDescription;
            for (const auto& id : Split(c.sent, ",")) {
                EXPECT_EQ(Column(std::stoi(id), "CFDStatusID"), "3") << id;
                EXPECT_EQ(Column(std::stoi(id), "CFDIFolioFiscal"), lost) << id;
            }
        } else {
            EXPECT_TRUE(main->TimbrarNPagos()) << main->ErrorDescription;
            for (int id : {6881, 6882}) {
                EXPECT_EQ(Column(id, "CFDStatusID"), "3") << id << " " << Column(id, "CFDStatusError");
                EXPECT_EQ(Column(id, "CFDIFolioFiscal"), lost) << id;
            }
        }
        EXPECT_EQ(Stamps(), stamps) << "no payment stamped twice";
    }
}

// The one-payment road resends each payment's stored text, the receipt that
// was sent: a payment of a lost merged receipt gets that receipt's stamp and
// the service stamps nothing new; its companion stays awaiting until its turn.
TEST_P(AwaitingPayments, TheOnePaymentRoadResendsTheMergedReceiptThatWasSent) {
    const std::string lost = SendAndLose("6881,6882", false);
    const long stamps = Stamps();
    const std::string sent = Column(6882, "CFDFileXML");
    main->DocumentType = 31;
    main->ShowProgress = false;
    main->AllIDs = "6882";
    ASSERT_TRUE(main->Timbrar()) << main->ErrorDescription;
    EXPECT_EQ(Stamps(), stamps);
    EXPECT_EQ(Column(6882, "CFDStatusID"), "3") << Column(6882, "CFDStatusError");
    EXPECT_EQ(Column(6882, "CFDIFolioFiscal"), lost);
    EXPECT_EQ(Column(6881, "CFDStatusID"), "2");
    EXPECT_EQ(Column(6881, "CFDFileXML"), sent);

    main->AllIDs = "6881";
    ASSERT_TRUE(main->Timbrar()) << main->ErrorDescription;
    EXPECT_EQ(Stamps(), stamps);
    EXPECT_EQ(Column(6881, "CFDIFolioFiscal"), lost);
}

// A run killed while the service stamps a receipt of two payments: the
// database as it stands while the service holds the request is what the next
// run finds. Both payments stand sent with the very text that went out, so
// the next run sends that receipt again for exactly them and records its one
// stamp on each; neither can go into another receipt meanwhile.
TEST_P(AwaitingPayments, AKillWhileTheServiceStampsLeavesEveryPaymentAwaitingTheReceipt) {
    // The service holds the request until the rows are read: a gate, not a
    // time a loaded machine may run past.
    struct HeldRequest {
        std::mutex mutex;
        std::condition_variable changed;
        bool reached = false, open = false;
    };
    auto gate = std::make_shared<HeldRequest>();
    sim->Sim().RegisterAction("TIMBRAR", [gate](sim::ActionContext& ctx) {
        {
            std::unique_lock<std::mutex> lock(gate->mutex);
            gate->reached = true;
            gate->changed.notify_all();
            gate->changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate->open; });
        }
        return sim::StampService::Stamp(ctx);
    });
    // While the request is held, a connection of its own keeps the payments'
    // rows and the stamping record; after the run it puts them back as the
    // kill would have left them.
    std::promise<void> restore;
    struct Seen {
        bool held = false;          // the rows were read while the service held the request
        std::map<int, std::string> rows;  // status|UUID|error|text by payment
    } seen;
    std::thread killer([&, path = demo.databasePath, done = restore.get_future()]() mutable {
        bool reached = false;
        {
            std::unique_lock<std::mutex> lock(gate->mutex);
            reached = gate->changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate->reached; });
        }
        auto cn = SqliteConnection::Open(path);
        cn->Run("CREATE TEMP TABLE killed AS SELECT * FROM docDocumentCFD WHERE FinancialOperationID > 0");
        cn->Run("CREATE TEMP TABLE killedRecord AS SELECT * FROM docDocumentCFDStamping");
        seen.held = reached && Requests() == 1 && Stamps() == 0;
        {
            std::lock_guard<std::mutex> lock(gate->mutex);
            gate->open = true;
        }
        gate->changed.notify_all();
        auto rs = cn->Query("SELECT FinancialOperationID, CFDStatusID, CFDIFolioFiscal, CFDStatusError, CFDFileXML FROM "
                            "temp.killed", false);
        for (; !rs->Eof(); rs->MoveNext())
            seen.rows[CLng(rs->Value("FinancialOperationID"))] =
                Str(rs->Value("CFDStatusID")) + "|" + Str(rs->Value("CFDIFolioFiscal")) + "|" +
                Str(rs->Value("CFDStatusError")) + "|" + Str(rs->Value("CFDFileXML"));
        done.wait();
        cn->Run("DELETE FROM docDocumentCFD WHERE FinancialOperationID > 0; INSERT INTO docDocumentCFD SELECT * FROM "
                "temp.killed");
        cn->Run("DELETE FROM docDocumentCFDStamping; INSERT INTO docDocumentCFDStamping SELECT * FROM temp.killedRecord");
    });
    main->AllIDs = "6881,6882";
    const bool ran = main->TimbrarNPagos();
    restore.set_value();
    killer.join();
    ASSERT_TRUE(ran) << main->ErrorDescription;
    ASSERT_EQ(Stamps(), 1);
    const std::string uuid = sim->Sim().Stamps().back().uuid;
    ASSERT_TRUE(seen.held) << "the rows were read after the service answered";

    // What the kill leaves: both payments sent with one sealed receipt.
    ASSERT_EQ(seen.rows.count(6881), 1u);
    ASSERT_EQ(seen.rows.count(6882), 1u) << "6882 has no row: it would be free to go into another receipt";
    EXPECT_EQ(seen.rows[6881].substr(0, 4), "2|||");
    EXPECT_EQ(seen.rows[6882], seen.rows[6881]);
    EXPECT_NE(seen.rows[6881].find("Sello=\""), std::string::npos);
    EXPECT_EQ(Column(6881, "CFDStatusID"), "2");

    // A selection that would put one of them into another receipt is refused.
    main->AllIDs = "6882";
    EXPECT_FALSE(main->TimbrarNPagos());
    // The next run of the same selection records the one stamp on each.
    main->AllIDs = "6881,6882";
    ASSERT_TRUE(main->TimbrarNPagos()) << main->ErrorDescription;
    for (int id : {6881, 6882}) {
        EXPECT_EQ(Column(id, "CFDStatusID"), "3") << id << " " << Column(id, "CFDStatusError");
        EXPECT_EQ(Column(id, "CFDIFolioFiscal"), uuid) << id;
    }
    EXPECT_EQ(Stamps(), 1) << "no payment in a second receipt";
}

INSTANTIATE_TEST_SUITE_P(Versions, AwaitingPayments, ::testing::Values("3.3", "4.0"),
                         [](const auto& info) { return std::string(info.param) == "3.3" ? "Cfdi33" : "Cfdi40"; });

} // namespace
} // namespace fiscora::test
