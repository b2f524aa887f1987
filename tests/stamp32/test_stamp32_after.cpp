// A stamped 3.2 document after the fact, against the simulator: its XML
// fetched again (by UUID and by CFD id, kept, replaced, with the customer's
// addenda, refused when it is another document's), opened or made again, the
// company's actions after stamping, and mailed through the loopback SMTP
// server.
#include "tests/stamp32/Stamp32Fixture.h"

#include "tests/stamp32/RecordingEngine32.h"
#include "tests/support/MimeParts.h"
#include "tests/support/SmtpTestServer.h"

namespace fiscora::test {
namespace {

// Base for the tests that start from a stamped document. It gives customer 2 an addenda definition
// and puts a recording shell in place of the current one, so an opened file shows up as an entry
// in shell->calls. The usual path is NewDocument, then Stamped, then Reopened for an object that
// knows little more than its keys.
class After32Test : public Stamp32Test {
public:
    void SetUp() override {
        Stamp32Test::SetUp();
        // The demo prefix is used in XML but not declared there; its declaration sits in the xmlns
        // column and has to be joined to the addenda when the file is built. OR IGNORE keeps a row
        // 340 that is already there.
        Sql("INSERT OR IGNORE INTO engAddendaDefinicion (AddendaDefinicionID, NombreModelo, TipoModeloID, Activado, "
            "XML, xmlns) VALUES (340, 'Addenda demo 3.2', 1, 1, "
            "'<demo:AddendaDemo version=\"1.0\" ordenCompra=\"OC-340\"><demo:Descuentos/><demo:Cuentas/>"
            "</demo:AddendaDemo>', 'xmlns:demo=\"http://www.fiscora.example/addenda/demo\"')");
        Sql("UPDATE orgCustomer SET AddendaDefinicionID = 340 WHERE BusinessEntityID = 2");
        shell = std::make_shared<ScriptedShell>();
        // SetShell replaces the current shell, so the earlier one is held here for TearDown to put
        // back.
        previousShell = CurrentShell();
        SetShell(shell);
    }
    void TearDown() override {
        SetShell(previousShell);
        Stamp32Test::TearDown();
    }
    // Signs, stamps and saves d in that order, then hands it back. The checks are EXPECTs, so a
    // failed stamping still returns d; that is why callers follow with ASSERT_FALSE(HasFailure())
    // before they rely on the result.
    std::shared_ptr<clsDocument> Stamped(const std::shared_ptr<clsDocument>& d) {
        Settings().gPrintFormatID = 0;
        EXPECT_TRUE(d->Sellar()) << d->RespuestaError;
        EXPECT_TRUE(d->WSTimbrar()) << d->RespuestaError;
        d->Save();
        return d;
    }
    // A fresh object of a stamped document, as the opener makes it.
    std::shared_ptr<clsDocument> Reopened(const clsDocument& d) {
        // The UUID and DocumentCFDID are left out on purpose: a test sets the one it wants to
        // fetch by, or neither, or lets the opener read the UUID from the host.
        auto r = std::make_shared<clsDocument>();
        r->DocumentID = d.DocumentID;
        r->FinancialOperationID = d.FinancialOperationID;
        r->DocumentType = d.DocumentType;
        r->NombreArchivoDestino = d.NombreArchivoDestino;
        r->SetRFCReceptor("URE180429TM6");
        return r;
    }
    static std::string Addenda32Schema() { return (ResourcesDir() / "AddendaDemo.xsd").string(); }
    ::testing::AssertionResult ValidStamped(const fs::path& file) {
        std::string reason;
        if (!fs::exists(file)) return ::testing::AssertionFailure() << file << " missing";
        // The schema list is joined with "|". The addenda's own schema is added to the 3.2 set
        // because its elements belong to another namespace. The existence check comes first so
        // that a missing file is reported as missing and not as a validation error.
        if (!XmlSchemaValidator::Validate(ReadFileBytes(file), Stamped32Schemas() + "|" + Addenda32Schema(), reason))
            return ::testing::AssertionFailure() << reason;
        return ::testing::AssertionSuccess();
    }
    // Called after the test server is up, since the port comes from it, and again to return to
    // that port once a test has pointed the setting elsewhere.
    void UseSmtp(int port) {
        SetSetting("SmtpServer", "127.0.0.1");
        SetSetting("SmtpPort", std::to_string(port));
    }
    std::shared_ptr<ScriptedShell> shell;
    std::shared_ptr<IShell> previousShell;
};

std::size_t CountOf32(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // The search resumes one character after a hit, so overlapping matches count too: "aa" in
    // "aaa" gives 2. Closing tags do not add to a count of "<cfdi:Addenda", as they begin with
    // "</".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(After32Test, TheStampedXmlIsFetchedAgainByUuidAndById) {
    const fs::path kept = OutputDir("fetched32");
    KeepStampCertificate(kept);
    auto d = Stamped(NewDocument(9401, 5));
    ASSERT_FALSE(HasFailure());
    const fs::path path = out / d->GetDocumentFileName("XML");
    const std::string uuid = d->RespuestaCFDIFolioFiscal;

    struct Case {
        const char* name;
        std::function<void()> before;  // the file as the fetch finds it
        bool byUuid;
    };
    // Two states of the file, gone and unreadable, crossed with two ways of asking. One damaged
    // file is a start tag that is never closed, the other a UTF-8 byte order mark followed by
    // plain text. In that literal the \xBF escape ends because "n" is no hex digit; a text
    // starting with a to f or a digit would be swallowed by it.
    const std::vector<Case> cases = {
        {"missing-by-uuid", [&] { fs::remove(path); }, true},
        {"damaged-by-uuid", [&] { WriteFileBytes(path, "<cfdi:Comprobante version=\"3.2\""); }, true},
        {"missing-by-id", [&] { fs::remove(path); }, false},
        {"damaged-by-id", [&] { WriteFileBytes(path, "\xEF\xBB\xBFnot xml"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        auto f = Reopened(*d);
        // One id is set and the other left alone, so a fetch by UUID cannot succeed through the
        // CFD id, or the reverse.
        if (c.byUuid)
            f->RespuestaCFDIFolioFiscal = uuid;
        else
            f->DocumentCFDID = d->DocumentID;
        EXPECT_TRUE(f->RetrieveAllFilesFromCorvantaServer());
        ASSERT_TRUE(ValidStamped(path));
        const std::string text = ReadFileBytes(path);
        // An XML declaration may stand only at the very start of a document. A second one would
        // mean that a whole document was pasted inside another, so both the file and the copy in
        // memory are counted.
        EXPECT_EQ(CountOf32(text, "<?xml"), 1u);
        EXPECT_EQ(CountOf32(f->XML, "<?xml"), 1u);
        EXPECT_NE(text.find(uuid), std::string::npos);
        // The addenda goes back in with the definition's namespaces, once.
        EXPECT_NE(text.find("<cfdi:Addenda xmlns:demo=\"http://www.fiscora.example/addenda/demo\"><demo:AddendaDemo"),
                  std::string::npos)
            << text;
        EXPECT_EQ(CountOf32(text, "<cfdi:Addenda"), 1u);
        // The leading space lets the value follow the tag name directly: "<cfdi:Addenda" plus this
        // string gives the opening tag looked for above.
        EXPECT_EQ(f->xmlns, " xmlns:demo=\"http://www.fiscora.example/addenda/demo\"");
        EXPECT_EQ(f->CFDFileXML, path.string());
        fs::copy_file(path, kept / (std::string(c.name) + ".xml"), fs::copy_options::overwrite_existing);
    }

    // A good stored file is kept as it is (saved again through the parser).
    std::string good = ReadFileBytes(path);
    // The marker goes in just before the first Emisor tag. An XML comment leaves the document
    // valid against the schemas, but the service's copy would not have it, so finding it after the
    // fetch proves that the local file was not replaced.
    const std::size_t close = good.find("<cfdi:Emisor");
    ASSERT_NE(close, std::string::npos);
    good.insert(close, "<!--kept-->");
    WriteFileBytes(path, good);
    auto f = Reopened(*d);
    f->RespuestaCFDIFolioFiscal = uuid;
    EXPECT_TRUE(f->RetrieveAllFilesFromCorvantaServer());
    EXPECT_NE(ReadFileBytes(path).find("<!--kept-->"), std::string::npos);
    EXPECT_TRUE(ValidStamped(path));
    // The streamed text is evaluated only when the check fails, and then the list has an entry, so
    // front() is not reached on an empty one.
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty()) << ui->CallsOf("MsgBox").front().text;
}

TEST_F(After32Test, AFetchRefusesAnotherDocumentAndAsksNothingWithoutIds) {
    auto a = Stamped(NewDocument(9402, 5));
    auto b = Stamped(NewDocument(9403, 5, 2));
    ASSERT_FALSE(HasFailure());
    // Wraps the real engine after both stampings, so the recorded addresses are those of the
    // fetches alone.
    auto recording = std::make_shared<RecordingEngine32>(engine);
    Settings().gQuindleLib = recording;
    const fs::path path = out / a->GetDocumentFileName("XML");

    // The service answers with b's CFDI for a's UUID: nothing is written.
    recording->rewrite = [&](const std::string& url) { return Replace(url, a->RespuestaCFDIFolioFiscal, b->RespuestaCFDIFolioFiscal); };
    // Removed first, so that its absence after the refused fetch shows that nothing was written.
    fs::remove(path);
    auto f = Reopened(*a);
    f->RespuestaCFDIFolioFiscal = a->RespuestaCFDIFolioFiscal;
    EXPECT_FALSE(f->RetrieveAllFilesFromCorvantaServer());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(f->CFDFileXML, "");
    ASSERT_EQ(ui->CallsOf("MsgBox").size(), 1u);
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].title, "Error al bajar archivos");
    // f is fetched again below and must then reach its own document.
    recording->rewrite = nullptr;

    // Neither a UUID nor a CFD id: no request, the empty-answer message (only
    // with ShowMsg).
    recording->urls.clear();
    auto none = Reopened(*a);
    EXPECT_FALSE(none->RetrieveAllFilesFromCorvantaServer());
    EXPECT_TRUE(recording->urls.empty());
    EXPECT_EQ(ui->CallsOf("MsgBox").back().text, "No se pudo recuperar los archivos del servidor");
    // The count of 2 below is the refusal plus the one empty-answer message; with gShowMsg off the
    // same failure returns False and adds no box.
    Settings().gShowMsg = false;
    EXPECT_FALSE(none->RetrieveAllFilesFromCorvantaServer());
    EXPECT_EQ(ui->CallsOf("MsgBox").size(), 2u);
    EXPECT_TRUE(recording->urls.empty());

    // The addresses: by UUID and by id under the fixed stamping address.
    f->RetrieveAllFilesFromCorvantaServer();
    none->DocumentCFDID = a->DocumentID;
    none->RetrieveAllFilesFromCorvantaServer();
    // f still holds a's UUID and none has just been given the CFD id, so the two fetches make one
    // request apiece, in that order.
    ASSERT_EQ(recording->urls.size(), 2u);
    EXPECT_EQ(recording->urls[0], FixedStampingServiceUrl() + "ElectronicInvoicingRestService.svc/Document/Format/GetByUUID/" +
                                      a->RespuestaCFDIFolioFiscal);
    EXPECT_EQ(recording->urls[1], FixedStampingServiceUrl() + "ElectronicInvoicingRestService.svc/Document/Format/Get/" +
                                      std::to_string(a->DocumentID));
    Settings().gQuindleLib = engine;
}

TEST_F(After32Test, OpeningMakesOrFetchesTheMissingFile) {
    auto d = Stamped(NewDocument(9404, 5));
    ASSERT_FALSE(HasFailure());
    const std::string html = d->GetDocumentFileName("HTML"), pdf = d->GetDocumentFileName("PDF"),
                      xml = d->GetDocumentFileName("XML");
    // Present: opened at once.
    auto o = Reopened(*d);
    // OpenDocument takes the extension by reference and writes it back in lower case, so it needs
    // a real string variable, set again before a new kind of file is opened.
    std::string ext = "PDF";
    EXPECT_TRUE(o->OpenDocument(ext));
    EXPECT_EQ(ext, "pdf");
    ASSERT_EQ(shell->calls.size(), 1u);
    EXPECT_EQ(shell->calls[0].file, pdf);
    EXPECT_EQ(shell->calls[0].directory, out.string());
    EXPECT_EQ(o->CFDStatusID, 0) << "nothing read for a present file";

    // Missing HTML and PDF are made from the XML (the status read from the
    // host); a missing XML is fetched on Yes, and not on No.
    fs::remove(out / html);
    fs::remove(out / pdf);
    ext = "html";
    EXPECT_TRUE(o->OpenDocument(ext));
    // 3 is the status of a stamped document in the host. Reopened does not copy it, so finding it
    // here shows that the row was read; with 1 in its place the opener refuses at the end of this
    // test.
    EXPECT_EQ(o->CFDStatusID, 3);
    EXPECT_EQ(o->RespuestaCFDIFolioFiscal, d->RespuestaCFDIFolioFiscal);
    EXPECT_TRUE(fs::exists(out / html));
    // Without the HTML of the step before, the PDF has to be made without a page already lying
    // there.
    fs::remove(out / html);
    ext = "pdf";
    EXPECT_TRUE(o->OpenDocument(ext));
    EXPECT_TRUE(fs::exists(out / pdf));
    // Removed last, because the HTML and the PDF above are made from it.
    fs::remove(out / xml);
    // Answers are queued before the call that asks. No leaves the file missing and opens nothing,
    // so it adds a message box but no shell call.
    ui->QueueMsgBoxAnswer(vbNo);
    ext = "XML";
    EXPECT_FALSE(o->OpenDocument(ext));
    EXPECT_FALSE(fs::exists(out / xml));
    ui->QueueMsgBoxAnswer(vbYes);
    EXPECT_TRUE(o->OpenDocument(ext));
    EXPECT_TRUE(ValidStamped(out / xml));
    // The four calls are the PDF that was present, the HTML and PDF that were made, and the XML
    // fetched on Yes. The PDF just made is opened by its full path, the others by bare name.
    ASSERT_EQ(shell->calls.size(), 4u);
    EXPECT_EQ(shell->calls[1].file, html);
    EXPECT_EQ(shell->calls[2].file, out.string() + "/" + pdf);
    EXPECT_EQ(shell->calls[3].file, xml);
    ASSERT_EQ(ui->CallsOf("MsgBox").size(), 2u);
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].title, "Abrir XML");

