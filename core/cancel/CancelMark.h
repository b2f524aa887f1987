#pragma once
// The mark that a cancellation request left and awaits the service's word.
// The CFDI row's text says so to a person (it begins kAwaitsServiceText and
// may quote the service); what the mark knows lives in fields of its own
// (docDocumentCFDCancelMark, host/HostCancelMarkTable.h), never read back
// from that text: the request it names (an id the text carries too), the
// reason and replacing UUID asked, the bound it was made under, when the
// request left by this host's clock and by the service's, the offset between
// the two clocks when the count began and at the latest answer, and per
// workstation when that workstation first saw it, on its own clock, with
// what tells whether that clock stepped since.
#include "core/cancel/RequestSettle.h"
#include "platform/engine/IHostEngine.h"

#include <cstdint>
#include <string>

namespace fiscora::cancel {

// The beginning of the text of a document whose request awaits the service's word.
inline constexpr const char* kAwaitsServiceText = "La solicitud de cancelación espera la respuesta del servicio";

// Whether a row's cancellation text is a mark.
bool IsMarkText(const std::string& text);

// A new request's id (twelve hexadecimal digits), which its mark's row and
// text both carry: "<kAwaitsServiceText> (solicitud 1A2B3C4D5E6F): ...".
std::string NewMarkRequestId();
// The id a mark's text carries ("" none: an earlier build's, or no mark).
std::string MarkRequestIdOf(const std::string& text);
// `text` with the id `request` after its beginning, where it is a mark that
// carries none ("" leaves it as it is).
std::string TagMarkText(const std::string& text, const std::string& request);

struct CancelMark {
    bool present = false;    // the row's text is a mark
    std::string text;        // the row's text, as a person reads it
    std::string reason;      // what the request asked ("" none)
    std::string replacement;
    RequestDeparture departure;
    bool migrated = false;   // kept in the text by an earlier build, moved into its fields
    std::string offsetBy;    // the workstation whose reading began the count ("" none)
};

// The mark of the CFDI row of the document (its payment's
// FinancialOperationID, else its DocumentID) holding `uuid`; `rowText`,
// when the caller read the row's text already. The fields are read only
// where they are of the request the text names (its id; for a row and a
// text without one, the departure the text names): a row of an earlier
// request is never read for a newer one. A row of a document the host
// re-keyed since is found by its UUID and request, and follows the key. A
// mark an earlier build kept in the text alone (or over a row of an earlier
// request) is moved into its fields once (MarkFromEarlierText). Nothing
// present when the row's text is no mark or cannot be read.
CancelMark ReadCancelMark(IHostEngine& engine, int32_t documentId, int32_t financialOperationId,
                          const std::string& uuid, const std::string* rowText = nullptr, int64_t now = MomentNow());

// What a mark an earlier build wrote holds, read once from its text: the
// reason and replacing UUID where that build wrote them (right after the
// text's beginning), and the departure only where it wrote it: right after
// them, right after "el servicio aún no muestra la solicitud, que", or as
// the text's last clause ("; la solicitud salió hacia el servicio el ...",
// or "se cuenta como enviada el ..." for a mark a reader dated); a quoted
// answer's words are never read so. A text longer than
// kEarlierMarkMostChars is read no further. The
// service's moment such a mark quoted is not taken (it may have been a
// quoted answer's): the first answer this host counts on dates it again.
inline constexpr std::size_t kEarlierMarkMostChars = 4000;
CancelMark MarkFromEarlierText(const std::string& text, int64_t now);

// Before a request leaves: the row's text `text` and the mark's fields
// (the request id the text carries, reason, replacing UUID, the bound
// today's setting gives, the departure on this host's clock, this
// workstation's sight), in one synced write transaction. False, with the
// host's reason in `why`, when the write fails: nothing may be sent then.
bool RecordMarkOut(IHostEngine& engine, int32_t documentId, int32_t financialOperationId, const std::string& uuid,
                   const std::string& text, const std::string& reason, const std::string& replacement,
                   int64_t leftOn, std::string& why);

// The service's moment of the marked request from `answerDate` (the date of
// an answer this run counts on, zero: none), with the offset between the
// service's clock and this machine's at `now`, where the mark has none yet:
// `departure` with them.
RequestDeparture NoteMarkServiceMoment(IHostEngine& engine, int32_t documentId, int32_t financialOperationId,
                                       const std::string& uuid, RequestDeparture departure, int64_t answerDate,
                                       int64_t now = MomentNow());

// Each run that reads a mark: one that dates no request is dated `now`
// (Basis::Undated) by the run that first reads it; one without the
// service's moment gets it from `serviceDate`, the date of an answer this
// run counts on (zero: none), with the offset of the two clocks. Where that
// offset strayed from the one the count began with (beyond the tolerance),
// or the mark kept none, the count starts again from this answer with
// today's offset, and `moved` says which clock moved. This workstation's
// sight is noted: its first, counted again from now when its clock stepped
// since its last reading (a first sight ahead of now, a reading that goes
// back, a step its boot's own clock does not show); time the machine was off
// is not counted. The departure to count from, its first sight here in.
RequestDeparture DateMarkOnFirstSight(IHostEngine& engine, int32_t documentId, int32_t financialOperationId,
                                      const std::string& uuid, RequestDeparture departure, int64_t serviceDate = 0,
                                      int64_t now = MomentNow());

// The workstation whose clock this run reads, named: the host and the
// machine (a clock a test moves stays this machine's, stepped).
std::string WorkstationClockName();

} // namespace fiscora::cancel
