/*
 * Makes sealed fiscal documents for the simulator's tests and checks independently what the
 * simulator answers. A TestDoc tells the shared code how one document version spells its
 * attributes and which stylesheet gives its chain, so a single sealing path serves all versions. A
 * test usually goes from SealedText through StampRequestXml and PostStamp to VerifyStampedAnswer,
 * which hands out the stamped text that VerifyStampedDocument then takes. The checking functions
 * return an empty string on success and otherwise a text for the first check that failed.
 */
#include "tests/sim/SimTestDocs.h"

#include "platform/runtime/Base64Codec.h"
#include "platform/signing/Certificate.h"
#include "platform/signing/Sealer.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlSchemaValidator.h"
#include "platform/xml/XsltTransformer.h"

#include "platform/runtime/Encoding.h"

#include <httplib.h>
#include <png.h>
#include <qrencode.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fiscora::test {

const TestDoc kInvoice40{"created-with-discounts-40.xml", "sitio_internet/cfd/4/cadenaoriginal_4_0/cadenaoriginal_4_0.xslt",
                         "Fecha", "LugarExpedicion", "Emisor", "Rfc", "Sello", "Certificado", "NoCertificado"};
const TestDoc kPayment40{"created-cfdi40-pago20-valid.xml", "sitio_internet/cfd/4/cadenaoriginal_4_0/cadenaoriginal_4_0.xslt",
                         "Fecha", "LugarExpedicion", "Emisor", "Rfc", "Sello", "Certificado", "NoCertificado"};
// Retenciones names its date, place and issuer attributes differently from the CFDI documents,
// which is why these names are data and not literals in SealedText.
const TestDoc kRetention20{"retenciones20.xml", "esquemas/retencionpago/2/retenciones.xslt", "FechaExp",
                           "LugarExpRetenc", "Emisor", "RfcE", "Sello", "Certificado", "NoCertificado"};
const TestDoc kInvoice33{"cfdi33-valid.xml", "sitio_internet/cfd/3/cadenaoriginal_3_3/cadenaoriginal_3_3.xslt", "Fecha",
                         "LugarExpedicion", "Emisor", "Rfc", "Sello", "Certificado", "NoCertificado"};
// XML names are case-sensitive: 3.2 starts the date, RFC, seal and certificate attributes with a
// small letter but keeps the capital in LugarExpedicion and Emisor.
const TestDoc kInvoice32{"cfdi32-real.xml", "sitio_internet/cfd/3/cadenaoriginal_3_2/cadenaoriginal_3_2.xslt", "fecha",
                         "LugarExpedicion", "Emisor", "rfc", "sello", "certificado", "noCertificado"};
// Retenciones 1.0 has no place of issue: its date is read at the offset it carries.
const TestDoc kRetention10{"retenciones10.xml", "esquemas/retencionpago/1/retenciones.xslt", "FechaExp",
                           "LugarExpRetenc", "Emisor", "RFCEmisor", "Sello", "Cert", "NumCert", true};
// Goes with kPayment10Xml through SealedText, not through SealedDocument. A payment is a
// complement inside a 3.3 document, so the 3.3 stylesheet gives its chain.
const TestDoc kPayment10{"", "sitio_internet/cfd/3/cadenaoriginal_3_3/cadenaoriginal_3_3.xslt", "Fecha",
                         "LugarExpedicion", "Emisor", "Rfc", "Sello", "Certificado", "NoCertificado"};
