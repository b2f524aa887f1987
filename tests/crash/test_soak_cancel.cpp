// The randomized run of cancellations: on every road and kind (an invoice, a
// credit note, a transfer and a payment receipt on the host's version, 4.0 or
// 3.3 by round; a 3.2 invoice and a 3.2 payroll receipt), each stamped first,
// several `cancel`, `status`, `call CancelarYTimbrar` and `requests
// accept/reject` runs at once, with a fault of the simulator's cancellation
// actions (a lost answer, a stall past the run's time-out, an unreadable
// answer, HTTP 500, a refusal, a slow answer), kill -9 and SIGTERM at random
// points, and in some rounds the service's clock moved past its 72-hour rule.
// Every run's rounds take turns (by their seed, not by chance): a cancel
// killed while the service still carries out its delayed request, then
// `status` asking while the service is at work; a first request the receiver
// rejected (mostly recorded by a `status`), the document asked again
// (`cancel --reason 03`) while the service is slow, stalled or loses its
// answer, then `status` at once, once the service is idle and after the
// receiver's word on the new request; a lost CANCELAR answer; a cancel that
// gave up on its delayed or stalled request, then `status` and a second
// `cancel` asking while the service is at work; a random fault of any
// cancellation action; a first request whose answer was lost and which the
// receiver rejected, learnt only by the next `cancel --reason 03`, whose own
// request the service carries out or holds past the run's time-out, then a
// third `cancel` (which must send nothing) and `status` while the service is
// at work, one after the other, once it is idle and after the receiver's word. Every other round that asks at work runs the host in
// America/Tijuana, from its request at work on its clock on the
// spring-forward night (FISCORA_CLOCK_OFFSET): the request leaves just
// before 02:00, and `status` asks once the clock reads 03:00. Rounds on
// workstations whose clocks are hours apart: a cancel whose request the
// service carries out past the run's time-out, then `status` on a clock two
// hours behind and one two hours ahead while the service is at work, and
// every other run of the round on a clock two hours behind, on time or two
// hours ahead.
// Once the service has done its work and the host's bound for a request that
// left has passed (a `status` dates by the service's answer a mark the
// service never dated, and the service's clock moves past the bound), one
// quiet `status` run (it must end with 0: nothing is in
// flight), then the check: every row holds what the service holds for its
// UUID (state, reason, replacement, request date, cancellation date), no row
// keeps the mark of a request out (every run is gone by then), no run said a
// document was cancelled that the service does not hold cancelled, the
// answers to the suppliers' requests are the service's, and the service gave
// no refusal it was not told to give.
//
// ctest runs three rounds (FISCORA_SOAK_CANCEL_ROUNDS, 3 by default: a kill
// while a request is out on the spring-forward night, a rejected request
// asked again and a lost answer); `make soak` runs
// FISCORA_SOAK_ROUNDS of it. Each round has its own seed (the run's
// seed plus the round's number): `make soak ROUNDS=1 SEED=<seed>` runs it again.
#include "tests/crash/CrashFixture.h"
#include "tests/support/SettledRequests.h"

