#pragma once
// The company's answers, as receiver, to the cancellations suppliers ask for.
#include "core/cancel/CancellationStatus.h"

namespace fiscora::cancel {

// ---- Answers to cancellation requests ------------------------------------------------------------------------------

std::string AnswerRequestDate();

// Shared by both forms after the signing: the request, its post and the
// reading of a confirmed answer. `log` writes the form's checkpoints.
// Raises on the failures the caller's handler takes.
// `alreadyAnswered`, when given, tells whether the service answered 1002 (it
// holds an answer to the request already).
template <class Doc>
bool SendAnswer(Doc& d, IHostEngine& engine, const CancellationProfile& profile, const std::string& baseUrl,
                const ForeignBytes& signedText, const std::string& prefix, bool* alreadyAnswered) {
    auto log = [&prefix](const std::string& t) { LogActivity(prefix + t); };
    auto record = XmlDocument::Create();
    if (!LoadRequestTemplate(*record)) {
        MsgBox("Error al cargar archivo 'XMLCV.StampDocumentRequest.xml'", vbInformation, "WSCancelar");
        return false;
    }
    log("14");
    FillCommon(*record, engine, "CANCELAR_RESPONDER_CANCELACION", std::to_string(d.DocumentID),
               d.FinancialOperationID > 0, d.RespuestaCFDIFolioFiscal);
    SetRequestElement(*record, "Document", std::string(signedText.BytesToSendOn()));
    SetRequestElement(*record, "DocumentType", UCase(d.DocumentTypeName()));
    SetRequestElement(*record, "CancellationParameters", Base64OfAnsi(AnswerParameters(d.Emisor_RFC)));
    DevelopmentToken(*record);
    log("15");
    std::string body = StampRequestText(*record);
    const ForeignBytes answer =
        engine.AskService(baseUrl + profile.endpoints.processPath, body, profile.endpoints.contentType);
    log("response=" + CancellationAnswerToLog(answer));
    auto dom = XmlDocument::Create();
    const bool parsed = !answer.Empty() && dom->loadXML(std::string(answer.BytesToParse()));
    log("16");
    const ForeignBytes responseValue = parsed ? AnswerElement(*dom, "ResponseValue") : ForeignBytes();
    bool codePresent = false;
    const ForeignBytes code = parsed ? AnswerElement(*dom, "Cancellation_StatusCode", &codePresent) : ForeignBytes();
    const ForeignBytes state = parsed ? AnswerElement(*dom, "Cancellation_State") : ForeignBytes();
    log("Cancellation_StatusCode=" + ServiceWords(code));
    log("Cancellation_State=" + ServiceWords(state));
    if (code.Equals("1000")) {
        // The service's date of the answer is its acknowledgement's; an
        // acknowledgement without one leaves it to the caller to ask.
        DateValue answered{};
        if (AcknowledgementDate(responseValue, answered)) d.RespuestaDateCancelled = answered;
        KeepAcknowledgement(prefix, "Acuse_AceptacionRechazo_" + d.RespuestaCFDIFolioFiscal + ".XML", responseValue);
        return true;
    }
    if (alreadyAnswered) *alreadyAnswered = code.AsInteger() == 1002;
    bool messagePresent = false;
    const ForeignBytes message = parsed ? AnswerElement(*dom, "StatusMessage", &messagePresent) : ForeignBytes();
    if (messagePresent) d.RespuestaError = ServiceWords(message);
    if (d.RespuestaError.empty()) {
        long long number = 0;
        if (codePresent) {
            const std::optional<long long> read = code.AsInteger();
            if (!read)
                throw ComError(13, "Cancellation_StatusCode no es un número: '" + ServiceWords(code) + "'", "WSCancelar");
            number = *read;
        }
        d.RespuestaError = number == 1002 ? "Ya se recibió una respuesta para la petición de cancelación del uuid"
                                          : "ERROR al llamar el servicio de Aceptación/Rechazo";
    }
    return false;
}

// The answer exchange of both forms: hand-over, the signed text, the request.
// `request` builds the text to sign. Nothing is sent without a signed text.
template <class Doc>
bool AnswerCancellationRequest(Doc& d, const CancellationProfile& profile, const std::string& prefix,
                               const std::function<std::string(IHostEngine&)>& request,
                               bool* alreadyAnswered = nullptr) {
    auto log = [&prefix](const std::string& t) { LogActivity(prefix + t); };
    try {
        auto engine = RequireQuindleLib();
        const std::string baseUrl = CancellationBaseUrl(*engine, profile.queryBase);
        // A service that let an earlier request of this run go unanswered is
        // sent nothing more: the request says which service did not answer.
        for (const std::string& url : {KeyContainerAddress(), baseUrl + profile.endpoints.processPath}) {
            if (std::string unanswered = UnansweredServiceText(*engine, url); !unanswered.empty()) {
                d.CFDStatusCancelledID = -1;
                d.RespuestaError = std::move(unanswered);
                return false;
            }
        }
        log("1");
        if (!HandOverForIssuer(d, *engine, log, DevelopmentRfc::Untouched, profile.tokenPassLimit)) return false;
        std::string text = request(*engine);
        const std::string before = d.RespuestaError;
        const ForeignBytes signedText = ForeignBytes::Received(d.SignXML(text));
        if (signedText.Empty()) {
            // A refused signature leaves its reason; a signature that gave
            // nothing (a missing template, an answer without "/string") gets one.
            if (d.RespuestaError.empty() || d.RespuestaError == before) {
                d.CFDStatusCancelledID = -1;
                d.RespuestaError = "Error al realizar la firma de la respuesta: el servicio no devolvió el texto firmado";
            }
            d.RespuestaError = WithoutErrorPrefix(d.RespuestaError);
            return false;
        }
        return SendAnswer(d, *engine, profile, baseUrl, signedText, prefix, alreadyAnswered);
    } catch (const std::exception& e) {
        // An answer that ran past its time says so, naming the service.
        std::string timedOut;
        try {
            auto engine = RequireQuindleLib();
            timedOut = TimedOutRequestText(
                *engine, CancellationBaseUrl(*engine, profile.queryBase) + profile.endpoints.processPath, e.what());
        } catch (const std::exception&) {
            // no engine: the call's own failure
        }
        if (timedOut.empty()) MsgBox(e.what(), vbInformation, "WSCancelar");
        d.CFDStatusCancelledID = -1;
        d.RespuestaError = timedOut.empty() ? std::string("Error al llamar el Webservice de Aceptación o Rechazo") : timedOut;
        return false;
    }
}

// The company's answer the service holds for a supplier's request.
enum class HeldAnswer {
    Unknown,  // no usable answer: the service's word cannot be had
    Accepted, // "Cancelado con aceptación"
    Rejected, // the request rejected (5)
    None,     // the service answered, and holds no answer of the company
};

// The status query of the received CFDI, asked as its receiver (`re` the
// supplier in `Receptor_RFC`, `rr` the company in `Emisor_RFC`, `tt` the
// document's `Total`): which answer the service holds for the request. An
// acceptance or a rejection gives the service's date of it in
// `RespuestaDateCancelled` (an answer it holds without a date is no usable
// answer: the host's clock never stands in); no usable answer gives the
// reason in `RespuestaError`. A CFDI cancelled without the company's answer
// (the 72 hours) holds none, and gives the service's date of its cancellation.
template <class Doc>
HeldAnswer AskHeldAnswer(Doc& d, const CancellationProfile& profile) {
    auto mark = [](const std::string& text) { LogActivity("WSCancelacionAceptarRechazarSolicitud: estado " + text); };
    try {
        auto engine = RequireQuindleLib();
        auto record = XmlDocument::Create();
        if (!LoadRequestTemplate(*record)) {
            d.RespuestaError = "no se pudo cargar 'XMLCV.StampDocumentRequest.xml' para la consulta de estado";
            return HeldAnswer::Unknown;
        }
        const std::string expression = PrintedExpression(d.Receptor_RFC, d.Emisor_RFC, d.Total, d.RespuestaCFDIFolioFiscal);
        const ForeignBytes text = SendStatusQuery(d, profile, *engine, CancellationBaseUrl(*engine, profile.queryBase),
                                                  *record, kStatusQueryAction, expression, mark);
        auto status = XmlDocument::Create();
        if (text.Empty() || text.StartsWith("ERROR") || !status->loadXML(std::string(text.BytesToParse())) ||
            AnswerNamesOtherUuid(*status, d.RespuestaCFDIFolioFiscal)) {
            d.RespuestaError = text.Empty() ? "la consulta de estado no trajo respuesta"
                                            : "la consulta de estado no dio una respuesta que se pueda leer";
            return HeldAnswer::Unknown;
        }
        const int16_t id = AnswerStatusId(*status);
        const bool accepted =
            id == 3 && AnswerElement(*status, "Cancellation_CancellationStatus").Equals("Cancelado con aceptación");
        if (accepted || id == 5) {
            DateValue date{};
            if (!CancellationDateIn(*status, date)) {
                d.RespuestaError = "la consulta de estado no da la fecha de la respuesta";
                return HeldAnswer::Unknown;
            }
            d.RespuestaDateCancelled = date;
            return accepted ? HeldAnswer::Accepted : HeldAnswer::Rejected;
        }
        if (id == 3 || id == 4 || (id == -1 && AnswerElement(*status, "Cancellation_State").Equals("Vigente"))) {
            // Cancelled without the company's answer (the receiver's 72
            // hours ran out): the service's date of it ends the request.
            DateValue date{};
            if (id == 3 && CancellationDateIn(*status, date)) d.RespuestaDateCancelled = date;
            return HeldAnswer::None;
        }
        const ForeignBytes message = AnswerElement(*status, "StatusMessage");
        d.RespuestaError = "la consulta de estado no dice dónde está la solicitud (StatusId " +
                           ServiceWords(AnswerElement(*status, "StatusId")) +
                           (message.Empty() ? "" : ", '" + ServiceWords(message) + "'") + ")";
        return HeldAnswer::Unknown;
    } catch (const std::exception& e) {
        mark(std::string("sin respuesta: ") + e.what());
        d.RespuestaError = std::string("la consulta de estado falló: ") + e.what();
        return HeldAnswer::Unknown;
    }
}

// The answer the service holds for a request it says it has answered (1002):
// an acceptance or a rejection is handed back in `accept`, the error cleared
// and true comes back. Any other answer, or none, leaves the 1002 failure as
// it stands.
template <class Doc>
bool LearnHeldAnswer(Doc& d, const CancellationProfile& profile, bool& accept) {
    const std::string failure = d.RespuestaError;
    const HeldAnswer held = AskHeldAnswer(d, profile);
    if (held != HeldAnswer::Accepted && held != HeldAnswer::Rejected) {
        d.RespuestaError = failure;
        return false;
    }
    accept = held == HeldAnswer::Accepted;
    d.RespuestaError.clear();
    return true;
}

// `WSCancelacionAceptarRechazarSolicitud`: the company's answer, as receiver,
// to a cancellation a supplier asked for. When the service already holds an
// answer (1002: the answer of an earlier run whose confirmation was lost, or
// of another run), the answer it holds is learnt and handed back in
// `accept`, and `learnt` (when given) says so: this answer was not the one taken.
template <class Doc>
bool AcceptOrRejectRequest(Doc& d, const CancellationProfile& profile, bool& accept, bool* learnt = nullptr) {
    if (learnt) *learnt = false;
    bool alreadyAnswered = false;
    const bool done = AnswerCancellationRequest(
        d, profile, "WSCancelacionAceptarRechazarSolicitud: ",
        [&](IHostEngine& engine) {
            return AcceptRejectRequest(AnswerRequestFormOf(Str(engine.GetDefaultValue("Cancelacion"))),
                                       AnswerRequestDate(), d.Emisor_RFC, d.RespuestaCFDIFolioFiscal,
                                       accept ? "Aceptacion" : "Rechazo");
        },
        &alreadyAnswered);
    if (done || !alreadyAnswered) return done;
    const bool held = LearnHeldAnswer(d, profile, accept);
    if (learnt) *learnt = held;
    return held;
}

// `WSCancelarObtenerUUIDsRelacionados`: the same answer for a UUID the caller
// gives, with an empty Respuesta; "True" or "False".
template <class Doc>
std::string RelatedUuids(Doc& d, const CancellationProfile& profile, const std::string& uuid) {
    const bool ok = AnswerCancellationRequest(d, profile, "WSCancelarObtenerUUIDsRelacionados: ", [&](IHostEngine&) {
        return AcceptRejectRequest(AnswerRequestForm::ForUuid, AnswerRequestDate(), d.Receptor_RFC, uuid, "");
    });
    return ok ? "True" : "False";
}

} // namespace fiscora::cancel
