// Sealing of 4.0 documents written by the 4.0 writer: `Sellar` and
// `SDKSellar` over the reference host, with the stylesheets beside the
// component and the public test CSD. Every seal is checked apart from the
// component: the original chain is recomputed with libxslt from the
// authority's own stylesheet and the sealed text, and the seal is verified
// with OpenSSL against the certificate embedded in the document. The sealed
// documents are left under test-output/sealed/.
#include "tests/v40/V40Fixture.h"

#include "model/clsDocumentItemRetentions.h"
#include "platform/runtime/Files.h"
#include "platform/xml/XmlDocument.h"

#include <libxml/parser.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fiscora::test {
namespace {

namespace fs = std::filesystem;

// Expected twice in a sealed document: as its NoCertificado attribute and as the serial of the
// embedded certificate.
constexpr const char* kNoCertificado = "30001000000500003416";

// ---- Independent checks ---------------------------------------------------------

std::string DecodeBase64(const std::string& text) {
    // The filter is pushed onto the memory source, and freeing the chain from its head releases
    // both.
    std::unique_ptr<BIO, decltype(&BIO_free_all)> b64(BIO_new(BIO_f_base64()), &BIO_free_all);
    // The values come from XML attributes, on one line with no line end. Without this flag the
    // filter expects line breaks and would give nothing for such a text.
    BIO_set_flags(b64.get(), BIO_FLAGS_BASE64_NO_NL);
    BIO_push(b64.get(), BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    // Four characters decode to at most three bytes, so a buffer as long as the text is enough. It
    // is cut to what was read, and a failed read gives an empty string.
    std::string out(text.size(), '\0');
    int n = BIO_read(b64.get(), out.data(), static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// The defaults are the failed state: when the certificate cannot be read, `parsed` stays false and
// the other two say nothing.
struct EmbeddedCertificate {
    bool parsed = false;
    std::string number;  // the serial's bytes read as text
    bool verifies = false;
};

// Verifies `seal` over `chain` with the public key of the DER certificate in
// `certificateBase64` (RSA PKCS#1 v1.5, SHA-256) using OpenSSL alone.
EmbeddedCertificate CheckSeal(const std::string& certificateBase64, const std::string& chain,
                              const std::string& sealBase64) {
    EmbeddedCertificate out;
    const std::string der = DecodeBase64(certificateBase64);
    const std::string sig = DecodeBase64(sealBase64);
    // d2i_X509 moves the pointer it is given past what it has read, so it gets a copy and not the
    // string's own pointer.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())),
                                                      &X509_free);
    if (!cert) return out;
    out.parsed = true;
    // The serial belongs to the certificate and is not freed here; its bytes are copied while the
    // certificate is alive.
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert.get());
    // The serial's bytes are themselves ASCII digits: 0x33 0x30 reads "30", the start of the
    // certificate number. Printed as an integer it would not match.
    out.number.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(serial)),
                      static_cast<size_t>(ASN1_STRING_length(serial)));
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pub(X509_get_pubkey(cert.get()), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The checks stop at the first that fails, so a missing key is not used. Verification gives 1
    // for a match, 0 for a mismatch and may be negative on error, hence the comparison with 1
    // instead of a plain truth test.
    out.verifies = pub && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pub.get()) == 1 &&
                   EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                                    reinterpret_cast<const unsigned char*>(chain.data()), chain.size()) == 1;
    return out;
}

// The original chain of `xml` by the authority's stylesheet, with libxslt
// directly (no code of the component in between).
std::string ChainOf(const std::string& xml, const fs::path& stylesheet) {
    // Failures come back as a text in angle brackets instead of an exception. It cannot equal a
    // real chain and does not start with "||", so the comparison in ExpectSealed fails and prints
    // the reason.
    std::unique_ptr<xsltStylesheet, decltype(&xsltFreeStylesheet)> style(
        xsltParseStylesheetFile(reinterpret_cast<const xmlChar*>(stylesheet.string().c_str())), &xsltFreeStylesheet);
    if (!style) return "<stylesheet did not compile>";
    // XML_PARSE_NONET keeps the parser off the network, so the result depends on local files
    // alone.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "sealed.xml", nullptr, XML_PARSE_NONET), &xmlFreeDoc);
    if (!doc) return "<document did not parse>";
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> result(xsltApplyStylesheet(style.get(), doc.get(), nullptr),
                                                          &xmlFreeDoc);
    if (!result) return "<transformation failed>";
    // libxslt allocates this text, so it is copied into the string and then released with xmlFree.
    // An empty result may leave the pointer null, which is why the copy has a fallback.
    xmlChar* text = nullptr;
    int length = 0;
    if (xsltSaveResultToString(&text, &length, result.get(), style.get()) != 0) return "<no result>";
    std::string out(text ? reinterpret_cast<const char*>(text) : "", static_cast<size_t>(length));
    xmlFree(text);
    return out;
}

