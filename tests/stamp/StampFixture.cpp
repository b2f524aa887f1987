/*
 * Sets up a host, a simulator and throwaway folders for a stamping test, builds sealed documents
 * to send, and reads back what an exchange left behind. SetUp has to run before a builder, because
 * the builders rely on the issuer (entity 1), the customer (entity 10) and the demo certificate it
 * installs. A builder adds the host rows, fills a document, has its text written and passes it to
 * Seal, which signs it and names its file. After the exchange, tests look at the database row,
 * message boxes, logs and destination folder, and StampVerifies checks the returned signature
 * independently of the code under test.
 */
#include "tests/stamp/StampFixture.h"

#include "model/clsDocumentItemRetentions.h"
#include "platform/runtime/Strings.h"
#include "tests/support/DemoCsd.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace fiscora::test {

namespace {

// Decodes through a chain of two BIOs. The output starts at the length of the input, which is
// enough because base64 shrinks on decoding: 344 characters give 256 bytes. A failed or empty read
// gives an empty string, which later fails as a signature instead of throwing.
std::string FromBase64(const std::string& text) {
    std::unique_ptr<BIO, decltype(&BIO_free_all)> b64(BIO_new(BIO_f_base64()), &BIO_free_all);
    // The signature sits in an attribute as one unbroken line; without this flag OpenSSL expects
    // line breaks and a long single line does not decode.
    BIO_set_flags(b64.get(), BIO_FLAGS_BASE64_NO_NL);
    // The memory BIO reads the caller's text in place, so the text must outlive the chain. Once
    // pushed, it is released with the head by BIO_free_all.
    BIO_push(b64.get(), BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    std::string out(text.size(), '\0');
    int n = BIO_read(b64.get(), out.data(), static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// Any failure here (stylesheet, parse, transform or output) returns an empty string. StampVerifies
// reports that as a chain with the wrong start, so a missing resource file shows up there and not
// as a bad signature.
std::string TfdChain(const std::string& tfdXml) {
    const fs::path sheet = ResourcesDir() / "sat" / "www.sat.gob.mx" / "sitio_internet" / "cfd" /
                           "TimbreFiscalDigital" / "cadenaoriginal_TFD_1_1.xslt";
    std::unique_ptr<xsltStylesheet, decltype(&xsltFreeStylesheet)> style(
        xsltParseStylesheetFile(reinterpret_cast<const xmlChar*>(sheet.string().c_str())), &xsltFreeStylesheet);
    if (!style) return {};
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(tfdXml.data(), static_cast<int>(tfdXml.size()), "tfd.xml", nullptr, XML_PARSE_NONET),
        &xmlFreeDoc);
    if (!doc) return {};
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> result(xsltApplyStylesheet(style.get(), doc.get(), nullptr),
                                                          &xmlFreeDoc);
    if (!result) return {};
    xmlChar* text = nullptr;
    int length = 0;
    // Saving through the stylesheet applies its own output settings, so the result is the bare
    // chain and not a serialised XML document. An empty result can leave the pointer null with
    // length 0, hence the guard on the next line.
    if (xsltSaveResultToString(&text, &length, result.get(), style.get()) != 0) return {};
    std::string out(text ? reinterpret_cast<const char*>(text) : "", static_cast<size_t>(length));
    xmlFree(text);
    return out;
}

} // namespace

::testing::AssertionResult StampVerifies(const std::string& stampedXml, const std::string& der,
                                         const std::string& number) {
    auto dom = XmlDocument::Create();
    if (!dom->loadXML(stampedXml)) return ::testing::AssertionFailure() << "the stamped text does not parse";
    XmlNodeRef tfd = dom->selectSingleNode("//tfd:TimbreFiscalDigital");
    if (!tfd) return ::testing::AssertionFailure() << "no TimbreFiscalDigital";
    // The number is compared before the signature, so a stamp made with another certificate is
    // reported by its number and not as an unexplained verification failure.
    if (Str(tfd->getAttribute("NoCertificadoSAT")) != number)
        return ::testing::AssertionFailure() << "NoCertificadoSAT " << Str(tfd->getAttribute("NoCertificadoSAT"));
    const std::string chain = TfdChain(tfd->xml());
    // A starts-with test: rfind from position 0 can match only at the beginning. It also stops the
    // empty chain that TfdChain returns on failure.
    if (chain.rfind("||1.1|", 0) != 0) return ::testing::AssertionFailure() << "chain " << chain;
    const std::string sig = FromBase64(Str(tfd->getAttribute("SelloSAT")));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    // d2i_X509 moves the pointer it is given past the bytes it read, so it gets a separate
    // variable and not the string's own data pointer.
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), &X509_free);
    if (!cert) return ::testing::AssertionFailure() << "the simulator's certificate does not parse";
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pub(X509_get_pubkey(cert.get()), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // OpenSSL returns 1 for success, 0 for a mismatch and may return a negative value for an
    // error, so the results are compared with 1 and not used as booleans. A certificate without a
    // readable key stops at the first operand.
    const bool ok = pub && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pub.get()) == 1 &&
                    EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                                     reinterpret_cast<const unsigned char*>(chain.data()), chain.size()) == 1;
    if (!ok) return ::testing::AssertionFailure() << "SelloSAT does not verify over " << chain;
    return ::testing::AssertionSuccess();
}

