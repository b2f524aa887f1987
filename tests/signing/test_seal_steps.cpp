// The sealing steps shared by the document classes, with the options each
// version's sealer passes: a real seal over the reference host's settings,
// the component's folder holding the stylesheets, and scripted message boxes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/common/ThreadSettings.h"
#include "core/stamp/SealSteps.h"
#include "core/stamp/StampSteps.h"
#include "host/HostDemo.h"
#include "host/HostEngine.h"
#include "platform/db/SqliteConnection.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/UserInterface.h"
#include "platform/signing/Certificate.h"
#include "platform/signing/Sealer.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XsltTransformer.h"
#include "tests/signing/LoggingHostTest.h"
#include "tests/signing/SealTestSupport.h"
#include "tests/signing/TestCsd.h"
#include "tests/support/CountingLoopback.h"
#include "tests/support/TestSupport.h"

using namespace fiscora;
using namespace fiscora::test;

namespace {

struct SealStepsDoc {
    std::string XML;
    std::string ComplementsNotCheckedHere;
    int16_t CFDStatusID = 0;
    std::string RespuestaError;
    std::string RespuestaCFDICadenaOriginal;
    std::string RespuestaCFDSello;
    std::string RespuestaCFDCertificado;
};

SealStepsOptions Interactive40() {
    SealStepsOptions o;
    o.stylesheetFile = "cadenaoriginal_4_0.xslt";
    o.stylesheetMissingMessage = "No se pudo cargar el esquema de XSL 4.0";
    o.documentType = 5;
    o.version = "4.0";
    return o;
}

class SealStepsTest : public LoggingHostTest {
protected:
    void SetUp() override {
        LoggingHostTest::SetUp();
        // The stylesheets beside the component import the authority's files;
        // the schemas every CFDI is checked against before its seal are theirs.
        LinkAuthorityFiles(component_);
        Stub("cadenaoriginal_4_0.xslt", "4.0");
        Stub("cadenaoriginal_3_2.xslt", "3.2");
        Stub("retenciones_2_0.xslt", "ret2");
        Stub("retenciones.xslt", "ret1");
        auto csd = PublicTestCsd();
        Settings().gFileKEY = csd.keyPath.string();
        Settings().gFileCER = csd.cerPath.string();
        Settings().gCSDPassword = csd.password;
    }
    void TearDown() override {
        Settings().gFileKEY.clear();
        Settings().gFileCER.clear();
        Settings().gCSDPassword.clear();
        LoggingHostTest::TearDown();
    }

    void Stub(const std::string& name, const std::string& kind) {
        WriteFileBytes(component_ / name,
                       "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                       "<xsl:import href=\"file://" + Stylesheet(kind).string() + "\"/></xsl:stylesheet>");
    }
    // The logged texts, without their date prefix.
    std::vector<std::string> LogTexts() const {
        std::vector<std::string> out;
        std::string log = Log();
        size_t start = 0;
        while (start < log.size()) {
            size_t end = log.find("\r\n", start);
            if (end == std::string::npos) end = log.size();
            std::string line = log.substr(start, end - start);
            size_t sep = line.find(": ");
            out.push_back(sep == std::string::npos ? line : line.substr(sep + 2));
            start = end + 2;
        }
        return out;
    }

    std::shared_ptr<ScriptedUserInterface> ui_ = std::make_shared<ScriptedUserInterface>();
    ScopedUserInterface scopedUi_{ui_};
};

std::string SealStepsSample(const std::string& name) { return ReadFileBytes(TestDataDir() / "cfdi" / name); }

} // namespace

