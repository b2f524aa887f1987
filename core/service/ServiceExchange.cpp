/*
 * Fills the stamp request record and turns the service's answer back into values, with the Base64,
 * addenda and token steps around them. A request is written either node by node into an XML
 * document or through a slot template, and both ways set the same elements in the same order. The
 * template is kept per thread and rebuilt when its path or source bytes change. An answer is
 * parsed once into a ParsedStampAnswer, which both the log line and the classification read. A
 * stamped document arrives as Base64 and leaves as UTF-8 text, whatever its bytes were encoded in.
 */
#include "core/service/ServiceExchange.h"

#include "core/common/modBase64.h"
#include "core/common/RunSecrets.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Base64Codec.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Encoding.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"
#include "platform/xml/XmlTextTemplate.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace fiscora {

// Must hold each element that FillStampRequest sets, since SetRequestElement raises on a missing
// one and MakeRequestTemplate gives up on it. Elements such as Logo or Comments are not filled by
// the code here and stay as they stand.
const char* const kEmptyStampDocumentRequest =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><StampDocumentRequest><Action /><Addenda /><AmountLetter />"
    "<BusinessEntityId /><CancellationAction /><CancellationCfdiVersion /><CancellationParameters /><Comments />"
    "<Document /><DocumentId /><DocumentType /><GraphicRepresentationHtmlTemplate /><HasPayments /><Logo />"
    "<PacId /><SerialNumber /><SoftwareVersion /><TestMode /><Token /><UUID /><XmlToFillHtml /><DemoMode />"
    "</StampDocumentRequest>";