void StampTest::SetUp() {
    host = std::make_unique<V40bHost>();
    server = std::make_unique<SimServer>();
    // Read before the component folder is switched to this test's copy, since TearDown puts this
    // value back.
    previousComponent = ComponentFolder();
    component = dir.path() / "component";
    data = dir.path() / "data";
    dest = dir.path() / "dest";
    fs::create_directories(data);
    fs::create_directories(dest);
    // The component's files, without the logs other test programs may have
    // left in the shared resources folder: this folder's logs are its own.
    UseOwnComponentCopy(component);
    SetDataRoot(data.string());

    auto engine = host->Engine();
    PointHostAt(*engine, *server);
    engine->SaveDefaultValue("CFDILogActivated", Variant(int32_t{2}));
    engine->SaveDefaultValue("SerialNumber", Variant(std::string("SN-TEST-1")));
    engine->InstallYieldHook();
    InstallAdditionalResourcesComponent(engine);

    UseDemoCsd();
    Settings().gCFDIBusinessEntityID = 1;
    Settings().gSoftwareVersion = "QD 1.0";
    Settings().gTestMode = true;
    // The trailing separator matters: the file name is appended directly to this setting, as the
    // tests' expected CFDFileXML shows.
    Settings().gDestinationDirectory = dest.string() + "\\";

    host->Run("INSERT INTO orgBusinessEntityMainInfo (BusinessEntityID, OfficialNumber, OfficialName) VALUES "
              "(1, 'EKU9003173C9', 'ESCUELA KEMPER URGATE'), (10, 'MCI7306249Y1', 'CLIENTE');");
    host->Run("INSERT INTO orgCustomer (BusinessEntityID, OwnedBusinessEntityID, CustomerKey) VALUES (10, 1, 'C-10');");
}

// Undoes what reaches beyond the fixture object: the UI hook, the registered class, the settings
// with key and password, the data root and the component folder. The hook and class go first,
// while the host they were set up with still exists.
void StampTest::TearDown() {
    CurrentUI().SetDoEventsHook(nullptr);
    UnregisterClass("AdditionalResources.clsRequest");
    Settings().gFileKEY.clear();
    Settings().gFileCER.clear();
    Settings().gCSDPassword.clear();
    Settings().gDestinationDirectory.clear();
    Settings().gTestMode = false;
    ForgetDataRoot();
    SetComponentFolder(previousComponent);
    server.reset();
    host.reset();
}

// A second call with the same id keeps the existing row, which lets a test build the same document
// again to imitate a later run. The date and total are fixed, whatever the builder writes in its
// text.
void StampTest::HostDocument(int32_t id) {
    host->Run("INSERT OR IGNORE INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, DateDocument, "
              "Total) VALUES (" + std::to_string(id) + ", 1, 10, '2025-02-19 10:00:00', 232.58);");
}

// The assertions return from this method only; the builder that called it carries on and still
// returns the document. Tests that must not go on with an unsealed one check HasFailure() after
// building.
void StampTest::Seal(clsDocument40& d) {
    ASSERT_FALSE(d.XML.empty()) << "the writer gave no text";
    ASSERT_TRUE(d.Sellar()) << d.RespuestaError;
    d.Action = "TIMBRAR";
    // This is the stem of the file expected in the destination folder, without extension. For a
    // credit note with Serie NC and Folio 402 the middle part reads CFDi-NC402.
    d.NombreArchivoDestino = d.Emisor_RFC + "_" + d.GetTipoDeComprobante() + "_CFDi-" + d.Serie + d.Folio + "_" +
                             d.Receptor_RFC;
}

