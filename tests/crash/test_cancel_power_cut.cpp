// A power cut while a cancellation request is at the service: the run dies
// once the service has the request (it carries it out after a pause the run
// does not live to see the end of), every write to the host not synced by
// then is dropped, and `status` alone brings the row to the service's word.
// It can only because the mark that the request was going out was on the
// disk before the request left: a mark written but not synced is lost with
// the cut, and the host keeps live a document the service cancelled. The 4.0
// and 3.3 roads share one body; a payment receipt's row is keyed by its
// payment; 3.2 is a road of its own.
#include "tests/crash/CrashFixture.h"

#include "core/cancel/CancellationStatus.h"
#include "sim/SimCancellation.h"
#include "sim/SimFaults.h"
#include "sim/Simulator.h"

#include <chrono>
#include <string>
#include <thread>

namespace fiscora::test {
namespace {

class CancelPowerCut : public CrashHost {};

TEST_F(CancelPowerCut, ARequestOutWhenThePowerGoesIsFollowedByStatus) {
    struct Road {
        const char* name;
        const char* hostVersion;
        std::string stamp, cancel;
        bool payments = false;
        int32_t key = 0;
    };
    const Road roads[] = {
        {"4.0 invoice", "4.0", "stamp --ids " + std::to_string(sales40), "cancel --reason 02 --ids " + std::to_string(sales40),
         false, sales40},
        {"4.0 payment receipt", "4.0", "stamp --type 31 --ids 6801", "cancel --type 31 --reason 02 --ids 6801", true, 6801},
        {"3.2 invoice", "4.0", "stamp --cfdi 3.2 --ids " + std::to_string(sales32),
         "cancel --cfdi 3.2 --ids " + std::to_string(sales32), false, sales32},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        FreshCase(std::string("cancel-cut-") + std::to_string(&road - roads));
        SetHostVersion(road.hostVersion);
        ASSERT_EQ(Run(road.stamp), 0) << ReadFileBytes(caseFolder / ("run-" + std::to_string(runs) + ".log"));
        const std::string where = road.payments ? "FinancialOperationID = " + std::to_string(road.key) + " AND IFNULL(DocumentID, 0) = 0"
                                                : "DocumentID = " + std::to_string(road.key) + " AND IFNULL(FinancialOperationID, 0) = 0";
        const std::string uuid = HostValue("SELECT CFDIFolioFiscal FROM docDocumentCFD WHERE " + where);
        ASSERT_FALSE(uuid.empty());
        sim::SetNeedsAcceptance(sim->Sim(), uuid, false);

        // The service holds the request until the run is gone (a hold, not a
        // pause a loaded machine may run past before the kill).
        sim::SimFault slow;
        slow.kind = sim::FaultKind::Delay;
        slow.delayMs = 1;
        sim->Sim().SetFault("CANCELAR", slow);
        sim->Sim().HoldDelayedCalls(true);
        const CrashRun run = StartPlain(road.cancel);
        // The service has the request: the run dies, the power goes, and the
        // service carries the request out.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (sim->Sim().Counters()["requests.CANCELAR"] == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        CrashKill(run);
        CrashWait(run, std::chrono::seconds(10));
        sim->Sim().HoldDelayedCalls(false);
        ASSERT_EQ(sim->Sim().Counters()["requests.CANCELAR"], 1)
            << "the request did not reach the service within a minute\n" << ReadFileBytes(run.log);
        CutPower();
        while (sim::CancellationState(sim->Sim(), uuid) != "cancelled" && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(sim::CancellationState(sim->Sim(), uuid), "cancelled");
        sim->Sim().ClearFaults();
        EXPECT_EQ(HostValue("SELECT IFNULL(CFDCancelStatusError, '') FROM docDocumentCFD WHERE " + where)
                      .rfind(cancel::kAwaitsServiceText, 0),
                  0u)
            << "the mark that the request was out did not outlast the power cut";

        const CrashRun status = StartPlain("status");
        EXPECT_EQ(CrashWait(status, std::chrono::seconds(90)), 0) << ReadFileBytes(status.log);
        EXPECT_EQ(HostValue("SELECT IFNULL(CFDCancelledStatusID, 0) FROM docDocumentCFD WHERE " + where), "3")
            << ReadFileBytes(status.log);
        EXPECT_EQ(HostValue("SELECT IFNULL(CFDCancelStatusError, '') FROM docDocumentCFD WHERE " + where), "");
    }
}

} // namespace
} // namespace fiscora::test