// Starts higher than SatSchema does, because the retention stylesheet lies outside
// sitio_internet/cfd.
fs::path Authority(const std::string& rel) { return ResourcesDir() / "sat" / "www.sat.gob.mx" / rel; }
const fs::path& Chain40() {
    // Built on the first call and kept, so the reference returned stays valid for the rest of the
    // run.
    static const fs::path p = Authority("sitio_internet/cfd/4/cadenaoriginal_4_0/cadenaoriginal_4_0.xslt");
    return p;
}
const fs::path& Chain33() {
    static const fs::path p = Authority("sitio_internet/cfd/3/cadenaoriginal_3_3/cadenaoriginal_3_3.xslt");
    return p;
}
const fs::path& ChainRet20() {
    static const fs::path p = Authority("esquemas/retencionpago/2/retenciones.xslt");
    return p;
}

// Takes line ends and blanks off the end only. The password is read from a file, where a final
// line break would otherwise count as part of it.
std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// An encrypted DER PKCS#8 file of a fresh RSA key that belongs to no certificate.
void WriteForeignKey(const fs::path& path, const std::string& password) {
    // The ASSERTs here leave this helper and not the test that called it, so after a failure the
    // caller goes on without the file.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), &EVP_PKEY_free);
    ASSERT_TRUE(key);
    std::unique_ptr<BIO, decltype(&BIO_free_all)> mem(BIO_new(BIO_s_mem()), &BIO_free_all);
    // With no password text and no callback given, OpenSSL takes the last argument as the
    // null-terminated password.
    ASSERT_EQ(i2d_PKCS8PrivateKey_bio(mem.get(), key.get(), EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                      const_cast<char*>(password.c_str())),
              1);
    char* data = nullptr;
    // This gives a pointer into the memory BIO and not a copy, so the bytes must be written while
    // `mem` is alive.
    long n = BIO_get_mem_data(mem.get(), &data);
    WriteFileBytes(path, std::string(data, static_cast<size_t>(n)));
}

// Everything a good seal must satisfy, checked from the sealed text alone:
// the chain recomputed from it equals the kept chain, the embedded
// certificate is the issuer's and its key verifies the seal.
void ExpectSealed(const clsDocument40& d, const std::string& rootPath, const fs::path& authorityStylesheet,
                  const std::string& saveAs) {
    SCOPED_TRACE(saveAs);
    // Written before the checks, so a document that fails one of them can still be opened.
    WriteFileBytes(OutputDir("sealed") / (saveAs + ".xml"), WithoutStamp(d.XML));
    // A refused seal leaves -1 here, as the failure tests show.
    EXPECT_EQ(d.CFDStatusID, 0);
    auto dom = XmlDocument::Create();
    ASSERT_TRUE(dom->loadXML(d.XML)) << d.XML;
    XmlNodeRef root = dom->selectSingleNode(rootPath);
    ASSERT_TRUE(root) << d.XML;
    const std::string seal = Str(root->getAttribute("Sello"));
    const std::string certificate = Str(root->getAttribute("Certificado"));
    // The component keeps the seal and certificate in fields as well as in the text, and both
    // places must agree.
    EXPECT_EQ(seal, d.RespuestaCFDSello);
    EXPECT_EQ(certificate, d.RespuestaCFDCertificado);
    EXPECT_EQ(Str(root->getAttribute("NoCertificado")), kNoCertificado);

    // The chain leaves out the seal and the certificate, so computing it from the sealed text
    // gives the same result as before they were put in.
    const std::string chain = ChainOf(d.XML, authorityStylesheet);
    EXPECT_EQ(chain, d.RespuestaCFDICadenaOriginal);
    // Also rules out the bracketed texts that ChainOf returns when it fails.
    EXPECT_EQ(chain.rfind("||", 0), 0u) << chain;
    // Uses the certificate, chain and seal taken from the text and not the component's fields, so
    // an error in what the component kept cannot hide one in the document.
    const EmbeddedCertificate check = CheckSeal(certificate, chain, seal);
    EXPECT_TRUE(check.parsed);
    EXPECT_EQ(check.number, kNoCertificado);
    EXPECT_TRUE(check.verifies) << "seal does not verify over " << chain;
}

// ---- Fixture ----------------------------------------------------------------------