std::shared_ptr<clsDocument40> StampTest::SealedInvoice(int32_t id, long secondsBack) {
    HostDocument(id);
    auto d = NewInvoice();
    d->DocumentID = id;
    d->businessEntityID = 10;
    d->Folio = std::to_string(id);
    // A different secondsBack changes the date in the text and so the seal, which is how tests get
    // a re-made document that differs from the one already sent.
    d->Fecha = FechaNow(secondsBack);
    ItemSpec a;
    a.descripcion = "Tornillo";
    AddTaxedItem(*d, a);
    ItemSpec b;
    b.noIdentificacion = "P-002";
    b.valorUnitario = 100.5;
    b.importe = 100.5;
    // The accented letter is given as its UTF-8 bytes; a test looks for the same bytes in the
    // stamped file, so damage to the encoding on the way would show.
    b.descripcion = "Instalaci\xC3\xB3n";
    AddTaxedItem(*d, b);
    d->GetXMLCFDI40();
    Seal(*d);
    return d;
}

std::shared_ptr<clsDocument40> StampTest::SealedCreditNote(int32_t id) {
    HostDocument(id);
    auto d = NewInvoice();
    d->DocumentType = 6;
    d->TipoDeComprobante = "E";
    d->DocumentID = id;
    d->businessEntityID = 10;
    d->Serie = "NC";
    d->Folio = std::to_string(id);
    d->Fecha = FechaNow();
    d->Receptor_UsoCFDI = "G02";
    ItemSpec a;
    a.clave = "84111506";
    a.claveUnidad = "ACT";
    a.descripcion = "Descuento";
    AddTaxedItem(*d, a);
    d->GetXMLCFDI40();
    Seal(*d);
    return d;
}

std::shared_ptr<clsDocument40> StampTest::SealedPaymentReceipt(int32_t op) {
    // Adding 10000 keeps the last group at 12 digits: op 403 gives 0000000 followed by 10403. This
    // holds for op from 0 to 89999. The paid document's id is shifted by the same amount.
    const std::string uuid = "11111111-AAAA-4AAA-8AAA-0000000" + std::to_string(10000 + op);
    host->AddPayment(op, 1, 1);
    host->AddDocument(op + 10000, 1, 1, uuid, "02", 1160);
    host->AddApplication(op + 10000, op, 1160, 1160, 1);
    // The figures must agree across these rows and the receipt below: 1000 at 0.16 is 160 of tax,
    // and together they make the 1160 that is paid in full.
    host->AddTaxRow(op, op + 10000, uuid, 1, {"002", "Tasa", 0.16, 1000, 160, false, 1000, "IVA"});
    auto d = NewPaymentReceipt(op);
    d->Fecha = FechaNow();
    auto p = AddPago(*d, op, "MXN", 1);
    AddDocto(*p, op + 10000, uuid, "MXN", 1160, 1160);
    const std::string text = d->GetXMLPago20();
    // Seal works on the document's XML member, so the returned text is stored there when the
    // writer left it empty.
    if (d->XML.empty()) d->XML = text;
    Seal(*d);
    return d;
}

std::shared_ptr<clsDocument40> StampTest::SealedTransfer(int32_t id) {
    HostDocument(id);
    auto d = NewInvoice();
    d->DocumentType = 44;
    d->TipoDeComprobante = "T";
    d->DocumentID = id;
    d->businessEntityID = 10;
    d->Serie = "T";
    d->Folio = std::to_string(id);
    d->Fecha = FechaNow();
    // The goods move within one company, so the receiver repeats the issuer.
    d->Receptor_RFC = d->Emisor_RFC;
    d->Receptor_Nombre = d->Emisor_Nombre;
    d->DomicilioFiscalReceptor = "86000";
    d->RegimenFiscalReceptor = "601";
    d->Receptor_UsoCFDI = "S01";
    d->FormaPago.clear();
    d->MetodoPago.clear();
    d->xmlns = kCartaPorte31Xmlns;
    d->xsi = kCartaPorte31Xsi;
    ItemSpec s;
    s.clave = "24112700";
    s.objetoImp = "01";
    s.valorUnitario = 0;
    s.importe = 0;
    AddItem(*d, s);
    d->GetXML();
    // The remainder keeps the suffix at four digits, so the last group has 12 characters: id 404
    // gives 1404. Ids that are 9000 apart share an identifier.
    const std::string complement =
        "<cfdi:Complemento>" + CartaPorte31Text("CCCBCD94-870A-4332-A52A-A52AA52A" + std::to_string(1000 + id % 9000)) +
        "</cfdi:Complemento>";
    // The complement replaces the empty element before Seal runs, because text changed after
    // sealing would no longer match its seal.
    d->XML = Replace(d->XML, "<cfdi:Complemento/>", complement);
    Seal(*d);
    return d;
}

