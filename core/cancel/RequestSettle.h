#pragma once
// How long a cancellation request that left may still be carried out at the
// service. A service registers a cancellation some time after it takes the
// request, so its word that it holds no request is proof only once the
// request can no longer be acting: until then the document keeps the mark
// that its request awaits the service's word, and nothing new is sent.
// When the request left is kept in the mark's own fields (CancelMark.h):
// on the workstation's clock that sent it, and the service's own moment for
// it (the date of its first answer after the request left that this host
// counts on), with the offset between the two clocks then and the bound the
// request left with. Workstations sharing the host's database may keep
// clocks hours apart, and a service's clock may be off for a run: a mark
// ends only when the service's clock and this machine's agree that the
// bound passed, the offset between them what it was when the count began;
// where it moved, the count starts again. A mark the service never dates in
// a way that can be counted on ends two bounds after a workstation first saw
// it, counted on that workstation's own clock since it last stepped.
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <string>

namespace fiscora::cancel {

// The host setting: seconds after a request left during which the service
// may still carry it out. Unset: kDefaultSettleSeconds. Not a number, zero
// or negative: the default, and the note says so. A fraction counts as the
// next whole second; above kMostSettleSeconds (seven days): seven days, and
// the note says so. Never less than the request's own time-out
// ("ServiceTimeout").
inline constexpr const char* kSettleSetting = "CancelRequestSettleTime";
inline constexpr long kDefaultSettleSeconds = 3600;
inline constexpr long kMostSettleSeconds = 7L * 24 * 3600;
struct SettleBound {
    long seconds = kDefaultSettleSeconds;
    std::string note; // why the setting was not taken as written ("" when it was, or is unset)
};
SettleBound RequestSettleBound(IHostEngine& engine);
long RequestSettleSeconds(IHostEngine& engine);

// The moment now, in seconds since the Unix epoch (UTC).
int64_t MomentNow();

// "2026-03-08 01:59:30 -08:00": a moment on the local clock, with the
// offset from UTC the zone kept at it.
std::string MomentWords(int64_t at);
// "+02:00:05": an offset between two clocks, in a person's words.
std::string OffsetWords(int64_t seconds);

// When the request a mark names left, as the bound counts it, and what
// the clocks that judge it said so far.
struct RequestDeparture {
    enum class Basis {
        Left,    // the moment the request left
        Undated, // the mark dated none: the moment a run first saw it
        Ahead,   // the mark dated a moment ahead of the clock: the moment a run first saw it
    };
    int64_t at = 0; // seconds since the Unix epoch on the clock that dated it; zero: none
    Basis basis = Basis::Left;
    // The service's moment the count stands on: the date of the service's
    // first answer after the request left (ServiceMomentOf), or of the
    // answer that started the count again when the clocks disagreed; zero
    // while the service has given none.
    int64_t service = 0;
    // The offset (the service's clock less this machine's, in seconds) at
    // the answer that gave `service`; `offsetKnown` false: none kept (a mark
    // an earlier build dated). `latestOffset`: at the latest dated answer.
    bool offsetKnown = false;
    int64_t offset = 0;
    bool latestKnown = false;
    int64_t latestOffset = 0;
    // When this workstation first saw the mark, on its own clock (zero: not
    // noted), counted again from a later sight when its clock stepped: the
    // last resort when the service never dates it so it counts.
    int64_t firstSeen = 0;
    // The bound the request was made under (seconds; zero: not kept, as an
    // earlier build's mark): the bound counted is the larger of it and today's.
    long bound = 0;
    // The request the mark names ("" for a mark an earlier build made).
    std::string request = {};
    // Which clock moved, when this run started the count again ("" none): words only.
    std::string moved = {};
    explicit operator bool() const { return at != 0 || service != 0; }
    friend bool operator==(const RequestDeparture&, const RequestDeparture&) = default;
};

// The words of a mark that date the request: "salió hacia el servicio el
// 2026-03-08 01:59:30 -08:00" (kLeftOnLead, the moment), or for a moment a
// run first saw the mark at, why, and "se cuenta como enviada el ..."
// (kCountedLead, the moment).
inline constexpr const char* kLeftOnLead = "salió hacia el servicio el ";
inline constexpr const char* kCountedLead = "se cuenta como enviada el ";
// Followed by the service's moment, in this machine's zone ("2026-03-08 03:59:31 -06:00").
inline constexpr const char* kServiceLead = "por la hora del servicio, desde el ";
std::string DepartureWords(const RequestDeparture& departure);
// The service's moment a request counts from, given the date of an answer
// of the service that came after the request left (zero: none): one second
// on, as an HTTP date drops the fraction of its second.
int64_t ServiceMomentOf(int64_t answerDate);

// Writes `text` as the cancellation text of the CFDI row of the document
// (its payment's FinancialOperationID, else its DocumentID) holding `uuid`,
// in a synced write transaction; with `expected`, only while the row still
// holds that text. A document without a host row has nothing to write.
// False, with the host's reason in `why`, when the write fails.
bool WriteCancelText(IHostEngine& engine, int32_t documentId, int32_t financialOperationId, const std::string& uuid,
                     const std::string& text, const std::string* expected, std::string& why);

// How far two readings of the offset between the service's clock and this
// machine's may stray and still tell the same clocks: a tenth of the bound,
// within 5 s and 5 minutes (an HTTP date drops its second's fraction, and an
// answer takes its time to come).
int64_t SettleTolerance(long bound);

// The bound a mark is judged by: the larger of the one it was made under and
// today's setting (RequestSettleBound); the note says where they differ.
SettleBound MarkSettleBound(IHostEngine& engine, const RequestDeparture& departure);

// Whether a request that left at `departure` may still be acting at the
// service, the service's answer dated `serviceNow` (zero: it gave no date)
// and this machine's clock at `now`. "No request" is final only when both
// clocks agree: the service's clock says the bound passed since its moment
// of the request (`service`), by a date this run counts on (near this
// machine's clock, agreeing with the run's other answers: JudgeServiceDate),
// and this machine's clock says so too, the offset between them what it was
// when the count began (within SettleTolerance). This machine's clock within
// the bound of the request's departure keeps it. Where the service gives no
// date that can be counted on, it ends two bounds after this workstation
// first saw the mark, counted on its own clock since it last stepped
// (DateMarkOnFirstSight). No mark at all: not acting.
struct SettleVerdict {
    bool mayStillAct = true;
    // Acting: why the service's date was not counted on ("" when it was, or none was needed).
    std::string untrusted;
    // Ended: the words of what made it final (the service's date, or the rule of two bounds).
    std::string ended;
    // Acting: the moment, on this machine's clock, from which a "no request"
    // will be final if the clocks keep agreeing (zero: none known).
    int64_t until = 0;
};
SettleVerdict JudgeRequestSettled(IHostEngine& engine, const RequestDeparture& departure, int64_t serviceNow,
                                  int64_t now = MomentNow());
bool RequestMayStillAct(IHostEngine& engine, const RequestDeparture& departure, int64_t serviceNow,
                        int64_t now = MomentNow());

// The date of an answer this run counts on as the service's clock: `date`
// when JudgeServiceDate takes it, else zero.
int64_t CountedServiceDate(IHostEngine& engine, int64_t date, int64_t now = MomentNow());

// The word a row keeps while the service does not show the request yet, in
// one sentence: what it waits for and until when by this machine's clock
// (and which clock moved, when the count began again). The rule's full
// reasoning, both clocks and their offsets, goes to the activity log.
std::string NotShownYetWords(IHostEngine& engine, const RequestDeparture& departure, int64_t serviceNow,
                             int64_t now = MomentNow());

} // namespace fiscora::cancel
