#pragma once
// The status query and what the host records from the service's word: the
// reason, state and dates the service holds for a UUID, a cancellation made
// before, a request in process, and a request that awaits the word.
#include "core/cancel/CancelMark.h"
#include "core/cancel/CancellationSigning.h"
#include "core/cancel/CancelledBeforeRun.h"
#include "core/cancel/KnownRequest.h"
#include "core/cancel/RequestSettle.h"
#include "core/cancel/StampedCfdi.h"

namespace fiscora::cancel {

// The authority's cancellation date in a Base64 acknowledgement ("Acuse@Fecha"); false when it has none.
bool AcknowledgementDate(const ForeignBytes& responseValue, DateValue& date);


// When the latest request for the document's UUID that may still be at the
// service left (zero for none, or a document class that keeps none).
template <class Doc>
RequestDeparture LeftOnOf(const Doc& d) {
    if constexpr (requires { d.CancellationLeftOn; })
        return d.CancellationLeftOn;
    else
        return {};
}

// ---- Status query and a cancellation made before -------------------------------------------------------------------

// The action of the status query.
inline constexpr const char* kStatusQueryAction = "CANCELAR_CONSULTAR_ESTADO";

// The total of the status query's printed expression: the authority's total
// of the CFDI (the 3.2 record keeps its voucher total as text).
template <class Doc>
double ExpressionTotalOf(const Doc& d) {
    if constexpr (requires { d.TotalesTotal; }) {
        const Variant total(d.TotalesTotal.empty() ? d.Total : d.TotalesTotal);
        return IsNumeric(total) ? CDbl(total) : 0.0;
    } else {
        return StatusTotal(d);
    }
}

// The printed expression a status query sends, and whether it names the CFDI
// as it was stamped (only then is "not found" the service's word about it).
struct StatusExpression {
    std::string text;
    bool stamped = false;
};

// The expression of the CFDI of `uuid` as its stamped text names it (its
// issuer, receiver, total and UUID); the values given only where the row
// keeps no stamped CFDI of that UUID (`stamped` not found).
StatusExpression StatusExpressionFor(const StampedCfdi& stamped, const std::string& uuid, const std::string& issuer,
                                     const std::string& receiver, double total);

// The one printed expression of every status query about the document's own
// CFDI, whoever asks (`status`, a cancellation that learns what the service
// holds): the stamped CFDI its host row keeps decides, as the host document's
// values may differ from it (a payroll receipt's row holds receiver 0, total 0).
template <class Doc>
StatusExpression StatusExpressionOf(Doc& d, IHostEngine& engine) {
    return StatusExpressionFor(StampedCfdiOfRow(engine, d.DocumentID, d.FinancialOperationID, d.RespuestaCFDIFolioFiscal),
                               d.RespuestaCFDIFolioFiscal, IssuerRfcOf(d), ReceiverRfcOf(d), ExpressionTotalOf(d));
}

// Fills the loaded request record with the status query of `expression`
// under `action` and posts it; the answer ("" when the post gave none).
template <class Doc>
ForeignBytes SendStatusQuery(Doc& d, const CancellationProfile& profile, IHostEngine& engine, const std::string& baseUrl,
                            XmlDocument& record, const std::string& action, const std::string& expression,
                            const std::function<void(const std::string&)>& mark) {
    mark("14");
    FillCommon(record, engine, action, profile.statusSendsPaymentId ? CancelDocumentId(d) : std::to_string(d.DocumentID),
               d.FinancialOperationID > 0, d.RespuestaCFDIFolioFiscal);
    SetRequestElement(record, "CancellationParameters", Base64OfAnsi(expression));
    DevelopmentToken(record);
    mark("15");
    std::string body = StampRequestText(record);
    ForeignBytes answer = engine.AskService(baseUrl + profile.endpoints.processPath, body, profile.endpoints.contentType);
    mark("response=" + CancellationAnswerToLog(answer));
    return answer;
}

// The approval status of a cancelled CFDI by how the status query says it
// was cancelled. One state of the service is one value of the host, however
// the host learns it: "Cancelado sin aceptación" is 1 (the code the answer to
// the cancellation itself records), accepted 3, and any other way (the
// receiver's time ran out) 4 "Cancelado por plazo vencido".
int16_t ApprovalOfCancellation(const std::string& how);
int16_t ApprovalOfCancellation(const ForeignBytes& how);

// Whether a refusal says the document's UUID was cancelled before ("202 -
// UUID Previamente cancelado"): a cancellation whose answer the host never
// got (a lost answer, a run that ended during the exchange). An answer that
// names another UUID is no word about this document.
bool SaysCancelledBefore(XmlDocument& answer, const std::string& uuid);

// A date in an answer's element ("yyyy-mm-ddThh:nn:ss..."); false when it holds none.
bool AnswerDate(XmlDocument& answer, const char* element, DateValue& date);

// The authority's date of a cancellation in an answer: its CertificationDate,
// else the date of the acknowledgement it carries.
bool CancellationDateIn(XmlDocument& answer, DateValue& date);

// The date the service took the request an answer is about
// ("Cancellation_RequestDate"); false when the answer does not give it.
bool RequestDateIn(XmlDocument& answer, DateValue& date);

// Where the status query says the CFDI stands.
enum class HeldCancellation {
    Unknown,   // no answer, not XML, "ERROR", StatusId 0, a refusal that names no state, another UUID
    Cancelled, // StatusId 3
    InProcess, // StatusId 4: the receiver's answer is awaited
    Rejected,  // StatusId 5: the receiver rejected the request
    Valid,     // a refusal whose state is "Vigente": no cancellation at all
};

HeldCancellation HeldCancellationIn(XmlDocument& status);

// The reason and replacing UUID the service holds for a cancellation, when
// its answer carries them ("Cancellation_Reason", "Cancellation_ReplacementUuid").
bool HeldReasonIn(XmlDocument& answer, StoredReason& held);

// ---- What the host records: the service's word, never the run's choice --------------------------------------------

// The approval status the service's word gives: the host field where the
// document carries it, else (3.2) the exchange's own record of it.
template <class Doc>
void HoldApproval(Doc& d, int16_t approval) {
    if constexpr (requires { d.CFDCancelApprovalStatusID; })
        d.CFDCancelApprovalStatusID = approval;
    else
        d.CancellationApprovalHeld = approval;
}

// The reason and replacing UUID the service holds for the UUID become the
// document's, marked to be recorded (where the document carries a reason).
// A reason the service did not state is never recorded: the run's own choice
// is what it asked for, and the host keeps what it held.
template <class Doc>
void HoldReason(Doc& d, const StoredReason& held) {
    if constexpr (requires {
                      d.CFDIMotivoCancelacionID;
                      d.CFDIFolioFiscalSustitucion;
                      d.CancellationReasonHeld;
                  }) {
        d.CFDIMotivoCancelacionID = held.reason;
        d.CFDIFolioFiscalSustitucion = held.replacement;
        d.CancellationReasonHeld = true;
    }
}

// The service took this run's request (it cancelled the CFDI or put it in
// process on this answer): the request is what it holds, unless its answer
// names the reason itself.
template <class Doc>
void HoldRequestedReason(Doc& d, XmlDocument* answer) {
    if constexpr (requires { d.CFDIMotivoCancelacionID; d.CFDIFolioFiscalSustitucion; }) {
        StoredReason held{d.CFDIMotivoCancelacionID, d.CFDIFolioFiscalSustitucion};
        if (answer) HeldReasonIn(*answer, held);
        HoldReason(d, held);
    }
}

// A new exchange starts without the service's word.
template <class Doc>
void ForgetServiceWord(Doc& d) {
    if constexpr (requires { d.CancellationReasonHeld; }) d.CancellationReasonHeld = false;
    if constexpr (requires { d.CancellationAwaitsService; }) d.CancellationAwaitsService = false;
    if constexpr (requires { d.CancellationUnknownToService; }) d.CancellationUnknownToService = false;
}


// Whether `state` is a cancellation state the host recorded from the
// service's word (cancelled, in process, rejected): a run that cannot get the
// service's word never writes over it.
bool IsServiceState(int16_t state);

// The service's word about the UUID cannot be had: nothing about the
// cancellation is recorded. The state the host held before the request
// stays, with its approval status, reason and dates (never -1 while the
// service may hold the request), and the document says its request awaits
// the service's word, and why: the row's text is the mark `status` and the
// next run follow until the service says where the CFDI stands.
// `dated`: `why` tells when the request left already (NotShownYetWords).
template <class Doc>
void AwaitServiceWord(Doc& d, int16_t known, const std::string& why, bool dated = false) {
    d.CFDStatusCancelledID = known;
    d.RespuestaError = std::string(kAwaitsServiceText) + ": " + why;
    // The person reads when the latest request left; the mark's own fields
    // keep it (CancelMark.h), never this text, which names the request the
    // row's mark is of.
    if constexpr (requires { d.CancellationLeftOn; }) {
        if (d.CancellationLeftOn && !dated) d.RespuestaError += "; la solicitud " + DepartureWords(d.CancellationLeftOn);
        d.RespuestaError = TagMarkText(d.RespuestaError, d.CancellationLeftOn.request);
    }
    if constexpr (requires { d.CancellationAwaitsService; }) d.CancellationAwaitsService = true;
    if constexpr (requires { d.CancellationReasonHeld; }) d.CancellationReasonHeld = false;
}

// A run that failed before it had the service's word (no token, key
// container or signature, nothing sent, no answer): over a request in
// process or rejected the state stays and the failure is named as a request
// that awaits the service's word; a cancellation recorded stays cancelled;
// any other document keeps the failure the step left, unless its row says an
// earlier request awaits the service's word: that mark stays.
template <class Doc>
bool HasEarlierRequestOut(const Doc& d) {
    if constexpr (requires { d.CancellationLeftOn; })
        return static_cast<bool>(d.CancellationLeftOn);
    else
        return false;
}
template <class Doc>
void KeepKnownState(Doc& d, int16_t known) {
    if (known == 3) {
        d.CFDStatusCancelledID = 3;
    } else if (IsServiceState(known) || HasEarlierRequestOut(d)) {
        AwaitServiceWord(d, known, d.RespuestaError.empty() ? "la solicitud no se envió" : d.RespuestaError);
    }
}

// What the status query said about the document's own CFDI.
struct StatusWord {
    HeldCancellation state = HeldCancellation::Unknown;
    std::shared_ptr<XmlDocument> answer; // the query's answer, when it was XML
    std::string why;                     // Unknown: why it says nothing
    int64_t answeredAt = 0;              // the service's date of its answer (zero: none)
};

// Sends the status query for an exchange whose answer does not tell all the
// host records (a UUID cancelled before, a request already in process). An
// answer that names another UUID is no word about this one.
template <class Doc>
StatusWord AskStatus(Doc& d, const CancellationProfile& profile, IHostEngine& engine) {
    const std::string prefix = profile.cancelPrefix;
    auto mark = [&prefix](const std::string& text) { LogActivity(prefix + "estado " + text); };
    StatusWord out;
    try {
        auto record = XmlDocument::Create();
        if (!LoadRequestTemplate(*record)) {
            out.why = "no se pudo cargar 'XMLCV.StampDocumentRequest.xml' para la consulta de estado";
            return out;
        }
        const ForeignBytes text = SendStatusQuery(d, profile, engine, CancellationBaseUrl(engine, profile.queryBase),
                                                  *record, kStatusQueryAction, StatusExpressionOf(d, engine).text, mark);
        out.answeredAt = engine.LastAnswerDate();
        auto status = XmlDocument::Create();
        if (text.Empty()) {
            out.why = "la consulta de estado no trajo respuesta";
        } else if (text.StartsWith("ERROR")) {
            out.why = "la consulta de estado respondió '" + ServiceWords(text) + "'";
        } else if (!status->loadXML(std::string(text.BytesToParse()))) {
            out.why = "la respuesta de la consulta de estado no es XML";
        } else {
            out.answer = status;
            out.state = AnswerNamesOtherUuid(*status, d.RespuestaCFDIFolioFiscal) ? HeldCancellation::Unknown
                                                                                : HeldCancellationIn(*status);
            if (out.state == HeldCancellation::Unknown) {
                const ForeignBytes message = AnswerElement(*status, "StatusMessage");
                out.why = "la consulta de estado no dice dónde está el CFDI (StatusId " +
                          ServiceWords(AnswerElement(*status, "StatusId")) +
                          (message.Empty() ? "" : ", '" + ServiceWords(message) + "'") + ")";
            }
        }
    } catch (const std::exception& e) {
        out.why = std::string("la consulta de estado falló: ") + e.what();
    }
    if (out.state == HeldCancellation::Unknown) mark("sin respuesta: " + out.why);
    return out;
}

// Records the cancellation a status query reports (StatusId 3): cancelled,
// without an error, on the date the service gives (the query's, else that of
// the answer that led to it), with the approval status of how it says it
// was cancelled and the reason and replacing UUID it holds. The request's
// date stays the one the host holds for a request in process (the
// receiver's answer or the 72 hours ended it); otherwise the request is
// known only by its cancellation, and takes that date: never the host's
// clock. A word it does not give (how, the reason) leaves the document's.
// False, with nothing recorded, when the service gives no date.
template <class Doc>
bool RecordHeldCancellation(Doc& d, XmlDocument& status, XmlDocument* answer) {
    DateValue date{};
    if (!CancellationDateIn(status, date) && !(answer && CancellationDateIn(*answer, date))) return false;
    d.CFDStatusCancelledID = 3;
    d.RespuestaDateCancelled = date;
    d.RespuestaError.clear();
    if constexpr (requires { d.CFDCancelApprovalStatusID; d.CFDCancelRequestedOn; }) {
        // The service's date of the request, when it gives it apart: a
        // request learnt only after it ended is still dated when it was taken.
        DateValue requested{};
        if (RequestDateIn(status, requested))
            d.CFDCancelRequestedOn = requested;
        else if (d.CFDCancelRequestedOn.days == 0 || d.CFDCancelApprovalStatusID != 2)
            d.CFDCancelRequestedOn = date;
    } else if constexpr (requires { d.CFDCancelRequestedOn; }) {
        DateValue requested{};
        if (RequestDateIn(status, requested)) d.CFDCancelRequestedOn = requested;
    }
    // How it was cancelled, on every version: a rejection the row held
    // before never stays over the cancellation.
    if (const ForeignBytes how = AnswerElement(status, "Cancellation_CancellationStatus"); !how.Empty())
        HoldApproval(d, ApprovalOfCancellation(how));
    StoredReason held;
    if (HeldReasonIn(status, held) || (answer && HeldReasonIn(*answer, held))) HoldReason(d, held);
    return true;
}

// What RecordCancelledBefore gives: whether the cancellation was recorded,
// whether the service's word could not be had (and why), and the
// acknowledgement the answer or the status query carries ("" for none).
struct CancelledBefore {
    bool recorded = false;
    bool awaiting = false;
    std::string why;
    ForeignBytes responseValue;
};

// The service says this UUID was cancelled before ("202 - UUID Previamente
// cancelado": a cancellation whose answer the host never got): its status
// query decides. A query that says the CFDI is cancelled has it recorded
// (RecordHeldCancellation). One that says it is not (valid, in process,
// rejected) records nothing: the caller treats the answer as the refusal it
// is. A query that gives no usable answer records nothing either: the
// service's word cannot be had (`awaiting`).
template <class Doc>
CancelledBefore RecordCancelledBefore(Doc& d, const CancellationProfile& profile, IHostEngine& engine,
                                      XmlDocument& answer) {
    CancelledBefore out;
    const StatusWord word = AskStatus(d, profile, engine);
    if (word.state == HeldCancellation::Cancelled) {
        if (!RecordHeldCancellation(d, *word.answer, &answer)) {
            out.awaiting = true;
            out.why = "la consulta de estado dice que está cancelado, pero no da la fecha";
            return out;
        }
        out.recorded = true;
        out.responseValue = AnswerElement(answer, "ResponseValue");
        if (out.responseValue.Empty()) out.responseValue = AnswerElement(*word.answer, "ResponseValue");
        return out;
    }
    if (word.state == HeldCancellation::Unknown) {
        out.awaiting = true;
        out.why = word.why;
        return out;
    }
    LogActivity(std::string(profile.cancelPrefix) + "estado no cancelado: StatusId " +
                ServiceWords(AnswerElement(*word.answer, "StatusId")) + " " +
                ServiceWords(AnswerElement(*word.answer, "Cancellation_State")));
    return out;
}

// "Cancelación en proceso desde 2026-12-14 20:35:42 -06:00": a cancellation
// in process, with the service's date of its request when the host holds
// it, as the moment it was on the local clock, with its offset.
template <class Doc>
std::string InProcessSinceText(const Doc& d) {
    std::string text = "Cancelación en proceso";
    if constexpr (requires { d.CFDCancelRequestedOn; })
        if (d.CFDCancelRequestedOn.days != 0) text += " desde " + MomentWords(ServiceDateMoment(d.CFDCancelRequestedOn));
    return text;
}

// What a request refused because another one is in process leaves.
struct InProcessWord {
    bool result = false;
    std::string acknowledgement; // the acknowledgement's name ("" none)
    ForeignBytes responseValue;  // and its content
};

// The service refused this run's request because one it took before awaits
// the receiver ("en espera de aceptación"), or took it without a date: the
// request the service holds is told by its status query. In process: 4 (2),
// with the reason, replacing UUID and request date the service holds;
// cancelled meanwhile: recorded as such; any other word, or none, records
// nothing (AwaitServiceWord). A document the host already held in process
// keeps answering false, as the refusal it is.
template <class Doc>
InProcessWord LearnFromStatusWord(Doc& d, IHostEngine& engine, const StatusWord& word, XmlDocument* answer,
                                  int16_t known);

template <class Doc>
InProcessWord LearnRequestInProcess(Doc& d, const CancellationProfile& profile, IHostEngine& engine,
                                    XmlDocument& answer, int16_t known) {
    return LearnFromStatusWord(d, engine, AskStatus(d, profile, engine), &answer, known);
}

// What the host records from a status query about a request the service
// holds or held: in process, or cancelled, as `LearnRequestInProcess` says;
// any other word, or none, records nothing. `answer` is the refusal that led
// to the query, when one did (its words lead the row's text).
template <class Doc>
InProcessWord LearnFromStatusWord(Doc& d, IHostEngine& engine, const StatusWord& word, XmlDocument* answer,
                                  int16_t known) {
    InProcessWord out;
    // The acknowledgement's name (a document that names no receiver, a 3.2
    // one, keeps none: its exchange files no acknowledgement).
    const auto acknowledgementName = [&d](const char* kind) {
        if constexpr (requires { d.Receptor_RFC; }) {
            return AcknowledgementName(kind, d.Receptor_RFC, d.RespuestaCFDIFolioFiscal);
        } else {
            (void)d;
            (void)kind;
            return std::string();
        }
    };
    const std::string refusal =
        answer ? "el servicio respondió '" + ServiceWords(AnswerElement(*answer, "StatusMessage")) + "' y " : std::string();
    if (word.state == HeldCancellation::InProcess) {
        d.CFDStatusCancelledID = 4;
        if constexpr (requires { d.CFDCancelApprovalStatusID; }) d.CFDCancelApprovalStatusID = 2;
        if constexpr (requires { d.CFDCancelRequestedOn; }) {
            DateValue requested{};
            if (RequestDateIn(*word.answer, requested) || AnswerDate(*word.answer, "CertificationDate", requested))
                d.CFDCancelRequestedOn = requested;
        }
        StoredReason held;
        if (HeldReasonIn(*word.answer, held)) HoldReason(d, held);
        if (known != 4) {
            out.acknowledgement = acknowledgementName("ENPROCESO");
            if (answer) out.responseValue = AnswerElement(*answer, "ResponseValue");
            if (out.responseValue.Empty()) out.responseValue = AnswerElement(*word.answer, "ResponseValue");
            out.result = true;
        } else {
            // Asked again while the host held it in process: the person is
            // told where it stands and since when, never an empty line.
            d.RespuestaError = InProcessSinceText(d);
        }
    } else if (word.state == HeldCancellation::Cancelled) {
        if (RecordHeldCancellation(d, *word.answer, nullptr)) {
            // Cancelled by the request the service took before this one.
            NoteCancelledBeforeThisRun(d.RespuestaCFDIFolioFiscal);
            out.acknowledgement = acknowledgementName("CANCELADO");
            out.responseValue = AnswerElement(*word.answer, "ResponseValue");
            out.result = true;
        } else {
            AwaitServiceWord(d, known, refusal + "la consulta de estado dice que está cancelado, pero no da la fecha");
        }
    } else if (word.state == HeldCancellation::Unknown) {
        AwaitServiceWord(d, known, refusal + word.why);
    } else if (!answer && word.state == HeldCancellation::Valid) {
        // Asked about an earlier request that may still be acting: the
        // service does not show it yet, which is no proof it never will.
        AwaitServiceWord(d, known, NotShownYetWords(engine, LeftOnOf(d), word.answeredAt), true);
    } else {
        // The refusal and the query disagree (no request, or one rejected):
        // the next run asks again.
        AwaitServiceWord(d, known,
                         refusal + "la consulta de estado dice '" +
                             ServiceWords(AnswerElement(*word.answer, "Cancellation_CancellationStatus")) +
                             ServiceWords(AnswerElement(*word.answer, "Cancellation_State")) + "'");
    }
    return out;
}

// A request an earlier run sent for the document (its row's mark) may still
// be carried out at the service: nothing new is sent while it may, as a
// second request would double it. The status query tells what the service
// holds: a cancellation or a request in process is recorded as
// `LearnFromStatusWord` does; no word, or none of a request yet, keeps the
// mark, saying when the service will be asked again. So does the rejection
// of the request the row knew before the marked one left (or one that gives
// no date while the row keeps one): no answer to the marked request. The
// receiver's rejection of the marked request itself is recorded as the
// request the row knows (synced) before the new request goes; a host that
// cannot record it sends nothing. True when the document is settled so
// (`out` says what it leaves); false when the earlier request can no longer
// be acting or the receiver rejected it: the new request goes. A marked
// request that can no longer be acting is asked about all the same, so its
// rejection is recorded before the new request goes.
template <class Doc>
bool FollowEarlierRequest(Doc& d, const CancellationProfile& profile, IHostEngine& engine, int16_t known,
                          InProcessWord& out) {
    // Over a cancellation or a request the service holds in process the run
    // goes as it always does: a cancellation stays, and a new request meets
    // the one in process there. A rejection recorded is no such state: the
    // marked request may have been taken after it.
    if (known == 3 || known == 4 || !LeftOnOf(d)) return false;
    // A marked request that can no longer be acting is still asked about:
    // the receiver may have rejected it, a word the row must know before a
    // new request leaves. Whether it may still act is the service's to tell,
    // by the date of its answer: this machine's clock, hours off, never ends it.
    const StatusWord word = AskStatus(d, profile, engine);
    // A mark the service has not dated yet is dated by this answer, when it
    // is one this run counts on.
    // Each answer is read against the clocks the count began with.
    if constexpr (requires { d.CancellationLeftOn; })
        d.CancellationLeftOn =
            DateMarkOnFirstSight(engine, d.DocumentID, d.FinancialOperationID, d.RespuestaCFDIFolioFiscal,
                                 d.CancellationLeftOn, CountedServiceDate(engine, word.answeredAt));
    const bool mayStillAct = RequestMayStillAct(engine, LeftOnOf(d), word.answeredAt);
    if (!mayStillAct && word.state == HeldCancellation::Valid) return false;
    if (word.state == HeldCancellation::Rejected) {
        HeldRequestWord held{5, {}, false, {}, {}};
        RequestDateIn(*word.answer, held.requested);
        StoredReason reason;
        held.reasonGiven = HeldReasonIn(*word.answer, reason);
        held.reason = reason.reason;
        held.replacement = reason.replacement;
        out = InProcessWord{};
        if (WordIsAboutKnownRequest(KnownRequestOf(engine, d.DocumentID, d.FinancialOperationID), held)) {
            if (!mayStillAct) return false;
            AwaitServiceWord(d, known,
                             NotShownYetWords(engine, LeftOnOf(d), word.answeredAt) + " (responde '" +
                                 KnownRequestWords(held) + "')",
                             true);
            return true;
        }
        // The receiver rejected the marked request: that word becomes the
        // request the row knows before the new one leaves, or a later word
        // on it would read as the answer to the new request.
        std::string why;
        if (!RecordKnownRequest(engine, d.DocumentID, d.FinancialOperationID, d.RespuestaCFDIFolioFiscal, held, why)) {
            AwaitServiceWord(d, known,
                             "no se envió una nueva solicitud: la respuesta del servicio a la anterior (" +
                                 KnownRequestWords(held) + ") no se pudo anotar (" + why + ")");
            return true;
        }
        // The document's save writes back what it holds: the same word.
        HoldApproval(d, 5);
        if constexpr (requires { d.CFDCancelRequestedOn; })
            if (held.requested.days != 0) d.CFDCancelRequestedOn = held.requested;
        return false;
    }
    out = LearnFromStatusWord(d, engine, word, nullptr, known);
    return true;
}

// ---- Status query --------------------------------------------------------------------------------------------------

ForeignBytes RequiredAnswerElement(XmlDocument& dom, const std::string& name);

// `WSActualizarEstatusCancelacion`: where the cancellation of the stamped
// CFDI stands, recorded in the document's cancellation fields, with the
// authority's acknowledgement for an answer that says cancelled, in process
// or rejected. StatusId 3 alone is "cancelled".

template <class Doc>
bool QueryCancellationStatus(Doc& d, const CancellationProfile& profile) {
    auto mark = [](const std::string& text) { LogActivity("WSCancelar con Aceptación 3.3: " + text); };
    const bool keep = profile.statusKeepsStoredState;
    bool result = false;
    ForgetServiceWord(d);
    try {
        auto engine = RequireQuindleLib();
        const std::string baseUrl = CancellationBaseUrl(*engine, profile.queryBase);
        mark("0");
        if (!HandOverForIssuer(d, *engine, mark, DevelopmentRfc::Written, profile.tokenPassLimit,
                               keep ? TimeoutMark::ErrorOnly : TimeoutMark::CancelStatus))
            return false;
        // A service that let an earlier request of this run go unanswered is
        // asked nothing more: the document says which service did not answer.
        if (std::string unanswered = UnansweredServiceText(*engine, baseUrl + profile.endpoints.processPath);
            !unanswered.empty()) {
            if (!keep) d.CFDStatusCancelledID = -1;
            d.RespuestaError = std::move(unanswered);
            return false;
        }
        auto record = XmlDocument::Create();
        if (!LoadRequestTemplate(*record)) {
            MsgBox("Error al cargar template de solicitud XML", vbInformation, "Load");
            return false;
        }
        const StatusExpression expression = StatusExpressionOf(d, *engine);
        const ForeignBytes answer =
            SendStatusQuery(d, profile, *engine, baseUrl, *record, d.Action, expression.text, mark);
        if (answer.StartsWith("ERROR")) {
            if (!keep) d.CFDStatusCancelledID = -1;
            d.RespuestaError = ServiceWords(answer);
            return false;
        }
        auto dom = XmlDocument::Create();
        if (answer.Empty() || !dom->loadXML(std::string(answer.BytesToParse())))
            throw ComError(-2147467259, "La respuesta del servicio de cancelación no es XML", "WSCancelar");
        const ForeignBytes statusText = RequiredAnswerElement(*dom, "StatusId");
        const std::optional<long long> statusNumber = statusText.AsInteger();
        if (!statusNumber || *statusNumber < -32768 || *statusNumber > 32767)
            throw ComError(13, "StatusId no es un número: '" + ServiceWords(statusText) + "'", "WSCancelar");
        const int16_t status = static_cast<int16_t>(*statusNumber);
        if (status == 0 && keep) {
            // The service did not say where the CFDI stands.
            const ForeignBytes message = AnswerElement(*dom, "StatusMessage");
            d.RespuestaError = !message.Empty() ? ServiceWords(message) : "ERROR al llamar el servicio de cancelación";
            return false;
        }
        const ForeignBytes state = RequiredAnswerElement(*dom, "Cancellation_State");

        if (status == -1) {
            // A refused query says nothing of a cancellation: with `keep` the
            // stored cancellation status stands.
            if (!keep) d.CFDStatusCancelledID = -1;
            d.RespuestaError = ServiceWords(RequiredAnswerElement(*dom, "StatusMessage"));
            // The service's word that it knows no CFDI of that expression:
            // about this CFDI only when the expression names it as stamped.
            if constexpr (requires { d.CancellationUnknownToService; })
                d.CancellationUnknownToService = state.Equals("No Encontrado") && expression.stamped;
            if (d.RespuestaError.empty()) {
                d.RespuestaError = ServiceWords(AnswerElement(*dom, "Cancellation_IsCancellable"));
                if (d.RespuestaError.empty()) d.RespuestaError = "ERROR No hubo respuesta del servicio";
                // Every version reads a valid CFDI, cancellable with or
                // without acceptance, as the service's word.
                if (state.Equals("Vigente") && (d.RespuestaError == "Cancelable con aceptación" ||
                                           d.RespuestaError == "Cancelable sin aceptación")) {
                    HoldApproval(d, 0);
                    result = true;
                } else if (d.RespuestaError == "No Cancelable") {
                    HoldApproval(d, 6);
                }
            }
            return result;
        }
        std::string acknowledgement;
        d.CFDStatusCancelledID = status;
        d.RespuestaError.clear();
        if (status == 3) {
            acknowledgement = AcknowledgementName("CANCELADO", ReceiverRfcOf(d), d.RespuestaCFDIFolioFiscal);
            // The service's date of the cancellation, never the moment of asking.
            const ForeignBytes certified = RequiredAnswerElement(*dom, "CertificationDate");
            if (!AnswerDate(*dom, "CertificationDate", d.RespuestaDateCancelled))
                throw ComError(13, "CertificationDate no es una fecha: '" + ServiceWords(certified) + "'", "WSCancelar");
            HoldApproval(d, ApprovalOfCancellation(RequiredAnswerElement(*dom, "Cancellation_CancellationStatus")));
        } else if (status == 4) {
            acknowledgement = AcknowledgementName("ENPROCESO", ReceiverRfcOf(d), d.RespuestaCFDIFolioFiscal);
            HoldApproval(d, 2);
        } else if (status == 5) {
            acknowledgement = AcknowledgementName("RECHAZADO", ReceiverRfcOf(d), d.RespuestaCFDIFolioFiscal);
            HoldApproval(d, 5);
        }
        // The request the answer is about is the one the service holds: its
        // reason, replacing UUID and date, when the answer names them.
        if constexpr (requires { d.CFDCancelRequestedOn; }) {
            DateValue requested{};
            if ((status == 3 || status == 4 || status == 5) && RequestDateIn(*dom, requested))
                d.CFDCancelRequestedOn = requested;
        }
        StoredReason held;
        if ((status == 3 || status == 4 || status == 5) && HeldReasonIn(*dom, held)) HoldReason(d, held);
        result = true;
        // The state the authority reported stands even when its acknowledgement
        // is missing or cannot be kept: a known cancellation never turns into -1.
        const ForeignBytes responseValue = AnswerElement(*dom, "ResponseValue");
        if (!acknowledgement.empty()) KeepAcknowledgement("WSCancelar con Aceptación 3.3: ", acknowledgement, responseValue);
    } catch (const std::exception& e) {
        // A query that ran past its time says so, naming the service, as a
        // cancellation's does; any other failure is the call's.
        std::string timedOut;
        try {
            timedOut = TimedOutRequestText(*RequireQuindleLib(),
                                           CancellationBaseUrl(*RequireQuindleLib(), profile.queryBase) +
                                               profile.endpoints.processPath,
                                           e.what());
        } catch (const std::exception&) {
            // no engine: the call's own failure
        }
        // Told once, in the document's own line: never a message of its own
        // apart from the row it is about.
        if (!keep) d.CFDStatusCancelledID = -1;
        d.RespuestaError = timedOut.empty() ? std::string("Error al llamar el Webservice de cancelación: ") + e.what()
                                            : timedOut;
    }
    return result;
}

} // namespace fiscora::cancel
