// The earlier cancellation exchange, which knows refusal and cancellation.
// Only StatusId 3 marks the document cancelled: an empty or unreadable
// answer, StatusId 0, "rejected" (5) and unknown codes are failures, and
// "in process" (4) stays in process.
#include "cfdi_v40/clsDocument40_CancelCommon.h"

namespace fiscora {

namespace {
void Mark(const std::string& text) { LogActivity("WSCancelar 4.0: " + text); }
} // namespace

bool clsDocument40::WSCancelarSinAceptacion() {
    std::shared_ptr<IHostEngine> engine;
    std::string baseUrl;
    std::string tokenXml;
    std::string container;
    bool pfxRead = false;
    try {
        engine = HostEngine();
        baseUrl = engine->GetUrlAzureStampingService();
        Mark("0");
        long passes = 0;
        bool waited = false;
        if (!cancel::HandOver(*engine, Emisor_RFC, passes, waited)) {
            CFDStatusCancelledID = -1;
            RespuestaError = kTokenTimeoutText;
            return false;
        }
        if (waited) Mark("0 NbrIteraciones=" + std::to_string(passes));
        Mark("1");
        auto token = XmlDocument::Create();
        if (!LoadCancelToken(*token, kCancelToken40Template, true)) {
            MsgBox("Error al cargar el archivo 'XMLSAT.CancelToken40.xml' para la cancelación", vbInformation,
                   "WSCancelar");
            return false;
        }
        Mark("2");
        Mark("3");
        FillCancelTokenHeader(*token, true, TokenDate(RespuestaCFDIFechaCertificacion), Emisor_RFC);
        cancel::ReasonFromDatabase(*this, *engine);
        FillCancelTokenFolio(*token, true, RespuestaCFDIFolioFiscal, CFDIMotivoCancelacionID,
                             CFDIFolioFiscalSustitucion);
        tokenXml = token->xml();
        Mark("4");
        KeyContainerExchange pfx =
            RequestKeyContainer(*engine, Settings().gFileKEY, Settings().gFileCER, Settings().gCSDPassword);
        if (!pfx.templateLoaded) {
            MsgBox("Error al cargar el archivo 'XMLCV.CreatePfxFileRequest.xml' para solicitar certificado PFX",
                   vbInformation, "WSCancelar");
            return false;
        }
        for (const char* m : {"5", "6", "7", "8", "9"}) Mark(m);
        Mark("Request=" + pfx.loggedRequest);
        Mark("Response=" + MaskSecrets(pfx.answer));
        container = pfx.container;
        pfxRead = true;
    } catch (const std::exception& e) {
        MsgBox(e.what(), vbInformation, "WSCancelar");
        CFDStatusCancelledID = -1;
        RespuestaError = "Error al llamar el Webservice de cancelación";
        return false;
    }
    if (!pfxRead || container.empty()) {
        CFDStatusCancelledID = -1;
        RespuestaError = "Hubo un problema al obtener el archivo PFX. Reintente más tarde.";
        return false;
    }
    Mark("9");
    SignatureExchange sign;
    try {
        sign = RequestSignature(*engine, baseUrl, tokenXml, container);
    } catch (const std::exception&) {
        sign = SignatureExchange{};
        sign.templateLoaded = true;
    }
    if (!sign.templateLoaded) {
        MsgBox("Error al cargar el archivo 'XMLCV.FileSignatureRequest.xml' para solicitar firma de documento",
               vbInformation, "WSCancelar");
        return false;
    }
    Mark("10");
    Mark("11");
    Mark("Request=" + sign.loggedRequest);
    Mark("response=" + sign.answer);
    Mark("12");
    Mark("13");
    if (sign.failed) {
        const std::string message = "Error al realizar la firma del token de cancelación - " + sign.failure;
        CFDStatusCancelledID = -1;
        RespuestaError = message;
        MsgBox(message, vbInformation, "WSCancelarConAceptacion");
        return false;
    }
    auto record = XmlDocument::Create();
    if (!cancel::LoadRequestTemplate(*record)) {
        MsgBox("Error al cargar archivo 'XMLCV.StampDocumentRequest.xml'", vbInformation, "WSCancelar");
        return false;
    }
    Mark("14");
    std::string answer;
    try {
        cancel::FillCommon(*record, *engine, Action,
                           std::to_string(FinancialOperationID < 1 ? DocumentID : FinancialOperationID),
                           FinancialOperationID > 0, RespuestaCFDIFolioFiscal);
        SetRequestElement(*record, "Document", sign.signedText);
        SetRequestElement(*record, "DocumentType", UCase(DocumentTypeName()));
        cancel::DevelopmentToken(*record);
        Mark("15");
        answer = cancel::PostRequest(*engine, baseUrl, *record);
    } catch (const std::exception&) {
        answer.clear();
    }
    Mark("response=" + answer);
    auto dom = XmlDocument::Create();
    const bool parsed = !answer.empty() && dom->loadXML(answer);
    Mark("16");
    bool present = false;
    const std::string statusText = parsed ? Trim(AnswerElement(*dom, "StatusId", &present)) : std::string();
    const int16_t status = parsed ? AnswerStatusId(*dom) : int16_t{0};
    Mark("statusId=" + std::to_string(status));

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