// The reference host on a fresh database with the activity log switched on,
// a component folder of its own holding the stylesheet stubs and templates
// that the build puts beside the component (the authority's files reached
// through a link, as installed), the public test CSD in the thread's
// settings, and scripted message boxes.
class SellarTest : public ::testing::Test {
protected:
    void SetUp() override {
        HostOptions o;
        o.databasePath = (dir_.path() / "host.db").string();
        o.createKey = true;
        host_ = HostEngine::Open(o);
        // HostDemo works on the SQLite connection itself and not on the general one that the data
        // layer gives, hence the cast. The engine opens first here and the tables follow.
        auto cn = std::dynamic_pointer_cast<SqliteConnection>(host_->DataLayer()->cn());
        ASSERT_TRUE(cn);
        HostDemo::CreateSchema(*cn);
        host_->SaveDefaultValue("CFDILogActivated", Variant(int32_t{1}));
        previousEngine_ = Settings().gQuindleLib;
        Settings().gQuindleLib = host_;

        previousFolder_ = ComponentFolder();
        component_ = dir_.path() / "component";
        // Several tests delete stylesheets to see what happens, so they need a folder whose files
        // no other test uses.
        UseOwnComponentCopy(component_);

        const fs::path csd = TestDataDir() / "csd";
        Settings().gFileKEY = (csd / "EKU9003173C9.key").string();
        Settings().gFileCER = (csd / "EKU9003173C9.cer").string();
        Settings().gCSDPassword = Trimmed(ReadFileBytes(csd / "EKU9003173C9.password"));
    }

    // Puts back the host and folder that were there before. The component folder lies in a
    // temporary directory of this fixture, so the setting must not keep pointing at it.
    void TearDown() override {
        Settings().gQuindleLib = previousEngine_;
        Settings().gFileKEY.clear();
        Settings().gFileCER.clear();
        Settings().gCSDPassword.clear();
        SetComponentFolder(previousFolder_);
    }

    // Selects the layout that the interactive sealer works with. The value lives in this fixture's
    // own database, so it does not reach other tests.
    void Anexo20(const std::string& value) { host_->SaveDefaultValue("CFDIAnexo20", Variant(value)); }

    // Activity-log texts without their date prefix.
    std::vector<std::string> LogTexts() const {
        // Splits the log at its CRLF line ends and cuts each line at the first ": ", which drops
        // the date. A later ": " stays, so "CalcularSello: " can still be recognised at the start
        // of a text. No file gives an empty list.
        std::vector<std::string> out;
        const fs::path p = component_ / "LogCFDI2.txt";
        if (!fs::is_regular_file(p)) return out;
        const std::string log = ReadFileBytes(p);
        size_t start = 0;
        while (start < log.size()) {
            size_t end = log.find("\r\n", start);
            // A last line without a line end is taken up to the end of the log, and the step of 2
            // below then ends the loop.
            if (end == std::string::npos) end = log.size();
            const std::string line = log.substr(start, end - start);
            const size_t sep = line.find(": ");
            out.push_back(sep == std::string::npos ? line : line.substr(sep + 2));
            start = end + 2;
        }
        return out;
    }
    // The whole log as written, for searches that must not depend on how the lines were split.
    std::string LogText() const {
        const fs::path p = component_ / "LogCFDI2.txt";
        return fs::is_regular_file(p) ? ReadFileBytes(p) : std::string();
    }

    std::vector<ScriptedUserInterface::Call> Boxes() const { return ui_->CallsOf("MsgBox"); }

    // Members are destroyed in reverse order, so the directory goes after the host whose database
    // lies in it. For the same reason `ui_` stands before the scope that is built from it.
    TempDir dir_;
    fs::path component_;
    std::shared_ptr<HostEngine> host_;
    HostEngineRef previousEngine_;
    std::string previousFolder_;
    std::shared_ptr<ScriptedUserInterface> ui_ = std::make_shared<ScriptedUserInterface>();
    ScopedUserInterface scopedUi_{ui_};
};

// Two lines with IVA, the second described with a vertical bar.
std::shared_ptr<clsDocument40> WrittenInvoice(int32_t documentType = 5) {
    auto d = NewInvoice();
    d->DocumentType = documentType;
    ItemSpec a;
    // The bar is what separates the fields of an original chain, so a description that contains
    // one would read as two fields unless the sealer replaces it.
    a.descripcion = "TORNILLO|TUERCA";
    AddTaxedItem(*d, a);
    ItemSpec b;
    b.noIdentificacion = "P-002";
    b.cantidad = "2";
    b.valorUnitario = 50.25;
    b.importe = 100.5;
    // An accented letter makes the seal depend on the chain being UTF-8: other bytes for it would
    // not verify.
    b.descripcion = "Servicio de instalación";
    b.clave = "80101500";
    b.claveUnidad = "E48";
    b.unidad = "Servicio";
    AddTaxedItem(*d, b);
    // The writer also leaves its text in d->XML, which the tests read. ADD_FAILURE is used because
    // ASSERT needs a function that returns nothing, so the caller gets the document even after a
    // failure.
    if (d->GetXMLCFDI40().empty()) ADD_FAILURE() << "the writer gave no text";
    return d;
}

// ---- Sealing ----------------------------------------------------------------------

