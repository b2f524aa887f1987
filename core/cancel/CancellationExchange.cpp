// Shared pieces of the cancellation exchanges (see CancellationExchange.h).
#include "core/cancel/CancellationExchange.h"

#include "core/cancel/KeyContainerHold.h"
#include "core/common/modBase64.h"
#include "core/common/RunSecrets.h"
#include "core/common/modMain.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Encoding.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/SecretScrubber.h"
#include "platform/runtime/Strings.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"

#include <exception>
#include <optional>

namespace fiscora {

namespace {

std::string TemplatePath(const std::string& name) { return ComponentFolder() + "\\" + name; }

// Sets the text of the element at `path`; raises when the template lacks it.
void SetElementText(XmlDocument& doc, const std::string& path, const std::string& text) {
    XmlNodeRef node = doc.selectSingleNode(path);
    if (!node) throw ComError(91, "El elemento '" + path + "' no existe en la plantilla", "CancellationExchange");
    node->setText(text);
}

std::string Base64OfAnsi(const std::string& text) { return EncodeBase64(ToBytes(Utf8ToWindows1252(text))); }

// The "/string" text of an answer; "" when it is not XML or lacks the element.
ForeignBytes StringElement(const ForeignBytes& answer) {
    if (answer.Empty()) return {};
    auto dom = XmlDocument::Create();
    if (!dom->loadXML(std::string(answer.BytesToParse()))) return {};
    XmlNodeRef node = dom->selectSingleNode("/string");
    return node ? ForeignBytes::Received(node->text()) : ForeignBytes();
}

// What follows a failure's "ERROR:" and the blank after it (from the
// eighth character).
ForeignBytes AfterErrorPrefix(const ForeignBytes& said) {
    const std::string_view bytes = said.BytesToParse();
    return ForeignBytes::Received(std::string(bytes.size() > 7 ? bytes.substr(7) : std::string_view()));
}

// What of a key service's failure words is read for its one line: its
// start, with room for the masks (a key, a container) to find what the cut
// would halve. A failure quoting megabytes costs no more than this.
constexpr size_t kKeyFailureRead = 64 * 1024;

std::string Upper(const std::string& s) { return UCase(s); }

std::string Escaped(const std::string& s) {
    std::string t = s;
    return XmlEscape(t);
}

} // namespace

// ---- Key container and signature ----------------------------------------------------------------

std::string KeyContainerAddress() { return RemoteQueryBaseUrl() + "SecurityService.svc/GetPfx"; }

KeyContainerExchange RequestKeyContainer(IHostEngine& engine, const std::string& keyPath, const std::string& cerPath,
                                         const std::string& password, cancel::KeyContainerHold& hold) {
    KeyContainerExchange x;
    auto request = XmlDocument::Create();
    if (!request->load(TemplatePath(kPfxTemplate))) return x;
    x.templateLoaded = true;
    const std::string key = ReadFileBytes(keyPath);
    RegisterSecret(key);
    RegisterSecret(password);
    SetElementText(*request, "/CreatePfxFileRequest/KeyFile/File", EncodeBase64(ToBytes(key)));
    SetElementText(*request, "/CreatePfxFileRequest/KeyFile/Name", FileNameFromPath(Variant(keyPath)));
    SetElementText(*request, "/CreatePfxFileRequest/KeyFile/Password", Base64OfAnsi(password));
    const std::string cer = ReadFileBytes(cerPath);
    SetElementText(*request, "/CreatePfxFileRequest/CerFile/File", EncodeBase64(ToBytes(cer)));
    SetElementText(*request, "/CreatePfxFileRequest/CerFile/Name", FileNameFromPath(Variant(cerPath)));
    std::string body = Replace(Replace(request->xml(), "\r", ""), "\n", "");
    x.loggedRequest = MaskSecrets(body);
    x.answer = engine.AskService(KeyContainerAddress(), body, "text/xml");
    // The container goes on to the signer as it came (or, a failure, is
    // shown through WithoutKeyMaterial).
    x.container = std::string(StringElement(x.answer).BytesToSendOn());
    hold.Hold(x.container);
    return x;
}

std::string CancellationBaseUrl(IHostEngine& engine, CancellationBase base) {
    switch (base) {
    case CancellationBase::ChosenBySetting:
        return GetCancellationServiceUrl();
    case CancellationBase::FixedStamping:
        return FixedStampingServiceUrl();
    case CancellationBase::StampingService40:
        break;
    }
    return engine.GetUrlAzureStampingService();
}

std::string UnansweredServiceText(IHostEngine& engine, const std::string& url) {
    try {
        return engine.UnansweredService(url);
    } catch (const std::exception&) {
        return {}; // an engine that keeps no such record
    }
}

std::string TimedOutRequestText(IHostEngine& engine, const std::string& url, const std::string& what) {
    // The engine marks a service whose time ran out as unanswered.
    if (UnansweredServiceText(engine, url).empty()) return {};
    return std::string("Tiempo agotado: ") + what;
}

ForeignBytes PostCancellationRequest(IHostEngine& engine, const std::string& baseUrl,
                                     const CancellationEndpoints& endpoints, const std::string& body,
                                     std::string* failure) {
    std::string text = body;
    const std::string url = baseUrl + endpoints.processPath;
    try {
        return engine.AskService(url, text, endpoints.contentType);
    } catch (const std::exception& e) {
        if (failure) {
            const std::string timedOut = TimedOutRequestText(engine, url, e.what());
            *failure = timedOut.empty() ? std::string("el servicio de cancelaci\xC3\xB3n fall\xC3\xB3: ") + e.what()
                                        : timedOut;
        }
        return {};
    }
}

SignatureExchange RequestSignature(IHostEngine& engine, const std::string& baseUrl,
                                   const CancellationEndpoints& endpoints, const std::string& xmlToSign,
                                   const std::string& container) {
    SignatureExchange x;
    auto request = XmlDocument::Create();
    if (!request->load(TemplatePath(kSignTemplate))) return x;
    x.templateLoaded = true;
    // A template without one of the elements sends the request without that value.
    auto set = [&](const std::string& path, const std::string& text) {
        if (XmlNodeRef node = request->selectSingleNode(path)) node->setText(text);
    };
    set("/SignatureRequest/XmlToSignEncoded", Base64OfAnsi(xmlToSign));
    set("/SignatureRequest/PfxFileEncoded", container);
    set("/SignatureRequest/PfxFilePassword", kKeyContainerPassword);
    RegisterSecret(kKeyContainerPassword);  // the container is held by its exchange (KeyContainerHold)
    std::string body = Replace(Replace(request->xml(), "\r", ""), "\n", "");
    x.loggedRequest = MaskSecrets(body);
    try {
        x.answer = engine.AskService(baseUrl + endpoints.signPath, body, endpoints.contentType);
    } catch (const std::exception& e) {
        x.answer = ForeignBytes();
        // The web client's own words (where a service pointed, its HTTP
        // status): this system's text, any part of the service's already
        // past the seam.
        const auto* ce = dynamic_cast<const ComError*>(&e);
        x.callFailure = ce && ce->Number() == kWebRequestFailed ? ce->Description() : std::string();
    }
    if (x.answer.StartsWith("ERROR:") && x.answer.Size() > 7) {
        x.failed = true;
        x.failure = AfterErrorPrefix(x.answer);
        return x;
    }
    x.signedText = StringElement(x.answer);
    if (x.signedText.StartsWith("ERROR:")) {
        x.failed = true;
        x.failure = AfterErrorPrefix(x.signedText);
        x.signedText = ForeignBytes();
    }
    return x;
}

std::string MaskSecrets(const std::string& text) {
    // Element names whose content is a secret; "File" only inside KeyFile
    // (the certificate is public), "string" is the key container's answer.
    static const char* const kSecret[] = {"Password", "PfxFileEncoded", "PfxFilePassword", "Token", "string"};
    std::string out = text;
    auto maskAll = [&out](const std::string& name, size_t from, size_t limit) {
        const std::string open = "<" + name;
        const std::string close = "</" + name + ">";
        size_t pos = from;
        while ((pos = out.find(open, pos)) != std::string::npos && pos < limit) {
            const size_t after = pos + open.size();
            const size_t gt = out.find('>', after);
            if (gt == std::string::npos) break;
            const bool named = after < out.size() && (out[after] == '>' || out[after] == ' ');
            if (!named || out[gt - 1] == '/') {
                pos = gt;
                continue;
            }
            const size_t end = out.find(close, gt);
            if (end == std::string::npos) break;
            out.replace(gt + 1, end - gt - 1, "***");
            if (limit != std::string::npos) limit = limit - (end - gt - 1) + 3;
            pos = gt + 4;
        }
    };
    for (const char* name : kSecret) maskAll(name, 0, std::string::npos);
    const size_t keyFile = out.find("<KeyFile");
    if (keyFile != std::string::npos) maskAll("File", keyFile, out.find("</KeyFile>", keyFile));
    return out;
}

std::string WithoutErrorPrefix(std::string text) { return Replace(text, "ERROR: ", ""); }

namespace {
bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}
// Shorter than any key, container or certificate in Base64, longer than any word.
constexpr size_t kLongBase64Run = 64;
// A hex dump of this many bytes or more is key material, never words.
constexpr size_t kLongHexDumpBytes = 24;

bool IsHexDigitOfDump(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// `text` with every spaced hex dump ("3c 3f 78 6d ...", pairs apart by one
// blank or a line break) of kLongHexDumpBytes or more as "***": Base64 runs
// end at a blank, a dump's bytes do not.
std::string MaskHexDumps(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i, pairs = 0, end = i;
        while (j + 1 < text.size() && IsHexDigitOfDump(text[j]) && IsHexDigitOfDump(text[j + 1]) &&
               (j + 2 == text.size() || !IsHexDigitOfDump(text[j + 2]))) {
            ++pairs;
            end = j + 2;
            j += 2;
            while (j < text.size() && (text[j] == ' ' || text[j] == '\r' || text[j] == '\n')) ++j;
        }
        if (pairs >= kLongHexDumpBytes && (i == 0 || !IsHexDigitOfDump(text[i - 1]))) {
            out += "***";
            i = end;
        } else {
            out += text[i++];
        }
    }
    return out;
}
} // namespace

