#pragma once
// The mark that a cancellation request left and awaits the service's word.
// The CFDI row's text says so to a person (it begins kAwaitsServiceText and
// may quote the service); what the mark knows lives in fields of its own
// (docDocumentCFDCancelMark, host/HostCancelMarkTable.h), never read back
// from that text: the reason and replacing UUID asked, when the request
// left by this host's clock and by the service's, and per workstation when
// that workstation first saw it, on its own clock.
#include "core/cancel/RequestSettle.h"
#include "platform/engine/IHostEngine.h"

#include <cstdint>
#include <string>

namespace fiscora::cancel {

// The beginning of the text of a document whose request awaits the service's word.
inline constexpr const char* kAwaitsServiceText = "La solicitud de cancelación espera la respuesta del servicio";

// Whether a row's cancellation text is a mark.
bool IsMarkText(const std::string& text);

struct CancelMark {
    bool present = false;    // the row's text is a mark
    std::string text;        // the row's text, as a person reads it
    std::string reason;      // what the request asked ("" none)
    std::string replacement;
    RequestDeparture departure;
    bool migrated = false;   // kept in the text by an earlier build, moved into its fields
};

// The mark of the CFDI row of the document (its payment's
// FinancialOperationID, else its DocumentID) holding `uuid`; `rowText`,
// when the caller read the row's text already. A mark an earlier build kept
// in the text alone is moved into its fields once (MarkFromEarlierText).
// Nothing present when the row's text is no mark or cannot be read.
CancelMark ReadCancelMark(IHostEngine& engine, int32_t documentId, int32_t financialOperationId,
                          const std::string& uuid, const std::string* rowText = nullptr, int64_t now = MomentNow());

// What a mark an earlier build wrote holds, read once from its text: the
// reason and replacing UUID where that build wrote them (right after the
// text's beginning), and the departure only where it wrote it, right after
// them; a text longer than kEarlierMarkMostChars is read no further. The
// service's moment such a mark quoted is not taken (it may have been a
// quoted answer's): the first answer this host counts on dates it again.
inline constexpr std::size_t kEarlierMarkMostChars = 4000;
CancelMark MarkFromEarlierText(const std::string& text, int64_t now);

// Before a request leaves: the row's text `text` and the mark's fields
// (reason, replacing UUID, the departure on this host's clock, this
// workstation's sight), in one synced write transaction. False, with the
// host's reason in `why`, when the write fails: nothing may be sent then.
bool RecordMarkOut(IHostEngine& engine, int32_t documentId, int32_t financialOperationId, const std::string& uuid,
                   const std::string& text, const std::string& reason, const std::string& replacement,
                   int64_t leftOn, std::string& why);

// The service's moment of the marked request, where the mark has none yet.
void NoteMarkServiceMoment(IHostEngine& engine, int32_t documentId, int32_t financialOperationId,
                           const std::string& uuid, int64_t serviceMoment);

// A mark that dates no request is dated `now` (Basis::Undated) by the run
// that first reads it; one without the service's moment gets it from
// `serviceDate`, the date of an answer this run counts on (zero: none); this
// workstation's first sight is noted. Each where the mark lacks it (another
// run's meanwhile stands). The departure to count from, its first sight here in.
RequestDeparture DateMarkOnFirstSight(IHostEngine& engine, int32_t documentId, int32_t financialOperationId,
                                      const std::string& uuid, RequestDeparture departure, int64_t serviceDate = 0,
                                      int64_t now = MomentNow());

// The clock this run reads, named: this machine (and, under the test hooks,
// the offset its clock is moved by, as another workstation's would be).
std::string WorkstationClockName();

} // namespace fiscora::cancel
