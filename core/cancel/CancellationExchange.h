#pragma once
// The pieces of a cancellation exchange with the maker's services that every
// CFDI version shares (each version passes its own token kind, endpoints and
// base address): the key-container (PFX) and signature exchanges, the
// authority's cancellation token and printed expression, the answer of a
// cancellation request, reading the service's answer record, the outcome of
// a cancellation answer and the acknowledgement files.
//
// Secrets: the key file, its password, the key container and its password
// live only in memory. No request is written to a scratch file, and the
// texts these helpers give for a log have every secret replaced by "***".
//
// What the services answer is another side's bytes (ForeignBytes) from the
// post to the sink: every field read out of an answer stays one, and
// becomes text for a row, a log or the screen only through the seam.
#include "platform/runtime/ForeignBytes.h"
#include "platform/runtime/Uuid.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace fiscora::cancel {
class KeyContainerHold;
} // namespace fiscora::cancel

namespace fiscora {

class IHostEngine;
class XmlDocument;

// ---- Constants ------------------------------------------------------------------------------

// The password the maker's tools service protects every key container with.
inline constexpr const char* kKeyContainerPassword = "Hb4t8#k-5qw29zd";
// The authority's cancellation namespace (tokens and answers to requests).
inline constexpr const char* kCancellationNamespace = "http://cancelacfd.sat.gob.mx";
// The authority's retention cancellation namespace (the 3.x retention token).
inline constexpr const char* kRetentionCancellationNamespace = "http://cancelaretenciones.sat.gob.mx";
// The outside certification provider that sends the answers to requests.
inline constexpr const char* kRequestSenderRfc = "MAS0810247C0";
inline constexpr const char* kPfxTemplate = "XMLCV.CreatePfxFileRequest.xml";
inline constexpr const char* kSignTemplate = "XMLCV.FileSignatureRequest.xml";
inline constexpr const char* kCancelToken40Template = "XMLSAT.CancelToken40.xml";
inline constexpr const char* kRetentionCancelTokenTemplate = "XMLSAT.Retention20CancelToken.xml";
// The 3.x tokens (3.2, and 3.3's retentions): Folios/UUID as text, no reason.
inline constexpr const char* kCancelToken3xTemplate = "XMLSAT.CancelToken.xml";
inline constexpr const char* kRetentionCancelToken3xTemplate = "XMLSAT.RetentionCancelToken.xml";

// ---- Where a version's cancellation requests go ----------------------------------------------

// The base address of a cancellation exchange.
enum class CancellationBase {
    StampingService40, // the engine's stamping service (4.0)
    ChosenBySetting,   // the 3.x base the host setting "Cancelacion" chooses
    FixedStamping,     // the maker's fixed stamping address, whatever "Cancelacion" says
};
std::string CancellationBaseUrl(IHostEngine& engine, CancellationBase base);

// The paths under the base address and the content type of every post but
// the key container's (which always goes to the tools service as "text/xml").
struct CancellationEndpoints {
    const char* signPath;
    const char* processPath;
    const char* contentType;
};
inline constexpr CancellationEndpoints kCancellationEndpoints40{"cfdi/Sign", "cfdi/Stamp", "application/xml"};
inline constexpr CancellationEndpoints kCancellationEndpoints3x{"ElectronicInvoicingRestService.svc/Sign",
                                                                "ElectronicInvoicingRestService.svc/Document/Process",
                                                                "text/xml"};

// The engine's word that the service at `url` let an earlier request of this
// run go unanswered, so that nothing more is sent to it: the text names the
// service ("" when it answered, or the engine keeps no such record).
std::string UnansweredServiceText(IHostEngine& engine, const std::string& url);
// What a request to `url` that raised `what` says when the service's time ran
// out (on this request or an earlier one of the run): "Tiempo agotado: " and
// the engine's text naming the service; "" for any other failure.
std::string TimedOutRequestText(IHostEngine& engine, const std::string& url, const std::string& what);

// Posts a request record's text to base + processPath. A failing post gives
// an empty answer (the caller reads it as "no StatusId"), and `failure`, when
// given, says why: a request that ran past its time as "Tiempo agotado ..."
// (the engine then names the service it leaves alone), any other failure
// (an HTTP 500, a refused connection) by the engine's own text.
ForeignBytes PostCancellationRequest(IHostEngine& engine, const std::string& baseUrl,
                                     const CancellationEndpoints& endpoints, const std::string& body,
                                     std::string* failure = nullptr);

// ---- Key container and signature --------------------------------------------------------------

// The tools service's key-container address: the tools base ("http://host/Pelmora.Tools/",
// the one the remote query uses) followed by "SecurityService.svc/GetPfx".
std::string KeyContainerAddress();

struct KeyContainerExchange {
    bool templateLoaded = false;
    std::string loggedRequest;   // the request with the key, its password and the certificate masked
    ForeignBytes answer;         // the service's answer (holds the container: never log it)
    std::string container;       // the "/string" text: the container, or the service's failure text
};
// Builds the key-container request from the template beside the component
// (key file, its name, the password's Windows-1252 bytes and the certificate,
// each in Base64) and posts it as "text/xml". A template that does not load
// gives templateLoaded false and nothing is sent. A key or certificate file
// that cannot be read and a failing post raise. The container received is
// held by `hold` (registered with the scrubber until the exchange that owns
// `hold` ends).
KeyContainerExchange RequestKeyContainer(IHostEngine& engine, const std::string& keyPath,
                                         const std::string& cerPath, const std::string& password,
                                         cancel::KeyContainerHold& hold);

struct SignatureExchange {
    bool templateLoaded = false;
    std::string loggedRequest;   // the request with the container and its password masked
    ForeignBytes answer;         // the answer ("" when the post failed)
    ForeignBytes signedText;     // the "/string" text of an XML answer: sent on, never shown
    bool failed = false;         // a plain "ERROR: reason" answer, or a "/string" beginning "ERROR:"
    ForeignBytes failure;        // the reason (from the eighth character)
    std::string callFailure;     // the web client's words when the post raised ("" otherwise)
};
// Posts the signature request (the text to sign as Base64 of its Windows-1252
// bytes, the container, the fixed container password) to `baseUrl` + the
// endpoints' sign path under their content type. A failing post counts as an
// empty answer.
SignatureExchange RequestSignature(IHostEngine& engine, const std::string& baseUrl,
                                   const CancellationEndpoints& endpoints, const std::string& xmlToSign,
                                   const std::string& container);

// The text with the content of every element that carries a secret (key
// file, passwords, key container, service token) replaced by "***".
std::string MaskSecrets(const std::string& text);
// Removes every "ERROR: " from the text.
std::string WithoutErrorPrefix(std::string text);
// A text the key-container or signing service gave (its failure's words),
// fit for a row, a log or the screen: the secrets' elements masked as
// MaskSecrets does, `container` and every long Base64 run (a key container,
// a key: never words a person reads) replaced by "***", then through the
// seam (ServiceSaid) as one line of at most kForeignLineLimit characters. A
// careless service may quote what it was sent in its failure.
std::string WithoutKeyMaterial(const std::string& text, const std::string& container = {});
std::string WithoutKeyMaterial(const ForeignBytes& text, const std::string& container = {});
// What the activity log keeps of the key-container or signing service's
// answer, never the answer whole: a plain "ERROR: " failure or a "/string"
// failure as its words (WithoutKeyMaterial); a container as
// "<string>***</string>"; a signed text through the seam; anything else (no
// answer, not XML, XML of another shape) described, not quoted. A signed
// text is described by its size alone: it is sent on, and a careless signer
// may have put anything in it.
std::string KeyServiceAnswerToLog(const ForeignBytes& answer, const std::string& container = {});
// Whether `text` is Base64 alone (line breaks allowed), and not empty.
bool IsBase64Only(const std::string& text);
// Whether a key-container answer is the service's failure rather than a
// container: it says "ERROR" and is not Base64 alone (a container's Base64
// may spell those letters by chance, and is never a failure to show).
bool IsContainerFailure(const std::string& answer);

// ---- Cancellation token and printed expression ----------------------------------------------------

// "YYYY-MM-DDTHH:NN:SS" of a certification date text ("2025-02-19T10:00:00"
// or with a blank); raises 13 when it is not a date-time.
std::string TokenDate(const std::string& certificationDate);

// The two forms of the authority's cancellation token.
enum class CancelTokenForm {
    FolioAttributes, // 4.0 and 3.3: Folio with the attributes UUID, Motivo and FolioSustitucion
    UuidText,        // 3.2 (and 3.3's retentions): the UUID as the text of Folios/UUID; no reason
};
// One token template and how it is read and filled.
struct CancelTokenKind {
    const char* templateName;
    // Bound to the prefix "sat" for the selections; nullptr: the elements are
    // found by their plain names.
    const char* selectionNamespace;
    CancelTokenForm form;
    // The message shown when the template does not load.
    const char* loadFailure;
};
// The CFDI's token with its reason and replacing UUID: 4.0's, and 3.3's too.
inline constexpr CancelTokenKind kCancelToken40{kCancelToken40Template, kCancellationNamespace,
                                                CancelTokenForm::FolioAttributes,
                                                "Error al cargar el archivo 'XMLSAT.CancelToken40.xml' para la cancelación"};
inline constexpr CancelTokenKind kRetentionCancelToken20{
    kRetentionCancelTokenTemplate, nullptr, CancelTokenForm::FolioAttributes,
    "Error al cargar el archivo 'XMLSAT.Retention20CancelToken.xml' para la cancelación (retención)"};
inline constexpr CancelTokenKind kCancelToken3x{kCancelToken3xTemplate, kCancellationNamespace, CancelTokenForm::UuidText,
                                                "Error al cargar el archivo 'XMLSAT.CancelToken.xml' para la cancelación"};
inline constexpr CancelTokenKind kRetentionCancelToken3x{
    kRetentionCancelToken3xTemplate, kRetentionCancellationNamespace, CancelTokenForm::UuidText,
    "Error al cargar el archivo 'XMLSAT.RetentionCancelToken.xml' para la cancelación (retención)"};

struct CancelTokenValues {
    std::string fecha;           // TokenDate of the certification date
    std::string rfcEmisor;
    std::string uuid;
    std::string motivo;          // 4.0: written also when empty
    std::string sustitucion;     // 4.0: the attribute is removed when empty
};
// Loads the kind's template from the component's folder into `token` and
// binds its selection namespace. False when the template does not load.
bool LoadCancelToken(XmlDocument& token, const CancelTokenKind& kind);
// Fills the loaded token: Fecha and RfcEmisor on Cancelacion, then the UUID
// in the kind's form (4.0 also the reason and the replacing UUID). A template
// without the Cancelacion element or the UUID's element raises.
void FillCancelToken(XmlDocument& token, const CancelTokenKind& kind, const CancelTokenValues& values);

// The amount the authority holds for the CFDI, as the printed expression
// carries it: 0 for a payment receipt and for a transfer (their CFDI total
// is 0), otherwise the document's total.
bool CfdiTotalIsZero(int32_t documentType, int32_t financialOperationId);
// The total with at least two and at most six decimals ("0.00####").
std::string ExpressionTotal(double total);
// "<expresionImpresa><re>RE</re><rr>RR</rr><tt>TT</tt><id>UUID</id></expresionImpresa>",
// both RFCs upper-cased and escaped, the UUID escaped.
std::string PrintedExpression(const std::string& re, const std::string& rr, double total, const std::string& uuid);

// ---- Answer to a cancellation request ---------------------------------------------------------------

// The start tag's form chosen by the host setting "Cancelacion".
enum class AnswerRequestForm { Sat, Pac, Default, ForUuid };
AnswerRequestForm AnswerRequestFormOf(const std::string& setting);
// The authority's SolicitudAceptacionRechazo text, on one line (the RFC and
// the UUID escaped).
std::string AcceptRejectRequest(AnswerRequestForm form, const std::string& fecha, const std::string& rfcReceptor,
                                const std::string& uuid, const std::string& respuesta);
// "<respuestaCancelacion><re>RFC</re></respuestaCancelacion>" (upper-cased, escaped).
std::string AnswerParameters(const std::string& rfc);

// ---- The service's answer record -----------------------------------------------------------------------

// The text of /StampDocumentResponse/<name>; `present` tells whether the element exists.
ForeignBytes AnswerElement(XmlDocument& answer, const std::string& name, bool* present = nullptr);
// What the activity log keeps of an answer of the cancellation service,
// never the answer whole: a plain "ERROR" failure as one line of its words;
// the documented answer as its StatusId and the service's named fields
// (StatusMessage, the Cancellation_ words, its dates, Uuid), each one line
// past the seam, and the size of what it carries (an acknowledgement, a
// list); anything else described by kind and size.
std::string CancellationAnswerToLog(const ForeignBytes& answer);
// StatusId as a 16-bit integer; 0 when missing, empty or not a number.
int16_t AnswerStatusId(XmlDocument& answer);
// Whether the answer is about another CFDI than `uuid`: its StatusMessage,
// its Uuid element or the acknowledgement it carries names another UUID.
bool AnswerNamesOtherUuid(XmlDocument& answer, const std::string& uuid);

// ---- Acknowledgement files -------------------------------------------------------------------------------

// Writes the decoded acknowledgement (the decoded bytes and CR LF) as `name`
// in the acknowledgement folder, replacing an older file. Nothing when the
// Base64 text is empty. Raises on a name holding "\", "/" or ".." (nothing is
// written), Base64 that is not valid or a write failure.
void WriteAcknowledgement(const std::string& name, const ForeignBytes& responseValue);
// "Acuse_CANCELADO_", "Acuse_ENPROCESO_", "Acuse_RECHAZADO_" + receiver + "_" + UUID + ".XML",
// the receiver and the UUID as stored.
std::string AcknowledgementName(const std::string& kind, const std::string& receiverRfc, const std::string& uuid);

} // namespace fiscora