    // "CFDNameUseUUID" 1: the name follows the UUID read from the host, so
    // the file made is the file opened.
    SetSetting("CFDNameUseUUID", "1");
    fs::remove(out / html);
    // (its XML under that name too: the page is printed from the XML beside it)
    fs::copy_file(out / xml, out / (d->RespuestaCFDIFolioFiscal + ".xml"));
    // u carries no UUID of its own, so the name can follow the UUID only once the row has been
    // read.
    auto u = Reopened(*d);
    ext = "HTML";
    EXPECT_TRUE(u->OpenDocument(ext));
    EXPECT_EQ(shell->calls.back().file, d->RespuestaCFDIFolioFiscal + ".html");
    EXPECT_TRUE(fs::exists(out / (d->RespuestaCFDIFolioFiscal + ".html")));
    SetSetting("CFDNameUseUUID", "0");

    // Not stamped in the host: refused for every extension.
    Sql("UPDATE docDocumentCFD SET CFDStatusID = 1 WHERE DocumentID = 9404");
    // A file that is present is opened at once without a look at the status, so both must be gone
    // for the refusal to be reached.
    fs::remove(out / html);
    fs::remove(out / pdf);
    for (const char* e : {"HTML", "PDF", "TXT"}) {
        std::string x = e;
        EXPECT_FALSE(Reopened(*d)->OpenDocument(x));
        EXPECT_EQ(ui->CallsOf("MsgBox").back().text, "El documento seleccionado debe de estar timbrado.");
    }
}

