// A cancellation request that left is settled only by the service's word
// about it: a service registers a request some time after it takes it, so
// its "no request" (valid, "No Cancelable", not found) while the request may
// still be acting there keeps the row's mark. `status` then says the service
// does not show the request yet and when it will be asked again, and ends
// with 1; the next `cancel` or `call` sends nothing new and asks the same.
// Once the request can no longer be acting (the host's bound after it left),
// "no request" is final. Every status query names the CFDI as it was
// stamped, whoever asks it.
#include "tests/cli/CliFixture.h"

#include "core/cancel/CancellationSteps.h"
#include "core/cancel/KnownRequest.h"
#include "platform/db/Sql.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/TestClock.h"
#include "sim/SimCancellation.h"
#include "tests/support/SettledRequests.h"
#include "tests/support/ZoneForTest.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <thread>

namespace fiscora::test {
namespace {

constexpr const char* kNotShownYet = "el servicio aún no muestra la solicitud";

class SettlingRequest : public CliCommand {
protected:
    void SetVersion(const std::string& version) {
        engine->SaveDefaultValue("CFDIAnexo20", Variant(version));
        engine->SaveDefaultValue("CFDIVerAnexo20", Variant(version));
    }
    std::string Criteria(int32_t id, bool payment) {
        return (payment ? "FinancialOperationID=" : "DocumentID=") + std::to_string(id);
    }
    std::string Row(int32_t id, bool payment, const char* column) {
        return Str(engine->DLookup(column, "docDocumentCFD", Criteria(id, payment)));
    }
    std::string CancelledOn(int32_t id, bool payment) {
        return payment ? Str(engine->DLookup("CancelledOn", "docFinancialOperation",
                                             "FinancialOperationID=" + std::to_string(id)))
                       : Str(engine->DLookup("CancelledOn", "docDocument", "DocumentID=" + std::to_string(id)));
    }
    std::string Mark(int32_t id, bool payment) { return Row(id, payment, "CFDCancelStatusError"); }
    bool Marked(int32_t id, bool payment) { return Mark(id, payment).rfind(cancel::kAwaitsServiceText, 0) == 0; }
    // When the row's `status` says the service will be asked again: its
    // request's departure plus the host's bound (one hour by default).
    std::string AskedAgainOn(int32_t id, bool payment) {
        const cancel::RequestDeparture left = MarkDepartureOf(*engine, id, payment);
        if (!left) return "(the mark dates no request: " + Mark(id, payment) + ")";
        return cancel::MomentWords(MarkFinalOn(left));
    }
    long Sent(const char* action) { return sim->Sim().Counters()[std::string("requests.") + action]; }
    // The service's date of a request ("yyyy-mm-ddThh:nn:ss", central Mexico
    // time) as the host quotes it: the moment on the local clock, with its offset.
    static std::string QuotedServiceDate(const std::string& serviceDate) {
        return cancel::MomentWords(cancel::ServiceDateMoment(CDate(Variant(Replace(serviceDate, "T", " ")))));
    }
    // Waits, a minute at most, until the simulator holds what `done` asks.
    static bool UntilTheService(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return done();
    }
    static sim::SimFault Fault(sim::FaultKind kind, long delayMs = 0) {
        sim::SimFault f;
        f.kind = kind;
        f.delayMs = delayMs;
        return f;
    }
};

// One document of a road and kind.
struct SettleUnit {
    const char* name;
    std::string stamp;   // without --ids
    std::string cancel;  // without --ids
    int32_t id;
    bool payment;
};

// The road of the host's version (4.0 or 3.3), with the 3.2 documents beside the 4.0 host.
class SettlingRoads : public SettlingRequest, public ::testing::WithParamInterface<const char*> {
protected:
    std::vector<SettleUnit> Units() {
        const std::string version = GetParam();
        if (version == "4.0")
            return {
                {"4.0 invoice", "stamp", "cancel --reason 02", Id("A", "1003"), false},
                {"4.0 credit note", "stamp --type 6", "cancel --type 6 --reason 02", Id("NC", "1"), false},
                {"4.0 transfer", "stamp --type 44", "cancel --type 44 --reason 02", Id("T", "1"), false},
                {"4.0 payment receipt", "stamp --type 31", "cancel --type 31 --reason 02", 6801, true},
                {"3.2 invoice", "stamp --cfdi 3.2", "cancel --cfdi 3.2", Id("A", "1001"), false},
                {"3.2 payroll receipt", "stamp --cfdi 3.2 --type 11", "cancel --cfdi 3.2 --type 11", payroll.at("N-1"),
                 false},
            };
        return {
            {"3.3 invoice", "stamp", "cancel --cfdi 3.3 --reason 02", Id("B", "2003"), false},
            {"3.3 credit note", "stamp --type 6", "cancel --cfdi 3.3 --type 6 --reason 02", Id("NC", "1"), false},
            {"3.3 payment receipt", "stamp --type 31", "cancel --cfdi 3.3 --type 31 --reason 02", 6801, true},
        };
    }
};

// A request the service never took (its call answered HTTP 500), on every
// road and kind: `status` at once, the next `cancel` of each and a `call`
// keep the mark and the state the row held, say when the service is asked
// again and end with 1, and nothing new is sent; once the requests can no
// longer be acting, one `status` takes "no request" as the service's word.
TEST_P(SettlingRoads, NoRequestIsNoProofWhileTheRequestMayStillBeActing) {
    SetVersion(GetParam());
    // The credit note relates to B-2000: stamped first.
    ASSERT_EQ(Fiscora("stamp --ids " + std::to_string(Id("B", "2000")) + Service() + " --out " + out.string()), 0)
        << output;
    const std::vector<SettleUnit> units = Units();
    std::map<std::string, std::string> stateBefore;
    for (const SettleUnit& u : units) {
        SCOPED_TRACE(u.name);
        const std::string ids = " --ids " + std::to_string(u.id);
        ASSERT_EQ(Fiscora(u.stamp + ids + Service() + " --out " + out.string()), 0) << output;
        stateBefore[u.name] = Row(u.id, u.payment, "CFDCancelledStatusID");
        sim->Sim().SetFault("CANCELAR", Fault(sim::FaultKind::Http500));
        EXPECT_EQ(Fiscora(u.cancel + ids + Service()), 1) << output;
        sim->Sim().ClearFaults();
        ASSERT_TRUE(Marked(u.id, u.payment)) << Mark(u.id, u.payment);
        ASSERT_EQ(sim::CancellationState(sim->Sim(), Row(u.id, u.payment, "CFDIFolioFiscal")), "");
    }
    const long sent = Sent("CANCELAR");

    EXPECT_EQ(Fiscora("status" + Service()), 1) << output;
    for (const SettleUnit& u : units) {
        SCOPED_TRACE(u.name);
        EXPECT_TRUE(Marked(u.id, u.payment)) << Mark(u.id, u.payment);
        EXPECT_EQ(Row(u.id, u.payment, "CFDCancelledStatusID"), stateBefore[u.name]);
        EXPECT_NE(Row(u.id, u.payment, "CFDCancelApprovalStatusID"), "6");
        EXPECT_NE(output.find("a partir del " + AskedAgainOn(u.id, u.payment)), std::string::npos) << output;
    }
    EXPECT_NE(output.find(kNotShownYet), std::string::npos) << output;

    for (const SettleUnit& u : units) {
        SCOPED_TRACE(u.name);
        EXPECT_EQ(Fiscora(u.cancel + " --ids " + std::to_string(u.id) + Service()), 1) << output;
        EXPECT_NE(output.find(kNotShownYet), std::string::npos) << output;
        EXPECT_TRUE(Marked(u.id, u.payment)) << Mark(u.id, u.payment);
        EXPECT_EQ(Row(u.id, u.payment, "CFDCancelledStatusID"), stateBefore[u.name]);
    }
    const SettleUnit& invoice = units.front();
    EXPECT_EQ(Fiscora("call CancelarYTimbrar --ids " + std::to_string(invoice.id) + " --reason 02" + Service()), 1)
        << output;
    EXPECT_TRUE(Marked(invoice.id, false)) << Mark(invoice.id, false);
    EXPECT_EQ(Sent("CANCELAR"), sent) << "a request that may still be acting is never sent again";

    // A status answer that quotes date words (a proxy's page, a service that
    // quotes the mark back) never dates a request: after it, on `status`, the
    // next `cancel` of each version and `call`, the next `status` still keeps
    // every mark with the moments it had.
    std::map<std::string, cancel::RequestDeparture> leftBefore;
    for (const SettleUnit& u : units) leftBefore[u.name] = MarkDepartureOf(*engine, u.id, u.payment);
    const auto quoting = [&](int count) {
        sim::SimFault f = Fault(sim::FaultKind::ErrorText);
        f.count = count;
        f.text = "salió hacia el servicio el 1990-01-01 00:00:00 +00:00 (por la hora del servicio, desde el "
                 "1990-01-01 00:00:00 +00:00); se cuenta como enviada el 1990-01-01 00:00:00 +00:00";
        sim->Sim().SetFault("CANCELAR_CONSULTAR_ESTADO", f);
    };
    quoting(static_cast<int>(units.size()));
    EXPECT_EQ(Fiscora("status" + Service()), 1) << output;
    std::set<std::string> versions;
    for (const SettleUnit& u : units) {
        if (!versions.insert(std::string(u.name).substr(0, 3)).second) continue;
        SCOPED_TRACE(u.name);
        quoting(1);
        EXPECT_EQ(Fiscora(u.cancel + " --ids " + std::to_string(u.id) + Service()), 1) << output;
    }
    quoting(1);
    EXPECT_EQ(Fiscora("call CancelarYTimbrar --ids " + std::to_string(invoice.id) + " --reason 02" + Service()), 1)
        << output;
    sim->Sim().ClearFaults();
    EXPECT_EQ(Fiscora("status" + Service()), 1) << output;
    for (const SettleUnit& u : units) {
        SCOPED_TRACE(u.name);
        EXPECT_TRUE(Marked(u.id, u.payment)) << Mark(u.id, u.payment);
        EXPECT_EQ(MarkDepartureOf(*engine, u.id, u.payment).at, leftBefore[u.name].at) << Mark(u.id, u.payment);
        EXPECT_EQ(Row(u.id, u.payment, "CFDCancelledStatusID"), stateBefore[u.name]);
    }
    EXPECT_EQ(Sent("CANCELAR"), sent);

    Sql(AgeRequestMarksSql(2));
    EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
    for (const SettleUnit& u : units) {
        SCOPED_TRACE(u.name);
        EXPECT_FALSE(Marked(u.id, u.payment)) << Mark(u.id, u.payment);
        EXPECT_EQ(Row(u.id, u.payment, "CFDCancelledStatusID"), stateBefore[u.name]);
        EXPECT_EQ(CancelledOn(u.id, u.payment), "");
    }
    EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
    EXPECT_NE(output.find("No hay cancelaciones en proceso"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Settling, SettlingRoads, ::testing::Values("4.0", "3.3"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "4.0" ? std::string("V40") : std::string("V33");
                         });

// The service's time-out at 5 s and CANCELAR carried out after 9 s (held
// until the test lets it go, so the service is surely still at work): a
// 4.0 credit note, a 3.2 invoice and a 3.2 payroll receipt, each cancelled,
// await the service's word; `status` at once keeps each mark and says when
// it asks again; `status` once the service is done records each as it
// holds it: cancelled, on its date.
TEST_F(SettlingRequest, AStatusWhileTheServiceStillWorksKeepsTheMarkAndTheNextOneRecordsItsWord) {
    SetVersion("4.0");
    ASSERT_EQ(Fiscora("stamp --ids " + std::to_string(Id("B", "2000")) + Service() + " --out " + out.string()), 0)
        << output;
    const std::vector<SettleUnit> units = {
        {"4.0 credit note", "stamp --type 6", "cancel --type 6 --reason 02", Id("NC", "1"), false},
        {"3.2 invoice", "stamp --cfdi 3.2", "cancel --cfdi 3.2", Id("A", "1001"), false},
        {"3.2 payroll receipt", "stamp --cfdi 3.2 --type 11", "cancel --cfdi 3.2 --type 11", payroll.at("N-1"), false},
    };
    for (const SettleUnit& u : units) {
        ASSERT_EQ(Fiscora(u.stamp + " --ids " + std::to_string(u.id) + Service() + " --out " + out.string()), 0)
            << output;
        sim::SetNeedsAcceptance(sim->Sim(), Row(u.id, false, "CFDIFolioFiscal"), false);
    }
    engine->SaveDefaultValue("ServiceTimeout", Variant(std::string("5")));
    sim->Sim().HoldDelayedCalls(true);
    for (const SettleUnit& u : units) {
        SCOPED_TRACE(u.name);
        sim->Sim().SetFault("CANCELAR", Fault(sim::FaultKind::Delay, 9000));
        EXPECT_EQ(Fiscora(u.cancel + " --ids " + std::to_string(u.id) + Service()), 1) << output;
        EXPECT_NE(output.find("1 espera respuesta del servicio"), std::string::npos) << output;
        EXPECT_TRUE(Marked(u.id, false)) << Mark(u.id, false);
    }

    EXPECT_EQ(Fiscora("status" + Service()), 1) << output;
    for (const SettleUnit& u : units) {
        SCOPED_TRACE(u.name);
        ASSERT_EQ(sim::CancellationState(sim->Sim(), Row(u.id, false, "CFDIFolioFiscal")), "");
        EXPECT_TRUE(Marked(u.id, false)) << Mark(u.id, false);
        EXPECT_NE(Row(u.id, false, "CFDCancelledStatusID"), "3");
        EXPECT_NE(output.find("a partir del " + AskedAgainOn(u.id, false)), std::string::npos) << output;
    }
    EXPECT_NE(output.find(kNotShownYet), std::string::npos) << output;

    // The service carries each request out.
    sim->Sim().HoldDelayedCalls(false);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    const auto allCancelled = [&] {
        for (const SettleUnit& u : units)
            if (sim::CancellationState(sim->Sim(), Row(u.id, false, "CFDIFolioFiscal")) != "cancelled") return false;
        return true;
    };
    while (!allCancelled() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(allCancelled());
    sim->Sim().ClearFaults();

    EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
    engine->SaveDefaultValue("ServiceTimeout", Variant(std::string("0")));
    for (const SettleUnit& u : units) {
        SCOPED_TRACE(u.name);
        const std::string uuid = Row(u.id, false, "CFDIFolioFiscal");
        EXPECT_FALSE(Marked(u.id, false)) << Mark(u.id, false);
        EXPECT_EQ(Row(u.id, false, "CFDCancelledStatusID"), "3");
        EXPECT_EQ(CancelledOn(u.id, false), Replace(sim::CancellationHeld(sim->Sim(), uuid).cancelledAt, "T", " "));
    }
}

// A document whose first request the receiver rejected (recorded so by
// `status`) is asked again while the service holds the new request without
// a word (the run's time-out at 1 s): on every road, the service's word is
// still the first request's rejection, which is no answer to the new one.
// `status` at once keeps the mark and says so; a `cancel` meanwhile sends
// nothing new; once the service holds the new request `status` records it
// in process, and the receiver's acceptance as the cancellation it is.
TEST_F(SettlingRequest, ARejectionOfTheEarlierRequestIsNoAnswerToTheNewOne) {
    const std::vector<CancelRoad> roads = {
        {"4.0", Id("A", "1003"), "stamp", "cancel --reason 03"},
        {"3.3", Id("B", "2003"), "stamp", "cancel --cfdi 3.3 --reason 03"},
        {"3.2", Id("A", "1002"), "stamp --cfdi 3.2", "cancel --cfdi 3.2"},
    };
    const auto uuid = [&](const CancelRoad& r) { return Row(r.id, false, "CFDIFolioFiscal"); };
    const auto held = [&](const CancelRoad& r) { return sim::CancellationHeld(sim->Sim(), uuid(r)); };
    const auto cancel = [&](const CancelRoad& r) {
        SetVersion(r.version);
        return Fiscora(r.cancel + " --ids " + std::to_string(r.id) + Service());
    };
    std::map<std::string, std::string> rejectedOn;
    for (const CancelRoad& r : roads) {
        SCOPED_TRACE(r.version);
        SetVersion(r.version);
        ASSERT_EQ(Fiscora(r.stamp + " --ids " + std::to_string(r.id) + Service() + " --out " + out.string()), 0)
            << output;
        sim::SetNeedsAcceptance(sim->Sim(), uuid(r), true);
        ASSERT_EQ(cancel(r), 0) << output;
        ASSERT_EQ(held(r).state, "pending");
        ASSERT_TRUE(sim::AnswerAsReceiver(sim->Sim(), uuid(r), false));
        rejectedOn[r.version] = Replace(held(r).requestedAt, "T", " ");
    }
    EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
    for (const CancelRoad& r : roads) {
        SCOPED_TRACE(r.version);
        ASSERT_EQ(Row(r.id, false, "CFDCancelApprovalStatusID"), "5");
        ASSERT_EQ(Row(r.id, false, "CFDCancelRequestedOn"), rejectedOn[r.version]);
    }

    // Asked again: the service takes each new request only when let go. The
    // held request outlasts the time-out; the exchanges each run makes before
    // it answer within it however slowly a loaded machine runs.
    engine->SaveDefaultValue("ServiceTimeout", Variant(std::string("4")));
    sim->Sim().HoldDelayedCalls(true);
    for (const CancelRoad& r : roads) {
        SCOPED_TRACE(r.version);
        sim->Sim().SetFault("CANCELAR", Fault(sim::FaultKind::Delay, 1));
        EXPECT_EQ(cancel(r), 1) << output;
        ASSERT_TRUE(Marked(r.id, false)) << Mark(r.id, false) << output;
    }
    sim->Sim().ClearFaults();
    const long sent = Sent("CANCELAR");
    EXPECT_EQ(Fiscora("status" + Service()), 1) << output;
    for (const CancelRoad& r : roads) {
        SCOPED_TRACE(r.version);
        ASSERT_EQ(held(r).state, "rejected");
        EXPECT_TRUE(Marked(r.id, false)) << Mark(r.id, false);
        EXPECT_NE(output.find("Rechazada por el cliente, de la solicitud del " + QuotedServiceDate(rejectedOn[r.version])),
                  std::string::npos)
            << output;
    }
    EXPECT_NE(output.find(kNotShownYet), std::string::npos) << output;
    for (const CancelRoad& r : roads) {
        SCOPED_TRACE(r.version);
        EXPECT_EQ(cancel(r), 1) << output;
        EXPECT_NE(output.find(kNotShownYet), std::string::npos) << output;
        EXPECT_TRUE(Marked(r.id, false)) << Mark(r.id, false);
    }
    EXPECT_EQ(Sent("CANCELAR"), sent) << "the new request may still be acting: nothing is sent again";

    // The service takes each new request: `status` follows it.
    sim->Sim().HoldDelayedCalls(false);
    ASSERT_TRUE(UntilTheService([&] {
        for (const CancelRoad& r : roads)
            if (held(r).state != "pending") return false;
        return true;
    }));
    EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
    for (const CancelRoad& r : roads) {
        SCOPED_TRACE(r.version);
        EXPECT_FALSE(Marked(r.id, false)) << Mark(r.id, false);
        EXPECT_EQ(Row(r.id, false, "CFDCancelApprovalStatusID"), "2");
        EXPECT_EQ(Row(r.id, false, "CFDCancelRequestedOn"), Replace(held(r).requestedAt, "T", " "));
        ASSERT_TRUE(sim::AnswerAsReceiver(sim->Sim(), uuid(r), true));
    }
    EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
    engine->SaveDefaultValue("ServiceTimeout", Variant(std::string("0")));
    for (const CancelRoad& r : roads) {
        SCOPED_TRACE(r.version);
        EXPECT_EQ(Row(r.id, false, "CFDCancelledStatusID"), "3");
        EXPECT_EQ(CancelledOn(r.id, false), Replace(held(r).cancelledAt, "T", " "));
    }
}

// Every road and kind a rejected request is tried on, `call CancelarYTimbrar`
// among them: each a document of its own in one host.
struct RejectedRoad {
    const char* name;
    const char* version;  // the host's version setting
    std::string stamp;    // without --ids
    std::string cancel;   // without --ids and --reason
    int32_t id;
    bool payment;
    bool reasons;  // the road sends a reason (4.0 and 3.3)
};

class RejectedRequest : public SettlingRequest {
protected:
    std::vector<RejectedRoad> Roads() {
        return {
            {"4.0 invoice", "4.0", "stamp", "cancel", Id("A", "1003"), false, true},
            {"4.0 credit note", "4.0", "stamp --type 6", "cancel --type 6", Id("NC", "1"), false, true},
            {"4.0 transfer", "4.0", "stamp --type 44", "cancel --type 44", Id("T", "1"), false, true},
            {"4.0 payment receipt", "4.0", "stamp --type 31", "cancel --type 31", 6801, true, true},
            {"3.3 invoice", "3.3", "stamp", "cancel --cfdi 3.3", Id("B", "2003"), false, true},
            {"3.3 payment receipt", "3.3", "stamp --type 31", "cancel --cfdi 3.3 --type 31", 6803, true, true},
            {"3.2 invoice", "4.0", "stamp --cfdi 3.2", "cancel --cfdi 3.2", Id("A", "1001"), false, false},
            {"3.2 payroll receipt", "4.0", "stamp --cfdi 3.2 --type 11", "cancel --cfdi 3.2 --type 11",
             payroll.at("N-1"), false, false},
            {"call CancelarYTimbrar", "4.0", "stamp", "call CancelarYTimbrar", Id("A", "1002"), false, true},
        };
    }
    std::string Uuid(const RejectedRoad& r) { return Row(r.id, r.payment, "CFDIFolioFiscal"); }
    sim::ServiceCancellation Held(const RejectedRoad& r) { return sim::CancellationHeld(sim->Sim(), Uuid(r)); }
    int Cancel(const RejectedRoad& r, const char* reason) {
        SetVersion(r.version);
        return Fiscora(r.cancel + (r.reasons ? std::string(" --reason ") + reason : std::string()) + " --ids " +
                       std::to_string(r.id) + Service());
    }
    // Stamps each road's document (the credit note relates to B-2000,
    // stamped first), its cancellation needing the receiver's answer.
    void StampAll(const std::vector<RejectedRoad>& roads) {
        SetVersion("4.0");
        ASSERT_EQ(Fiscora("stamp --ids " + std::to_string(Id("B", "2000")) + Service() + " --out " + out.string()), 0)
            << output;
        for (const RejectedRoad& r : roads) {
            SCOPED_TRACE(r.name);
            SetVersion(r.version);
            ASSERT_EQ(Fiscora(r.stamp + " --ids " + std::to_string(r.id) + Service() + " --out " + out.string()), 0)
                << output;
            sim::SetNeedsAcceptance(sim->Sim(), Uuid(r), true);
        }
    }
    // The output's line about the UUID ("" when none).
    std::string LineOf(const std::string& uuid) {
        const size_t at = output.find(uuid);
        if (at == std::string::npos) return {};
        const size_t from = output.rfind('\n', at);
        const size_t to = output.find('\n', at);
        return output.substr(from == std::string::npos ? 0 : from + 1,
                             to == std::string::npos ? std::string::npos : to - (from == std::string::npos ? 0 : from + 1));
    }
};

// The first request's answer lost, the receiver rejecting it, and a second
// `cancel` (reason 03) that learns the rejection through the status query
// before its own request leaves (while the lost request may still be
// acting, and once it can no longer be), whose answer the service holds past
// the run's time-out: on every road the rejection becomes the request the row
// knows before the new request leaves, so a third `cancel` sends nothing
// and `status` at once keeps the new request's mark, naming the rejection
// with both moments on the local clock (Tijuana's); once the service takes the new
// request and the receiver accepts it, the host holds the cancellation as
// the service does.
TEST_F(RejectedRequest, TheRejectionACancelLearntIsRecordedBeforeItsNewRequestLeaves) {
    const std::vector<RejectedRoad> roads = Roads();
    StampAll(roads);
    for (const RejectedRoad& r : roads) {
        SCOPED_TRACE(r.name);
        sim->Sim().SetFault("CANCELAR", Fault(sim::FaultKind::LostAfterStamp));
        EXPECT_EQ(Cancel(r, "02"), 1) << output;
        sim->Sim().ClearFaults();
        ASSERT_TRUE(Marked(r.id, r.payment)) << Mark(r.id, r.payment);
        ASSERT_EQ(Held(r).state, "pending");
        ASSERT_TRUE(sim::AnswerAsReceiver(sim->Sim(), Uuid(r), false));
    }
    // Every other road is asked again once the lost request can no longer be
    // acting: its rejection is learnt and recorded all the same.
    for (std::size_t i = 1; i < roads.size(); i += 2)
        Sql(AgeRequestMarksSql(2, Criteria(roads[i].id, roads[i].payment)));
    std::map<std::string, std::string> rejectedOn;
    // The new request is held past the time-out; the status query each run
    // asks first answers within it however slowly a loaded machine runs.
    engine->SaveDefaultValue("ServiceTimeout", Variant(std::string("4")));
    sim->Sim().HoldDelayedCalls(true);
    for (const RejectedRoad& r : roads) {
        SCOPED_TRACE(r.name);
        rejectedOn[r.name] = Held(r).requestedAt;
        sim->Sim().SetFault("CANCELAR", Fault(sim::FaultKind::Delay, 1));
        EXPECT_EQ(Cancel(r, "03"), 1) << output;
        sim->Sim().ClearFaults();
        ASSERT_TRUE(Marked(r.id, r.payment)) << Mark(r.id, r.payment) << output;
        EXPECT_EQ(Row(r.id, r.payment, "CFDCancelApprovalStatusID"), "5");
        EXPECT_EQ(Row(r.id, r.payment, "CFDCancelRequestedOn"), Replace(rejectedOn[r.name], "T", " "));
    }
    // A third cancel, with another reason, sends nothing: the reason is
    // never announced, and the line says it did not go.
    const long sent = Sent("CANCELAR");
    for (const RejectedRoad& r : roads) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Cancel(r, "02"), 1) << output;
        EXPECT_NE(output.find(kNotShownYet), std::string::npos) << output;
        EXPECT_TRUE(Marked(r.id, r.payment)) << Mark(r.id, r.payment);
        EXPECT_EQ(output.find("Motivo solicitado:"), std::string::npos) << output;
        if (r.reasons) {
            EXPECT_NE(output.find("no se envió el motivo 02"), std::string::npos) << output;
        }
    }
    EXPECT_EQ(Sent("CANCELAR"), sent) << "the marked request may still be acting: nothing is sent again";

    // Read under Tijuana, two hours behind the service's zone.
    environment = "FISCORA_TZ=America/Tijuana ";
    EXPECT_EQ(Fiscora("status" + Service()), 1) << output;
    environment.clear();
    for (const RejectedRoad& r : roads) {
        SCOPED_TRACE(r.name);
        const ZoneForTest tijuana("America/Tijuana");
        ASSERT_EQ(Held(r).state, "rejected");
        EXPECT_TRUE(Marked(r.id, r.payment)) << Mark(r.id, r.payment);
        const std::string line = LineOf(Uuid(r));
        EXPECT_NE(line.find("Rechazada por el cliente, de la solicitud del " + QuotedServiceDate(rejectedOn[r.name])),
                  std::string::npos)
            << output;
        EXPECT_EQ(line.find("VIGENTE"), std::string::npos) << line;
    }

    // The service takes each new request, and the receiver accepts it.
    sim->Sim().HoldDelayedCalls(false);
    ASSERT_TRUE(UntilTheService([&] {
        for (const RejectedRoad& r : roads)
            if (Held(r).state != "pending") return false;
        return true;
    }));
    EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
    for (const RejectedRoad& r : roads) {
        SCOPED_TRACE(r.name);
        EXPECT_FALSE(Marked(r.id, r.payment)) << Mark(r.id, r.payment);
        EXPECT_EQ(Row(r.id, r.payment, "CFDCancelRequestedOn"), Replace(Held(r).requestedAt, "T", " "));
        ASSERT_TRUE(sim::AnswerAsReceiver(sim->Sim(), Uuid(r), true));
    }
    EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
    engine->SaveDefaultValue("ServiceTimeout", Variant(std::string("0")));
    for (const RejectedRoad& r : roads) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(Held(r).state, "cancelled");
        EXPECT_EQ(Row(r.id, r.payment, "CFDCancelledStatusID"), "3");
        EXPECT_EQ(Row(r.id, r.payment, "CFDCancelApprovalStatusID"), "3");
        EXPECT_EQ(CancelledOn(r.id, r.payment), Replace(Held(r).cancelledAt, "T", " "));
        if (r.reasons) {
            EXPECT_EQ(Row(r.id, r.payment, "CFDiCancellationReasonID"), Held(r).reason);
        }
    }
    EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
    EXPECT_NE(output.find("No hay cancelaciones en proceso"), std::string::npos) << output;
}

// A request the receiver rejected leaves the CFDI live, and `status` says
// so alike on every road: VIGENTE, naming the rejection, never in process.
// A new request the service carries out, whose answer is lost, is then
// learnt by the next `cancel` ("Ya estaba cancelado"): the row takes the
// approval status of how the service cancelled it, on every road, never
// keeping the rejection's.
TEST_F(RejectedRequest, ARejectedRequestReadsLiveAndACancellationLearntLaterDropsTheRejection) {
    const std::vector<RejectedRoad> roads = Roads();
    StampAll(roads);
    for (const RejectedRoad& r : roads) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Cancel(r, "02"), 0) << output;
        ASSERT_EQ(Held(r).state, "pending");
        ASSERT_TRUE(sim::AnswerAsReceiver(sim->Sim(), Uuid(r), false));
    }
    EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
    for (const RejectedRoad& r : roads) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Row(r.id, r.payment, "CFDCancelApprovalStatusID"), "5");
        const std::string line = LineOf(Uuid(r));
        EXPECT_NE(line.find("VIGENTE"), std::string::npos) << line;
        EXPECT_NE(line.find("Rechazada por el cliente"), std::string::npos) << line;
        EXPECT_EQ(line.find("EN PROCESO"), std::string::npos) << line;
    }

    for (const RejectedRoad& r : roads) {
        SCOPED_TRACE(r.name);
        sim::SetNeedsAcceptance(sim->Sim(), Uuid(r), false);
        sim->Sim().SetFault("CANCELAR", Fault(sim::FaultKind::LostAfterStamp));
        EXPECT_EQ(Cancel(r, "03"), 1) << output;
        sim->Sim().ClearFaults();
        ASSERT_EQ(Held(r).state, "cancelled");
        EXPECT_EQ(Cancel(r, "03"), 0) << output;
        EXPECT_NE(output.find("Ya estaba cancelado"), std::string::npos) << output;
        EXPECT_FALSE(Marked(r.id, r.payment)) << Mark(r.id, r.payment);
        EXPECT_EQ(Row(r.id, r.payment, "CFDCancelledStatusID"), "3");
        EXPECT_EQ(Row(r.id, r.payment, "CFDCancelApprovalStatusID"), "1") << "cancelled without acceptance";
        EXPECT_EQ(CancelledOn(r.id, r.payment), Replace(Held(r).cancelledAt, "T", " "));
    }
}

