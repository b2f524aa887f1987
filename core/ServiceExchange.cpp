/*
 * Builds the XML request for the stamping service, reads its answer, and handles the addenda and
 * the service token around that exchange. A request starts as the empty template, FillStampRequest
 * writes its values into elements already there, and StampRequestText gives it as text without
 * line breaks. Documents travel as Base64 of XML whose declared encoding decides the bytes, in
 * both directions. ClassifyStampAnswer sorts an answer into an outcome and raises on one it cannot
 * read. The token lives in the host engine; the other steps work on their arguments alone.
 */
#include "core/ServiceExchange.h"

#include "core/modBase64.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Base64Codec.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Encoding.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"

#include <cctype>

namespace fiscora {

// Every element FillStampRequest writes has to be in this template, because SetRequestElement
// raises on a missing element instead of adding it.
const char* const kEmptyStampDocumentRequest =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><StampDocumentRequest><Action /><Addenda /><AmountLetter />"
    "<BusinessEntityId /><CancellationAction /><CancellationCfdiVersion /><CancellationParameters /><Comments />"
    "<Document /><DocumentId /><DocumentType /><GraphicRepresentationHtmlTemplate /><HasPayments /><Logo />"
    "<PacId /><SerialNumber /><SoftwareVersion /><TestMode /><Token /><UUID /><XmlToFillHtml /><DemoMode />"
    "</StampDocumentRequest>";

namespace {

std::string LowerAscii(std::string s) {
    // The cast to unsigned char is needed: std::tolower is undefined for the negative values a
    // plain char can hold for bytes above 127.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The ISO-8859-1 names count as Windows-1252 too: the two agree on all printable characters and
// differ only in bytes 0x80 to 0x9F.
bool IsWindows1252Name(const std::string& encoding) {
    const std::string e = LowerAscii(encoding);
    return e == "windows-1252" || e == "cp1252" || e == "iso-8859-1" || e == "iso8859-1" || e == "latin1" ||
           e == "latin-1";
}

// The element's text, "" when the answer lacks it.
std::string AnswerText(XmlDocument& answer, const std::string& element) {
    XmlNodeRef node = answer.selectSingleNode("/StampDocumentResponse/" + element);
    return node ? node->text() : std::string();
}

} // namespace

// ---- Request ---------------------------------------------------------------------

void SetRequestElement(XmlDocument& record, const std::string& element, const std::string& text) {
    XmlNodeRef node = record.selectSingleNode("/StampDocumentRequest/" + element);
    if (!node)
        RaiseError(kXmlDomError, "La solicitud no tiene el elemento '" + element + "'.", "StampDocumentRequest");
    node->setText(text);
}

void FillStampRequest(XmlDocument& record, const StampRequestValues& v) {
    SetRequestElement(record, "Addenda", "");
    // An empty UUID leaves the element as the record has it, while the other values are written
    // even when empty.
    if (!v.UUID.empty()) SetRequestElement(record, "UUID", v.UUID);
    SetRequestElement(record, "Action", v.Action);
    SetRequestElement(record, "BusinessEntityId", v.BusinessEntityId);
    SetRequestElement(record, "Document", v.Document);
    SetRequestElement(record, "DocumentId", v.DocumentId);
    SetRequestElement(record, "DocumentType", v.DocumentType);
    SetRequestElement(record, "GraphicRepresentationHtmlTemplate", v.GraphicRepresentationHtmlTemplate);
    SetRequestElement(record, "PacId", v.PacId);
    SetRequestElement(record, "SoftwareVersion", v.SoftwareVersion);
    SetRequestElement(record, "TestMode", v.TestMode);
    SetRequestElement(record, "CancellationCfdiVersion", v.CancellationCfdiVersion);
    SetRequestElement(record, "SerialNumber", v.SerialNumber);
    SetRequestElement(record, "Token", v.Token);
    SetRequestElement(record, "HasPayments", v.HasPayments);
    SetRequestElement(record, "DemoMode", v.DemoMode);
}

// Drops line breaks inside values as well as between elements: a value "a\nb" goes out as "ab".
std::string StampRequestText(const XmlDocument& record) {
    const std::string text = record.xml();
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

// Gives a copy in which "<Token>abc</Token>" reads "<Token>***</Token>", for each Token element in
// the text. It works on plain text, so it also takes a text that is not well-formed XML.
std::string MaskServiceToken(const std::string& text) {
    std::string out = text;
    size_t pos = 0;
    while ((pos = out.find("<Token", pos)) != std::string::npos) {
        const size_t close = out.find('>', pos);
        if (close == std::string::npos) break;
        // In range, since "<Token" is six characters without a '>', so `close` is at least pos +
        // 6.
        const char next = out[pos + 6];
        if (next != '>' && next != ' ' && next != '/') {  // <TokenRfc> and the like
            pos = close;
            continue;
        }
        if (out[close - 1] == '/') {  // <Token />
            pos = close;
            continue;
        }
        const size_t end = out.find("</Token>", close);
        // With no closing tag, as in a text cut short, the token's end is unknown, so all that
        // follows the start tag is replaced.
        if (end == std::string::npos) {
            out.replace(close + 1, std::string::npos, "***");
            break;
        }
        if (end > close + 1) out.replace(close + 1, end - close - 1, "***");
        pos = close + 1;
    }
    return out;
}

// Only -1, the Visual Basic True, counts as test mode here; DemoModeText takes any value but 0.
std::string TestModeText(int16_t testMode) { return testMode == -1 ? "true" : "false"; }

std::string DemoModeText(int16_t testMode, bool testStamping) {
    return (testMode != 0 && !testStamping) ? "true" : "false";
}

// ---- XML in Base64 -----------------------------------------------------------------

std::string DeclaredXmlEncoding(const std::string& xmlText) {
    size_t start = 0;
    // A UTF-8 byte order mark takes three bytes, and the declaration has to start right after it.
    if (xmlText.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
    if (xmlText.compare(start, 5, "<?xml") != 0) return {};
    const size_t end = xmlText.find("?>", start);
    if (end == std::string::npos) return {};
    // Searching the declaration alone keeps an "encoding" further down in the document from being
    // taken for the declared one.
    const std::string decl = xmlText.substr(start, end - start);
    size_t p = decl.find("encoding");
    if (p == std::string::npos) return {};
    p = decl.find_first_of("\"'", p);
    if (p == std::string::npos) return {};
    // The closing quote must be of the same kind as the opening one: both encoding="UTF-8" and
    // encoding='UTF-8' give UTF-8.
    const size_t q = decl.find(decl[p], p + 1);
    if (q == std::string::npos) return {};
    return decl.substr(p + 1, q - p - 1);
}

// The text in memory is UTF-8. One that declares Windows-1252 is converted, so that its bytes
// match its declaration; any other is encoded as it stands.
std::string XmlTextToBase64(const std::string& xmlText) {
    if (IsWindows1252Name(DeclaredXmlEncoding(xmlText))) return EncodeBase64(Utf8ToWindows1252Bytes(xmlText));
    return Base64Encode(std::string_view(xmlText));
}

std::string XmlTextFromBase64(const std::string& base64) {
    if (base64.empty()) return {};
    return XmlTextFromBytes(DecodeBase64ByteString(base64));
}

std::string XmlTextFromBytes(const std::string& bytes) {
    // Bytes that are not valid UTF-8 are read as Windows-1252 even when the declaration says
    // otherwise. The declaration itself is not rewritten, so XmlTextToBase64 can turn the text
    // back into the encoding it names.
    if (IsWindows1252Name(DeclaredXmlEncoding(bytes)) || !IsValidUtf8(bytes)) return Windows1252ToUtf8(bytes);
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.substr(3);
    return bytes;
}

// ---- Answer --------------------------------------------------------------------------

StampAnswer ClassifyStampAnswer(const std::string& answerText) {
    StampAnswer a;
    if (answerText.empty()) {
        a.outcome = StampOutcome::NoAnswer;
        return a;
    }
    // Checked before parsing: this text is no XML, and loadXML would fail on it and raise instead
    // of giving an Error outcome.
    if (answerText.compare(0, 6, "ERROR:") == 0) {
        a.outcome = StampOutcome::Error;
        return a;
    }
    auto answer = XmlDocument::Create();
    if (!answer->loadXML(answerText))
        RaiseError(kXmlDomError, "La respuesta del servicio no es un XML: " + answer->parseError().reason,
                   "StampDocumentResponse");
    XmlNodeRef status = answer->selectSingleNode("/StampDocumentResponse/StatusId");
    if (!status) RaiseError(kXmlDomError, "La respuesta del servicio no tiene StatusId.", "StampDocumentResponse");
    a.StatusId = CInt(Variant(Trim(status->text())));
    // Only StatusId 3 counts as stamped. For any other, the message and the whole answer are kept,
    // and the stamp fields stay unset.
    if (a.StatusId != 3) {
        a.outcome = StampOutcome::Refused;
        a.StatusMessage = AnswerText(*answer, "StatusMessage");
        a.ResponseValue = AnswerText(*answer, "ResponseValue");
        a.AnswerXml = answer->xml();
        return a;
    }
    a.outcome = StampOutcome::Stamped;
    // An element missing from a stamped answer gives "" and no error, so a caller that depends on
    // one has to check it.
    a.Uuid = AnswerText(*answer, "Uuid");
    std::string date = Replace(AnswerText(*answer, "CertificationDate"), "T", " ");
    // Nineteen characters are the date and time to the second: "2024-05-01T10:20:30.123" becomes
    // "2024-05-01 10:20:30". A shorter text is kept whole.
    a.CertificationDate = date.substr(0, 19);
    a.CfdSeal = AnswerText(*answer, "CfdSeal");
    a.SatCertificate = AnswerText(*answer, "SatCertificate");
    a.SatSeal = AnswerText(*answer, "SatSeal");
    a.ComplementOriginalString = AnswerText(*answer, "ComplementOriginalString");
    a.BidimentionalCode = AnswerText(*answer, "BidimentionalCode");
    a.CCP_BidimentionalCode = AnswerText(*answer, "CCP_BidimentionalCode");
    a.CCP_FolioFiscal = AnswerText(*answer, "CCP_FolioFiscal");
    a.ExpeditionDate = AnswerText(*answer, "ExpeditionDate");
    a.DocumentXml = XmlTextFromBase64(Trim(AnswerText(*answer, "DocumentXml")));
    return a;
}

// ---- Stamped text ----------------------------------------------------------------------

int InsertAddendaText(std::string& xml, const std::string& addenda, bool emptyFillsElement) {
    // The result tells the road taken: 1 or 2 for the spelling of the empty element that was
    // filled, 3 for an addenda put before the root's closing tag, 0 for text left alone. With
    // emptyFillsElement an empty addenda turns "<cfdi:Addenda/>" into a start and end tag.
    const std::string filled = "<cfdi:Addenda>" + addenda + "</cfdi:Addenda>";
    if (addenda.empty() && !emptyFillsElement) return 0;
    if (xml.find("<cfdi:Addenda/>") != std::string::npos) {
        xml = Replace(xml, "<cfdi:Addenda/>", filled);
        return 1;
    }
    if (xml.find("<cfdi:Addenda />") != std::string::npos) {
        xml = Replace(xml, "<cfdi:Addenda />", filled);
        return 2;
    }
    if (!addenda.empty()) {
        xml = Replace(xml, "</cfdi:Comprobante>", filled + "</cfdi:Comprobante>");
        return 3;
    }
    return 0;
}

int PlaceAddendaInEmptyElement(std::string& xml, const std::string& addenda, const std::string& startTagAttributes) {
    // Nothing to place: both spellings of the empty element are taken out, so none stays behind in
    // the document.
    if (addenda.empty()) {
        xml = Replace(Replace(xml, "<cfdi:Addenda/>", ""), "<cfdi:Addenda />", "");
        return 0;
    }
    // startTagAttributes is joined straight to the tag name, so it must be empty or begin with a
    // space, the form AddendaNamespacesOf returns.
    const std::string filled = "<cfdi:Addenda" + startTagAttributes + ">" + addenda + "</cfdi:Addenda>";
    if (xml.find("<cfdi:Addenda/>") != std::string::npos) {
        xml = Replace(xml, "<cfdi:Addenda/>", filled);
        return 1;
    }
    if (xml.find("<cfdi:Addenda />") != std::string::npos) {
        xml = Replace(xml, "<cfdi:Addenda />", filled);
        return 2;
    }
    // No empty element to fill: `xml` is unchanged, and -1 tells this apart from the 0 of an empty
    // addenda.
    return -1;
}

// ---- Token ------------------------------------------------------------------------------

TokenHandOver HandOverServiceToken(IHostEngine& engine, const std::string& rfc, long passLimit) {
    TokenHandOver r;
    if (engine.VentaroDLL_TokenRFC() == rfc && !engine.VentaroDLL_Token().empty()) {
        r.ok = true;
        return r;
    }
    r.renewed = true;
    // The RFC is set before the token is emptied, so whoever finds the token empty already reads
    // the RFC it is wanted for.
    engine.SetVentaroDLL_TokenRFC(rfc);
    engine.SetVentaroDLL_Token("");
    std::string token;
    // DoEvents lets the host run and write the token. The limit counts passes, not time, and one
    // pass is made even when passLimit is 0.
    do {
        DoEvents();
        ++r.passes;
        token = engine.VentaroDLL_Token();
    } while (token.empty() && r.passes < passLimit);
    // A token the host wrote for another RFC meanwhile is not this issuer's.
    r.ok = !token.empty() && engine.VentaroDLL_TokenRFC() == rfc;
    return r;
}

} // namespace fiscora
