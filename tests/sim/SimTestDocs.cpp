#include "tests/sim/SimTestDocs.h"

#include "platform/runtime/Base64Codec.h"
#include "platform/signing/Certificate.h"
#include "platform/signing/Sealer.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlSchemaValidator.h"
#include "platform/xml/XsltTransformer.h"

#include <httplib.h>

#include <stdexcept>

namespace fiscora::test {

const TestDoc kInvoice40{"created-with-discounts-40.xml", "sitio_internet/cfd/4/cadenaoriginal_4_0/cadenaoriginal_4_0.xslt",
                         "Fecha", "LugarExpedicion", "Emisor", "Rfc", "Sello", "Certificado", "NoCertificado"};
const TestDoc kPayment40{"created-cfdi40-pago20-valid.xml", "sitio_internet/cfd/4/cadenaoriginal_4_0/cadenaoriginal_4_0.xslt",
                         "Fecha", "LugarExpedicion", "Emisor", "Rfc", "Sello", "Certificado", "NoCertificado"};
const TestDoc kRetention20{"retenciones20.xml", "esquemas/retencionpago/2/retenciones.xslt", "FechaExp",
                           "LugarExpRetenc", "Emisor", "RfcE", "Sello", "Certificado", "NoCertificado"};
const TestDoc kInvoice33{"cfdi33-valid.xml", "sitio_internet/cfd/3/cadenaoriginal_3_3/cadenaoriginal_3_3.xslt", "Fecha",
                         "LugarExpedicion", "Emisor", "Rfc", "Sello", "Certificado", "NoCertificado"};
const TestDoc kInvoice32{"cfdi32-real.xml", "sitio_internet/cfd/3/cadenaoriginal_3_2/cadenaoriginal_3_2.xslt", "fecha",
                         "LugarExpedicion", "Emisor", "rfc", "sello", "certificado", "noCertificado"};

namespace {

XmlNodeRef Child(const XmlNodeRef& node, const std::string& localName) {
    if (!node) return nullptr;
    auto children = node->childNodes();
    for (long i = 0; i < children->length(); ++i) {
        auto n = children->item(i);
        if (n && n->nodeType() == XmlNodeType::Element && n->baseName() == localName) return n;
    }
    return nullptr;
}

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

struct Csd {
    std::string key, cer, password;
};
Csd PublicTestCsd() {
    auto dir = TestDataDir() / "csd";
    std::string pw = ReadFileBytes(dir / "EKU9003173C9.password");
    while (!pw.empty() && (pw.back() == '\n' || pw.back() == '\r' || pw.back() == ' ')) pw.pop_back();
    return {(dir / "EKU9003173C9.key").string(), (dir / "EKU9003173C9.cer").string(), pw};
}

std::string Mirror(const char* relative) { return (ResourcesDir() / "sat" / "www.sat.gob.mx" / relative).string(); }

} // namespace

std::string SealedDocument(sim::Simulator& sim, const TestDoc& d, long ageSeconds,
                           const std::function<void(XmlDocument&)>& edit) {
    auto doc = XmlDocument::Create();
    if (!doc->load((TestDataDir() / "cfdi" / d.file).string()))
        throw std::runtime_error(std::string("cannot load ") + d.file);
    auto root = doc->documentElement();
    if (auto complemento = Child(root, "Complemento")) {
        while (auto tfd = Child(complemento, "TimbreFiscalDigital")) complemento->removeChild(tfd);
        if (!complemento->hasChildNodes()) root->removeChild(complemento);
    }
    const sim::TimeZoneRule* zone = sim::PostalCodeClock::ZoneOf(Str(root->getAttribute(d.placeAttr)));
    if (!zone) zone = sim::PostalCodeClock::ZoneOf("01000");
    root->setAttribute(d.dateAttr, Variant(sim::PostalCodeClock::LocalTimeText(
                                       sim.Now() - std::chrono::seconds(ageSeconds), *zone)));
    auto csd = PublicTestCsd();
    auto cert = signing::Certificate::Load(csd.cer);
    Child(root, d.issuerPath)->setAttribute(d.issuerAttr, Variant(std::string("EKU9003173C9")));
    root->setAttribute(d.numberAttr, Variant(cert->Number()));
    root->setAttribute(d.certAttr, Variant(cert->Base64()));
    root->setAttribute(d.sealAttr, Variant(std::string()));
    if (edit) edit(*doc);
    signing::Sealer sealer;
    auto seal = sealer.ApplySealToDocument(Variant(doc->xml()), Mirror(d.stylesheet), csd.key,
                                           csd.cer, csd.password, 0, "");
    if (!seal.Error.empty()) throw std::runtime_error("sealing failed: " + seal.Error);
    root->setAttribute(d.sealAttr, Variant(seal.Sello));
    return doc->xml();
}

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

std::string AnswerField(const std::string& answer, const std::string& name) {
    auto doc = XmlDocument::Create();
    if (!doc->loadXML(answer)) return {};
    auto n = doc->selectSingleNode("/StampDocumentResponse/" + name);
    return n ? n->text() : std::string();
}

std::string VerifyStampedAnswer(const std::string& answer, const std::string& certificatePath,
                                std::string& stampedXml) {
    if (AnswerField(answer, "StatusId") != "3") return "not stamped: " + answer.substr(0, 400);
    Bytes bytes;
    if (!Base64TryDecode(AnswerField(answer, "DocumentXml"), bytes)) return "DocumentXml is not Base64";
    stampedXml.assign(bytes.begin(), bytes.end());
    auto doc = XmlDocument::Create();
    if (!doc->loadXML(stampedXml)) return "the stamped document does not parse";
    auto tfd = FindDescendant(doc->documentElement(), "TimbreFiscalDigital");
    if (!tfd) return "no TimbreFiscalDigital";
    bool v10 = !Str(tfd->getAttribute("version")).empty();
    std::string uuid = Str(tfd->getAttribute("UUID"));
    if (uuid != AnswerField(answer, "Uuid")) return "UUID differs from the answer";
    std::string satSeal = Str(tfd->getAttribute(v10 ? "selloSAT" : "SelloSAT"));
    if (satSeal != AnswerField(answer, "SatSeal")) return "SelloSAT differs from SatSeal";
    std::string chain = XsltTransformer::Transform(
        Mirror(v10 ? "sitio_internet/timbrefiscaldigital/cadenaoriginal_TFD_1_0.xslt"
                   : "sitio_internet/cfd/TimbreFiscalDigital/cadenaoriginal_TFD_1_1.xslt"),
        tfd->xml());
    if (chain != AnswerField(answer, "ComplementOriginalString")) return "the stamp's chain differs: " + chain;
    auto satCert = signing::Certificate::Load(certificatePath);
    if (Str(tfd->getAttribute(v10 ? "noCertificadoSAT" : "NoCertificadoSAT")) != satCert->Number())
        return "NoCertificadoSAT is not the server's certificate";
    Bytes sig;
    if (!Base64TryDecode(satSeal, sig)) return "SelloSAT is not Base64";
    if (!satCert->Verify(chain, std::string(sig.begin(), sig.end()),
                         v10 ? signing::SealDigest::Sha1 : signing::SealDigest::Sha256))
        return "SelloSAT does not verify with the server's certificate";
    auto root = doc->documentElement();
    std::string sealAttr = root->getAttribute("Sello").IsNull() ? "sello" : "Sello";
    if (Str(tfd->getAttribute(v10 ? "selloCFD" : "SelloCFD")) != Str(root->getAttribute(sealAttr)))
        return "SelloCFD is not the document's seal";
    Bytes png;
    if (!Base64TryDecode(AnswerField(answer, "BidimentionalCode"), png) || png.size() < 8 || png[1] != 'P' ||
        png[2] != 'N' || png[3] != 'G')
        return "BidimentionalCode is not a PNG";
    return {};
}

std::string PostStamp(SimServer& server, const std::string& body, int* status, int timeoutMs, const std::string& path) {
    httplib::Client c("127.0.0.1", server.Port());
    c.set_read_timeout(timeoutMs / 1000, (timeoutMs % 1000) * 1000);
    auto r = c.Post(path.c_str(), body, path == "/cfdi/Stamp" ? "application/xml" : "text/xml");
    if (status) *status = r ? r->status : -1;
    return r ? r->body : std::string();
}

} // namespace fiscora::test
