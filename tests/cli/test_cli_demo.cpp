// The database `fiscora demo` makes holds an invoice stamped in CFDI 3.3 and
// one stamped in 3.2, as a host that moved from those versions keeps them:
// each stamped by its own driver against the demo's simulator (schemas, seal
// and stamp verify), opened by `fiscora open` and cancelled by `fiscora
// cancel --cfdi 3.3|3.2`, all run as processes.
#include "tests/cli/CliFixture.h"
#include "tests/support/MimeParts.h"

#include "platform/runtime/Base64Codec.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"
#include "platform/xml/XmlSchemaValidator.h"
#include "platform/xml/XsltTransformer.h"
#include "sim/SimStore.h"
#include "tests/signing/SealTestSupport.h"
#include "tests/stamp32/Stamped32Checks.h"
#include "tests/v32/V32Fixture.h"

#include <filesystem>
#include <regex>

namespace fs = std::filesystem;

namespace fiscora::test {
namespace {

std::string CfdSchema(const std::string& rel) {
    return (ResourcesDir() / "sat" / "www.sat.gob.mx" / "sitio_internet" / "cfd" / rel).string();
}

// A customer's addenda is outside what the authority validates and seals.
std::string WithoutAddenda(std::string xml) {
    const size_t from = xml.find("<cfdi:Addenda"), to = xml.find("</cfdi:Addenda>");
    if (from != std::string::npos && to != std::string::npos && to > from)
        xml.erase(from, to + std::string("</cfdi:Addenda>").size() - from);
    return xml;
}

// A stamped 3.3 invoice: cfdv33 with TFD 1.1, the issuer's seal (SHA-256 over
// the authority's 3.3 chain) and the stamp (SHA-256 over the TFD 1.1 chain,
// the simulator's certificate), checked with OpenSSL alone.
::testing::AssertionResult Stamped33Verifies(const std::string& text, const std::string& simCertificateDer) {
    const std::string xml = WithoutAddenda(text);
    std::string reason;
    if (!XmlSchemaValidator::Validate(xml, CfdSchema("3/cfdv33.xsd") + "|" +
                                               CfdSchema("TimbreFiscalDigital/TimbreFiscalDigitalv11.xsd"),
                                      reason))
        return ::testing::AssertionFailure() << reason;
    auto dom = XmlDocument::Create();
    if (!dom->loadXML(xml)) return ::testing::AssertionFailure() << "does not parse";
    auto root = dom->documentElement();
    const std::string chain = XsltTransformer::Transform(Stylesheet("3.3").string(), std::string_view(xml));
    if (!OpenSslVerifies(Str(root->getAttribute("Certificado")), chain, Str(root->getAttribute("Sello")),
                         signing::SealDigest::Sha256))
        return ::testing::AssertionFailure() << "Sello does not verify over " << chain;
    XmlNodeRef tfd = dom->selectSingleNode("//*[local-name()='TimbreFiscalDigital']");
    if (!tfd || Str(tfd->getAttribute("Version")) != "1.1") return ::testing::AssertionFailure() << "no TFD 1.1";
    const std::string tfdChain =
        XsltTransformer::Transform(CfdSchema("TimbreFiscalDigital/cadenaoriginal_TFD_1_1.xslt"), tfd->xml());
    if (tfdChain.rfind("||1.1|", 0) != 0 ||
        !OpenSslVerifies(Base64Encode(std::string_view(simCertificateDer)), tfdChain, Str(tfd->getAttribute("SelloSAT")), signing::SealDigest::Sha256))
        return ::testing::AssertionFailure() << "SelloSAT does not verify over " << tfdChain;
    return ::testing::AssertionSuccess();
}

class DemoEarlierVersions : public CliCommand {};

TEST_F(DemoEarlierVersions, StampedOpenedAndCancelledOnTheirRoads) {
    const fs::path folder = temp->path() / "demo";
    const std::string db = (folder / "fiscora-demo.db").string();
    ASSERT_EQ(Fiscora("demo --db " + db + " --csd " + (TestDataDir() / "csd").string()), 0) << output;
    EXPECT_NE(output.find(" timbrados, 0 no timbrados"), std::string::npos) << output;
    EXPECT_EQ(output.find("fiscora: "), std::string::npos) << output;
    // Each line names a document by its kind and series-folio: the transfer too.
    EXPECT_NE(output.find("] Carta Porte T-1: Timbrado\n"), std::string::npos) << output;
    EXPECT_NE(output.find("] Factura A-1002: Timbrado\n"), std::string::npos) << output;

    HostOptions options;
    options.databasePath = db;
    auto demoHost = HostEngine::Open(options);
    // The host still issues 4.0: the 3.3 setting held for that one step.
    EXPECT_EQ(Str(demoHost->GetDefaultValue("CFDIAnexo20")), "4.0");
    auto id = [&](const std::string& series) {
        return CLng(demoHost->Dlookupvalue("DocumentID", "docDocument", "FolioPrefix='" + series + "' AND Folio='1'"));
    };
    const int32_t v33 = id("V33"), v32 = id("V32");
    ASSERT_GT(v33, 0);
    ASSERT_GT(v32, 0);
    EXPECT_NE(output.find("V33-1 (ID " + std::to_string(v33) + ", CFDI 3.3), V32-1 (ID " + std::to_string(v32) +
                          ", CFDI 3.2), sus archivos en "),
              std::string::npos)
        << output;
    auto cfd = [&](int32_t doc, const std::string& column) {
        return Str(demoHost->DLookup(column, "docDocumentCFD", "DocumentID=" + std::to_string(doc)));
    };
    const std::string simCertificate = ReadFileBytes(folder / "sim" / "sim-stamp.cer");
    const fs::path kept = OutputDir("demo-earlier");
    fs::copy_file(folder / "sim" / "sim-stamp.cer", kept / "sim-stamp.cer", fs::copy_options::overwrite_existing);
    std::map<int32_t, std::string> files;
    for (const auto& [doc, version] : {std::pair{v33, "3.3"}, std::pair{v32, "3.2"}}) {
        SCOPED_TRACE(version);
        EXPECT_EQ(cfd(doc, "CFDStatusID"), "3");
        EXPECT_EQ(cfd(doc, "Anexo20Ver"), version);
        const fs::path file = cfd(doc, "CFDFileXML");
        ASSERT_TRUE(fs::is_regular_file(file)) << file;
        // One home for the company's files, whatever the version.
        EXPECT_TRUE(fs::equivalent(file.parent_path(), folder / "documents")) << file;
        files[doc] = file.string();
        const std::string xml = ReadFileBytes(file);
        EXPECT_NE(xml.find(cfd(doc, "CFDIFolioFiscal")), std::string::npos);
        if (doc == v33) {
            EXPECT_NE(xml.find("Version=\"3.3\""), std::string::npos);
            EXPECT_TRUE(Stamped33Verifies(xml, simCertificate));
        } else {
            EXPECT_NE(xml.find("version=\"3.2\""), std::string::npos);
            EXPECT_TRUE(IsValid32(WithoutAddenda(xml)));
            EXPECT_TRUE(Seal32Verifies(xml));
            EXPECT_TRUE(Stamp10Verifies(xml, simCertificate));
        }
        // Printed with its own version's template.
        for (const char* extension : {".html", ".pdf"}) {
            fs::path print = file;
            EXPECT_TRUE(fs::is_regular_file(print.replace_extension(extension))) << print;
        }
        fs::path html = file;
        EXPECT_NE(ReadFileBytes(html.replace_extension(".html")).find(cfd(doc, "CFDIFolioFiscal")), std::string::npos);
        fs::copy_file(file, kept / file.filename(), fs::copy_options::overwrite_existing);
    }
    const int32_t a1001 =
        CLng(demoHost->Dlookupvalue("DocumentID", "docDocument", "FolioPrefix='A' AND Folio='1001'"));
    const fs::path invoice = cfd(a1001, "CFDFileXML");
    EXPECT_TRUE(fs::equivalent(invoice.parent_path(), folder / "documents")) << invoice;
    EXPECT_FALSE(fs::exists(folder / "CFD")) << "the 4.0 documents' files beside the earlier versions'";
    demoHost.reset();

    // Each opens its own stamped XML, from the company's folder.
    EXPECT_EQ(Fiscora("open --ids " + std::to_string(v33) + "," + std::to_string(v32) + " --db " + db), 0) << output;
    const auto opened = Opened(2);
    ASSERT_EQ(opened.size(), 2u) << output;
    for (const auto& [doc, file] : files) {
        SCOPED_TRACE(doc);
        bool found = false;
        for (const auto& path : opened) found = found || fs::equivalent(path, file);
        EXPECT_TRUE(found) << opened[0] << " " << opened[1];
    }

    // One mail for every version, whichever road mails it: the subject names
    // the record's kind, its series-folio with its dash and the issuer, the
    // body its UUID; a payment receipt is named as itself. The 3.2 and 3.3
    // records are mailed again by `fiscora mail` (twice for the 3.2 one)
    // beside the mails the demo's stamping left in the outbox.
    ASSERT_EQ(Fiscora("mail --ids " + std::to_string(v33) + "," + std::to_string(v32) + " --db " + db), 0) << output;
    ASSERT_EQ(Fiscora("mail --ids " + std::to_string(v32) + " --db " + db), 0) << output;
    {
        demoHost = HostEngine::Open(options);
        const std::string issuer = Str(demoHost->DLookup(
            "OfficialName", "orgBusinessEntity", "BusinessEntityID=" + std::to_string(demoHost->OwnedBusinessEntityID())));
        ASSERT_FALSE(issuer.empty());
        const int32_t receipt = CLng(demoHost->Dlookupvalue(
            "FinancialOperationID", "docDocumentCFD", "FinancialOperationID > 0 AND CFDStatusID = 3"));
        ASSERT_GT(receipt, 0);
        const std::string receiptFolio =
            Str(demoHost->DLookup("FolioPrefix", "docFinancialOperation", "FinancialOperationID=" + std::to_string(receipt))) +
            "-" +
            Str(demoHost->DLookup("DocumentNumber", "docFinancialOperation", "FinancialOperationID=" + std::to_string(receipt)));
        const int32_t v40 = CLng(demoHost->Dlookupvalue(
            "DocumentID", "docDocumentCFD", "Anexo20Ver = '4.0' AND DocumentID > 0 AND CFDStatusID = 3"));
        ASSERT_GT(v40, 0);
        const std::string v40Folio =
            Str(demoHost->DLookup("FolioPrefix", "docDocument", "DocumentID=" + std::to_string(v40))) + "-" +
            Str(demoHost->DLookup("Folio", "docDocument", "DocumentID=" + std::to_string(v40)));
        const auto uuidOf = [&](const std::string& column, int32_t id) {
            return Str(demoHost->DLookup("CFDIFolioFiscal", "docDocumentCFD", column + "=" + std::to_string(id)));
        };
        const struct {
            const char* version;
            std::string uuid, subject;
            std::size_t atLeast;  // the mails expected of it in the outbox
        } cases[] = {
            {"4.0", uuidOf("DocumentID", v40), "Factura " + v40Folio + " de " + issuer, 1},
            {"3.3", uuidOf("DocumentID", v33), "Factura V33-1 de " + issuer, 1},
            {"3.2", uuidOf("DocumentID", v32), "Factura V32-1 de " + issuer, 2},
            {"pago", uuidOf("FinancialOperationID", receipt), "Cobro Cliente " + receiptFolio + " de " + issuer, 1},
        };
        demoHost.reset();
        const auto outbox = ReadOutbox(folder / "outbox", temp->path());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.version);
            ASSERT_EQ(c.uuid.size(), 36u);
            std::vector<const OutboxMail*> mails;
            for (const auto& m : outbox)
                for (const auto& [name, bytes] : m.attachments)
                    if (std::filesystem::path(name).extension() == ".xml" && UCase(bytes).find(UCase(c.uuid)) != std::string::npos)
                        mails.push_back(&m);
            ASSERT_GE(mails.size(), c.atLeast);
            for (const OutboxMail* m : mails) {
                EXPECT_EQ(m->subject, c.subject) << m->file;
                EXPECT_NE(m->html.find(c.uuid), std::string::npos) << m->file << ": " << m->html;
                // The same record reads the same on every road and every time.
                EXPECT_EQ(m->html, mails[0]->html) << m->file;
            }
        }
    }

