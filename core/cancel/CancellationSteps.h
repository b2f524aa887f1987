#pragma once
// Room core/cancel/: a stamped document's cancellation. It is asked, signed,
// sent, answered and recorded from the service's word alone, and its status
// queried (this header's steps; CancellationExchange for the exchange's
// pieces); the requests suppliers filed that await the company's answer are
// fetched here too (PendingCancellations). It may include core/common/ and
// core/service/; not core/stamp/.
//
// The cancellation-side members of the document classes (4.0 and 3.3), one
// body for every version over a small profile of what differs: where the
// requests go, the token templates, the checkpoint texts, the token wait's
// bound and the few outcome rules a version keeps as its own.
//
// `Doc` has the stamp and cancellation fields both document classes share
// (Emisor_RFC, Receptor_RFC, RespuestaCFDIFolioFiscal,
// RespuestaCFDIFechaCertificacion, DocumentID, FinancialOperationID,
// DocumentType, Action, Total, CFDStatusID, CFDStatusCancelledID,
// CFDCancelApprovalStatusID, CFDCancelRequestedOn, RespuestaDateCancelled,
// RespuestaError) and the members DocumentTypeName() and SignXML(text&).
//
// Beyond the service's own rules, for every version: the key file, its
// password and the key container stay in memory and reach the log masked; a
// token the engine holds for another RFC is never sent for this issuer; only
// StatusId 3 is a cancellation, and so is the service's word that this UUID
// was cancelled before (the answer to a request whose first answer was
// lost) when its status query confirms it. The host records a cancellation's
// state, reason, replacing UUID, approval status and date only from the
// service's word about that UUID (its answer about it, or a status query
// that answered): the run's own reason is what it asks for, and when the
// service's word cannot be had nothing is recorded and the document says its
// request awaits it (AwaitServiceWord). An answer to a request the service
// already holds is learnt from it; nothing is signed without a key container and
// nothing is sent without a signed text; the printed expression's total is the
// authority's; host texts reach the XML escaped; an acknowledgement name that
// would leave its folder is not written.
#include "core/cancel/CancellationExchange.h"
#include "core/common/DocumentName.h"
#include "core/common/DocumentParties.h"
#include "core/service/ServiceExchange.h"
#include "core/common/ThreadSettings.h"
#include "core/common/modBase64.h"
#include "core/common/modMain.h"
#include "platform/db/Sql.h"
#include "platform/engine/IDataLayer.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Encoding.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace fiscora::cancel {

// ---- What a version's cancellation exchanges differ in ----------------------------------------------

struct CancellationProfile {
    // The checkpoint prefix of the cancellations ("WSCancelar 4.0: ").
    const char* cancelPrefix;
    // Base of the cancellation with acceptance, of the one without, and of
    // the signing, status query and answers to requests.
    CancellationBase withAcceptanceBase;
    CancellationBase withoutAcceptanceBase;
    CancellationBase queryBase;
    CancellationEndpoints endpoints;
    // The token of every document, and of a retention document (83) in the
    // cancellation with acceptance; the one without takes `token` for every type.
    const CancelTokenKind* token;
    const CancelTokenKind* retentionToken;
    // Passes of the token wait; a token still missing after them is a time-out.
    long tokenPassLimit;
    // The status query's DocumentId: the payment's id for a receipt (4.0) or
    // always the document's id (3.3).
    bool statusSendsPaymentId;
    // Whether the status query reads a valid CFDI "Cancelable sin aceptación"
    // as an answer (approval 0, true) like "Cancelable con aceptación" (4.0),
    // or leaves it as the refusal's text (3.3).
    bool statusValidWithoutAcceptance;
    // The status query of 3.3: an answer that does not say where the CFDI
    // stands (empty, "ERROR", not XML, StatusId 0) is a failure that changes
    // no cancellation field; a -1 answer leaves the cancellation status; a
    // token time-out is told in RespuestaError alone.
    bool statusKeepsStoredState;
    // The cancellation without acceptance of 3.2: "in process" (4) is kept
    // as 4 but is no cancellation the driver may count (false); a key
    // container answer holding "ERROR" is not used; an answer without a
    // StatusId says `noStatusIdText`.
    bool inProcessIsSuccess = true;
    bool withoutAcceptanceRefusesErrorContainer = false;
    const char* noStatusIdText = "ERROR al llamar el servicio de cancelaci\xC3\xB3n";
};

// How an exchange treats the engine's RFC in development mode.
enum class DevelopmentRfc {
    Untouched,  // the answers to cancellation requests: no hand-over at all
    Written,    // the cancellations, the status query and the pending list
};

// ---- Hand-over, request record and post ---------------------------------------------------------------

// The hand-over before a cancellation exchange: outside development mode the
// engine must hold a token for `rfc`; its RFC is written only together with
// an emptied token, so a token the host holds for another RFC never passes
// for this one. In development mode nothing is awaited; with
// DevelopmentRfc::Written the engine is told the exchange's RFC all the same
// (a token it held for another RFC is emptied with it, and the development
// token file then stands in). False when the wait ran out.
inline bool HandOver(IHostEngine& engine, const std::string& rfc, long& passes, bool& waited,
                     DevelopmentRfc development = DevelopmentRfc::Untouched, long passLimit = kTokenPassLimit) {
    passes = 0;
    waited = false;
    if (IsDevelopmentMode()) {
        if (development == DevelopmentRfc::Written && engine.VentaroDLL_TokenRFC() != rfc) {
            engine.SetVentaroDLL_TokenRFC(rfc);
            engine.SetVentaroDLL_Token("");
        }
        return true;
    }
    const TokenHandOver h = HandOverServiceToken(engine, rfc, passLimit);
    passes = h.passes;
    waited = h.renewed;
    return h.ok;
}

// Loads the request record template; false when it does not load.
inline bool LoadRequestTemplate(XmlDocument& record) {
    return record.load(ComponentFolder() + "\\" + kStampRequestTemplate);
}

// The elements every cancellation request carries.
inline void FillCommon(XmlDocument& record, IHostEngine& engine, const std::string& action,
                       const std::string& documentId, bool hasPayments, const std::string& uuid) {
    const int16_t testMode = Settings().gTestMode ? int16_t{-1} : int16_t{0};
    SetRequestElement(record, "Action", action);
    SetRequestElement(record, "BusinessEntityId", std::to_string(Settings().gCFDIBusinessEntityID));
    SetRequestElement(record, "DocumentId", documentId);
    SetRequestElement(record, "HasPayments", hasPayments ? "true" : "false");
    SetRequestElement(record, "PacId", "4");
    SetRequestElement(record, "SoftwareVersion", Settings().gSoftwareVersion);
    SetRequestElement(record, "TestMode", TestModeText(testMode));
    if (!uuid.empty()) SetRequestElement(record, "UUID", uuid);
    SetRequestElement(record, "SerialNumber", engine.VentaroDLL_SerialNumber());
    SetRequestElement(record, "Token", engine.VentaroDLL_Token());
    SetRequestElement(record, "DemoMode", DemoModeText(testMode, IsTestStamping()));
}

