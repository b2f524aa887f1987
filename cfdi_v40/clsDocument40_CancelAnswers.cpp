// The company's answer, as receiver, to a cancellation a supplier asked for:
// the authority's SolicitudAceptacionRechazo signed through the service and
// sent with "CANCELAR_RESPONDER_CANCELACION"; also for a UUID the caller gives.
#include "cfdi_v40/clsDocument40_CancelCommon.h"

#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"

#include <functional>

namespace fiscora {

namespace {

std::string NowStamp() { return Replace(FormatDate(Now(), "yyyy-mm-dd hh:nn:ss"), " ", "T"); }

// Shared by both forms after the signing: the request, its post and the
// reading of a confirmed answer. `log` writes the form's checkpoints.
// Raises on the failures the caller's handler takes.
bool SendAnswer(clsDocument40& d, IHostEngine& engine, const std::string& baseUrl, const std::string& signedText,
                const std::string& documentId, const std::function<void(const std::string&)>& log) {
    auto record = XmlDocument::Create();
    if (!cancel::LoadRequestTemplate(*record)) {
        MsgBox("Error al cargar archivo 'XMLCV.StampDocumentRequest.xml'", vbInformation, "WSCancelar");
        return false;
    }
    log("14");
    cancel::FillCommon(*record, engine, "CANCELAR_RESPONDER_CANCELACION", documentId, d.FinancialOperationID > 0,
                       d.RespuestaCFDIFolioFiscal);
    SetRequestElement(*record, "Document", signedText);
    SetRequestElement(*record, "DocumentType", UCase(d.DocumentTypeName()));
    SetRequestElement(*record, "CancellationParameters", cancel::Base64OfAnsi(AnswerParameters(d.Emisor_RFC)));
    cancel::DevelopmentToken(*record);
    log("15");
    std::string body = StampRequestText(*record);
    const std::string answer = engine.GetWSResponse(baseUrl + "cfdi/Stamp", body, "application/xml");
    log("response=" + answer);
    auto dom = XmlDocument::Create();
    const bool parsed = !answer.empty() && dom->loadXML(answer);
    log("16");
    const std::string responseValue = parsed ? AnswerElement(*dom, "ResponseValue") : std::string();
    bool codePresent = false;
    const std::string code = parsed ? AnswerElement(*dom, "Cancellation_StatusCode", &codePresent) : std::string();
    const std::string state = parsed ? AnswerElement(*dom, "Cancellation_State") : std::string();
    log("Cancellation_StatusCode=" + code);
    log("Cancellation_State=" + state);
    if (code == "1000") {
        if (state == "Aceptacion") d.RespuestaDateCancelled = Now();
        WriteAcknowledgement("Acuse_AceptacionRechazo_" + d.RespuestaCFDIFolioFiscal + ".XML", responseValue);
        return true;
    }
    bool messagePresent = false;
    const std::string message = parsed ? AnswerElement(*dom, "StatusMessage", &messagePresent) : std::string();
    if (messagePresent) d.RespuestaError = message;
    if (d.RespuestaError.empty()) {
        long number = 0;
        if (codePresent) {
            const std::string t = Trim(code);
            size_t used = 0;
            try {
                number = std::stol(t, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (t.empty() || used != t.size())
                throw ComError(13, "Cancellation_StatusCode no es un número: '" + code + "'", "WSCancelar");
        }
        d.RespuestaError = number == 1002 ? "Ya se recibió una respuesta para la petición de cancelación del uuid"
                                          : "ERROR al llamar el servicio de Aceptación/Rechazo";
    }
    return false;
}

} // namespace

bool clsDocument40::WSCancelacionAceptarRechazarSolicitud(bool& Value) {
    const std::string prefix = "WSCancelacionAceptarRechazarSolicitud: ";
    auto log = [&](const std::string& t) { LogActivity(prefix + t); };
    try {
        auto engine = HostEngine();
        const std::string baseUrl = engine->GetUrlAzureStampingService();
        log("1");
        if (!cancel::HandOverForIssuer(*this, *engine, log)) return false;
        const std::string fecha = NowStamp();
        const std::string respuesta = Value ? "Aceptacion" : "Rechazo";
        std::string request = AcceptRejectRequest(AnswerRequestFormOf(Str(engine->GetDefaultValue("Cancelacion"))),
                                                  fecha, Emisor_RFC, RespuestaCFDIFolioFiscal, respuesta);
        const std::string signedText = SignXML(request);
        if (signedText.empty() && !RespuestaError.empty()) {
            RespuestaError = WithoutErrorPrefix(RespuestaError);
            return false;
        }
        return SendAnswer(*this, *engine, baseUrl, signedText, std::to_string(DocumentID), log);
    } catch (const std::exception& e) {
        MsgBox(e.what(), vbInformation, "WSCancelar");
        CFDStatusCancelledID = -1;
        RespuestaError = "Error al llamar el Webservice de Aceptación o Rechazo";
        return false;
    }
}

std::string clsDocument40::WSCancelarObtenerUUIDsRelacionados(std::string& UUID) {
    const std::string prefix = "WSCancelarObtenerUUIDsRelacionados: ";
    auto log = [&](const std::string& t) { LogActivity(prefix + t); };
    try {
        auto engine = HostEngine();
        const std::string baseUrl = engine->GetUrlAzureStampingService();
        log("1");
        if (!cancel::HandOverForIssuer(*this, *engine, log)) return "False";
        // No argument chooses between acceptance and rejection: the element stays empty.
        std::string request = AcceptRejectRequest(AnswerRequestForm::ForUuid, NowStamp(), Receptor_RFC, UUID, "");
        const std::string signedText = SignXML(request);
        if (signedText.empty() && !RespuestaError.empty()) {
            RespuestaError = WithoutErrorPrefix(RespuestaError);
            return "False";
        }
        return SendAnswer(*this, *engine, baseUrl, signedText, std::to_string(DocumentID), log) ? "True" : "False";
    } catch (const std::exception& e) {
        MsgBox(e.what(), vbInformation, "WSCancelar");
        CFDStatusCancelledID = -1;
        RespuestaError = "Error al llamar el Webservice de Aceptación o Rechazo";
        return "False";
    }
}

} // namespace fiscora
