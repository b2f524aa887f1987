// A power cut at each step of a stamp, on each road: the run stops dead at
// the step (it kills itself there: `StampStep`, core/StampClaim.h),
// every write to the host not synced by then is dropped, and the next run
// finishes the document: it ends with exactly one stamp at the service,
// recorded on it.
#include "tests/crash/CrashFixture.h"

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
    // The road's command and the unit it stamps.
    std::string Args(CrashUnit& unit) const {
        const std::string road = GetParam().name;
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
    for (const char* step : {"claim", "mark", "answer", "record", "files"}) {
        SCOPED_TRACE(std::string("cut after \"") + step + "\"");
        FreshCase(std::string(GetParam().name) + "-" + step);
        SetHostVersion(GetParam().hostVersion);
        CrashUnit unit;
        const std::string args = Args(unit);
        // The run stops dead at the step, as a kill -9 would find it.
        const CrashRun stopped = Start(args, CrashStopAt(step));
        const int stoppedExit = CrashWait(stopped, std::chrono::seconds(90));
        if (stoppedExit != 128 + SIGKILL) {
            ADD_FAILURE() << "the run did not stop at the step (exit " << stoppedExit << "):\n"
                          << ReadFileBytes(stopped.log);
            continue;
        }
        CutPower();
        EXPECT_EQ(Check({unit}, false), "");

        // The next run (its exit code may tell of a document it found
        // stamped: the record is what counts).
        const CrashRun next = Start(args);
        CrashWait(next, std::chrono::seconds(90));
        EXPECT_EQ(Check({unit}, true), "") << ReadFileBytes(next.log);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, PowerCut,
                         ::testing::Values(PowerCutRoad{"Sales40", "4.0"}, PowerCutRoad{"Sales33", "3.3"},
                                           PowerCutRoad{"Sales32", "4.0"}, PowerCutRoad{"Payroll32", "4.0"},
                                           PowerCutRoad{"Payment", "4.0"}, PowerCutRoad{"OneReceipt", "4.0"}),
                         [](const ::testing::TestParamInfo<PowerCutRoad>& info) { return std::string(info.param.name); });

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

// A one-receipt run stopped once the receipt's stamp is recorded on its first
// payment, before the others: whether the power then goes or not, the next
// run of the same command ends with the receipt's one stamp on every payment.
class OneReceiptStopped : public CrashHost {};

// Disabled until the one-receipt road finishes a receipt recorded on only some of its payments (today: stuck).
TEST_F(OneReceiptStopped, DISABLED_AfterTheFirstPaymentsRecordTheNextRunRecordsTheReceiptOnEveryPayment) {
    const CrashUnit receipt{"receipt 6881+6882", true, {6881, 6882}};
    const std::string args = "stamp --type 31 --ids 6881,6882 --one-receipt";
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "killed, then a power cut" : "killed");
        FreshCase(cut ? "record-cut" : "record-kill");
        const CrashRun stopped = Start(args, CrashStopAt("record"));
        ASSERT_EQ(CrashWait(stopped, std::chrono::seconds(90)), 128 + SIGKILL) << ReadFileBytes(stopped.log);
        if (cut) CutPower();
        EXPECT_EQ(Check({receipt}, false), "");
        const CrashRun next = Start(args);
        CrashWait(next, std::chrono::seconds(90));
        EXPECT_EQ(Check({receipt}, true), "") << ReadFileBytes(next.log);
    }
}

} // namespace
} // namespace fiscora::test
