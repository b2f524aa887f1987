/*
 * Runs the signing component and turns its outcome into a bool, three result strings or an error
 * text. Both CalcularSello overloads go through CallSealer and differ in the component call their
 * lambda makes and in who decides about log lines. CallSealer creates a sealer for the call,
 * applies the lambda to it, and assigns the caller's strings only on success.
 */
#include "core/stamp/SealCall.h"

#include <optional>

#include "core/common/ThreadSettings.h"
#include "core/common/modMain.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/signing/Sealer.h"
#include "platform/xml/XmlDocument.h"

namespace fiscora {

namespace {

// The seal call around one call of the signing component (`apply`).
template <class Apply>
bool CallSealer(Apply&& apply, std::string& cadenaOriginal, std::string& sello, std::string& certificado,
                std::string& errorText, std::optional<bool> logLines) {
    std::string failure;
    std::string componentError;
    try {
        // Read inside the try, so a host lookup that raises becomes this seal's error text. A
        // value given by the caller skips the lookup.
        const bool logOn = logLines ? *logLines : ActivityLogTakesLines();
        auto log = [logOn](const char* text) {
            if (logOn) LogActivity(text);
        };
        auto sealer = signing::CreateSealer();
        log("CalcularSello: 0");
        signing::SealResult result = apply(*sealer);
        log("CalcularSello: 1");
        componentError = result.Error;
        if (componentError.empty()) {
            // The three results are handed over together once every step is
            // through, so that a failure on the way leaves none half-set.
            log("CalcularSello: 2");
            std::string newSeal = result.Sello;
            log("CalcularSello: 3");
            std::string newCertificate = result.Certificado;
            log("CalcularSello: 4");
            std::string newChain = result.CadenaOriginal;
            log("CalcularSello: 5");
            // Copies and log calls, which can raise, are finished by now; what remains are string
            // moves, so the three outputs change together.
            sello = std::move(newSeal);
            certificado = std::move(newCertificate);
            cadenaOriginal = std::move(newChain);
            return true;
        }
    } catch (const ComError& e) {
        // Caught ahead of std::exception so that the error text is the COM description rather than
        // what().
        failure = e.Description();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // An exception with an empty description leaves both texts empty and ends in the fixed
    // message, so a failure always carries a reason.
    if (failure.empty()) failure = componentError;
    if (failure.empty()) failure = "Hubo un error al calcular el sello";
    errorText = failure;
    return false;
}

} // namespace

bool ActivityLogTakesLines() {
    HostEngineRef engine = Settings().gQuindleLib;
    if (!engine) return true;
    // A lookup that raises is not caught here: CallSealer reports it as the seal's failure, while
    // SealDocumentXml carries on with lines enabled.
    return engine->GetValue(engine->GetDefaultValue("CFDILogActivated")) != 0;
}

bool CalcularSello(const std::string& XML, const std::string& stylesheetPath, const std::string& keyPath,
                   const std::string& certificatePath, const std::string& password, std::string& cadenaOriginal,
                   std::string& sello, std::string& certificado, std::string& errorText, int32_t documentType,
                   const std::string& version) {
    return CallSealer(
        [&](signing::ISealer& sealer) {
            // The component gets its own copy of the text.
            return sealer.ApplySealToDocument(Variant(XML), stylesheetPath, keyPath, certificatePath, password,
                                              documentType, version);
        },
        cadenaOriginal, sello, certificado, errorText, std::nullopt);
}

bool CalcularSello(const XmlDocument& doc, const std::string& stylesheetPath, const std::string& keyPath,
                   const std::string& certificatePath, const std::string& password, std::string& cadenaOriginal,
                   std::string& sello, std::string& certificado, std::string& errorText, int32_t documentType,
                   const std::string& version, bool logLines) {
    return CallSealer(
        [&](signing::ISealer& sealer) {
            // The tree itself is passed, not a copy; SealDocumentXml adds the seal attributes to
            // that same tree only after this returns.
            return sealer.ApplySealToParsedDocument(doc, stylesheetPath, keyPath, certificatePath, password,
                                                    documentType, version);
        },
        cadenaOriginal, sello, certificado, errorText, logLines);
}

} // namespace fiscora
