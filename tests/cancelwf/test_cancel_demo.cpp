// The demo's own documents through the whole cancellation road: stamped by
// the entry class, cancelled the way `fiscora cancel` does it, and refreshed
// the way `fiscora status` does it; and the demo's mail texts as a loopback
// SMTP server receives them.
#include "tests/cancelwf/CancelWorkflowFixture.h"

#include "platform/runtime/Files.h"
#include "tests/support/SmtpTestServer.h"

#include <cstdio>
#include <filesystem>

namespace fiscora::test {
namespace {

class DemoCancellation : public CancelWorkflow {
protected:
    // The Total attribute of the CFDI stamped for a document.
    std::string StampedTotal(int32_t doc) {
        const std::string xml = ReadFileBytes(std::filesystem::path(Cfd(doc, "CFDFileXML")));
        const std::string key = " Total=\"";
        const size_t at = xml.find(key);
        if (at == std::string::npos) return {};
        const size_t from = at + key.size();
        return xml.substr(from, xml.find('"', from) - from);
    }
    // What `fiscora cancel --ids ... --reason ...` runs on the entry class.
    void CancelAsTheCommand(const std::string& ids, const std::string& reason) {
        main->HostSetUp();
        main->SoftwareType(10);
        main->CFDiCancellationReasonID = reason;
        main->AllIDs = ids;
        main->CancelarYTimbrar();
    }
    const ProgressRow* ResultRow(const std::string& key) {
        for (const auto& r : ResultRows())
            if (r.key == key) return &r;
        return nullptr;
    }
};

TEST_F(DemoCancellation, StampedDemoInvoicesCancelAndTheirStatusIsRefreshed) {
    const int32_t b2001 = Id("B", "2001"), b2002 = Id("B", "2002"), b2003 = Id("B", "2003");
    const std::string ids = std::to_string(b2001) + "," + std::to_string(b2002) + "," + std::to_string(b2003);
    Stamp(ids);
    for (int32_t doc : {b2001, b2002, b2003}) {
        ASSERT_EQ(Cfd(doc, "CFDStatusID"), "3") << Cfd(doc, "CFDStatusError");
        // Stamped a week ago: the short window after issue is over.
        sim::DateBeforeIssueWindow(sim->Sim(), Uuid(doc));
        // The host row holds the total the CFDI carries: the printed
        // expression of the cancellation is built from it.
        EXPECT_DOUBLE_EQ(CDbl(Variant(Doc(doc, "Total"))), CDbl(Variant(StampedTotal(doc)))) << "document " << doc;
    }

    CancelAsTheCommand(ids, "02");
    for (int32_t doc : {b2001, b2002, b2003}) {
        const ProgressRow* row = RowOf(doc);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->subItem, "Cancelación en proceso");
        EXPECT_TRUE(Cfd(doc, "CFDCancelStatusError").empty()) << Cfd(doc, "CFDCancelStatusError");
    }
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    frmProgress::Unload();
    // All three are above 1000 pesos (the dollar invoice at its exchange
    // rate): each waits for the receiver's acceptance.
    for (int32_t doc : {b2001, b2002, b2003}) {
        EXPECT_EQ(sim::CancellationState(sim->Sim(), Uuid(doc)), "pending") << "document " << doc;
        EXPECT_EQ(Cfd(doc, "CFDCancelApprovalStatusID"), "2");
        EXPECT_EQ(Cfd(doc, "CFDCancelledStatusID"), "0");
    }

