// A power cut at each step of a stamp, on each road: the run stops dead at
// the step (it kills itself there: `StampStep`, core/stamp/StampClaim.h),
// every write to the host not synced by then is dropped, and the next run
// finishes the document: it ends with exactly one stamp at the service,
// recorded on it. A batch of several sales documents marks them as a group
// before the first goes out: it is cut at the later documents' steps too.
#include "tests/crash/CrashFixture.h"

#include "platform/db/CrashLayer.h"

#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

namespace fiscora::test {
namespace {

struct PowerCutRoad {
    const char* name;
    const char* hostVersion;  // "CFDIAnexo20"
};

void PrintTo(const PowerCutRoad& road, std::ostream* os) { *os << road.name; }

class PowerCut : public CrashHost, public ::testing::WithParamInterface<PowerCutRoad> {
protected:
    // The road's command and the units it stamps.
    std::string Args(std::vector<CrashUnit>& units) const {
        const std::string road = GetParam().name;
        if (road == "Group40" || road == "Group40Silent") {
            std::string ids;
            for (int32_t id : {sales32, sales40, sales33}) {
                units.push_back({"ID" + std::to_string(id), false, {id}});
                ids += (ids.empty() ? "" : ",") + std::to_string(id);
            }
            return std::string("stamp ") + (road == "Group40Silent" ? "--silent " : "") + "--ids " + ids;
        }
        units.emplace_back();
        CrashUnit& unit = units.back();
        unit.name = road;
        if (road == "Sales40") {
            unit.keys = {sales40};
            return "stamp --ids " + std::to_string(sales40);
        }
        if (road == "Sales33") {
            unit.keys = {sales33};
            return "stamp --ids " + std::to_string(sales33);
        }
        if (road == "Sales32") {
            unit.keys = {sales32};
            return "stamp --cfdi 3.2 --ids " + std::to_string(sales32);
        }
        if (road == "Payroll32") {
            unit.keys = {payroll32};
            return "stamp --cfdi 3.2 --type 11 --ids " + std::to_string(payroll32);
        }
        unit.payments = true;
        if (road == "Payment") {
            unit.keys = {6801};
            return "stamp --type 31 --ids 6801";
        }
        unit.keys = {6881, 6882};
        return "stamp --type 31 --ids 6881,6882 --one-receipt";
    }
};

TEST_P(PowerCut, AtEveryStepTheNextRunEndsWithOneStampRecordedOnTheDocument) {
    std::vector<std::string> steps = {"claim", "mark", "answer", "record", "files"};
    const std::string road = GetParam().name;
    // A group: its first document's steps up to its answer (later ones are
    // as alone), then the later documents' while the first is done and the
    // others are marked.
    if (road == "Group40") steps = {"claim", "mark", "answer", "mark:2", "answer:2", "record:2", "mark:3"};
    // The silent driver seals its groups the same way.
    if (road == "Group40Silent") steps = {"mark", "answer:2", "mark:3"};
    for (const std::string& step : steps) {
        SCOPED_TRACE("cut after \"" + step + "\"");
        std::string caseName = std::string(GetParam().name) + "-" + step;
        std::replace(caseName.begin(), caseName.end(), ':', '-');
        FreshCase(caseName);
        SetHostVersion(GetParam().hostVersion);
        std::vector<CrashUnit> units;
        const std::string args = Args(units);
        // The run stops dead at the step, as a kill -9 would find it.
        const CrashRun stopped = Start(args, CrashStopAt(step));
        const int stoppedExit = CrashWait(stopped, std::chrono::seconds(90));
        if (stoppedExit != 128 + SIGKILL) {
            ADD_FAILURE() << "the run did not stop at the step (exit " << stoppedExit << "):\n"
                          << ReadFileBytes(stopped.log);
            continue;
        }
        CutPower();
        EXPECT_EQ(Check(units, false), "");

        // The next run (its exit code may tell of a document it found
        // stamped: the record is what counts).
        const CrashRun next = Start(args);
        CrashWait(next, std::chrono::seconds(90));
        EXPECT_EQ(Check(units, true), "") << ReadFileBytes(next.log);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, PowerCut,
                         ::testing::Values(PowerCutRoad{"Sales40", "4.0"}, PowerCutRoad{"Sales33", "3.3"},
                                           PowerCutRoad{"Sales32", "4.0"}, PowerCutRoad{"Payroll32", "4.0"},
                                           PowerCutRoad{"Payment", "4.0"}, PowerCutRoad{"OneReceipt", "4.0"},
                                           PowerCutRoad{"Group40", "4.0"}, PowerCutRoad{"Group40Silent", "4.0"}),
                         [](const ::testing::TestParamInfo<PowerCutRoad>& info) { return std::string(info.param.name); });

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

// A one-receipt run stopped once the receipt's stamp is recorded on some of
// its payments, before the others ("record" is the receipt's own payment,
// "record:2" the next one): whether the power then goes or not, the next run
// over those payments ends with the receipt's one stamp on every payment,
// whichever road it comes by. A stamp the record holds is taken from it:
// after a kill nothing is sent again.
class OneReceiptStopped : public CrashHost {};

TEST_F(OneReceiptStopped, AfterTheFirstPaymentsRecordTheNextRunRecordsTheReceiptOnEveryPayment) {
    const CrashUnit receipt{"receipt 6881+6882", true, {6881, 6882}};
    const CrashUnit alone{"payment 6801", true, {6801}};
    const std::string oneReceipt = "stamp --type 31 --ids 6881,6882 --one-receipt";
    struct Case {
        const char* stop;
        bool cut;
        std::string next;
        int exit;  // the next run's, after a kill (-1: any)
        const char* version = "4.0";
        // What the next run tells of it: nothing was sent, the receipt was
        // stamped before it, on its line and in its count alike.
        std::vector<std::string> told = {};
    };
    const std::string countedBefore = "\n0 timbrados, 1 ya estaba timbrado, 0 no timbrados";
    const std::string takenFromTheRecord =
        "Cobro Cliente P-6882: Ya estaba timbrado: el timbre de su recibo se tom\xC3\xB3 del registro de Cobro Cliente ";
    // The run stopped after the record owed the receipt's mail: the next
    // one-receipt run, which sends nothing, says it is owed and exits 1.
    const std::vector<Case> cases = {
        {"record", false, oneReceipt, 1, "4.0", {countedBefore + ", 1 correo pendiente\n"}},
        {"record", false, oneReceipt, 1, "3.3", {countedBefore + ", 1 correo pendiente\n"}},
        {"record", true, oneReceipt, -1},
        {"record:2", false, oneReceipt, -1},
        {"record:2", true, oneReceipt, -1},
        // The awaiting payment alone, on the interactive and the silent road.
        {"record", false, "stamp --type 31 --ids 6882", 0, "4.0", {takenFromTheRecord, countedBefore + "\n"}},
        {"record", false, "stamp --type 31 --ids 6882 --silent", 0, "4.0", {takenFromTheRecord, countedBefore + "\n"}},
        // In a selection that is another receipt: the payment gets its own
        // receipt's stamp, and the other receipt is not made.
        {"record", false, "stamp --type 31 --ids 6801,6882 --one-receipt", 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + ", stopped at " + c.stop + (c.cut ? ", then a power cut" : "") +
                     "; then fiscora " + c.next);
        FreshCase("receipt-" + std::to_string(++n));
        SetHostVersion(c.version);
        const CrashRun stopped = Start(oneReceipt, CrashStopAt(c.stop));
        ASSERT_EQ(CrashWait(stopped, std::chrono::seconds(90)), 128 + SIGKILL) << ReadFileBytes(stopped.log);
        if (c.cut) CutPower();
        EXPECT_EQ(Check({receipt}, false), "");
        const long sent = sim->Sim().Counters()["requests.TIMBRAR"];
        const CrashRun next = Start(c.next);
        const int exit = CrashWait(next, std::chrono::seconds(90));
        EXPECT_EQ(Check({receipt}, true), "") << ReadFileBytes(next.log);
        EXPECT_EQ(Check({alone}, false), "");
        if (c.cut) continue;
        EXPECT_EQ(sim->Sim().Counters()["requests.TIMBRAR"], sent) << ReadFileBytes(next.log);
        if (c.exit >= 0) {
            EXPECT_EQ(exit, c.exit) << ReadFileBytes(next.log);
        }
        for (const std::string& text : c.told)
            EXPECT_NE(ReadFileBytes(next.log).find(text), std::string::npos) << text << "\n" << ReadFileBytes(next.log);
        if (c.next == oneReceipt && c.exit == 1) {
            EXPECT_NE(ReadFileBytes(next.log).find("1 correo pendiente"), std::string::npos) << ReadFileBytes(next.log);
        }
    }
}

// The record of the receipt's stamp on one of its payments refused by the
// database (a run that goes on to its end): that payment still awaits the
// receipt's answer, and the next run records the receipt's stamp on it from
// the record. It is never sealed into a second receipt.
TEST_F(OneReceiptStopped, APaymentWhoseRecordTheDatabaseRefusedGetsTheReceiptsStampNext) {
    const CrashUnit receipt{"receipt 6881+6882", true, {6881, 6882}};
    const std::string oneReceipt = "stamp --type 31 --ids 6881,6882 --one-receipt";
    FreshCase("receipt-refused-record");
    SetHostVersion("4.0");
    HostSql("CREATE TRIGGER receiptRecordRefused BEFORE UPDATE ON docDocumentCFD WHEN NEW.FinancialOperationID = 6882 "
            "AND NEW.CFDStatusID = 3 BEGIN SELECT RAISE(ABORT, 'registro rechazado'); END");
    const CrashRun first = Start(oneReceipt);
    CrashWait(first, std::chrono::seconds(90));
    EXPECT_EQ(Check({receipt}, false), "") << ReadFileBytes(first.log);
    HostSql("DROP TRIGGER receiptRecordRefused");

    const long sent = sim->Sim().Counters()["requests.TIMBRAR"];
    for (const std::string& args : {std::string("stamp --type 31 --ids 6882"), oneReceipt}) {
        const CrashRun next = Start(args);
        CrashWait(next, std::chrono::seconds(90));
        EXPECT_EQ(Check({receipt}, true), "") << args << "\n" << ReadFileBytes(next.log);
    }
    EXPECT_EQ(sim->Sim().Counters()["requests.TIMBRAR"], sent);
}

} // namespace
} // namespace fiscora::test