// Starts from a bare document and not from NewInvoice, so issuer, certificate number and place of
// issue are set here. The single line carries the whole operation: 1000 withheld on 10000,
// matching the totals above it.
std::shared_ptr<clsDocument40> StampTest::SealedRetention(int32_t id) {
    HostDocument(id);
    auto ret = std::make_shared<clsDocument40>();
    ret->DocumentType = 83;
    ret->DocumentID = id;
    ret->businessEntityID = 10;
    ret->Fecha = FechaNow();
    ret->LugarExpedicion = "86000";
    ret->Folio = "R" + std::to_string(id);
    ret->NoCertificado = "30001000000500003416";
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
    line->BaseTaxAmount = 10000;
    line->TaxWithheld = 1000;
    line->RetentionPaymentTypeID = "01";
    line->RetentionTaxTypeID = "1";
    ret->XML = ret->GetXMLRetention();
    Seal(*ret);
    return ret;
}

std::map<std::string, std::string> StampTest::CfdRow(const clsDocument40& d) {
    std::map<std::string, std::string> out;
    // A payment receipt's row holds DocumentID 0, so it has to be looked up by its financial
    // operation. Only the first matching row is read.
    auto rs = host->Engine()->DataLayer()->GetRecordset(
        d.FinancialOperationID > 0
            ? "SELECT * FROM docDocumentCFD WHERE FinancialOperationID=" + std::to_string(d.FinancialOperationID)
            : "SELECT * FROM docDocumentCFD WHERE DocumentID=" + std::to_string(d.DocumentID));
    if (rs->Eof()) return out;
    for (const auto& f : rs->GetFields()->All()) out[f->Name()] = f->Value().IsNull() ? "<null>" : Str(f->Value());
    return out;
}

long StampTest::Scalar(const std::string& sql) { return CLng(host->Engine()->DataLayer()->ExecuteScalar(sql)); }

std::vector<std::string> StampTest::Boxes() const {
    std::vector<std::string> out;
    for (const auto& c : host->UI().CallsOf("MsgBox")) out.push_back(c.title + ": " + c.text);
    return out;
}

// A missing folder gives an empty list, where the iterator would throw; a test can so ask for logs
// that were never written. The order of the paths is not fixed.
std::vector<fs::path> StampTest::FilesUnder(const fs::path& folder) {
    std::vector<fs::path> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied))
        if (e.is_regular_file() && !e.is_symlink()) out.push_back(e.path());
    return out;
}

// Joins the log files in whatever order they are found, so callers should search or count in the
// text and not rely on sequence between files.
std::string StampTest::StampLogText() const {
    std::string all;
    for (const auto& f : FilesUnder(data / "bin" / "Logs" / "Timbrado")) all += ReadFileBytes(f);
    return all;
}

std::string StampTest::ActivityLogText() const {
    const fs::path p = component / "LogCFDI2.txt";
    return fs::exists(p) ? ReadFileBytes(p) : std::string();
}

// Does nothing when the file is absent, so tests assert its existence themselves. Earlier copies
// are overwritten, as the output folder can outlast a run. The certificate is put in the folder
// before the check, which looks at the folder as a whole.
void StampTest::KeepStamped(const std::string& name, const fs::path& file) {
    if (!fs::exists(file)) return;
    fs::copy_file(file, OutputDir("stamped") / (name + ".xml"), fs::copy_options::overwrite_existing);
    KeepStampCertificate(OutputDir("stamped"));
    EXPECT_TRUE(StampsCarryTheirCertificate(OutputDir("stamped")));
}

} // namespace fiscora::test
