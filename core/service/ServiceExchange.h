#pragma once
// Room core/service/: how the component talks to the maker's services. The
// request record a stamp, a cancellation and a status query carry (this
// header), the service token's hand-over and masking, the texts that travel
// as Base64, the stamp answer's classes, the JSON reader of the answers and
// the additional-resources request (AdditionalResources). It may include
// core/common/ only.
//
// The records of every exchange with the maker's stamping service, shared by
// the CFDI 4.0, 3.3 and 3.2 document classes (their differences are the
// values they put in): the `StampDocumentRequest` record and its text, the
// `StampDocumentResponse` record and how an answer is classified, the
// service-token hand-over with the host, and the XML texts that travel as
// Base64 in both records.
//
// Tokens: the request text carries the service token. It is never written to
// a file or a log; `MaskServiceToken` gives the text to log.
#include "platform/runtime/ForeignBytes.h"
#include "platform/runtime/Variant.h"
#include "platform/xml/ForeignXml.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace fiscora {

class XmlDocument;
class IHostEngine;

// ---- The request record ----------------------------------------------------------

// The empty record: 22 empty elements in their fixed order, on one line.
extern const char* const kEmptyStampDocumentRequest;
// The template file of the interactive roads, in the component's folder.
inline constexpr const char* kStampRequestTemplate = "XMLCV.StampDocumentRequest.xml";

// The values a stamping exchange puts into the record. An element whose value
// is not set keeps the template's text.
struct StampRequestValues {
    std::string Action;
    std::string BusinessEntityId;
    std::string CancellationCfdiVersion;
    std::string Document;          // Base64 of the sealed XML (XmlTextToBase64)
    std::string DocumentId;
    std::string DocumentType;
    std::string GraphicRepresentationHtmlTemplate = "LOCAL";
    std::string HasPayments = "false";
    std::string PacId = "4";
    std::string SerialNumber;
    std::string SoftwareVersion;
    std::string TestMode;
    std::string Token;
    std::string UUID;              // set only when not empty
    std::string DemoMode;
};

// Sets the text of /StampDocumentRequest/<element>; raises when the record
// has no such element.
void SetRequestElement(XmlDocument& record, const std::string& element, const std::string& text);
// Fills the record: Addenda emptied, UUID when given, then every other value.
void FillStampRequest(XmlDocument& record, const StampRequestValues& values);
// The text posted: the record as the parser writes it, line breaks removed.
std::string StampRequestText(const XmlDocument& record);
// A record's text (xml()) with its line breaks removed, as StampRequestText
// posts it.
std::string StampRequestOneLine(std::string text);

// The record's text as FillStampRequest and xml() give it, from the record's
// slot template kept on this thread: `path` is the template file ("" for the
// inline record `kEmptyStampDocumentRequest`) and `source` the bytes it was
// read as (the inline record's text). Null when no template can be kept for
// that source (it does not load or lacks an element) or the values need the
// tree (a NUL character): the caller then fills a loaded record, which gives
// its own outcome.
std::optional<std::string> KeptStampRequestXml(const std::string& path, const std::string& source,
                                               const StampRequestValues& values);
// Whether a template for that very source is kept on this thread (or could
// be made now).
bool KeepStampRequestTemplate(const std::string& path, const std::string& source);
// The text with the content of every <Token> element replaced by "***", for
// logs. A text without a token element is returned unchanged.
std::string MaskServiceToken(const std::string& text);
// What the logs keep of a stamp call's answer: a plain "ERROR:" failure as
// one line of the service's words; the documented answer as its StatusId and
// the service's own fields (StatusMessage, ResponseValue, Uuid,
// CertificationDate), each one line past the seam (ServiceSaid); anything
// else described ("la respuesta del servicio no es un XML, 4,512 bytes"):
// the request carried the token, so the answer is never quoted whole.
std::string StampAnswerToLog(const ForeignBytes& answer);
// The stamp call's answer parsed once, for its log line and its
// classification: `tree` is none for "", for an "ERROR:" failure and for
// bytes that do not parse. The answer must outlive it.
struct ParsedStampAnswer {
    explicit ParsedStampAnswer(const ForeignBytes& answer);
    const ForeignBytes& answer;
    std::optional<ForeignXml> tree;
};
std::string StampAnswerToLog(const ParsedStampAnswer& answer);
// The same masked text appended to `out`.
void AppendMaskedServiceText(std::string& out, std::string_view text);

// "true"/"false" of the test-mode flag and of the demo mode (test mode on and
// test stamping off).
std::string TestModeText(int16_t testMode);
std::string DemoModeText(int16_t testMode, bool testStamping);

// ---- XML texts in Base64 -------------------------------------------------------

// The encoding named in the text's XML declaration ("" when none).
std::string DeclaredXmlEncoding(const std::string& xmlText);
// Base64 of the bytes of the encoding the text declares (UTF-8 when none or
// unknown; Windows-1252 for "windows-1252" and the ISO-8859-1 names).
std::string XmlTextToBase64(const std::string& xmlText);
// The text of Base64 XML bytes, decoded by the encoding they declare (bytes
// that are not valid UTF-8 are read as Windows-1252). Raises on Base64 that
// is not valid.
std::string XmlTextFromBase64(std::string_view base64);
// The text of XML bytes (a file's content), decoded the same way; a leading
// byte-order mark is dropped.
std::string XmlTextFromBytes(std::string bytes);

