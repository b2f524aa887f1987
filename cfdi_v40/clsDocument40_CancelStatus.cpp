// The cancellation status query: where the cancellation of the stamped CFDI
// stands, recorded in the document's cancellation fields, with the
// authority's acknowledgement for an answer that says cancelled, in process
// or rejected. StatusId 3 alone is "cancelled"; 0, 4 (in process), 5
// (rejected) and unknown codes are stored as they come and never read as a
// cancellation.
#include "cfdi_v40/clsDocument40_CancelCommon.h"

#include "platform/runtime/ComError.h"

namespace fiscora {

namespace {
void MarkCancelStatus(const std::string& text) { LogActivity("WSCancelar con Aceptación 3.3: " + text); }

std::string Required(XmlDocument& dom, const std::string& name) {
    bool present = false;
    std::string text = AnswerElement(dom, name, &present);
    if (!present) throw ComError(91, "El elemento '" + name + "' no existe en la respuesta", "WSCancelar");
    return text;
}
} // namespace

bool clsDocument40::WSActualizarEstatusCancelacion() {
    bool result = false;
    try {
        auto engine = HostEngine();
        const std::string baseUrl = engine->GetUrlAzureStampingService();
        MarkCancelStatus("0");
        if (!cancel::HandOverForIssuer(*this, *engine, MarkCancelStatus, cancel::DevelopmentRfc::Written)) return false;
        auto record = XmlDocument::Create();
        if (!cancel::LoadRequestTemplate(*record)) {
            MsgBox("Error al cargar template de solicitud XML", vbInformation, "Load");
            return false;
        }
        const std::string expression =
            PrintedExpression(Emisor_RFC, Receptor_RFC, cancel::StatusTotal(*this), RespuestaCFDIFolioFiscal);
        MarkCancelStatus("14");
        cancel::FillCommon(*record, *engine, Action,
                           std::to_string(FinancialOperationID > 0 ? FinancialOperationID : DocumentID),
                           FinancialOperationID > 0, RespuestaCFDIFolioFiscal);
        SetRequestElement(*record, "CancellationParameters", cancel::Base64OfAnsi(expression));
        cancel::DevelopmentToken(*record);
        MarkCancelStatus("15");
        std::string body = StampRequestText(*record);
        const std::string answer = engine->GetWSResponse(baseUrl + "cfdi/Stamp", body, "application/xml");
        MarkCancelStatus("response=" + answer);
        if (Left(answer, 5) == "ERROR") {
            CFDStatusCancelledID = -1;
            RespuestaError = answer;
            return false;
        }
        auto dom = XmlDocument::Create();
        if (answer.empty() || !dom->loadXML(answer))
            throw ComError(-2147467259, "La respuesta del servicio de cancelación no es XML", "WSCancelar");
        const std::string statusText = Trim(Required(*dom, "StatusId"));
        const std::string state = Required(*dom, "Cancellation_State");
        int16_t status = 0;
        try {
            size_t used = 0;
            const long v = std::stol(statusText, &used);
            if (used != statusText.size() || v < -32768 || v > 32767) throw std::out_of_range("StatusId");
            status = static_cast<int16_t>(v);
        } catch (const std::exception&) {
            throw ComError(13, "StatusId no es un número: '" + statusText + "'", "WSCancelar");
        }

        std::string acknowledgement;
        if (status == -1) {
            CFDStatusCancelledID = -1;
            RespuestaError = Required(*dom, "StatusMessage");
            if (RespuestaError.empty()) {
                RespuestaError = AnswerElement(*dom, "Cancellation_IsCancellable");
                if (RespuestaError.empty()) RespuestaError = "ERROR No hubo respuesta del servicio";
                if (state == "Vigente" &&
                    (RespuestaError == "Cancelable sin aceptación" || RespuestaError == "Cancelable con aceptación")) {
                    CFDCancelApprovalStatusID = 0;
                    result = true;
                } else if (RespuestaError == "No Cancelable") {
                    CFDCancelApprovalStatusID = 6;
                }
            }
            return result;
        }
        CFDStatusCancelledID = status;
        RespuestaError.clear();
        if (status == 3) {
            acknowledgement = AcknowledgementName("CANCELADO", Receptor_RFC, RespuestaCFDIFolioFiscal);
            const std::string date = Replace(Left(Required(*dom, "CertificationDate"), 19), "T", " ");
            (void)CDate(Variant(date));
            RespuestaDateCancelled = Now();
            // Only a cancellation the receiver accepted is told apart; any
            // other cancelled state (without acceptance or by the term's end)
            // is recorded as 4.
            const std::string how = Required(*dom, "Cancellation_CancellationStatus");
            CFDCancelApprovalStatusID = how == "Cancelado con aceptación" ? 3 : 4;
        } else if (status == 4) {
            acknowledgement = AcknowledgementName("ENPROCESO", Receptor_RFC, RespuestaCFDIFolioFiscal);
            CFDCancelApprovalStatusID = 2;
        } else if (status == 5) {
            acknowledgement = AcknowledgementName("RECHAZADO", Receptor_RFC, RespuestaCFDIFolioFiscal);
            CFDCancelApprovalStatusID = 5;
        }
        result = true;
        // The state the authority reported stands even when its acknowledgement
        // is missing or cannot be kept: a known cancellation never turns into -1.
        const std::string responseValue = AnswerElement(*dom, "ResponseValue");
        if (!acknowledgement.empty()) {
            try {
                WriteAcknowledgement(acknowledgement, responseValue);
            } catch (const std::exception& e) {
                LogActivity(std::string("WSCancelar con Aceptación 3.3: acuse no guardado: ") + e.what());
            }
        }
    } catch (const std::exception& e) {
        MsgBox(e.what(), vbInformation, "WSCancelar");
        CFDStatusCancelledID = -1;
        RespuestaError = "Error al llamar el Webservice de cancelación";
    }
    return result;
}

} // namespace fiscora
