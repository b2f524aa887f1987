// Mail of stamped 3.3 documents through the loopback SMTP server, the
// missing address, payments of several customers, files made or fetched
// before mailing, and the actions after stamping.
#include "tests/output33/Output33Fixture.h"

#include "core/common/modBase64.h"
#include "platform/runtime/CallByName.h"
#include "tests/gate/ForwardingEngine.h"
#include "tests/support/MimeParts.h"
#include "tests/support/SmtpTestServer.h"

namespace fiscora::test {
namespace {

// Runs the mailing of 3.3 documents end to end and checks what arrives at a local SMTP server,
// what the dialogs showed and what the database holds afterwards. The fixture supplies an invoice
// template, a copy address, the server settings and a stamped invoice. Each mailing test starts a
// server, passes its port to UseSmtp and only then calls SendByMail or ExecuteActionsAfterProcess.
// Dialog answers are queued before the call that uses them, and the messages received pile up in
// the server for the length of a test.
class Mail33Test : public Output33Test {
public:
    void SetUp() override {
        Output33Test::SetUp();
        // Module 11 is the invoice's module, so the template has to be moved there to apply. The
        // tests expect a Subject in another wording than this MailSubject, "Factura A-1001 de
        // ESCUELA KEMPER URGATE".
        Sql("UPDATE engEmailTemplate SET ModuleID = 11, MailSubject = 'Factura [Serie][Folio] para [Cliente]', "
            "MailBody = 'Estimado [Cliente]: le enviamos su CFDI.' WHERE ModuleID = 1");
        // The copy address accounts for the second recipient in the exact list the first test
        // compares; a BCC would add a third.
        Sql("UPDATE orgBusinessEntityCFD SET EmailCC = 'copias@example.com', EmailBCC = NULL WHERE BusinessEntityID = 1");
    }
    void UseSmtp(int port) {
        SetSetting("SmtpServer", "127.0.0.1");
        SetSetting("SmtpPort", std::to_string(port));
    }
    // Callers check HasFailure() right after this, because a fatal googletest failure inside a
    // helper ends only that helper and the test would go on with an unstamped document.
    std::shared_ptr<clsDocument33> StampedInvoice() {
        auto d = Invoice33();
        SealAndStamp(*d);
        return d;
    }
};

TEST_F(Mail33Test, AStampedInvoiceGoesWithItsThreeFiles) {
    auto d = StampedInvoice();
    ASSERT_FALSE(HasFailure());
    SmtpTestServer smtp;
    UseSmtp(smtp.Port());
    // Only the XML exists: the HTML and the PDF are made from it.
    ASSERT_TRUE(d->SendByMail(true)) << ::testing::PrintToString(ui->CallsOf("MsgBox").size());
    ASSERT_EQ(smtp.Messages().size(), 1u);
    // The copy keeps the reference m valid for the rest of the test, whatever Messages() returns.
    const auto received = smtp.Messages();
    const auto& m = received[0];
    // The whole list is compared, so the customer must come first, the copy second, and nobody
    // else may receive the mail.
    EXPECT_EQ(m.rcpt, (std::vector<std::string>{"compras@example.org", "copias@example.com"}));
    auto parts = ParseMessage(m.data, dir_.path());
    EXPECT_EQ(parts["header:Subject"], "Factura A-1001 de ESCUELA KEMPER URGATE");
    EXPECT_EQ(parts["header:Cc"], "copias@example.com");
    // Each attachment's bytes, decoded from its part of the message as sent.
    for (const char* ext : {"HTML", "PDF", "XML"}) {
        const std::string name = d->GetDocumentFileName(ext);
        const std::size_t at = m.data.find("filename=\"" + name + "\"");
        ASSERT_NE(at, std::string::npos) << name;
        // The blank line after the file name ends the part's headers; the 4 skips its two CRLF
        // pairs, so body starts at the first base64 character.
        const std::size_t body = m.data.find("\r\n\r\n", at) + 4;
        // The next boundary starts with CRLF and two dashes. The standard base64 alphabet has no
        // dash, so this cannot match inside the content.
        const std::size_t end = m.data.find("\r\n--", body);
        const Bytes bytes = DecodeBase64(m.data.substr(body, end - body));
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole binary files; only the
        // name is shown.
        EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == ReadFileBytes(out / name)) << name;
    }
    EXPECT_EQ(d->Folio, "1001");
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
}

TEST_F(Mail33Test, AMissingAddressIsAskedCheckedAndStored) {
    auto d = StampedInvoice();
    ASSERT_FALSE(HasFailure());
    SmtpTestServer smtp;
    UseSmtp(smtp.Port());
    Settings().gEmailXML = true;
    Sql("UPDATE orgBusinessEntityMainInfo SET BusinessEntityEmail = NULL WHERE BusinessEntityID = 2");

    // No: nothing sent. An address that is not one: refused, not stored.
    ui->QueueMsgBoxAnswer(vbNo);
    EXPECT_FALSE(d->SendByMail());
    ui->QueueMsgBoxAnswer(vbYes);
    // The entry begins with a good address, but its line break would carry a second header line
    // into the message. It has to be refused whole, not cut at the break.
    ui->QueueInputBoxAnswer("compras@example.org\r\nBcc: x@evil.example");
    EXPECT_FALSE(d->SendByMail());
    // IFNULL lets a column that is still NULL compare equal to the empty text.
    EXPECT_EQ(Scalar("SELECT IFNULL(BusinessEntityEmail, '') FROM orgBusinessEntityMainInfo WHERE BusinessEntityID = 2"), "");
    // Index 0 is the question from the first call, the one answered with No.
    const auto asked = ui->CallsOf("MsgBox")[0];
    EXPECT_EQ(asked.title, "Email de 'UNIVERSIDAD ROBOTICA ESPAÑOLA'");
    EXPECT_EQ(asked.text, "El cliente 'UNIVERSIDAD ROBOTICA ESPAÑOLA' no tiene email asignado\r\n¿Desea asignarle uno?");

    // A good one is stored in the customer's row and receives the mail.
    ui->QueueMsgBoxAnswer(vbYes);
    ui->QueueInputBoxAnswer("nuevo@example.org");
    EXPECT_TRUE(d->SendByMail());
    EXPECT_EQ(Scalar("SELECT BusinessEntityEmail FROM orgBusinessEntityMainInfo WHERE BusinessEntityID = 2"),
              "nuevo@example.org");
    ASSERT_EQ(smtp.Messages().size(), 1u);
    EXPECT_EQ(smtp.Messages()[0].rcpt.front(), "nuevo@example.org");

    // A document of a contact (no customer): the contact's row.
    Sql("UPDATE docDocument SET BusinessEntityID = 0, ContactID = 5 WHERE DocumentID = 9001");
    Sql("INSERT INTO orgContactMainInfo (ContactID, Email) VALUES (5, NULL)");
    ui->QueueMsgBoxAnswer(vbYes);
    ui->QueueInputBoxAnswer("contacto@example.org");
    EXPECT_TRUE(d->SendByMail());
    EXPECT_EQ(Scalar("SELECT Email FROM orgContactMainInfo WHERE ContactID = 5"), "contacto@example.org");
    // The question for a contact says "empleado" where the one for a customer says "cliente".
    EXPECT_NE(ui->CallsOf("MsgBox").back().text.find("El empleado '"), std::string::npos);
}

TEST_F(Mail33Test, APaymentOfTwoCustomersGoesToBoth) {
    auto invoice = StampedInvoice();
    ASSERT_FALSE(HasFailure());
    auto d = Payment33(invoice->RespuestaCFDIFolioFiscal);
    SealAndStamp(*d);
    ASSERT_FALSE(HasFailure());
    // With 0 here the payment names no customer itself, so the recipients have to come from the
    // documents it pays. Document 9002, linked below, brings in customer 4.
    Sql("UPDATE docFinancialOperation SET BusinessEntityID = 0 WHERE FinancialOperationID = 9101");
    Sql("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, ModuleID, DocumentTypeID, "
        "Folio, DateDocument, Total) VALUES (9002, 1, 4, 11, 5, '1002', '2025-02-19 08:40:00', 100)");
    Sql("INSERT INTO docDocumentPayment (FinancialOperationID, DocumentID, Amount) VALUES (9101, 9002, 100)");
    Sql("INSERT INTO engEmailTemplate (ModuleID, BusinessEntityID, MailSubject, MailBody) VALUES "
        "(12, 0, 'Pago [Serie][Folio] de [Cliente]', 'Estimados [Cliente]: le enviamos su recibo.')");
    SmtpTestServer smtp;
    UseSmtp(smtp.Port());
    Settings().gEmailXML = true;
    ASSERT_TRUE(d->SendByMail());
    ASSERT_EQ(smtp.Messages().size(), 1u);
    const auto received = smtp.Messages();
    const auto rcpt = received[0].rcpt;
    // Either order of the two customers is accepted, unlike the exact list compared for the
    // invoice.
    EXPECT_NE(std::find(rcpt.begin(), rcpt.end(), "compras@example.org"), rcpt.end());
    EXPECT_NE(std::find(rcpt.begin(), rcpt.end(), "pagos@example.net"), rcpt.end());
    auto parts = ParseMessage(received[0].data, dir_.path());
    EXPECT_TRUE(parts.count("attachment:" + d->GetDocumentFileName("XML")));
    EXPECT_EQ(parts["header:Subject"], "Cobro Cliente P-77 de ESCUELA KEMPER URGATE");
    EXPECT_EQ(d->Folio, "77");
}

TEST_F(Mail33Test, MissingFilesAreMadeOrFetchedAndFailuresAreReported) {
    auto d = StampedInvoice();
    ASSERT_FALSE(HasFailure());
    SmtpTestServer smtp;
    UseSmtp(smtp.Port());
    // A missing XML is fetched again from the simulator; a missing PDF is made
    // from the HTML.
    const std::string stamped = ReadFileBytes(out / d->GetDocumentFileName("XML"));
    fs::remove(out / d->GetDocumentFileName("XML"));
    Settings().gEmailXML = Settings().gEmailPDF = true;
    ASSERT_TRUE(d->SendByMail());
    EXPECT_TRUE(fs::exists(out / d->GetDocumentFileName("PDF")));
    EXPECT_TRUE(fs::exists(out / d->GetDocumentFileName("XML")));
    ASSERT_EQ(smtp.Messages().size(), 1u);

    // Software type 9 asks for an address it cannot store, prepares the files
    // and sends nothing.
    Settings().gSoftwareType = 9;
    ui->QueueMsgBoxAnswer(vbYes);
    ui->QueueInputBoxAnswer("alguien@example.org");
    // True here does not mean that a mail left: the server still holds only the message from the
    // first send.
    EXPECT_TRUE(d->SendByMail(true));
    EXPECT_EQ(smtp.Messages().size(), 1u);
    // Type 9 has to be left again, since it sends nothing and the failure tested next would not be
    // reached.
    Settings().gSoftwareType = 10;

    // A mail the host does not send is no success.
    struct NoMail : ForwardingEngine {
        using ForwardingEngine::ForwardingEngine;
        // Answers False without raising an error, so SendByMail can notice the failure only by
        // looking at the returned value.
        Variant SendMailQD(Variant&, Variant&, Variant&, Variant&, Variant&, Variant&, Variant&, Variant&, Variant&,
                           Variant&, Variant&) override {
            return Variant(false);
        }
    };
    Settings().gQuindleLib = std::make_shared<NoMail>(engine);
    EXPECT_FALSE(d->SendByMail(true));
    EXPECT_EQ(ui->CallsOf("MsgBox").back().text, "El correo no se pudo enviar.");
    // With the real engine back, the refusal below can come only from the deleted company row, and
    // its message differs from the one above.
    Settings().gQuindleLib = engine;

    // Without the company's settings nothing is sent.
    Sql("DELETE FROM orgBusinessEntityCFD WHERE BusinessEntityID = 1");
    EXPECT_FALSE(d->SendByMail(true));
    EXPECT_EQ(smtp.Messages().size(), 1u);
    EXPECT_NE(ui->CallsOf("MsgBox").back().text.find("el correo no se envió"), std::string::npos);
}

// A template without a body takes the host's text for a paid or an unpaid
// document; the 3.3 document judges "paid" by its own total.
TEST_F(Mail33Test, PaidIsJudgedByTheDocumentsOwnTotal) {
    auto d = StampedInvoice();
    ASSERT_FALSE(HasFailure());
    Sql("UPDATE engEmailTemplate SET MailBody = '' WHERE ModuleID = 11");
    Sql("UPDATE docDocument SET Total = 5000 WHERE DocumentID = 9001");  // the host's figure differs
    SmtpTestServer smtp;
    UseSmtp(smtp.Port());
    Settings().gEmailXML = true;
    // The body stays the same from 1160.0 to 1161.0 and has changed at 1161.5, so a difference of
    // 1 is tolerated and 1.5 is not. Judged by the host's 5000, all three rows would get one text.
    // The last literal is split because "d" is a hex digit and would be read as part of the \xA9
    // escape.
    struct Case {
        double total;
        const char* body;
    } cases[] = {{1160.0, "Le enviamos la factura A1001."}, {1161.0, "Le enviamos la factura A1001."},
                 {1161.5, "Le enviamos la nota de cr\xC3\xA9" "dito A1001."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        d->Total = c.total;
        // The server keeps the mails of earlier rounds, so each round counts from here and reads
        // the last message.
        const std::size_t before = smtp.Messages().size();
        ASSERT_TRUE(d->SendByMail());
        ASSERT_EQ(smtp.Messages().size(), before + 1);
        const auto received = smtp.Messages();
        auto parts = ParseMessage(received.back().data, dir_.path());
        EXPECT_EQ(parts["header:Subject"], "Factura A-1001 de ESCUELA KEMPER URGATE") << "the one subject stays";
        // The parsed HTML part is held as hex, so the expected text is encoded the same way before
        // the search.
        EXPECT_NE(parts["html"].find(Hex(c.body)), std::string::npos) << parts["html"];
    }
}

TEST_F(Mail33Test, ActionsAfterStampingOpenMailAndRunTheHostFunction) {
    auto d = Invoice33();
    d->ExecuteActionsAfterProcess();
    EXPECT_TRUE(shell->calls.empty());

    Settings().gOpenPDF = Settings().gOpenXML = Settings().gOpenHTML = true;
    // Stands in for the host's late-bound library. It logs the member name, plus the first
    // argument unless that is an object: handing over the engine gives "QuindleLib", a text
    // argument gives "ExecuteFunction:Imprimir 9001".
    struct Library : Object, IDispatchable {
        std::vector<std::string> calls;
        Variant InvokeMember(const std::string& name, int, std::vector<Variant>& args) override {
            calls.push_back(name + (args.empty() || args[0].IsObject() ? "" : ":" + Str(args[0])));
            return {};
        }
    };
    auto library = std::make_shared<Library>();
    // Every creation returns the same object, so the test can read the calls made on it.
    RegisterClass("HostLib33.clsMain", [library] { return ObjectRef(library); });
    // The setting splits at its first dot: "HostLib33.Reports.Print" creates HostLib33.clsMain and
    // passes "Reports.Print" with the document's ID. An empty function name is still passed on,
    // while a missing library name or a missing dot ends in an error.
    struct Case {
        const char* setting;
        const char* call;     // "" when the call ends in an error
    } cases[] = {{"HostLib33.Imprimir", "ExecuteFunction:Imprimir 9001"},
                 {"HostLib33.Reports.Print", "ExecuteFunction:Reports.Print 9001"},
                 {"HostLib33.", "ExecuteFunction: 9001"},
                 {".Imprimir", ""},
                 {"HostLib33", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        shell->calls.clear();
        library->calls.clear();
        // Emptied each round, so the count of 1 below proves that this round saved the document.
        Sql("DELETE FROM docDocumentCFD");
        SetSetting("CFDIExecuteFunctionAfterProcess", c.setting);
        if (*c.call) {
            d->ExecuteActionsAfterProcess();
            EXPECT_EQ(library->calls, (std::vector<std::string>{"QuindleLib", c.call}));
        } else {
            // The error comes last: the three opened files and the saved row are checked after
            // this branch too.
            EXPECT_THROW(d->ExecuteActionsAfterProcess(), ComError);
        }
        ASSERT_EQ(shell->calls.size(), 3u);
        // These names end in upper-case extensions, unlike the lower-case ones GetDocumentFileName
        // returns.
        EXPECT_EQ(shell->calls[0].file, "EKU9003173C9_FACTURA_CFDi-A1001_URE180429TM6.PDF");
        EXPECT_EQ(shell->calls[1].file, "EKU9003173C9_FACTURA_CFDi-A1001_URE180429TM6.XML");
        EXPECT_EQ(shell->calls[2].file, "EKU9003173C9_FACTURA_CFDi-A1001_URE180429TM6.HTML");
        EXPECT_EQ(Scalar("SELECT COUNT(*) FROM docDocumentCFD WHERE DocumentID = 9001"), "1")
            << "saved before the host function";
    }
    // The registration would otherwise outlive the test and keep the library object alive.
    UnregisterClass("HostLib33.clsMain");

    // Mailing is one of the actions.
    SmtpTestServer smtp;
    UseSmtp(smtp.Port());
    // The class is no longer registered, so a function left in the setting would make the actions
    // fail.
    SetSetting("CFDIExecuteFunctionAfterProcess", "");
    Settings().gOpenPDF = Settings().gOpenXML = Settings().gOpenHTML = false;
    auto stamped = StampedInvoice();
    Settings().gEmailFiles = Settings().gEmailXML = true;
    stamped->ExecuteActionsAfterProcess();
    EXPECT_EQ(smtp.Messages().size(), 1u);
}

} // namespace
} // namespace fiscora::test