TEST_F(After32Test, TheActionsAfterStampingOpenInOrderThenMail) {
    auto d = Stamped(NewDocument(9405, 5));
    ASSERT_FALSE(HasFailure());
    SmtpTestServer smtp;
    UseSmtp(smtp.Port());
    auto& s = Settings();
    s.gOpenPDF = s.gOpenXML = s.gOpenHTML = s.gEmailFiles = s.gEmailXML = true;
    SetSetting("CFDIExecuteFunctionAfterProcess", "NoSuchLibrary.Function");
    d->ExecuteActionsAfterProcess();
    // With an empty extension the name stops where the extension would begin, so stem plus "PDF"
    // is the full file name.
    const std::string stem = d->GetDocumentFileName("");
    // The order is fixed as PDF, XML, HTML, whatever the order in which the flags were set. The
    // files are all present after stamping, so no question is asked on the way.
    ASSERT_EQ(shell->calls.size(), 3u);
    EXPECT_EQ(shell->calls[0].file, stem + "PDF");
    EXPECT_EQ(shell->calls[1].file, stem + "XML");
    EXPECT_EQ(shell->calls[2].file, stem + "HTML");
    EXPECT_EQ(smtp.Messages().size(), 1u) << "the mail after the openings; no host function is run";
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty()) << ui->CallsOf("MsgBox").front().text;
}

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