TEST_F(SealStepsTest, Interactive40SealsAndReplacesBars) {
    auto parsed = XmlDocument::Create();
    ASSERT_TRUE(parsed->loadXML(SealStepsSample("cfdi40-valid.xml")));
    parsed->selectSingleNode("//cfdi:Concepto")->setAttribute("Descripcion", Variant("TORNILLO|TUERCA"));
    SealStepsDoc d;
    d.XML = parsed->xml();
    ASSERT_TRUE(SealDocument(d, Interactive40())) << d.RespuestaError;
    EXPECT_EQ(d.CFDStatusID, 0);
    EXPECT_EQ(d.XML.find('|'), std::string::npos);
    EXPECT_NE(d.XML.find("TORNILLO&amp;#124;TUERCA"), std::string::npos);
    EXPECT_NE(d.RespuestaCFDICadenaOriginal.find("|TORNILLO&#124;TUERCA|"), std::string::npos);

    auto sealed = XmlDocument::Create();
    ASSERT_TRUE(sealed->loadXML(d.XML));
    auto root = sealed->documentElement();
    EXPECT_EQ(Str(root->getAttribute("Sello")), d.RespuestaCFDSello);
    EXPECT_EQ(Str(root->getAttribute("Certificado")), d.RespuestaCFDCertificado);
    EXPECT_TRUE(OpenSslVerifies(Str(root->getAttribute("Certificado")), d.RespuestaCFDICadenaOriginal,
                                Str(root->getAttribute("Sello")), signing::SealDigest::Sha256));
    WriteFileBytes(OutputDir("sealed") / "sealed-steps-cfdi40-bar.xml", WithoutStamp(d.XML));

    std::vector<std::string> expected = {"A", "1", "2", "5", "6", "7", "gFileKEY=" + Settings().gFileKEY,
                                         "gFileCER=" + Settings().gFileCER};
    for (int i = 0; i <= 5; ++i) expected.push_back("CalcularSello: " + std::to_string(i));
    for (const char* s : {"8", "9", "10", "22", "23", "24", "25", "26"}) expected.push_back(s);
    EXPECT_EQ(LogTexts(), expected);
    EXPECT_EQ(Log().find(Settings().gCSDPassword), std::string::npos);
    EXPECT_TRUE(ui_->CallsOf("MsgBox").empty());
}

