// A cancellation whose answer did not come (lost, stalled past the time-out,
// unreadable, HTTP 500) on every road and kind keeps the row as it was with
// its mark, and `fiscora status` alone brings it to what the service holds:
// cancelled, in process, or nothing at all; then nothing is left to follow.
// A mark a live run holds is that run's until the run is gone.
#include "tests/cli/CliFixture.h"

#include "core/cancel/CancellationSteps.h"
#include "sim/SimCancellation.h"
#include "tests/support/SettledRequests.h"

#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

namespace fiscora::test {
namespace {

class Followed : public CliCommand {
protected:
    void SetVersion(const std::string& version) {
        engine->SaveDefaultValue("CFDIAnexo20", Variant(version));
        engine->SaveDefaultValue("CFDIVerAnexo20", Variant(version));
    }
    // The CFDI row of a document, or of a payment's receipt.
    std::string Row(int32_t id, bool payment, const char* column) {
        return Str(engine->DLookup(column, "docDocumentCFD",
                                   (payment ? "FinancialOperationID=" : "DocumentID=") + std::to_string(id)));
    }
    std::string CancelledOn(int32_t id, bool payment) {
        return payment ? Str(engine->DLookup("CancelledOn", "docFinancialOperation",
                                             "FinancialOperationID=" + std::to_string(id)))
                       : Str(engine->DLookup("CancelledOn", "docDocument", "DocumentID=" + std::to_string(id)));
    }
    bool Marked(int32_t id, bool payment) {
        return Row(id, payment, "CFDCancelStatusError").rfind(cancel::kAwaitsServiceText, 0) == 0;
    }
    static sim::SimFault Fault(sim::FaultKind kind, long delayMs = 0) {
        sim::SimFault f;
        f.kind = kind;
        f.delayMs = delayMs;
        return f;
    }
    // Starts `cancel --ids id` in a process of its own and returns its pid
    // once its request reached the service (the fault set holds it there),
    // its mark written; 0 when it could not be started.
    pid_t CancelInItsOwnProcess(const std::string& cancel, int32_t id, long cancelsBefore) {
        const std::string command = "exec env FISCORA_HOME='" + ResourcesDir().string() + "' '" + binary.string() +
                                    "' " + cancel + " --ids " + std::to_string(id) + Service() +
                                    " </dev/null >/dev/null 2>&1";
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        pid_t child = 0;
        if (posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (sim->Sim().Counters()["requests.CANCELAR"] == cancelsBefore && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return child;
    }
    // Kills the process with SIGKILL and returns its wait status.
    static int KilledNow(pid_t pid) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }
};

// One document of a road and kind, cancelled while CANCELAR fails: what the
// service then holds ("cancelled" when the request was carried out, ""
// when it never was).
struct Unanswered {
    const char* name;
    const char* version;  // the host's version while it is stamped and cancelled
    std::string stamp;    // the stamp command, without --ids
    std::string cancel;   // the cancel command, without --ids
    int32_t id;
    bool payment;
    sim::FaultKind fault;
    const char* held;
    bool timedOut = false;
};

// Every road and kind the demo holds, each with a fault of the cancel call:
// the row keeps its state (never -1) with the mark naming `fiscora status`'s
// work. A `status` at once records what the service carried out; a request
// it shows none of may still be acting there, and keeps its mark. Once the
// requests can no longer be acting, one `status` records what the service
// holds and clears every mark; a second finds nothing to follow.
TEST_F(Followed, EveryRoadAndKindIsBroughtToTheServiceWordByStatusAlone) {
    const int32_t b2000 = Id("B", "2000");
    const std::vector<Unanswered> cases = {
        {"4.0 invoice, answer lost", "4.0", "stamp", "cancel --reason 02", Id("A", "1003"), false,
         sim::FaultKind::LostAfterStamp, "cancelled"},
        {"4.0 credit note, unreadable answer", "4.0", "stamp --type 6", "cancel --type 6 --reason 02", Id("NC", "1"),
         false, sim::FaultKind::NonXml, ""},
        {"4.0 transfer, HTTP 500", "4.0", "stamp --type 44", "cancel --type 44 --reason 02", Id("T", "1"), false,
         sim::FaultKind::Http500, ""},
        {"4.0 payment receipt, answer lost", "4.0", "stamp --type 31", "cancel --type 31 --reason 02", 6801, true,
         sim::FaultKind::LostAfterStamp, "cancelled"},
        {"3.3 invoice, stalled past the time-out", "3.3", "stamp", "cancel --cfdi 3.3 --reason 02", Id("B", "2003"),
         false, sim::FaultKind::Stall, "", true},
        {"3.2 invoice, answer lost", "4.0", "stamp --cfdi 3.2", "cancel --cfdi 3.2", Id("A", "1001"), false,
         sim::FaultKind::LostAfterStamp, "cancelled"},
        {"3.2 payroll receipt, answer lost", "4.0", "stamp --cfdi 3.2 --type 11", "cancel --cfdi 3.2 --type 11",
         payroll.at("N-1"), false, sim::FaultKind::LostAfterStamp, "cancelled"},
        {"3.2 invoice, HTTP 500", "4.0", "stamp --cfdi 3.2", "cancel --cfdi 3.2", Id("A", "1002"), false,
         sim::FaultKind::Http500, ""},
    };
    // The credit note relates to B-2000: stamped first.
    SetVersion("4.0");
    ASSERT_EQ(Fiscora("stamp --ids " + std::to_string(b2000) + Service() + " --out " + out.string()), 0) << output;
    for (const Unanswered& u : cases) {
        SCOPED_TRACE(u.name);
        SetVersion(u.version);
        const std::string ids = " --ids " + std::to_string(u.id);
        ASSERT_EQ(Fiscora(u.stamp + ids + Service() + " --out " + out.string()), 0) << output;
        const std::string uuid = Row(u.id, u.payment, "CFDIFolioFiscal");
        ASSERT_FALSE(uuid.empty());
        sim::SetNeedsAcceptance(sim->Sim(), uuid, false);
        const std::string stateBefore = Row(u.id, u.payment, "CFDCancelledStatusID");
        // A time-out a test can wait for, the stalled call held past it.
        if (u.timedOut) engine->SaveDefaultValue("ServiceTimeout", Variant(std::string("3")));
        sim->Sim().SetFault("CANCELAR", Fault(u.fault, u.timedOut ? 8000 : 0));
        EXPECT_EQ(Fiscora(u.cancel + ids + Service()), 1) << output;
        sim->Sim().ClearFaults();
        if (u.timedOut) engine->SaveDefaultValue("ServiceTimeout", Variant(std::string("0")));
        ASSERT_EQ(sim::CancellationState(sim->Sim(), uuid), u.held);
        // Nothing recorded but the mark: the state the row held, no date.
        EXPECT_TRUE(Marked(u.id, u.payment)) << Row(u.id, u.payment, "CFDCancelStatusError");
        EXPECT_EQ(Row(u.id, u.payment, "CFDCancelledStatusID"), stateBefore == "" ? "0" : stateBefore);
        EXPECT_EQ(CancelledOn(u.id, u.payment), "");
        EXPECT_NE(output.find(cancel::kAwaitsServiceText), std::string::npos) << output;
        if (u.timedOut) {
            EXPECT_NE(Row(u.id, u.payment, "CFDCancelStatusError").find("Tiempo agotado"), std::string::npos)
                << Row(u.id, u.payment, "CFDCancelStatusError");
            EXPECT_EQ(output.find("no dio una respuesta que se pueda leer"), std::string::npos) << output;
        }
    }

    // The service's clock ahead of the host's: every date is the service's.
    sim->Sim().SetClockOffset(std::chrono::hours(2));
    EXPECT_EQ(Fiscora("status" + Service()), 1) << output;
    for (const Unanswered& u : cases) {
        SCOPED_TRACE(u.name);
        const std::string uuid = Row(u.id, u.payment, "CFDIFolioFiscal");
        EXPECT_NE(output.find(uuid), std::string::npos) << output;
        EXPECT_EQ(Marked(u.id, u.payment), std::string(u.held).empty()) << Row(u.id, u.payment, "CFDCancelStatusError");
    }
    Sql(AgeRequestMarksSql(2));
    EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
    for (const Unanswered& u : cases) {
        SCOPED_TRACE(u.name);
        const std::string uuid = Row(u.id, u.payment, "CFDIFolioFiscal");
        EXPECT_FALSE(Marked(u.id, u.payment)) << Row(u.id, u.payment, "CFDCancelStatusError");
        const sim::ServiceCancellation held = sim::CancellationHeld(sim->Sim(), uuid);
        if (held.state == "cancelled") {
            EXPECT_EQ(Row(u.id, u.payment, "CFDCancelledStatusID"), "3");
            EXPECT_EQ(CancelledOn(u.id, u.payment), Replace(held.cancelledAt, "T", " "));
        } else {
            EXPECT_NE(Row(u.id, u.payment, "CFDCancelledStatusID"), "3");
            EXPECT_NE(Row(u.id, u.payment, "CFDCancelledStatusID"), "-1");
            EXPECT_EQ(CancelledOn(u.id, u.payment), "");
        }
    }
    EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
    EXPECT_NE(output.find("No hay cancelaciones en proceso"), std::string::npos) << output;
}

// A request the service holds in process with one reason, its answer lost:
// a later `cancel` or `call` with another reason sends nothing, never
// announces its reason, and its line says that reason did not go and which
// one the service holds.
TEST_F(Followed, AReasonNotSentIsNeverAnnouncedAndItsLineSaysWhichTheServiceHolds) {
    struct Road {
        const char* name;
        const char* version;
        std::string stamp, cancel;  // without --ids and --reason
        int32_t id;
        bool payment;
    };
    const std::vector<Road> roads = {
        {"4.0 invoice", "4.0", "stamp", "cancel", Id("A", "1003"), false},
        {"4.0 payment receipt", "4.0", "stamp --type 31", "cancel --type 31", 6801, true},
        {"3.3 invoice", "3.3", "stamp", "cancel --cfdi 3.3", Id("B", "2003"), false},
        {"4.0 transfer through call", "4.0", "stamp --type 44", "call CancelarYTimbrar --type 44", Id("T", "1"),
         false},
    };
    for (const Road& r : roads) {
        SCOPED_TRACE(r.name);
        SetVersion(r.version);
        const std::string ids = " --ids " + std::to_string(r.id);
        ASSERT_EQ(Fiscora(r.stamp + ids + Service() + " --out " + out.string()), 0) << output;
        const std::string uuid = Row(r.id, r.payment, "CFDIFolioFiscal");
        sim::SetNeedsAcceptance(sim->Sim(), uuid, true);
        sim->Sim().SetFault("CANCELAR", Fault(sim::FaultKind::LostAfterStamp));
        EXPECT_EQ(Fiscora(r.cancel + " --reason 02" + ids + Service()), 1) << output;
        sim->Sim().ClearFaults();
        ASSERT_EQ(sim::CancellationState(sim->Sim(), uuid), "pending");
        const long sent = sim->Sim().Counters()["requests.CANCELAR"];
        EXPECT_EQ(Fiscora(r.cancel + " --reason 03" + ids + Service()), 0) << output;
        EXPECT_EQ(sim->Sim().Counters()["requests.CANCELAR"], sent) << output;
        EXPECT_EQ(output.find("Motivo solicitado:"), std::string::npos) << output;
        EXPECT_NE(output.find("no se envió el motivo 03 (el servicio tiene la solicitud con motivo 02)"),
                  std::string::npos)
            << output;
        EXPECT_EQ(sim::CancellationHeld(sim->Sim(), uuid).reason, "02");
        EXPECT_EQ(Row(r.id, r.payment, "CFDiCancellationReasonID"), "02");
    }
}

// A-1002, which the service holds "No Cancelable" (a live CFDI relates to
// it), sent while the cancel call answers HTTP 500: while the request may
// still be acting the mark stays; after that one `status` records the
// service's word, its row reading the document live (nothing was
// cancelled: neither HECHO nor CONFIRMAR), and nothing is left to follow.
TEST_F(Followed, ANotCancellableDocumentLeavesNothingToFollowAfterOneStatus) {
    const int32_t invoice = Id("A", "1002");
    SetVersion("4.0");
    ASSERT_EQ(Fiscora("stamp --ids " + std::to_string(invoice) + Service() + " --out " + out.string()), 0) << output;
    const std::string uuid = Cfd(invoice, "CFDIFolioFiscal");
    sim::KnownCfdi related;
    related.uuid = "5f0c2a1e-3b4d-4c6e-8f70-9a1b2c3d4e5f";
    related.issuerRfc = "XAXX010101000";
    related.receiverRfc = "XAXX010101000";
    related.relatedTo = uuid;
    sim::RegisterKnownCfdi(sim->Sim(), related);
    sim->Sim().SetFault("CANCELAR", Fault(sim::FaultKind::Http500));
    EXPECT_EQ(Fiscora("cancel --reason 02 --ids " + std::to_string(invoice) + Service()), 1) << output;
    sim->Sim().ClearFaults();
    ASSERT_EQ(sim::CancellationState(sim->Sim(), uuid), "");
    EXPECT_TRUE(Marked(invoice, false)) << Cfd(invoice, "CFDCancelStatusError");
    EXPECT_NE(Cfd(invoice, "CFDCancelledStatusID"), "-1");

    EXPECT_EQ(Fiscora("status" + Service()), 1) << output;
    EXPECT_TRUE(Marked(invoice, false)) << Cfd(invoice, "CFDCancelStatusError");
    EXPECT_NE(Cfd(invoice, "CFDCancelApprovalStatusID"), "6");
    Sql(AgeRequestMarksSql(2));
    EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
    EXPECT_NE(output.find("No Cancelable"), std::string::npos) << output;
    EXPECT_NE(output.find("VIGENTE"), std::string::npos) << output;
    for (const char* word : {"HECHO", "CONFIRMAR"}) EXPECT_EQ(output.find(word), std::string::npos) << output;
    EXPECT_FALSE(Marked(invoice, false)) << Cfd(invoice, "CFDCancelStatusError");
    EXPECT_EQ(Cfd(invoice, "CFDCancelApprovalStatusID"), "6");
    EXPECT_NE(Cfd(invoice, "CFDCancelledStatusID"), "-1");
    EXPECT_NE(Cfd(invoice, "CFDCancelledStatusID"), "3");
    EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
    EXPECT_NE(output.find("No hay cancelaciones en proceso"), std::string::npos) << output;
}

// A `status` while a `cancel` run has its request out (the service holds the
// call before it carries it out) leaves that run's mark; once the run is
// killed (-9), the next `status` follows the request to what the service holds.
TEST_F(Followed, AMarkALiveRunHoldsIsThatRunsUntilItIsGone) {
    for (const CancelRoad& r : CancelRoads()) {
        SCOPED_TRACE(r.version);
        SetVersion(r.version);
        ASSERT_EQ(Fiscora(r.stamp + " --ids " + std::to_string(r.id) + Service() + " --out " + out.string()), 0)
            << output;
        const std::string uuid = Cfd(r.id, "CFDIFolioFiscal");
        sim::SetNeedsAcceptance(sim->Sim(), uuid, false);
        // The service holds the call until the run is gone (a hold, not a
        // pause a loaded machine may run past while `status` runs).
        sim->Sim().SetFault("CANCELAR", Fault(sim::FaultKind::Delay, 1));
        sim->Sim().HoldDelayedCalls(true);
        const long before = sim->Sim().Counters()["requests.CANCELAR"];
        const pid_t child = CancelInItsOwnProcess(r.cancel, r.id, before);
        ASSERT_NE(child, 0);
        ASSERT_TRUE(Marked(r.id, false)) << Cfd(r.id, "CFDCancelStatusError");

        // The service holds nothing yet: the live run's mark stays, and the
        // row it did not ask is neither consulted nor settled here.
        EXPECT_EQ(Fiscora("status" + Service()), 1) << output;
        EXPECT_NE(output.find("EN PROCESO"), std::string::npos) << output;
        EXPECT_NE(output.find("0 documentos consultados, 0 con error, 1 en curso en otra ejecución"), std::string::npos)
            << output;
        EXPECT_TRUE(Marked(r.id, false)) << Cfd(r.id, "CFDCancelStatusError");

        ASSERT_TRUE(WIFSIGNALED(KilledNow(child)));
        sim->Sim().HoldDelayedCalls(false);
        // The service carries the request out.
        const auto done = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (sim::CancellationState(sim->Sim(), uuid) != "cancelled" && std::chrono::steady_clock::now() < done)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sim->Sim().ClearFaults();
        ASSERT_EQ(sim::CancellationState(sim->Sim(), uuid), "cancelled");

        EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
        EXPECT_FALSE(Marked(r.id, false)) << Cfd(r.id, "CFDCancelStatusError");
        EXPECT_EQ(Cfd(r.id, "CFDCancelledStatusID"), "3");
        EXPECT_EQ(Str(engine->DLookup("CancelledOn", "docDocument", "DocumentID=" + std::to_string(r.id))),
                  Replace(sim::CancellationHeld(sim->Sim(), uuid).cancelledAt, "T", " "));
    }
}

// What the service took is what the host records, whatever the road: a
// payment receipt cancelled at once records the service's date of the
// request as a document does, and a 3.2 request refused because a request
// the service took before awaits the receiver (another run's, or one whose
// answer was lost, while the host row still reads live) is learnt from the
// status query as in process, never written as a failure over it.
TEST_F(Followed, WhatTheServiceTookIsRecordedOnEveryRoad) {
    SetVersion("4.0");
    const int32_t a1002 = Id("A", "1002");
    ASSERT_EQ(Fiscora("stamp --type 31 --ids 6801" + Service() + " --out " + out.string()), 0) << output;
    ASSERT_EQ(Fiscora("stamp --cfdi 3.2 --ids " + std::to_string(a1002) + Service() + " --out " + out.string()), 0)
        << output;
    const std::string receipt = Row(6801, true, "CFDIFolioFiscal"), invoice = Row(a1002, false, "CFDIFolioFiscal");
    sim::SetNeedsAcceptance(sim->Sim(), receipt, false);
    sim::SetNeedsAcceptance(sim->Sim(), invoice, true);
    sim::RequestCancellationAsIssuer(sim->Sim(), invoice);
    // The service's clock ahead of the host's: every date is the service's.
    sim->Sim().SetClockOffset(std::chrono::hours(2));

    EXPECT_EQ(Fiscora("cancel --type 31 --reason 02 --ids 6801" + Service()), 0) << output;
    const sim::ServiceCancellation cancelled = sim::CancellationHeld(sim->Sim(), receipt);
    ASSERT_EQ(cancelled.state, "cancelled");
    EXPECT_EQ(Row(6801, true, "CFDCancelledStatusID"), "3");
    EXPECT_EQ(Row(6801, true, "CFDCancelRequestedOn"), Replace(cancelled.requestedAt, "T", " "));

    EXPECT_EQ(Fiscora("cancel --cfdi 3.2 --ids " + std::to_string(a1002) + Service()), 0) << output;
    EXPECT_NE(output.find("Cancelación en proceso"), std::string::npos) << output;
    const sim::ServiceCancellation pending = sim::CancellationHeld(sim->Sim(), invoice);
    ASSERT_EQ(pending.state, "pending");
    EXPECT_EQ(Row(a1002, false, "CFDCancelledStatusID"), "4");
    EXPECT_EQ(Row(a1002, false, "CFDCancelRequestedOn"), Replace(pending.requestedAt, "T", " "));
    EXPECT_FALSE(Marked(a1002, false)) << Row(a1002, false, "CFDCancelStatusError");
}


// A `cancel` run holds a document while a second `cancel` and a `call
// CancelarYTimbrar` are run over it: each refused run sent nothing, and says
// so on its row, its line and its count alike: held by another run (EN
// PROCESO), never cancelled by it nor awaiting the service's word, no
// request of it "salió hacia el servicio"; `call` never says the operation
// did its work ("respondió que sí") nor that a document failed. On every road.
TEST_F(Followed, ARunRefusedBecauseAnotherHoldsTheDocumentCountsItHeld) {
    for (const CancelRoad& r : CancelRoads()) {
        SCOPED_TRACE(r.version);
        SetVersion(r.version);
        ASSERT_EQ(Fiscora(r.stamp + " --ids " + std::to_string(r.id) + Service() + " --out " + out.string()), 0)
            << output;
        sim::SetNeedsAcceptance(sim->Sim(), Cfd(r.id, "CFDIFolioFiscal"), false);
        // The service holds the first run's request without a word until that run is gone.
        sim->Sim().SetFault("CANCELAR", Fault(sim::FaultKind::Stall, 600000));
        const long before = sim->Sim().Counters()["requests.CANCELAR"];
        const pid_t holder = CancelInItsOwnProcess(r.cancel, r.id, before);
        ASSERT_NE(holder, 0);
        ASSERT_TRUE(Marked(r.id, false)) << Cfd(r.id, "CFDCancelStatusError");

        const std::string call =
            std::string("call CancelarYTimbrar") + (r.version == std::string("3.2") ? "" : " --reason 02");
        struct Refused {
            std::string run;
            std::string says;
        };
        const Refused refused[] = {
            {r.cancel, "est\xC3\xA1 en proceso en otra ejecuci\xC3\xB3n; no se envi\xC3\xB3 la solicitud"},
            {call, "CancelarYTimbrar: no cancel\xC3\xB3 ning\xC3\xBAn documento"},
        };
        for (const Refused& f : refused) {
            SCOPED_TRACE(f.run);
            EXPECT_EQ(Fiscora(f.run + " --ids " + std::to_string(r.id) + Service()), 1) << output;
            EXPECT_NE(output.find("\n0 cancelados, 0 en proceso (espera la respuesta del receptor), 1 en proceso en "
                                  "otra ejecuci\xC3\xB3n"),
                      std::string::npos)
                << output;
            EXPECT_NE(output.find(f.says), std::string::npos) << output;
            EXPECT_NE(output.find("EN PROCESO"), std::string::npos) << output;
            for (const char* untold : {"sali\xC3\xB3 hacia el servicio", "espera respuesta del servicio", "1 cancelado",
                                       "respondi\xC3\xB3 que s\xC3\xAD", "fall\xC3\xB3"})
                EXPECT_EQ(output.find(untold), std::string::npos) << untold << "\n" << output;
        }
        EXPECT_EQ(sim->Sim().Counters()["requests.CANCELAR"], before + 1);
        KilledNow(holder);
        sim->Sim().ClearFaults();
    }
}

// `call CancelarYTimbrar` over a 3.2 and a 4.0 document goes down both roads
// (3.2 first) and counts the documents of both: the 3.2 document whose
// answer was lost awaits the service's word (ESPERA on its row, its line,
// its count), the 4.0 one is cancelled; the run is not done.
TEST_F(Followed, ACancellationOverTwoRoadsCountsTheDocumentsOfBoth) {
    const int32_t v40 = Id("A", "1003"), v32 = Id("A", "1002");
    SetVersion("4.0");
    ASSERT_EQ(Fiscora("stamp --ids " + std::to_string(v40) + Service() + " --out " + out.string()), 0) << output;
    ASSERT_EQ(Fiscora("stamp --cfdi 3.2 --ids " + std::to_string(v32) + Service() + " --out " + out.string()), 0)
        << output;
    sim::SetNeedsAcceptance(sim->Sim(), Cfd(v40, "CFDIFolioFiscal"), false);
    sim->Sim().SetFault("CANCELAR", Fault(sim::FaultKind::Http500));
    const int exit =
        Fiscora("call CancelarYTimbrar --reason 02 --ids " + std::to_string(v40) + "," + std::to_string(v32) + Service());
    EXPECT_EQ(exit, 1) << output;
    EXPECT_EQ(Cfd(v40, "CFDCancelledStatusID"), "3") << output;
    EXPECT_TRUE(Marked(v32, false)) << Cfd(v32, "CFDCancelStatusError");
    EXPECT_NE(output.find("1 espera respuesta del servicio (fiscora status)"), std::string::npos) << output;
    EXPECT_NE(output.find("fiscora: Factura A-1002: " + std::string(cancel::kAwaitsServiceText)), std::string::npos)
        << output;
    // The one table: the 3.2 document's row awaits, it is no error.
    std::string columns;
    for (std::size_t i = 0; i < output.size(); ++i)
        if (!(output[i] == ' ' && i >= 2 && output[i - 1] == ' ' && output[i - 2] == ' ')) columns += output[i];
    EXPECT_NE(columns.find("Factura A-1002  ESPERA"), std::string::npos) << output;
    EXPECT_EQ(columns.find("ERROR  "), std::string::npos) << output;
}


// A request answered the other way before (accepted, then asked to be
// rejected) has its answer from the service: it is counted as answered so,
// not as a request left without an answer.
TEST_F(Followed, ARejectionOfAnAcceptedRequestIsNotCountedUnanswered) {
    const std::string owned = std::to_string(engine->OwnedBusinessEntityID());
    const std::string company =
        Str(engine->DLookup("OfficialNumber", "orgBusinessEntityMainInfo", "BusinessEntityID=" + owned));
    const std::string id = Str(engine->DLookup("ID", "orgCFDIToConfirmCancellation",
                                               "ResponseStatusID = 1 AND OwnedBusinessEntityID=" + owned));
    ASSERT_FALSE(id.empty()) << "the demo lists a request awaiting the company's answer";
    sim::KnownCfdi cfdi;
    cfdi.uuid = Str(engine->DLookup("UUID", "orgCFDIToConfirmCancellation", "ID=" + id));
    cfdi.issuerRfc = Str(engine->DLookup("RfcEmisor", "orgCFDIToConfirmCancellation", "ID=" + id));
    cfdi.receiverRfc = company;
    cfdi.total = Str(engine->DLookup("Total", "orgCFDIToConfirmCancellation", "ID=" + id));
    cfdi.needsAcceptance = 1;
    sim::RegisterKnownCfdi(sim->Sim(), cfdi);
    sim::RequestCancellationAsIssuer(sim->Sim(), cfdi.uuid);
    ASSERT_EQ(Fiscora("requests accept --ids " + id + Service()), 0) << output;
    EXPECT_EQ(Fiscora("requests reject --ids " + id + Service()), 1) << output;
    EXPECT_NE(output.find("\n0 rechazadas, 1 ya se había aceptado (no se rechazó), 0 sin respuesta\n"),
              std::string::npos)
        << output;
}


// A SIGTERM heard after a cancellation's mark is written and before its
// request leaves: nothing is sent, the mark of a request the service never
// got goes, and the run counts the document as not cancelled (no request
// left), never as awaiting the service's word; nothing is left to follow,
// and the next `cancel` cancels it. On every road.
TEST_F(Followed, ASigtermBeforeTheRequestLeftSendsNothingAndLeavesNoMark) {
    for (const CancelRoad& r : CancelRoads()) {
        SCOPED_TRACE(r.version);
        SetVersion(r.version);
        ASSERT_EQ(Fiscora(r.stamp + " --ids " + std::to_string(r.id) + Service() + " --out " + out.string()), 0)
            << output;
        sim::SetNeedsAcceptance(sim->Sim(), Cfd(r.id, "CFDIFolioFiscal"), false);
        const long before = sim->Sim().Counters()["requests.CANCELAR"];
        output = TmuxSession::Shell(TestHooksAssignment() + " FISCORA_STAMP_KILL_AT=cancel-mark/TERM FISCORA_HOME=" +
                                    ResourcesDir().string() + " " + binary.string() + " " + r.cancel + " --ids " +
                                    std::to_string(r.id) + Service() + " </dev/null 2>&1; echo EXIT:$?");
        EXPECT_NE(output.find("EXIT:1"), std::string::npos) << output;
        EXPECT_EQ(sim->Sim().Counters()["requests.CANCELAR"], before) << output;
        EXPECT_FALSE(Marked(r.id, false)) << Cfd(r.id, "CFDCancelStatusError");
        EXPECT_NE(output.find("1 no cancelado"), std::string::npos) << output;
        EXPECT_NE(output.find("No se envi\xC3\xB3 la solicitud de cancelaci\xC3\xB3n: se pidi\xC3\xB3 detener la corrida"),
                  std::string::npos)
            << output;
        EXPECT_EQ(output.find("espera respuesta del servicio"), std::string::npos) << output;
        EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
        EXPECT_NE(output.find("No hay cancelaciones en proceso."), std::string::npos) << output;
        EXPECT_EQ(Fiscora(r.cancel + " --ids " + std::to_string(r.id) + Service()), 0) << output;
        EXPECT_EQ(Cfd(r.id, "CFDCancelledStatusID"), "3") << output;
    }
}

// A SIGTERM that comes while a command opens the host (before it has read
// its selection, which on a host of years takes seconds) is heard as any
// stop is: nothing is sent, the run says it stopped and counts what it left,
// never a process ended without a word (143). On each command a stop ends.
TEST_F(Followed, AStopWhileTheHostOpensIsHeardNotAKill) {
    const CancelRoad r = CancelRoads().front();
    const std::string id = std::to_string(r.id);
    const auto stoppedAsItOpens = [&](const std::string& args) {
        output = TmuxSession::Shell(TestHooksAssignment() + " FISCORA_STAMP_KILL_AT=opened/TERM FISCORA_HOME=" +
                                    ResourcesDir().string() + " " + binary.string() + " " + args +
                                    " </dev/null 2>&1; echo EXIT:$?");
    };
    struct StopCase {
        std::string args;
        const char* counter;  // the service's requests that must not move
        const char* said;
    };
    const std::vector<StopCase> cases = {
        {r.stamp + " --ids " + id + Service() + " --out " + out.string(), "requests.TIMBRAR",
         "1 no procesado (proceso detenido)"},
        {r.cancel + " --ids " + id + Service(), "requests.CANCELAR", "1 no cancelado"},
        {"mail --ids " + id + Db(), "requests.TIMBRAR", "Detenido por SIGTERM"},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.args);
        const long before = sim->Sim().Counters()[c.counter];
        stoppedAsItOpens(c.args);
        EXPECT_NE(output.find("EXIT:1"), std::string::npos) << output;
        EXPECT_NE(output.find("SIGTERM"), std::string::npos) << output;
        EXPECT_NE(output.find(c.said), std::string::npos) << output;
        EXPECT_EQ(sim->Sim().Counters()[c.counter], before) << output;
        // The next case's document is stamped (cancel and mail need it).
        if (&c == &cases.front()) {
            ASSERT_EQ(Fiscora(r.stamp + " --ids " + id + Service() + " --out " + out.string()), 0) << output;
        }
    }
}

// A stop heard on the first road of a cancellation over several ends the run
// there: the other roads' documents are neither sent nor written, and are
// counted not processed; a stop heard before a request's key container is
// asked names the stop, never a failure of the service the run never called.
TEST_F(Followed, AStopEndsACancellationOverSeveralRoadsAndNamesWhatItKeptFromLeaving) {
    const int32_t v40 = Id("A", "1003"), v32 = Id("A", "1002");
    SetVersion("4.0");
    ASSERT_EQ(Fiscora("stamp --ids " + std::to_string(v40) + Service() + " --out " + out.string()), 0) << output;
    ASSERT_EQ(Fiscora("stamp --cfdi 3.2 --ids " + std::to_string(v32) + Service() + " --out " + out.string()), 0)
        << output;
    const auto cancelStoppedAt = [&](const std::string& step, const std::string& ids) {
        output = TmuxSession::Shell(TestHooksAssignment() + " FISCORA_STAMP_KILL_AT=" + step + "/TERM FISCORA_HOME=" +
                                    ResourcesDir().string() + " " + binary.string() + " cancel --reason 02 --ids " + ids +
                                    Service() + " </dev/null 2>&1; echo EXIT:$?");
    };
    const long before = sim->Sim().Counters()["requests.CANCELAR"];
    // The 3.2 road goes first: the stop at its mark leaves the 4.0 document untouched.
    cancelStoppedAt("cancel-mark", std::to_string(v40) + "," + std::to_string(v32));
    EXPECT_NE(output.find("EXIT:1"), std::string::npos) << output;
    EXPECT_EQ(sim->Sim().Counters()["requests.CANCELAR"], before) << output;
    EXPECT_NE(output.find("1 no cancelado, 1 no procesado (proceso detenido)"), std::string::npos) << output;
    EXPECT_EQ(Cfd(v40, "CFDCancelledStatusID"), "0") << output;
    EXPECT_EQ(Cfd(v40, "CFDCancelStatusError"), "") << output;

    // A stop before the 4.0 request's key container is asked.
    cancelStoppedAt("cancel-sign", std::to_string(v40));
    EXPECT_NE(output.find("EXIT:1"), std::string::npos) << output;
    EXPECT_EQ(sim->Sim().Counters()["requests.CANCELAR"], before) << output;
    EXPECT_EQ(Cfd(v40, "CFDCancelStatusError"), cancel::kRequestNotSentOnStopText) << output;
    EXPECT_EQ(output.find("PFX"), std::string::npos) << output;
    EXPECT_EQ(output.find("[INFO] WSCancelar"), std::string::npos) << output;
}

} // namespace
} // namespace fiscora::test
