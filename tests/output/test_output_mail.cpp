// Mail of a stamped document through the host engine: a real SMTP server on
// loopback, the outbox without a server, failures, the missing address, and
// the actions after stamping.
#include "tests/output/OutputFixture.h"

#include "core/output/OwedMail.h"
#include "core/output/PrintedFileMark.h"
#include "core/output/PrintedPageCheck.h"
#include "core/output/PrintedPdfChecks.h"
#include "host/HostCipher.h"
#include "platform/db/Sql.h"
#include "platform/runtime/CallByName.h"
#include "platform/runtime/Strings.h"
#include "tests/gate/ForwardingEngine.h"
#include "tests/support/MimeParts.h"
#include "tests/support/SmtpTestServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <csignal>
#include <map>

#include <sys/resource.h>

namespace fiscora::test {
namespace {

// The reference host whose SendMailQD records what it is handed and gives
// the answer the test sets, instead of sending.
class RecordingMailEngine : public ForwardingEngine {
public:
    using ForwardingEngine::ForwardingEngine;
    struct Sent {
        std::string to, subject, body, attachments;
        int32_t documentId = 0, module = 0, customer = 0, contact = 0;
    };
    std::vector<Sent> sent;
    Variant answer = Variant(true);
    Variant SendMailQD(Variant& to, Variant& subject, Variant& body, Variant& attachments, Variant&, Variant&,
                       Variant&, Variant& documentId, Variant& moduleId, Variant& businessEntityId,
                       Variant& contactId) override {
        sent.push_back({Str(to), Str(subject), Str(body), Str(attachments), CLng(documentId), CLng(moduleId),
                        CLng(businessEntityId), CLng(contactId)});
        return answer;
    }
};

class MailTest : public OutputTest {
protected:
    void SetUp() override {
        OutputTest::SetUp();
        dl->ExecuteNonQuery("UPDATE engEmailTemplate SET MailSubject = 'Factura [Serie][Folio] para [Cliente] – pago', "
                            "MailBody = 'Estimado [Cliente]: le enviamos su CFDI [Serie]-[Folio].' WHERE ModuleID = 1");
        dl->ExecuteNonQuery("UPDATE orgBusinessEntityCFD SET EmailCC = 'copias@example.com; contabilidad@example.com', "
                            "EmailBCC = 'auditoria@example.com' WHERE BusinessEntityID = 1");
    }

    void UseSmtp(int port) {
        SetSetting("SmtpServer", "127.0.0.1");
        SetSetting("SmtpPort", std::to_string(port));
        SetSetting("SmtpFrom", "facturas@example.com");
    }