    // The receivers answer two of them; the update asks about all three.
    ASSERT_TRUE(sim::AnswerAsReceiver(sim->Sim(), Uuid(b2002), true));
    ASSERT_TRUE(sim::AnswerAsReceiver(sim->Sim(), Uuid(b2003), false));
    main->HostSetUp();
    EXPECT_FALSE(main->ActualizarEstatusCancelacion());
    EXPECT_EQ(main->AllIDs, ids);
    ASSERT_EQ(ResultRows().size(), 3u);
    const struct {
        int32_t doc;
        const char* description;
        const char* approval;
        const char* cancelled;
        bool dated;
    } expected[] = {{b2001, "En proceso", "2", "0", false},
                    {b2002, "Cancelado con aceptación", "3", "3", true},
                    {b2003, "Rechazada por el cliente", "5", "0", false}};
    for (const auto& e : expected) {
        const ProgressRow* row = ResultRow(Uuid(e.doc));
        ASSERT_NE(row, nullptr) << "document " << e.doc;
        EXPECT_EQ(row->subItem, e.description);
        EXPECT_EQ(Cfd(e.doc, "CFDCancelApprovalStatusID"), e.approval);
        EXPECT_EQ(Cfd(e.doc, "CFDCancelledStatusID"), e.cancelled);
        EXPECT_EQ(!Doc(e.doc, "CancelledOn").empty(), e.dated);
    }
}

// ---- The demo's mail texts ---------------------------------------------------------

// Subject and body text of a received message, decoded by Python's own mail
// parser (the headers may come encoded).
std::pair<std::string, std::string> SubjectAndBody(const std::string& message, const std::filesystem::path& scratch) {
    const auto in = scratch / "message.eml";
    const auto script = scratch / "parse.py";
    WriteFileBytes(in, message);
    WriteFileBytes(script,
                   "import sys, email, email.policy\n"
                   "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
                   "b = m.get_body(preferencelist=('html', 'plain'))\n"
                   "sys.stdout.write(str(m['Subject']) + '\\n' + (b.get_content().strip() if b else ''))\n");
    const std::string cmd = "/usr/bin/python3 '" + script.string() + "' '" + in.string() + "'";
    std::string all;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
        pclose(p);
    }
    const size_t nl = all.find('\n');
    if (nl == std::string::npos) return {all, {}};
    return {all.substr(0, nl), all.substr(nl + 1)};
}

TEST_F(DemoCancellation, DemoMailTextsNameTheDocumentsSeriesAndFolio) {
    const int32_t invoice = Id("B", "2001"), credit = Id("NC", "1"), paid = Id("A", "1002");
    Stamp(std::to_string(invoice) + "," + std::to_string(paid));
    const auto stamp = [&](int16_t type, const std::string& ids) {
        main->DocumentType = type;
        main->AllIDs = ids;
        ASSERT_TRUE(main->Timbrar()) << main->ErrorDescription;
        frmProgress::Unload();
    };
    stamp(6, std::to_string(credit));
    ASSERT_EQ(Cfd(credit, "CFDStatusID"), "3") << Cfd(credit, "CFDStatusError");
    // The demo's payment of A-1002 as a payment receipt of its own series and
    // number, under an id no sales document has.
    const int32_t payment = 7001;
    ASSERT_EQ(Doc(payment, "DocumentID"), "");
    Sql("UPDATE docFinancialOperation SET FinancialOperationID = 7001, FolioPrefix = 'P', DocumentNumber = '77' "
        "WHERE FinancialOperationID = 1");
    Sql("UPDATE docDocumentPayment SET FinancialOperationID = 7001, SaldoAnterior = 13640, SaldoInsoluto = 8640 "
        "WHERE FinancialOperationID = 1");
    stamp(31, std::to_string(payment));
    ASSERT_EQ(Str(engine->DLookup("CFDStatusID", "docDocumentCFD", "FinancialOperationID=7001")), "3");

    SmtpTestServer smtp;
    engine->SaveDefaultValue("SmtpServer", Variant(std::string("127.0.0.1")));
    engine->SaveDefaultValue("SmtpPort", Variant(std::to_string(smtp.Port())));
    engine->SaveDefaultValue("SmtpFrom", Variant(std::string("facturas@example.com")));
    // Each is titled by its own kind and series-folio, and carries its
    // module's text: a payment receipt is titled and worded as one, not as an
    // invoice.
    const struct {
        int32_t doc;
        int16_t type;
        const char* subject;
        const char* body;
    } cases[] = {{invoice, 5, "Factura B-2001 de ", "Estimado cliente: adjuntamos el CFDI B-2001."},
                 {credit, 6, "Nota de Crédito NC-1 de ", "Estimado cliente: adjuntamos la nota de crédito NC-1 (CFDI de egreso)."},
                 {payment, 31, "Cobro Cliente P-77 de ",
                  "Estimado cliente: adjuntamos el recibo electrónico de pago P-77 (CFDI con complemento de pagos)."}};
    for (const auto& c : cases) {
        main->DocumentType = c.type;
        main->AllIDs = std::to_string(c.doc);
        EXPECT_TRUE(main->SendMail()) << ::testing::PrintToString(Boxes());
    }
    const auto received = smtp.Messages();
    ASSERT_EQ(received.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const auto [subject, body] = SubjectAndBody(received[i].data, temp->path());
        EXPECT_EQ(subject.rfind(cases[i].subject, 0), 0u) << subject;
        EXPECT_NE(body.find(cases[i].body), std::string::npos) << body;
    }
}

} // namespace
} // namespace fiscora::test
