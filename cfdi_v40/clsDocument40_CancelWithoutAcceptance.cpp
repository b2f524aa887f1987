// The earlier cancellation exchange, which knows refusal and cancellation.
// Only StatusId 3 marks the document cancelled: an empty or unreadable
// answer, StatusId 0, "rejected" (5) and unknown codes are failures, and
// "in process" (4) stays in process.
#include "cfdi_v40/clsDocument40_CancelCommon.h"

namespace fiscora {

namespace {
void MarkWithoutAcceptance(const std::string& text) { LogActivity("WSCancelar 4.0: " + text); }
} // namespace

bool clsDocument40::WSCancelarSinAceptacion() {
    cancel::SignedToken signedToken = cancel::SignCancelToken(*this, false, cancel::ContainerCheck::Missing);
    if (!signedToken.ok) return false;
    const std::shared_ptr<IHostEngine> engine = signedToken.engine;
    const std::string& baseUrl = signedToken.baseUrl;
    XmlDocument* record = signedToken.record.get();
    MarkWithoutAcceptance("14");
    std::string answer;
    try {
        cancel::FillCommon(*record, *engine, Action,
                           std::to_string(FinancialOperationID < 1 ? DocumentID : FinancialOperationID),
                           FinancialOperationID > 0, RespuestaCFDIFolioFiscal);
        SetRequestElement(*record, "Document", signedToken.signedText);
        SetRequestElement(*record, "DocumentType", UCase(DocumentTypeName()));
        cancel::DevelopmentToken(*record);
        MarkWithoutAcceptance("15");
        answer = cancel::PostRequest(*engine, baseUrl, *record);
    } catch (const std::exception&) {
        answer.clear();
    }
    MarkWithoutAcceptance("response=" + answer);
    auto dom = XmlDocument::Create();
    const bool parsed = !answer.empty() && dom->loadXML(answer);
    MarkWithoutAcceptance("16");
    bool present = false;
    const std::string statusText = parsed ? Trim(AnswerElement(*dom, "StatusId", &present)) : std::string();
    const int16_t status = parsed ? AnswerStatusId(*dom) : int16_t{0};
    MarkWithoutAcceptance("statusId=" + std::to_string(status));

    bool result = false;
    if (!parsed || !present || statusText.empty() || (status == 0 && statusText != "0")) {
        CFDStatusCancelledID = -1;
        RespuestaError = "ERROR al llamar el servicio de cancelación";
    } else if (status == -1) {
        CFDStatusCancelledID = -1;
        RespuestaError = AnswerElement(*dom, "StatusMessage");
    } else if (status == 4) {
        CFDStatusCancelledID = 4;
        result = true;
    } else if (status == 3) {
        RespuestaDateCancelled = Now();
        CFDStatusCancelledID = 3;
        result = true;
    } else {
        // 0 (a service error), 5 (rejected) and codes the exchange does not know.
        CFDStatusCancelledID = -1;
        const std::string message = AnswerElement(*dom, "StatusMessage");
        RespuestaError = !message.empty() ? message
                                          : "ERROR al llamar el servicio de cancelación (StatusId " +
                                                std::to_string(status) + ")";
    }
    try {
        engine->TriggerAnalytics("CancelacionCFDI.html");
    } catch (const std::exception&) {
    }
    return result;
}

} // namespace fiscora
