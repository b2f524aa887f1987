#pragma once
// What the stamping service holds for a document whose sealed text awaits
// its answer. A text sent without an answer (a kill, a power cut, a lost
// answer, a refused resend) is never settled by the host's guess: the host
// asks the service by the roads it has for a document without a UUID, the
// stamped file by the id the stamp request carried (the file service's
// "GetById/", "Document/Format/Get/" for 3.3 and 3.2) and the maker's
// remote copy of the stamped-CFD table ("CFD2"), whose rows name every stamp
// the service made for that id and issuer. A stamp whose seal is the
// awaited text's is the lost answer; none among them means the text was
// never stamped; a road that does not answer leaves the question open.
#include "core/common/DatabaseLockText.h"
#include "core/service/ServiceExchange.h"
#include "core/stamp/StampClaim.h"
#include "platform/engine/IHostEngine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fiscora {

// A version's stamped-file road (core/output/DocumentOutput.h's pair).
struct StampedFileRoad {
    std::string (*address)(IHostEngine& engine, const std::string& uuid, int32_t cfdId) = nullptr;
    // The stamped file the answer carries (another side's bytes until the
    // caller checks the file is the awaited text's own stamp).
    std::optional<std::string> (*bytes)(const ForeignBytes& answer) = nullptr;
};

struct AwaitedStampFinding {
    enum class Holds { Stamp, None, Unknown };
    Holds holds = Holds::Unknown;
    // Stamp: the stamp as an answer would carry it, marked as stamped before.
    StampAnswer answer;
    // Unknown: why the service could not be asked.
    std::string reason;
};

// Asks the service what it holds for the awaited `sealedXml` of the document
// the service knows as one of `serviceDocumentIds` (a sales document's
// DocumentID; a payment's FinancialOperationID, or those of every payment of
// its receipt, whichever of them the request carried) of `issuerRfc`.
AwaitedStampFinding AskServiceForAwaitedStamp(IHostEngine& engine, const StampedFileRoad& road,
                                              const std::vector<int32_t>& serviceDocumentIds,
                                              const std::string& issuerRfc, const std::string& sealedXml,
                                              const char* sealAttribute);
// The ids the service may know an awaiting document by.
std::vector<int32_t> ServiceDocumentIds(const StampKey& key, const StampSendRecord& record);

// The stamp a stamped CFDI text carries, as a stamping answer gives it
// (UUID, certification date, seals, the SAT certificate, the stamp's
// original chain, the text itself); nullopt when the text carries none.
std::optional<StampAnswer> StampAnswerOfStampedText(const std::string& stampedXml);

// What asking about one awaiting record found, and what became of it.
struct AwaitingAsked {
    enum class Kind { HeldElsewhere, Settled, ServiceHoldsStamp, Freed, StillAwaiting };
    Kind kind = Kind::StillAwaiting;
    // The line a person reads.
    std::string text;
    // ServiceHoldsStamp: the UUID of the stamp the service holds (or of the
    // kept answer), "" when it does not read.
    std::string uuid;
};
// Asks about one document that awaits an answer (`StampClaim::AwaitingAnswer`):
// a document a live run holds is left to it; a record whose host row holds
// the awaited stamp is settled; else the document is taken and the service
// asked (the road of the awaited text's version from `roadOf`): none there
// frees the document to be sealed anew; a stamp there is named with its
// UUID (nothing is sent again; the stamp road records it); no answer keeps it.
AwaitingAsked AskAboutAwaiting(IHostEngine& engine, const StampClaim::Awaiting& awaiting,
                               StampedFileRoad (*roadOf)(const std::string& cfdiVersion));

// Settles every record still awaiting an answer whose document's host row
// records the awaited text's stamp (a run stopped between the record and its
// settling: the file, print or mail steps), unless a live run holds it; the
// records settled. The commands that open the host run it first.
long SettleRecordedAwaiting();
// What a person reads of an awaited text whose answer is kept (the database
// refused its record): the stamp's UUID, and that the next stamp run records
// it without asking or sending anything ("" when `keptAnswer` is empty).
std::string KeptAnswerText(const ForeignBytes& keptAnswer);

// The text that tells a person a document still awaits the service's answer,
// why, and which command asks again. A text whose sends counted none (a
// group's member sealed and marked, never sent) is told as never sent: the
// service is asked about it before it goes.
std::string AwaitingServiceText(const std::string& why, long sends = 1);
// What a document not stamped by this run is waiting for, as every form of
// its outcome tells it: held by another run (until when), or awaiting the
// service's answer (and the command that asks again); "" when neither.
std::string AwaitingOutcomeText(const StampKey& key);
// The end of a hold (Unix seconds) as a person reads it, in local time: "2026-12-14 10:40:00".
std::string LeaseEndText(long long until);

// The command that lists the documents awaiting an answer and asks the
// service about them.
inline constexpr const char* kAskAwaitingCommand = "fiscora awaiting --ask";

} // namespace fiscora
