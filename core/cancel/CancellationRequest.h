#pragma once
// The cancellation request itself, with and without the receiver's
// acceptance, read into what the host records.
#include "core/cancel/CancellationStatus.h"
#include "core/cancel/RequestsOfThisRun.h"
#include "core/stamp/StampClaim.h"

#include <optional>

namespace fiscora::cancel {

// ---- The cancellation request ----------------------------------------------------------------------------------------

// Fills the loaded request record (the printed expression as the parameters
// when given), posts it and loads the answer into `answer`; false when the
// answer is empty or not XML (a failed post included), with `why` saying
// which: a time-out as one, a failed post by its reason, else an answer
// that cannot be read.
template <class Doc>
bool SendCancellation(Doc& d, const CancellationProfile& profile, const SignedToken& signedToken,
                      const std::string* expression, const std::function<void(const std::string&)>& mark,
                      XmlDocument& answer, std::string& why) {
    XmlDocument& record = *signedToken.record;
    ForeignBytes text;
    why.clear();
    try {
        FillCommon(record, *signedToken.engine, d.Action, CancelDocumentId(d), d.FinancialOperationID > 0,
                   signedToken.uuid);
        SetRequestElement(record, "Document", std::string(signedToken.signedText.BytesToSendOn()));
        SetRequestElement(record, "DocumentType", UCase(d.DocumentTypeName()));
        if (expression) SetRequestElement(record, "CancellationParameters", Base64OfAnsi(*expression));
        DevelopmentToken(record);
        mark("15");
        mark("Request=" + RequestRecordToLog(record));
        text = PostRequest(*signedToken.engine, signedToken.baseUrl, profile.endpoints, record, &why);
        // The service's moment of the request, when its answer dates it: what
        // the bound counts from, whatever this machine's clock says.
        // A date this run does not count on (far from this machine's clock,
        // against the run's other answers) dates nothing: the first answer
        // it counts on does.
        if constexpr (requires { d.CancellationLeftOn; }) {
            d.CancellationLeftOn = NoteMarkServiceMoment(
                *signedToken.engine, d.DocumentID, d.FinancialOperationID, d.RespuestaCFDIFolioFiscal,
                d.CancellationLeftOn, CountedServiceDate(*signedToken.engine, signedToken.engine->LastAnswerDate()));
        }
    } catch (const std::exception& e) {
        text = ForeignBytes();
        if (why.empty()) why = std::string("la solicitud de cancelación no se pudo enviar: ") + e.what();
    }
    mark("response=" + CancellationAnswerToLog(text));
    const bool parsed = !text.Empty() && answer.loadXML(std::string(text.BytesToParse()));
    if (!parsed && why.empty()) why = "el servicio de cancelación no dio una respuesta que se pueda leer";
    mark("16");
    return parsed;
}

// What the service's word must settle, in the words of the row: a request
// that left while its answer did not come or says nothing of it.
inline std::string UnansweredWhy(bool parsed, const std::string& why, const ForeignBytes& statusText,
                                 const ForeignBytes& statusMessage) {
    if (!parsed) return why;
    return "el servicio de cancelación respondió sin estado (StatusId " +
           (statusText.Empty() ? std::string("vacío") : ServiceWords(statusText)) +
           (statusMessage.Empty() ? std::string() : ", '" + ServiceWords(statusMessage) + "'") + ")";
}

// The usage report to the host after a cancellation exchange.
void ReportCancellationUse(IHostEngine& engine);

// ---- The record that a request may be at the service ------------------------------------------------------------------

// The CFDI row's text while a request for its UUID may be at the service
// unanswered: it awaits the service's word, and names the reason and the
// replacing UUID it asked for (what it asked, never what the host records),
// and when it left (the local clock, with its offset from UTC).
std::string RequestOutText(const std::string& reason, const std::string& replacement, const RequestDeparture& leftOn);

// Notes on the document when the request its row's mark names left (zero
// for no mark, or one that dates none), before this run sends anything: a
// run that fails before sending keeps that mark, and one whose request may
// still be acting sends nothing new (FollowEarlierRequest).
template <class Doc>
void ReadEarlierRequest(Doc& d) {
    d.CancellationLeftOn = RequestDeparture{};
    try {
        auto engine = RequireQuindleLib();
        const CancelMark mark =
            ReadCancelMark(*engine, d.DocumentID, d.FinancialOperationID, d.RespuestaCFDIFolioFiscal);
        if (mark.present)
            d.CancellationLeftOn = DateMarkOnFirstSight(*engine, d.DocumentID, d.FinancialOperationID,
                                                        d.RespuestaCFDIFolioFiscal, mark.departure);
    } catch (const std::exception&) {
        // no host to read: no earlier request is known
    }
}
// Writes `text` as the cancellation error of the CFDI row of the document
// (its payment's FinancialOperationID, else its DocumentID) holding `uuid`, in
// a synced transaction: the record is on the disk before the request leaves.
// A document without a host row has nothing to write. False, with the
// host's reason in `why`, when the write fails.
bool RecordRequestOut(IHostEngine& engine, int32_t documentId, int32_t financialOperationId, const std::string& uuid,
                      const std::string& text, std::string& why);
// The cancellation text the document's CFDI row holds now ("" when none).
std::string RecordedCancelText(IHostEngine& engine, int32_t documentId, int32_t financialOperationId);

// Before the request leaves, the host records that it may be at the
// service: a run that loses its answer, or is killed while the request is
// out, leaves the document asked about by the next `status` or `cancel`,
// never live while the service may cancel it. When the host cannot record
// it, nothing is sent and the document says why.
template <class Doc>
bool MarkRequestOut(Doc& d, IHostEngine& engine) {
    std::string reason, replacement;
    if constexpr (requires { d.CFDIMotivoCancelacionID; d.CFDIFolioFiscalSustitucion; }) {
        reason = d.CFDIMotivoCancelacionID;
        replacement = d.CFDIFolioFiscalSustitucion;
    }
    std::string why;
    RequestDeparture leftOn{MomentNow()};
    leftOn.request = NewMarkRequestId();
    leftOn.bound = RequestSettleSeconds(engine);
    const std::string before = RecordedCancelText(engine, d.DocumentID, d.FinancialOperationID);
    if (RecordMarkOut(engine, d.DocumentID, d.FinancialOperationID, d.RespuestaCFDIFolioFiscal,
                      RequestOutText(reason, replacement, leftOn), reason, replacement, leftOn.at, why)) {
        leftOn.firstSeen = leftOn.at;
        StampStep("cancel-mark");
        // A stop heard by now (Ctrl-C confirmed, SIGTERM) sends nothing: the
        // mark of a request the service never got goes, the row keeps the
        // text it had.
        if (RunStopHeard()) {
            std::string undone;
            RecordRequestOut(engine, d.DocumentID, d.FinancialOperationID, d.RespuestaCFDIFolioFiscal, before, undone);
            d.CFDStatusCancelledID = -1;
            d.RespuestaError = kRequestNotSentOnStopText;
            return false;
        }
        NoteRequestOutHere(StampKey::Of(d.DocumentID, d.FinancialOperationID));
        if (!reason.empty()) NoteReasonSent();
        d.CancellationLeftOn = leftOn;
        return true;
    }
    d.CFDStatusCancelledID = -1;
    d.RespuestaError = "No se envió la solicitud de cancelación: no se pudo anotar antes de enviarla (" + why + ")";
    return false;
}

// ---- The run that owns a request ----------------------------------------------------------------------------------

// Whether a claim's refusal was another run's hold (the text it names, or a
// hold alive now), not the host's lock or failure.
inline bool RefusedByAnotherRun(const StampKey& key, const std::string& refusal) {
    return StampClaim::HeldElsewhere(key).has_value() || refusal.rfind(HeldElsewhereText(key), 0) == 0;
}

// A request belongs to the run that sends it, from its mark to its answer,
// by the claim every stamping road takes (StampClaim: this run's id with a
// lease, judged by its process on this machine): `status` leaves the mark of
// a request a live run has out and follows it once that run is gone, and
// no two runs send or record one document at once. A batch's scope keeps the
// claim through the save; without one it goes with the exchange. A host
// whose data layer has no connection has no claims to take.
class RequestOwner {
public:
    template <class Doc>
    RequestOwner(const Doc& d, IHostEngine& engine) {
        if (d.DocumentID <= 0 && d.FinancialOperationID <= 0) return;
        try {
            if (!engine.DataLayer()->cn()) return;
        } catch (const std::exception&) {
            return;
        }
        const StampKey key = StampKey::Of(d.DocumentID, d.FinancialOperationID);
        hold_.emplace(key);
        if (hold_->Refusal().empty()) return;
        // Nothing of this run leaves for it: its end tells it by the other
        // run, where another run held it; a lock or a failure of the host
        // is told as itself.
        if (RefusedByAnotherRun(key, hold_->Refusal())) NoteRequestHeldElsewhere(key);
        refusal_ = StampClaim::HeldElsewhere(key)
                       ? key.SentenceName() + " está en proceso en otra ejecución; no se envió la solicitud de "
                                              "cancelación en esta"
                       : hold_->Refusal();
    }
    // True when this run holds the document; otherwise the document says
    // why and nothing is sent (its save then writes nothing of it).
    template <class Doc>
    bool Held(Doc& d) const {
        if (refusal_.empty()) return true;
        d.CFDStatusCancelledID = -1;
        d.RespuestaError = refusal_;
        return false;
    }

private:
    std::optional<StampClaim::Hold> hold_;
    std::string refusal_;
};

// ---- A request this run did not send ------------------------------------------------------------------------------

// The reason this run asked for, before the service's word may replace it.
template <class Doc>
std::string AskedReasonOf(const Doc& d) {
    if constexpr (requires { d.CFDIMotivoCancelacionID; })
        return d.CFDIMotivoCancelacionID;
    else
        return {};
}

// The reason the row's mark says the earlier, unanswered request carried
// ("" without a mark, or on a road that sends no reason).
template <class Doc>
std::string EarlierRequestReason(const Doc& d, IHostEngine& engine) {
    if (AskedReasonOf(d).empty() || !LeftOnOf(d)) return {};
    return ReadCancelMark(engine, d.DocumentID, d.FinancialOperationID, d.RespuestaCFDIFolioFiscal).reason;
}

// Nothing left for the document in this run (FollowEarlierRequest settled
// it): the reason asked is told as not sent, beside the one the service's
// word named, else the one the earlier request carried.
template <class Doc>
void NoteAskedReasonNotSent(const Doc& d, const std::string& asked, const std::string& earlier) {
    if constexpr (requires { d.CancellationReasonHeld; }) {
        const bool held = d.CancellationReasonHeld && !AskedReasonOf(d).empty();
        NoteReasonNotSent(StampKey::Of(d.DocumentID, d.FinancialOperationID), asked, held ? AskedReasonOf(d) : earlier,
                          held);
    }
}

// FollowEarlierRequest, with the reason this run asked for told as not sent
// when it settles the document so.
template <class Doc>
bool SettledByEarlierRequest(Doc& d, const CancellationProfile& profile, IHostEngine& engine, int16_t known,
                             InProcessWord& out) {
    const std::string asked = AskedReasonOf(d);
    const std::string earlierReason = EarlierRequestReason(d, engine);
    if (!FollowEarlierRequest(d, profile, engine, known, out)) return false;
    NoteAskedReasonNotSent(d, asked, earlierReason);
    return true;
}

// ---- A document that did not load whole ----------------------------------------------------------------------------

// Whether the document's loader built it whole. One that failed half-way
// holds half-read data (its UUID, parties, total, reason): it is never
// cancelled from it. Both exchanges ask this first, so no road (a batch
// driver of any version, interactive or silent, cancel-and-restamp) sends
// anything for it; the document keeps the state it was loaded with and its
// error stays the load's.
template <class Doc>
bool LoadedWhole(const Doc& d) {
    if constexpr (requires { d.LoadFailed; })
        return !d.LoadFailed;
    else
        return true;
}

// ---- The reason the service keeps ------------------------------------------------------------------------------------

// Once this run's request left: when the exchange ends with the service's
// word naming another reason than the one asked for (a request it holds in
// process under another reason), the document's line says the service keeps
// that one, so the reason asked never reads as taken.
template <class Doc>
class ReasonKeptCheck {
public:
    ReasonKeptCheck(Doc& d, std::string asked) : d_(d), asked_(std::move(asked)) {}
    ReasonKeptCheck(const ReasonKeptCheck&) = delete;
    ReasonKeptCheck& operator=(const ReasonKeptCheck&) = delete;
    ~ReasonKeptCheck() {
        if constexpr (requires { d_.CancellationReasonHeld; d_.CFDIMotivoCancelacionID; })
            if (d_.CancellationReasonHeld)
                NoteReasonKeptByService(StampKey::Of(d_.DocumentID, d_.FinancialOperationID), asked_,
                                        d_.CFDIMotivoCancelacionID);
    }

private:
    Doc& d_;
    std::string asked_;
};

// ---- Cancellation with acceptance ----------------------------------------------------------------------------------

inline constexpr const char* kInProcessMessage = "Documento se envió a cancelación en espera de aceptación";

// `WSCancelarConAceptacion`: the cancellation under the authority's procedure
// in which the receiver may have to accept it.
template <class Doc>
bool CancelWithAcceptance(Doc& d, const CancellationProfile& profile) {
    if (!LoadedWhole(d)) return false;
    const std::string prefix = profile.cancelPrefix;
    auto mark = [&prefix](const std::string& text) { LogActivity(prefix + text); };
    // The state the host recorded from the service's earlier word, as loaded.
    const int16_t known = d.CFDStatusCancelledID;
    ForgetServiceWord(d);
    // The request names the CFDI as it was stamped: the service knows it by that.
    StampedCfdi cfdi;
    if (!ReadRequestCfdi(d, cfdi)) return false;
    ReadEarlierRequest(d);
    const CancelTokenKind& kind = d.DocumentType == 83 ? *profile.retentionToken : *profile.token;
    SignedToken signedToken =
        SignCancelToken(d, profile, profile.withAcceptanceBase, kind, ContainerCheck::ErrorText, cfdi);
    if (!signedToken.ok) {
        KeepKnownState(d, known);
        return false;
    }
    const std::shared_ptr<IHostEngine> engine = signedToken.engine;
    const std::string expression = PrintedExpression(cfdi.issuer, cfdi.receiver, StampedTotalOf(cfdi), cfdi.uuid);
    const RequestOwner owner(d, *engine);
    if (!owner.Held(d)) {
        // The mark is the other run's, as the document is.
        d.CancellationLeftOn = RequestDeparture{};
        KeepKnownState(d, known);
        return false;
    }
    if (InProcessWord earlier; SettledByEarlierRequest(d, profile, *engine, known, earlier)) {
        if (!earlier.acknowledgement.empty() && !earlier.responseValue.Empty())
            KeepAcknowledgement(prefix, earlier.acknowledgement, earlier.responseValue);
        return earlier.result;
    }
    if (!MarkRequestOut(d, *engine)) {
        KeepKnownState(d, known);
        return false;
    }
    const ReasonKeptCheck<Doc> reasonKept(d, AskedReasonOf(d));
    mark("14");
    auto dom = XmlDocument::Create();
    std::string why;
    const bool parsed = SendCancellation(d, profile, signedToken, &expression, mark, *dom, why);
    const int16_t status = parsed ? AnswerStatusId(*dom) : int16_t{0};
    mark("statusId=" + std::to_string(status));

    bool result = false;
    std::string acknowledgement;
    ForeignBytes responseValue = parsed ? AnswerElement(*dom, "ResponseValue") : ForeignBytes();
    const ForeignBytes statusMessage = parsed ? AnswerElement(*dom, "StatusMessage") : ForeignBytes();
    // The service's date of what it did with this request: its acknowledgement's
    // date, else the answer's CertificationDate. Never the host's clock: an
    // answer without a date is settled by the status query, as a lost one is.
    DateValue serviceDate{};
    const bool dated = (status == 3 || status == 4) &&
                       (AcknowledgementDate(responseValue, serviceDate) ||
                        AnswerDate(*dom, "CertificationDate", serviceDate));
    switch (status) {
    case 3:
        if (!dated) {
            CancelledBefore held = RecordCancelledBefore(d, profile, *engine, *dom);
            if (held.recorded) {
                responseValue = held.responseValue;
                acknowledgement = AcknowledgementName("CANCELADO", d.Receptor_RFC, d.RespuestaCFDIFolioFiscal);
                result = true;
            } else {
                AwaitServiceWord(d, known,
                                 "el servicio respondió que lo canceló sin dar la fecha y " +
                                     (held.awaiting ? held.why : std::string("la consulta de estado no dice que esté cancelado")));
            }
            break;
        }
        d.CFDStatusCancelledID = 3;
        d.CFDCancelApprovalStatusID = 1;
        // Cancelled without acceptance: the request and the cancellation are one event.
        d.CFDCancelRequestedOn = serviceDate;
        d.RespuestaDateCancelled = serviceDate;
        HoldRequestedReason(d, dom.get());
        acknowledgement = AcknowledgementName("CANCELADO", d.Receptor_RFC, d.RespuestaCFDIFolioFiscal);
        result = true;
        break;
    case 4:
        if (AnswerElement(*dom, "Cancellation_IsCancellable").Contains("No Cancelable")) {
            d.CFDStatusCancelledID = 6;
            d.CFDCancelApprovalStatusID = 6;
            d.RespuestaError = "No Cancelable";
        } else if (!dated) {
            InProcessWord word = LearnRequestInProcess(d, profile, *engine, *dom, known);
            result = word.result;
            acknowledgement = std::move(word.acknowledgement);
            responseValue = std::move(word.responseValue);
        } else {
            d.CFDStatusCancelledID = 4;
            d.CFDCancelApprovalStatusID = 2;
            d.CFDCancelRequestedOn = serviceDate;
            HoldRequestedReason(d, dom.get());
            acknowledgement = AcknowledgementName("ENPROCESO", d.Receptor_RFC, d.RespuestaCFDIFolioFiscal);
            result = true;
        }
        break;
    case -1: {
        const bool waitsForReceiver = statusMessage.Contains(kInProcessMessage);
        CancelledBefore before;
        if (known == 3) {
            // A cancellation already recorded is never turned into a failure.
            d.RespuestaError = ServiceWords(statusMessage);
        } else if (SaysCancelledBefore(*dom, d.RespuestaCFDIFolioFiscal) &&
                   ((before = RecordCancelledBefore(d, profile, *engine, *dom)).recorded || before.awaiting)) {
            if (before.recorded) {
                // The service cancelled it in an exchange whose answer never came.
                NoteCancelledBeforeThisRun(d.RespuestaCFDIFolioFiscal);
                responseValue = before.responseValue;
                acknowledgement = AcknowledgementName("CANCELADO", d.Receptor_RFC, d.RespuestaCFDIFolioFiscal);
                result = true;
            } else {
                AwaitServiceWord(d, known, "el servicio respondió '" + ServiceWords(statusMessage) + "' y " + before.why);
            }
        } else if (waitsForReceiver && !statusMessage.Contains("No Cancelable")) {
            InProcessWord word = LearnRequestInProcess(d, profile, *engine, *dom, known);
            result = word.result;
            acknowledgement = std::move(word.acknowledgement);
            responseValue = std::move(word.responseValue);
        } else if (known == 4) {
            // This run's request was refused: the request the service holds
            // stands as the host recorded it, and the refusal is named.
            AwaitServiceWord(d, known, "el servicio respondió '" + ServiceWords(statusMessage) + "'");
        } else if (statusMessage.Contains("No Cancelable")) {
            d.CFDStatusCancelledID = 6;
            d.CFDCancelApprovalStatusID = 6;
            d.RespuestaError = "No Cancelable";
        } else {
            d.CFDStatusCancelledID = -1;
            d.RespuestaError = ServiceWords(statusMessage);
        }
        break;
    }
    case 0:
        // No answer, or one that does not say what the service did with the
        // request: the request may be held (a lost answer), so it awaits the
        // service's word, which the next run asks for.
        AwaitServiceWord(d, known, UnansweredWhy(parsed, why, ForeignBytes::Received("0"), statusMessage));
        break;
    case 5:
        break;
    default:
        // A code the exchange does not know says nothing of the request.
        AwaitServiceWord(d, known,
                         UnansweredWhy(parsed, why, ForeignBytes::Received(std::to_string(status)), statusMessage));
        break;
    }

    if (!acknowledgement.empty() && !responseValue.Empty()) KeepAcknowledgement(prefix, acknowledgement, responseValue);
    ReportCancellationUse(*engine);
    return result;
}

// ---- Cancellation without acceptance --------------------------------------------------------------------------------

// `WSCancelarSinAceptacion`: the earlier exchange, which knows refusal and
// cancellation. Only StatusId 3, or the word that the UUID was cancelled
// before, marks the document cancelled: an empty or unreadable answer,
// StatusId 0, "rejected" (5) and unknown codes are failures, and "in
// process" (4) stays in process.
template <class Doc>
bool CancelWithoutAcceptance(Doc& d, const CancellationProfile& profile) {
    if (!LoadedWhole(d)) return false;
    const std::string prefix = profile.cancelPrefix;
    auto mark = [&prefix](const std::string& text) { LogActivity(prefix + text); };
    const int16_t known = d.CFDStatusCancelledID;
    ForgetServiceWord(d);
    // Sent again for a document the service already reported cancelled (3)
    // or in process (4): a failure of the exchange or a refusal ("en espera
    // de aceptación"; "Previamente cancelado" once cancelled) keeps that
    // state. A cancellation stays cancelled; a request in process stays in
    // process ("en espera de aceptación" is the service saying so), and any
    // other failure or refusal fails the run naming why, as a request that
    // awaits the service's word (so the row keeps the failure and the driver
    // counts none). Only the receiver's rejection (5) ends a cancellation in
    // process, and "Previamente cancelado" makes it cancelled, as it does
    // whatever the document held.
    const bool keepKnown = known == 3 || known == 4;
    // The request names the CFDI as it was stamped: the service knows it by that.
    StampedCfdi cfdi;
    if (!ReadRequestCfdi(d, cfdi)) return false;
    // A mark of an earlier request stays over a run that fails before it has
    // any answer of its own.
    ReadEarlierRequest(d);
    const bool earlierOut = HasEarlierRequestOut(d);
    auto failed = [&](int16_t answered = 0) {
        if (!(keepKnown || (earlierOut && answered == 0)) || d.CFDStatusCancelledID == 3) return;
        if (d.RespuestaError.rfind(kAwaitsServiceText, 0) == 0) return;
        if (known == 3) {
            d.CFDStatusCancelledID = 3;
        } else if (d.CFDStatusCancelledID == -1 && answered == -1 &&
                   d.RespuestaError.find(kInProcessMessage) != std::string::npos) {
            // The service's word that the request still awaits the receiver: in process, no failure.
            d.CFDStatusCancelledID = known;
        } else if (d.CFDStatusCancelledID == -1 && answered != 5) {
            AwaitServiceWord(d, known,
                             answered == -1 ? "el servicio respondió '" + d.RespuestaError + "'"
                             : d.RespuestaError.empty() ? std::string("la solicitud no se envió")
                                                        : d.RespuestaError);
        }
    };
    SignedToken signedToken =
        SignCancelToken(d, profile, profile.withoutAcceptanceBase, *profile.token,
                        profile.withoutAcceptanceRefusesErrorContainer ? ContainerCheck::ErrorText
                                                                       : ContainerCheck::Missing,
                        cfdi);
    if (!signedToken.ok) {
        failed();
        return false;
    }
    const std::shared_ptr<IHostEngine> engine = signedToken.engine;
    const RequestOwner owner(d, *engine);
    if (!owner.Held(d)) {
        // The mark is the other run's, as the document is.
        d.CancellationLeftOn = RequestDeparture{};
        if (keepKnown) failed();
        return false;
    }
    if (InProcessWord earlier; SettledByEarlierRequest(d, profile, *engine, known, earlier))
        return earlier.result && (d.CFDStatusCancelledID == 3 || profile.inProcessIsSuccess);
    if (!MarkRequestOut(d, *engine)) {
        failed();
        return false;
    }
    const ReasonKeptCheck<Doc> reasonKept(d, AskedReasonOf(d));
    mark("14");
    auto dom = XmlDocument::Create();
    std::string why;
    const bool parsed = SendCancellation(d, profile, signedToken, nullptr, mark, *dom, why);
    bool present = false;
    const ForeignBytes statusText = parsed ? AnswerElement(*dom, "StatusId", &present) : ForeignBytes();
    const int16_t status = parsed ? AnswerStatusId(*dom) : int16_t{0};
    mark("statusId=" + std::to_string(status));

    bool result = false;
    CancelledBefore before;
    DateValue date{};
    if (!parsed || !present || !statusText.AsInteger() || status == 0) {
        // The request left and its answer did not come, cannot be read or
        // names no state (StatusId 0, the service's own failure): the
        // service may hold it, so its word settles it (`status`, the next run).
        AwaitServiceWord(d, known,
                         UnansweredWhy(parsed, why, statusText,
                                       parsed ? AnswerElement(*dom, "StatusMessage") : ForeignBytes()));
    } else if (status == -1 && known != 3 && SaysCancelledBefore(*dom, d.RespuestaCFDIFolioFiscal) &&
               ((before = RecordCancelledBefore(d, profile, *engine, *dom)).recorded || before.awaiting)) {
        if (before.recorded) {
            result = true; // the service cancelled it in an exchange whose answer never came
            NoteCancelledBeforeThisRun(d.RespuestaCFDIFolioFiscal);
        } else {
            AwaitServiceWord(d, known,
                             "el servicio respondió '" + ServiceWords(AnswerElement(*dom, "StatusMessage")) + "' y " +
                                 before.why);
        }
    } else if (status == -1 && known != 3 && known != 4 &&
               AnswerElement(*dom, "StatusMessage").Contains(kInProcessMessage) &&
               !AnswerElement(*dom, "StatusMessage").Contains("No Cancelable")) {
        // A request the service took before awaits the receiver (another
        // run's, or one whose answer was lost): the status query tells what
        // it holds, never a failure written over the request in process.
        const InProcessWord word = LearnRequestInProcess(d, profile, *engine, *dom, known);
        result = word.result && (d.CFDStatusCancelledID == 3 || profile.inProcessIsSuccess);
    } else if (status == -1) {
        d.CFDStatusCancelledID = -1;
        d.RespuestaError = ServiceWords(AnswerElement(*dom, "StatusMessage"));
    } else if (status == 4) {
        d.CFDStatusCancelledID = 4;
        // The 3.2 exchange keeps the approval status its answer gives (the
        // earlier exchange of 4.0 and 3.3 keeps none).
        if constexpr (requires { d.CancellationApprovalHeld; }) d.CancellationApprovalHeld = 2;
        // The service's date of the request it took.
        if constexpr (requires { d.CFDCancelRequestedOn; })
            if (AnswerDate(*dom, "CertificationDate", date)) d.CFDCancelRequestedOn = date;
        HoldRequestedReason(d, dom.get());
        result = profile.inProcessIsSuccess;
    } else if (status == 3 && AnswerDate(*dom, "CertificationDate", date)) {
        // The service's date of the cancellation; without acceptance the
        // request and the cancellation are one event.
        d.RespuestaDateCancelled = date;
        if constexpr (requires { d.CFDCancelRequestedOn; })
            if (d.CFDCancelRequestedOn.days == 0) d.CFDCancelRequestedOn = date;
        d.CFDStatusCancelledID = 3;
        // Cancelled on the answer to the request itself: without acceptance.
        if constexpr (requires { d.CancellationApprovalHeld; }) d.CancellationApprovalHeld = 1;
        HoldRequestedReason(d, dom.get());
        result = true;
    } else if (status == 3) {
        // Cancelled without a date: the status query gives it, never the host's clock.
        before = RecordCancelledBefore(d, profile, *engine, *dom);
        if (before.recorded)
            result = true;
        else
            AwaitServiceWord(d, known,
                             "el servicio respondió que lo canceló sin dar la fecha y " +
                                 (before.awaiting ? before.why : std::string("la consulta de estado no dice que esté cancelado")));
    } else if (status == 5) {
        // Rejected by the receiver.
        d.CFDStatusCancelledID = -1;
        const ForeignBytes message = AnswerElement(*dom, "StatusMessage");
        d.RespuestaError = !message.Empty() ? ServiceWords(message) : "ERROR al llamar el servicio de cancelación (StatusId 5)";
    } else {
        // A code the exchange does not know says nothing of the request.
        AwaitServiceWord(d, known, UnansweredWhy(true, why, statusText, AnswerElement(*dom, "StatusMessage")));
    }
    failed(status);
    ReportCancellationUse(*engine);
    return result;
}

} // namespace fiscora::cancel
