// The first half of a cancellation exchange, the same with and without the
// receiver's acceptance: token hand-over, the cancellation token, the key
// container and the signature, then the request record template. The key,
// its password and the container stay in memory and reach the log masked.
#include "cfdi_v40/clsDocument40_CancelCommon.h"

namespace fiscora::cancel {

namespace {
void MarkCancelToken(const std::string& text) { LogActivity("WSCancelar 4.0: " + text); }
} // namespace

SignedToken SignCancelToken(clsDocument40& d, bool retentionToken, ContainerCheck check, DateValue* start) {
    SignedToken out;
    std::string tokenXml;
    std::string container;
    // ---- Up to the key container: any error ends the operation ----
    try {
        out.engine = RequireQuindleLib(); // the host engine of the calling thread
        out.baseUrl = out.engine->GetUrlAzureStampingService();
        if (start) *start = Now();
        MarkCancelToken("0");
        if (!HandOverForIssuer(d, *out.engine, MarkCancelToken, DevelopmentRfc::Written)) return out;

        MarkCancelToken("1");
        const CancelTokenKind& kind =
            retentionToken && d.DocumentType == 83 ? kRetentionCancelToken20 : kCancelToken40;
        auto token = XmlDocument::Create();
        if (!LoadCancelToken(*token, kind)) {
            MsgBox(kind.loadFailure, vbInformation, "WSCancelar");
            return out;
        }
        MarkCancelToken("2");
        MarkCancelToken("3");
        const std::string fecha = TokenDate(d.RespuestaCFDIFechaCertificacion);
        ReasonFromDatabase(d, *out.engine);
        FillCancelToken(*token, kind,
                        {fecha, d.Emisor_RFC, d.RespuestaCFDIFolioFiscal, d.CFDIMotivoCancelacionID,
                         d.CFDIFolioFiscalSustitucion});
        tokenXml = token->xml();

        MarkCancelToken("4");
        KeyContainerExchange pfx =
            RequestKeyContainer(*out.engine, Settings().gFileKEY, Settings().gFileCER, Settings().gCSDPassword);
        if (!pfx.templateLoaded) {
            MsgBox("Error al cargar el archivo 'XMLCV.CreatePfxFileRequest.xml' para solicitar certificado PFX",
                   vbInformation, "WSCancelar");
            return out;
        }
        for (const char* m : {"5", "6", "7", "8", "9"}) MarkCancelToken(m);
        MarkCancelToken("Request=" + pfx.loggedRequest);
        MarkCancelToken("Response=" + MaskSecrets(pfx.answer));
        container = pfx.container;
    } catch (const std::exception& e) {
        MsgBox(e.what(), vbInformation, "WSCancelar");
        d.CFDStatusCancelledID = -1;
        d.RespuestaError = "Error al llamar el Webservice de cancelación";
        return out;
    }

    // ---- From here a failing step is passed over ----
    if (check == ContainerCheck::ErrorText && container.find("ERROR") != std::string::npos) {
        d.CFDStatusCancelledID = -1;
        d.RespuestaError = WithoutErrorPrefix(container);
        return out;
    }
    if (container.empty()) {
        // An empty or unreadable answer holds no key container: nothing can
        // be signed, so nothing more is sent for this document.
        d.CFDStatusCancelledID = -1;
        d.RespuestaError = kNoKeyContainerText;
        return out;
    }
    MarkCancelToken("9");
    SignatureExchange sign;
    try {
        sign = RequestSignature(*out.engine, out.baseUrl, kCancellationEndpoints40, tokenXml, container);
    } catch (const std::exception&) {
        sign = SignatureExchange{};
        sign.templateLoaded = true;
    }
    if (!sign.templateLoaded) {
        MsgBox("Error al cargar el archivo 'XMLCV.FileSignatureRequest.xml' para solicitar firma de documento",
               vbInformation, "WSCancelar");
        return out;
    }
    MarkCancelToken("10");
    MarkCancelToken("11");
    MarkCancelToken("Request=" + sign.loggedRequest);
    MarkCancelToken("response=" + sign.answer);
    MarkCancelToken("12");
    MarkCancelToken("13");
    if (sign.failed) {
        const std::string message = "Error al realizar la firma del token de cancelación - " + sign.failure;
        d.CFDStatusCancelledID = -1;
        d.RespuestaError = message;
        MsgBox(message, vbInformation, "WSCancelarConAceptacion");
        return out;
    }

    out.record = XmlDocument::Create();
    if (!LoadRequestTemplate(*out.record)) {
        MsgBox("Error al cargar archivo 'XMLCV.StampDocumentRequest.xml'", vbInformation, "WSCancelar");
        return out;
    }
    out.signedText = sign.signedText;
    out.ok = true;
    return out;
}

} // namespace fiscora::cancel