// ---- The answer record ---------------------------------------------------------

enum class StampOutcome {
    NoAnswer,  // empty answer
    Error,     // "ERROR:" text
    Stamped,   // StatusId 3
    Refused,   // any other StatusId
};

// The service's words (StatusMessage, ResponseValue) stay another side's
// bytes to their sink; the stamp's own fields are the stamp the document
// records once its stamped XML is checked to be its own.
struct StampAnswer {
    StampOutcome outcome = StampOutcome::NoAnswer;
    int16_t StatusId = 0;
    ForeignBytes StatusMessage;
    ForeignBytes ResponseValue;
    std::string Uuid;
    std::string CertificationDate;   // "T" made a blank, cut to 19 characters
    std::string CfdSeal;
    std::string SatCertificate;
    std::string SatSeal;
    std::string ComplementOriginalString;
    std::string BidimentionalCode;
    std::string CCP_BidimentionalCode;
    std::string CCP_FolioFiscal;
    std::string ExpeditionDate;      // as the service wrote it
    std::string DocumentXml;         // the stamped document (decoded)
    ForeignBytes AnswerXml;          // the whole answer as the parser writes it (refusals)
    // A stamped answer that gives back a stamp the service made before for
    // the same seal ("307 - Comprobante timbrado previamente").
    bool previouslyStamped = false;
};

// A refusal's ResponseValue (the address of the page that asks for a
// confirmation key) is kept past the seam in at most this many characters.
inline constexpr std::size_t kResponseValueLimit = 2048;
// The text a refused document keeps of the refusal, past the seam, in at most
// this many characters.
inline constexpr std::size_t kRefusalTextLimit = 8192;

// The answer's texts for the two failures without a record. The call's
// failure keeps the words hosts know it by; what failed follows them
// (": El servicio en ... respondió HTTP 500").
inline constexpr const char* kNoAnswerText = "No hubo respuesta al invocar el servicio Web";
inline constexpr const char* kStampCallErrorText = "Error al llamar el Webservice de timbrado";
inline constexpr const char* kTokenTimeoutText = "Error: Tiempo agotado. No se pudo obtener un token.";

// Classifies the answer text: "" -> NoAnswer; text beginning "ERROR:" (exact
// case) -> Error; otherwise it must be an XML record with a numeric StatusId
// (raises otherwise: the caller's error path). A stamp's fields are read and
// its DocumentXml decoded (raises when that fails).
StampAnswer ClassifyStampAnswer(const ForeignBytes& answer);
StampAnswer ClassifyStampAnswer(const ParsedStampAnswer& answer);

// ---- The stamped text ------------------------------------------------------------

// Puts the customer's addenda text into a stamped CFDI text: every
// "<cfdi:Addenda/>" (else every "<cfdi:Addenda />") becomes the element with
// the text inside; else, when the text is not empty, the element goes before
// every "</cfdi:Comprobante>". Returns which form was used: 1, 2, 3, or 0
// when the text was left alone. `emptyFillsElement` false leaves an empty
// element as it stands when the addenda text is empty.
int InsertAddendaText(std::string& xml, const std::string& addenda, bool emptyFillsElement = true);
// The 3.2 placement: the addenda goes only into an empty addenda element
// ("<cfdi:Addenda/>", else "<cfdi:Addenda />"), whose start tag takes
// `startTagAttributes` (the definition's namespaces, with a leading blank);
// without an addenda text both empty forms are removed. Returns 1 or 2 for
// the form filled, 0 when there was no addenda text, -1 when the text has
// neither empty form (then it is left alone).
int PlaceAddendaInEmptyElement(std::string& xml, const std::string& addenda, const std::string& startTagAttributes);

// ---- Service-token hand-over ---------------------------------------------------

struct TokenHandOver {
    bool ok = false;       // a token for the RFC is in the engine
    bool renewed = false;  // the RFC was written and the token emptied
    long passes = 0;       // yields made while waiting
    bool stopped = false;  // the run's stop ended the wait before a token came
};

inline constexpr long kTokenPassLimit = 100000;

// Makes sure the engine holds a token for `rfc`. When its RFC differs (case
// counts) or its token is empty, writes the RFC, empties the token and yields
// to the host (DoEvents) until a token appears or `passLimit` passes are
// made, or the run's stop is heard (`stopped`: a stop ends the wait within
// the host's next yield, never after the whole count). `ok` false means no
// token came.
TokenHandOver HandOverServiceToken(IHostEngine& engine, const std::string& rfc, long passLimit = kTokenPassLimit);

// What a request that got no token says: the run's stop, or the wait that ran out.
inline constexpr const char* kTokenWaitStoppedText =
    "No se obtuvo el token del servicio: se pidi\xC3\xB3 detener la corrida";
const char* TokenWaitEndText(const TokenHandOver& handOver);

} // namespace fiscora
