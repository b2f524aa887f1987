#pragma once
// The steps up to a signed cancellation token: the token hand-over for the
// issuer, the reason and total the request carries, the key container and
// the signature; and signing any text with the owned company's key.
#include "core/cancel/CancellationCommon.h"
#include "core/cancel/KeyContainerHold.h"
#include "core/cancel/RequestsOfThisRun.h"
#include "core/cancel/StampedCfdi.h"
#include "core/stamp/StampClaim.h"
#include "platform/runtime/SecretScrubber.h"

namespace fiscora::cancel {

// What a document says whose request a stop kept from leaving (the stop
// heard before the request's mark, or before a call the request needs).
inline constexpr const char* kRequestNotSentText = "No se envi\xC3\xB3 la solicitud de cancelaci\xC3\xB3n";
inline constexpr const char* kRequestNotSentOnStopText =
    "No se envi\xC3\xB3 la solicitud de cancelaci\xC3\xB3n: se pidi\xC3\xB3 detener la corrida antes de que saliera";

// ---- Hand-over for the issuer, reason and total ----------------------------------------------------------------

// What the hand-over's time-out leaves on the document.
enum class TimeoutMark {
    CancelStatus, // CFDStatusCancelledID -1 and the time-out text
    ErrorOnly,    // the time-out text alone: the stored cancellation state stands
};

// The hand-over for the document's issuer. When the wait runs out the
// document takes the time-out text (and, with TimeoutMark::CancelStatus,
// cancellation status -1) and false comes back; the stamp status is never
// touched. The passes a renewed token took reach `log`.
// HandOverForIssuer for the issuer `rfc` names (a request's, as stamped).
template <class Doc>
bool HandOverForRfc(Doc& d, const std::string& rfc, IHostEngine& engine,
                    const std::function<void(const std::string&)>& log, DevelopmentRfc development, long passLimit,
                    TimeoutMark mark = TimeoutMark::CancelStatus) {
    long passes = 0;
    bool waited = false;
    if (!HandOver(engine, rfc, passes, waited, development, passLimit)) {
        if (mark == TimeoutMark::CancelStatus) d.CFDStatusCancelledID = -1;
        d.RespuestaError = RunStopHeard() ? kTokenWaitStoppedText : kTokenTimeoutText;
        return false;
    }
    if (waited) log("0 NbrIteraciones=" + std::to_string(passes));
    return true;
}
template <class Doc>
bool HandOverForIssuer(Doc& d, IHostEngine& engine, const std::function<void(const std::string&)>& log,
                       DevelopmentRfc development, long passLimit, TimeoutMark mark = TimeoutMark::CancelStatus) {
    return HandOverForRfc(d, IssuerRfcOf(d), engine, log, development, passLimit, mark);
}

// The reason and replacing UUID the database stores for the document's UUID.
struct StoredReason {
    std::string reason, replacement;
};
template <class Doc>
StoredReason StoredReasonOf(Doc& d, IHostEngine& engine) {
    auto data = engine.DataLayer();
    const std::string criteria = "CFDIFolioFiscal = " + SqlQuote(d.RespuestaCFDIFolioFiscal);
    return {Str(data->DLookup("CFDiCancellationReasonID", "docDocumentCFD", criteria)),
            Str(data->DLookup("CFDiCancellationReplacementFolio", "docDocumentCFD", criteria))};
}

// Fills an empty reason and an empty replacing UUID of the document from
// what the database stores for its UUID (documents that carry a reason). A
// stored replacing UUID belongs to the stored reason: it fills only a request
// for that same reason, so a later request for another reason never carries
// the replacement of an earlier one.
template <class Doc>
void ReasonFromDatabase(Doc& d, IHostEngine& engine) {
    if constexpr (requires { d.CFDIMotivoCancelacionID; d.CFDIFolioFiscalSustitucion; }) {
        if (!d.CFDIMotivoCancelacionID.empty() && !d.CFDIFolioFiscalSustitucion.empty()) return;
        const StoredReason stored = StoredReasonOf(d, engine);
        if (d.CFDIMotivoCancelacionID.empty()) d.CFDIMotivoCancelacionID = stored.reason;
        if (d.CFDIFolioFiscalSustitucion.empty() && d.CFDIMotivoCancelacionID == stored.reason)
            d.CFDIFolioFiscalSustitucion = stored.replacement;
    }
}

// ---- The CFDI a request names ---------------------------------------------------------------------------------

// What a cancellation request names of the document's CFDI (its issuer's and
// receiver's RFC, total and UUID): the stamped CFDI its host row keeps, never
// the host's rows as they stand now. A CFDI the authority's download lists
// is named by that list's values, the authority's own record of it.
template <class Doc>
StampedCfdi RequestCfdiOf(Doc& d, IHostEngine& engine) {
    if constexpr (requires { d.ValuesFromAuthorityList; }) {
        if (d.ValuesFromAuthorityList) {
            StampedCfdi listed;
            listed.issuer = Trim(d.Emisor_RFC);
            listed.receiver = Trim(d.Receptor_RFC);
            listed.total = ExpressionTotal(d.Total);
            listed.uuid = Trim(d.RespuestaCFDIFolioFiscal);
            listed.found = true;
            return listed;
        }
    }
    return StampedCfdiOfRow(engine, d.DocumentID, d.FinancialOperationID, d.RespuestaCFDIFolioFiscal);
}

// The token's values: the CFDI as the request names it, with the reason and
// replacing UUID asked for.
template <class Doc>
CancelTokenValues TokenValuesOf(Doc& d, const StampedCfdi& cfdi) {
    CancelTokenValues v{TokenDate(d.RespuestaCFDIFechaCertificacion), cfdi.issuer, cfdi.uuid, "", ""};
    if constexpr (requires { d.CFDIMotivoCancelacionID; d.CFDIFolioFiscalSustitucion; }) {
        v.motivo = d.CFDIMotivoCancelacionID;
        v.sustitucion = d.CFDIFolioFiscalSustitucion;
    }
    return v;
}

// The amount the status query sends where the row keeps no stamped CFDI: the
// authority's total of the CFDI (payment receipts and transfers carry 0),
// from the document's own total.
template <class Doc>
double StatusTotal(const Doc& d) {
    return CfdiTotalIsZero(d.DocumentType, d.FinancialOperationID) ? 0.0 : d.Total;
}

// ---- Key container ------------------------------------------------------------------------------------------------

// What a document says when the tools service gave no key container.
inline constexpr const char* kNoKeyContainerText = "Hubo un problema al obtener el archivo PFX. Reintente más tarde.";
inline constexpr const char* kPfxTemplateFailure =
    "Error al cargar el archivo 'XMLCV.CreatePfxFileRequest.xml' para solicitar certificado PFX";
// What a document says when the key container could not be had from the
// tools service (its call failed, or the key it sends could not be read):
// that step and that service, not the cancellation's.
inline constexpr const char* kKeyContainerCallFailure =
    "Error al obtener el archivo PFX (llave del CSD) del servicio de herramientas";
inline constexpr const char* kSignTemplateFailure =
    "Error al cargar el archivo 'XMLCV.FileSignatureRequest.xml' para solicitar firma de documento";

// How the key container answer is judged before it is used for signing. An
// empty or unreadable answer ends the exchange with "reintente" in both.
enum class ContainerCheck {
    ErrorText, // an answer holding "ERROR" ends the exchange with that text
    Missing,   // only an empty answer ends the exchange
};

// What a cancellation exchange has once its token is signed.
struct SignedToken {
    bool ok = false;                       // false: the exchange ends (the document says why)
    std::shared_ptr<IHostEngine> engine;
    std::string baseUrl;
    std::string uuid;                      // the UUID the request names, as stamped
    ForeignBytes signedText;               // the signed cancellation token: sent on, never shown
    std::shared_ptr<XmlDocument> record;   // the request record template, loaded
};

// Why the document lacks a stamp field its cancellation token takes, naming
// the field and the document ("" when none is missing): a row recorded
// stamped without them (written by hand rather than by a stamp) is refused
// before anything is sent, never shown as a conversion error.
template <class Doc>
std::string MissingCancelStampField(const Doc& d) {
    const std::string date = Trim(d.RespuestaCFDIFechaCertificacion);
    std::string field;
    if (Trim(d.RespuestaCFDIFolioFiscal).empty()) {
        field = "no tiene UUID (CFDIFolioFiscal)";
    } else if (date.empty()) {
        field = "no tiene fecha de certificación (CFDIFechaCertificacion)";
    } else {
        try {
            TokenDate(date);
        } catch (const std::exception&) {
            field = "tiene una fecha de certificación que no es fecha (CFDIFechaCertificacion '" + date + "')";
        }
    }
    if (field.empty()) return {};
    return "No se puede cancelar " + DocumentNameOf(d) + ": el timbre que su registro guarda " + field;
}

// Reads what the request will name into `cfdi`. A document whose stamped CFDI
// cannot be read is sent nothing: its line says why, and its save writes
// nothing (CancellationRefused), so the host keeps what it held.
template <class Doc>
bool ReadRequestCfdi(Doc& d, StampedCfdi& cfdi) {
    if constexpr (requires { d.CancellationRefused; }) d.CancellationRefused = false;
    // A row whose stamp lacks its UUID or date is refused by the token's step,
    // naming the field.
    if (!MissingCancelStampField(d).empty()) return true;
    try {
        cfdi = RequestCfdiOf(d, *RequireQuindleLib());
    } catch (const std::exception& e) {
        cfdi = StampedCfdi{};
        cfdi.why = std::string("no se pudo leer su registro del host (") + e.what() + ")";
    }
    if (cfdi.found) return true;
    d.CFDStatusCancelledID = -1;
    d.RespuestaError = std::string(kRequestNotSentText) + ": " + cfdi.why;
    if constexpr (requires { d.CancellationRefused; }) d.CancellationRefused = true;
    // The row keeps no word of it: the command's end tells it from here.
    NoteRequestRefused(StampKey::Of(d.DocumentID, d.FinancialOperationID), d.RespuestaError);
    return false;
}

// The signing service's answer as the activity log takes it: a signed text
// as it came, less the container should it quote it; a failure as its words
// alone (a careless signer may quote the request, container and password).
inline std::string SignatureAnswerToLog(const SignatureExchange& sign, const std::string& container) {
    if (sign.answer.Empty() && !sign.callFailure.empty()) return sign.callFailure;
    return KeyServiceAnswerToLog(sign.answer, container);
}

// Why the signer signed nothing, for the document: the service's own
// failure words, the web client's (where the service pointed, its HTTP
// status), or that it did not answer.
inline std::string SignatureFailureText(const SignatureExchange& sign, const std::string& container) {
    if (sign.failed) return WithoutKeyMaterial(sign.failure, container);
    if (!sign.callFailure.empty()) return sign.callFailure;
    return "sin respuesta del servicio de firma";
}

// The steps a cancellation exchange shares up to the request record: token
// hand-over, the cancellation token of `kind`, the key container, the
// signature at `base` and the loaded request template. The document's status
// and error are set on failure.
template <class Doc>
SignedToken SignCancelToken(Doc& d, const CancellationProfile& profile, CancellationBase base,
                            const CancelTokenKind& kind, ContainerCheck check, const StampedCfdi& cfdi) {
    const std::string prefix = profile.cancelPrefix;
    auto mark = [&prefix](const std::string& text) { LogActivity(prefix + text); };
    SignedToken out;
    if (std::string missing = MissingCancelStampField(d); !missing.empty()) {
        d.CFDStatusCancelledID = -1;
        d.RespuestaError = std::move(missing);
        return out;
    }
    std::string tokenXml;
    // The container this document's exchange was given is forgotten by the
    // scrubber when the exchange ends (its answers have all been read).
    KeyContainerHold containerHold;
    std::string container;
    bool atKeyContainer = false;
    // ---- Up to the key container: any error ends the operation ----
    try {
        out.engine = RequireQuindleLib(); // the host engine of the calling thread
        out.baseUrl = CancellationBaseUrl(*out.engine, base);
        // A service that let an earlier request of this run go unanswered is
        // sent nothing more: the document says which service did not answer,
        // as a document the stamp side did not send says it.
        for (const std::string& url : {KeyContainerAddress(), out.baseUrl + profile.endpoints.processPath}) {
            if (std::string unanswered = UnansweredServiceText(*out.engine, url); !unanswered.empty()) {
                d.CFDStatusCancelledID = -1;
                d.RespuestaError = std::move(unanswered);
                return out;
            }
        }
        mark("0");
        if (!HandOverForRfc(d, cfdi.issuer, *out.engine, mark, DevelopmentRfc::Written, profile.tokenPassLimit))
            return out;

        mark("1");
        auto token = XmlDocument::Create();
        if (!LoadCancelToken(*token, kind)) {
            MsgBox(kind.loadFailure, vbInformation, "WSCancelar");
            return out;
        }
        mark("2");
        mark("3");
        ReasonFromDatabase(d, *out.engine);
        FillCancelToken(*token, kind, TokenValuesOf(d, cfdi));
        tokenXml = token->xml();

        // Where a test may stop the run before the key container's call.
        StampStep("cancel-sign");
        mark("4");
        atKeyContainer = true;
        KeyContainerExchange pfx =
            RequestKeyContainer(*out.engine, Settings().gFileKEY, Settings().gFileCER, Settings().gCSDPassword, containerHold);
        if (!pfx.templateLoaded) {
            MsgBox(kPfxTemplateFailure, vbInformation, "WSCancelar");
            return out;
        }
        for (const char* m : {"5", "6", "7", "8", "9"}) mark(m);
        mark("Request=" + pfx.loggedRequest);
        mark("Response=" + KeyServiceAnswerToLog(pfx.answer));
        container = pfx.container;
    } catch (const std::exception& e) {
        // A call a stop kept from leaving is the person's doing: nothing
        // reached the service, and no failure is shown.
        const auto* abandoned = dynamic_cast<const ComError*>(&e);
        const bool stopped = abandoned && abandoned->Number() == kWebRequestAbandoned;
        if (!stopped) MsgBox(e.what(), vbInformation, "WSCancelar");
        d.CFDStatusCancelledID = -1;
        // The key container's own request that ran past its time says so.
        const std::string timedOut =
            atKeyContainer && out.engine ? TimedOutRequestText(*out.engine, KeyContainerAddress(), e.what()) : "";
        // The web client's own words (an HTTP status, where a service
        // pointed: its part already past the seam) name the failure, as on
        // the stamp road; another exception's text is a library's, not said.
        const std::string said =
            abandoned && abandoned->Number() == kWebRequestFailed ? abandoned->Description() : std::string();
        const std::string failure = atKeyContainer ? kKeyContainerCallFailure : "Error al llamar el Webservice de cancelación";
        d.RespuestaError = stopped             ? kRequestNotSentOnStopText
                           : !timedOut.empty() ? timedOut
                           : !said.empty()     ? failure + ": " + said
                                               : failure;
        return out;
    }

    // ---- From here a failing step is passed over ----
    // A stop heard by a step before the request leaves (a call it kept from
    // leaving, or an answer it abandoned) is the person's doing: the stop is
    // named, never a failure of the key container or the signer.
    const auto stopNamed = [&d] {
        if (!RunStopHeard()) return false;
        d.CFDStatusCancelledID = -1;
        d.RespuestaError = kRequestNotSentOnStopText;
        return true;
    };
    if (stopNamed()) return out;
    if (check == ContainerCheck::ErrorText && IsContainerFailure(container)) {
        d.CFDStatusCancelledID = -1;
        d.RespuestaError = WithoutKeyMaterial(WithoutErrorPrefix(container));
        return out;
    }
    if (container.empty()) {
        // An empty or unreadable answer holds no key container: nothing can
        // be signed, so nothing more is sent for this document.
        d.CFDStatusCancelledID = -1;
        d.RespuestaError = kNoKeyContainerText;
        return out;
    }
    mark("9");
    // Where a test may stop the run before the signature's call.
    StampStep("cancel-signature");
    SignatureExchange sign;
    try {
        sign = RequestSignature(*out.engine, out.baseUrl, profile.endpoints, tokenXml, container);
    } catch (const std::exception&) {
        sign = SignatureExchange{};
        sign.templateLoaded = true;
    }
    if (!sign.templateLoaded) {
        MsgBox(kSignTemplateFailure, vbInformation, "WSCancelar");
        return out;
    }
    mark("10");
    mark("11");
    mark("Request=" + sign.loggedRequest);
    mark("response=" + SignatureAnswerToLog(sign, container));
    mark("12");
    mark("13");
    if ((sign.failed || sign.signedText.Empty()) && stopNamed()) return out;
    if (sign.failed || sign.signedText.Empty()) {
        // A refused or unanswered signature: nothing signed, nothing sent.
        // The signer's own words say why, never what it was sent.
        const std::string reason = SignatureFailureText(sign, container);
        const std::string message = "Error al realizar la firma del token de cancelación - " + reason;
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
    out.uuid = cfdi.uuid;
    out.ok = true;
    return out;
}


// ---- Signing any XML with the owned company's CSD -------------------------------------------------------------------

// `SignXML`: the key-container exchange, then the signature exchange, with
// the owned company's credentials from orgBusinessEntityCFD. Without a
// container nothing is signed, and a refused signature is an error on the
// document, never a signed text.
template <class Doc>
std::string SignWithCompanyKey(Doc& d, const CancellationProfile& profile, const std::string& xmlToSign) {
    auto mark = [](const std::string& text) { LogActivity("SignXML: " + text); };
    std::shared_ptr<IHostEngine> engine;
    std::string baseUrl;
    KeyContainerHold containerHold;
    std::string container;
    try {
        engine = RequireQuindleLib();
        baseUrl = CancellationBaseUrl(*engine, profile.queryBase);
        const std::string criteria = "BusinessEntityID=" + std::to_string(engine->OwnedBusinessEntityID());
        auto data = engine->DataLayer();
        Settings().gFileCER = Str(data->DLookup("CSDFileCER", "orgBusinessEntityCFD", criteria));
        Settings().gFileKEY = Str(data->DLookup("CSDFileKEY", "orgBusinessEntityCFD", criteria));
        Settings().gCSDPassword = DecryptText(Str(data->DLookup("CSDPassword", "orgBusinessEntityCFD", criteria)));
        RegisterSecret(Settings().gCSDPassword);
        mark("1");
        KeyContainerExchange pfx =
            RequestKeyContainer(*engine, Settings().gFileKEY, Settings().gFileCER, Settings().gCSDPassword, containerHold);
        if (!pfx.templateLoaded) {
            MsgBox(kPfxTemplateFailure, vbInformation, "WSCancelar");
            return {};
        }
        for (const char* m : {"5", "6", "7", "8", "9"}) mark(m);
        mark("Request=" + pfx.loggedRequest);
        mark("Response=" + KeyServiceAnswerToLog(pfx.answer));
        container = pfx.container;
    } catch (const std::exception& e) {
        // A tools service that did not answer (now or earlier in the run) is
        // named by the engine's own words.
        const bool unanswered = engine && !UnansweredServiceText(*engine, KeyContainerAddress()).empty();
        if (!unanswered) MsgBox(e.what(), vbInformation, "SignXML");
        d.CFDStatusCancelledID = -1;
        // The web client's own words (an HTTP status, where a service pointed)
        // say what failed; another exception's text is a library's.
        const auto* ce = dynamic_cast<const ComError*>(&e);
        const std::string said = ce && ce->Number() == kWebRequestFailed ? ce->Description() : std::string();
        d.RespuestaError = unanswered      ? std::string(e.what())
                           : !said.empty() ? "Error al Firmar solicitud: " + said
                                           : std::string("Error al Firmar solicitud");
        return {};
    }
    if (IsContainerFailure(container)) {
        d.CFDStatusCancelledID = -1;
        d.RespuestaError = WithoutKeyMaterial(container);
        return {};
    }
    if (container.empty()) {
        // Nothing to sign with: no signature is asked for.
        d.CFDStatusCancelledID = -1;
        d.RespuestaError = kNoKeyContainerText;
        return {};
    }
    mark("9");
    // Where a test may stop the run before the signature's call.
    StampStep("cancel-signature");
    SignatureExchange sign;
    try {
        sign = RequestSignature(*engine, baseUrl, profile.endpoints, xmlToSign, container);
    } catch (const std::exception&) {
        return {};
    }
    if (!sign.templateLoaded) {
        MsgBox(kSignTemplateFailure, vbInformation, "WSCancelar");
        return {};
    }
    mark("10");
    mark("11");
    mark("response=" + SignatureAnswerToLog(sign, container));
    mark("12");
    mark("13");
    // The service's refusal is no signed text: it is the document's error
    // ("ERROR: " and the reason, as the container's failure), never the result.
    if (sign.failed) {
        d.CFDStatusCancelledID = -1;
        d.RespuestaError = "ERROR: " + WithoutKeyMaterial(sign.failure, container);
        return {};
    }
    // Otherwise whatever "/string" holds is the result (an answer that is not
    // XML gives ""): the text the next request carries.
    return std::string(sign.signedText.BytesToSendOn());
}

} // namespace fiscora::cancel