namespace {

std::string LowerAscii(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The ISO-8859-1 names count as Windows-1252 too, so both conversions below handle them with the
// one code page. The comparison ignores case, and an empty name gives false.
bool IsWindows1252Name(const std::string& encoding) {
    const std::string e = LowerAscii(encoding);
    return e == "windows-1252" || e == "cp1252" || e == "iso-8859-1" || e == "iso8859-1" || e == "latin1" ||
           e == "latin-1";
}

// The stamp answer's record and its status.
constexpr const char* kStampRecord = "/StampDocumentResponse";
// Having this node is what makes a parsed answer count as the documented one, both for the log and
// for the classification.
constexpr const char* kStampRecordStatus = "/StampDocumentResponse/StatusId";

} // namespace

// ---- Request ---------------------------------------------------------------------

void SetRequestElement(XmlDocument& record, const std::string& element, const std::string& text) {
    // The element name goes straight into the path, so it has to be a plain child name of
    // StampDocumentRequest. A missing element raises instead of being created; when that happens
    // inside FillStampRequest, the elements set before it keep their new text.
    XmlNodeRef node = record.selectSingleNode("/StampDocumentRequest/" + element);
    if (!node)
        RaiseError(kXmlDomError, "La solicitud no tiene el elemento '" + element + "'.", "StampDocumentRequest");
    node->setText(text);
}

// The order and the set of elements are repeated in kRequestSlotNames and in the texts array of
// KeptStampRequestXml; a change here has to be made in all three.
void FillStampRequest(XmlDocument& record, const StampRequestValues& v) {
    // Addenda is emptied on each call, so text left in a reused record does not go out with the
    // next request.
    SetRequestElement(record, "Addenda", "");
    // An empty UUID leaves the element untouched, so whatever the record already holds there
    // stays.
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

std::string StampRequestText(const XmlDocument& record) { return StampRequestOneLine(record.xml()); }

// Removes each CR and LF without putting a space in its place. "a\r\nb" becomes "ab": the write
// position stays at 1 while the read position passes both breaks, then "b" moves down and the text
// is cut to 2.
std::string StampRequestOneLine(std::string text) {
    // The line breaks are few (after the declaration and the record): the
    // text between them moves in blocks, in place.
    const size_t n = text.size();
    // Gives n when the character is not found, so the smaller of the two positions is also the end
    // of the text when no break is left.
    auto next = [&](char c, size_t from) {
        const void* hit = std::memchr(text.data() + from, c, n - from);
        return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : n;
    };
    size_t nextCr = next('\r', 0), nextLf = next('\n', 0);
    size_t to = std::min(nextCr, nextLf);
    for (size_t from = to; from < n;) {
        ++from;  // the break itself
        // Each position is searched again only once the read position has passed it, so a text
        // with no CR is scanned for CR just once.
        if (nextCr < from) nextCr = next('\r', from);
        if (nextLf < from) nextLf = next('\n', from);
        const size_t end = std::min(nextCr, nextLf);
        // The ranges can overlap because the text shifts down within its own buffer; move allows
        // that where copy would not.
        std::char_traits<char>::move(&text[to], &text[from], end - from);
        to += end - from;
        from = end;
    }
    text.resize(to);
    return text;
}

namespace {

// The elements FillStampRequest sets, in its order; the UUID only when given.
constexpr const char* kRequestSlotNames[] = {"Addenda",      "UUID",
                                             "Action",       "BusinessEntityId",
                                             "Document",     "DocumentId",
                                             "DocumentType", "GraphicRepresentationHtmlTemplate",
                                             "PacId",        "SoftwareVersion",
                                             "TestMode",     "CancellationCfdiVersion",
                                             "SerialNumber", "Token",
                                             "HasPayments",  "DemoMode"};

// The record a thread sends again and again, kept as a slot template with
// the exact bytes it was made from: a template file that changes is made
// anew.
struct KeptRequestRecord {
    // An empty path means the record was parsed from the source text itself and not loaded from a
    // file.
    std::string path;
    // The whole content is compared, not a time or a size, so an edit that keeps the length is
    // noticed as well.
    std::string source;
    // Empty when no template has been made yet or the last attempt failed;
    // KeepStampRequestTemplate then tries again on its next call.
    std::optional<XmlTextTemplate> slots;
};

KeptRequestRecord& KeptRequest() {
    // One record for each thread, so it needs no lock, and a template made on one thread is not
    // seen by another.
    thread_local KeptRequestRecord kept;
    return kept;
}

// Gives nothing, without raising for it, when the record does not load, the file no longer matches
// the source, or an element is missing.
std::optional<XmlTextTemplate> MakeRequestTemplate(const std::string& path, const std::string& source) {
    auto record = XmlDocument::Create();
    if (path.empty() ? !record->loadXML(source) : !record->load(path)) return std::nullopt;
    // The file must still be the bytes the template is kept for.
    if (!path.empty()) {
        try {
            // The file is read again after the load because it could have changed between the
            // caller's reading and this one; a template made from other bytes would then be kept
            // under the wrong source.
            if (ReadFileBytes(path) != source) return std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    std::vector<XmlNodeRef> slots;
    for (const char* name : kRequestSlotNames) {
        // The slots are collected in the order of the names, and Fill later matches texts to slots
        // by position alone.
        XmlNodeRef node = record->selectSingleNode(std::string("/StampDocumentRequest/") + name);
        if (!node) return std::nullopt;
        slots.push_back(std::move(node));
    }
    return XmlTextTemplate::Make(*record, slots);
}

} // namespace

// Tells whether the thread now has a template for this path and source. Asking again with the same
// pair costs only the comparison.
bool KeepStampRequestTemplate(const std::string& path, const std::string& source) {
    KeptRequestRecord& kept = KeptRequest();
    if (kept.slots && kept.path == path && kept.source == source) return true;
    // An empty source is refused before anything is changed, so the template kept so far survives.
    if (source.empty()) return false;
    // The former template is replaced even when the new one cannot be made, so a failure never
    // leaves old slots under the new path and source.
    kept.slots = MakeRequestTemplate(path, source);
    kept.path = path;
    kept.source = source;
    return kept.slots.has_value();
}

std::optional<std::string> KeptStampRequestXml(const std::string& path, const std::string& source,
                                               const StampRequestValues& v) {
    // Without a template the caller gets nothing and no request text is produced here.
    if (!KeepStampRequestTemplate(path, source)) return std::nullopt;
    // One entry for each slot, in the order of kRequestSlotNames. Addenda is a present but empty
    // text, while an empty UUID is an absent one, matching how FillStampRequest clears the first
    // and skips the second. The views point into v, which has to outlive the Fill call.
    const std::optional<std::string_view> texts[] = {std::string_view(),
                                                     v.UUID.empty() ? std::optional<std::string_view>()
                                                                    : std::string_view(v.UUID),
                                                     v.Action,
                                                     v.BusinessEntityId,
                                                     v.Document,
                                                     v.DocumentId,
                                                     v.DocumentType,
                                                     v.GraphicRepresentationHtmlTemplate,
                                                     v.PacId,
                                                     v.SoftwareVersion,
                                                     v.TestMode,
                                                     v.CancellationCfdiVersion,
                                                     v.SerialNumber,
                                                     v.Token,
                                                     v.HasPayments,
                                                     v.DemoMode};
    return KeptRequest().slots->Fill(texts);
}

ParsedStampAnswer::ParsedStampAnswer(const ForeignBytes& answerBytes) : answer(answerBytes) {
    // An empty answer or an "ERROR:" text is not XML, so the tree stays unset without a parse.
    // Readers therefore test for these two cases first, before taking a missing tree as a
    // malformed answer.
    if (answer.Empty() || answer.StartsWith("ERROR:")) return;
    tree = ForeignXml::Parse(answer);
}

std::string StampAnswerToLog(const ForeignBytes& answer) { return StampAnswerToLog(ParsedStampAnswer(answer)); }

std::string StampAnswerToLog(const ParsedStampAnswer& parsed) {
    const ForeignBytes& answer = parsed.answer;
    if (answer.Empty()) return {};
    // A plain failure is the service's words: one line of them.
    if (answer.StartsWith("ERROR:")) return ServiceSaid(answer).Shown();
    // The documented answer: its status and the service's own fields, each
    // one line past the seam; the request carried the token, so the answer
    // is never quoted whole (the stamp it brings is in the document's files).
    ForeignBytes status, statusMessage, responseValue, uuid, certified;
    const ForeignXml::Field fields[] = {{"StatusId", &status},
                                        {"StatusMessage", &statusMessage},
                                        {"ResponseValue", &responseValue},
                                        {"Uuid", &uuid},
                                        {"CertificationDate", &certified}};
    // Falls back to a description when there is no tree, no StatusId or the fields cannot be read,
    // so the log still gets an entry.
    if (!parsed.tree || !parsed.tree->Has(kStampRecordStatus) || !parsed.tree->ReadFields(kStampRecord, fields))
        return answer.Described();
    std::string logged = "StatusId=" + ServiceSaid(status).Shown();
    // Fields that are blank after trimming are left out, while StatusId is written in any case. An
    // answer with status 3 and only a Uuid of X logs as "StatusId=3; Uuid=X".
    auto add = [&logged](const char* name, const ForeignBytes& value) {
        const std::string shown = ServiceSaid(value).Shown();
        if (!Trim(shown).empty()) logged += std::string("; ") + name + "=" + Trim(shown);
    };
    add("StatusMessage", statusMessage);
    add("ResponseValue", responseValue);
    add("Uuid", uuid);
    add("CertificationDate", certified);
    return logged;
}

// Appends to out and keeps what is already there. The variable copied marks the end of the input
// already written, pos where the search goes on; unmasked stretches are appended only when a mask
// or the end is reached.
void AppendMaskedServiceText(std::string& out, std::string_view text) {
    size_t copied = 0;
    size_t pos = 0;
    while ((pos = text.find("<Token", pos)) != std::string_view::npos) {
        const size_t close = text.find('>', pos);
        if (close == std::string_view::npos) break;
        // This index stays inside the text: "<Token" holds no ">", so the ">" just found lies at
        // pos + 6 or later.
        const char next = text[pos + 6];
        if (next != '>' && next != ' ' && next != '/') {  // <TokenRfc> and the like
            pos = close;
            continue;
        }
        if (text[close - 1] == '/') {  // <Token />
            pos = close;
            continue;
        }
        const size_t end = text.find("</Token>", close);
        // With no closing tag the end of the token is unknown, so everything after the start tag
        // is replaced and copied is set to the end, which leaves nothing for the final append.
        if (end == std::string_view::npos) {
            out.append(text.substr(copied, close + 1 - copied));
            out += "***";
            copied = text.size();
            break;
        }
        // An element with no content gets no mask, so "<Token></Token>" comes out unchanged, while
        // "<Token>abc</Token>" becomes "<Token>***</Token>".
        if (end > close + 1) {
            out.append(text.substr(copied, close + 1 - copied));
            out += "***";
            copied = end;
        }
        // The search goes on after the token's content, as it stands masked.
        pos = end;
    }
    out.append(text.substr(copied));
}

std::string MaskServiceToken(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    AppendMaskedServiceText(out, text);
    return out;
}

// Only -1, the platform's True, gives "true"; 1 gives "false".
std::string TestModeText(int16_t testMode) { return testMode == -1 ? "true" : "false"; }

std::string DemoModeText(int16_t testMode, bool testStamping) {
    // Here any value other than 0 counts as test mode, and test stamping turns the result to
    // "false".
    return (testMode != 0 && !testStamping) ? "true" : "false";
}

// ---- XML in Base64 -----------------------------------------------------------------

std::string DeclaredXmlEncoding(const std::string& xmlText) {
    // The declaration is looked for only at the very start, after an optional UTF-8 byte order
    // mark. White space before it means no declared encoding, and the result is empty.
    size_t start = 0;
    if (xmlText.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
    if (xmlText.compare(start, 5, "<?xml") != 0) return {};
    const size_t end = xmlText.find("?>", start);
    if (end == std::string::npos) return {};
    const std::string decl = xmlText.substr(start, end - start);
    size_t p = decl.find("encoding");
    if (p == std::string::npos) return {};
    p = decl.find_first_of("\"'", p);
    if (p == std::string::npos) return {};
    // The closing quote must be of the same kind as the opening one, so encoding='utf-8' and
    // encoding="utf-8" both give utf-8.
    const size_t q = decl.find(decl[p], p + 1);
    if (q == std::string::npos) return {};
    return decl.substr(p + 1, q - p - 1);
}

std::string XmlTextToBase64(const std::string& xmlText) {
    // The bytes have to agree with the encoding the text declares, or a reader of the decoded
    // document would misread its accented letters. Any other declaration, or none, sends the UTF-8
    // bytes as they are.
    if (IsWindows1252Name(DeclaredXmlEncoding(xmlText))) return EncodeBase64(Utf8ToWindows1252Bytes(xmlText));
    return Base64Encode(std::string_view(xmlText));
}

std::string XmlTextFromBase64(std::string_view base64) {
    if (base64.empty()) return {};
    return XmlTextFromBytes(DecodeBase64ByteString(base64));
}

std::string XmlTextFromBytes(std::string bytes) {
    // The declaration is trusted first; without a Windows-1252 name the bytes decide. A lone E9
    // byte, é in Windows-1252, is not valid UTF-8, so such a text is converted even when it
    // declares utf-8.
    if (IsWindows1252Name(DeclaredXmlEncoding(bytes)) || !(IsAsciiText(bytes) || IsValidUtf8(bytes)))
        return Windows1252ToUtf8(bytes);
    // The byte order mark is dropped so that the text begins with its first real character.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    return bytes;
}

// ---- Answer --------------------------------------------------------------------------

StampAnswer ClassifyStampAnswer(const ForeignBytes& answer) { return ClassifyStampAnswer(ParsedStampAnswer(answer)); }

// Empty and "ERROR:" answers come back as outcomes, while an answer that is not the documented XML
// raises. The order of the checks matters, because the first two cases have no tree either.
StampAnswer ClassifyStampAnswer(const ParsedStampAnswer& parsed) {
    const ForeignBytes& answer = parsed.answer;
    StampAnswer a;
    if (answer.Empty()) {
        a.outcome = StampOutcome::NoAnswer;
        return a;
    }
    if (answer.StartsWith("ERROR:")) {
        a.outcome = StampOutcome::Error;
        return a;
    }
    // What is not the service's documented answer is described, never
    // quoted (the parser's reason quotes the text it choked on).
    if (!parsed.tree) RaiseError(kXmlDomError, "L" + answer.Described().substr(1), "StampDocumentResponse");
    const ForeignXml& tree = *parsed.tree;
    if (!tree.Has(kStampRecordStatus))
        RaiseError(kXmlDomError, "La respuesta del servicio no tiene StatusId.", "StampDocumentResponse");
    const std::optional<long long> statusId = tree.Text(kStampRecordStatus).AsInteger();
    // The range is checked before the value is narrowed to 16 bits; 32768 would otherwise turn
    // into -32768 and pass for a real status.
    if (!statusId || *statusId < -32768 || *statusId > 32767)
        RaiseError(vberr::TypeMismatch, "El StatusId de la respuesta del servicio no es un n\xC3\xBAmero.",
                   "StampDocumentResponse");
    a.StatusId = static_cast<int16_t>(*statusId);
    // Every status other than 3 is a refusal. It carries the service's message and value along
    // with the whole answer, and none of the stamp fields is read.
    if (a.StatusId != 3) {
        a.outcome = StampOutcome::Refused;
        const ForeignXml::Field fields[] = {{"StatusMessage", &a.StatusMessage}, {"ResponseValue", &a.ResponseValue}};
        tree.ReadFields(kStampRecord, fields);
        a.AnswerXml = answer;
        return a;
    }
    a.outcome = StampOutcome::Stamped;
    // The stamp's own fields: they become the document's record only once its
    // stamped XML is checked to be the document's own.
    ForeignBytes uuid, date, cfdSeal, satCertificate, satSeal, chain, qr, ccpQr, ccpFolio, expedition, documentXml;
    const ForeignXml::Field fields[] = {{"StatusMessage", &a.StatusMessage},
                                        {"Uuid", &uuid},
                                        {"CertificationDate", &date},
                                        {"CfdSeal", &cfdSeal},
                                        {"SatCertificate", &satCertificate},
                                        {"SatSeal", &satSeal},
                                        {"ComplementOriginalString", &chain},
                                        {"BidimentionalCode", &qr},
                                        {"CCP_BidimentionalCode", &ccpQr},
                                        {"CCP_FolioFiscal", &ccpFolio},
                                        {"ExpeditionDate", &expedition},
                                        {"DocumentXml", &documentXml}};
    tree.ReadFields(kStampRecord, fields);
    const auto stampField = [](const ForeignBytes& f) { return std::string(f.BytesToParse()); };
    a.Uuid = stampField(uuid);
    // Turns yyyy-mm-ddThh:mm:ss.fff into yyyy-mm-dd hh:mm:ss: the T becomes a space and the cut at
    // 19 characters drops fractions and zone. A shorter text is kept whole.
    a.CertificationDate = Replace(stampField(date), "T", " ").substr(0, 19);
    a.CfdSeal = stampField(cfdSeal);
    a.SatCertificate = stampField(satCertificate);
    a.SatSeal = stampField(satSeal);
    a.ComplementOriginalString = stampField(chain);
    a.BidimentionalCode = stampField(qr);
    a.CCP_BidimentionalCode = stampField(ccpQr);
    a.CCP_FolioFiscal = stampField(ccpFolio);
    a.ExpeditionDate = stampField(expedition);
    // Compared in lower case, so the capitals in the message do not matter. The outcome stays
    // Stamped; the flag only tells a repeated stamp from a new one.
    a.previouslyStamped = LCase(std::string(a.StatusMessage.BytesToParse())).find("previamente") != std::string::npos;
    // The document's Base64 without the blanks around it, read where it lies.
    std::string_view base64 = documentXml.BytesToParse();
    while (!base64.empty() && base64.front() == ' ') base64.remove_prefix(1);
    while (!base64.empty() && base64.back() == ' ') base64.remove_suffix(1);
    // The view points into documentXml, so it has to be decoded before that local goes away. An
    // empty field gives an empty text.
    a.DocumentXml = XmlTextFromBase64(base64);
    return a;
}

// ---- Stamped text ----------------------------------------------------------------------

int InsertAddendaText(std::string& xml, const std::string& addenda, bool emptyFillsElement) {
    const std::string filled = "<cfdi:Addenda>" + addenda + "</cfdi:Addenda>";
    // An empty addenda changes nothing unless the caller wants the empty element opened out into a
    // start and an end tag.
    if (addenda.empty() && !emptyFillsElement) return 0;
    // The result tells which form was replaced: 1 without the space, 2 with it, 3 for an addenda
    // put before the closing Comprobante tag, 0 for no change. The two spellings are tried apart
    // because the match is plain text.
    if (xml.find("<cfdi:Addenda/>") != std::string::npos) {
        xml = Replace(xml, "<cfdi:Addenda/>", filled);
        return 1;
    }
    if (xml.find("<cfdi:Addenda />") != std::string::npos) {
        xml = Replace(xml, "<cfdi:Addenda />", filled);
        return 2;
    }
    // Reached when the document has no empty Addenda element; only an addenda with content gets an
    // element of its own.
    if (!addenda.empty()) {
        xml = Replace(xml, "</cfdi:Comprobante>", filled + "</cfdi:Comprobante>");
        return 3;
    }
    return 0;
}

// Unlike InsertAddendaText, an empty addenda removes the empty element, and a document without one
// is left alone and reported as -1.
int PlaceAddendaInEmptyElement(std::string& xml, const std::string& addenda, const std::string& startTagAttributes) {
    if (addenda.empty()) {
        xml = Replace(Replace(xml, "<cfdi:Addenda/>", ""), "<cfdi:Addenda />", "");
        return 0;
    }
    // The attributes follow the element name directly, so a text that is not empty has to begin
    // with its own space.
    const std::string filled = "<cfdi:Addenda" + startTagAttributes + ">" + addenda + "</cfdi:Addenda>";
    if (xml.find("<cfdi:Addenda/>") != std::string::npos) {
        xml = Replace(xml, "<cfdi:Addenda/>", filled);
        return 1;
    }
    if (xml.find("<cfdi:Addenda />") != std::string::npos) {
        xml = Replace(xml, "<cfdi:Addenda />", filled);
        return 2;
    }
    return -1;
}

// ---- Token ------------------------------------------------------------------------------

TokenHandOver HandOverServiceToken(IHostEngine& engine, const std::string& rfc, long passLimit) {
    TokenHandOver r;
    // A token is reused only when it is present and belongs to the same RFC; no waiting takes
    // place then.
    if (engine.VentaroDLL_TokenRFC() == rfc && !engine.VentaroDLL_Token().empty()) {
        r.ok = true;
        return r;
    }
    r.renewed = true;
    engine.SetVentaroDLL_TokenRFC(rfc);
    // The old token is cleared so that any text read in the loop below was written after this
    // point.
    engine.SetVentaroDLL_Token("");
    std::string token;
    // The body runs at least once, even with a limit of 0. The limit counts passes, not time, and
    // each pass yields first so that the host can work on the token.
    do {
        DoEvents();
        ++r.passes;
        token = engine.VentaroDLL_Token();
        // A Ctrl-C or SIGTERM is heard at each yield: the host's own request
        // for the token is abandoned on it, and the count would then run on
        // for nothing.
        if (token.empty() && RunStopHeard()) {
            r.stopped = true;
            break;
        }
    } while (token.empty() && r.passes < passLimit);
    // A token the host wrote for another RFC meanwhile is not this issuer's.
    r.ok = !token.empty() && engine.VentaroDLL_TokenRFC() == rfc;
    return r;
}

// Meant for a hand-over that did not succeed; it tells a wait cut short by a stop from the other
// failures.
const char* TokenWaitEndText(const TokenHandOver& handOver) {
    return handOver.stopped ? kTokenWaitStoppedText : kTokenTimeoutText;
}

} // namespace fiscora