// Adds the company's mail settings to the stamped document: a copy address, no blind copy, and
// texts with placeholders. The three attachment flags start off, so what a message carries comes
// from the flag a test turns on or from a forced send.
class Mail32Test : public After32Test {
public:
    void SetUp() override {
        After32Test::SetUp();
        // The body mixes cases on purpose: [Cliente] is replaced, while [cliente] and [Comments]
        // must come through untouched. The char(13) and char(10) pair is a line break that has to
        // become <br> in the HTML.
        Sql("UPDATE orgBusinessEntityCFD SET EmailCC = 'copias@example.com', EmailBCC = NULL, "
            "EmailSubject = 'Factura [Serie][Folio] para [Cliente]', "
            "EmailBody = 'Estimado [Cliente]:' || char(13) || char(10) || 'le enviamos su CFDI. [cliente] [Comments]' "
            "WHERE BusinessEntityID = 1");
        Settings().gEmailHTML = Settings().gEmailPDF = Settings().gEmailXML = false;
        Settings().gConn = dl->cn();  // as the host hands its connection over
    }
    // Saves the raw message as an .eml file for inspection, then returns its parts keyed as
    // "header:Subject", "html" or "attachment:" plus the file name.
    std::map<std::string, std::string> Keep(const ReceivedMail& m, const std::string& name) {
        WriteFileBytes(OutputDir("mail32") / (name + ".eml"), m.data);
        return ParseMessage(m.data, dir_.path());
    }
    // The parser hands over the HTML part as hex text, and this turns it back into bytes. A
    // message without an HTML part gives an empty string, so a search in it simply fails.
    static std::string Html(const std::map<std::string, std::string>& parts) {
        auto it = parts.find("html");
        if (it == parts.end()) return {};
        std::string out;
        // Two digits make one byte: "3C64" becomes "<d", and "C3B1" becomes the two UTF-8 bytes of
        // ñ. An odd last digit is ignored; a pair that does not start with a hex digit makes stoi
        // throw.
        for (std::size_t i = 0; i + 1 < it->second.size(); i += 2)
            out += static_cast<char>(std::stoi(it->second.substr(i, 2), nullptr, 16));
        return out;
    }
    static std::vector<std::string> Attachments(const std::map<std::string, std::string>& parts) {
        std::vector<std::string> names;
        // The prefix "attachment:" is 11 characters long, hence substr(11). A map is walked in key
        // order, so the names come out sorted and not in the order of the message; expected lists
        // must be sorted as well.
        for (const auto& [k, v] : parts)
            if (k.rfind("attachment:", 0) == 0) names.push_back(k.substr(11));
        return names;
    }
};