// SealedText overwrites the date and fills the three empty attributes. LugarExpedicion stays as
// written and selects the time zone; the schemaLocation pairs are what VerifyStampedDocument
// collects for validation.
const char* const kPayment10Xml =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" xmlns:pago10="http://www.sat.gob.mx/Pagos" )"
    R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:schemaLocation="http://www.sat.gob.mx/cfd/3 )"
    R"(http://www.sat.gob.mx/sitio_internet/cfd/3/cfdv33.xsd http://www.sat.gob.mx/Pagos )"
    R"(http://www.sat.gob.mx/sitio_internet/cfd/Pagos/Pagos10.xsd" Version="3.3" Serie="P" Folio="17" )"
    R"(Fecha="2021-01-13T14:15:16" Sello="" NoCertificado="" Certificado="" SubTotal="0" Moneda="XXX" Total="0" )"
    R"(TipoDeComprobante="P" LugarExpedicion="42501">)"
    R"(<cfdi:Emisor Rfc="EKU9003173C9" Nombre="ESCUELA KEMPER URGATE" RegimenFiscal="601"/>)"
    R"(<cfdi:Receptor Rfc="XIA190128J61" Nombre="XENON INDUSTRIAL ARTICLES" UsoCFDI="P01"/>)"
    R"(<cfdi:Conceptos><cfdi:Concepto ClaveProdServ="84111506" Cantidad="1" ClaveUnidad="ACT" Descripcion="Pago" )"
    R"(ValorUnitario="0" Importe="0"/></cfdi:Conceptos>)"
    R"(<cfdi:Complemento><pago10:Pagos Version="1.0"><pago10:Pago FechaPago="2021-01-12T12:00:00" )"
    R"(FormaDePagoP="03" MonedaP="MXN" Monto="1160.00"><pago10:DoctoRelacionado )"
    R"(IdDocumento="5FB2822E-396D-4725-8521-CDC4BDD20CCF" Serie="A" Folio="123" MonedaDR="MXN" )"
    R"(MetodoDePagoDR="PPD" NumParcialidad="1" ImpSaldoAnt="1160.00" ImpPagado="1160.00" ImpSaldoInsoluto="0.00"/>)"
    R"(</pago10:Pago></pago10:Pagos></cfdi:Complemento></cfdi:Comprobante>)";

namespace {

// Looks at direct children only and returns the first match. The comparison uses the name without
// its prefix, so "cfdi:Emisor" matches "Emisor". A null node gives null.
XmlNodeRef Child(const XmlNodeRef& node, const std::string& localName) {
    if (!node) return nullptr;
    auto children = node->childNodes();
    for (long i = 0; i < children->length(); ++i) {
        auto n = children->item(i);
        if (n && n->nodeType() == XmlNodeType::Element && n->baseName() == localName) return n;
    }
    return nullptr;
}

// Searches depth first in document order, testing each element before going into it. The starting
// node itself is not tested and must not be null.
XmlNodeRef FindDescendant(const XmlNodeRef& node, const std::string& localName) {
    auto children = node->childNodes();
    for (long i = 0; i < children->length(); ++i) {
        auto n = children->item(i);
        if (!n || n->nodeType() != XmlNodeType::Element) continue;
        if (n->baseName() == localName) return n;
        if (auto d = FindDescendant(n, localName)) return d;
    }
    return nullptr;
}

// `key` and `cer` are file paths, while `password` is the password text itself.
struct Csd {
    std::string key, cer, password;
};
Csd PublicTestCsd() {
    auto dir = TestDataDir() / "csd";
    // Line ends and blanks at the end of the password file are stripped, since they would
    // otherwise count as part of the password.
    std::string pw = ReadFileBytes(dir / "EKU9003173C9.password");
    while (!pw.empty() && (pw.back() == '\n' || pw.back() == '\r' || pw.back() == ' ')) pw.pop_back();
    return {(dir / "EKU9003173C9.key").string(), (dir / "EKU9003173C9.cer").string(), pw};
}

// Turns a path on the authority's site into the path of the local copy, so stylesheets are read
// from disk.
std::string Mirror(const char* relative) { return (ResourcesDir() / "sat" / "www.sat.gob.mx" / relative).string(); }

} // namespace

std::string SealedDocument(sim::Simulator& sim, const TestDoc& d, long ageSeconds,
                           const std::function<void(XmlDocument&)>& edit) {
    return SealedText(sim, d, ReadFileBytes(TestDataDir() / "cfdi" / d.file), ageSeconds, edit);
}