TEST_F(SellarTest, BothSealersSealAWrittenInvoiceThatVerifiesOnItsOwn) {
    struct Case {
        const char* name;
        std::function<bool(clsDocument40&)> seal;
        bool logs;
    };
    const Case cases[] = {
        {"sellar-invoice-40", [](clsDocument40& d) { return d.Sellar(); }, true},
        {"sdksellar-invoice-40", [](clsDocument40& d) { return d.SDKSellar(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share the fixture's folder. Removing the log makes the lines checked below
        // those of this sealer alone.
        fs::remove(component_ / "LogCFDI2.txt");
        auto d = WrittenInvoice();
        // The writer leaves the bar as it is, so its disappearance further down is the work of the
        // sealer.
        ASSERT_NE(d->XML.find("TORNILLO|TUERCA"), std::string::npos);
        ASSERT_TRUE(c.seal(*d)) << d->RespuestaError;
        ExpectSealed(*d, "/cfdi:Comprobante", Chain40(), c.name);

        // The bar of the data travels as "&#124;" in the chain and in the text.
        EXPECT_EQ(d->XML.find('|'), std::string::npos);
        // The data now holds the six characters "&#124;", whose ampersand XML escapes in turn. A
        // plain "&#124;" in the text would be read back as a bar and would split the field in the
        // chain.
        EXPECT_NE(d->XML.find("TORNILLO&amp;#124;TUERCA"), std::string::npos);
        // The bars on both sides show that the description is still a single field.
        EXPECT_NE(d->RespuestaCFDICadenaOriginal.find("|TORNILLO&#124;TUERCA|"), std::string::npos);
        // The writer's placeholders are gone; the text is still a valid CFDI 4.0.
        EXPECT_EQ(d->XML.find("Sello=\"Sello\""), std::string::npos);
        EXPECT_TRUE(IsSchemaValid(d->XML, Cfdi40Schemas()));
        EXPECT_TRUE(Boxes().empty());

        const auto log = LogTexts();
        const std::string logText = LogText();
        EXPECT_EQ(logText.find(Settings().gCSDPassword), std::string::npos) << "password in the log";
        if (c.logs) {
            ASSERT_FALSE(log.empty());
            // The interactive sealer logs a checkpoint at each stage, and ending with "26" shows
            // that it ran to its last one.
            EXPECT_EQ(log.front(), "A");
            EXPECT_EQ(log.back(), "26");
            EXPECT_NE(std::find(log.begin(), log.end(), "gFileKEY=" + Settings().gFileKEY), log.end());
            EXPECT_NE(std::find(log.begin(), log.end(), "gFileCER=" + Settings().gFileCER), log.end());
        } else {
            // An empty log passes too: what is ruled out is a line from outside the calculation of
            // the seal, such as the interactive checkpoints.
            for (const auto& line : log) EXPECT_EQ(line.rfind("CalcularSello: ", 0), 0u) << line;
        }
    }
}

TEST_F(SellarTest, KindsWithStylesheetsOfTheirOwn) {
    // Document type 11 (payroll) goes through "nomina.xslt", which gives the
    // chain of the authority's 4.0 stylesheet for a 4.0 text; the text here
    // is the invoice's, so what shows is the stylesheet the type asks for.
    auto type11 = WrittenInvoice(11);
    ASSERT_TRUE(type11->Sellar()) << type11->RespuestaError;
    ExpectSealed(*type11, "/cfdi:Comprobante", Chain40(), "sellar-type11-40");

    // A retention document written by the retention writer: the Retenciones
    // 2.0 stylesheet, the seal on its own root.
    auto ret = std::make_shared<clsDocument40>();
    ret->DocumentType = 83;
    ret->DocumentID = 7001;
    ret->Fecha = "2025-03-05T09:07:02";
    ret->LugarExpedicion = "86000";
    ret->Folio = "R7001";
    ret->NoCertificado = kNoCertificado;
    ret->RetentionComplementTypeID = 3;
    ret->RetentionStartPeriodID = 1;
    ret->RetentionEndPeriodID = 12;
    ret->RetentionExerciseID = 2025;
    ret->RetentionTotalAmountOperations = 10000;
    ret->RetentionTotalTaxed = 10000;
    ret->Total = 1000;
    ret->Emisor_RFC = "EKU9003173C9";
    ret->Emisor_Nombre = "ESCUELA KEMPER URGATE";
    ret->Emisor_RegimenFiscal = "601";
    ret->Receptor_Nacionalidad = "Nacional";
    ret->Receptor_RFC = "MCI7306249Y1";
    ret->Receptor_Nombre = "MUNICIPIO DE CUAUTITLAN IZCALLI";
    ret->DomicilioFiscalReceptor = "54800";
    std::string key = "IDNew";
    auto line = ret->DocumentItemsRetention()->Add(key);
    // The line repeats the header's amounts: 10000 taxed and 1000 withheld, the latter also being
    // the document's Total.
    line->BaseTaxAmount = 10000;
    line->TaxWithheld = 1000;
    line->RetentionPaymentTypeID = "01";
    line->RetentionTaxTypeID = "1";
    // The sealer works on the XML field, so the text returned is assigned to it before sealing.
    ret->XML = ret->GetXMLRetention();
    ASSERT_FALSE(ret->XML.empty());
    ASSERT_TRUE(ret->Sellar()) << ret->RespuestaError;
    ExpectSealed(*ret, "/retenciones:Retenciones", ChainRet20(), "sellar-retention-20");
    EXPECT_TRUE(Boxes().empty());

    // Which file each kind asks for shows when it is missing.
    fs::remove(component_ / "nomina.xslt");
    fs::remove(component_ / "retenciones_2_0.xslt");
    // Both documents carry the same invoice text, so the type alone decides which stylesheet is
    // asked for.
    for (int32_t type : {11, 83}) {
        SCOPED_TRACE(type);
        // The boxes of the first pass would otherwise be counted in the second, where exactly one
        // is expected.
        ui_->ClearCalls();
        auto d = WrittenInvoice(type);
        EXPECT_FALSE(d->SDKSellar());
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].text, "No se pudo cargar el esquema de XSL 4.0");
    }
}

TEST_F(SellarTest, Anexo20ThreeThreeSealsTheThreeThreeLayoutInteractivelyOnly) {
    Anexo20("3.3");
    // `Sellar` seals the 3.3 layout with the 3.3 stylesheet.
    auto d33 = WrittenInvoice();
    // WrittenInvoice leaves a 4.0 text in the document; this call replaces it with the 3.3 layout
    // of the same fields.
    ASSERT_FALSE(d33->GetXMLCFDI33().empty());
    ASSERT_TRUE(d33->Sellar()) << d33->RespuestaError;
    ExpectSealed(*d33, "/cfdi:Comprobante", Chain33(), "sellar-invoice-33");
    EXPECT_TRUE(IsSchemaValid(d33->XML, Cfdi33Schemas()));

    // Document type 11 in the 3.3 layout shares "nomina.xslt" with 4.0.
    auto type11 = WrittenInvoice(11);
    ASSERT_FALSE(type11->GetXMLCFDI33().empty());
    ASSERT_TRUE(type11->Sellar()) << type11->RespuestaError;
    // The chain is compared with the authority's 3.3 stylesheet this time, so the one file has to
    // follow the version of the text it is given.
    ExpectSealed(*type11, "/cfdi:Comprobante", Chain33(), "sellar-type11-33");

    // The silent sealer ignores the setting: 4.0 stylesheet, even with the
    // 3.3 one missing; the interactive one then names the 3.3 stylesheet.
    fs::remove(component_ / "cadenaoriginal_3_3.xslt");
    auto d40 = WrittenInvoice();
    ASSERT_TRUE(d40->SDKSellar()) << d40->RespuestaError;
    ExpectSealed(*d40, "/cfdi:Comprobante", Chain40(), "sdksellar-invoice-40-anexo33");
    // This text is in the 4.0 layout and its stylesheet is still there, yet the interactive sealer
    // fails: it chooses by the setting and not by what the document contains.
    auto again = WrittenInvoice();
    EXPECT_FALSE(again->Sellar());
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "No se pudo cargar el esquema de XSL 3.3");
}