TEST_F(SealStepsTest, VersionsPutTheSealWhereTheirDocumentsKeepIt) {
    struct Case {
        const char* name;
        const char* file;
        SealStepsOptions options;
        const char* sealAttribute;
        const char* certificateAttribute;
        signing::SealDigest digest;
    };
    SealStepsOptions ret20 = Interactive40();
    ret20.stylesheetFile = "retenciones_2_0.xslt";
    ret20.documentType = 83;
    ret20.rootPath = "/retenciones:Retenciones";
    SealStepsOptions ret10 = ret20;  // the 3.3 silent sealer of a retention document
    ret10.stylesheetFile = "retenciones.xslt";
    ret10.logCheckpoints = false;
    ret10.certificateAttribute = "Cert";
    ret10.version = "3.2";
    SealStepsOptions v32 = Interactive40();
    v32.replaceBars = false;
    v32.stylesheetFile = "cadenaoriginal_3_2.xslt";
    v32.documentType = 0;
    v32.version = "3.2";
    v32.sealAttribute = "sello";
    v32.certificateAttribute = "certificado";
    v32.keepSealErrorText = false;
    Case cases[] = {
        {"Retenciones 2.0", "retenciones20.xml", ret20, "Sello", "Certificado", signing::SealDigest::Sha256},
        {"Retenciones 1.0", "retenciones10.xml", ret10, "Sello", "Cert", signing::SealDigest::Sha1},
        {"CFDI 3.2", "cfdi32-real.xml", v32, "sello", "certificado", signing::SealDigest::Sha1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        SealStepsDoc d;
        d.XML = SealStepsSample(c.file);
        // The 3.2 sample names another issuer's certificate: it names the
        // public CSD here, the one it is sealed with.
        const std::string named = "noCertificado=\"00001000000403543235\"";
        if (auto at = d.XML.find(named); at != std::string::npos)
            d.XML.replace(at, named.size(), "noCertificado=\"30001000000500003416\"");
        // It is also stamped already: its complement holds only the stamp, under
        // a schema address of the time the authority no longer serves; a
        // document comes to the sealer before its stamp, so it comes without.
        const std::string complement = "<cfdi:Complemento>", complementEnd = "</cfdi:Complemento>";
        if (auto from = d.XML.find(complement); from != std::string::npos)
            d.XML.erase(from, d.XML.find(complementEnd, from) + complementEnd.size() - from);
        ASSERT_TRUE(SealDocument(d, c.options)) << d.RespuestaError;
        auto sealed = XmlDocument::Create();
        ASSERT_TRUE(sealed->loadXML(d.XML));
        auto root = sealed->documentElement();
        EXPECT_EQ(Str(root->getAttribute(c.sealAttribute)), d.RespuestaCFDSello);
        EXPECT_EQ(Str(root->getAttribute(c.certificateAttribute)), d.RespuestaCFDCertificado);
        EXPECT_TRUE(OpenSslVerifies(d.RespuestaCFDCertificado, d.RespuestaCFDICadenaOriginal, d.RespuestaCFDSello,
                                    c.digest));
    }
}

TEST_F(SealStepsTest, FailuresOfTheDocumentAndOfTheInstallation) {
    // Text that does not parse: the document fails, bars already replaced.
    SealStepsDoc bad;
    bad.XML = "<cfdi:Comprobante Version=\"4.0\" Nombre=\"A|B\"";
    EXPECT_FALSE(SealDocument(bad, Interactive40()));
    EXPECT_EQ(bad.CFDStatusID, -1);
    EXPECT_EQ(bad.RespuestaError, "Error al momento de cargar el XML: La estructura del XML es incorrecta.");
    EXPECT_NE(bad.XML.find("A&amp;#124;B"), std::string::npos);
    EXPECT_NE(Log().find(":  Estructura incorrecta: <cfdi:Comprobante"), std::string::npos);

    // Missing stylesheet: a message, the document's status left alone.
    std::filesystem::remove(component_ / "cadenaoriginal_4_0.xslt");
    SealStepsDoc d;
    d.XML = SealStepsSample("cfdi40-valid.xml");
    d.RespuestaError = "antes";
    EXPECT_FALSE(SealDocument(d, Interactive40()));
    EXPECT_EQ(d.CFDStatusID, 0);
    EXPECT_EQ(d.RespuestaError, "antes");
    auto boxes = ui_->CallsOf("MsgBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "No se pudo cargar el esquema de XSL 4.0");
    EXPECT_EQ(boxes[0].title, "Error al generar Anexo20");
    EXPECT_EQ(boxes[0].icon, vbInformation);
    Stub("cadenaoriginal_4_0.xslt", "4.0");

    // The seal call fails: with its reason (4.0, 3.3) or without (3.2).
    Settings().gCSDPassword = "Incorrecta";
    SealStepsDoc wrong;
    wrong.XML = SealStepsSample("cfdi40-valid.xml");
    const std::string unsigned40 = wrong.XML;
    EXPECT_FALSE(SealDocument(wrong, Interactive40()));
    EXPECT_EQ(wrong.CFDStatusID, -1);
    EXPECT_EQ(wrong.RespuestaError.rfind("Error al sellar XML: La contraseña de la llave privada es incorrecta", 0), 0u)
        << wrong.RespuestaError;
    EXPECT_EQ(wrong.XML, unsigned40);
    EXPECT_EQ(wrong.RespuestaCFDSello, "");
    SealStepsOptions quiet = Interactive40();
    quiet.keepSealErrorText = false;
    SealStepsDoc wrong32;
    wrong32.XML = SealStepsSample("cfdi40-valid.xml");
    EXPECT_FALSE(SealDocument(wrong32, quiet));
    EXPECT_EQ(wrong32.RespuestaError, "Error al sellar XML");
}

TEST_F(SealStepsTest, StylesheetIsCheckedOncePerFileVersion) {
    // A batch checks the stylesheet beside the component once: the same file
    // (same size and time) is not read again; a changed file is.
    const auto path = component_ / "cadenaoriginal_4_0.xslt";
    SealStepsDoc first;
    first.XML = SealStepsSample("cfdi40-valid.xml");
    ASSERT_TRUE(SealDocument(first, Interactive40())) << first.RespuestaError;

    const auto written = std::filesystem::last_write_time(path);
    const std::string text = ReadFileBytes(path);
    WriteFileBytes(path, std::string(text.size(), '#'));  // no longer XML
    std::filesystem::last_write_time(path, written);
    SealStepsDoc second;
    second.XML = SealStepsSample("cfdi40-valid.xml");
    EXPECT_TRUE(SealDocument(second, Interactive40())) << second.RespuestaError;
    EXPECT_EQ(second.RespuestaCFDSello, first.RespuestaCFDSello);
    EXPECT_TRUE(ui_->CallsOf("MsgBox").empty());

    std::filesystem::last_write_time(path, written + std::chrono::seconds(2));
    SealStepsDoc third;
    third.XML = SealStepsSample("cfdi40-valid.xml");
    EXPECT_FALSE(SealDocument(third, Interactive40()));
    auto boxes = ui_->CallsOf("MsgBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "No se pudo cargar el esquema de XSL 4.0");
}

TEST_F(SealStepsTest, RootNotFoundIsNoSealAndSilentRoadLogsNothingOfItsOwn) {
    // A document whose root is not the expected one: no seal can stand in
    // it, so it fails as not sealed and its text stays as it was (it once
    // went on as sealed, its placeholders in place, and the service refused
    // it as a certificate it could not read).
    SealStepsOptions o = Interactive40();
    o.rootPath = "/retenciones:Retenciones";
    o.logCheckpoints = false;
    SealStepsDoc d;
    d.XML = SealStepsSample("cfdi40-valid.xml");
    const std::string before = d.XML;
    EXPECT_FALSE(SealDocument(d, o));
    EXPECT_EQ(d.CFDStatusID, -1);
    EXPECT_EQ(d.RespuestaError, "Error al sellar XML: el XML no tiene el elemento retenciones:Retenciones donde va el "
                                "sello; no se sell\xC3\xB3");
    EXPECT_EQ(d.XML, before);
    // Only the seal call's own checkpoints reached the log.
    for (const auto& line : LogTexts()) EXPECT_EQ(line.rfind("CalcularSello: ", 0), 0u) << line;
}

namespace {

// The real sealer, whose result `damage` then spoils as a fault on the way
// would (a certificate file read while another process wrote it, a seal
// of another text).
class SpoilingSealer : public signing::ISealer {
public:
    explicit SpoilingSealer(std::function<void(signing::SealResult&)> damage) : damage_(std::move(damage)) {}
    signing::SealResult ApplySealToDocument(const Variant& xml, const std::string& stylesheet, const std::string& key,
                                            const std::string& cer, const std::string& password, int32_t type,
                                            const std::string& version) override {
        signing::SealResult r =
            signing::Sealer().ApplySealToDocument(xml, stylesheet, key, cer, password, type, version);
        damage_(r);
        return r;
    }
    signing::SealResult ApplySealToParsedDocument(const XmlDocument& doc, const std::string& stylesheet,
                                                  const std::string& key, const std::string& cer,
                                                  const std::string& password, int32_t type,
                                                  const std::string& version) override {
        signing::SealResult r =
            signing::Sealer().ApplySealToParsedDocument(doc, stylesheet, key, cer, password, type, version);
        damage_(r);
        return r;
    }

private:
    std::function<void(signing::SealResult&)> damage_;
};

} // namespace

// A text leaves only with the seal and certificate read back from it and
// verified: the certificate reads as one and the seal verifies with its key
// over the original chain. Otherwise the document fails unsent, its text
// as it was.
TEST_F(SealStepsTest, ATextLeavesOnlyWithASealItsOwnCertificateVerifies) {
    const GeneratedCsd otherCsd = MakeCsd(component_, "otro", "clave", "30001000000500009999");
    const std::string other = signing::Certificate::Load(otherCsd.cerPath.string())->Base64();
    const std::string unreadable = "Error al sellar XML: el certificado del XML sellado no se puede leer";
    const std::string unverified =
        "Error al sellar XML: el sello del XML no se verifica con su certificado sobre la cadena original";
    const struct {
        const char* what;
        std::function<void(signing::SealResult&)> damage;
        std::string error;
    } cases[] = {
        {"the writer's placeholder", [](signing::SealResult& r) { r.Certificado = "Certificado"; }, unreadable},
        {"a certificate cut short", [](signing::SealResult& r) { r.Certificado.resize(r.Certificado.size() / 2); },
         unreadable},
        {"a seal of another text",
         [](signing::SealResult& r) { r.Sello[10] = r.Sello[10] == 'A' ? 'B' : 'A'; }, unverified},
        {"a seal over another chain", [](signing::SealResult& r) { r.CadenaOriginal += "|"; }, unverified},
        // After seals whose certificate was read and kept: a certificate
        // that reads but is not the seal's is read as itself.
        {"another issuer's certificate", [&](signing::SealResult& r) { r.Certificado = other; }, unverified},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        signing::SetSealerFactory([&] { return std::make_shared<SpoilingSealer>(c.damage); });
        SealStepsDoc d;
        d.XML = SealStepsSample("cfdi40-valid.xml");
        const std::string before = d.XML;
        const bool sealed = SealDocument(d, Interactive40());
        signing::SetSealerFactory({});
        EXPECT_FALSE(sealed);
        EXPECT_EQ(d.CFDStatusID, -1);
        EXPECT_EQ(d.RespuestaError, c.error);
        EXPECT_EQ(d.XML, before);
    }
    // Unspoilt, the same text is sealed.
    SealStepsDoc d;
    d.XML = SealStepsSample("cfdi40-valid.xml");
    EXPECT_TRUE(SealDocument(d, Interactive40())) << d.RespuestaError;
}

TEST_F(SealStepsTest, UnexpectedErrorIsShownOrOnlyRecorded) {
    for (bool show : {true, false}) {
        SCOPED_TRACE(show);
        ui_->ClearCalls();
        SealStepsOptions o = Interactive40();
        o.showUnexpectedError = show;
        o.afterParse = [] { RaiseError(vberr::PathNotFound, "Ruta no encontrada"); };
        SealStepsDoc d;
        d.XML = SealStepsSample("cfdi40-valid.xml");
        EXPECT_FALSE(SealDocument(d, o));
        EXPECT_EQ(d.CFDStatusID, -1);
        EXPECT_EQ(d.RespuestaError, "Error al sellar XML");
        auto boxes = ui_->CallsOf("MsgBox");
        ASSERT_EQ(boxes.size(), show ? 1u : 0u);
        if (show) {
            EXPECT_EQ(boxes[0].text, "Ruta no encontrada");
            EXPECT_EQ(boxes[0].title, "Error al generar Anexo20");
        }
    }
}

// Before each send the text's root tag is read for its seal and certificate
// without parsing the whole text: only the root's own attribute counts (not
// a child's, not one whose name merely ends the same), wherever the tag
// stands after the declaration, comments and a document type.
TEST_F(SealStepsTest, TheSentTextsCertificateIsReadFromItsRootTagAlone) {
    const std::string cert = signing::Certificate::Load(PublicTestCsd().cerPath.string())->Base64();
    const std::string seal(344, 'A');
    const std::string signedRoot = "<c:Comprobante xmlns:c=\"x\" Sello=\"" + seal + "\" Certificado=\"" + cert + "\"";
    const struct {
        const char* what;
        std::string text;
        bool carries;
    } cases[] = {
        {"declaration and comment first", "<?xml version=\"1.0\"?>\n<!-- a > b --><!DOCTYPE c>" + signedRoot + "/>", true},
        {"single quotes, spaces around '='",
         "<c:Comprobante Sello=\"" + seal + "\" Certificado = '" + cert + "'><c:Emisor/></c:Comprobante>", true},
        {"the certificate on a child only",
         "<c:Comprobante Sello=\"" + seal + "\"><c:Emisor Certificado=\"" + cert + "\"/></c:Comprobante>", false},
        {"a longer name ending the same",
         "<c:Comprobante Sello=\"" + seal + "\" NoCertificado=\"" + cert + "\"/>", false},
        {"the writer's placeholder", "<c:Comprobante Sello=\"" + seal + "\" Certificado=\"Certificado\"/>", false},
        {"a tag never closed", signedRoot, true},
        {"a value never closed", "<c:Comprobante Sello=\"" + seal + "\" Certificado=\"" + cert, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SentTextCarriesASeal(c.text, "Sello", "Certificado"), c.carries);
    }
    EXPECT_EQ(RootTagAttribute("<a x=\"1\" y='&amp;2'/>", "y"), std::optional<std::string>("&amp;2"));
    EXPECT_EQ(RootTagAttribute("<a x=\"1\"><y y=\"2\"/></a>", "y"), std::nullopt);
}

namespace fiscora {
namespace {

// The sample `file` with `complement` in place of its complement's content
// and `edit` applied to its root's attributes (`from` -> `to`).
std::string SampleWithComplement(const std::string& file, const std::string& complement, const std::string& from = {},
                                 const std::string& to = {}) {
    std::string xml = SealStepsSample(file);
    const std::string open = "<cfdi:Complemento>", close = "</cfdi:Complemento>";
    const std::size_t at = xml.find(open), end = xml.find(close);
    if (at != std::string::npos && end != std::string::npos) xml.replace(at + open.size(), end - at - open.size(), complement);
    if (!from.empty()) {
        const std::size_t hit = xml.find(from);
        if (hit != std::string::npos) xml.replace(hit, from.size(), to);
    }
    // The 3.3 sample names another issuer's certificate.
    const std::string named = "NoCertificado=\"30001000000400002434\"";
    if (const std::size_t hit = xml.find(named); hit != std::string::npos)
        xml.replace(hit, named.size(), "NoCertificado=\"30001000000500003416\"");
    return xml;
}

} // namespace

// The schema check reads the local copy of the authority's schemas alone:
// a complement is judged by its namespace (and version) where its host
// definition names no location, or names one the copy lacks; a complement
// no local schema declares is left to the service and said so; nothing is
// fetched (a loopback server that would have answered any schema gets no
// request); a refusal names the element or attribute and what to fix, in
// Spanish. On the 4.0 and the 3.3 road alike.
TEST_F(SealStepsTest, ComplementsAreJudgedByTheLocalSchemasAlone) {
    test::CountingLoopback server;
    Stub("cadenaoriginal_3_3.xslt", "3.3");
    SealStepsOptions v33 = Interactive40();
    v33.stylesheetFile = "cadenaoriginal_3_3.xslt";
    v33.version = "3.3";
    const std::string ine11 = "<ine:INE xmlns:ine=\"http://www.sat.gob.mx/ine\" Version=\"1.1\" TipoProceso=\"Ordinario\" "
                              "TipoComite=\"Ejecutivo Nacional\"/>";
    const std::string ine10 = "<ine:INE xmlns:ine=\"http://www.sat.gob.mx/ine\" Version=\"1.0\" TipoProceso=\"Ordinario\" "
                              "TipoComite=\"Ejecutivo Nacional\"/>";
    const std::string badIne = "<ine:INE xmlns:ine=\"http://www.sat.gob.mx/ine\" Version=\"1.1\" "
                               "TipoProceso=\"Extraordinario\"/>";
    // Named at an address of the authority the local copy does not hold.
    const std::string leyendas =
        "<leyendasFisc:LeyendasFiscales xmlns:leyendasFisc=\"http://www.sat.gob.mx/leyendasFiscales\" version=\"1.0\" "
        "xsi:schemaLocation=\"http://www.sat.gob.mx/leyendasFiscales "
        "http://www.sat.gob.mx/sitio_internet/cfd/leyendasFisc/leyendasFisc.xsd\">"
        "<leyendasFisc:Leyenda textoLeyenda=\"Leyenda\"/></leyendasFisc:LeyendasFiscales>";
    // A namespace no local schema declares, its location on the loopback.
    const std::string other = "<otro:Otro xmlns:otro=\"http://www.sat.gob.mx/otrocomplemento\" Version=\"1.0\" "
                              "xsi:schemaLocation=\"http://www.sat.gob.mx/otrocomplemento " +
                              server.Url("/otro.xsd") + "\"/>";
    struct Case {
        const char* name;
        const char* file;
        SealStepsOptions options;
        std::string complement, from, to;
        bool sealed;
        std::string says;  // the refusal, or the line of what was left to the service
    } cases[] = {
        {"INE 1.1 without location (4.0)", "cfdi40-valid.xml", Interactive40(), ine11, "", "", true, ""},
        {"INE 1.1 without location (3.3)", "cfdi33-valid.xml", v33, ine11, "", "", true, ""},
        {"INE 1.0 by its version", "cfdi40-valid.xml", Interactive40(), ine10, "", "", true, ""},
        {"a location the copy lacks", "cfdi40-valid.xml", Interactive40(), leyendas, "", "", true, ""},
        {"no local schema (4.0)", "cfdi40-valid.xml", Interactive40(), other, "", "", true,
         "El complemento otro:Otro (http://www.sat.gob.mx/otrocomplemento) no se revis\xC3\xB3 aqu\xC3\xAD contra el "
         "esquema del SAT: la copia local de los esquemas no tiene el suyo; queda a juicio del servicio"},
        {"no local schema (3.3)", "cfdi33-valid.xml", v33, ine11 + other, "", "", true,
         "El complemento otro:Otro (http://www.sat.gob.mx/otrocomplemento) no se revis\xC3\xB3 aqu\xC3\xAD"},
        {"a value the complement's schema refuses", "cfdi40-valid.xml", Interactive40(), badIne, "", "", false,
         "El XML no cumple con el esquema del SAT: el valor 'Extraordinario' del atributo TipoProceso de ine:INE no "
         "es uno de los que admite el esquema ("},
        {"too long", "cfdi40-valid.xml", Interactive40(), ine11, " Version=\"4.0\"",
         " Version=\"4.0\" Serie=\"AAAAAAAAAAAAAAAAAAAAAAAAAAAA\"", false,
         "El XML no cumple con el esquema del SAT: el atributo Serie de cfdi:Comprobante tiene 28 caracteres y el "
         "esquema admite a lo m\xC3\xA1s 25: acorte el valor 'AAAAAAAAAAAAAAAAAAAAAAAAAAAA'"},
        {"missing", "cfdi33-valid.xml", v33, ine11, " Moneda=\"MXN\"", "", false,
         "El XML no cumple con el esquema del SAT: falta el atributo Moneda en cfdi:Comprobante, que el esquema pide: "
         "capture su valor"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        SealStepsDoc d;
        d.XML = SampleWithComplement(c.file, c.complement, c.from, c.to);
        const bool sealed = SealDocument(d, c.options);
        EXPECT_EQ(sealed, c.sealed) << d.RespuestaError;
        if (c.sealed) {
            EXPECT_EQ(d.ComplementsNotCheckedHere.rfind(c.says, 0), 0u) << d.ComplementsNotCheckedHere;
            if (c.says.empty()) {
                EXPECT_EQ(d.ComplementsNotCheckedHere, "");
            }
            // What was set aside while the rest was checked stands where it
            // stood: the sealed text gives the chain that was sealed.
            EXPECT_NE(d.XML.find("<cfdi:Complemento>" + c.complement + "</cfdi:Complemento>"), std::string::npos)
                << d.XML;
            const bool is33 = std::string(c.file).find("33") != std::string::npos;
            EXPECT_EQ(XsltTransformer::Transform(Stylesheet(is33 ? "3.3" : "4.0").string(), d.XML),
                      d.RespuestaCFDICadenaOriginal);
        } else {
            EXPECT_EQ(d.CFDStatusID, -1);
            EXPECT_EQ(d.RespuestaError.rfind(c.says, 0), 0u) << d.RespuestaError;
        }
    }
    EXPECT_EQ(server.requests.load(), 0);
}

} // namespace fiscora