// The development token when the Token element is empty.
inline void DevelopmentToken(XmlDocument& record) {
    if (IsDevelopmentMode()) {
        XmlNodeRef token = record.selectSingleNode("/StampDocumentRequest/Token");
        if (token && token->text().empty()) token->setText(ReadSessionToken());
    }
}

// Posts the record under the profile's endpoints (in memory: no request file
// is written). A failing post gives an empty answer.
inline std::string PostRequest(IHostEngine& engine, const std::string& baseUrl, const CancellationEndpoints& endpoints,
                               XmlDocument& record) {
    return PostCancellationRequest(engine, baseUrl, endpoints, StampRequestText(record));
}

inline std::string Base64OfAnsi(const std::string& text) {
    return EncodeBase64(ToBytes(Utf8ToWindows1252(text)));
}

// Writes an acknowledgement; one that cannot be written (a name that would
// leave the folder, Base64 that is not valid, a write failure) is left out
// and the reason logged under `prefix`: the outcome the service gave stands.
inline void KeepAcknowledgement(const std::string& prefix, const std::string& name, const std::string& responseValue) {
    try {
        WriteAcknowledgement(name, responseValue);
    } catch (const std::exception& e) {
        LogActivity(prefix + "acuse no guardado: " + e.what());
    }
}