// A request that left under one zone (Tijuana) is the same moment to a run
// under another (Tokyo, 17 hours ahead): `status` there keeps the mark of a
// request the service may still carry out, dating the bound's end on its
// own clock; so does one back under the first zone.
TEST_F(SettlingRequest, TheMomentARequestLeftHoldsUnderAnotherZone) {
    const std::vector<CancelRoad> roads = CancelRoads();
    for (const CancelRoad& r : roads) {
        SCOPED_TRACE(r.version);
        SetVersion(r.version);
        environment.clear();
        ASSERT_EQ(Fiscora(r.stamp + " --ids " + std::to_string(r.id) + Service() + " --out " + out.string()), 0)
            << output;
        environment = "FISCORA_TZ=America/Tijuana ";
        sim->Sim().SetFault("CANCELAR", Fault(sim::FaultKind::Http500));
        EXPECT_EQ(Fiscora(r.cancel + " --ids " + std::to_string(r.id) + Service()), 1) << output;
        sim->Sim().ClearFaults();
        ASSERT_TRUE(Marked(r.id, false)) << Mark(r.id, false);
    }
    for (const char* zone : {"Asia/Tokyo", "America/Tijuana"}) {
        SCOPED_TRACE(zone);
        environment = std::string("FISCORA_TZ=") + zone + " ";
        EXPECT_EQ(Fiscora("status" + Service()), 1) << output;
        const ZoneForTest there(zone);
        for (const CancelRoad& r : roads) {
            SCOPED_TRACE(r.version);
            EXPECT_TRUE(Marked(r.id, false)) << Mark(r.id, false);
            EXPECT_NE(output.find("a partir del " + AskedAgainOn(r.id, false)), std::string::npos) << output;
        }
    }
}

