// HTML and PDF of stamped 3.3 documents (invoice, Pagos 1.0 receipt,
// Retenciones 1.0 document) through the 3.3 print templates, and the choice
// of print format once per batch.
#include "tests/output33/Output33Fixture.h"

#include "tests/stamp/StampFixture.h"
#include "tests/support/PrintedValues.h"

namespace fiscora::test {
namespace {

TEST_F(Output33Test, EveryStampedKindPrintsAsHtmlAndPdf) {
    const fs::path kept = OutputDir("output33");
    const fs::path pdfs = OutputDir("pdf33");
    KeepStampCertificate(kept);
    // A host still on 3.3: its print rows come from the "...33-DocumentID" views.
    SetSetting("CFDIAnexo20", "3.3");

    auto invoice = Invoice33();
    SealAndStamp(*invoice);
    ASSERT_FALSE(HasFailure());
    auto payment = Payment33(invoice->RespuestaCFDIFolioFiscal);
    SealAndStamp(*payment);
    ASSERT_FALSE(HasFailure());
    auto retention = Retention33();
    SealAndStamp(*retention);
    ASSERT_FALSE(HasFailure());

    const std::string tfd = V33CfdSchema("TimbreFiscalDigital/TimbreFiscalDigitalv11.xsd");
    struct Case {
        const char* name;
        clsDocument33* doc;
        const char* total;
        std::string schemas;
    } cases[] = {{"invoice", invoice.get(), "1,160.00", V33CfdSchema("3/cfdv33.xsd") + "|" + tfd},
                 {"payment", payment.get(), "1,160.00",
                  V33CfdSchema("3/cfdv33.xsd") + "|" + tfd + "|" + V33CfdSchema("Pagos/Pagos10.xsd")},
                 {"retention", retention.get(), "1,000.00", V33RetentionSchema("retencionpagov1.xsd") + "|" + tfd}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings().gPrintFormatID = 0;  // each kind is its own batch
        std::string html = c.doc->CreateHTML();
        ASSERT_FALSE(html.empty()) << ::testing::PrintToString(ui->Calls().size());
        ASSERT_TRUE(fs::exists(html));
        const std::string page = ReadFileBytes(html);
        EXPECT_EQ(page.find("{{"), std::string::npos) << "an unfilled marker";
        const std::string pdf = c.doc->CreatePDF(html);
        ASSERT_FALSE(pdf.empty());
        const std::string text = Output33Command("pdftotext -layout '" + pdf + "' - 2>/dev/null");
        EXPECT_NE(text.find(c.doc->RespuestaCFDIFolioFiscal), std::string::npos) << text;
        EXPECT_NE(text.find("EKU9003173C9"), std::string::npos);
        EXPECT_NE(text.find("URE180429TM6"), std::string::npos);
        EXPECT_NE(text.find(c.total), std::string::npos) << text;
        // The kept documents: the stamped XML (valid, its stamp verifying with
        // the simulator's certificate beside it), the PDF and a picture of its
        // first page.
        const std::string stamped = ReadFileBytes(c.doc->CFDFileXML);
        EXPECT_TRUE(V33SchemaValid(stamped, c.schemas));
        ExpectPdfHoldsItsCfdi(pdf, stamped);
        EXPECT_TRUE(StampVerifies(stamped, sim->Sim().Signer().CertificateDer(), sim->Sim().Signer().CertificateNumber()));
        fs::copy_file(c.doc->CFDFileXML, kept / (std::string(c.name) + ".xml"), fs::copy_options::overwrite_existing);
        fs::copy_file(pdf, pdfs / (std::string(c.name) + ".pdf"), fs::copy_options::overwrite_existing);
        Output33Command("pdftoppm -png -r 60 -f 1 -l 1 -singlefile '" + pdf + "' '" +
                        (pdfs / c.name).string() + "' 2>/dev/null");
        EXPECT_TRUE(fs::exists(pdfs / (std::string(c.name) + ".png")));
    }
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty()) << ui->CallsOf("MsgBox")[0].text;
    EXPECT_TRUE(ui->CallsOf("ChoosePrintFormat").empty()) << "a module of one format asks nothing";
    // The 3.3 invoice carries none of the 4.0-only labels.
    const std::string invoiceText =
        Output33Command("pdftotext -layout '" + (pdfs / "invoice.pdf").string() + "' - 2>/dev/null");
    EXPECT_EQ(invoiceText.find("Exportación"), std::string::npos);
    EXPECT_EQ(invoiceText.find("Régimen fiscal: \n"), std::string::npos);
}

} // namespace
} // namespace fiscora::test