// The order matters: strip the old stamp, set date, issuer and certificate, run `edit`, then seal.
// Whatever the chain covers has to be final before the seal is computed.
std::string SealedText(sim::Simulator& sim, const TestDoc& d, const std::string& xml, long ageSeconds,
                       const std::function<void(XmlDocument&)>& edit) {
    auto doc = XmlDocument::Create();
    if (!doc->loadXML(xml)) throw std::runtime_error(std::string("cannot load the document of ") + d.file);
    auto root = doc->documentElement();
    // Removes every earlier stamp. The Complemento goes too once nothing is left in it, but stays
    // when it holds something else, such as a payment.
    if (auto complemento = Child(root, "Complemento")) {
        while (auto tfd = Child(complemento, "TimbreFiscalDigital")) complemento->removeChild(tfd);
        if (!complemento->hasChildNodes()) root->removeChild(complemento);
    }
    const sim::TimeZoneRule* zone = sim::PostalCodeClock::ZoneOf(Str(root->getAttribute(d.placeAttr)));
    // Used when the place is absent or unknown to the clock, as with a document that has no place
    // of issue.
    if (!zone) zone = sim::PostalCodeClock::ZoneOf("01000");
    // A larger age lies further in the past; a negative one dates the document ahead of the
    // simulator's clock.
    const auto issued = sim.Now() - std::chrono::seconds(ageSeconds);
    std::string date = sim::PostalCodeClock::LocalTimeText(issued, *zone);
    if (d.dateWithOffset) {
        // The offset is the one in force at the moment of issue. The sign is printed apart from
        // the absolute values because integer division would lose it below one hour: -30 / 60 is
        // 0. For example, -360 minutes gives "-06:00".
        const int minutes = sim::PostalCodeClock::OffsetAt(std::chrono::system_clock::to_time_t(issued), *zone);
        char offset[32];
        std::snprintf(offset, sizeof offset, "%c%02d:%02d", minutes < 0 ? '-' : '+', std::abs(minutes) / 60,
                      std::abs(minutes) % 60);
        date += offset;
    }
    root->setAttribute(d.dateAttr, Variant(date));
    auto csd = PublicTestCsd();
    auto cert = signing::Certificate::Load(csd.cer);
    // The issuer's RFC has to be the one the test CSD belongs to, whatever the fixture says. The
    // issuer element must be a direct child of the root.
    Child(root, d.issuerPath)->setAttribute(d.issuerAttr, Variant(std::string("EKU9003173C9")));
    root->setAttribute(d.numberAttr, Variant(cert->Number()));
    root->setAttribute(d.certAttr, Variant(cert->Base64()));
    // Clears the fixture's old seal, so neither `edit` nor the sealer sees a stale value.
    root->setAttribute(d.sealAttr, Variant(std::string()));
    // Runs after the defaults and before sealing, so a test can override any of them, the date
    // included, and still get a seal that covers its change.
    if (edit) edit(*doc);
    signing::Sealer sealer;
    auto seal = sealer.ApplySealToDocument(Variant(doc->xml()), Mirror(d.stylesheet), csd.key,
                                           csd.cer, csd.password, 0, "");
    if (!seal.Error.empty()) throw std::runtime_error("sealing failed: " + seal.Error);
    // Only the seal is taken from the result and set on this document. The seal attribute is not
    // part of the chain, so writing it does not invalidate the signature.
    root->setAttribute(d.sealAttr, Variant(seal.Sello));
    return doc->xml();
}

// The document travels as Base64 and needs no escaping. Token, document id and action are inserted
// as they are, so they must not contain XML markup characters.
std::string StampRequestXml(const std::string& xml, const std::string& token, const std::string& documentId,
                            const std::string& action) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><StampDocumentRequest><Action>" + action +
           "</Action><Addenda /><AmountLetter /><BusinessEntityId>1</BusinessEntityId><CancellationAction />"
           "<CancellationCfdiVersion>4.0</CancellationCfdiVersion><CancellationParameters /><Comments /><Document>" +
           Base64Encode(xml) + "</Document><DocumentId>" + documentId +
           "</DocumentId><DocumentType>I</DocumentType><GraphicRepresentationHtmlTemplate>LOCAL"
           "</GraphicRepresentationHtmlTemplate><HasPayments>false</HasPayments><Logo /><PacId>4</PacId>"
           "<SerialNumber>SN-1</SerialNumber><SoftwareVersion>QD1.0</SoftwareVersion><TestMode>true</TestMode><Token>" +
           token + "</Token><UUID /><XmlToFillHtml /><DemoMode>false</DemoMode></StampDocumentRequest>";
}

// An answer that does not parse, a missing field and an empty field all give "", so a caller
// cannot tell them apart. The answer is parsed anew on each call.
std::string AnswerField(const std::string& answer, const std::string& name) {
    auto doc = XmlDocument::Create();
    if (!doc->loadXML(answer)) return {};
    auto n = doc->selectSingleNode("/StampDocumentResponse/" + name);
    return n ? n->text() : std::string();
}