    // The invoice's three files as the stamping road leaves them.
    std::shared_ptr<clsDocument40> InvoiceWithFiles() {
        auto d = StampedInvoice();
        WriteStampedXml(*d);
        std::string html = d->CreateHTML();
        EXPECT_FALSE(html.empty());
        EXPECT_FALSE(d->CreatePDF(html).empty());
        return d;
    }
};

// Two runs whose reads of an owed mail's claim come at the same instant:
// each is held after its read until the other has read too, so both saw no
// claim before either wrote one. The conditional write lets one take the
// mail; the other is told another run holds it.
std::atomic<int> gClaimReads{0};
void MeetTheOtherRun() {
    ++gClaimReads;
    for (int i = 0; i < 5000 && gClaimReads.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(MailTest, TwoRunsThatReadAnOwedMailsClaimAtOnceTakeItOnce) {
    dl->ExecuteNonQuery("INSERT INTO docDocumentCFD (DocumentID, CFDStatusID, CFDIFolioFiscal, CFDMailPending) VALUES "
                        "(9001, 3, '" + std::string(kInvoiceUuid) + "', 'el servidor no contestó')");
    HostOptions options;
    options.databasePath = (dir_.path() / "host" / HostDemo::kDatabaseName).string();
    for (const bool onlyOwed : {true, false}) {
        SCOPED_TRACE(onlyOwed ? "mail --pending" : "a mail step");
        dl->ExecuteNonQuery("UPDATE docDocumentCFD SET CFDMailClaim = NULL WHERE DocumentID = 9001");
        gClaimReads = 0;
        output::SetOwedMailClaimReadHook(&MeetTheOtherRun);
        output::OwedMailClaim claims[2];
        std::string holders[2];
        {
            // Each run its own thread (its own claimant) and its own connection.
            std::vector<std::thread> runs;
            for (int i = 0; i < 2; ++i)
                runs.emplace_back([&, i] {
                    auto own = HostEngine::Open(options);
                    claims[i] = output::ClaimOwedMail(*own->DataLayer(), 9001, 0, output::kMailInFlight, onlyOwed,
                                                      &holders[i]);
                });
            for (auto& run : runs) run.join();
        }
        output::SetOwedMailClaimReadHook(nullptr);
        EXPECT_EQ(gClaimReads.load(), 2);
        const int taken = (claims[0] == output::OwedMailClaim::Taken) + (claims[1] == output::OwedMailClaim::Taken);
        EXPECT_EQ(taken, 1) << "the mail was taken by " << taken << " runs";
        const int other = claims[0] == output::OwedMailClaim::Taken ? 1 : 0;
        EXPECT_EQ(claims[other], output::OwedMailClaim::Elsewhere);
        EXPECT_EQ(holders[other], Str(dl->DLookup("CFDMailClaim", "docDocumentCFD", "DocumentID = 9001")));
    }
}

TEST_F(MailTest, AStampedInvoiceIsMailedThroughSmtpWithItsThreeFiles) {
    SmtpTestServer smtp;
    UseSmtp(smtp.Port());
    auto d = InvoiceWithFiles();
    ASSERT_TRUE(d->SendByMail(true));
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());

    auto received = smtp.Messages();
    ASSERT_EQ(received.size(), 1u);
    const auto& m = received[0];
    EXPECT_EQ(m.from, "facturas@example.com");
    EXPECT_EQ(m.rcpt, (std::vector<std::string>{"compras@example.org", "copias@example.com", "contabilidad@example.com",
                                                "auditoria@example.com"}));
    EXPECT_EQ(m.data.find("auditoria@example.com"), std::string::npos) << "a blind copy shows in the message";

    auto parts = ParseMessage(m.data, dir_.path());
    EXPECT_EQ(parts["header:To"], "compras@example.org");
    EXPECT_EQ(parts["header:Cc"], "copias@example.com, contabilidad@example.com");
    EXPECT_EQ(parts["header:Subject"], "Factura A-1001 de ESCUELA KEMPER URGATE");
    for (const char* ext : {"XML", "HTML", "PDF"}) {
        const std::string name = d->GetDocumentFileName(ext);
        ASSERT_TRUE(parts.count("attachment:" + name)) << name;
        EXPECT_EQ(parts["attachment:" + name], Hex(ReadFileBytes(out / name))) << name;
    }
    EXPECT_EQ(d->Folio, "1001");
}

// What the host stores goes into the HTML body as text, escaped; the
// template's own markup stays; the subject is plain text. Through SMTP and
// into the outbox alike.
TEST_F(MailTest, HostValuesAreEscapedInTheHtmlBodyAndPlainInTheSubject) {
    dl->ExecuteNonQuery("UPDATE engEmailTemplate SET MailSubject = 'Factura [Serie][Folio] para [Cliente]', "
                        "MailBody = '<p>Estimado <b>[Cliente]</b>:</p><p>[Comments]</p><p>CFDI [Serie]-[Folio] "
                        "([FolioPrefix]) [Desconocida] [[Cliente]' WHERE ModuleID = 1");
    auto d = InvoiceWithFiles();
    // Set after the files are made, so their names stay as they were.
    const std::string customer = "<script>alert(1)</script> & Hijos";
    const std::string comment = "<img src=x onerror=alert(1)> <a href=\"http://evil.example/\">aquí</a> [Cliente]";
    dl->ExecuteNonQuery("UPDATE orgBusinessEntity SET OfficialName = " + SqlQuote(customer) +
                        " WHERE BusinessEntityID = 2");
    dl->ExecuteNonQuery("UPDATE docDocument SET Comments = " + SqlQuote(comment) +
                        ", FolioPrefix = 'A<i>', Folio = '1001\"''' WHERE DocumentID = " + std::to_string(d->DocumentID));
    const std::string html =
        "<p>Estimado <b>&lt;script&gt;alert(1)&lt;/script&gt; &amp; Hijos</b>:</p><p>&lt;img src=x "
        "onerror=alert(1)&gt; &lt;a href=&quot;http://evil.example/&quot;&gt;aquí&lt;/a&gt; [Cliente]</p><p>CFDI "
        "A&lt;i&gt;-1001&quot;&#39; (A&lt;i&gt;) [Desconocida] [&lt;script&gt;alert(1)&lt;/script&gt; &amp; Hijos";
    const std::string subject = "Factura A<i>-1001\"' de ESCUELA KEMPER URGATE";
    for (const bool smtp : {true, false}) {
        SCOPED_TRACE(smtp ? "SMTP" : "outbox");
        std::string message;
        if (smtp) {
            SmtpTestServer server;
            UseSmtp(server.Port());
            ASSERT_TRUE(d->SendByMail(true));
            ASSERT_EQ(server.Messages().size(), 1u);
            message = server.Messages()[0].data;
            SetSetting("SmtpServer", "");
        } else {
            ASSERT_TRUE(d->SendByMail(true));
            for (auto& e : fs::directory_iterator(engine->OutboxFolder())) message = ReadFileBytes(e.path());
        }
        auto parts = ParseMessage(message, dir_.path());
        EXPECT_NE(FromHex(parts["html"]).find(html), std::string::npos) << FromHex(parts["html"]);
        EXPECT_EQ(parts["header:Subject"], subject);
    }
}

// A document without series and folio is named by its id in the subject and
// the body, never by nothing.
TEST_F(MailTest, ADocumentWithoutSeriesAndFolioIsNamedByItsId) {
    auto d = InvoiceWithFiles();
    dl->ExecuteNonQuery("UPDATE docDocument SET FolioPrefix = '', Folio = '' WHERE DocumentID = 9001");
    auto recorder = std::make_shared<RecordingMailEngine>(engine);
    Settings().gQuindleLib = recorder;
    ASSERT_TRUE(d->SendByMail(true));
    ASSERT_EQ(recorder->sent.size(), 1u);
    EXPECT_EQ(recorder->sent[0].subject, "Factura ID9001 de ESCUELA KEMPER URGATE");
    EXPECT_NE(recorder->sent[0].body.find("Estimado UNIVERSIDAD ROBOTICA ESPAÑOLA: le enviamos su CFDI -ID9001."), std::string::npos);
    EXPECT_EQ(d->Folio, "");
}

TEST_F(MailTest, AMailTheServerDoesNotTakeIsAFailure) {
    auto d = InvoiceWithFiles();
    // The host's own mail raises when its server is gone: the error's road.
    // A port held bound but not listening refuses every connection for as long
    // as it is held; a port merely closed again could be taken meanwhile by
    // another test's server that never greets.
    ClosedPort gone;
    UseSmtp(gone.Port());
    EXPECT_FALSE(d->SendByMail(true));
    ASSERT_FALSE(ui->CallsOf("MsgBox").empty());
    EXPECT_EQ(ui->CallsOf("MsgBox").back().title, "Error al enviar email");

    // A host that answers that it did not send: no success either.
    auto recorder = std::make_shared<RecordingMailEngine>(engine);
    Settings().gQuindleLib = recorder;
    struct Case {
        Variant answer;
        bool result;
    };
    const Case cases[] = {{Variant(false), false}, {Variant(), false}, {Variant::Null(), false}, {Variant(true), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.TypeName());
        recorder->answer = c.answer;
        const std::size_t boxes = ui->CallsOf("MsgBox").size();
        EXPECT_EQ(d->SendByMail(true), c.result);
        EXPECT_EQ(ui->CallsOf("MsgBox").size(), boxes + (c.result ? 0 : 1));
        if (!c.result) {
            EXPECT_EQ(ui->CallsOf("MsgBox").back().text, "El correo no se pudo enviar.");
            EXPECT_EQ(ui->CallsOf("MsgBox").back().title, "Enviar por mail");
        }
    }
    EXPECT_EQ(recorder->sent.size(), 4u);
}

TEST_F(MailTest, RecipientsOfADepotAPaymentWithoutCustomerAndAContact) {
    auto invoice = InvoiceWithFiles();
    auto payment = StampedPayment();
    WriteStampedXml(*payment);
    auto recorder = std::make_shared<RecordingMailEngine>(engine);
    Settings().gQuindleLib = recorder;

    // A depot with an address takes the mail under its own name, though the
    // customer has an address too.
    dl->ExecuteNonQuery("INSERT INTO orgDepot (DepotID, DepotName, Email) VALUES (7, 'Sucursal Centro', "
                        "'centro@example.com'), (8, 'Bodega', NULL)");
    dl->ExecuteNonQuery("INSERT INTO docDocumentExtra (DocumentID, BusinessEntityDepotID) VALUES (9001, 7)");
    ASSERT_TRUE(invoice->SendByMail(true));
    ASSERT_EQ(recorder->sent.size(), 1u);
    EXPECT_EQ(recorder->sent[0].to, "centro@example.com");
    EXPECT_NE(recorder->sent[0].body.find("Estimado Sucursal Centro:"), std::string::npos);
    EXPECT_EQ(recorder->sent[0].customer, 2);
    // A depot without an address: the customer's, under the depot's name.
    dl->ExecuteNonQuery("UPDATE docDocumentExtra SET BusinessEntityDepotID = 8 WHERE DocumentID = 9001");
    ASSERT_TRUE(invoice->SendByMail(true));
    EXPECT_EQ(recorder->sent[1].to, "compras@example.org");
    EXPECT_NE(recorder->sent[1].body.find("Estimado Bodega:"), std::string::npos);

    // A payment without a customer goes to every customer of the documents it
    // pays that has an address, each once.
    dl->ExecuteNonQuery("UPDATE docFinancialOperation SET BusinessEntityID = 0 WHERE FinancialOperationID = 9101");
    dl->ExecuteNonQuery("UPDATE orgBusinessEntityMainInfo SET BusinessEntityEmail = NULL WHERE BusinessEntityID = 3");
    dl->ExecuteNonQuery("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, ModuleID, "
                        "DocumentTypeID, DateDocument, Total) VALUES (9002, 1, 4, 1, 5, '2023-06-01', 100), "
                        "(9003, 1, 3, 1, 5, '2023-06-01', 100), (9004, 1, 2, 1, 5, '2023-06-01', 100)");
    dl->ExecuteNonQuery("INSERT INTO docDocumentPayment (FinancialOperationID, DocumentID, Amount) VALUES "
                        "(9101, 9002, 100), (9101, 9003, 100), (9101, 9004, 100)");
    ASSERT_TRUE(payment->SendByMail(true));
    ASSERT_EQ(recorder->sent.size(), 3u);
    std::vector<std::string> to = Split(recorder->sent[2].to, ";");
    std::sort(to.begin(), to.end());
    EXPECT_EQ(to, (std::vector<std::string>{"compras@example.org", "pagos@example.net"}));
    EXPECT_EQ(recorder->sent[2].customer, 0);
    EXPECT_EQ(recorder->sent[2].module, 2);

    // A document of a contact, without a customer: the contact's address and
    // name; a contact without one is asked for it, and it is stored.
    dl->ExecuteNonQuery("DELETE FROM docDocumentExtra");
    dl->ExecuteNonQuery("UPDATE docDocument SET BusinessEntityID = 0, ContactID = 5 WHERE DocumentID = 9001");
    dl->ExecuteNonQuery("INSERT INTO orgContact (ContactID, BusinessEntityID, Name) VALUES (5, 2, 'Laura Méndez')");
    dl->ExecuteNonQuery("INSERT INTO orgContactMainInfo (ContactID, Email) VALUES (5, 'laura@example.com')");
    ASSERT_TRUE(invoice->SendByMail(true));
    ASSERT_EQ(recorder->sent.size(), 4u);
    EXPECT_EQ(recorder->sent[3].to, "laura@example.com");
    EXPECT_NE(recorder->sent[3].body.find("Estimado Laura Méndez:"), std::string::npos);
    EXPECT_EQ(recorder->sent[3].customer, 0);
    EXPECT_EQ(recorder->sent[3].contact, 5);

    dl->ExecuteNonQuery("DELETE FROM orgContactMainInfo");
    ui->QueueMsgBoxAnswer(vbYes);
    ui->QueueInputBoxAnswer("laura.mendez@example.com");
    ASSERT_TRUE(invoice->SendByMail(true));
    EXPECT_EQ(ui->CallsOf("MsgBox").back().text,
              "El empleado 'Laura Méndez' no tiene email asignado\r\n¿Desea asignarle uno?");
    EXPECT_EQ(Str(dl->DLookup("Email", "orgContactMainInfo", "ContactID=5")), "laura.mendez@example.com");
    ASSERT_EQ(recorder->sent.size(), 5u);
    EXPECT_EQ(recorder->sent[4].to, "laura.mendez@example.com");
}

TEST_F(MailTest, TheServerLoginUsesTheEncipheredPassword) {
    // The server takes mail only after the login.
    SmtpTestServer smtp("facturas", "clave secreta ñ");
    UseSmtp(smtp.Port());
    SetSetting("SmtpUser", "facturas");
    SetSetting("SmtpPassword", engine->Cipher().Encrypt("clave secreta ñ"));
    auto d = InvoiceWithFiles();
    EXPECT_TRUE(d->SendByMail(true));
    EXPECT_EQ(smtp.Messages().size(), 1u);
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
}

TEST_F(MailTest, WithoutAServerTheMailGoesToTheOutbox) {
    auto d = InvoiceWithFiles();
    ASSERT_TRUE(d->SendByMail(true));
    std::vector<fs::path> mails;
    for (auto& e : fs::directory_iterator(engine->OutboxFolder())) mails.push_back(e.path());
    ASSERT_EQ(mails.size(), 1u);
    auto parts = ParseMessage(ReadFileBytes(mails[0]), dir_.path());
    EXPECT_EQ(parts["header:To"], "compras@example.org");
    EXPECT_EQ(parts["header:Bcc"], "auditoria@example.com");
    EXPECT_EQ(parts.count("attachment:" + d->GetDocumentFileName("PDF")), 1u);
}

TEST_F(MailTest, AMissingAddressIsAskedCheckedAndStored) {
    dl->ExecuteNonQuery("UPDATE orgBusinessEntityMainInfo SET BusinessEntityEmail = NULL WHERE BusinessEntityID = 2");
    auto d = InvoiceWithFiles();
    auto stored = [&] { return dl->DLookup("BusinessEntityEmail", "orgBusinessEntityMainInfo", "BusinessEntityID=2"); };

    ui->QueueMsgBoxAnswer(vbNo);
    EXPECT_FALSE(d->SendByMail(true));
    ui->QueueMsgBoxAnswer(vbYes);
    ui->QueueInputBoxAnswer("");
    EXPECT_FALSE(d->SendByMail(true));
    // What the user typed is checked before it is stored.
    for (const char* bad : {"ana lopez@example.org", "ana@", "x'); DROP TABLE docDocument; --", "a@b",
                            "ana@example.org\r\nBcc: x@evil.example"}) {
        ui->QueueMsgBoxAnswer(vbYes);
        ui->QueueInputBoxAnswer(bad);
        EXPECT_FALSE(d->SendByMail(true)) << bad;
        EXPECT_TRUE(stored().IsNull()) << bad;
    }
    EXPECT_EQ(engine->GetValue(dl->ExecuteScalar("SELECT COUNT(*) FROM docDocument WHERE DocumentID = 9001")), 1);

    ui->QueueMsgBoxAnswer(vbYes);
    ui->QueueInputBoxAnswer("  nueva.direccion@example.org ");
    EXPECT_TRUE(d->SendByMail(true));
    EXPECT_EQ(Str(stored()), "nueva.direccion@example.org");
    const auto question = ui->CallsOf("MsgBox")[0];
    EXPECT_EQ(question.text, "El cliente 'UNIVERSIDAD ROBOTICA ESPAÑOLA' no tiene email asignado\r\n¿Desea asignarle uno?");
    EXPECT_EQ(question.title, "Email de 'UNIVERSIDAD ROBOTICA ESPAÑOLA'");
}

TEST_F(MailTest, MissingFilesAreMadeOrTheMailIsNotSent) {
    auto d = StampedInvoice();
    // The stamping run left the XML in a folder of its own, not the company's,
    // and the document's row names it there.
    const fs::path documents = dir_.path() / "documents";
    fs::create_directories(documents);
    const fs::path xml = documents / d->GetDocumentFileName("XML");
    const fs::path pdf = documents / d->GetDocumentFileName("PDF");
    fiscora::WriteFileBytes(xml.string(), d->XML);
    dl->ExecuteNonQuery("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID, CFDIFolioFiscal, "
                        "CFDFileXML) VALUES (9001, 0, 3, '" + std::string(kInvoiceUuid) + "', " +
                        SqlQuote(xml.string()) + ")");
    auto owed = [&] { return dl->DLookup("CFDMailPending", "docDocumentCFD", "DocumentID=9001"); };
    auto recorder = std::make_shared<RecordingMailEngine>(engine);
    Settings().gQuindleLib = recorder;
    Settings().gShowMsg = false;
    Settings().gEmailXML = Settings().gEmailPDF = true;

    // The XML is taken where the row says; the HTML and PDF are made beside it.
    ASSERT_TRUE(d->SendByMail(false));
    ASSERT_EQ(recorder->sent.size(), 1u);
    EXPECT_EQ(recorder->sent[0].attachments, pdf.string() + ";" + xml.string());
    EXPECT_EQ(ReadFileBytes(pdf).rfind("%PDF-", 0), 0u);
    EXPECT_FALSE(fs::exists(out / d->GetDocumentFileName("XML")));
    EXPECT_FALSE(fs::exists(out / d->GetDocumentFileName("PDF")));
    EXPECT_TRUE(owed().IsNull());

    // A file the mail must carry that cannot be had: no mail, the reason
    // shown and kept in the row as the mail still owed.
    fs::remove(xml);
    SetSetting("UrlBlobsService", "http://127.0.0.1:9/");  // nothing listens there
    EXPECT_FALSE(d->SendByMail(false));
    EXPECT_EQ(recorder->sent.size(), 1u);
    const auto boxes = ui->CallsOf("MsgBox");
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text, "El archivo '" + xml.string() + "' no se encuentra.");
    EXPECT_EQ(Str(owed()), "falta " + xml.string());
    EXPECT_EQ(Settings().gMailFailure, "falta " + xml.string());

    // The file back: the mail goes and the mark is cleared.
    fiscora::WriteFileBytes(xml.string(), d->XML);
    EXPECT_TRUE(d->SendByMail(false));
    EXPECT_EQ(recorder->sent.size(), 2u);
    EXPECT_TRUE(owed().IsNull());
    EXPECT_EQ(Settings().gMailFailure, "");
}

// A broken file never goes as if it were the document: a PDF cut or empty
// is made again from the document and the mail goes with the whole one; an
// XML cut or empty that the file service cannot give again stops the mail,
// which names the document and the file and stays owed.
TEST_F(MailTest, BrokenFilesAreMadeAgainOrTheMailIsRefused) {
    auto d = InvoiceWithFiles();
    const fs::path xml = out / d->GetDocumentFileName("XML");
    const fs::path pdf = out / d->GetDocumentFileName("PDF");
    dl->ExecuteNonQuery("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID, CFDIFolioFiscal, "
                        "CFDFileXML) VALUES (9001, 0, 3, '" + std::string(kInvoiceUuid) + "', " +
                        SqlQuote(xml.string()) + ")");
    SetSetting("UrlBlobsService", "http://127.0.0.1:9/");  // the stamped XML cannot be had again
    auto recorder = std::make_shared<RecordingMailEngine>(engine);
    Settings().gQuindleLib = recorder;
    Settings().gShowMsg = false;
    Settings().gEmailXML = Settings().gEmailPDF = true;
    const std::string xmlBytes = ReadFileBytes(xml), pdfBytes = ReadFileBytes(pdf);
    struct Case {
        const char* what;
        fs::path file;
        std::string bytes;
        bool sent;
    };
    const Case cases[] = {
        {"empty PDF", pdf, "", true},
        {"cut PDF", pdf, pdfBytes.substr(0, pdfBytes.size() / 2), true},
        {"empty XML", xml, "", false},
        {"cut XML", xml, xmlBytes.substr(0, xmlBytes.size() / 2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fiscora::WriteFileBytes(c.file.string(), c.bytes);
        const std::size_t before = recorder->sent.size();
        EXPECT_EQ(d->SendByMail(false), c.sent) << Settings().gMailFailure;
        const auto owed = dl->DLookup("CFDMailPending", "docDocumentCFD", "DocumentID=9001");
        if (c.sent) {
            ASSERT_EQ(recorder->sent.size(), before + 1);
            EXPECT_EQ(recorder->sent.back().attachments, pdf.string() + ";" + xml.string());
            const std::string made = ReadFileBytes(pdf);
            EXPECT_EQ(made.rfind("%PDF-", 0), 0u);
            EXPECT_NE(made.find("%%EOF", made.size() - std::min<std::size_t>(made.size(), 1024)), std::string::npos);
            EXPECT_TRUE(owed.IsNull());
        } else {
            EXPECT_EQ(recorder->sent.size(), before);
            const std::string why = "archivo dañado de Factura A-1001 (UUID " + std::string(kInvoiceUuid) +
                                    "): " + xml.string();
            EXPECT_EQ(Settings().gMailFailure, why);
            EXPECT_EQ(Str(owed), why);
            fiscora::WriteFileBytes(xml.string(), xmlBytes);
        }
    }
}

// A page whose check cannot run (a PDF the reader cannot open) is neither
// refused nor handed out: its HTML and PDF stay, the mail stays owed with
// the reason, and once the page can be read and shows the document it goes.
TEST_F(MailTest, APageThatCannotBeCheckedStaysAndItsMailWaitsSayingWhy) {
    auto d = StampedInvoice();
    const fs::path xml = fs::path(WriteStampedXml(*d));
    dl->ExecuteNonQuery("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID, CFDIFolioFiscal, "
                        "CFDFileXML) VALUES (9001, 0, 3, '" + std::string(kInvoiceUuid) + "', " +
                        SqlQuote(xml.string()) + ")");
    std::string html = d->CreateHTML();
    ASSERT_FALSE(html.empty());
    // A renderer whose PDF is whole to look at and no PDF inside.
    const fs::path unreadable = dir_.path() / "unreadable-renderer.sh";
    fiscora::WriteFileBytes(unreadable.string(),
                            "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\nfor a; do last=$a; done\n"
                            "{ printf '%%PDF-1.7\\n'; head -c 400 /dev/zero | tr '\\0' x; printf '\\n%%%%EOF\\n'; } > \"$last\"\n");
    fs::permissions(unreadable, fs::perms::owner_all);
    SetSetting("PdfRenderer", unreadable.string());
    const fs::path pdf = out / d->GetDocumentFileName("PDF");
    EXPECT_EQ(d->CreatePDF(html), pdf.string());
    EXPECT_TRUE(fs::is_regular_file(pdf));
    EXPECT_TRUE(fs::is_regular_file(html));
    EXPECT_EQ(output::PrintRefusalOf(html), "");
    const std::string why = output::UncheckedPrintOf(html);
    EXPECT_EQ(why.rfind("no se pudo revisar la p\xC3\xA1gina impresa " + pdf.string() + ": ", 0), 0u) << why;

    auto recorder = std::make_shared<RecordingMailEngine>(engine);
    Settings().gQuindleLib = recorder;
    Settings().gShowMsg = false;
    Settings().gEmailXML = Settings().gEmailPDF = Settings().gEmailHTML = true;
    EXPECT_FALSE(d->SendByMail(false));
    EXPECT_TRUE(recorder->sent.empty());
    EXPECT_EQ(Settings().gMailFailure, why);
    EXPECT_EQ(Str(dl->DLookup("CFDMailPending", "docDocumentCFD", "DocumentID=9001")), why);
    EXPECT_TRUE(fs::is_regular_file(pdf));
    EXPECT_TRUE(fs::is_regular_file(html));

    // The host's renderer back: the page is made again, read, and mailed.
    SetSetting("PdfRenderer", "");
    EXPECT_TRUE(d->SendByMail(false)) << Settings().gMailFailure;
    ASSERT_EQ(recorder->sent.size(), 1u);
    EXPECT_NE(recorder->sent[0].attachments.find(pdf.string()), std::string::npos);
    EXPECT_TRUE(dl->DLookup("CFDMailPending", "docDocumentCFD", "DocumentID=9001").IsNull());
    EXPECT_EQ(output::UncheckedPrintOf(html), "");
}

// A cancelled document's mail says so before anything else.
// A printed form goes only when its mark names the document's stamp: one of
// another document (its mark names another UUID), one made elsewhere (no
// mark) is made again from the document and the mail carries the new one;
// when it cannot be made again, the mail is refused naming the file, which
// is left where it was. A PDF without a mark beside the document's own HTML
// (as a run killed while its check read it leaves it) is read instead: its
// page shows the document, so it is marked and mailed.
TEST_F(MailTest, APrintedFormOfAnotherStampIsMadeAgainOrTheMailIsRefused) {
    auto d = InvoiceWithFiles();
    const fs::path xml = out / d->GetDocumentFileName("XML");
    const fs::path html = out / d->GetDocumentFileName("HTML");
    const fs::path pdf = out / d->GetDocumentFileName("PDF");
    dl->ExecuteNonQuery("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID, CFDIFolioFiscal, "
                        "CFDFileXML) VALUES (9001, 0, 3, '" + std::string(kInvoiceUuid) + "', " +
                        SqlQuote(xml.string()) + ")");
    // The stamping road marks both forms with the document's stamp.
    EXPECT_EQ(output::PrintedHtmlMark(html.string()), kInvoiceUuid);
    EXPECT_EQ(output::PrintedPdfMark(pdf.string()), kInvoiceUuid);
    auto recorder = std::make_shared<RecordingMailEngine>(engine);
    Settings().gQuindleLib = recorder;
    Settings().gShowMsg = false;
    Settings().gEmailXML = Settings().gEmailPDF = Settings().gEmailHTML = true;
    const std::string htmlBytes = ReadFileBytes(html), pdfBytes = ReadFileBytes(pdf);
    const std::string other = kPaymentUuid;
    struct Case {
        const char* what;
        fs::path file;
        std::string bytes;
    };
    const Case cases[] = {
        {"another document's PDF", pdf, Replace(pdfBytes, kInvoiceUuid, other)},
        {"a PDF made elsewhere", pdf, Replace(pdfBytes, std::string("%CFDI-UUID: ") + kInvoiceUuid + "\n", "")},
        {"another document's HTML", html, Replace(htmlBytes, kInvoiceUuid, other)},
        {"an HTML made elsewhere", html, Replace(htmlBytes, std::string("<!-- CFDI-UUID: ") + kInvoiceUuid + " -->", "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.bytes, ReadFileBytes(c.file));
        fiscora::WriteFileBytes(c.file.string(), c.bytes);
        const std::size_t before = recorder->sent.size();
        ASSERT_TRUE(d->SendByMail(false)) << Settings().gMailFailure;
        ASSERT_EQ(recorder->sent.size(), before + 1);
        EXPECT_EQ(recorder->sent.back().attachments, html.string() + ";" + pdf.string() + ";" + xml.string());
        EXPECT_NE(ReadFileBytes(c.file), c.bytes) << "the swapped file went";
        EXPECT_EQ(output::PrintedHtmlMark(html.string()), kInvoiceUuid);
        EXPECT_EQ(output::PrintedPdfMark(pdf.string()), kInvoiceUuid);
        EXPECT_EQ(ReadFileBytes(pdf).rfind("%PDF-", 0), 0u);
    }
    // Nothing left aside in the folder.
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(out)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 3u);

    // No PDF renderer that runs: the document's own cannot be made. The mail
    // is refused naming the file (and the stamp it is of); the file stays
    // where it was.
    SetSetting("PdfRenderer", "/bin/false");
    {
        SCOPED_TRACE("a PDF without a mark beside its own HTML, read");
        fiscora::WriteFileBytes(cases[1].file.string(), cases[1].bytes);
        const std::size_t before = recorder->sent.size();
        EXPECT_TRUE(d->SendByMail(false)) << Settings().gMailFailure;
        ASSERT_EQ(recorder->sent.size(), before + 1);
        EXPECT_EQ(recorder->sent.back().attachments, html.string() + ";" + pdf.string() + ";" + xml.string());
        EXPECT_EQ(output::PrintedPdfMark(pdf.string()), kInvoiceUuid);
    }
    {
        const Case& c = cases[0];
        SCOPED_TRACE(std::string(c.what) + ", not made again");
        fiscora::WriteFileBytes(c.file.string(), c.bytes);
        const std::size_t before = recorder->sent.size();
        EXPECT_FALSE(d->SendByMail(false));
        EXPECT_EQ(recorder->sent.size(), before);
        const std::string why = Settings().gMailFailure;
        EXPECT_NE(why.find("el archivo " + pdf.string()), std::string::npos) << why;
        EXPECT_NE(why.find("es de otro comprobante (UUID " + other + ")"), std::string::npos) << why;
        EXPECT_TRUE(ReadFileBytes(pdf) == c.bytes) << "the file is not where it was";
        EXPECT_FALSE(dl->DLookup("CFDMailPending", "docDocumentCFD", "DocumentID=9001").IsNull());
    }
    files = 0;
    for (const auto& e : fs::directory_iterator(out)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 3u) << "a file set aside was left";
}

// A PDF without its stamp's mark beside the document's own HTML, as a run
// killed while its check read the page leaves it, is read by the next run
// that finishes the files, under the form the HTML's mark names (the new
// run has chosen none): a page that shows the document is marked; a page
// that does not is refused, kept under its refused name (never the
// document's PDF) and named in the refusal, which names the form.
TEST_F(MailTest, APdfLeftUnreadIsReadUnderItsHtmlsForm) {
    auto d = InvoiceWithFiles();
    const fs::path xml = out / d->GetDocumentFileName("XML");
    const fs::path html = out / d->GetDocumentFileName("HTML");
    const fs::path pdf = out / d->GetDocumentFileName("PDF");
    const std::string form = output::PrintedHtmlForm(html.string());
    ASSERT_FALSE(form.empty());
    const std::string unread = Replace(ReadFileBytes(pdf), std::string("%CFDI-UUID: ") + kInvoiceUuid + "\n", "");
    Settings().gPrintFormatID = 0;

    fiscora::WriteFileBytes(pdf.string(), unread);
    EXPECT_EQ(output::ReadUnreadPdf(html.string(), pdf.string(), kInvoiceUuid, xml.string(), 9001, 0),
              output::UnreadPdf::Accepted);
    EXPECT_EQ(output::PrintedPdfMark(pdf.string()), kInvoiceUuid);
    // Marked, it is not read again.
    EXPECT_EQ(output::ReadUnreadPdf(html.string(), pdf.string(), kInvoiceUuid, xml.string(), 9001, 0),
              output::UnreadPdf::None);

    // A page that shows nothing of the document.
    const fs::path blank = dir_.path() / "blank.html";
    fiscora::WriteFileBytes(blank.string(), "<html><body><p>Factura</p></body></html>");
    ASSERT_TRUE(engine->SDKCreatePDF(blank.string(), pdf.string(), std::string()));
    const fs::path kept = out / (pdf.stem().string() + ".rechazado.pdf");
    EXPECT_EQ(output::ReadUnreadPdf(html.string(), pdf.string(), kInvoiceUuid, xml.string(), 9001, 0),
              output::UnreadPdf::Refused);
    const std::string why = output::PrintRefusalOf(html.string());
    EXPECT_EQ(why.rfind("la p\xC3\xA1gina impresa con el formato '" + form + "' no muestra el UUID", 0), 0u) << why;
    EXPECT_NE(why.find("(la p\xC3\xA1gina rechazada queda en " + kept.string() + ")"), std::string::npos) << why;
    EXPECT_FALSE(fs::exists(pdf));
    EXPECT_FALSE(fs::exists(html));
    EXPECT_TRUE(fs::is_regular_file(kept));
}

TEST_F(MailTest, ACancelledDocumentsMailSaysItIsCancelled) {
    auto d = InvoiceWithFiles();
    dl->ExecuteNonQuery("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID, CFDIFolioFiscal, "
                        "CFDCancelledStatusID, CFDFileXML) VALUES (9001, 0, 3, '" + std::string(kInvoiceUuid) +
                        "', 3, " + SqlQuote((out / d->GetDocumentFileName("XML")).string()) + ")");
    auto recorder = std::make_shared<RecordingMailEngine>(engine);
    Settings().gQuindleLib = recorder;
    ASSERT_TRUE(d->SendByMail(true));
    ASSERT_EQ(recorder->sent.size(), 1u);
    EXPECT_EQ(recorder->sent[0].subject.rfind("CANCELADO: Factura A-1001 de ", 0), 0u) << recorder->sent[0].subject;
    EXPECT_EQ(recorder->sent[0].body.rfind("<p><b>Este comprobante fiscal fue cancelado (UUID " + std::string(kInvoiceUuid), 0),
              0u)
        << recorder->sent[0].body;
}

// A small mail stays in the stream's buffer until the file is closed: a disk
// that refuses it then leaves no mail in the outbox and no success.
TEST_F(MailTest, AMailTheDiskDoesNotTakeIsNoSuccessAndLeavesNothing) {
    Variant to("compras@example.org"), subject("Factura"), body("<p>Adjunta</p>"), none(""), cc(""), bcc(""),
        preview(false), document(9001), module(1), customer(2), contact(0);
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 64;  // the file system's "disk full" for anything larger
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    try {
        engine->SendMailQD(to, subject, body, none, cc, bcc, preview, document, module, customer, contact);
    } catch (const ComError& e) {
        error = e.Description();
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(error, "El correo no se pudo escribir en " + engine->OutboxFolder());
    if (fs::exists(engine->OutboxFolder()))
        for (auto& e : fs::directory_iterator(engine->OutboxFolder())) ADD_FAILURE() << "left behind: " << e.path();
}

// A server that takes the message and never answers costs one wait (the
// "SmtpTimeout" of the run, here 1 s); the run's later mails are not tried on
// it, and say why. A Ctrl-C ends the wait at once.
TEST_F(MailTest, AServerThatStallsCostsOneWaitAndCtrlCEndsIt) {
    SmtpTestServer stalling{SmtpTestServer::StallAfterData{}};
    UseSmtp(stalling.Port());
    auto d = InvoiceWithFiles();
    Settings().gShowMsg = false;

    SetSetting("SmtpTimeout", "600");
    ConsoleUserInterface::InstallInterruptHandler();
    ConsoleUserInterface::RaiseInterrupt();
    EXPECT_FALSE(d->SendByMail(true));
    ConsoleUserInterface::RemoveInterruptHandler();
    EXPECT_EQ(Settings().gMailFailure, "El envío por 127.0.0.1 se interrumpió (Ctrl-C)");

    SetSetting("SmtpTimeout", "1");
    for (int mail = 0; mail < 3; ++mail) {
        SCOPED_TRACE(mail);
        EXPECT_FALSE(d->SendByMail(true));
        EXPECT_NE(Settings().gMailFailure.find(mail == 0 ? "no contestó (" : "no contestó antes en esta corrida"),
                  std::string::npos)
            << Settings().gMailFailure;
    }
    EXPECT_EQ(stalling.StalledMessages(), 1);
}

// Each way a server fails is told in Spanish, with the server's own reply
// where it gave one, and nothing is counted sent. A slow server that answers
// every line within "SmtpTimeout" takes the mail, however long its greeting
// and EHLO take together: "SmtpConnectTimeout" is the connection's alone.
TEST_F(MailTest, EachWayAServerFailsIsToldInSpanishWithItsReply) {
    auto d = InvoiceWithFiles();
    Settings().gShowMsg = false;
    SetSetting("SmtpConnectTimeout", "1");
    SetSetting("SmtpTimeout", "2");
    using Mode = SmtpTestServer::Mode;
    struct Case {
        Mode mode;
        double delay;
        const char* reason;  // "" for a mail that goes
    };
    const Case cases[] = {
        {Mode::Refuse, 0,
         "El servidor de correo 127.0.0.1 rechazó al destinatario <compras@example.org>: 550 5.1.1 "
         "<compras@example.org>: no such user"},
        {Mode::CloseMidData, 0, "El servidor de correo 127.0.0.1 cortó la conexión"},
        {Mode::StallAfterConnect, 0, "El servidor de correo 127.0.0.1 no contestó (nada en 2 s, sin saludo)"},
        // The message went into the connection and the server read part of
        // it: whether it took the rest is not known, and never said.
        {Mode::StallMidData, 0, "El servidor de correo 127.0.0.1 no contestó (nada en 2 s, "},
        // Stored, then the connection gone before the answer: the mail stays
        // owed (it may go twice), and the text says its fate is not known.
        {Mode::DropAfterData, 0,
         "El servidor de correo 127.0.0.1 cortó la conexión antes de contestar al mensaje; no se sabe si el servidor "
         "lo recibió (el correo queda pendiente y puede llegar dos veces)"},
        {Mode::Slow, 0.6, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        SmtpTestServer server(c.mode, c.delay);
        UseSmtp(server.Port());
        const bool sent = d->SendByMail(true);
        EXPECT_EQ(sent, *c.reason == 0);
        const std::string& why = Settings().gMailFailure;
        EXPECT_EQ(why.rfind(c.reason, 0), 0u) << why;
        // No text says the server had the whole message, or that a mail it
        // may have stored was not sent.
        EXPECT_EQ(why.find("tras el mensaje"), std::string::npos) << why;
        if (c.mode == Mode::StallMidData) {
            EXPECT_TRUE(why.find("durante el mensaje") != std::string::npos ||
                        why.find("con el mensaje ya en la conexión; no se sabe si el servidor lo recibió") !=
                            std::string::npos)
                << why;
        }
        EXPECT_EQ(server.Messages().size(), sent || c.mode == Mode::DropAfterData ? 1u : 0u);
    }
    ClosedPort gone;
    UseSmtp(gone.Port());
    EXPECT_FALSE(d->SendByMail(true));
    EXPECT_NE(Settings().gMailFailure.find("No se pudo conectar con el servidor de correo 127.0.0.1 (puerto " +
                                           std::to_string(gone.Port()) + "): la conexión fue rechazada"),
              std::string::npos)
        << Settings().gMailFailure;
}

// After a time-out or a stop the connection is closed as it is: nothing
// waits for the server again (curl's QUIT on its way out), so a stalled
// server costs one wait, whichever step it stalls at, and a Ctrl-C while
// the message goes ends the wait at once.
TEST_F(MailTest, AStopOrATimeOutClosesTheConnectionWithoutWaitingAgain) {
    // An attachment larger than the sockets' buffers: a server that stops
    // reading holds the message half-sent.
    const fs::path big = dir_.path() / "grande.pdf";
    WriteFileBytes(big.string(), "%PDF-1.4\n" + std::string(8 << 20, 'x') + "\n%%EOF\n");
    Variant to("compras@example.org"), subject("Factura"), body("<p>Adjunta</p>"), none(""), cc(""), bcc(""),
        preview(false), document(9001), module(1), customer(2), contact(0);
    // How long the call took from the moment the server held what it stalls
    // on (the connection open, the message whole or half read), which is
    // also when a Ctrl-C is pressed: the wait itself, never what a loaded
    // machine spent building and sending the message before it.
    auto send = [&](const std::string& attachments, bool pressCtrlC, const std::function<bool()>& stalled) {
        Variant files(attachments);
        if (pressCtrlC) ConsoleUserInterface::InstallInterruptHandler();
        const auto start = std::chrono::steady_clock::now();
        std::atomic<long long> stalledAt{0};
        std::atomic<bool> ended{false};
        std::thread watch([&] {
            if (pressCtrlC) std::this_thread::sleep_for(std::chrono::milliseconds(500));
            for (int i = 0; i < 3000 && !ended && !stalled(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (ended) return;
            stalledAt = std::chrono::steady_clock::now().time_since_epoch().count();
            if (pressCtrlC) ConsoleUserInterface::RaiseInterrupt();
        });
        std::string error;
        try {
            engine->SendMailQD(to, subject, body, files, cc, bcc, preview, document, module, customer, contact);
        } catch (const ComError& e) {
            error = e.Description();
        }
        const auto end = std::chrono::steady_clock::now();
        ended = true;
        watch.join();
        if (pressCtrlC) ConsoleUserInterface::RemoveInterruptHandler();
        const auto from = stalledAt.load() != 0
                              ? std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(stalledAt.load()))
                              : start;
        return std::make_pair(error, end - from);
    };
    // Each wait is 5 s: a second one would make a time-out cost 10 s. Where
    // a stop ends the mail at once the wait is 30 s, so a stop that waits
    // costs 30 s, twice its bound.
    SetSetting("SmtpTimeout", "5");
    struct Case {
        const char* what;
        std::function<std::unique_ptr<SmtpTestServer>()> server;
        bool bigMessage, ctrlC;
        const char* error;
        std::chrono::milliseconds within;
    };
    using Mode = SmtpTestServer::Mode;
    const Case cases[] = {
        {"silent after the message", [] { return std::make_unique<SmtpTestServer>(SmtpTestServer::StallAfterData{}); },
         false, false, "no contestó (nada en 5 s, con el mensaje ya en la conexión; no se sabe si el servidor lo recibió)",
         std::chrono::milliseconds(9000)},
        // The answer to a message that is out is waited for, once.
        {"Ctrl-C after the message", [] { return std::make_unique<SmtpTestServer>(SmtpTestServer::StallAfterData{}); },
         false, true, "no contestó (nada en 5 s, con el mensaje ya en la conexión; no se sabe si el servidor lo recibió)",
         std::chrono::milliseconds(9000)},
        {"Ctrl-C in the message", [] { return std::make_unique<SmtpTestServer>(Mode::StallMidData); }, true, true,
         "El envío por 127.0.0.1 se interrumpió (Ctrl-C)", std::chrono::milliseconds(15000)},
        {"no greeting", [] { return std::make_unique<SmtpTestServer>(Mode::StallAfterConnect); }, false, false,
         "no contestó (nada en 5 s, sin saludo)", std::chrono::milliseconds(9000)},
        {"Ctrl-C before the greeting", [] { return std::make_unique<SmtpTestServer>(Mode::StallAfterConnect); }, false,
         true, "El envío por 127.0.0.1 se interrumpió (Ctrl-C)", std::chrono::milliseconds(15000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = c.server();
        UseSmtp(server->Port());
        // A stop that ends the mail at once is told from one that waits out
        // the time-out by a wait twice its bound, so a loaded machine slow to
        // end the connection is never taken for a wait.
        SetSetting("SmtpTimeout", std::string(c.error).find("se interrumpi") != std::string::npos ? "30" : "5");
        // The server stalls once it holds the message (whole or half read),
        // or, where it never greets, once the connection is open: the stop
        // comes then, never while the message is still being built.
        const bool noGreeting = std::string(c.what).find("greeting") != std::string::npos;
        const auto [error, took] = send(c.bigMessage ? big.string() : std::string(), c.ctrlC, [&] {
            return noGreeting ? server->Connections() >= 1 : server->StalledMessages() == 1;
        });
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_LT(took, c.within) << "waited again after the stop or the time-out";
    }
}

// A Ctrl-C that comes once the whole message is out waits for the server's
// answer: a message the server took counts as sent, never as owed (it would
// go twice).
TEST_F(MailTest, AStopAfterTheMessageWaitsForTheServersAnswer) {
    SmtpTestServer slow(SmtpTestServer::Mode::Slow, 0.3);
    UseSmtp(slow.Port());
    SetSetting("SmtpTimeout", "10");
    auto d = InvoiceWithFiles();
    Settings().gShowMsg = false;
    ConsoleUserInterface::InstallInterruptHandler();
    std::atomic<bool> done{false};
    // The server keeps the message before it answers, 0.3 s later.
    std::thread press([&] {
        while (!done.load() && slow.Messages().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ConsoleUserInterface::RaiseInterrupt();
    });
    const bool sent = d->SendByMail(true);
    done = true;
    press.join();
    ConsoleUserInterface::RemoveInterruptHandler();
    EXPECT_TRUE(sent) << Settings().gMailFailure;
    EXPECT_EQ(slow.Messages().size(), 1u);
}

// 600 recipients: the address lines are folded, none over 998 characters
// and each well under 78; a reader unfolds them whole.
TEST_F(MailTest, SixHundredRecipientsFoldTheirHeaderLines) {
    std::string list, expected;
    for (int i = 0; i < 600; ++i) {
        const std::string a = "cliente" + std::to_string(i) + "@example.org";
        list += (list.empty() ? "" : ";") + a;
        expected += (expected.empty() ? "" : ", ") + a;
    }
    const std::string longSubject = "Factura " + std::string(300, 'x') + " y " + std::string(100, 'y');
    Variant to(list), subject(longSubject), body("<p>Adjunta</p>"), none(""), cc(list), bcc(""), preview(false),
        document(9001), module(1), customer(2), contact(0);
    ASSERT_TRUE(CBool(engine->SendMailQD(to, subject, body, none, cc, bcc, preview, document, module, customer, contact)));
    std::string message;
    for (auto& e : fs::directory_iterator(engine->OutboxFolder())) message = ReadFileBytes(e.path());
    const std::string head = message.substr(0, message.find("\r\n\r\n"));
    std::size_t longest = 0;
    for (const std::string& line : Split(head, "\r\n")) longest = std::max(longest, line.size());
    EXPECT_LT(longest, 400u);  // the subject's one long word; the address lines are shorter still
    for (const std::string& line : Split(head, "\r\n")) {
        if (line.find("@example.org") != std::string::npos) {
            EXPECT_LE(line.size(), 78u) << line;
        }
    }
    auto parts = ParseMessage(message, dir_.path());
    EXPECT_EQ(parts["header:To"], expected);
    EXPECT_EQ(parts["header:Cc"], expected);
    EXPECT_EQ(parts["header:Subject"], longSubject);
}

TEST_F(MailTest, ActionsAfterStampingOpenMailAndRunTheHostFunction) {
    auto d = StampedInvoice();
    // Nothing asked: nothing done.
    d->ExecuteActionsAfterProcess();
    EXPECT_TRUE(shell->calls.empty());

    Settings().gOpenPDF = Settings().gOpenXML = Settings().gOpenHTML = true;
    SetSetting("CFDNameUseUUID", "1");
    struct Library : Object, IDispatchable {
        std::vector<std::string> calls;
        Variant InvokeMember(const std::string& name, int, std::vector<Variant>& args) override {
            calls.push_back(name + (args.empty() || args[0].IsObject() ? "" : ":" + Str(args[0])));
            return {};
        }
    };
    auto library = std::make_shared<Library>();
    RegisterClass("HostLib.clsMain", [library] { return ObjectRef(library); });
    SetSetting("CFDIExecuteFunctionAfterProcess", "HostLib.Reports.Print.Invoice");
    d->ExecuteActionsAfterProcess();
    UnregisterClass("HostLib.clsMain");
    ASSERT_EQ(shell->calls.size(), 3u);
    EXPECT_EQ(shell->calls[0].file, std::string(kInvoiceUuid) + ".PDF");
    EXPECT_EQ(shell->calls[1].file, std::string(kInvoiceUuid) + ".XML");
    EXPECT_EQ(shell->calls[2].file, std::string(kInvoiceUuid) + ".HTML");
    EXPECT_EQ(fs::path(NativePath(shell->calls[0].directory)), out);
    EXPECT_EQ(library->calls, (std::vector<std::string>{"QuindleLib", "ExecuteFunction:Reports.Print.Invoice 9001"}));
}

} // namespace
} // namespace fiscora::test