// ---- Failures ---------------------------------------------------------------------

TEST_F(SellarTest, CredentialFailuresFailTheDocumentWithTheReason) {
    const fs::path foreignKey = dir_.path() / "otra.key";
    // Encrypted with the same password that the second case sets, so the key opens and the refusal
    // comes from its not matching the certificate.
    WriteForeignKey(foreignKey, "12345678a");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string reasonStart;
    };
    // Copied before a case runs, because the cases change the thread's settings that hold them.
    const std::string goodKey = Settings().gFileKEY;
    const std::string goodPassword = Settings().gCSDPassword;
    const Case cases[] = {
        {"wrong password", [] { Settings().gCSDPassword = "incorrecta"; },
         "Error al sellar XML: La contraseña de la llave privada es incorrecta"},
        {"key of another certificate",
         [&] {
             Settings().gFileKEY = foreignKey.string();
             Settings().gCSDPassword = "12345678a";
         },
         "Error al sellar XML: La llave privada '" + foreignKey.string() + "' no corresponde al certificado"},
    };
    for (const auto& c : cases) {
        for (bool silent : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (silent ? " (SDKSellar)" : " (Sellar)"));
            // Both credentials are put back before each run. Without this the second case would
            // start from the first one's wrong password.
            Settings().gFileKEY = goodKey;
            Settings().gCSDPassword = goodPassword;
            c.arrange();
            auto d = WrittenInvoice();
            const std::string unsealed = d->XML;
            EXPECT_FALSE(silent ? d->SDKSellar() : d->Sellar());
            EXPECT_EQ(d->CFDStatusID, -1);
            EXPECT_EQ(d->RespuestaError.rfind(c.reasonStart, 0), 0u) << d->RespuestaError;
            // Nothing of a seal is kept; the text is the one given to the seal call.
            EXPECT_EQ(d->RespuestaCFDSello, "");
            EXPECT_EQ(d->RespuestaCFDICadenaOriginal, "");
            // Compares positions and not just presence: the placeholder must stand exactly where
            // it stood before the call.
            EXPECT_EQ(d->XML.find("Sello=\"Sello\""), unsealed.find("Sello=\"Sello\""));
            EXPECT_NE(d->XML.find("TORNILLO&amp;#124;TUERCA"), std::string::npos);
            // Looks for the password in use in this run, which may be the wrong one; that must not
            // be logged either.
            EXPECT_EQ(LogText().find(Settings().gCSDPassword), std::string::npos) << "password in the log";
        }
    }
    // A credential failure is reported in the document's fields alone, even by the interactive
    // sealer. Only a missing stylesheet brings up a box.
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(SellarTest, MissingStylesheetIsShownAndLeavesTheDocumentAlone) {
    fs::remove(component_ / "cadenaoriginal_4_0.xslt");
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "SDKSellar" : "Sellar");
        ui_->ClearCalls();
        auto d = WrittenInvoice();
        // Values that neither a success (0) nor a failure (-1) would leave, so finding them
        // afterwards proves that the sealer did not touch the result fields.
        d->CFDStatusID = -2;
        d->RespuestaError = "respuesta anterior";
        EXPECT_FALSE(silent ? d->SDKSellar() : d->Sellar());
        EXPECT_EQ(d->CFDStatusID, -2);
        EXPECT_EQ(d->RespuestaError, "respuesta anterior");
        EXPECT_EQ(d->RespuestaCFDSello, "");
        const auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "No se pudo cargar el esquema de XSL 4.0");
        EXPECT_EQ(boxes[0].title, "Error al generar Anexo20");
        EXPECT_EQ(boxes[0].icon, vbInformation);
    }
}