std::string WithoutKeyMaterial(const std::string& text, const std::string& container) {
    RegisterSecret(kKeyContainerPassword);
    // `container` is held by its exchange (KeyContainerHold); it is masked
    // here too, whatever the scrubber holds.
    std::string shown = text;
    if (!container.empty() && !IsContainerFailure(container)) shown = Replace(shown, container, "***");
    // The secrets' elements and any long Base64 run (also where an encoding
    // or a line break cuts it) on the whole text, then the seam (the secrets
    // in any form, controls visible) and one line of it.
    return ServiceWords(MaskHexDumps(MaskLongBase64Runs(MaskSecrets(shown), kLongBase64Run)));
}

std::string WithoutKeyMaterial(const ForeignBytes& text, const std::string& container) {
    const std::string_view bytes = text.BytesToParse();
    return WithoutKeyMaterial(std::string(bytes.substr(0, kKeyFailureRead)), container);
}

std::string KeyServiceAnswerToLog(const ForeignBytes& answer, const std::string& container) {
    if (answer.Empty()) return answer.Described();
    if (answer.StartsWith("ERROR:")) return "ERROR: " + WithoutKeyMaterial(AfterErrorPrefix(answer), container);
    const ForeignBytes said = StringElement(answer);
    auto dom = XmlDocument::Create();
    if (said.Empty() && !(dom->loadXML(std::string(answer.BytesToParse())) && dom->selectSingleNode("/string")))
        return answer.Described();
    if (said.StartsWith("ERROR:"))
        return "<string>ERROR: " + WithoutKeyMaterial(AfterErrorPrefix(said), container) + "</string>";
    // A key container, or a signed text that goes on in the next request:
    // nothing of either is shown, only what it is.
    if (IsBase64Only(std::string(said.BytesToParse()))) return "<string>***</string>";
    return "<string>(texto firmado, " + std::to_string(said.Size()) + " bytes)</string>";
}