TEST_F(Mail32Test, AStampedInvoiceGoesWithTheCompanysTexts) {
    auto d = Stamped(NewDocument(9406, 5));
    ASSERT_FALSE(HasFailure());
    SmtpTestServer smtp;
    UseSmtp(smtp.Port());
    const std::string html = d->GetDocumentFileName("HTML"), pdf = d->GetDocumentFileName("PDF"),
                      xml = d->GetDocumentFileName("XML");
    // ForceSend: the missing three are made or fetched and go.
    for (const auto& f : {html, pdf, xml}) fs::remove(out / f);
    // The XML is among the files just removed and can only be fetched again with an id, so the
    // UUID is taken from the stored row.
    d->RespuestaCFDIFolioFiscal = CfdRow(*d)["CFDIFolioFiscal"];
    ASSERT_TRUE(d->SendByMail(true));
    ASSERT_EQ(smtp.Messages().size(), 1u);
    auto parts = Keep(smtp.Messages()[0], "invoice");
    // The customer's address comes first, then the company's copy address. The NULL EmailBCC adds
    // no recipient.
    EXPECT_EQ(smtp.Messages()[0].rcpt, (std::vector<std::string>{"compras@example.org", "copias@example.com"}));
    EXPECT_EQ(parts["header:Subject"], "Factura A-9406 de ESCUELA KEMPER URGATE");
    EXPECT_NE(Html(parts).find("<div>Estimado UNIVERSIDAD ROBOTICA ESPAÑOLA:<br>le enviamos su CFDI. [cliente] [Comments]</div>"),
              std::string::npos)
        << Html(parts);
    EXPECT_EQ(Attachments(parts), (std::vector<std::string>{html, pdf, xml}));
    EXPECT_TRUE(ValidStamped(out / xml));
    EXPECT_EQ(d->Serial, "A");
    EXPECT_EQ(d->Folio, "9406");
    EXPECT_EQ(d->NombreReceptor, "UNIVERSIDAD ROBOTICA ESPAÑOLA");

    // By the flags: only the PDF.
    Settings().gEmailPDF = true;
    ASSERT_TRUE(d->SendByMail());
    // The server keeps its messages, so the second send is at index 1.
    EXPECT_EQ(Attachments(ParseMessage(smtp.Messages()[1].data, dir_.path())), (std::vector<std::string>{pdf}));
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty()) << ui->CallsOf("MsgBox").front().text;
}