TEST_F(SellarTest, TextThatDoesNotParseFailsTheDocument) {
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "SDKSellar" : "Sellar");
        fs::remove(component_ / "LogCFDI2.txt");
        auto d = WrittenInvoice();
        // Only the final end tag is cut off, so everything up to it, the bar included, is what the
        // sealer would normally get.
        d->XML = d->XML.substr(0, d->XML.rfind("</cfdi:Comprobante>"));  // no end tag
        EXPECT_FALSE(silent ? d->SDKSellar() : d->Sellar());
        EXPECT_EQ(d->CFDStatusID, -1);
        EXPECT_EQ(d->RespuestaError, "Error al momento de cargar el XML: La estructura del XML es incorrecta.");
        // The bar has been replaced although the text never parsed, so the replacement works on
        // the plain text and comes before parsing.
        EXPECT_NE(d->XML.find("TORNILLO&amp;#124;TUERCA"), std::string::npos);
        EXPECT_EQ(d->XML.find('|'), std::string::npos);
        const auto log = LogTexts();
        // The silent sealer stops before the calculation, whose lines are the only ones it may
        // log, so nothing is written.
        if (silent) {
            EXPECT_TRUE(log.empty());
        } else {
            // "A", then the whole text (its own line ends and ANSI bytes
            // included) after the failure's heading; no later checkpoint.
            ASSERT_GE(log.size(), 2u);
            EXPECT_EQ(log[0], "A");
            EXPECT_EQ(log[1].rfind(" Estructura incorrecta: <?xml", 0), 0u) << log[1];
            EXPECT_EQ(std::find(log.begin(), log.end(), "1"), log.end());
            EXPECT_NE(LogText().find("TORNILLO&amp;#124;TUERCA"), std::string::npos);
        }
        EXPECT_TRUE(Boxes().empty());
    }
}

TEST_F(SellarTest, RootUnderAnotherPrefixIsNotSealedNorSent) {
    // The root is selected by its name as written: a 4.0 text whose namespace
    // goes by another prefix has no place for the seal. It fails unsealed,
    // nothing written into it: it used to go on "sealed" with the writer's
    // placeholders, which the service refuses as an unreadable certificate.
    auto d = WrittenInvoice();
    std::string text = d->XML;
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"<cfdi:", "<c4:"}, {"</cfdi:", "</c4:"}, {"xmlns:cfdi=", "xmlns:c4="}}) {
        // Each search resumes after the text just put in, so a replacement is not examined again.
        for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
            text.replace(p, from.size(), to);
    }
    // Proves that the three replacements caught every use. A leftover prefix would have no
    // declaration, and the test would then fail for bad XML instead of for the root's name.
    ASSERT_EQ(text.find("cfdi:"), std::string::npos);
    d->XML = text;
    EXPECT_FALSE(d->SDKSellar());
    EXPECT_EQ(d->CFDStatusID, -1);
    EXPECT_EQ(d->RespuestaError,
              "Error al sellar XML: el XML no tiene el elemento cfdi:Comprobante donde va el sello; no se sell\xC3\xB3");
    // Nothing was written into it.
    EXPECT_NE(d->XML.find("Sello=\"Sello\""), std::string::npos);
    EXPECT_NE(d->XML.find("Certificado=\"Certificado\""), std::string::npos);
}