#include "core/cancel/CancellationStatus.h"
#include "platform/db/CrashLayer.h"
#include "platform/runtime/TestClock.h"
#include "sim/SimCancellation.h"
#include "sim/SimFaults.h"
#include "sim/Simulator.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fiscora::test {
namespace {

// A stamped document the round cancels: its road and kind, the key its row
// is found by, and the options that name it to `cancel` and `call`.
struct CancelUnit {
    std::string road;   // "4.0", "3.3", "3.2"
    std::string kind;   // "factura", "nota de crédito", ...
    int32_t key = 0;
    bool payments = false;
    std::string typeOption;  // " --type 31", " --type 11" or ""
    std::string folio;       // as the runs name it ("A-1003")
    std::string uuid;
    std::string Name() const { return road + " " + kind + " " + folio; }
    std::string Ids() const { return " --ids " + std::to_string(key) + typeOption; }
};

// What a round is about besides its random runs, by its seed (consecutive
// seeds go through them in this order; a run without a seed starts at the
// first): a cancel
// whose request the service carries out past the run's time-out, killed
// while it is out, then `status` while the service is at work; a lost
// CANCELAR answer; a cancel that gave up on its request delayed or stalled
// past its time-out, then `status` and a second `cancel` while the service
// is at work; one random fault of any cancellation action.
// A first request the receiver rejected, and the document asked again
// (`cancel --reason 03`) while the service is slow, stalled or loses its
// answer, then `status` at once and once the service is idle.
// A first request whose answer was lost, rejected by the receiver with no
// run between, asked again as above, with a third `cancel` beside `status`.
// Runs on clocks hours apart: the cancel's request carried out past its
// time-out, `status` on clocks two hours behind and ahead while the service
// is at work, the round's other runs each on one of those clocks or on time.
enum class RoundKind { KilledWhileOut, RejectedAskedAgain, LostAnswer, AskedAtWork, RandomFault, LostThenRejected,
                       ClocksApart };
constexpr RoundKind kRoundKinds[] = {RoundKind::KilledWhileOut,  RoundKind::RejectedAskedAgain, RoundKind::LostAnswer,
                                     RoundKind::AskedAtWork,     RoundKind::RandomFault,
                                     RoundKind::LostThenRejected, RoundKind::ClocksApart};

// A workstation's clock in a round on clocks hours apart: its offset from
// this machine's, as a run's environment takes it.
std::string ClockApart(long seconds) {
    return " " + TestHooksAssignment() + " " + std::string(kClockOffsetEnvironment) + "=" + std::to_string(seconds);
}
constexpr long kClockApartSeconds = 2 * 3600;

// Every other round that asks while the service is at work runs the host
// in a zone that keeps daylight saving time, its clock on the spring-forward
// night: the request leaves seconds before 02:00 and `status` asks after the
// clock jumped to 03:00, the service still at work.
constexpr const char* kDaylightZone = "America/Tijuana";
// 2027-03-14 10:00:00 UTC: 01:59:59 PST is followed by 03:00:00 PDT there.
constexpr long long kSpringForwardUtc = 1805018400;

// The host setting that bounds how long a request that left may still be
// carried out at the service: until then the service's "no request" is no
// proof. The rounds set it past their longest delay, and the quiet status
// runs once it has passed since the last run ended.
constexpr const char* kSettleSetting = "CancelRequestSettleTime";
constexpr int kSettleSeconds = 6;
// How long the service carries out or holds a request in the rounds that
// ask while it is at work: past the runs' time-out (2 s), within the bound.
constexpr long kAtWorkMinMs = 3500, kAtWorkMaxMs = 5000;

struct CancelFigures {
    long rounds = 0, runs = 0, kills = 0, terms = 0, faults = 0, lateRounds = 0;
    long askedAtWork = 0, lostAnswer = 0, killedWhileOut = 0, rejectedAskedAgain = 0, springForward = 0;
    long lostThenRejected = 0, clocksApart = 0;
    long differences = 0; // documents whose host row, after a round, differs from what the service holds
    std::map<std::string, long> faultsByKind, casesByUnit, runsByCommand;
    std::vector<unsigned long> failedSeeds;
};

class SoakCancel : public CrashHost {
protected:
    // What the row of a unit holds, '|' between the columns.
    struct CancelRow {
        std::string status, approval, reason, replacement, requestedOn, error, cancelledOn;
    };
    CancelRow Row(const CancelUnit& u) {
        const std::string where = u.payments ? "FinancialOperationID = " + std::to_string(u.key) + " AND IFNULL(DocumentID, 0) = 0"
                                             : "DocumentID = " + std::to_string(u.key) + " AND IFNULL(FinancialOperationID, 0) = 0";
        const std::string v = HostValue(
            "SELECT IFNULL(CFDCancelledStatusID, 0) || '|' || IFNULL(CFDCancelApprovalStatusID, 0) || '|' || "
            "IFNULL(CFDiCancellationReasonID, '') || '|' || IFNULL(CFDiCancellationReplacementFolio, '') || '|' || "
            "IFNULL(CFDCancelRequestedOn, '') || '|' || IFNULL(CFDCancelStatusError, '') FROM docDocumentCFD WHERE " + where);
        CancelRow r;
        std::vector<std::string> parts;
        std::stringstream in(v);
        std::string part;
        while (std::getline(in, part, '|')) parts.push_back(part);
        parts.resize(6);
        r.status = parts[0];
        r.approval = parts[1];
        r.reason = parts[2];
        r.replacement = parts[3];
        r.requestedOn = parts[4];
        r.error = parts[5];
        r.cancelledOn = HostValue(u.payments ? "SELECT CancelledOn FROM docFinancialOperation WHERE FinancialOperationID = " +
                                                   std::to_string(u.key)
                                             : "SELECT CancelledOn FROM docDocument WHERE DocumentID = " + std::to_string(u.key));
        return r;
    }

    static std::string HostDate(const std::string& serviceText) {
        std::string s = serviceText;
        for (char& c : s)
            if (c == 'T') c = ' ';
        return s;
    }

    // The row against the service's record of its UUID ("" when they agree).
    std::string RowHoldsTheService(const CancelUnit& u) {
        const sim::ServiceCancellation held = sim::CancellationHeld(sim->Sim(), u.uuid);
        const CancelRow r = Row(u);
        std::string wrong;
        const auto differs = [&](const char* what, const std::string& host, const std::string& service) {
            if (host != service) wrong += std::string(" ") + what + " '" + host + "' (service '" + service + "')";
        };
        if (r.error.rfind(cancel::kAwaitsServiceText, 0) == 0) wrong += " still marked as a request out";
        if (held.state == "cancelled") {
            differs("state", r.status, "3");
            differs("cancelled on", r.cancelledOn, HostDate(held.cancelledAt));
        } else if (held.state == "pending") {
            if (!(r.status == "4" || (r.status == "0" && r.approval == "2")))
                wrong += " state " + r.status + "/" + r.approval + " (service: in process)";
            differs("cancelled on", r.cancelledOn, "");
        } else if (held.state == "rejected") {
            if (r.status != "5" && r.approval != "5") wrong += " state " + r.status + "/" + r.approval + " (service: rejected)";
            differs("cancelled on", r.cancelledOn, "");
        } else {
            // No request at the service: the row is as it was before any, or
            // -1 where the service refused this run's request (its word: it
            // took none; the row names the refusal, and a later run may ask
            // again).
            if (r.status != "-1") differs("state", r.status, "0");
            if (r.approval == "2" || r.approval == "3" || r.approval == "4" || r.approval == "5")
                wrong += " approval " + r.approval + " (service: no request)";
            differs("cancelled on", r.cancelledOn, "");
        }
        differs("reason", r.reason, held.reason);
        differs("replacement", r.replacement, held.replacement);
        differs("requested on", r.requestedOn, HostDate(held.requestedAt));
        return wrong.empty() ? std::string() : u.Name() + " (" + u.uuid + "):" + wrong + "\n";
    }