// `stampedXml` is set as soon as DocumentXml decodes, so it is available to the caller even when a
// later check fails. Earlier failures leave it untouched.
std::string VerifyStampedAnswer(const std::string& answer, const std::string& certificatePath,
                                std::string& stampedXml) {
    // The answer is cut to 400 characters to keep the failure text readable.
    if (AnswerField(answer, "StatusId") != "3") return "not stamped: " + answer.substr(0, 400);
    Bytes bytes;
    if (!Base64TryDecode(AnswerField(answer, "DocumentXml"), bytes)) return "DocumentXml is not Base64";
    stampedXml.assign(bytes.begin(), bytes.end());
    auto doc = XmlDocument::Create();
    if (!doc->loadXML(stampedXml)) return "the stamped document does not parse";
    auto tfd = FindDescendant(doc->documentElement(), "TimbreFiscalDigital");
    if (!tfd) return "no TimbreFiscalDigital";
    // A 1.0 stamp writes "version" and a 1.1 stamp "Version", so the small-letter attribute is
    // found only in the former. This flag then selects the attribute spellings, the stylesheet and
    // the digest.
    bool v10 = !Str(tfd->getAttribute("version")).empty();
    std::string uuid = Str(tfd->getAttribute("UUID"));
    if (uuid != AnswerField(answer, "Uuid")) return "UUID differs from the answer";
    std::string satSeal = Str(tfd->getAttribute(v10 ? "selloSAT" : "SelloSAT"));
    if (satSeal != AnswerField(answer, "SatSeal")) return "SelloSAT differs from SatSeal";
    // The chain is computed here from the stamp element alone. Comparing it with the answer's
    // chain first means the signature below is verified over a text this check derived itself.
    std::string chain = XsltTransformer::Transform(
        Mirror(v10 ? "sitio_internet/timbrefiscaldigital/cadenaoriginal_TFD_1_0.xslt"
                   : "sitio_internet/cfd/TimbreFiscalDigital/cadenaoriginal_TFD_1_1.xslt"),
        tfd->xml());
    if (chain != AnswerField(answer, "ComplementOriginalString")) return "the stamp's chain differs: " + chain;
    auto satCert = signing::Certificate::Load(certificatePath);
    // Comparing the number before the signature lets the message tell a wrong certificate from a
    // wrong signature.
    if (Str(tfd->getAttribute(v10 ? "noCertificadoSAT" : "NoCertificadoSAT")) != satCert->Number())
        return "NoCertificadoSAT is not the server's certificate";
    Bytes sig;
    if (!Base64TryDecode(satSeal, sig)) return "SelloSAT is not Base64";
    if (!satCert->Verify(chain, std::string(sig.begin(), sig.end()),
                         v10 ? signing::SealDigest::Sha1 : signing::SealDigest::Sha256))
        return "SelloSAT does not verify with the server's certificate";
    auto root = doc->documentElement();
    // Tests for a missing attribute, not an empty one: a document with an empty "Sello" still uses
    // that spelling.
    std::string sealAttr = root->getAttribute("Sello").IsNull() ? "sello" : "Sello";
    // Ties the stamp to this document by comparing the two seals as text. The issuer's signature
    // itself is verified in VerifyStampedDocument.
    if (Str(tfd->getAttribute(v10 ? "selloCFD" : "SelloCFD")) != Str(root->getAttribute(sealAttr)))
        return "SelloCFD is not the document's seal";
    Bytes png;
    // Looks only at the length and the letters of the PNG signature; PngShowsQrOf compares the
    // picture itself.
    if (!Base64TryDecode(AnswerField(answer, "BidimentionalCode"), png) || png.size() < 8 || png[1] != 'P' ||
        png[2] != 'N' || png[3] != 'G')
        return "BidimentionalCode is not a PNG";
    return {};
}