TEST_F(Mail32Test, WithoutCompanyTextsThePaidOrCreditTextsGo) {
    // One text is NULL and the other empty, and both have to count as not given.
    Sql("UPDATE orgBusinessEntityCFD SET EmailSubject = NULL, EmailBody = '' WHERE BusinessEntityID = 1");
    auto d = Stamped(NewDocument(9409, 5));
    ASSERT_FALSE(HasFailure());
    SmtpTestServer smtp;
    UseSmtp(smtp.Port());
    struct Case {
        double paid;
        std::string subject, body;
    };
    // A document counts as paid when the payments come within 1 of its total, the limit included:
    // 116 - 115 = 1 gives the invoice text, 116 - 114.99 = 1.01 the credit text. The subject is
    // the same in all three cases.
    const std::vector<Case> cases = {
        {0, "Factura A-9409 de ESCUELA KEMPER URGATE", "Le enviamos la nota de crédito A9409."},
        {115, "Factura A-9409 de ESCUELA KEMPER URGATE", "Le enviamos la factura A9409."},  // within 1 of 116
        {114.99, "Factura A-9409 de ESCUELA KEMPER URGATE", "Le enviamos la nota de crédito A9409."},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Payments of the case before would add to the sum, so they are cleared first. For 0 no
        // row is inserted, which covers a document without payments.
        Sql("DELETE FROM docDocumentPayment WHERE DocumentID = 9409");
        if (cases[i].paid > 0)
            Sql("INSERT INTO docDocumentPayment (FinancialOperationID, DocumentID, Amount) VALUES (1, 9409, " +
                std::to_string(cases[i].paid) + ")");
        ASSERT_TRUE(d->SendByMail());
        // Each pass sends exactly one message and a failed send ends the test, so message i
        // belongs to case i.
        auto parts = ParseMessage(smtp.Messages()[i].data, dir_.path());
        EXPECT_EQ(parts["header:Subject"], cases[i].subject) << cases[i].paid;
        EXPECT_NE(Html(parts).find("<div>" + cases[i].body + "</div>"), std::string::npos) << Html(parts);
        EXPECT_TRUE(Attachments(parts).empty());
    }
}