    // Each is cancelled on its own road at the demo's simulator: the 3.2 one
    // (under 1,000 pesos) at once; the 3.3 one under the host's 4.0 road with
    // a reason, in process while its receiver answers.
    EXPECT_EQ(Fiscora("cancel --cfdi 3.2 --ids " + std::to_string(v32) + " --sim --db " + db), 0) << output;
    EXPECT_NE(output.find("1 cancelado, 0 en proceso (espera la respuesta del receptor), 0 no cancelados"),
              std::string::npos)
        << output;
    // Cancelled again: nothing is done, and the count says it was cancelled before.
    EXPECT_EQ(Fiscora("cancel --cfdi 3.2 --ids " + std::to_string(v32) + " --sim --db " + db), 0) << output;
    EXPECT_NE(output.find("\n0 cancelados, 1 ya estaba cancelado, 0 en proceso (espera la respuesta del receptor), 0 no "
                          "cancelados\n"),
              std::string::npos)
        << output;
    // Stamped long ago at the demo's simulator: past the short window after
    // issue, the 3.3 invoice's cancellation awaits its receiver.
    {
        auto host = HostEngine::Open(options);
        const std::string uuid33 =
            Str(host->DLookup("CFDIFolioFiscal", "docDocumentCFD", "DocumentID=" + std::to_string(v33)));
        sim::SimStore store((folder / "sim").string());
        store.Exec("UPDATE Stamp SET CertificationDate = '2024-01-08T10:00:00' WHERE Uuid = ?1", {uuid33});
    }
    EXPECT_EQ(Fiscora("cancel --cfdi 3.3 --reason 02 --ids " + std::to_string(v33) + " --sim --db " + db), 0) << output;
    EXPECT_NE(output.find("0 cancelados, 1 en proceso (espera la respuesta del receptor), 0 no cancelados"),
              std::string::npos)
        << output;
    // Where the one in process stands: its row names its kind and folio beside the UUID.
    EXPECT_EQ(Fiscora("status --sim --db " + db), 0) << output;
    EXPECT_TRUE(std::regex_search(
        output, std::regex("\\nFactura V33-1 [0-9A-F-]{36} +EN PROCESO +En proceso \\(espera la respuesta del receptor\\)\\n")))
        << output;
    EXPECT_FALSE(std::regex_search(output, std::regex("\\n[0-9A-F-]{36}\\n"))) << output;
    EXPECT_NE(output.find("\n1 documento consultado, 0 con error\n"), std::string::npos) << output;
    demoHost = HostEngine::Open(options);
    EXPECT_EQ(cfd(v32, "CFDCancelledStatusID"), "3");
    EXPECT_FALSE(Str(demoHost->DLookup("CancelledOn", "docDocument", "DocumentID=" + std::to_string(v32))).empty());
    EXPECT_FALSE(cfd(v33, "CFDCancelRequestedOn").empty());
    // Cancelling keeps what the earlier version stamped.
    EXPECT_EQ(cfd(v33, "Anexo20Ver"), "3.3");
    EXPECT_EQ(cfd(v33, "CFDFileXML"), files[v33]);
}

} // namespace
} // namespace fiscora::test
