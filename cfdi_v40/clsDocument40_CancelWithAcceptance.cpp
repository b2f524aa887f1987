// The cancellation of a stamped 4.0 document under the authority's procedure
// in which the receiver may have to accept it: token hand-over, the signed
// cancellation token, the request with the printed expression, the outcome
// and the acknowledgement file.
//
// Beyond the service's own rules: the key file, its password and the key
// container never reach a log or a file (the requests are made in memory and
// logged masked); only StatusId 3 is a cancellation, 4 and an in-process
// refusal are "in process", anything unreadable is a failure.
#include "cfdi_v40/clsDocument40_CancelCommon.h"

#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"

namespace fiscora {

namespace {

constexpr const char* kPrefix = "WSCancelar 4.0: ";
void MarkWithAcceptance(const std::string& text) { LogActivity(kPrefix + text); }

constexpr const char* kInProcessMessage = "Documento se envió a cancelación en espera de aceptación";

} // namespace

bool clsDocument40::WSCancelar() { return WSCancelarConAceptacion(); }

bool clsDocument40::WSCancelarConAceptacion() {
    DateValue start{};
    cancel::SignedToken signedToken =
        cancel::SignCancelToken(*this, true, cancel::ContainerCheck::ErrorText, &start);
    if (!signedToken.ok) return false;
    const std::shared_ptr<IHostEngine> engine = signedToken.engine;
    const std::string& baseUrl = signedToken.baseUrl;
    XmlDocument* record = signedToken.record.get();
    std::string expression;
    try {
        cancel::RefreshCancelTotal(*this, *engine);
    } catch (const std::exception&) {
        // the document's own total stands
    }
    expression = PrintedExpression(Emisor_RFC, Receptor_RFC, Total, RespuestaCFDIFolioFiscal);
    MarkWithAcceptance("14");
    std::string answer;
    try {
        const bool payment = FinancialOperationID > 0;
        cancel::FillCommon(*record, *engine, Action,
                           std::to_string(FinancialOperationID < 1 ? DocumentID : FinancialOperationID), payment,
                           RespuestaCFDIFolioFiscal);
        SetRequestElement(*record, "Document", signedToken.signedText);
        SetRequestElement(*record, "DocumentType", UCase(DocumentTypeName()));
        SetRequestElement(*record, "CancellationParameters", cancel::Base64OfAnsi(expression));
        cancel::DevelopmentToken(*record);
        MarkWithAcceptance("15");
        MarkWithAcceptance("Request=" + MaskServiceToken(StampRequestText(*record)));
        answer = cancel::PostRequest(*engine, baseUrl, *record);
    } catch (const std::exception&) {
        answer.clear();
    }
    MarkWithAcceptance("response=" + answer);
    auto dom = XmlDocument::Create();
    const bool parsed = !answer.empty() && dom->loadXML(answer);
    MarkWithAcceptance("16");
    const int16_t status = parsed ? AnswerStatusId(*dom) : int16_t{0};
    MarkWithAcceptance("statusId=" + std::to_string(status));

    bool result = false;
    std::string acknowledgement;
    const std::string statusMessage = parsed ? AnswerElement(*dom, "StatusMessage") : std::string();
    switch (status) {
    case 3: {
        CFDStatusCancelledID = 3;
        CFDCancelApprovalStatusID = 1;
        CFDCancelRequestedOn = start;
        const std::string date = Replace(Left(AnswerElement(*dom, "CertificationDate"), 19), "T", " ");
        try {
            RespuestaDateCancelled = CDate(Variant(date));
        } catch (const std::exception&) {
            RespuestaDateCancelled = Now();
        }
        acknowledgement = AcknowledgementName("CANCELADO", Receptor_RFC, RespuestaCFDIFolioFiscal);
        result = true;
        break;
    }
    case 4:
        if (AnswerElement(*dom, "Cancellation_IsCancellable").find("No Cancelable") != std::string::npos) {
            CFDStatusCancelledID = 6;
            CFDCancelApprovalStatusID = 6;
            RespuestaError = "No Cancelable";
        } else {
            CFDStatusCancelledID = 4;
            CFDCancelApprovalStatusID = 2;
            CFDCancelRequestedOn = start;
            acknowledgement = AcknowledgementName("ENPROCESO", Receptor_RFC, RespuestaCFDIFolioFiscal);
            result = true;
        }
        break;
    case -1:
        if (CFDStatusCancelledID == 3) {
            // A cancellation already recorded is never turned into a failure.
            RespuestaError = statusMessage;
        } else if (CFDStatusCancelledID == 4) {
            CFDCancelApprovalStatusID = 2;
        } else if (statusMessage.find("No Cancelable") != std::string::npos) {
            CFDStatusCancelledID = 6;
            CFDCancelApprovalStatusID = 6;
            RespuestaError = "No Cancelable";
        } else if (statusMessage.find(kInProcessMessage) != std::string::npos) {
            CFDStatusCancelledID = 4;
            CFDCancelApprovalStatusID = 2;
            acknowledgement = AcknowledgementName("ENPROCESO", Receptor_RFC, RespuestaCFDIFolioFiscal);
            result = true;
        } else {
            CFDStatusCancelledID = -1;
            RespuestaError = statusMessage;
        }
        break;
    case 0:
        CFDStatusCancelledID = -1;
        RespuestaError = "ERROR al llamar el servicio de cancelación";
        break;
    default:
        break;
    }

    const std::string responseValue = parsed ? AnswerElement(*dom, "ResponseValue") : std::string();
    if (!acknowledgement.empty() && !responseValue.empty()) {
        try {
            WriteAcknowledgement(acknowledgement, responseValue);
        } catch (const std::exception&) {
            // an acknowledgement that cannot be written is left out
        }
    }
    if (status == 3 && !responseValue.empty()) {
        // The authority's own cancellation date, when its acknowledgement carries one.
        try {
            auto ack = XmlDocument::Create();
            if (ack->loadXML(FromBytes(DecodeBase64Bytes(responseValue)))) {
                XmlNodeRef root = ack->documentElement();
                if (root && root->baseName() == "Acuse") {
                    const std::string fecha = Str(root->getAttribute("Fecha"));
                    if (!fecha.empty()) RespuestaDateCancelled = CDate(Variant(Replace(Left(fecha, 19), "T", " ")));
                }
            }
        } catch (const std::exception&) {
            // the answer's certification date stands
        }
    }
    try {
        engine->TriggerAnalytics("CancelacionCFDI.html");
    } catch (const std::exception&) {
    }
    return result;
}

} // namespace fiscora