// The request's DocumentId: the payment's id for a payment receipt.
template <class Doc>
std::string CancelDocumentId(const Doc& d) {
    return std::to_string(d.FinancialOperationID < 1 ? d.DocumentID : d.FinancialOperationID);
}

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
template <class Doc>
bool HandOverForIssuer(Doc& d, IHostEngine& engine, const std::function<void(const std::string&)>& log,
                       DevelopmentRfc development, long passLimit, TimeoutMark mark = TimeoutMark::CancelStatus) {
    long passes = 0;
    bool waited = false;
    if (!HandOver(engine, IssuerRfcOf(d), passes, waited, development, passLimit)) {
        if (mark == TimeoutMark::CancelStatus) d.CFDStatusCancelledID = -1;
        d.RespuestaError = kTokenTimeoutText;
        return false;
    }
    if (waited) log("0 NbrIteraciones=" + std::to_string(passes));
    return true;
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

template <class Doc>
CancelTokenValues TokenValuesOf(Doc& d) {
    CancelTokenValues v{TokenDate(d.RespuestaCFDIFechaCertificacion), IssuerRfcOf(d), d.RespuestaCFDIFolioFiscal, "", ""};
    if constexpr (requires { d.CFDIMotivoCancelacionID; d.CFDIFolioFiscalSustitucion; }) {
        v.motivo = d.CFDIMotivoCancelacionID;
        v.sustitucion = d.CFDIFolioFiscalSustitucion;
    }
    return v;
}

// The total of the printed expression of a cancellation: the authority's
// total of the CFDI. Payment receipts and transfers carry 0; any other
// document takes the host's current total when it has one.
template <class Doc>
void RefreshCancelTotal(Doc& d, IHostEngine& engine) {
    if (CfdiTotalIsZero(d.DocumentType, d.FinancialOperationID)) {
        d.Total = 0;
        return;
    }
    const Variant v = engine.DataLayer()->DLookup("Total", "docDocument", "DocumentID = " + std::to_string(d.DocumentID));
    if (!v.IsNull() && !v.IsEmpty()) {
        const double total = CDbl(v);
        if (total != d.Total) d.Total = total;
    }
}

// The amount the status query sends: the same rule, from the document's own total.
template <class Doc>
double StatusTotal(const Doc& d) {
    return CfdiTotalIsZero(d.DocumentType, d.FinancialOperationID) ? 0.0 : d.Total;
}

// ---- Key container ------------------------------------------------------------------------------------------------

// What a document says when the tools service gave no key container.
inline constexpr const char* kNoKeyContainerText = "Hubo un problema al obtener el archivo PFX. Reintente más tarde.";
inline constexpr const char* kPfxTemplateFailure =
    "Error al cargar el archivo 'XMLCV.CreatePfxFileRequest.xml' para solicitar certificado PFX";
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
    std::string signedText;                // the signed cancellation token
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

// The steps a cancellation exchange shares up to the request record: token
// hand-over, the cancellation token of `kind`, the key container, the
// signature at `base` and the loaded request template. The document's status
// and error are set on failure.
template <class Doc>
SignedToken SignCancelToken(Doc& d, const CancellationProfile& profile, CancellationBase base,
                            const CancelTokenKind& kind, ContainerCheck check) {
    const std::string prefix = profile.cancelPrefix;
    auto mark = [&prefix](const std::string& text) { LogActivity(prefix + text); };
    SignedToken out;
    if (std::string missing = MissingCancelStampField(d); !missing.empty()) {
        d.CFDStatusCancelledID = -1;
        d.RespuestaError = std::move(missing);
        return out;
    }
    std::string tokenXml;
    std::string container;
    // ---- Up to the key container: any error ends the operation ----
    try {
        out.engine = RequireQuindleLib(); // the host engine of the calling thread
        out.baseUrl = CancellationBaseUrl(*out.engine, base);
        mark("0");
        if (!HandOverForIssuer(d, *out.engine, mark, DevelopmentRfc::Written, profile.tokenPassLimit)) return out;

        mark("1");
        auto token = XmlDocument::Create();
        if (!LoadCancelToken(*token, kind)) {
            MsgBox(kind.loadFailure, vbInformation, "WSCancelar");
            return out;
        }
        mark("2");
        mark("3");
        ReasonFromDatabase(d, *out.engine);
        FillCancelToken(*token, kind, TokenValuesOf(d));
        tokenXml = token->xml();

        mark("4");
        KeyContainerExchange pfx =
            RequestKeyContainer(*out.engine, Settings().gFileKEY, Settings().gFileCER, Settings().gCSDPassword);
        if (!pfx.templateLoaded) {
            MsgBox(kPfxTemplateFailure, vbInformation, "WSCancelar");
            return out;
        }
        for (const char* m : {"5", "6", "7", "8", "9"}) mark(m);
        mark("Request=" + pfx.loggedRequest);
        mark("Response=" + MaskSecrets(pfx.answer));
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
    mark("9");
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
    mark("response=" + sign.answer);
    mark("12");
    mark("13");
    if (sign.failed || sign.signedText.empty()) {
        // A refused or unanswered signature: nothing signed, nothing sent.
        const std::string reason = sign.failed ? sign.failure : std::string("sin respuesta del servicio de firma");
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
    out.ok = true;
    return out;
}

// ---- The cancellation request ----------------------------------------------------------------------------------------

// Fills the loaded request record (the printed expression as the parameters
// when given), posts it and loads the answer into `answer`; false when the
// answer is empty or not XML (a failed post included).
template <class Doc>
bool SendCancellation(Doc& d, const CancellationProfile& profile, const SignedToken& signedToken,
                      const std::string* expression, const std::function<void(const std::string&)>& mark,
                      XmlDocument& answer) {
    XmlDocument& record = *signedToken.record;
    std::string text;
    try {
        FillCommon(record, *signedToken.engine, d.Action, CancelDocumentId(d), d.FinancialOperationID > 0,
                   d.RespuestaCFDIFolioFiscal);
        SetRequestElement(record, "Document", signedToken.signedText);
        SetRequestElement(record, "DocumentType", UCase(d.DocumentTypeName()));
        if (expression) SetRequestElement(record, "CancellationParameters", Base64OfAnsi(*expression));
        DevelopmentToken(record);
        mark("15");
        mark("Request=" + MaskServiceToken(StampRequestText(record)));
        text = PostRequest(*signedToken.engine, signedToken.baseUrl, profile.endpoints, record);
    } catch (const std::exception&) {
        text.clear();
    }
    mark("response=" + text);
    const bool parsed = !text.empty() && answer.loadXML(text);
    mark("16");
    return parsed;
}

// The usage report to the host after a cancellation exchange.
inline void ReportCancellationUse(IHostEngine& engine) {
    try {
        engine.TriggerAnalytics("CancelacionCFDI.html");
    } catch (const std::exception&) {
        // a report the host does not take changes nothing
    }
}

// ---- Cancellation with acceptance ----------------------------------------------------------------------------------

inline constexpr const char* kInProcessMessage = "Documento se envió a cancelación en espera de aceptación";

// The authority's cancellation date in a Base64 acknowledgement ("Acuse@Fecha"); false when it has none.
inline bool AcknowledgementDate(const std::string& responseValue, DateValue& date) {
    try {
        auto ack = XmlDocument::Create();
        if (!ack->loadXML(FromBytes(DecodeBase64Bytes(responseValue)))) return false;
        XmlNodeRef root = ack->documentElement();
        if (!root || root->baseName() != "Acuse") return false;
        const std::string fecha = Str(root->getAttribute("Fecha"));
        if (fecha.empty()) return false;
        date = CDate(Variant(Replace(Left(fecha, 19), "T", " ")));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// ---- Status query and a cancellation made before -------------------------------------------------------------------

// The action of the status query.
inline constexpr const char* kStatusQueryAction = "CANCELAR_CONSULTAR_ESTADO";

// The total of the status query's printed expression: the authority's total
// of the CFDI (the 3.2 record keeps its voucher total as text).
template <class Doc>
double ExpressionTotalOf(const Doc& d) {
    if constexpr (requires { d.TotalesTotal; }) {
        const Variant total(d.TotalesTotal.empty() ? d.Total : d.TotalesTotal);
        return IsNumeric(total) ? CDbl(total) : 0.0;
    } else {
        return StatusTotal(d);
    }
}

// The printed expression of the document's own CFDI (issued by the document's issuer).
template <class Doc>
std::string StatusExpressionOf(Doc& d) {
    return PrintedExpression(IssuerRfcOf(d), ReceiverRfcOf(d), ExpressionTotalOf(d), d.RespuestaCFDIFolioFiscal);
}

// Fills the loaded request record with the status query of `expression`
// under `action` and posts it; the answer's text ("" when the post gave none).
template <class Doc>
std::string SendStatusQuery(Doc& d, const CancellationProfile& profile, IHostEngine& engine, const std::string& baseUrl,
                            XmlDocument& record, const std::string& action, const std::string& expression,
                            const std::function<void(const std::string&)>& mark) {
    mark("14");
    FillCommon(record, engine, action, profile.statusSendsPaymentId ? CancelDocumentId(d) : std::to_string(d.DocumentID),
               d.FinancialOperationID > 0, d.RespuestaCFDIFolioFiscal);
    SetRequestElement(record, "CancellationParameters", Base64OfAnsi(expression));
    DevelopmentToken(record);
    mark("15");
    std::string body = StampRequestText(record);
    const std::string answer =
        engine.GetWSResponse(baseUrl + profile.endpoints.processPath, body, profile.endpoints.contentType);
    mark("response=" + answer);
    return answer;
}

// The approval status of a cancelled CFDI by how the status query says it
// was cancelled. One state of the service is one value of the host, however
// the host learns it: "Cancelado sin aceptación" is 1 (the code the answer to
// the cancellation itself records), accepted 3, and any other way (the
// receiver's time ran out) 4 "Cancelado por plazo vencido".
inline int16_t ApprovalOfCancellation(const std::string& how) {
    if (how == "Cancelado con aceptación") return 3;
    if (how == "Cancelado sin aceptación") return 1;
    return 4;
}

// Whether a refusal says the document's UUID was cancelled before ("202 -
// UUID Previamente cancelado"): a cancellation whose answer the host never
// got (a lost answer, a run that ended during the exchange). An answer that
// names another UUID is no word about this document.
inline bool SaysCancelledBefore(XmlDocument& answer, const std::string& uuid) {
    return LCase(AnswerElement(answer, "StatusMessage")).find("previamente cancelado") != std::string::npos &&
           !AnswerNamesOtherUuid(answer, uuid);
}

// A date in an answer's element ("yyyy-mm-ddThh:nn:ss..."); false when it holds none.
inline bool AnswerDate(XmlDocument& answer, const char* element, DateValue& date) {
    const std::string text = Replace(Left(AnswerElement(answer, element), 19), "T", " ");
    if (text.empty()) return false;
    try {
        date = CDate(Variant(text));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The authority's date of a cancellation in an answer: its CertificationDate,
// else the date of the acknowledgement it carries.
inline bool CancellationDateIn(XmlDocument& answer, DateValue& date) {
    if (AnswerDate(answer, "CertificationDate", date)) return true;
    const std::string responseValue = AnswerElement(answer, "ResponseValue");
    return !responseValue.empty() && AcknowledgementDate(responseValue, date);
}

// Where the status query says the CFDI stands.
enum class HeldCancellation {
    Unknown,   // no answer, not XML, "ERROR", StatusId 0, a refusal that names no state, another UUID
    Cancelled, // StatusId 3
    InProcess, // StatusId 4: the receiver's answer is awaited
    Rejected,  // StatusId 5: the receiver rejected the request
    Valid,     // a refusal whose state is "Vigente": no cancellation at all
};

inline HeldCancellation HeldCancellationIn(XmlDocument& status) {
    const int16_t id = AnswerStatusId(status);
    if (id == 3) return HeldCancellation::Cancelled;
    if (id == 4) return HeldCancellation::InProcess;
    if (id == 5) return HeldCancellation::Rejected;
    if (id == -1 && AnswerElement(status, "Cancellation_State") == "Vigente") return HeldCancellation::Valid;
    return HeldCancellation::Unknown;
}

// The reason and replacing UUID the service holds for a cancellation, when
// its answer carries them ("Cancellation_Reason", "Cancellation_ReplacementUuid").
inline bool HeldReasonIn(XmlDocument& answer, StoredReason& held) {
    bool present = false;
    const std::string reason = Trim(AnswerElement(answer, "Cancellation_Reason", &present));
    if (!present) return false;
    held.reason = reason;
    held.replacement = Trim(AnswerElement(answer, "Cancellation_ReplacementUuid"));
    return true;
}

// ---- What the host records: the service's word, never the run's choice --------------------------------------------

// The reason and replacing UUID the service holds for the UUID become the
// document's, marked to be recorded (where the document carries a reason).
// A reason the service did not state is never recorded: the run's own choice
// is what it asked for, and the host keeps what it held.
template <class Doc>
void HoldReason(Doc& d, const StoredReason& held) {
    if constexpr (requires {
                      d.CFDIMotivoCancelacionID;
                      d.CFDIFolioFiscalSustitucion;
                      d.CancellationReasonHeld;
                  }) {
        d.CFDIMotivoCancelacionID = held.reason;
        d.CFDIFolioFiscalSustitucion = held.replacement;
        d.CancellationReasonHeld = true;
    }
}

// The service took this run's request (it cancelled the CFDI or put it in
// process on this answer): the request is what it holds, unless its answer
// names the reason itself.
template <class Doc>
void HoldRequestedReason(Doc& d, XmlDocument* answer) {
    if constexpr (requires { d.CFDIMotivoCancelacionID; d.CFDIFolioFiscalSustitucion; }) {
        StoredReason held{d.CFDIMotivoCancelacionID, d.CFDIFolioFiscalSustitucion};
        if (answer) HeldReasonIn(*answer, held);
        HoldReason(d, held);
    }
}

// A new exchange starts without the service's word.
template <class Doc>
void ForgetServiceWord(Doc& d) {
    if constexpr (requires { d.CancellationReasonHeld; }) d.CancellationReasonHeld = false;
    if constexpr (requires { d.CancellationAwaitsService; }) d.CancellationAwaitsService = false;
}

// The beginning of the text of a document whose request awaits the service's word.
inline constexpr const char* kAwaitsServiceText = "La solicitud de cancelación espera la respuesta del servicio";

// Whether `state` is a cancellation state the host recorded from the
// service's word (cancelled, in process, rejected): a run that cannot get the
// service's word never writes over it.
inline bool IsServiceState(int16_t state) { return state == 3 || state == 4 || state == 5; }

// The service's word about the UUID cannot be had: nothing about the
// cancellation is recorded (a state the host holds from the service's earlier
// word, cancelled, in process or rejected, stays with its approval status,
// reason and dates; otherwise the request stands failed, so a later run asks
// again), and the document says its request awaits the service's word, and why.
template <class Doc>
void AwaitServiceWord(Doc& d, int16_t known, const std::string& why) {
    d.CFDStatusCancelledID = IsServiceState(known) ? known : int16_t{-1};
    d.RespuestaError = std::string(kAwaitsServiceText) + ": " + why;
    if constexpr (requires { d.CancellationAwaitsService; }) d.CancellationAwaitsService = true;
    if constexpr (requires { d.CancellationReasonHeld; }) d.CancellationReasonHeld = false;
}

// A run that failed before it had the service's word (no token, key
// container or signature, nothing sent, no answer): over a request in
// process or rejected the state stays and the failure is named as a request
// that awaits the service's word; a cancellation recorded stays cancelled;
// any other document keeps the failure the step left.
template <class Doc>
void KeepKnownState(Doc& d, int16_t known) {
    if (known == 3) {
        d.CFDStatusCancelledID = 3;
    } else if (IsServiceState(known)) {
        AwaitServiceWord(d, known, d.RespuestaError.empty() ? "la solicitud no se envió" : d.RespuestaError);
    }
}

// What the status query said about the document's own CFDI.
struct StatusWord {
    HeldCancellation state = HeldCancellation::Unknown;
    std::shared_ptr<XmlDocument> answer; // the query's answer, when it was XML
    std::string why;                     // Unknown: why it says nothing
};

// Sends the status query for an exchange whose answer does not tell all the
// host records (a UUID cancelled before, a request already in process). An
// answer that names another UUID is no word about this one.
template <class Doc>
StatusWord AskStatus(Doc& d, const CancellationProfile& profile, IHostEngine& engine) {
    const std::string prefix = profile.cancelPrefix;
    auto mark = [&prefix](const std::string& text) { LogActivity(prefix + "estado " + text); };
    StatusWord out;
    try {
        auto record = XmlDocument::Create();
        if (!LoadRequestTemplate(*record)) {
            out.why = "no se pudo cargar 'XMLCV.StampDocumentRequest.xml' para la consulta de estado";
            return out;
        }
        const std::string text = SendStatusQuery(d, profile, engine, CancellationBaseUrl(engine, profile.queryBase),
                                                 *record, kStatusQueryAction, StatusExpressionOf(d), mark);
        auto status = XmlDocument::Create();
        if (text.empty()) {
            out.why = "la consulta de estado no trajo respuesta";
        } else if (Left(text, 5) == "ERROR") {
            out.why = "la consulta de estado respondió '" + Left(text, 200) + "'";
        } else if (!status->loadXML(text)) {
            out.why = "la respuesta de la consulta de estado no es XML";
        } else {
            out.answer = status;
            out.state = AnswerNamesOtherUuid(*status, d.RespuestaCFDIFolioFiscal) ? HeldCancellation::Unknown
                                                                                : HeldCancellationIn(*status);
            if (out.state == HeldCancellation::Unknown) {
                const std::string message = AnswerElement(*status, "StatusMessage");
                out.why = "la consulta de estado no dice dónde está el CFDI (StatusId " +
                          Trim(AnswerElement(*status, "StatusId")) + (message.empty() ? "" : ", '" + message + "'") + ")";
            }
        }
    } catch (const std::exception& e) {
        out.why = std::string("la consulta de estado falló: ") + e.what();
    }
    if (out.state == HeldCancellation::Unknown) mark("sin respuesta: " + out.why);
    return out;
}

// Records the cancellation a status query reports (StatusId 3): cancelled,
// without an error, on the date the service gives (the query's, else that of
// the answer that led to it), with the approval status of how it says it
// was cancelled and the reason and replacing UUID it holds. The request's
// date stays the one the host holds for a request in process (the
// receiver's answer or the 72 hours ended it); otherwise the request is
// known only by its cancellation, and takes that date: never the host's
// clock. A word it does not give (how, the reason) leaves the document's.
// False, with nothing recorded, when the service gives no date.
template <class Doc>
bool RecordHeldCancellation(Doc& d, XmlDocument& status, XmlDocument* answer) {
    DateValue date{};
    if (!CancellationDateIn(status, date) && !(answer && CancellationDateIn(*answer, date))) return false;
    d.CFDStatusCancelledID = 3;
    d.RespuestaDateCancelled = date;
    d.RespuestaError.clear();
    if constexpr (requires { d.CFDCancelApprovalStatusID; d.CFDCancelRequestedOn; }) {
        if (d.CFDCancelRequestedOn.days == 0 || d.CFDCancelApprovalStatusID != 2) d.CFDCancelRequestedOn = date;
        const std::string how = AnswerElement(status, "Cancellation_CancellationStatus");
        if (!how.empty()) d.CFDCancelApprovalStatusID = ApprovalOfCancellation(how);
    }
    StoredReason held;
    if (HeldReasonIn(status, held) || (answer && HeldReasonIn(*answer, held))) HoldReason(d, held);
    return true;
}

// What RecordCancelledBefore gives: whether the cancellation was recorded,
// whether the service's word could not be had (and why), and the
// acknowledgement the answer or the status query carries ("" for none).
struct CancelledBefore {
    bool recorded = false;
    bool awaiting = false;
    std::string why;
    std::string responseValue;
};

// The service says this UUID was cancelled before ("202 - UUID Previamente
// cancelado": a cancellation whose answer the host never got): its status
// query decides. A query that says the CFDI is cancelled has it recorded
// (RecordHeldCancellation). One that says it is not (valid, in process,
// rejected) records nothing: the caller treats the answer as the refusal it
// is. A query that gives no usable answer records nothing either: the
// service's word cannot be had (`awaiting`).
template <class Doc>
CancelledBefore RecordCancelledBefore(Doc& d, const CancellationProfile& profile, IHostEngine& engine,
                                      XmlDocument& answer) {
    CancelledBefore out;
    const StatusWord word = AskStatus(d, profile, engine);
    if (word.state == HeldCancellation::Cancelled) {
        if (!RecordHeldCancellation(d, *word.answer, &answer)) {
            out.awaiting = true;
            out.why = "la consulta de estado dice que está cancelado, pero no da la fecha";
            return out;
        }
        out.recorded = true;
        out.responseValue = AnswerElement(answer, "ResponseValue");
        if (out.responseValue.empty()) out.responseValue = AnswerElement(*word.answer, "ResponseValue");
        return out;
    }
    if (word.state == HeldCancellation::Unknown) {
        out.awaiting = true;
        out.why = word.why;
        return out;
    }
    LogActivity(std::string(profile.cancelPrefix) + "estado no cancelado: StatusId " +
                AnswerElement(*word.answer, "StatusId") + " " + AnswerElement(*word.answer, "Cancellation_State"));
    return out;
}

// What a request refused because another one is in process leaves.
struct InProcessWord {
    bool result = false;
    std::string acknowledgement; // the acknowledgement's name ("" none)
    std::string responseValue;   // and its content
};

// The service refused this run's request because one it took before awaits
// the receiver ("en espera de aceptación"), or took it without a date: the
// request the service holds is told by its status query. In process: 4 (2),
// with the reason, replacing UUID and request date the service holds;
// cancelled meanwhile: recorded as such; any other word, or none, records
// nothing (AwaitServiceWord). A document the host already held in process
// keeps answering false, as the refusal it is.
template <class Doc>
InProcessWord LearnRequestInProcess(Doc& d, const CancellationProfile& profile, IHostEngine& engine,
                                    XmlDocument& answer, int16_t known) {
    InProcessWord out;
    const StatusWord word = AskStatus(d, profile, engine);
    const std::string refusal = "el servicio respondió '" + AnswerElement(answer, "StatusMessage") + "' y ";
    if (word.state == HeldCancellation::InProcess) {
        d.CFDStatusCancelledID = 4;
        if constexpr (requires { d.CFDCancelApprovalStatusID; d.CFDCancelRequestedOn; }) {
            d.CFDCancelApprovalStatusID = 2;
            DateValue requested{};
            if (AnswerDate(*word.answer, "CertificationDate", requested)) d.CFDCancelRequestedOn = requested;
        }
        StoredReason held;
        if (HeldReasonIn(*word.answer, held)) HoldReason(d, held);
        if (known != 4) {
            out.acknowledgement = AcknowledgementName("ENPROCESO", d.Receptor_RFC, d.RespuestaCFDIFolioFiscal);
            out.responseValue = AnswerElement(answer, "ResponseValue");
            if (out.responseValue.empty()) out.responseValue = AnswerElement(*word.answer, "ResponseValue");
            out.result = true;
        }
    } else if (word.state == HeldCancellation::Cancelled) {
        if (RecordHeldCancellation(d, *word.answer, nullptr)) {
            out.acknowledgement = AcknowledgementName("CANCELADO", d.Receptor_RFC, d.RespuestaCFDIFolioFiscal);
            out.responseValue = AnswerElement(*word.answer, "ResponseValue");
            out.result = true;
        } else {
            AwaitServiceWord(d, known, refusal + "la consulta de estado dice que está cancelado, pero no da la fecha");
        }
    } else if (word.state == HeldCancellation::Unknown) {
        AwaitServiceWord(d, known, refusal + word.why);
    } else {
        // The refusal and the query disagree (no request, or one rejected):
        // the next run asks again.
        AwaitServiceWord(d, known,
                         refusal + "la consulta de estado dice '" +
                             AnswerElement(*word.answer, "Cancellation_CancellationStatus") +
                             AnswerElement(*word.answer, "Cancellation_State") + "'");
    }
    return out;
}

// `WSCancelarConAceptacion`: the cancellation under the authority's procedure
// in which the receiver may have to accept it.
template <class Doc>
bool CancelWithAcceptance(Doc& d, const CancellationProfile& profile) {
    const std::string prefix = profile.cancelPrefix;
    auto mark = [&prefix](const std::string& text) { LogActivity(prefix + text); };
    // The state the host recorded from the service's earlier word, as loaded.
    const int16_t known = d.CFDStatusCancelledID;
    ForgetServiceWord(d);
    const CancelTokenKind& kind = d.DocumentType == 83 ? *profile.retentionToken : *profile.token;
    SignedToken signedToken = SignCancelToken(d, profile, profile.withAcceptanceBase, kind, ContainerCheck::ErrorText);
    if (!signedToken.ok) {
        KeepKnownState(d, known);
        return false;
    }
    const std::shared_ptr<IHostEngine> engine = signedToken.engine;
    try {
        RefreshCancelTotal(d, *engine);
    } catch (const std::exception&) {
        // the document's own total stands
    }
    const std::string expression = PrintedExpression(d.Emisor_RFC, d.Receptor_RFC, d.Total, d.RespuestaCFDIFolioFiscal);
    mark("14");
    auto dom = XmlDocument::Create();
    const bool parsed = SendCancellation(d, profile, signedToken, &expression, mark, *dom);
    const int16_t status = parsed ? AnswerStatusId(*dom) : int16_t{0};
    mark("statusId=" + std::to_string(status));

    bool result = false;
    std::string acknowledgement;
    std::string responseValue = parsed ? AnswerElement(*dom, "ResponseValue") : std::string();
    const std::string statusMessage = parsed ? AnswerElement(*dom, "StatusMessage") : std::string();
    // The service's date of what it did with this request: its acknowledgement's
    // date, else the answer's CertificationDate. Never the host's clock: an
    // answer without a date is settled by the status query, as a lost one is.
    DateValue serviceDate{};
    const bool dated = (status == 3 || status == 4) &&
                       (AcknowledgementDate(responseValue, serviceDate) ||
                        AnswerDate(*dom, "CertificationDate", serviceDate));
    switch (status) {
    case 3:
        if (!dated) {
            CancelledBefore held = RecordCancelledBefore(d, profile, *engine, *dom);
            if (held.recorded) {
                responseValue = held.responseValue;
                acknowledgement = AcknowledgementName("CANCELADO", d.Receptor_RFC, d.RespuestaCFDIFolioFiscal);
                result = true;
            } else {
                AwaitServiceWord(d, known,
                                 "el servicio respondió que lo canceló sin dar la fecha y " +
                                     (held.awaiting ? held.why : std::string("la consulta de estado no dice que esté cancelado")));
            }
            break;
        }
        d.CFDStatusCancelledID = 3;
        d.CFDCancelApprovalStatusID = 1;
        // Cancelled without acceptance: the request and the cancellation are one event.
        d.CFDCancelRequestedOn = serviceDate;
        d.RespuestaDateCancelled = serviceDate;
        HoldRequestedReason(d, dom.get());
        acknowledgement = AcknowledgementName("CANCELADO", d.Receptor_RFC, d.RespuestaCFDIFolioFiscal);
        result = true;
        break;
    case 4:
        if (AnswerElement(*dom, "Cancellation_IsCancellable").find("No Cancelable") != std::string::npos) {
            d.CFDStatusCancelledID = 6;
            d.CFDCancelApprovalStatusID = 6;
            d.RespuestaError = "No Cancelable";
        } else if (!dated) {
            InProcessWord word = LearnRequestInProcess(d, profile, *engine, *dom, known);
            result = word.result;
            acknowledgement = std::move(word.acknowledgement);
            responseValue = std::move(word.responseValue);
        } else {
            d.CFDStatusCancelledID = 4;
            d.CFDCancelApprovalStatusID = 2;
            d.CFDCancelRequestedOn = serviceDate;
            HoldRequestedReason(d, dom.get());
            acknowledgement = AcknowledgementName("ENPROCESO", d.Receptor_RFC, d.RespuestaCFDIFolioFiscal);
            result = true;
        }
        break;
    case -1: {
        const bool waitsForReceiver = statusMessage.find(kInProcessMessage) != std::string::npos;
        CancelledBefore before;
        if (known == 3) {
            // A cancellation already recorded is never turned into a failure.
            d.RespuestaError = statusMessage;
        } else if (SaysCancelledBefore(*dom, d.RespuestaCFDIFolioFiscal) &&
                   ((before = RecordCancelledBefore(d, profile, *engine, *dom)).recorded || before.awaiting)) {
            if (before.recorded) {
                // The service cancelled it in an exchange whose answer never came.
                responseValue = before.responseValue;
                acknowledgement = AcknowledgementName("CANCELADO", d.Receptor_RFC, d.RespuestaCFDIFolioFiscal);
                result = true;
            } else {
                AwaitServiceWord(d, known, "el servicio respondió '" + statusMessage + "' y " + before.why);
            }
        } else if (waitsForReceiver && statusMessage.find("No Cancelable") == std::string::npos) {
            InProcessWord word = LearnRequestInProcess(d, profile, *engine, *dom, known);
            result = word.result;
            acknowledgement = std::move(word.acknowledgement);
            responseValue = std::move(word.responseValue);
        } else if (known == 4) {
            // This run's request was refused: the request the service holds
            // stands as the host recorded it, and the refusal is named.
            AwaitServiceWord(d, known, "el servicio respondió '" + statusMessage + "'");
        } else if (statusMessage.find("No Cancelable") != std::string::npos) {
            d.CFDStatusCancelledID = 6;
            d.CFDCancelApprovalStatusID = 6;
            d.RespuestaError = "No Cancelable";
        } else {
            d.CFDStatusCancelledID = -1;
            d.RespuestaError = statusMessage;
        }
        break;
    }
    case 0:
        // No answer, or one that does not say what the service did with the
        // request: the request may be held (a lost answer), so it awaits the
        // service's word, which the next run asks for.
        AwaitServiceWord(d, known,
                         !parsed ? std::string("el servicio de cancelación no dio una respuesta que se pueda leer")
                                 : "el servicio de cancelación respondió sin estado (StatusId 0" +
                                       (statusMessage.empty() ? std::string() : ", '" + statusMessage + "'") + ")");
        break;
    default:
        break;
    }

    if (!acknowledgement.empty() && !responseValue.empty()) KeepAcknowledgement(prefix, acknowledgement, responseValue);
    ReportCancellationUse(*engine);
    return result;
}

// ---- Cancellation without acceptance --------------------------------------------------------------------------------

// `WSCancelarSinAceptacion`: the earlier exchange, which knows refusal and
// cancellation. Only StatusId 3, or the word that the UUID was cancelled
// before, marks the document cancelled: an empty or unreadable answer,
// StatusId 0, "rejected" (5) and unknown codes are failures, and "in
// process" (4) stays in process.
template <class Doc>
bool CancelWithoutAcceptance(Doc& d, const CancellationProfile& profile) {
    const std::string prefix = profile.cancelPrefix;
    auto mark = [&prefix](const std::string& text) { LogActivity(prefix + text); };
    const int16_t known = d.CFDStatusCancelledID;
    ForgetServiceWord(d);
    // Sent again for a document the service already reported cancelled (3)
    // or in process (4): a failure of the exchange or a refusal ("en espera
    // de aceptación"; "Previamente cancelado" once cancelled) keeps that
    // state. A cancellation stays cancelled; a request in process stays in
    // process ("en espera de aceptación" is the service saying so), and any
    // other failure or refusal fails the run naming why, as a request that
    // awaits the service's word (so the row keeps the failure and the driver
    // counts none). Only the receiver's rejection (5) ends a cancellation in
    // process, and "Previamente cancelado" makes it cancelled, as it does
    // whatever the document held.
    const bool keepKnown = known == 3 || known == 4;
    auto failed = [&](int16_t answered = 0) {
        if (!keepKnown || d.CFDStatusCancelledID == 3) return;
        if (known == 3) {
            d.CFDStatusCancelledID = 3;
        } else if (d.CFDStatusCancelledID == -1 && answered == -1 &&
                   d.RespuestaError.find(kInProcessMessage) != std::string::npos) {
            // The service's word that the request still awaits the receiver: in process, no failure.
            d.CFDStatusCancelledID = known;
        } else if (d.CFDStatusCancelledID == -1 && answered != 5) {
            AwaitServiceWord(d, known,
                             answered == -1 ? "el servicio respondió '" + d.RespuestaError + "'"
                             : d.RespuestaError.empty() ? std::string("la solicitud no se envió")
                                                        : d.RespuestaError);
        }
    };
    SignedToken signedToken =
        SignCancelToken(d, profile, profile.withoutAcceptanceBase, *profile.token,
                        profile.withoutAcceptanceRefusesErrorContainer ? ContainerCheck::ErrorText
                                                                       : ContainerCheck::Missing);
    if (!signedToken.ok) {
        failed();
        return false;
    }
    const std::shared_ptr<IHostEngine> engine = signedToken.engine;
    mark("14");
    auto dom = XmlDocument::Create();
    const bool parsed = SendCancellation(d, profile, signedToken, nullptr, mark, *dom);
    bool present = false;
    const std::string statusText = parsed ? Trim(AnswerElement(*dom, "StatusId", &present)) : std::string();
    const int16_t status = parsed ? AnswerStatusId(*dom) : int16_t{0};
    mark("statusId=" + std::to_string(status));

    bool result = false;
    CancelledBefore before;
    DateValue date{};
    if (!parsed || !present || statusText.empty() || (status == 0 && statusText != "0")) {
        d.CFDStatusCancelledID = -1;
        d.RespuestaError = profile.noStatusIdText;
    } else if (status == -1 && known != 3 && SaysCancelledBefore(*dom, d.RespuestaCFDIFolioFiscal) &&
               ((before = RecordCancelledBefore(d, profile, *engine, *dom)).recorded || before.awaiting)) {
        if (before.recorded)
            result = true; // the service cancelled it in an exchange whose answer never came
        else
            AwaitServiceWord(d, known,
                             "el servicio respondió '" + AnswerElement(*dom, "StatusMessage") + "' y " + before.why);
    } else if (status == -1) {
        d.CFDStatusCancelledID = -1;
        d.RespuestaError = AnswerElement(*dom, "StatusMessage");
    } else if (status == 4) {
        d.CFDStatusCancelledID = 4;
        HoldRequestedReason(d, dom.get());
        result = profile.inProcessIsSuccess;
    } else if (status == 3 && AnswerDate(*dom, "CertificationDate", date)) {
        // The service's date of the cancellation.
        d.RespuestaDateCancelled = date;
        d.CFDStatusCancelledID = 3;
        HoldRequestedReason(d, dom.get());
        result = true;
    } else if (status == 3) {
        // Cancelled without a date: the status query gives it, never the host's clock.
        before = RecordCancelledBefore(d, profile, *engine, *dom);
        if (before.recorded)
            result = true;
        else
            AwaitServiceWord(d, known,
                             "el servicio respondió que lo canceló sin dar la fecha y " +
                                 (before.awaiting ? before.why : std::string("la consulta de estado no dice que esté cancelado")));
    } else {
        // 0 (a service error), 5 (rejected) and codes the exchange does not know.
        d.CFDStatusCancelledID = -1;
        const std::string message = AnswerElement(*dom, "StatusMessage");
        d.RespuestaError = !message.empty() ? message
                                            : "ERROR al llamar el servicio de cancelación (StatusId " +
                                                  std::to_string(status) + ")";
    }
    failed(status);
    ReportCancellationUse(*engine);
    return result;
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
    std::string container;
    try {
        engine = RequireQuindleLib();
        baseUrl = CancellationBaseUrl(*engine, profile.queryBase);
        const std::string criteria = "BusinessEntityID=" + std::to_string(engine->OwnedBusinessEntityID());
        auto data = engine->DataLayer();
        Settings().gFileCER = Str(data->DLookup("CSDFileCER", "orgBusinessEntityCFD", criteria));
        Settings().gFileKEY = Str(data->DLookup("CSDFileKEY", "orgBusinessEntityCFD", criteria));
        Settings().gCSDPassword = DecryptText(Str(data->DLookup("CSDPassword", "orgBusinessEntityCFD", criteria)));
        mark("1");
        KeyContainerExchange pfx =
            RequestKeyContainer(*engine, Settings().gFileKEY, Settings().gFileCER, Settings().gCSDPassword);
        if (!pfx.templateLoaded) {
            MsgBox(kPfxTemplateFailure, vbInformation, "WSCancelar");
            return {};
        }
        for (const char* m : {"5", "6", "7", "8", "9"}) mark(m);
        mark("Request=" + pfx.loggedRequest);
        mark("Response=" + MaskSecrets(pfx.answer));
        container = pfx.container;
    } catch (const std::exception& e) {
        MsgBox(e.what(), vbInformation, "SignXML");
        d.CFDStatusCancelledID = -1;
        d.RespuestaError = "Error al Firmar solicitud";
        return {};
    }
    if (container.find("ERROR") != std::string::npos) {
        d.CFDStatusCancelledID = -1;
        d.RespuestaError = container;
        return {};
    }
    if (container.empty()) {
        // Nothing to sign with: no signature is asked for.
        d.CFDStatusCancelledID = -1;
        d.RespuestaError = kNoKeyContainerText;
        return {};
    }
    mark("9");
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
    mark("response=" + sign.answer);
    mark("12");
    mark("13");
    // The service's refusal is no signed text: it is the document's error
    // ("ERROR: " and the reason, as the container's failure), never the result.
    if (sign.failed) {
        d.CFDStatusCancelledID = -1;
        d.RespuestaError = "ERROR: " + sign.failure;
        return {};
    }
    // Otherwise whatever "/string" holds is the result (an answer that is not XML gives "").
    return sign.signedText;
}

// ---- Status query --------------------------------------------------------------------------------------------------

inline std::string RequiredAnswerElement(XmlDocument& dom, const std::string& name) {
    bool present = false;
    std::string text = AnswerElement(dom, name, &present);
    if (!present) throw ComError(91, "El elemento '" + name + "' no existe en la respuesta", "WSCancelar");
    return text;
}

// `WSActualizarEstatusCancelacion`: where the cancellation of the stamped
// CFDI stands, recorded in the document's cancellation fields, with the
// authority's acknowledgement for an answer that says cancelled, in process
// or rejected. StatusId 3 alone is "cancelled".
template <class Doc>
bool QueryCancellationStatus(Doc& d, const CancellationProfile& profile) {
    auto mark = [](const std::string& text) { LogActivity("WSCancelar con Aceptación 3.3: " + text); };
    const bool keep = profile.statusKeepsStoredState;
    bool result = false;
    ForgetServiceWord(d);
    try {
        auto engine = RequireQuindleLib();
        const std::string baseUrl = CancellationBaseUrl(*engine, profile.queryBase);
        mark("0");
        if (!HandOverForIssuer(d, *engine, mark, DevelopmentRfc::Written, profile.tokenPassLimit,
                               keep ? TimeoutMark::ErrorOnly : TimeoutMark::CancelStatus))
            return false;
        auto record = XmlDocument::Create();
        if (!LoadRequestTemplate(*record)) {
            MsgBox("Error al cargar template de solicitud XML", vbInformation, "Load");
            return false;
        }
        const std::string answer =
            SendStatusQuery(d, profile, *engine, baseUrl, *record, d.Action, StatusExpressionOf(d), mark);
        if (Left(answer, 5) == "ERROR") {
            if (!keep) d.CFDStatusCancelledID = -1;
            d.RespuestaError = answer;
            return false;
        }
        auto dom = XmlDocument::Create();
        if (answer.empty() || !dom->loadXML(answer))
            throw ComError(-2147467259, "La respuesta del servicio de cancelación no es XML", "WSCancelar");
        const std::string statusText = Trim(RequiredAnswerElement(*dom, "StatusId"));
        int16_t status = 0;
        try {
            size_t used = 0;
            const long v = std::stol(statusText, &used);
            if (used != statusText.size() || v < -32768 || v > 32767) throw std::out_of_range("StatusId");
            status = static_cast<int16_t>(v);
        } catch (const std::exception&) {
            throw ComError(13, "StatusId no es un número: '" + statusText + "'", "WSCancelar");
        }
        if (status == 0 && keep) {
            // The service did not say where the CFDI stands.
            const std::string message = AnswerElement(*dom, "StatusMessage");
            d.RespuestaError = !message.empty() ? message : "ERROR al llamar el servicio de cancelación";
            return false;
        }
        const std::string state = RequiredAnswerElement(*dom, "Cancellation_State");

        if (status == -1) {
            // A refused query says nothing of a cancellation: with `keep` the
            // stored cancellation status stands.
            if (!keep) d.CFDStatusCancelledID = -1;
            d.RespuestaError = RequiredAnswerElement(*dom, "StatusMessage");
            if (d.RespuestaError.empty()) {
                d.RespuestaError = AnswerElement(*dom, "Cancellation_IsCancellable");
                if (d.RespuestaError.empty()) d.RespuestaError = "ERROR No hubo respuesta del servicio";
                if (state == "Vigente" && (d.RespuestaError == "Cancelable con aceptación" ||
                                           (profile.statusValidWithoutAcceptance &&
                                            d.RespuestaError == "Cancelable sin aceptación"))) {
                    d.CFDCancelApprovalStatusID = 0;
                    result = true;
                } else if (d.RespuestaError == "No Cancelable") {
                    d.CFDCancelApprovalStatusID = 6;
                }
            }
            return result;
        }
        std::string acknowledgement;
        d.CFDStatusCancelledID = status;
        d.RespuestaError.clear();
        if (status == 3) {
            acknowledgement = AcknowledgementName("CANCELADO", d.Receptor_RFC, d.RespuestaCFDIFolioFiscal);
            // The service's date of the cancellation, never the moment of asking.
            const std::string date = Replace(Left(RequiredAnswerElement(*dom, "CertificationDate"), 19), "T", " ");
            d.RespuestaDateCancelled = CDate(Variant(date));
            d.CFDCancelApprovalStatusID =
                ApprovalOfCancellation(RequiredAnswerElement(*dom, "Cancellation_CancellationStatus"));
        } else if (status == 4) {
            acknowledgement = AcknowledgementName("ENPROCESO", d.Receptor_RFC, d.RespuestaCFDIFolioFiscal);
            d.CFDCancelApprovalStatusID = 2;
        } else if (status == 5) {
            acknowledgement = AcknowledgementName("RECHAZADO", d.Receptor_RFC, d.RespuestaCFDIFolioFiscal);
            d.CFDCancelApprovalStatusID = 5;
        }
        // The request the answer is about is the one the service holds: its
        // reason and replacing UUID, when the answer names them.
        StoredReason held;
        if ((status == 3 || status == 4 || status == 5) && HeldReasonIn(*dom, held)) HoldReason(d, held);
        result = true;
        // The state the authority reported stands even when its acknowledgement
        // is missing or cannot be kept: a known cancellation never turns into -1.
        const std::string responseValue = AnswerElement(*dom, "ResponseValue");
        if (!acknowledgement.empty()) KeepAcknowledgement("WSCancelar con Aceptación 3.3: ", acknowledgement, responseValue);
    } catch (const std::exception& e) {
        MsgBox(e.what(), vbInformation, "WSCancelar");
        if (!keep) d.CFDStatusCancelledID = -1;
        d.RespuestaError = "Error al llamar el Webservice de cancelación";
    }
    return result;
}

// ---- Answers to cancellation requests ------------------------------------------------------------------------------

inline std::string AnswerRequestDate() { return Replace(FormatDate(Now(), "yyyy-mm-dd hh:nn:ss"), " ", "T"); }

// Shared by both forms after the signing: the request, its post and the
// reading of a confirmed answer. `log` writes the form's checkpoints.
// Raises on the failures the caller's handler takes.
// `alreadyAnswered`, when given, tells whether the service answered 1002 (it
// holds an answer to the request already).
template <class Doc>
bool SendAnswer(Doc& d, IHostEngine& engine, const CancellationProfile& profile, const std::string& baseUrl,
                const std::string& signedText, const std::string& prefix, bool* alreadyAnswered) {
    auto log = [&prefix](const std::string& t) { LogActivity(prefix + t); };
    auto record = XmlDocument::Create();
    if (!LoadRequestTemplate(*record)) {
        MsgBox("Error al cargar archivo 'XMLCV.StampDocumentRequest.xml'", vbInformation, "WSCancelar");
        return false;
    }
    log("14");
    FillCommon(*record, engine, "CANCELAR_RESPONDER_CANCELACION", std::to_string(d.DocumentID),
               d.FinancialOperationID > 0, d.RespuestaCFDIFolioFiscal);
    SetRequestElement(*record, "Document", signedText);
    SetRequestElement(*record, "DocumentType", UCase(d.DocumentTypeName()));
    SetRequestElement(*record, "CancellationParameters", Base64OfAnsi(AnswerParameters(d.Emisor_RFC)));
    DevelopmentToken(*record);
    log("15");
    std::string body = StampRequestText(*record);
    const std::string answer =
        engine.GetWSResponse(baseUrl + profile.endpoints.processPath, body, profile.endpoints.contentType);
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
        // The service's date of the answer is its acknowledgement's; an
        // acknowledgement without one leaves it to the caller to ask.
        DateValue answered{};
        if (AcknowledgementDate(responseValue, answered)) d.RespuestaDateCancelled = answered;
        KeepAcknowledgement(prefix, "Acuse_AceptacionRechazo_" + d.RespuestaCFDIFolioFiscal + ".XML", responseValue);
        return true;
    }
    if (alreadyAnswered) *alreadyAnswered = Trim(code) == "1002";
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
        log("1");
        if (!HandOverForIssuer(d, *engine, log, DevelopmentRfc::Untouched, profile.tokenPassLimit)) return false;
        std::string text = request(*engine);
        const std::string before = d.RespuestaError;
        const std::string signedText = d.SignXML(text);
        if (signedText.empty()) {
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
        MsgBox(e.what(), vbInformation, "WSCancelar");
        d.CFDStatusCancelledID = -1;
        d.RespuestaError = "Error al llamar el Webservice de Aceptación o Rechazo";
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
// reason in `RespuestaError`.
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
        const std::string text = SendStatusQuery(d, profile, *engine, CancellationBaseUrl(*engine, profile.queryBase),
                                                 *record, kStatusQueryAction, expression, mark);
        auto status = XmlDocument::Create();
        if (text.empty() || Left(text, 5) == "ERROR" || !status->loadXML(text) ||
            AnswerNamesOtherUuid(*status, d.RespuestaCFDIFolioFiscal)) {
            d.RespuestaError = text.empty() ? "la consulta de estado no trajo respuesta"
                                            : "la consulta de estado no dio una respuesta que se pueda leer";
            return HeldAnswer::Unknown;
        }
        const int16_t id = AnswerStatusId(*status);
        const bool accepted =
            id == 3 && AnswerElement(*status, "Cancellation_CancellationStatus") == "Cancelado con aceptación";
        if (accepted || id == 5) {
            DateValue date{};
            if (!CancellationDateIn(*status, date)) {
                d.RespuestaError = "la consulta de estado no da la fecha de la respuesta";
                return HeldAnswer::Unknown;
            }
            d.RespuestaDateCancelled = date;
            return accepted ? HeldAnswer::Accepted : HeldAnswer::Rejected;
        }
        if (id == 3 || id == 4 || (id == -1 && AnswerElement(*status, "Cancellation_State") == "Vigente"))
            return HeldAnswer::None;
        const std::string message = AnswerElement(*status, "StatusMessage");
        d.RespuestaError = "la consulta de estado no dice dónde está la solicitud (StatusId " +
                           Trim(AnswerElement(*status, "StatusId")) + (message.empty() ? "" : ", '" + message + "'") + ")";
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
// answer (1002: the answer of an earlier run whose confirmation was lost),
// the answer it holds is learnt and handed back in `accept`.
template <class Doc>
bool AcceptOrRejectRequest(Doc& d, const CancellationProfile& profile, bool& accept) {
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
    return LearnHeldAnswer(d, profile, accept);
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