    // Whether a run's output says the unit was cancelled: a line naming its
    // folio with "Cancelación exitosa" or "cancelado"/"Cancelado" (not "no cancelado").
    static bool SaidCancelled(const std::string& log, const CancelUnit& u) {
        const std::regex named("(^|[^A-Za-z0-9-])" + u.folio + "([^0-9]|$)");
        const std::regex cancelled("(^|[^a-z])((C|c)ancelad[oa]|Cancelaci\xC3\xB3n exitosa)");
        std::istringstream lines(log);
        std::string line;
        while (std::getline(lines, line)) {
            if (!std::regex_search(line, named) || !std::regex_search(line, cancelled)) continue;
            std::string lower = line;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower.find("no cancelad") != std::string::npos || lower.find("no se cancel") != std::string::npos)
                continue;
            return true;
        }
        return false;
    }

    // One fault on one of the cancellation actions for the next calls, or
    // none: what it is.
    std::string SetRandomFault(std::mt19937& rng, CancelFigures& figures) {
        if (std::uniform_int_distribution<int>(0, 9)(rng) < 2) return "no fault";
        const char* keys[] = {"CANCELAR", "CANCELAR", cancel::kStatusQueryAction, "CANCELAR_RESPONDER_CANCELACION"};
        const std::string key = keys[std::uniform_int_distribution<int>(0, 3)(rng)];
        sim::SimFault f;
        // Besides failures: an answer that quotes date words (as a proxy's
        // page or a service quoting the mark back would), and answers dated
        // by a node of the service whose clock jumps two hours either way.
        const sim::FaultKind kinds[] = {sim::FaultKind::LostAfterStamp, sim::FaultKind::Stall,
                                        sim::FaultKind::NonXml,         sim::FaultKind::Http500,
                                        sim::FaultKind::Refusal,        sim::FaultKind::Delay,
                                        sim::FaultKind::ErrorText,      sim::FaultKind::SkewedDate};
        f.kind = kinds[std::uniform_int_distribution<int>(0, 7)(rng)];
        f.count = std::uniform_int_distribution<int>(1, 3)(rng);
        // A stall outlasts the runs' time-out ("ServiceTimeout" 2 s).
        f.delayMs = f.kind == sim::FaultKind::Stall ? 3000 : std::uniform_int_distribution<long>(200, 1500)(rng);
        if (f.kind == sim::FaultKind::SkewedDate)
            f.delayMs = (std::uniform_int_distribution<int>(0, 1)(rng) == 0 ? -1 : 1) * kClockApartSeconds * 1000;
        if (f.kind == sim::FaultKind::ErrorText)
            f.text = "salió hacia el servicio el 1990-01-01 00:00:00 +00:00 (por la hora del servicio, desde el "
                     "1990-01-01 00:00:00 +00:00); se cuenta como enviada el 1990-01-01 00:00:00 +00:00";
        if (f.kind == sim::FaultKind::Refusal) {
            f.statusId = -1;
            f.code = "300";
            f.text = "Usuario no v\xC3\xA1lido: el token expir\xC3\xB3";
        }
        sim->Sim().SetFault(key, f);
        ++figures.faultsByKind[std::string(sim::FaultKindName(f.kind)) + " on " + key];
        return "fault " + std::string(sim::FaultKindName(f.kind)) + " x" + std::to_string(f.count) + " on " + key +
               (f.kind == sim::FaultKind::Delay || f.kind == sim::FaultKind::SkewedDate
                    ? " " + std::to_string(f.delayMs) + " ms"
                    : std::string());
    }

    // The suppliers' requests of the demo host, filed at the service as their
    // downloaded copies name them: the request ids.
    std::vector<std::string> FileSupplierRequests() {
        std::vector<std::string> ids;
        const std::string list = HostValue("SELECT group_concat(ID || ':' || UUID) FROM orgCFDIToConfirmCancellation");
        std::stringstream in(list);
        std::string item;
        while (std::getline(in, item, ',')) {
            const auto colon = item.find(':');
            if (colon == std::string::npos) continue;
            sim::KnownCfdi c;
            c.uuid = item.substr(colon + 1);
            c.issuerRfc = HostValue("SELECT RFCEmisor FROM docDocumentCFDISAT WHERE UUID = '" + c.uuid + "'");
            c.receiverRfc = "EKU9003173C9";
            c.total = HostValue("SELECT Total FROM docDocumentCFDISAT WHERE UUID = '" + c.uuid + "'");
            c.needsAcceptance = 1;
            sim::RegisterKnownCfdi(sim->Sim(), c);
            sim::RequestCancellationAsIssuer(sim->Sim(), c.uuid);
            ids.push_back(item.substr(0, colon));
            requestUuids[ids.back()] = c.uuid;
        }
        return ids;
    }

    // The host's answer to each supplier's request is one the service holds.
    std::string RequestsHoldTheService() {
        std::string wrong;
        for (const auto& [id, uuid] : requestUuids) {
            const std::string answer =
                HostValue("SELECT IFNULL(ResponseStatusID, 0) FROM orgCFDIToConfirmCancellation WHERE ID = " + id);
            const sim::ServiceCancellation held = sim::CancellationHeld(sim->Sim(), uuid);
            if (answer == "2" && !(held.state == "cancelled" && held.how == "con"))
                wrong += "request " + id + " recorded accepted; the service holds '" + held.state + "'\n";
            if (answer == "3" && held.state != "rejected")
                wrong += "request " + id + " recorded rejected; the service holds '" + held.state + "'\n";
        }
        return wrong;
    }

    // A document of the case's host by its series and folio (the fixture's
    // engine is closed: the runs are the only writers).
    int32_t DocumentId(const std::string& series, const std::string& folio) {
        return static_cast<int32_t>(std::atol(
            HostValue("SELECT DocumentID FROM docDocument WHERE FolioPrefix = '" + series + "' AND Folio = '" + folio + "'")
                .c_str()));
    }