std::string VerifyStampedDocument(const std::string& stampedXml, const TestDoc& d) {
    auto doc = XmlDocument::Create();
    if (!doc->loadXML(stampedXml)) return "the stamped document does not parse";
    // Every schema of the authority that an element names.
    std::string list;
    // A std::function, because the lambda has to call itself by name to walk the whole tree.
    std::function<void(const XmlNodeRef&)> collect = [&](const XmlNodeRef& n) {
        std::string locations = Str(n->getAttribute("xsi:schemaLocation"));
        std::istringstream words(locations);
        std::string ns, loc;
        // schemaLocation holds pairs of namespace and location. "nsA a.xsd nsB b.xsd" adds
        // "a.xsd|b.xsd"; a last word without a partner is dropped, and a location already listed
        // is not added again.
        while (words >> ns >> loc)
            if (list.find(loc) == std::string::npos) list += (list.empty() ? "" : "|") + loc;
        auto children = n->childNodes();
        for (long i = 0; i < children->length(); ++i)
            if (auto c = children->item(i); c && c->nodeType() == XmlNodeType::Element) collect(c);
    };
    collect(doc->documentElement());
    std::string reason;
    if (!XmlSchemaValidator::Validate(*doc, list, reason)) return "not valid against " + list + ": " + reason;
    // The issuer's seal over the chain the document has without its stamp.
    auto root = doc->documentElement();
    // A second copy is parsed so that removing the stamp leaves `doc` whole. The issuer sealed
    // before the stamp existed, so the chain is taken without it.
    auto unstamped = XmlDocument::Create();
    unstamped->loadXML(stampedXml);
    if (auto complemento = Child(unstamped->documentElement(), "Complemento"))
        if (auto tfd = Child(complemento, "TimbreFiscalDigital")) complemento->removeChild(tfd);
    const std::string chain = XsltTransformer::Transform(Mirror(d.stylesheet), *unstamped);
    // The certificate comes from the document, so verifying needs no CSD file.
    auto cert = signing::Certificate::FromBase64(Str(root->getAttribute(d.certAttr)), "Certificado");
    Bytes seal;
    if (!Base64TryDecode(Str(root->getAttribute(d.sealAttr)), seal)) return "the issuer's seal is not Base64";
    const std::string version = Str(root->getAttribute(root->getAttribute("Version").IsNull() ? "version" : "Version"));
    // The version alone does not decide for "1.0", so the root's name is checked as well.
    // Retenciones 2.0 therefore gets SHA-256.
    const bool sha1 = version == "3.2" || (root->baseName() == "Retenciones" && version == "1.0");
    if (!cert->Verify(chain, std::string(seal.begin(), seal.end()), sha1 ? signing::SealDigest::Sha1 : signing::SealDigest::Sha256))
        return "the issuer's seal does not verify over the chain";
    return {};
}

// The statement is converted to Windows-1252 before Base64, so "ñ" is sent as one byte; the
// database name is encoded unconverted. Percent-encoding follows because "+", "/" and "=" from
// Base64 have meanings of their own in a URL.
std::string QueryPath(const std::string& db, const std::string& sql) {
    return "/Pelmora.Tools/QueryHelperService.svc/Items/Query/" + httplib::detail::encode_query_param(Base64Encode(db)) +
           "?sqlQuery=" + httplib::detail::encode_query_param(Base64Encode(Utf8ToWindows1252(sql)));
}

std::string PngShowsQrOf(const std::string& png, const std::string& text) {
    png_image image{};
    // libpng's simplified API requires a zeroed structure with the version set before the read
    // begins.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::string("not a PNG: ") + image.message;
    // Makes libpng deliver one byte per pixel whatever the file's colour type. It must be set
    // before PNG_IMAGE_SIZE, which computes the buffer from the format.
    image.format = PNG_FORMAT_GRAY;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return std::string("unreadable: ") + image.message;
    // Version 0 lets the library choose the smallest symbol that fits. Symbol size and correction
    // level must agree with the picture's, or the modules will not match pixel for pixel.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M),
                                                         QRcode_free);
    if (!code) return "no QR code for the text";
    // A symbol 21 modules wide gives (21 + 8) * 4 = 116 pixels a side.
    const int modules = code->width, side = (modules + 8) * 4;
    if (image.width != static_cast<unsigned>(side) || image.height != static_cast<unsigned>(side))
        return "the image is " + std::to_string(image.width) + " pixels wide, not " + std::to_string(side);
    int wrong = 0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Maps a pixel to its module, with the quiet zone falling outside the range: x = 15
            // gives -1, and x = 16 gives 0, the first module.
            int mx = x / 4 - 4, my = y / 4 - 4;
            // Only the lowest bit of a libqrencode byte says whether the module is dark; the
            // others describe its role.
            bool dark = mx >= 0 && my >= 0 && mx < modules && my < modules && (code->data[my * modules + mx] & 1);
            // Only pure black and pure white count as right, so a smoothed or scaled picture
            // fails.
            wrong += pixels[static_cast<size_t>(y) * side + x] != (dark ? 0 : 255);
        }
    return wrong == 0 ? std::string() : std::to_string(wrong) + " pixels differ";
}

std::string PostStamp(SimServer& server, const std::string& body, int* status, int timeoutMs, const std::string& path) {
    httplib::Client c("127.0.0.1", server.Port());
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
    c.set_read_timeout(timeoutMs / 1000, (timeoutMs % 1000) * 1000);
    auto r = c.Post(path.c_str(), body, path == "/cfdi/Stamp" ? "application/xml" : "text/xml");
    // A result exists whenever the server answered, so an HTTP error status is passed on together
    // with its body.
    if (status) *status = r ? r->status : -1;
    return r ? r->body : std::string();
}

} // namespace fiscora::test