// Marks whose moment the bound cannot count from as written: one written
// before marks were dated, one dated six months ahead of the clock (a
// workstation whose clock runs ahead, or this one set back), and, beside
// them, one an earlier version dated on the local clock without its offset.
// None carries the service's moment. The first run that reads each
// (`status`, or the next `cancel`) keeps it, dates the undated one on its
// clock, never moves a moment the mark holds (the one ahead keeps it), and
// writes the date of the service's answer into each as the service's moment
// of the request, saying so; nothing new is sent meanwhile. One bound after
// that by the service's clock, "no request" is final.
TEST_F(SettlingRequest, AMarkWithoutAUsableMomentSettlesOneBoundAfterItsFirstReader) {
    struct MarkKind {
        const char* name;
        CancelRoad road;
        std::string mark;    // what the row holds
        const char* words;   // what the first reader says of its moment
        bool readByCancel;   // first read by the next `cancel`, not by `status`
    };
    const std::string lead = std::string(cancel::kAwaitsServiceText) + ": la solicitud (motivo 02) ";
    const std::string ahead = FormatDate(DateValue{Now().days + 183}, "yyyy-mm-dd hh:nn:ss");
    const std::string minuteAgo = FormatDate(DateValue{Now().days - 60.0 / 86400}, "yyyy-mm-dd hh:nn:ss");
    const std::vector<CancelRoad> roads = CancelRoads();
    const std::vector<MarkKind> kinds = {
        {"undated", roads[0], lead + "salió hacia el servicio y no se conoce su respuesta",
         "que se cuenta como enviada el ", false},
        {"dated ahead", roads[1], lead + "salió hacia el servicio el " + ahead + " y no se conoce su respuesta",
         "que salió el ", false},
        {"local time without its offset", roads[2],
         lead + "salió hacia el servicio el " + minuteAgo + " y no se conoce su respuesta",
         "que salió el ", false},
        {"undated, read by cancel", {"4.0", Id("T", "1"), "stamp --type 44", "cancel --type 44 --reason 02"},
         lead + "salió hacia el servicio y no se conoce su respuesta",
         "que se cuenta como enviada el ", true},
    };
    for (const MarkKind& k : kinds) {
        SCOPED_TRACE(k.name);
        SetVersion(k.road.version);
        ASSERT_EQ(Fiscora(k.road.stamp + " --ids " + std::to_string(k.road.id) + Service() + " --out " + out.string()),
                  0)
            << output;
        sim::SetNeedsAcceptance(sim->Sim(), Row(k.road.id, false, "CFDIFolioFiscal"), false);
        Sql("UPDATE docDocumentCFD SET CFDCancelStatusError = " + SqlQuote(k.mark) +
            " WHERE DocumentID = " + std::to_string(k.road.id));
    }
    const long sent = Sent("CANCELAR");
    const auto cancel = [&](const CancelRoad& r) {
        SetVersion(r.version);
        return Fiscora(r.cancel + " --ids " + std::to_string(r.id) + Service());
    };
    EXPECT_EQ(cancel(kinds.back().road), 1) << output;
    EXPECT_NE(output.find(kinds.back().words), std::string::npos) << output;
    EXPECT_EQ(Fiscora("status" + Service()), 1) << output;
    for (const MarkKind& k : kinds) {
        SCOPED_TRACE(k.name);
        const cancel::RequestDeparture counted = MarkDepartureOf(*engine, k.road.id, false);
        ASSERT_TRUE(counted) << Mark(k.road.id, false);
        // Dated now by its first reader where it had no moment; a moment it
        // held (ahead, or written without its offset) stays as it was.
        const cancel::RequestDeparture written = cancel::MarkFromEarlierText(k.mark, cancel::MomentNow()).departure;
        if (written)
            EXPECT_EQ(counted.at, written.at) << Mark(k.road.id, false);
        else
            EXPECT_LE(std::llabs(counted.at - cancel::MomentNow()), 120) << Mark(k.road.id, false);
        // The service's moment, from its answer's date.
        EXPECT_LE(std::llabs(counted.service - cancel::MomentNow()), 120) << Mark(k.road.id, false);
        EXPECT_NE(output.find(k.words), std::string::npos) << output;
        EXPECT_NE(output.find("a partir del " + AskedAgainOn(k.road.id, false)), std::string::npos) << output;
    }
    // A later run counts from the same moment, and sends nothing.
    for (const MarkKind& k : kinds) {
        SCOPED_TRACE(k.name);
        const cancel::RequestDeparture counted = MarkDepartureOf(*engine, k.road.id, false);
        EXPECT_EQ(cancel(k.road), 1) << output;
        const cancel::RequestDeparture again = MarkDepartureOf(*engine, k.road.id, false);
        EXPECT_EQ(again.at, counted.at) << Mark(k.road.id, false);
        EXPECT_EQ(again.basis, counted.basis) << Mark(k.road.id, false);
        EXPECT_EQ(again.service, counted.service) << Mark(k.road.id, false);
    }
    EXPECT_EQ(Sent("CANCELAR"), sent);

    Sql(AgeRequestMarksSql(2));
    EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
    for (const MarkKind& k : kinds) {
        SCOPED_TRACE(k.name);
        EXPECT_FALSE(Marked(k.road.id, false)) << Mark(k.road.id, false);
    }
}