// ---- Documents with complements, sealed from the built component folder ----------

// The road of a batch on the reference host: written, complements inserted,
// then sealed silently with the stylesheets of the build's component folder.
class SellarComplementsTest : public V40HostTest {
protected:
    void SetUp() override {
        V40HostTest::SetUp();
        previousFolder_ = ComponentFolder();
        // These tests delete no stylesheet, so they can work on the shared folder without a copy
        // of their own.
        SetComponentFolder(ResourcesDir().string());
        const fs::path csd = TestDataDir() / "csd";
        Settings().gFileKEY = (csd / "EKU9003173C9.key").string();
        Settings().gFileCER = (csd / "EKU9003173C9.cer").string();
        Settings().gCSDPassword = Trimmed(ReadFileBytes(csd / "EKU9003173C9.password"));
    }
    void TearDown() override {
        Settings().gFileKEY.clear();
        Settings().gFileCER.clear();
        Settings().gCSDPassword.clear();
        SetComponentFolder(previousFolder_);
        V40HostTest::TearDown();
    }
    std::string previousFolder_;
};

TEST_F(SellarComplementsTest, CartaPorteLocalTaxesAndForeignTradeAreSealedWithTheirComplements) {
    struct Case {
        const char* name;
        // A function and not a finished document, because making one may also store the customer's
        // complement, which has to happen after the reset at the top of the loop.
        std::function<std::shared_ptr<clsDocument40>()> make;
        const char* complementElement;
        const char* chainPiece;  // a value that only the complement's templates put into the chain
    };
    const Case cases[] = {
        {"sdksellar-transfer-carta-porte-31",
         [this] {
             // This definition is an expression and not the complement: evaluating it leads to the
             // transport class, where the fixture's scripted object answers with the Carta Porte
             // text.
             CustomerComplement(50, "Carta Porte v3.1", "ObtenerCadena{TransportV3.XMLComplemento}");
             auto d = HostInvoice();
             d->DocumentType = 44;
             d->TipoDeComprobante = "T";
             // In a transfer the goods stay with their owner, so the receiver is the issuer. RFC,
             // name, postal code and regime are replaced together to describe the same party.
             d->Receptor_RFC = d->Emisor_RFC;
             d->Receptor_Nombre = d->Emisor_Nombre;
             d->DomicilioFiscalReceptor = "26015";
             d->RegimenFiscalReceptor = "601";
             d->xmlns = kCartaPorte31Xmlns;
             d->xsi = kCartaPorte31Xsi;
             ItemSpec s;
             s.clave = "24112700";
             s.objetoImp = "01";
             s.valorUnitario = 0;
             s.importe = 0;
             s.descripcion = "Traslado de mercancía";
             // AddItem and not AddTaxedItem: the line is worth zero and must bring no IVA entry.
             AddItem(*d, s);
             return d;
         },
         "cartaporte31:CartaPorte", "|0X2XTXZ0X5X0X3X2X1X0|"},
        {"sdksellar-invoice-local-taxes",
         [this] {
             auto d = HostInvoice();
             ItemSpec s;
             s.importe = 1000;
             s.valorUnitario = 1000;
             AddTaxedItem(*d, s);
             // Added after the taxed line, so that IVA keeps the first position that AddTaxedItem
             // relies on. The name is escaped in the XML and must come out raw in the chain.
             AddLocalTax(*d->ImpuestosTrasladados(), "ISH & <Hospedaje>", 0.03, 30);
             // AddLocalTax leaves the totals alone, so its amount is added by hand: 1000 + 160 of
             // IVA + 30 = 1190.
             d->Total += 30;
             // Built from the document's own taxes and not from a customer definition, so the
             // local tax must already be there.
             d->Complemento = d->GetComplemento("ImpuestosLocales");
             return d;
         },
         "implocal:ImpuestosLocales", "|ISH & <Hospedaje>|3.00|30.00|"},
        {"sdksellar-invoice-comercio-exterior-20",
         [this] {
             // The definition is the complement text itself. Its "&amp;" must appear in the chain
             // as the plain ampersand of "Main St & 5th".
             CustomerComplement(60, "Comercio Exterior 2.0", ComercioExterior20Text());
             auto d = HostInvoice();
             d->Receptor_RFC = "XEXX010101000";
             d->Receptor_Nombre = "ACME & Co.";
             d->RegimenFiscalReceptor = "616";
             d->Receptor_ResidenciaFiscal = "USA";
             d->Receptor_NumRegIdTrib = "123456789";
             d->Receptor_UsoCFDI = "S01";
             d->Moneda = "USD";
             d->TipoCambio = 17.25;
             d->CFDIExportacion = "02";
             // The complement is inserted with the cce20 prefix, which the document can resolve
             // only if its root declares it.
             d->xmlns = kCce20Xmlns;
             d->xsi = kCce20Xsi;
             ItemSpec a;
             AddTaxedItem(*d, a);
             ItemSpec b;
             b.noIdentificacion = "P-002";
             b.importe = 100.5;
             b.valorUnitario = 100.5;
             // The two lines carry P-001 and P-002 and add up to 200.5, as the complement states.
             AddTaxedItem(*d, b);
             return d;
         },
         "cce20:ComercioExterior", "|Main St & 5th|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The database lasts for the whole loop. Without this reset the local-taxes invoice would
        // also get the Carta Porte definition of the case before it.
        Sql("UPDATE orgCustomer SET AddendaDefinicionID = 0 WHERE BusinessEntityID = 10");
        auto d = c.make();
        d->XML = d->GetXML();
        ASSERT_FALSE(d->XML.empty()) << ::testing::PrintToString(Messages());
        // The complement goes in before the seal because it is part of the chain: inserted
        // afterwards, it would make the seal stop verifying.
        ASSERT_TRUE(d->ObtieneComplemento()) << d->RespuestaError << ::testing::PrintToString(Messages());
        ASSERT_NE(d->XML.find(c.complementElement), std::string::npos);
        ASSERT_TRUE(d->SDKSellar()) << d->RespuestaError;
        ExpectSealed(*d, "/cfdi:Comprobante", Chain40(), c.name);
        EXPECT_NE(d->RespuestaCFDICadenaOriginal.find(c.chainPiece), std::string::npos)
            << d->RespuestaCFDICadenaOriginal;
        EXPECT_TRUE(Messages().empty()) << ::testing::PrintToString(Messages());
    }
}

// ---- Choice of action and names -------------------------------------------------

TEST(SellarAction, SetActionAndDocumentTypeNameOfThe40Document) {
    // A row gives the state before SetAction, the name passed to it, and the action expected.
    struct Case {
        const char* name;
        std::string preset;
        int16_t software;
        int16_t status;
        int16_t cancelStatus;
        Variant cancelledOn;
        std::string actionName;
        std::string expected;
    };
    const Variant date = Variant(DateSerial(2025, 3, 1));
    // With software 0 the status decides. Status 3 with neither a date nor a cancellation status
    // leaves nothing to do; a date, or a cancellation status of -1, asks for CANCELAR;
    // cancellation status 3 is finished even with a date. A negative status is stamped again. With
    // software 1 the name given is taken as it is, even empty, and a preset action comes before
    // the other fields.
    const Case cases[] = {
        {"preset action stays", "CANCELAR", 0, 0, 0, Variant::Null(), "", "CANCELAR"},
        {"host chooses, nothing given", "", 1, 3, 0, date, "", ""},
        {"host chooses", "", 1, 0, 0, Variant::Null(), "TIMBRAR", "TIMBRAR"},
        {"stamped, not cancelled", "", 0, 3, 0, Variant::Null(), "", "NADA_YA_ESTA_TIMBRADO"},
        {"stamped, cancelled on a date", "", 0, 3, 0, date, "", "CANCELAR"},
        {"stamped, cancellation in process", "", 0, 3, 4, date, "", "CANCELAR"},
        {"cancellation failed", "", 0, 3, -1, Variant::Null(), "", "CANCELAR"},
        {"cancellation stamped", "", 0, 3, 3, date, "", "NADA_YA_ESTA_TIMBRADA_LA_CANCELACION"},
        {"refused earlier", "", 0, -1, 0, Variant::Null(), "", "TIMBRAR"},
        {"waiting for confirmation", "", 0, -2, 0, Variant::Null(), "", "TIMBRAR"},
    };
    // This test has no fixture to restore the setting. The loop uses only EXPECT, which does not
    // leave the function, so the line that puts it back is reached after a failed case too.
    const int16_t previous = Settings().gSoftwareType;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings().gSoftwareType = c.software;
        // A new document for each row, so no field is carried over from the row before.
        clsDocument40 d;
        d.Action = c.preset;
        d.CFDStatusID = c.status;
        d.CFDStatusCancelledID = c.cancelStatus;
        d.CancelledOn = c.cancelledOn;
        d.SetAction(c.actionName);
        EXPECT_EQ(d.Action, c.expected);
    }
    Settings().gSoftwareType = previous;

    clsDocument40 d;
    // One document is reused, so the name has to be worked out again from the type at each call.
    // Several types share a name: 5, 12 and 13 are all "Factura".
    for (auto [type, name] : std::vector<std::pair<int32_t, std::string>>{
             {5, "Factura"}, {6, "Nota de Crédito"}, {11, "Recibo de Nómina"}, {12, "Factura"}, {13, "Factura"},
             {44, "Carta Porte"}, {82, "Factura Global"}, {83, "Retención"}}) {
        d.DocumentType = type;
        EXPECT_EQ(d.DocumentTypeName(), name) << type;
    }
}

} // namespace
} // namespace fiscora::test