bool IsBase64Only(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!IsBase64Char(c) && c != '\r' && c != '\n') return false;
    return true;
}

bool IsContainerFailure(const std::string& answer) {
    if (answer.find("ERROR") == std::string::npos) return false;
    for (char c : answer)
        if (!IsBase64Char(c) && c != '\r' && c != '\n') return true;
    return false;
}

// ---- Cancellation token and printed expression ------------------------------------------------------

std::string TokenDate(const std::string& certificationDate) {
    const std::string text = Replace(Left(certificationDate, 19), "T", " ");
    return Replace(FormatDate(CDate(Variant(text)), "yyyy-mm-dd hh:nn:ss"), " ", "T");
}

bool LoadCancelToken(XmlDocument& token, const CancelTokenKind& kind) {
    if (!token.load(TemplatePath(kind.templateName))) return false;
    if (kind.selectionNamespace)
        token.setProperty("SelectionNamespaces", Variant(std::string("xmlns:sat='") + kind.selectionNamespace + "'"));
    return true;
}

namespace {
XmlNodeRef CancelTokenNode(XmlDocument& token, const std::string& path) {
    XmlNodeRef root = token.documentElement();
    XmlNodeRef node = root ? root->selectSingleNode(path) : nullptr;
    if (!node) throw ComError(91, "El elemento '" + path + "' no existe en el token de cancelación", "WSCancelar");
    return node;
}
} // namespace

