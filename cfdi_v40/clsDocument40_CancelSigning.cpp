// Signing any XML text through the maker's services with the owned company's
// CSD: the key-container exchange, then the signature exchange. The key,
// its password and the container stay in memory and reach the log masked.
// Without a container nothing is signed, and a refused signature is an
// error on the document, never a signed text.
#include "cfdi_v40/clsDocument40_CancelCommon.h"

namespace fiscora {

namespace {
void MarkSigning(const std::string& text) { LogActivity("SignXML: " + text); }
} // namespace

std::string clsDocument40::SignXML(std::string& XMLToSign) {
    std::shared_ptr<IHostEngine> engine;
    std::string baseUrl;
    std::string container;
    try {
        engine = HostEngine();
        baseUrl = engine->GetUrlAzureStampingService();
        const std::string criteria = "BusinessEntityID=" + std::to_string(engine->OwnedBusinessEntityID());
        auto data = engine->DataLayer();
        Settings().gFileCER = Str(data->DLookup("CSDFileCER", "orgBusinessEntityCFD", criteria));
        Settings().gFileKEY = Str(data->DLookup("CSDFileKEY", "orgBusinessEntityCFD", criteria));
        Settings().gCSDPassword = DecryptText(Str(data->DLookup("CSDPassword", "orgBusinessEntityCFD", criteria)));
        MarkSigning("1");
        KeyContainerExchange pfx =
            RequestKeyContainer(*engine, Settings().gFileKEY, Settings().gFileCER, Settings().gCSDPassword);
        if (!pfx.templateLoaded) {
            MsgBox("Error al cargar el archivo 'XMLCV.CreatePfxFileRequest.xml' para solicitar certificado PFX",
                   vbInformation, "WSCancelar");
            return {};
        }
        for (const char* m : {"5", "6", "7", "8", "9"}) MarkSigning(m);
        MarkSigning("Request=" + pfx.loggedRequest);
        MarkSigning("Response=" + MaskSecrets(pfx.answer));
        container = pfx.container;
    } catch (const std::exception& e) {
        MsgBox(e.what(), vbInformation, "SignXML");
        CFDStatusCancelledID = -1;
        RespuestaError = "Error al Firmar solicitud";
        return {};
    }
    if (container.find("ERROR") != std::string::npos) {
        CFDStatusCancelledID = -1;
        RespuestaError = container;
        return {};
    }
    if (container.empty()) {
        // Nothing to sign with: no signature is asked for.
        CFDStatusCancelledID = -1;
        RespuestaError = cancel::kNoKeyContainerText;
        return {};
    }
    MarkSigning("9");
    SignatureExchange sign;
    try {
        sign = RequestSignature(*engine, baseUrl, kCancellationEndpoints40, XMLToSign, container);
    } catch (const std::exception&) {
        return {};
    }
    if (!sign.templateLoaded) {
        MsgBox("Error al cargar el archivo 'XMLCV.FileSignatureRequest.xml' para solicitar firma de documento",
               vbInformation, "WSCancelar");
        return {};
    }
    MarkSigning("10");
    MarkSigning("11");
    MarkSigning("response=" + sign.answer);
    MarkSigning("12");
    MarkSigning("13");
    // The service's refusal is no signed text: it is the document's error
    // ("ERROR: " and the reason, as the container's failure), never the result.
    if (sign.failed) {
        CFDStatusCancelledID = -1;
        RespuestaError = "ERROR: " + sign.failure;
        return {};
    }
    // Otherwise whatever "/string" holds is the result (an answer that is not XML gives "").
    return sign.signedText;
}

} // namespace fiscora