// Workstations sharing the host's database with clocks two hours apart,
// beside requests the service carries out 20 s after they left (by its own
// clock, which its answers' dates carry): a `status` on a clock two hours
// behind and one two hours ahead, and on the right one, each keep every
// mark and never move its moment; a `call` on the clock ahead sends nothing
// new; an answer without the service's date keeps the marks and says why.
// Once the service holds the cancellations, a `status` on the clock behind
// records each as it holds it. On every road and kind.
TEST_F(SettlingRequest, AWorkstationsClockHoursOffNeverEndsAMark) {
    const std::vector<CancelRoad> roads = {
        {"4.0", Id("A", "1003"), "stamp", "cancel --reason 02"},
        {"4.0", Id("NC", "1"), "stamp --type 6", "cancel --type 6 --reason 02"},
        {"4.0", Id("T", "1"), "stamp --type 44", "cancel --type 44 --reason 02"},
        {"4.0", 6801, "stamp --type 31", "cancel --type 31 --reason 02"},
        {"3.3", Id("B", "2003"), "stamp", "cancel --cfdi 3.3 --reason 02"},
        {"3.2", Id("A", "1002"), "stamp --cfdi 3.2", "cancel --cfdi 3.2"},
        {"3.2", payroll.at("N-1"), "stamp --cfdi 3.2 --type 11", "cancel --cfdi 3.2 --type 11"},
    };
    const auto payment = [](const CancelRoad& r) { return r.id == 6801; };
    const auto uuid = [&](const CancelRoad& r) { return Row(r.id, payment(r), "CFDIFolioFiscal"); };
    const auto onClock = [&](long offset) {
        environment = TestHooksAssignment() + " " + kClockOffsetEnvironment + "=" + std::to_string(offset) + " ";
    };
    SetVersion("4.0");
    ASSERT_EQ(Fiscora("stamp --ids " + std::to_string(Id("B", "2000")) + Service() + " --out " + out.string()), 0)
        << output;
    // Stamped under the default time-out: a loaded machine may take a second.
    for (const CancelRoad& r : roads) {
        SCOPED_TRACE(r.stamp);
        SetVersion(r.version);
        ASSERT_EQ(Fiscora(r.stamp + " --ids " + std::to_string(r.id) + Service() + " --out " + out.string()), 0)
            << output;
        sim::SetNeedsAcceptance(sim->Sim(), uuid(r), false);
    }
    // Each request is held past the time-out; the exchanges before it answer
    // within it however slowly a loaded machine runs.
    engine->SaveDefaultValue("ServiceTimeout", Variant(std::string("4")));
    sim->Sim().HoldDelayedCalls(true);
    std::map<int32_t, cancel::RequestDeparture> left;
    for (const CancelRoad& r : roads) {
        SCOPED_TRACE(r.cancel);
        SetVersion(r.version);
        sim->Sim().SetFault("CANCELAR", Fault(sim::FaultKind::Delay, 1));
        EXPECT_EQ(Fiscora(r.cancel + " --ids " + std::to_string(r.id) + Service()), 1) << output;
        ASSERT_TRUE(Marked(r.id, payment(r))) << Mark(r.id, payment(r));
        left[r.id] = MarkDepartureOf(*engine, r.id, payment(r));
    }
    sim->Sim().ClearFaults();
    const long sent = Sent("CANCELAR");
    struct Clock {
        const char* name;
        long offset;
        bool dated; // the service's answers carry its date
        bool jumps = false; // its first status answer is dated two hours ahead of the others
    };
    // A node of the service (or a proxy) whose clock runs two hours ahead
    // dates one answer of the run, read on a clock two hours ahead too.
    sim::SimFault jump = Fault(sim::FaultKind::SkewedDate, 7200 * 1000L);
    for (const Clock& c : {Clock{"two hours behind", -7200, true}, Clock{"on time", 0, true},
                           Clock{"two hours ahead", 7200, true}, Clock{"ahead, answers without a date", 7200, false},
                           Clock{"ahead, one answer two hours ahead of the run's others", 7200, true, true}}) {
        SCOPED_TRACE(c.name);
        sim->Sim().SetSendsDate(c.dated);
        if (c.jumps) sim->Sim().SetFault("CANCELAR_CONSULTAR_ESTADO", jump);
        onClock(c.offset);
        EXPECT_EQ(Fiscora("status" + Service()), 1) << output;
        sim->Sim().ClearFaults();
        EXPECT_NE(output.find(c.jumps    ? "no concuerda con las demás respuestas del servicio"
                              : c.dated ? "por la hora de este equipo"
                                        : "esta respuesta no trae la hora del servicio"),
                  std::string::npos)
            << output;
        // After the first run, each clock moved against the one the count began with.
        if (c.offset != -7200 && c.dated && !c.jumps) {
            EXPECT_NE(output.find("la cuenta empieza de nuevo"), std::string::npos) << output;
        }
        for (const CancelRoad& r : roads) {
            SCOPED_TRACE(r.cancel);
            ASSERT_EQ(sim::CancellationState(sim->Sim(), uuid(r)), "");
            EXPECT_TRUE(Marked(r.id, payment(r))) << Mark(r.id, payment(r));
            EXPECT_EQ(MarkDepartureOf(*engine, r.id, payment(r)).at, left[r.id].at) << Mark(r.id, payment(r));
            EXPECT_TRUE(MarkDepartureOf(*engine, r.id, payment(r)).service) << Mark(r.id, payment(r));
        }
    }
    sim->Sim().SetSendsDate(true);
    SetVersion("4.0");
    EXPECT_EQ(Fiscora("call CancelarYTimbrar --ids " + std::to_string(roads.front().id) + " --reason 02" + Service()), 1)
        << output;
    EXPECT_EQ(Sent("CANCELAR"), sent) << "a request that may still be acting is never sent again";
    // Nor on `cancel` when its status answer jumps ahead of the run's others.
    for (const CancelRoad& r : {roads[1], roads[4], roads[5]}) {
        SCOPED_TRACE(r.cancel);
        SetVersion(r.version);
        sim->Sim().SetFault("CANCELAR_CONSULTAR_ESTADO", jump);
        EXPECT_EQ(Fiscora(r.cancel + " --ids " + std::to_string(r.id) + Service()), 1) << output;
        sim->Sim().ClearFaults();
        EXPECT_TRUE(Marked(r.id, payment(r))) << Mark(r.id, payment(r));
    }
    EXPECT_EQ(Sent("CANCELAR"), sent) << "a request that may still be acting is never sent again";

    // The service carries each request out 20 s after it left, by its clock.
    sim->Sim().SetClockOffset(std::chrono::seconds(20));
    sim->Sim().HoldDelayedCalls(false);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto allCancelled = [&] {
        for (const CancelRoad& r : roads)
            if (sim::CancellationState(sim->Sim(), uuid(r)) != "cancelled") return false;
        return true;
    };
    while (!allCancelled() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(allCancelled());
    onClock(-7200);
    EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
    // Each cancellation it recorded reads its state word on its progress line too.
    EXPECT_TRUE(std::regex_search(output, std::regex("\\[1/[0-9]+\\] [^\\n]*: HECHO - "))) << output;
    environment.clear();
    engine->SaveDefaultValue("ServiceTimeout", Variant(std::string("0")));
    for (const CancelRoad& r : roads) {
        SCOPED_TRACE(r.cancel);
        EXPECT_FALSE(Marked(r.id, payment(r))) << Mark(r.id, payment(r));
        EXPECT_EQ(Row(r.id, payment(r), "CFDCancelledStatusID"), "3");
        EXPECT_EQ(CancelledOn(r.id, payment(r)), Replace(sim::CancellationHeld(sim->Sim(), uuid(r)).cancelledAt, "T", " "));
    }
}

// A service whose clock reads fifty years ahead dates nothing: the request's
// CANCELAR answer and every `status` answer are far from this clock, so the
// mark (one sent now, and one an earlier build kept in its text dated 2076,
// moved into its fields) keeps no service moment and its line says why.
// Once the service's clock is right, one `status` dates the marks and, a
// bound later by the service's clock, "no request" is final, the line
// naming the service's date that made it so. A service that never dates its
// answers holds no mark for good: two bounds after this workstation first
// saw it, on its own clock, the line says that rule ended it.
TEST_F(SettlingRequest, AServiceDateFiftyYearsAheadIsNotCountedOnAndNoMarkIsHeldForGood) {
    SetVersion("4.0");
    const int32_t sent = Id("A", "1003");
    const int32_t earlier = Id("T", "1");
    ASSERT_EQ(Fiscora("stamp --ids " + std::to_string(sent) + Service() + " --out " + out.string()), 0) << output;
    ASSERT_EQ(Fiscora("stamp --type 44 --ids " + std::to_string(earlier) + Service() + " --out " + out.string()), 0)
        << output;
    Sql("UPDATE docDocumentCFD SET CFDCancelStatusError = " +
        SqlQuote(std::string(cancel::kAwaitsServiceText) + ": la solicitud (motivo 02) salió hacia el servicio el " +
                 cancel::MomentWords(cancel::MomentNow() - 60) +
                 " y no se conoce su respuesta; el servicio no había dado su hora de la solicitud, que se cuenta por "
                 "la hora del servicio, desde el 2076-12-15 10:00:00 +00:00") +
        " WHERE DocumentID = " + std::to_string(earlier));
    sim->Sim().SetClockOffset(std::chrono::seconds(50LL * 366 * 24 * 3600));
    sim->Sim().SetFault("CANCELAR", Fault(sim::FaultKind::Http500));
    EXPECT_EQ(Fiscora("cancel --reason 02 --ids " + std::to_string(sent) + Service()), 1) << output;
    sim->Sim().ClearFaults();
    EXPECT_EQ(Fiscora("status" + Service()), 1) << output;
    EXPECT_NE(output.find("dista más de un día de la de este equipo"), std::string::npos) << output;
    for (const int32_t id : {sent, earlier}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(Marked(id, false)) << Mark(id, false);
        EXPECT_EQ(MarkDepartureOf(*engine, id, false).service, 0);
    }
    EXPECT_EQ(Row(earlier, false, "CFDIFolioFiscal").empty(), false);

    // The service's clock right: one `status` dates the marks, and a bound
    // later by the service's clock "no request" is final.
    sim->Sim().SetClockOffset(std::chrono::seconds(0));
    EXPECT_EQ(Fiscora("status" + Service()), 1) << output;
    for (const int32_t id : {sent, earlier}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(Marked(id, false)) << Mark(id, false);
        EXPECT_LE(std::llabs(MarkDepartureOf(*engine, id, false).service - cancel::MomentNow()), 120);
    }
    Sql(AgeRequestMarksSql(2));
    EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
    EXPECT_NE(output.find("es definitiva: la respuesta del servicio, fechada el "), std::string::npos) << output;
    for (const int32_t id : {sent, earlier}) EXPECT_FALSE(Marked(id, false)) << Mark(id, false);

    // A service that never dates its answers: the mark stays, saying so, until
    // two bounds after this workstation first saw it.
    sim->Sim().SetSendsDate(false);
    sim->Sim().SetFault("CANCELAR", Fault(sim::FaultKind::Http500));
    EXPECT_EQ(Fiscora("cancel --reason 02 --ids " + std::to_string(sent) + Service()), 1) << output;
    sim->Sim().ClearFaults();
    Sql(AgeRequestMarksSql(2));
    EXPECT_EQ(Fiscora("status" + Service()), 1) << output;
    EXPECT_NE(output.find("(esta respuesta no trae la hora del servicio)"), std::string::npos)
        << output;
    EXPECT_TRUE(Marked(sent, false)) << Mark(sent, false);
    Sql(AgeMarkSightsSql(2));
    EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
    EXPECT_NE(output.find("pasaron dos plazos por la hora de este equipo"), std::string::npos) << output;
    EXPECT_FALSE(Marked(sent, false)) << Mark(sent, false);
    sim->Sim().SetSendsDate(true);
    EXPECT_EQ(sim::CancellationState(sim->Sim(), Row(sent, false, "CFDIFolioFiscal")), "");
}

// "CancelRequestSettleTime" far past its range (1e30 overflows a count of
// seconds; 1e17 seconds is no date): `status` at once keeps the mark of a
// request the service never took, counts seven days, names the setting and
// prints no date out of range.
TEST_F(SettlingRequest, ASettingPastItsRangeCountsSevenDaysAndSaysSo) {
    SetVersion("4.0");
    const int32_t id = Id("A", "1003");
    ASSERT_EQ(Fiscora("stamp --ids " + std::to_string(id) + Service() + " --out " + out.string()), 0) << output;
    sim->Sim().SetFault("CANCELAR", Fault(sim::FaultKind::Http500));
    EXPECT_EQ(Fiscora("cancel --reason 02 --ids " + std::to_string(id) + Service()), 1) << output;
    sim->Sim().ClearFaults();
    ASSERT_TRUE(Marked(id, false)) << Mark(id, false);
    const cancel::RequestDeparture left = MarkDepartureOf(*engine, id, false);
    for (const char* setting : {"1e30", "9.9e18", "1e17"}) {
        SCOPED_TRACE(setting);
        engine->SaveDefaultValue(cancel::kSettleSetting, Variant(std::string(setting)));
        EXPECT_EQ(Fiscora("status" + Service()), 1) << output;
        EXPECT_TRUE(Marked(id, false)) << Mark(id, false);
        EXPECT_NE(output.find("a partir del " + cancel::MomentWords(MarkFinalOn(left, cancel::kMostSettleSeconds))),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find(std::string("CancelRequestSettleTime '") + setting + "' pasa del máximo de 7 días"),
                  std::string::npos)
            << output;
    }
    engine->SaveDefaultValue(cancel::kSettleSetting, Variant(std::string("3600")));
}

// A payroll receipt cancelled without --type, its answer lost (the service
// cancelled it): the next `cancel` learns the service's word through the
// status query of the CFDI as stamped (the host's payroll row holds no
// receiver and total 0), which alone settles it, whether or not the lost
// request may still be acting: nothing new is sent.
TEST_F(SettlingRequest, APayrollReceiptsSecondCancelLearnsTheServiceWordAfterALostAnswer) {
    struct Case {
        const char* name;
        const char* receipt;
        bool settled;  // the lost request can no longer be acting
    };
    for (const Case& c : {Case{"while the lost request may be acting", "N-1", false},
                          Case{"once it can no longer be", "N-2", true}}) {
        SCOPED_TRACE(c.name);
        const int32_t id = payroll.at(c.receipt);
        const std::string ids = " --ids " + std::to_string(id);
        ASSERT_EQ(Fiscora("stamp --cfdi 3.2 --type 11" + ids + Service() + " --out " + out.string()), 0) << output;
        const std::string uuid = Row(id, false, "CFDIFolioFiscal");
        sim->Sim().SetFault("CANCELAR", Fault(sim::FaultKind::LostAfterStamp));
        EXPECT_EQ(Fiscora("cancel --cfdi 3.2" + ids + Service()), 1) << output;
        sim->Sim().ClearFaults();
        ASSERT_EQ(sim::CancellationState(sim->Sim(), uuid), "cancelled");
        ASSERT_TRUE(Marked(id, false)) << Mark(id, false);
        if (c.settled) Sql(AgeRequestMarksSql(2, "DocumentID = " + std::to_string(id)));
        const long sent = Sent("CANCELAR");

        EXPECT_EQ(Fiscora("cancel --cfdi 3.2" + ids + Service()), 0) << output;
        EXPECT_EQ(Sent("CANCELAR"), sent);
        EXPECT_EQ(output.find("N - 601"), std::string::npos) << output;
        EXPECT_FALSE(Marked(id, false)) << Mark(id, false);
        EXPECT_EQ(Row(id, false, "CFDCancelledStatusID"), "3");
        EXPECT_EQ(CancelledOn(id, false), Replace(sim::CancellationHeld(sim->Sim(), uuid).cancelledAt, "T", " "));
    }
}

// The clocks that judge a mark, one scenario a row, each over a CANCELAR
// the service takes only after the run gave up on its answer (held past the
// run's time-out) and carries out once let go: every `status` meanwhile
// keeps the mark and exits 1, however the clocks disagree; once the service
// cancelled it, one `status` on the right clocks records it, so the host
// ends as the service holds it (never cancelled there and live here).
// - the service's dates 23 hours behind for one `status` (agreeing among
//   themselves), right for the next, on a workstation two hours ahead, or
//   behind: the offset the count began with moved, and the count begins again;
// - no "Date" on any answer, the workstation's clock stepped two hours
//   forward between `cancel` and `status`: two bounds since its first sight
//   are counted from the step, never across it;
// - the bound lowered (3600 s to 30 s) while the request is out, its
//   `status` a minute later: the bound it left with holds.
// A 4.0 invoice, a payment receipt, a 3.2 payroll receipt and a 3.3 invoice.
TEST_F(SettlingRequest, AMarkEndsOnlyWhenTheClocksThatJudgeItAgree) {
    struct Run {
        long serviceOffset; // the service's clock, seconds off
        long clockOffset;   // this workstation's clock, seconds off
        bool dated = true;  // the service's answers carry its date
        long ageBy = 0;     // seconds the mark's moments go back before the run
        const char* setting = nullptr; // "CancelRequestSettleTime" for the run
    };
    struct ClockCase {
        const char* name;
        const char* version;
        int32_t id;
        bool payment;
        std::string stamp, cancel;
        long cancelClock;      // this workstation's clock when the request left
        std::vector<Run> runs; // the `status` runs while the service holds the request
        const char* says;      // what the last of them says
    };
    constexpr long kHour = 3600;
    const std::vector<ClockCase> cases = {
        {"service dates a day behind, then a workstation two hours ahead", "4.0", Id("A", "1003"), false, "stamp",
         "cancel --reason 02", 0, {{-23 * kHour, 0}, {0, 2 * kHour}}, "la cuenta empieza de nuevo"},
        {"service dates a day behind, then a workstation two hours behind", "4.0", 6801, true, "stamp --type 31",
         "cancel --type 31 --reason 02", 0, {{-23 * kHour, 0}, {0, -2 * kHour}}, "la cuenta empieza de nuevo"},
        {"no date at all, the clock stepped two hours on since cancel", "3.2", payroll.at("N-1"), false,
         "stamp --cfdi 3.2 --type 11", "cancel --cfdi 3.2 --type 11", -2 * kHour, {{0, 0, false}},
         "la hora de este equipo saltó"},
        {"the bound lowered while the request is out", "3.3", Id("B", "2003"), false, "stamp",
         "cancel --cfdi 3.3 --reason 02", 0, {{0, 0}, {0, 0, true, 60, "30"}}, "mayor que el de hoy"},
    };
    const auto uuid = [&](const ClockCase& c) { return Row(c.id, c.payment, "CFDIFolioFiscal"); };
    const auto onClock = [&](long offset) {
        environment = offset == 0 ? std::string()
                                  : TestHooksAssignment() + " " + kClockOffsetEnvironment + "=" +
                                        std::to_string(offset) + " ";
    };
    SetVersion("4.0");
    ASSERT_EQ(Fiscora("stamp --ids " + std::to_string(Id("B", "2000")) + Service() + " --out " + out.string()), 0)
        << output;
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetVersion(c.version);
        ASSERT_EQ(Fiscora(c.stamp + " --ids " + std::to_string(c.id) + Service() + " --out " + out.string()), 0)
            << output;
        sim::SetNeedsAcceptance(sim->Sim(), uuid(c), false);
    }
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetVersion(c.version);
        engine->SaveDefaultValue(cancel::kSettleSetting, Variant(std::string("3600")));
        // The request outlasts the run's time-out; the service takes it when let go.
        engine->SaveDefaultValue("ServiceTimeout", Variant(std::string("4")));
        sim->Sim().HoldDelayedCalls(true);
        sim->Sim().SetFault("CANCELAR", Fault(sim::FaultKind::Delay, 1));
        onClock(c.cancelClock);
        EXPECT_EQ(Fiscora(c.cancel + " --ids " + std::to_string(c.id) + Service()), 1) << output;
        sim->Sim().ClearFaults();
        ASSERT_TRUE(Marked(c.id, c.payment)) << Mark(c.id, c.payment);
        for (const Run& r : c.runs) {
            sim->Sim().SetClockOffset(std::chrono::seconds(r.serviceOffset));
            sim->Sim().SetSendsDate(r.dated);
            if (r.setting) engine->SaveDefaultValue(cancel::kSettleSetting, Variant(std::string(r.setting)));
            if (r.ageBy)
                Sql("UPDATE docDocumentCFDCancelMark SET LeftOn = LeftOn - " + std::to_string(r.ageBy) +
                    ", ServiceMoment = CASE WHEN ServiceMoment > 0 THEN ServiceMoment - " + std::to_string(r.ageBy) +
                    " ELSE 0 END");
            onClock(r.clockOffset);
            EXPECT_EQ(Fiscora("status" + Service()), 1) << output;
            ASSERT_EQ(sim::CancellationState(sim->Sim(), uuid(c)), "");
            EXPECT_TRUE(Marked(c.id, c.payment)) << Mark(c.id, c.payment) << output;
        }
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        sim->Sim().SetClockOffset(std::chrono::seconds(0));
        sim->Sim().SetSendsDate(true);
        engine->SaveDefaultValue(cancel::kSettleSetting, Variant(std::string("3600")));
        // The service carries the request out: the host follows its word.
        sim->Sim().HoldDelayedCalls(false);
        ASSERT_TRUE(UntilTheService([&] { return sim::CancellationState(sim->Sim(), uuid(c)) == "cancelled"; }));
        onClock(0);
        EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
        EXPECT_FALSE(Marked(c.id, c.payment)) << Mark(c.id, c.payment);
        EXPECT_EQ(Row(c.id, c.payment, "CFDCancelledStatusID"), "3");
        EXPECT_EQ(CancelledOn(c.id, c.payment),
                  Replace(sim::CancellationHeld(sim->Sim(), uuid(c)).cancelledAt, "T", " "));
    }
    engine->SaveDefaultValue("ServiceTimeout", Variant(std::string("0")));
}