void FillCancelToken(XmlDocument& token, const CancelTokenKind& kind, const CancelTokenValues& values) {
    const std::string sat = kind.selectionNamespace ? "sat:" : "";
    XmlNodeRef header = CancelTokenNode(token, "//" + sat + "Cancelacion");
    header->setAttribute("Fecha", Variant(values.fecha));
    header->setAttribute("RfcEmisor", Variant(values.rfcEmisor));
    if (kind.form == CancelTokenForm::UuidText) {
        CancelTokenNode(token, "//" + sat + "Folios//" + sat + "UUID")->setText(values.uuid);
        return;
    }
    XmlNodeRef folio = CancelTokenNode(token, "//" + sat + "Cancelacion//" + sat + "Folios//" + sat + "Folio");
    folio->setAttribute("UUID", Variant(values.uuid));
    folio->setAttribute("Motivo", Variant(values.motivo));
    if (!values.sustitucion.empty())
        folio->setAttribute("FolioSustitucion", Variant(values.sustitucion));
    else
        folio->removeAttribute("FolioSustitucion");
}

bool CfdiTotalIsZero(int32_t documentType, int32_t financialOperationId) {
    return documentType == 44 || documentType == 31 || financialOperationId > 0;
}

std::string ExpressionTotal(double total) { return Format(total, "0.00####"); }

std::string PrintedExpression(const std::string& re, const std::string& rr, double total, const std::string& uuid) {
    return "<expresionImpresa><re>" + Escaped(Upper(re)) + "</re><rr>" + Escaped(Upper(rr)) + "</rr><tt>" +
           ExpressionTotal(total) + "</tt><id>" + Escaped(uuid) + "</id></expresionImpresa>";
}

// ---- Answer to a cancellation request ----------------------------------------------------------------

AnswerRequestForm AnswerRequestFormOf(const std::string& setting) {
    if (setting == "SAT") return AnswerRequestForm::Sat;
    if (setting == "PAC") return AnswerRequestForm::Pac;
    return AnswerRequestForm::Default;
}

std::string AcceptRejectRequest(AnswerRequestForm form, const std::string& fecha, const std::string& rfcReceptor,
                                const std::string& uuid, const std::string& respuesta) {
    auto attr = [](const std::string& name, const std::string& value) { return " " + name + "=\"" + value + "\""; };
    const std::string receptor = Escaped(Upper(rfcReceptor));
    const std::string ns = attr("xmlns", kCancellationNamespace);
    std::string start = "<SolicitudAceptacionRechazo";
    std::string folios = "  <Folios>";
    switch (form) {
    case AnswerRequestForm::Sat:
        start += attr("Fecha", fecha) + attr("RfcPacEnviaSolicitud", kRequestSenderRfc) + attr("RfcReceptor", receptor) + ns;
        break;
    case AnswerRequestForm::Pac:
    case AnswerRequestForm::ForUuid:
        start += attr("Fecha", fecha) + attr("RfcPacEnviaSolicitud", kRequestSenderRfc) + attr("RfcReceptor", receptor);
        if (form == AnswerRequestForm::ForUuid) folios = "  <Folios" + ns + ">";
        break;
    case AnswerRequestForm::Default:
        start += attr("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance") +
                 attr("xmlns:xsd", "http://www.w3.org/2001/XMLSchema") + attr("RfcReceptor", receptor) +
                 attr("RfcPacEnviaSolicitud", kRequestSenderRfc) + attr("Fecha", fecha) + ns;
        break;
    }
    return start + ">" + folios + "    <UUID>" + Escaped(uuid) + "</UUID>    <Respuesta>" + respuesta +
           "</Respuesta>  </Folios></SolicitudAceptacionRechazo>";
}

std::string AnswerParameters(const std::string& rfc) {
    return "<respuestaCancelacion><re>" + Escaped(Upper(rfc)) + "</re></respuestaCancelacion>";
}

// ---- The service's answer record --------------------------------------------------------------------

ForeignBytes AnswerElement(XmlDocument& answer, const std::string& name, bool* present) {
    XmlNodeRef node;
    try {
        node = answer.selectSingleNode("/StampDocumentResponse/" + name);
    } catch (const std::exception&) {
        node = nullptr;
    }
    if (present) *present = node != nullptr;
    return node ? ForeignBytes::Received(node->text()) : ForeignBytes();
}

