// What the host recorded from the service's word about a cancellation stays
// through `fiscora cancel` reruns that cannot get a new word (the cancel call
// at HTTP 500, the key container missing, the status query at HTTP 500, the
// answer lost): the row stays in process with the service's reason, approval
// and date, names the failure, and the run ends with 1; `status` still finds
// it. Every date the host records is the service's, with the service's clock
// ahead of the host's: the request in process, a new request after a
// rejection, a cancellation.
#include "tests/cli/CliFixture.h"

#include "core/cancel/CancellationSteps.h"
#include "sim/SimCancellation.h"

#include <chrono>
#include <ostream>
#include <regex>
#include <thread>
#include <vector>

namespace fiscora::test {
namespace {

// A version's road: the document it cancels, how it is stamped and
// cancelled, the rerun's command, and the reason the first request holds.
struct KnownRoad {
    const char* version;
    const char* series;
    const char* folio;
    const char* stamp;
    const char* cancel;
    const char* rerun;
    const char* reason;
};
void PrintTo(const KnownRoad& r, std::ostream* os) { *os << r.version; }

// A rerun that cannot get the service's word: the fault on the exchange `key`.
struct FailingRerun {
    const char* name;
    const char* key;
    sim::FaultKind kind;
    void Arrange(sim::Simulator& server) const {
        sim::SimFault f;
        f.kind = kind;
        server.SetFault(key, f);
    }
};
// The reruns of every road; `statusQuery` adds the status query's failure
// (the 3.2 road asks none).
std::vector<FailingRerun> FailingReruns(bool statusQuery) {
    std::vector<FailingRerun> reruns = {{"the cancel call at HTTP 500", "CANCELAR", sim::FaultKind::Http500},
                                        {"no key container", "pfx", sim::FaultKind::EmptyAnswer},
                                        {"the answer lost", "CANCELAR", sim::FaultKind::LostAfterStamp}};
    if (statusQuery)
        reruns.push_back({"the status query at HTTP 500", cancel::kStatusQueryAction, sim::FaultKind::Http500});
    return reruns;
}

// Runs a cancellation as a process and kills it (SIGKILL) once its request
// reached the service, which holds it until the run is gone (a hold, not a
// pause a loaded machine may run past), then carries it out.
class FollowedCancellation : public CliCommand {
protected:
    // Waits until the service holds the request for `uuid` in the state `state`.
    void KillWhileTheRequestIsOut(const std::string& args, const std::string& uuid, const char* state) {
        sim::SimFault slow;
        slow.kind = sim::FaultKind::Delay;
        slow.delayMs = 1;
        sim->Sim().SetFault("CANCELAR", slow);
        sim->Sim().HoldDelayedCalls(true);
        const bool killed = KillOnceRequested(args + Service(), "requests.CANCELAR");
        sim->Sim().HoldDelayedCalls(false);
        ASSERT_TRUE(killed) << "the run ended before it was killed";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (sim::CancellationHeld(sim->Sim(), uuid).state != state && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(sim::CancellationHeld(sim->Sim(), uuid).state, state) << "not so at the service a minute on";
    }
    // The status queries and cancellations posted to the 3.x addresses (the 4.0 road posts none).
    long Posts3x() {
        const auto counters = sim->Sim().Counters();
        return counters["base.root"] + counters["base.sat"] + counters["base.pac"];
    }
};

class KnownState : public FollowedCancellation, public ::testing::WithParamInterface<KnownRoad> {
protected:
    void Stamp(int32_t id) {
        const KnownRoad& r = GetParam();
        engine->SaveDefaultValue("CFDIAnexo20", Variant(std::string(r.version)));
        engine->SaveDefaultValue("CFDIVerAnexo20", Variant(std::string(r.version)));
        ASSERT_EQ(Fiscora(std::string(r.stamp) + " --ids " + std::to_string(id) + Service() + " --out " + out.string()), 0)
            << output;
    }
    int Cancel(const char* command, int32_t id) {
        return Fiscora(std::string(command) + " --ids " + std::to_string(id) + Service());
    }
    std::string CancelledOn(int32_t id) {
        return Str(engine->DLookup("CancelledOn", "docDocument", "DocumentID=" + std::to_string(id)));
    }
    sim::ServiceCancellation Held(int32_t id) { return sim::CancellationHeld(sim->Sim(), Cfd(id, "CFDIFolioFiscal")); }
    static std::string HostDate(const std::string& serviceText) { return Replace(serviceText, "T", " "); }
    // The row holds the request in process as the service gave it.
    void ExpectInProcess(int32_t id, const std::string& requestedOn) {
        EXPECT_EQ(Cfd(id, "CFDCancelledStatusID"), "0");
        EXPECT_EQ(Cfd(id, "CFDCancelApprovalStatusID"), "2");
        EXPECT_EQ(Cfd(id, "CFDiCancellationReasonID"), GetParam().reason);
        EXPECT_EQ(Cfd(id, "CFDCancelRequestedOn"), requestedOn);
        EXPECT_EQ(CancelledOn(id), "");
    }
};

TEST_P(KnownState, ARequestInProcessStaysThroughFailingRerunsAndIsDatedByTheService) {
    const int32_t invoice = Id(GetParam().series, GetParam().folio);
    Stamp(invoice);
    const std::string uuid = Cfd(invoice, "CFDIFolioFiscal");
    sim::SetNeedsAcceptance(sim->Sim(), uuid, true);
    // The service's clock two hours ahead of the host's.
    sim->Sim().SetClockOffset(std::chrono::hours(2));

    ASSERT_EQ(Cancel(GetParam().cancel, invoice), 0) << output;
    ASSERT_EQ(Held(invoice).state, "pending");
    const std::string requestedOn = HostDate(Held(invoice).requestedAt);
    ExpectInProcess(invoice, requestedOn);

    for (const FailingRerun& r : FailingReruns(true)) {
        SCOPED_TRACE(r.name);
        r.Arrange(sim->Sim());
        EXPECT_EQ(Cancel(GetParam().rerun, invoice), 1) << output;
        sim->Sim().ClearFaults();
        ExpectInProcess(invoice, requestedOn);
        EXPECT_EQ(Cfd(invoice, "CFDCancelStatusError").rfind(cancel::kAwaitsServiceText, 0), 0u)
            << Cfd(invoice, "CFDCancelStatusError");
        EXPECT_NE(output.find(cancel::kAwaitsServiceText), std::string::npos) << output;
        EXPECT_EQ(Held(invoice).state, "pending");
    }

    // A second reason over the one in process: the service keeps 02, the
    // line says so, and "03" never reads as taken; the row keeps 02.
    Cancel(GetParam().rerun, invoice);
    EXPECT_NE(output.find("el servicio conserva el motivo 02 (no tomó el motivo 03)"), std::string::npos) << output;
    EXPECT_EQ(output.find("Motivo: 03"), std::string::npos) << output;
    EXPECT_EQ(Held(invoice).reason, "02");
    ExpectInProcess(invoice, requestedOn);

    // `status` finds it, and the service's answer clears the failure named.
    EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
    EXPECT_EQ(output.find("No hay cancelaciones en proceso"), std::string::npos) << output;
    ExpectInProcess(invoice, requestedOn);
    EXPECT_EQ(Cfd(invoice, "CFDCancelStatusError"), "");

    // The receiver rejects; a new request an hour later is in process from its own date.
    ASSERT_TRUE(sim::AnswerAsReceiver(sim->Sim(), uuid, false));
    EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
    EXPECT_EQ(Cfd(invoice, "CFDCancelApprovalStatusID"), "5");
    sim->Sim().SetClockOffset(std::chrono::hours(3));
    ASSERT_EQ(Cancel(GetParam().cancel, invoice), 0) << output;
    ASSERT_EQ(Held(invoice).state, "pending");
    ASSERT_NE(HostDate(Held(invoice).requestedAt), requestedOn);
    ExpectInProcess(invoice, HostDate(Held(invoice).requestedAt));

    // A document cancelled without acceptance: both dates are the service's.
    const int32_t other = Id("A", "1002");
    Stamp(other);
    sim::SetNeedsAcceptance(sim->Sim(), Cfd(other, "CFDIFolioFiscal"), false);
    ASSERT_EQ(Cancel(GetParam().cancel, other), 0) << output;
    ASSERT_EQ(Held(other).state, "cancelled");
    EXPECT_EQ(Cfd(other, "CFDCancelledStatusID"), "3");
    EXPECT_EQ(CancelledOn(other), HostDate(Held(other).cancelledAt));
    EXPECT_EQ(Cfd(other, "CFDCancelRequestedOn"), HostDate(Held(other).cancelledAt));
}

// A request whose answer never came (the answer lost; the run killed while
// the request was out) left its mark on the row before it went: `status`
// alone asks the service about it and records the request it holds, in
// process with its reason and the service's date of the request, naming
// the document. A killed run leaves the row's state as it was.
TEST_P(KnownState, ARequestWithoutItsAnswerIsFollowedByStatusAlone) {
    sim->Sim().SetClockOffset(std::chrono::hours(2));
    struct Unanswered {
        const char* name;
        int32_t id;
        std::string folio;
        bool killed;
    };
    const std::vector<Unanswered> cases = {
        {"the answer lost", Id(GetParam().series, GetParam().folio),
         std::string(GetParam().series) + "-" + GetParam().folio, false},
        {"killed while the request was out", Id("A", "1002"), "A-1002", true}};
    long followed = 0;
    for (const Unanswered& u : cases) {
        SCOPED_TRACE(u.name);
        Stamp(u.id);
        sim::SetNeedsAcceptance(sim->Sim(), Cfd(u.id, "CFDIFolioFiscal"), true);
        const std::string stateBefore = Cfd(u.id, "CFDCancelledStatusID");
        if (u.killed) {
            KillWhileTheRequestIsOut(std::string(GetParam().cancel) + " --ids " + std::to_string(u.id),
                                     Cfd(u.id, "CFDIFolioFiscal"), "pending");
            EXPECT_EQ(Cfd(u.id, "CFDCancelledStatusID"), stateBefore);
        } else {
            sim::SimFault lost;
            lost.kind = sim::FaultKind::LostAfterStamp;
            sim->Sim().SetFault("CANCELAR", lost);
            EXPECT_EQ(Cancel(GetParam().cancel, u.id), 1) << output;
        }
        sim->Sim().ClearFaults();
        ASSERT_EQ(Held(u.id).state, "pending");
        EXPECT_EQ(Cfd(u.id, "CFDCancelStatusError").rfind(cancel::kAwaitsServiceText, 0), 0u)
            << Cfd(u.id, "CFDCancelStatusError");
        EXPECT_NE(Cfd(u.id, "CFDCancelApprovalStatusID"), "2");

        // The service's clock moves on: the request keeps the date it was taken.
        sim->Sim().SetClockOffset(std::chrono::hours(3));
        // Asked down each document's own road (those followed so far): a
        // 3.3 one at the 3.x address, a 4.0 one not.
        ++followed;
        const long posts = Posts3x();
        EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
        EXPECT_EQ(output.find("No hay cancelaciones en proceso"), std::string::npos) << output;
        EXPECT_EQ(Posts3x() - posts, GetParam().version == std::string("3.3") ? followed : 0);
        // Named in its row by its kind, series and folio and its UUID, with what the service said.
        EXPECT_TRUE(std::regex_search(output, std::regex("\\nFactura " + std::string(u.folio) + " " +
                                                         Cfd(u.id, "CFDIFolioFiscal") + " +EN PROCESO +En proceso \\(espera la respuesta del receptor\\)\\n")))
            << output;
        ExpectInProcess(u.id, HostDate(Held(u.id).requestedAt));
        EXPECT_EQ(Cfd(u.id, "CFDCancelStatusError"), "");
        sim->Sim().SetClockOffset(std::chrono::hours(2));
    }
    EXPECT_NE(output.find("2 documentos consultados, 0 con error"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Roads, KnownState,
                         ::testing::Values(KnownRoad{"4.0", "A", "1003", "stamp", "cancel --reason 02",
                                                     "cancel --reason 03", "02"},
                                           KnownRoad{"3.3", "B", "2003", "stamp", "cancel --cfdi 3.3 --reason 02",
                                                     "cancel --cfdi 3.3 --reason 03", "02"}),
                         [](const auto& info) { return std::string(info.param.version == std::string("4.0") ? "V40" : "V33"); });

// A payment receipt's cancellation (its row keyed by its payment) whose
// answer was lost, or whose run was killed while the request was out, is
// brought by `status` alone to the service's word: cancelled on the
// service's date, the payment too.
TEST_F(FollowedCancellation, APaymentReceiptWithoutItsAnswerIsFollowedByStatusAlone) {
    sim->Sim().SetClockOffset(std::chrono::hours(2));
    struct Unanswered {
        const char* name;
        int32_t payment;
        bool killed;
    };
    const Unanswered cases[] = {{"the answer lost", 6801, false}, {"killed while the request was out", 6803, true}};
    for (const Unanswered& u : cases) {
        SCOPED_TRACE(u.name);
        const std::string id = std::to_string(u.payment);
        const std::string row = "FinancialOperationID=" + id;
        const auto cfd = [&](const char* column) { return Str(engine->DLookup(column, "docDocumentCFD", row)); };
        ASSERT_EQ(Fiscora("stamp --type 31 --ids " + id + Service() + " --out " + out.string()), 0) << output;
        const std::string uuid = cfd("CFDIFolioFiscal");
        ASSERT_FALSE(uuid.empty());
        sim::SetNeedsAcceptance(sim->Sim(), uuid, false);
        const std::string cancelArgs = "cancel --type 31 --reason 02 --ids " + id;
        if (u.killed) {
            KillWhileTheRequestIsOut(cancelArgs, uuid, "cancelled");
        } else {
            sim::SimFault lost;
            lost.kind = sim::FaultKind::LostAfterStamp;
            sim->Sim().SetFault("CANCELAR", lost);
            EXPECT_EQ(Fiscora(cancelArgs + Service()), 1) << output;
        }
        sim->Sim().ClearFaults();
        ASSERT_EQ(sim::CancellationHeld(sim->Sim(), uuid).state, "cancelled");
        EXPECT_EQ(cfd("CFDCancelStatusError").rfind(cancel::kAwaitsServiceText, 0), 0u) << cfd("CFDCancelStatusError");
        EXPECT_NE(cfd("CFDCancelledStatusID"), "3");

        EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
        EXPECT_EQ(output.find("No hay cancelaciones en proceso"), std::string::npos) << output;
        EXPECT_NE(output.find(uuid), std::string::npos) << output;
        EXPECT_EQ(cfd("CFDCancelledStatusID"), "3");
        EXPECT_EQ(cfd("CFDCancelStatusError"), "");
        EXPECT_EQ(Str(engine->DLookup("CancelledOn", "docFinancialOperation", row)),
                  Replace(sim::CancellationHeld(sim->Sim(), uuid).cancelledAt, "T", " "));
    }
    // Nothing is left for `status` to follow.
    EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
    EXPECT_NE(output.find("No hay cancelaciones en proceso"), std::string::npos) << output;
}

// The 3.2 road records a request in process as 4 (its token carries no
// reason): failing reruns keep it in process, name the failure on the row
// and end with 1, and the road still follows it to the service's word.
class KnownState32 : public FollowedCancellation {};

TEST_F(KnownState32, ARequestInProcessStaysThroughFailingRerunsAndTheRunFails) {
    const int32_t invoice = Id("A", "1002");
    const std::string id = std::to_string(invoice);
    ASSERT_EQ(Fiscora("stamp --cfdi 3.2 --ids " + id + Service() + " --out " + out.string()), 0) << output;
    const std::string uuid = Cfd(invoice, "CFDIFolioFiscal");
    sim::SetNeedsAcceptance(sim->Sim(), uuid, true);
    // The service's clock two hours ahead of the host's: the dates are its own.
    sim->Sim().SetClockOffset(std::chrono::hours(2));
    ASSERT_EQ(Fiscora("cancel --cfdi 3.2 --ids " + id + Service()), 0) << output;
    ASSERT_EQ(Cfd(invoice, "CFDCancelledStatusID"), "4");
    ASSERT_EQ(sim::CancellationState(sim->Sim(), uuid), "pending");
    const std::string requestedOn = Replace(sim::CancellationHeld(sim->Sim(), uuid).requestedAt, "T", " ");
    EXPECT_EQ(Cfd(invoice, "CFDCancelRequestedOn"), requestedOn);

    for (const FailingRerun& r : FailingReruns(false)) {
        SCOPED_TRACE(r.name);
        r.Arrange(sim->Sim());
        EXPECT_EQ(Fiscora("cancel --cfdi 3.2 --ids " + id + Service()), 1) << output;
        sim->Sim().ClearFaults();
        EXPECT_EQ(Cfd(invoice, "CFDCancelledStatusID"), "4");
        EXPECT_EQ(Cfd(invoice, "CFDCancelStatusError").rfind(cancel::kAwaitsServiceText, 0), 0u)
            << Cfd(invoice, "CFDCancelStatusError");
        EXPECT_NE(output.find(cancel::kAwaitsServiceText), std::string::npos) << output;
        EXPECT_EQ(output.find("1 en proceso"), std::string::npos) << output;
        EXPECT_EQ(sim::CancellationState(sim->Sim(), uuid), "pending");
        EXPECT_EQ(Cfd(invoice, "CFDCancelRequestedOn"), requestedOn);
    }
    // `status` follows it down the 3.2 road (its 3.x address): still in
    // process on the service's date, the failure named gone.
    const long posts = Posts3x();
    EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
    EXPECT_EQ(Posts3x() - posts, 1);
    EXPECT_EQ(Cfd(invoice, "CFDCancelledStatusID"), "4");
    EXPECT_EQ(Cfd(invoice, "CFDCancelStatusError"), "");
    EXPECT_EQ(Cfd(invoice, "CFDCancelRequestedOn"), requestedOn);
    // Still chosen by the 3.2 road (it follows a request in process by
    // sending it again): once the receiver accepts, the next run records the
    // service's cancellation and the failure named goes.
    ASSERT_TRUE(sim::AnswerAsReceiver(sim->Sim(), uuid, true));
    EXPECT_EQ(Fiscora("cancel --cfdi 3.2 --ids " + id + Service()), 0) << output;
    EXPECT_EQ(Cfd(invoice, "CFDCancelledStatusID"), "3");
    EXPECT_EQ(Cfd(invoice, "CFDCancelStatusError"), "");
    // The cancellation's date to the second, and the request's date kept.
    EXPECT_EQ(Str(engine->DLookup("CancelledOn", "docDocument", "DocumentID=" + id)),
              Replace(sim::CancellationHeld(sim->Sim(), uuid).cancelledAt, "T", " "));
    EXPECT_EQ(Cfd(invoice, "CFDCancelRequestedOn"), requestedOn);
}

// A 3.2 request the service took in process, with nothing failing (its
// row at 4, no approval written, no mark), is followed by `status` alone:
// named while it waits, then recorded as the service holds it: cancelled on
// the service's date once the receiver accepts, no longer in process once
// the receiver refuses.
TEST_F(KnownState32, ARequestInProcessIsFollowedByStatusAlone) {
    sim->Sim().SetClockOffset(std::chrono::hours(2));
    struct Answer {
        const char* name;
        const char* folio;
        bool accept;
    };
    for (const Answer& a : {Answer{"accepted", "1001", true}, Answer{"refused", "1002", false}}) {
        SCOPED_TRACE(a.name);
        const int32_t invoice = Id("A", a.folio);
        const std::string id = std::to_string(invoice);
        ASSERT_EQ(Fiscora("stamp --cfdi 3.2 --ids " + id + Service() + " --out " + out.string()), 0) << output;
        const std::string uuid = Cfd(invoice, "CFDIFolioFiscal");
        sim::SetNeedsAcceptance(sim->Sim(), uuid, true);
        ASSERT_EQ(Fiscora("cancel --cfdi 3.2 --ids " + id + Service()), 0) << output;
        ASSERT_EQ(Cfd(invoice, "CFDCancelledStatusID"), "4");
        ASSERT_EQ(Cfd(invoice, "CFDCancelStatusError"), "");
        ASSERT_EQ(sim::CancellationState(sim->Sim(), uuid), "pending");

        EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
        EXPECT_EQ(output.find("No hay cancelaciones en proceso"), std::string::npos) << output;
        EXPECT_NE(output.find(uuid), std::string::npos) << output;
        EXPECT_EQ(Cfd(invoice, "CFDCancelledStatusID"), "4");

        ASSERT_TRUE(sim::AnswerAsReceiver(sim->Sim(), uuid, a.accept));
        EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
        EXPECT_NE(output.find(uuid), std::string::npos) << output;
        if (a.accept) {
            EXPECT_EQ(Cfd(invoice, "CFDCancelledStatusID"), "3");
            EXPECT_EQ(Str(engine->DLookup("CancelledOn", "docDocument", "DocumentID=" + id)),
                      Replace(sim::CancellationHeld(sim->Sim(), uuid).cancelledAt, "T", " "));
        } else {
            EXPECT_EQ(Cfd(invoice, "CFDCancelledStatusID"), "0");
            EXPECT_EQ(Str(engine->DLookup("CancelledOn", "docDocument", "DocumentID=" + id)), "");
        }
    }
    // Nothing is left for `status` to follow.
    EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
    EXPECT_NE(output.find("No hay cancelaciones en proceso"), std::string::npos) << output;
}

} // namespace
} // namespace fiscora::test