// Whatever the host did to a document since its request left, its mark is
// the request's own and is followed by its UUID: a mark row an earlier
// request left beside the text a newer one wrote (as an earlier build
// writes its text alone) is never read for the newer one; a soft-deleted
// document's mark and a re-keyed document's are listed by `status` and
// brought to the service's word once it carries the requests out.
TEST_F(SettlingRequest, EveryMarkIsItsRequestsAndIsFollowedWhateverTheHostDidToItsDocument) {
    SetVersion("4.0");
    const int32_t earlierRow = Id("A", "1003"), deleted = Id("B", "2003"), rekeyed = Id("A", "1002");
    const int32_t newKey = 987654;
    for (const int32_t id : {earlierRow, deleted, rekeyed}) {
        ASSERT_EQ(Fiscora("stamp --ids " + std::to_string(id) + Service() + " --out " + out.string()), 0) << output;
        sim::SetNeedsAcceptance(sim->Sim(), Row(id, false, "CFDIFolioFiscal"), false);
    }
    std::map<int32_t, std::string> uuids;
    for (const int32_t id : {earlierRow, deleted, rekeyed}) uuids[id] = Row(id, false, "CFDIFolioFiscal");
    engine->SaveDefaultValue("ServiceTimeout", Variant(std::string("4")));
    sim->Sim().HoldDelayedCalls(true);
    for (const int32_t id : {earlierRow, deleted, rekeyed}) {
        sim->Sim().SetFault("CANCELAR", Fault(sim::FaultKind::Delay, 1));
        EXPECT_EQ(Fiscora("cancel --reason 02 --ids " + std::to_string(id) + Service()), 1) << output;
        sim->Sim().ClearFaults();
        ASSERT_TRUE(Marked(id, false)) << Mark(id, false);
    }
    // The row of an earlier request, two hours old, beside the text of the
    // newer one as an earlier build writes it (no request named).
    const cancel::RequestDeparture newer = MarkDepartureOf(*engine, earlierRow, false);
    Sql(AgeRequestMarksSql(2, "DocumentID = " + std::to_string(earlierRow)));
    Sql("UPDATE docDocumentCFDCancelMark SET RequestId = '0000000000AA' WHERE DocumentID = " +
        std::to_string(earlierRow));
    Sql("UPDATE docDocumentCFD SET CFDCancelStatusError = " +
        SqlQuote(cancel::RequestOutText("02", "", cancel::RequestDeparture{newer.at})) +
        " WHERE DocumentID = " + std::to_string(earlierRow));
    Sql("UPDATE docDocument SET DeletedOn = datetime('now', 'localtime') WHERE DocumentID = " + std::to_string(deleted));
    Sql("UPDATE docDocument SET DocumentID = " + std::to_string(newKey) + " WHERE DocumentID = " +
        std::to_string(rekeyed));
    Sql("UPDATE docDocumentCFD SET DocumentID = " + std::to_string(newKey) + " WHERE DocumentID = " +
        std::to_string(rekeyed));

    EXPECT_EQ(Fiscora("status" + Service()), 1) << output;
    for (const auto& [id, uuid] : uuids) {
        SCOPED_TRACE(id);
        EXPECT_NE(output.find(uuid), std::string::npos) << output;
        ASSERT_EQ(sim::CancellationState(sim->Sim(), uuid), "");
    }
    EXPECT_TRUE(Marked(earlierRow, false)) << Mark(earlierRow, false);
    EXPECT_EQ(MarkDepartureOf(*engine, earlierRow, false).at, newer.at);
    EXPECT_TRUE(Marked(deleted, false)) << Mark(deleted, false);
    EXPECT_TRUE(Marked(newKey, false)) << Mark(newKey, false);
    EXPECT_EQ(MarkDepartureOf(*engine, newKey, false).request.size(), 12u);

    sim->Sim().HoldDelayedCalls(false);
    ASSERT_TRUE(UntilTheService([&] {
        for (const auto& [id, uuid] : uuids)
            if (sim::CancellationState(sim->Sim(), uuid) != "cancelled") return false;
        return true;
    }));
    EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
    engine->SaveDefaultValue("ServiceTimeout", Variant(std::string("0")));
    for (const int32_t id : {earlierRow, deleted, newKey}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(Marked(id, false)) << Mark(id, false);
        EXPECT_EQ(Row(id, false, "CFDCancelledStatusID"), "3");
    }
    EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
    EXPECT_NE(output.find("No hay cancelaciones en proceso"), std::string::npos) << output;
}

} // namespace
} // namespace fiscora::test