int16_t AnswerStatusId(XmlDocument& answer) {
    const std::optional<long long> v = AnswerElement(answer, "StatusId").AsInteger();
    if (!v || *v < -32768 || *v > 32767) return 0;
    return static_cast<int16_t>(*v);
}

std::string CancellationAnswerToLog(const ForeignBytes& answer) {
    if (answer.StartsWith("ERROR")) return answer.Shown().Shown();
    auto dom = XmlDocument::Create();
    if (!dom->loadXML(std::string(answer.BytesToParse())) || !dom->selectSingleNode("/StampDocumentResponse"))
        return answer.Described();
    bool present = false;
    const ForeignBytes status = AnswerElement(*dom, "StatusId", &present);
    std::string logged = "StatusId=" + (present ? status.Shown().Shown() : std::string("(ninguno)"));
    // The service's own words and codes, one line each.
    for (const char* name : {"StatusMessage", "Uuid", "CertificationDate", "Cancellation_StatusCode",
                             "Cancellation_State", "Cancellation_CancellationStatus", "Cancellation_IsCancellable",
                             "Cancellation_Reason", "Cancellation_ReplacementUuid", "Cancellation_RequestDate"}) {
        const ForeignBytes field = AnswerElement(*dom, name);
        if (!field.Empty()) logged += std::string("; ") + name + "=" + field.Shown().Shown();
    }
    // What it carries (an acknowledgement, the list of requests): its size.
    for (const char* name : {"ResponseValue", "Cancellation_ListResult"}) {
        const ForeignBytes field = AnswerElement(*dom, name);
        if (!field.Empty())
            logged += std::string("; ") + name + ": " + std::to_string(field.Size()) + " bytes";
    }
    return logged;
}

namespace {

bool IsUuidHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether `text` names, in the 8-4-4-4-12 form, a UUID other than `uuid`.
bool TextNamesOtherUuid(const std::string& text, const std::string& uuid) {
    constexpr size_t kLength = 36;
    for (size_t at = 0; at + kLength <= text.size(); ++at) {
        bool form = true;
        for (size_t i = 0; i < kLength && form; ++i) {
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            form = dash ? text[at + i] == '-' : IsUuidHexDigit(text[at + i]);
        }
        if (form && UCase(text.substr(at, kLength)) != UCase(uuid)) return true;
    }
    return false;
}

} // namespace

bool AnswerNamesOtherUuid(XmlDocument& answer, const std::string& uuid) {
    if (TextNamesOtherUuid(std::string(AnswerElement(answer, "StatusMessage").BytesToParse()), uuid)) return true;
    const std::string named = Trim(std::string(AnswerElement(answer, "Uuid").BytesToParse()));
    if (!named.empty() && UCase(named) != UCase(uuid)) return true;
    // The acknowledgement it carries names the folios it answers for.
    const ForeignBytes responseValue = AnswerElement(answer, "ResponseValue");
    if (responseValue.Empty()) return false;
    Bytes decoded;
    try {
        decoded = DecodeBase64Bytes(std::string(responseValue.BytesToParse()));
    } catch (const std::exception&) {
        return false;
    }
    return TextNamesOtherUuid(FromBytes(decoded), uuid);
}

// ---- Acknowledgement files ---------------------------------------------------------------------------

void WriteAcknowledgement(const std::string& name, const ForeignBytes& responseValue) {
    if (responseValue.Empty()) return;
    // The name carries the receiver's RFC and the UUID as the host holds them:
    // one that would lead out of the acknowledgement folder is not written.
    if (name.find_first_of("\\/") != std::string::npos || name.find("..") != std::string::npos)
        throw ComError(52, "Nombre de acuse no válido: '" + name + "'", "WriteAcknowledgement");
    // The authority's acknowledgement, kept as the service gave it.
    const Bytes bytes = DecodeBase64Bytes(std::string(responseValue.BytesToParse()));
    const std::string path = GetAcusesFolder() + SafeFileName(name);
    if (FileExists(path)) Kill(path);
    WriteFileBytes(path, FromBytes(bytes) + "\r\n");
}

std::string AcknowledgementName(const std::string& kind, const std::string& receiverRfc, const std::string& uuid) {
    return "Acuse_" + kind + "_" + receiverRfc + "_" + uuid + ".XML";
}

} // namespace fiscora