TEST_F(Mail32Test, APayrollReceiptGoesToTheEmployeeAskedFor) {
    auto d = Stamped(NewDocument(9407, 11));
    ASSERT_FALSE(HasFailure());
    Sql("INSERT INTO orgContact (ContactID, BusinessEntityID, Name, Email) VALUES (77, 0, 'Gerardo Gómez', NULL)");
    // Done after stamping: the receipt is stamped as NewDocument made it, and only the mail sees a
    // document with no business entity and the employee as its contact.
    Sql("UPDATE docDocument SET BusinessEntityID = 0, ContactID = 77 WHERE DocumentID = 9407");
    SmtpTestServer smtp;
    UseSmtp(smtp.Port());
    Settings().gEmailXML = true;
    // The first answer accepts the offer to assign an address, the second supplies it.
    ui->QueueMsgBoxAnswer(vbYes);
    ui->QueueInputBoxAnswer("gerardo@example.org");
    ASSERT_TRUE(d->SendByMail());
    const auto asked = ui->CallsOf("MsgBox")[0];
    EXPECT_EQ(asked.title, "Email de 'Gerardo Gómez'");
    EXPECT_EQ(asked.text, "El empleado 'Gerardo Gómez' no tiene email asignado\r\n¿Desea asignarle uno?");
    // The address typed in is stored for the employee and not just used for this message.
    EXPECT_EQ(Scalar("SELECT Email FROM orgContactMainInfo WHERE ContactID = 77"), "gerardo@example.org");
    ASSERT_EQ(smtp.Messages().size(), 1u);
    auto parts = Keep(smtp.Messages()[0], "payroll");
    EXPECT_EQ(smtp.Messages()[0].rcpt[0], "gerardo@example.org");
    EXPECT_EQ(parts["header:Subject"], "Recibo de Nómina A-9407 de ESCUELA KEMPER URGATE");
    EXPECT_NE(Html(parts).find("Gerardo Gómez"), std::string::npos) << Html(parts);
    EXPECT_EQ(Attachments(parts), (std::vector<std::string>{d->GetDocumentFileName("XML")}));
}