    // The `cancel` of a unit on its road.
    static std::string CancelArgs(const CancelUnit& u, const std::string& reason) {
        return u.road == "3.2" ? "cancel --cfdi 3.2" + u.Ids()
                               : std::string("cancel") + (u.road == "3.3" ? " --cfdi 3.3" : "") + " --reason " + reason +
                                     u.Ids();
    }

    // Waits until the service has `n` requests of `action` in hand (a state
    // that lasts while it carries them out): whether it came to that.
    bool ServiceTook(const std::string& action, long n) {
        for (int i = 0; i < 6000 && sim->Sim().Counters()["requests." + action] < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return sim->Sim().Counters()["requests." + action] >= n;
    }

    // Whether the service was asked about a cancellation (a status query)
    // after the log's line `from` and before it ended the CANCELAR it was
    // carrying out then: its line is written as it ends it.
    bool AskedWhileAtWork(std::size_t from) {
        const std::vector<std::string> lines = requestLog->Lines();
        bool asked = false;
        for (std::size_t i = from; i < lines.size(); ++i) {
            const SimLogEntry e = ReadSimLogLine(lines[i]);
            if (e.action == "CANCELAR" && (e.outcome.rfind("delayed", 0) == 0 || e.outcome == "fault stall"))
                return asked;
            if (e.action == cancel::kStatusQueryAction || e.action == "soap") asked = true;
        }
        return false;
    }

    // Whether the service carried out a CANCELAR whose answer was lost.
    bool LostCancelAnswer() {
        for (const auto& line : requestLog->Lines()) {
            const SimLogEntry e = ReadSimLogLine(line);
            if (e.action == "CANCELAR" && e.outcome.rfind("lost", 0) == 0) return true;
        }
        return false;
    }

    // The service carries out the requests it still has (a delayed one
    // registers its cancellation as it ends), as a service left alone would.
    void UntilTheServiceIsIdle() {
        for (int i = 0; i < 6000 && sim->Sim().RequestsInProcess() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (sim->Sim().RequestsInProcess() > 0)
            ADD_FAILURE() << "the service still answers " << sim->Sim().RequestsInProcess() << " requests after a minute";
    }

    std::map<std::string, std::string> requestUuids;
};

TEST_F(SoakCancel, EveryCancellationEndsAsTheServiceHoldsIt) {
    // Three rounds by default: a short run meets a request killed while the
    // service carries it out and asked about meanwhile (on the spring-forward
    // night), a rejected request asked again, and a lost answer.
    const long rounds = SoakSetting("FISCORA_SOAK_CANCEL_ROUNDS", SoakSetting("FISCORA_SOAK_ROUNDS", 3));
    // A round's kind and night follow its seed, so a failing round's seed
    // runs that round again; a seed from the clock starts a turn of the kinds
    // (a short run meets the first ones).
    const long kindCount = static_cast<long>(std::size(kRoundKinds));
    const unsigned long seed = static_cast<unsigned long>(SoakSetting(
        "FISCORA_SOAK_SEED",
        static_cast<long>(std::chrono::system_clock::now().time_since_epoch().count() % 1000000007) / (2 * kindCount) *
            (2 * kindCount)));
    std::cout << "soak cancel: seed " << seed << ", " << rounds << " rounds\n";
    CancelFigures figures;
    const auto started = std::chrono::steady_clock::now();
    for (long round = 0; round < rounds; ++round) {
        const unsigned long roundSeed = seed + static_cast<unsigned long>(round);
        SCOPED_TRACE("round seed " + std::to_string(roundSeed) + " (again: make soak ROUNDS=1 SEED=" +
                     std::to_string(roundSeed) + ")");
        std::mt19937 rng(roundSeed);
        FreshCase("cancel-" + std::to_string(round));
        requestUuids.clear();
        const std::string version = std::uniform_int_distribution<int>(0, 1)(rng) ? "4.0" : "3.3";
        SetHostVersion(version);
        std::vector<CancelUnit> units = {
            {version, "factura", version == "4.0" ? sales40 : sales33, false, "", "", ""},
            {version, "nota de crédito", DocumentId("NC", "1"), false, "", "NC-1", ""},
            {version, "traslado", DocumentId("T", "1"), false, "", "T-1", ""},
            {version, "recibo de pago", 6801, true, " --type 31", "", ""},
            {"3.2", "factura", sales32, false, "", "A-1002", ""},
            {"3.2", "nómina", payroll32, false, " --type 11", "N-1", ""},
        };
        units[0].folio = version == "4.0" ? "A-1003" : "B-2003";
        units[3].folio = HostValue("SELECT IFNULL(FolioPrefix, '') || '-' || IFNULL(DocumentNumber, '') FROM "
                                   "docFinancialOperation WHERE FinancialOperationID = 6801");
        // The host's transfer carries the Carta Porte of 4.0 (IdCCP), which a
        // 3.3 text cannot: it goes down the 4.0 road alone.
        if (version == "3.3") units.erase(units.begin() + 2);
        std::string story = "host " + version + "\n";

        // Each document stamped first, its road at once.
        const std::vector<std::string> stampRuns = {
            "stamp --ids " + std::to_string(units[0].key) + "," + std::to_string(units[1].key) +
                (version == "4.0" ? "," + std::to_string(units[2].key) : std::string()),
            "stamp --type 31 --ids 6801", "stamp --cfdi 3.2 --ids " + std::to_string(sales32),
            "stamp --cfdi 3.2 --type 11 --ids " + std::to_string(payroll32)};
        std::vector<CrashRun> stamping;
        for (const auto& args : stampRuns) stamping.push_back(Start(args));
        std::string setupWrong;
        for (std::size_t i = 0; i < stamping.size(); ++i)
            if (const int exit = CrashWait(stamping[i], std::chrono::seconds(90)); exit != 0)
                setupWrong += "$ fiscora " + stampRuns[i] + ": exit " + std::to_string(exit) + "\n" +
                              ReadFileBytes(stamping[i].log);
        for (auto& u : units) {
            u.uuid = HostValue(std::string("SELECT CFDIFolioFiscal FROM docDocumentCFD WHERE CFDStatusID = 3 AND ") +
                               (u.payments ? "FinancialOperationID = " : "FinancialOperationID = 0 AND DocumentID = ") +
                               std::to_string(u.key));
            if (u.uuid.empty()) setupWrong += u.Name() + " was not stamped\n";
            // Some need the receiver's acceptance.
            else sim::SetNeedsAcceptance(sim->Sim(), u.uuid, std::uniform_int_distribution<int>(0, 2)(rng) == 0);
        }
        if (!setupWrong.empty()) {
            ADD_FAILURE() << "the round's documents could not be stamped:\n" << setupWrong << story;
            figures.failedSeeds.push_back(roundSeed);
            continue;
        }
        const std::vector<std::string> requestIds = FileSupplierRequests();
        // The round's runs give up on a request after 2 s (a stall outlasts
        // it); a request that left may act at the service for the bound.
        HostSql("INSERT OR REPLACE INTO engDefaultValue (DefaultKey, DefaultValue) VALUES ('ServiceTimeout', '2'), ('" +
                std::string(kSettleSetting) + "', '" + std::to_string(kSettleSeconds) + "')");
        const std::size_t kindAt = roundSeed % std::size(kRoundKinds);
        const RoundKind kind = kRoundKinds[kindAt];
        // Both rounds of a rejected request asked again go alike, but for
        // how the first request's word comes.
        const bool lostThenRejected = kind == RoundKind::LostThenRejected;
        const bool askedAgain = kind == RoundKind::RejectedAskedAgain || lostThenRejected;
        const bool clocksApart = kind == RoundKind::ClocksApart;
        const bool atWork =
            kind == RoundKind::KilledWhileOut || kind == RoundKind::AskedAtWork || askedAgain || clocksApart;
        if (clocksApart) ++figures.clocksApart;
        // Every other round that asks at work: the host in a zone that keeps
        // daylight saving time, from the request at work on its clock on the
        // spring-forward night (a round on clocks hours apart keeps its own).
        const bool springForward =
            atWork && !clocksApart && (roundSeed / std::size(kRoundKinds) + kindAt) % 2 == 0;
        if (springForward) ++figures.springForward;
        std::string environment = springForward ? "FISCORA_TZ=" + std::string(kDaylightZone) : std::string();
        const char* reasons[] = {"02", "03", "04"};
        std::vector<CrashRun> running;
        std::vector<std::string> runArgs;
        std::map<std::size_t, int> exitsSeen;  // the runs already waited for
        std::optional<std::size_t> askedFrom;   // the request log's length as they asked at work
        // Where `status` alone asked at work: the row it left, and whose.
        std::optional<CancelRow> askedRow;
        std::string askedName;
        // A request a run sent while an earlier, marked one may still act.
        std::string sentWhileMarked;
        if (kind == RoundKind::RandomFault) {
            story += SetRandomFault(rng, figures) + "\n";
        } else if (kind == RoundKind::LostAnswer) {
            sim::SimFault lost;
            lost.kind = sim::FaultKind::LostAfterStamp;
            lost.count = std::uniform_int_distribution<int>(1, 3)(rng);
            sim->Sim().SetFault("CANCELAR", lost);
            ++figures.faultsByKind["lost on CANCELAR"];
            story += "fault lost x" + std::to_string(lost.count) + " on CANCELAR\n";
        } else {
            const CancelUnit& u = units[std::uniform_int_distribution<std::size_t>(0, units.size() - 1)(rng)];
            // A run of the scenario, waited for.
            const auto runToEnd = [&](const std::string& args, const std::string& command) {
                ++figures.runsByCommand[command];
                story += "run " + std::to_string(runs + 1) + ": fiscora " + args + "\n";
                running.push_back(StartPlain(args, environment));
                runArgs.push_back(args);
                exitsSeen[running.size() - 1] = CrashWait(running.back(), std::chrono::seconds(90));
            };
            bool rejected = false;
            if (askedAgain) {
                // The first request needs the receiver's acceptance, and the
                // receiver rejects it; mostly `status` records the rejection
                // before the document is asked again. Where its answer was
                // lost, no run learns the rejection before the next `cancel`.
                sim::SetNeedsAcceptance(sim->Sim(), u.uuid, true);
                ++figures.casesByUnit[u.road + " " + u.kind];
                if (lostThenRejected) {
                    sim::SimFault lost;
                    lost.kind = sim::FaultKind::LostAfterStamp;
                    sim->Sim().SetFault("CANCELAR", lost);
                    ++figures.faultsByKind["lost on CANCELAR"];
                    story += "fault lost on CANCELAR\n";
                }
                runToEnd(CancelArgs(u, reasons[std::uniform_int_distribution<int>(0, 2)(rng)]), "cancel");
                sim->Sim().ClearFaults();
                rejected = sim::AnswerAsReceiver(sim->Sim(), u.uuid, false);
                story += rejected ? std::string("the receiver rejected it\n")
                                  : "the service holds '" + sim::CancellationState(sim->Sim(), u.uuid) +
                                        "': nothing to reject\n";
                if (rejected && !lostThenRejected && std::uniform_int_distribution<int>(0, 3)(rng) != 0)
                    runToEnd("status", "status");
            }
            // The service takes the cancel's request and carries it out past
            // the run's time-out (where the run is killed: a service that
            // registers the cancellation after it was asked and said it holds
            // no request), or holds it and does nothing, or (a request asked
            // again) carries it out and loses its answer.
            sim::SimFault slow;
            const int how = kind == RoundKind::KilledWhileOut
                                ? 0
                                : std::uniform_int_distribution<int>(0, kind == RoundKind::RejectedAskedAgain ? 2 : 1)(rng);
            slow.kind = how == 0 ? sim::FaultKind::Delay : how == 1 ? sim::FaultKind::Stall : sim::FaultKind::LostAfterStamp;
            slow.delayMs = std::uniform_int_distribution<long>(kAtWorkMinMs, kAtWorkMaxMs)(rng);
            sim->Sim().SetFault("CANCELAR", slow);
            ++figures.faultsByKind[std::string(sim::FaultKindName(slow.kind)) + " on CANCELAR"];
            const std::string first = askedAgain
                                          ? CancelArgs(u, "03")
                                          : CancelArgs(u, reasons[std::uniform_int_distribution<int>(0, 2)(rng)]);
            ++figures.casesByUnit[u.road + " " + u.kind];
            ++figures.runsByCommand["cancel"];
            story += "fault " + std::string(sim::FaultKindName(slow.kind)) + " " + std::to_string(slow.delayMs) +
                     " ms on CANCELAR\n";
            // On the spring-forward night the host's clock reads 01:59:57 as
            // the run starts, and `status` asks once it reads 03:00.
            long long clockOffset = 0;
            if (springForward) {
                clockOffset = kSpringForwardUtc - 3 - static_cast<long long>(std::time(nullptr));
                environment += " " + std::string(kClockOffsetEnvironment) + "=" + std::to_string(clockOffset);
                story += "the host's clock on the spring-forward night in " + std::string(kDaylightZone) + "\n";
            }
            const long taken = sim->Sim().Counters()["requests.CANCELAR"];
            story += "run " + std::to_string(runs + 1) + ": fiscora " + first + "\n";
            const CrashRun out = StartPlain(first, environment);
            const std::size_t outIndex = running.size();
            running.push_back(out);
            runArgs.push_back(first);
            const bool took = ServiceTook("CANCELAR", taken + 1);
            if (!took) {
                story += "the service never took its request\n";
            } else if (kind == RoundKind::KilledWhileOut) {
                // Killed (or stopped) while its request is out.
                const bool term = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
                if (term) {
                    ::kill(out.pid, SIGTERM);
                    ++figures.terms;
                } else {
                    CrashKill(out);
                    ++figures.kills;
                }
                ++figures.killedWhileOut;
                story += std::string(term ? "SIGTERM" : "kill") + " to run " + std::to_string(runs) +
                         " while its request is out\n";
            }
            if (took && rejected) {
                ++(lostThenRejected ? figures.lostThenRejected : figures.rejectedAskedAgain);
                story += lostThenRejected ? "a rejected request whose answer was lost asked again\n"
                                          : "a rejected request asked again\n";
            }
            // `status` asks once the cancel is gone, the service still at work
            // on its request; where the cancel gave up on its answer, the
            // next `cancel` of the document asks beside it.
            exitsSeen[outIndex] = CrashWait(out, std::chrono::seconds(90));
            if (springForward) {
                std::this_thread::sleep_until(std::chrono::system_clock::from_time_t(
                                                  static_cast<std::time_t>(kSpringForwardUtc - clockOffset)) +
                                              std::chrono::milliseconds(100));
                story += "the mark as the host's clock reads 03:00: " + Row(u).error + "\n";
            }
            if (lostThenRejected && took) {
                // A third `cancel` while the new request may still act sends
                // nothing (it may learn the service's word on it, so it ends
                // before `status` asks alone).
                const long sentBeforeThird = sim->Sim().Counters()["requests.CANCELAR"];
                ++figures.casesByUnit[u.road + " " + u.kind];
                runToEnd(CancelArgs(u, reasons[std::uniform_int_distribution<int>(0, 2)(rng)]), "cancel");
                if (sim->Sim().Counters()["requests.CANCELAR"] != sentBeforeThird)
                    sentWhileMarked =
                        u.Name() + ": the third cancel sent a request while the marked one may still act\n";
            }
            askedFrom = requestLog->Size();
            std::vector<std::string> asking = {"status"};
            if (kind == RoundKind::AskedAtWork)
                asking.push_back(CancelArgs(u, reasons[std::uniform_int_distribution<int>(0, 2)(rng)]));
            // On clocks hours apart: one `status` two hours behind, one two hours ahead.
            std::vector<long> askingClocks(asking.size(), 0);
            if (clocksApart) {
                asking = {"status", "status"};
                askingClocks = {-kClockApartSeconds, kClockApartSeconds};
            }
            const std::size_t askingFrom = running.size();
            for (std::size_t a = 0; a < asking.size(); ++a) {
                const std::string& args = asking[a];
                ++figures.runsByCommand[args == "status" ? "status" : "cancel"];
                if (args != "status") ++figures.casesByUnit[u.road + " " + u.kind];
                running.push_back(StartPlain(args, environment + (askingClocks[a] ? ClockApart(askingClocks[a]) : "")));
                runArgs.push_back(args);
                story += "run " + std::to_string(runs) + ": fiscora " + args + " (the service at work: " +
                         std::to_string(sim->Sim().RequestsInProcess()) + " requests in hand" +
                         (askingClocks[a] ? ", its clock " + std::to_string(askingClocks[a] / 3600) + " h off" : "") +
                         ")\n";
            }
            for (std::size_t i = askingFrom; i < running.size(); ++i)
                exitsSeen[i] = CrashWait(running[i], std::chrono::seconds(90));
            if (kind != RoundKind::AskedAtWork) {
                askedRow = Row(u);
                askedName = u.Name() + " (" + u.uuid + ")";
            }
            if (askedAgain) {
                // `status` once the service is done with the new request; then
                // the receiver's word on it (accepted, rejected or none yet)
                // and `status` again.
                UntilTheServiceIsIdle();
                runToEnd("status", "status");
                const int answer = std::uniform_int_distribution<int>(0, 2)(rng);
                if (answer < 2 && sim::AnswerAsReceiver(sim->Sim(), u.uuid, answer == 0)) {
                    story += answer == 0 ? "the receiver accepted the new request\n"
                                         : "the receiver rejected the new request\n";
                    runToEnd("status", "status");
                }
            }
        }
        figures.runs += static_cast<long>(running.size());

        // The runs, several at once.
        const int count = std::uniform_int_distribution<int>(atWork ? 1 : 3, atWork ? 3 : 6)(rng);
        const std::size_t scripted = running.size();
        for (int i = 0; i < count; ++i) {
            const int what = std::uniform_int_distribution<int>(0, 9)(rng);
            const CancelUnit& u = units[std::uniform_int_distribution<std::size_t>(0, units.size() - 1)(rng)];
            const std::string reason = reasons[std::uniform_int_distribution<int>(0, 2)(rng)];
            std::string args, command;
            // A lost answer is met by a request sent: the round's first run cancels.
            if (what < 5 || (kind == RoundKind::LostAnswer && i == 0)) {
                command = "cancel";
                args = CancelArgs(u, reason);
                ++figures.casesByUnit[u.road + " " + u.kind];
            } else if (what < 7) {
                command = "status";
                args = "status";
            } else if (what < 9) {
                command = "call CancelarYTimbrar";
                // `call` takes a reason on the 4.0 and 3.3 roads; a 3.2
                // cancellation carries none (one given is refused as usage).
                args = "call CancelarYTimbrar" + u.Ids() + (u.road == "3.2" ? std::string() : " --reason " + reason);
                ++figures.casesByUnit[u.road + " " + u.kind];
            } else if (!requestIds.empty()) {
                const bool accept = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
                command = accept ? "requests accept" : "requests reject";
                args = command + " --ids " +
                       requestIds[std::uniform_int_distribution<std::size_t>(0, requestIds.size() - 1)(rng)];
            } else {
                command = "status";
                args = "status";
            }
            ++figures.runsByCommand[command];
            // On clocks hours apart: each run behind, on time or ahead.
            const long clock =
                clocksApart ? kClockApartSeconds * std::uniform_int_distribution<long>(-1, 1)(rng) : 0;
            running.push_back(StartPlain(args, environment + (clock ? ClockApart(clock) : "")));
            runArgs.push_back(args);
            story += "run " + std::to_string(runs) + ": fiscora " + args +
                     (clock ? " (its clock " + std::to_string(clock / 3600) + " h off)" : "") + "\n";
            std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 120)(rng)));
        }
        figures.runs += count;
        // The service's clock past its 72-hour rule while the runs go, or after
        // them (while they go only where no run asks the service at work).
        int late = std::uniform_int_distribution<int>(0, 5)(rng);
        if (atWork && late == 0) late = 1;
        // Some runs die at a random moment, or are stopped by SIGTERM (a
        // round with a run killed while its request is out has had its kill).
        const int stops = kind == RoundKind::KilledWhileOut ? 0 : std::uniform_int_distribution<int>(0, 2)(rng);
        if (stops > 0 || late == 0) {
            const int after = std::uniform_int_distribution<int>(50, 1500)(rng);
            std::this_thread::sleep_for(std::chrono::milliseconds(after));
            if (late == 0) {
                // (While the runs go: the jump lands among their requests.)
                sim->Sim().SetClockOffset(std::chrono::hours(73));
                story += "the service's clock 73 hours ahead after " + std::to_string(after) + " ms\n";
            }
            if (stops > 0) {
                story += (stops == 1 ? "kills after " : "SIGTERM after ") + std::to_string(after) + " ms:";
                for (std::size_t i = scripted; i < running.size(); ++i)
                    if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
                        if (stops == 1) {
                            CrashKill(running[i]);
                            ++figures.kills;
                        } else {
                            ::kill(running[i].pid, SIGTERM);
                            ++figures.terms;
                        }
                        story += " run " + std::to_string(runs - static_cast<int>(running.size()) + 1 + static_cast<int>(i));
                    }
                story += "\n";
            }
        }
        std::string logs;
        for (std::size_t i = 0; i < running.size(); ++i) {
            const int exit = exitsSeen.count(i) ? exitsSeen[i] : CrashWait(running[i], std::chrono::seconds(90));
            story += "exit " + std::to_string(exit) + "\n";
            logs += "$ fiscora " + runArgs[i] + " (exit " + std::to_string(exit) + ")\n" + ReadFileBytes(running[i].log);
        }
        figures.faults += sim->Sim().Counters()["faults"];
        sim->Sim().ClearFaults();
        if (late == 1) {
            PassServiceTime(std::chrono::hours(73));
            story += "the service's clock 73 hours ahead after the runs\n";
        }
        if (late <= 1) ++figures.lateRounds;
        if (LostCancelAnswer()) ++figures.lostAnswer;

        // Nothing is in flight once the service has carried out what it took.
        UntilTheServiceIsIdle();
        // Only now has the service ended the request it was at work on.
        // A `status` that asked while the service was still at work on the
        // request (its "no request", or its word on an earlier request the
        // receiver rejected, is no answer to it) keeps the mark.
        std::string droppedAtWork;
        if (askedFrom && AskedWhileAtWork(*askedFrom)) {
            ++figures.askedAtWork;
            story += "asked while the service was at work\n";
            if (askedRow && askedRow->error.rfind(cancel::kAwaitsServiceText, 0) != 0)
                droppedAtWork = askedName + ": the status that asked while the service was at work on its request left " +
                                askedRow->status + "/" + askedRow->approval + " '" + askedRow->error +
                                "', not the mark of a request out\n";
        }
        HostSql("DELETE FROM engDefaultValue WHERE DefaultKey = 'ServiceTimeout'");
        // The round's requests left before their runs ended and the service
        // is idle: their marks are aged past the bound, as the hours before a
        // later `status` would, and one quiet `status` settles every mark.
        // (Four hours: a mark dated on a clock two hours ahead is aged past it too.)
        HostSql(AgeRequestMarksSql(4));
        // A mark the service never dated (its answer lost, its run killed)
        // gets the date of the service's answer from this `status`, and the
        // service's clock then moves past the bound (180 s: the settle time
        // raised to the default time-out), as the time before a later
        // `status` would.
        // The time that passes before a later `status` passes on every
        // clock: that `status` runs on a clock that agrees with the
        // service's (a date days from this machine's, the service's clock
        // past its 72-hour rule or the host's on the spring-forward night, is
        // never counted on), whatever the round moved.
        const std::string later =
            environment + ClockApart(static_cast<long>(sim->Sim().ClockOffset().count()));
        const CrashRun dating = StartPlain("status", later);
        const int datingExit = CrashWait(dating, std::chrono::seconds(90));
        logs += "$ fiscora status (dating the marks, exit " + std::to_string(datingExit) + ")\n" +
                ReadFileBytes(dating.log);
        sim->Sim().SetClockOffset(sim->Sim().ClockOffset() + std::chrono::seconds(600));
        const CrashRun quiet = StartPlain("status", later);
        const int quietExit = CrashWait(quiet, std::chrono::seconds(90));
        const std::string quietLog = ReadFileBytes(quiet.log);
        logs += "$ fiscora status (quiet, exit " + std::to_string(quietExit) + ")\n" + quietLog;

        std::string wrong;
        if (quietExit != 0) wrong += "the quiet status ended with " + std::to_string(quietExit) + "\n";
        wrong += droppedAtWork;
        wrong += sentWhileMarked;
        for (const auto& u : units) {
            const std::string differs = RowHoldsTheService(u);
            if (!differs.empty()) ++figures.differences;
            wrong += differs;
            const bool cancelledThere = sim::CancellationHeld(sim->Sim(), u.uuid).state == "cancelled";
            for (std::size_t i = 0; i < running.size(); ++i)
                if (!cancelledThere && SaidCancelled(ReadFileBytes(running[i].log), u))
                    wrong += "run of 'fiscora " + runArgs[i] + "' said " + u.Name() +
                             " was cancelled; the service does not hold it cancelled\n";
        }
        wrong += RequestsHoldTheService();
        // The service refuses a second request of a cancelled CFDI ("202"),
        // and a token of the hour before its clock moved days on ("401").
        wrong += UntoldRefusals(requestLog->Lines(),
                                late == 0 ? std::set<std::string>{"202", "401"} : std::set<std::string>{"202"});
        if (!wrong.empty()) {
            // The next rounds run all the same: the long run names every failing seed.
            ADD_FAILURE() << "after the round:\n" << wrong << story << logs;
            figures.failedSeeds.push_back(roundSeed);
            continue;
        }
        ++figures.rounds;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "soak cancel: " << figures.rounds << " of " << rounds << " rounds passed, " << figures.runs << " runs, "
              << figures.kills << " kills, " << figures.terms << " SIGTERMs, " << figures.lateRounds
              << " rounds past the 72-hour rule, " << figures.faults << " faults (seed " << seed << "), "
              << (rounds ? seconds / static_cast<double>(rounds) : 0.0) << " s a round\n";
    std::cout << "soak cancel: " << figures.askedAtWork << " rounds asked while the service was at work on a request, "
              << figures.killedWhileOut << " killed a run while its request was out, " << figures.lostAnswer
              << " lost a CANCELAR answer, " << figures.rejectedAskedAgain
              << " asked again (--reason 03) after the receiver rejected the first request, " << figures.lostThenRejected
              << " after the receiver rejected a first request whose answer was lost, " << figures.springForward
              << " on the spring-forward night in " << kDaylightZone << ", " << figures.clocksApart
              << " with runs on clocks two hours apart\n";
    std::cout << "soak cancel: " << figures.differences
              << " documents whose host row differs from what the service holds\n";
    std::cout << "soak cancel: runs:";
    for (const auto& [command, n] : figures.runsByCommand) std::cout << " " << command << " " << n << ";";
    std::cout << "\nsoak cancel: cancel and call cases by road and kind:";
    for (const auto& [unit, n] : figures.casesByUnit) std::cout << " " << unit << " " << n << ";";
    std::cout << "\nsoak cancel: faults set:";
    for (const auto& [kind, n] : figures.faultsByKind) std::cout << " " << kind << " " << n << ";";
    std::cout << "\n";
    PrintFailedSeeds("soak cancel", figures.failedSeeds, rounds);
}

} // namespace
} // namespace fiscora::test