TEST_F(Mail32Test, APaymentReceiptGoesToTheCustomerOfThePaidDocument) {
    auto p = Stamped(NewPayment(9408));
    ASSERT_FALSE(HasFailure());
    SmtpTestServer smtp;
    UseSmtp(smtp.Port());
    ASSERT_TRUE(p->SendByMail(true));
    // The customer is found through the document that was paid, yet that document's id must not
    // stay behind in the payment's own record.
    EXPECT_EQ(p->DocumentID, 0) << "the record's keys do not change";
    ASSERT_EQ(smtp.Messages().size(), 1u);
    auto parts = Keep(smtp.Messages()[0], "payment");
    EXPECT_EQ(smtp.Messages()[0].rcpt[0], "compras@example.org");
    EXPECT_EQ(parts["header:Subject"], "Cobro Cliente P-9408 de ESCUELA KEMPER URGATE");
    EXPECT_EQ(Attachments(parts).size(), 3u);
}

TEST_F(Mail32Test, EachFailureGivesFalse) {
    auto d = Stamped(NewDocument(9410, 5));
    ASSERT_FALSE(HasFailure());
    SmtpTestServer smtp;
    UseSmtp(smtp.Port());
    // With no address on file, sending has to ask. The three tries that follow are a refusal, an
    // empty answer and an answer with a line break, which would end the header line and start a
    // Bcc header of its own.
    Sql("UPDATE orgBusinessEntityMainInfo SET BusinessEntityEmail = NULL WHERE BusinessEntityID = 2");
    ui->QueueMsgBoxAnswer(vbNo);
    EXPECT_FALSE(d->SendByMail());
    ui->QueueMsgBoxAnswer(vbYes);
    ui->QueueInputBoxAnswer("");
    EXPECT_FALSE(d->SendByMail());
    ui->QueueMsgBoxAnswer(vbYes);
    ui->QueueInputBoxAnswer("compras@example.org\r\nBcc: x@evil.example");
    EXPECT_FALSE(d->SendByMail());
    // IFNULL makes NULL and empty compare alike; either way none of the answers was stored.
    EXPECT_EQ(Scalar("SELECT IFNULL(BusinessEntityEmail, '') FROM orgBusinessEntityMainInfo WHERE BusinessEntityID = 2"), "");
    // The address is back, so the next two failures can only come from the connection and the
    // missing company row.
    Sql("UPDATE orgBusinessEntityMainInfo SET BusinessEntityEmail = 'compras@example.org' WHERE BusinessEntityID = 2");

    // The host could not send: False with a message.
    SetSetting("SmtpPort", "1");
    EXPECT_FALSE(d->SendByMail());
    UseSmtp(smtp.Port());
    // No company row: nothing sent.
    Sql("UPDATE orgBusinessEntityCFD SET BusinessEntityID = 99 WHERE BusinessEntityID = 1");
    EXPECT_FALSE(d->SendByMail());
    // The row was moved to another id and not deleted, so it can be put back whole.
    Sql("UPDATE orgBusinessEntityCFD SET BusinessEntityID = 1 WHERE BusinessEntityID = 99");
    EXPECT_TRUE(smtp.Messages().empty());

    // Another software type: files prepared, nothing asked, nothing sent.
    Sql("UPDATE orgBusinessEntityMainInfo SET BusinessEntityEmail = NULL WHERE BusinessEntityID = 2");
    // The list still holds the questions asked above, so the check compares with this count and
    // not with zero.
    const std::size_t shown = ui->CallsOf("MsgBox").size();
    Settings().gSoftwareType = 9;
    fs::remove(out / d->GetDocumentFileName("HTML"));
    // True here does not mean that a message went out. The missing address would have led to a
    // question under the software type used before, and the HTML removed above has to be made
    // again.
    EXPECT_TRUE(d->SendByMail(true));
    EXPECT_TRUE(fs::exists(out / d->GetDocumentFileName("HTML")));
    EXPECT_EQ(ui->CallsOf("MsgBox").size(), shown);
    EXPECT_TRUE(smtp.Messages().empty());
}

} // namespace
} // namespace fiscora::test
