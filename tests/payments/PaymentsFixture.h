/*
 * Runs each test against its own throwaway copy of the demo host and judges the receipts built
 * from it. SetUp opens the engine on the copy, puts it in the thread's settings and reads the
 * demo's invoices into a map. A test adds rows with the insert helpers, then either loads receipts
 * directly or stamps them through the simulator and reads the stored row back. The database feeds
 * the code under test while the map feeds the rule checker, so an invoice added later has to reach
 * both under the same UUID.
 */
#pragma once
// The demo host with its payments waiting for receipts (host/HostDemoPayments.h),
// helpers for further invoices and payments a test needs, a stamping
// simulator, and helpers to load, check and keep the receipts under
// <build>/test-output/payments/.
#include "cfdi_v40/clsDocuments40.h"
#include "core/common/ThreadSettings.h"
#include "entry/ComponentClasses.h"
#include "entry/clsMain.h"
#include "entry/forms/frmProgress.h"
#include "host/HostDemo.h"
#include "host/HostDemoPayments.h"
#include "host/HostEngine.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlSchemaValidator.h"
#include "tests/support/AuthoritySchemas.h"
#include "tests/support/DemoHostCopy.h"
#include "tests/support/Pagos20Calculator.h"
#include "tests/support/SimServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

namespace fiscora::test {

// The three schema paths travel as one string joined with "|", the form in which the validator
// receives them.
inline std::string PaymentSchemas() {
    const auto sat = ResourcesDir() / "sat" / "www.sat.gob.mx" / "sitio_internet" / "cfd";
    return (sat / "4" / "cfdv40.xsd").string() + "|" + (sat / "Pagos" / "Pagos20.xsd").string() + "|" +
           (sat / "TimbreFiscalDigital" / "TimbreFiscalDigitalv11.xsd").string();
}

// Valid against the authority's schemas; a customer's addenda, which the
// authority does not validate, is left out of the check.
inline ::testing::AssertionResult IsValidReceipt(const std::string& xml) {
    // Checked first so that a receipt that was not built at all is reported as such and not as a
    // parser message.
    if (xml.empty()) return ::testing::AssertionFailure() << "empty receipt";
    std::string checked = xml;
    const size_t from = checked.find("<cfdi:Addenda");
    const size_t to = checked.find("</cfdi:Addenda>");
    // The opening tag is searched without its ">", so attributes on it do not matter. The cut runs
    // through the end of the closing tag; an addenda that is not closed stays in the text and goes
    // to the validator.
    if (from != std::string::npos && to != std::string::npos && to > from)
        checked.erase(from, to + std::string("</cfdi:Addenda>").size() - from);
    std::string reason;
    if (XmlSchemaValidator::Validate(checked, PaymentSchemas(), reason)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << reason << "\n" << xml;
}

// Lists every problem the checker returns, one per line, and then the receipt, so one run shows
// them together. The invoices are looked up by UUID, so the map passed in should hold those the
// receipt pays.
inline ::testing::AssertionResult KeepsPagosRules(const std::string& xml, const Pagos20Invoices& invoices) {
    const auto problems = CheckPagos20(xml, invoices);
    if (problems.empty()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    for (const auto& p : problems) failure << p << "\n";
    return failure << xml;
}

// Every receipt kept is one the authority's schemas accept.
inline void KeepReceipt(const std::string& name, const std::string& xml) {
    // EXPECT records a failure and carries on, so a rejected receipt is still written and can be
    // opened to see what is wrong.
    EXPECT_TRUE(IsValidForTheAuthority(xml)) << name;
    WriteFileBytes(OutputDir("payments") / (name + ".xml"), xml);
    // The certificate goes into the folder before the next check, which takes the whole folder and
    // not just the receipt written above.
    KeepStampCertificate(OutputDir("payments"));
    EXPECT_TRUE(StampsCarryTheirCertificate(OutputDir("payments")));
}

// UUIDs of the demo invoices.
inline std::string DemoUuid(int documentId) { return HostDemoPayments::Uuid(documentId); }

class PaymentsTest : public ::testing::Test {
protected:
    // The demo host's currency ids; the peso is 3, as the system takes the national currency.
    static constexpr int kEur = 1, kUsd = 2, kMxn = 3;

    // The order matters: the settings are cleared before they are pointed at this test's engine,
    // so nothing from an earlier test on the thread survives, and the invoices are read last
    // because that needs the open engine.
    void SetUp() override {
        temp = std::make_unique<TempDir>();
        demo = DemoHostCopy::Create((temp->path() / "host").string(), (TestDataDir() / "csd").string());
        HostOptions o;
        o.databasePath = demo.databasePath;
        o.hostFolder = demo.hostFolder;
        engine = HostEngine::Open(o);
        RegisterComponentClasses();
        Settings() = ThreadSettings{};
        Settings().gQuindleLib = engine;
        Settings().gConn = engine->DataLayer()->cn();
        SetComponentFolder(ResourcesDir().string());
        // Tests that only load receipts run with this fixed token. Stamper blanks both values
        // again, since stamping has to request a token itself.
        engine->SetVentaroDLL_TokenRFC(HostDemo::kCompanyRfc);
        engine->SetVentaroDLL_Token("test-token");
        // Message boxes are recorded here instead of being shown; tests read them through
        // ui->Calls().
        ui = std::make_shared<ScriptedUserInterface>();
        scope = std::make_unique<ScopedUserInterface>(ui);
        ReadDemoInvoices();
    }
    // The simulator goes while the engine it was connected to still exists. Clearing the settings
    // then drops the engine and connection held for the thread, which would otherwise outlast the
    // test's database.
    void TearDown() override {
        frmProgress::Unload();
        sim.reset();
        scope.reset();
        Settings() = ThreadSettings{};
        ResetFileLocations();
    }
    void Sql(const std::string& sql) { engine->DataLayer()->ExecuteNonQuery(sql); }

    // An invoice of customer `customer` with lines of IVA 16 % (and optionally 0 %).
    void Invoice(int id, int customer, int currency, double rate, double base16, double base0 = 0) {
        // Amounts are in the invoice's own currency. A base16 of 5000 without base0 gives a tax of
        // 800 and a total of 5800.
        const double total = base16 * 1.16 + base0;
        const std::string n = std::to_string(id);
        Sql("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, FolioPrefix, Folio, "
            "DateDocument, CurrencyID, Rate, SubTotal, TotalTax, Total, MetodoPago) VALUES (" + n + ", 1, " +
            std::to_string(customer) + ", 'F', '" + n + "', datetime('now','localtime','-10 days'), " +
            std::to_string(currency) + ", " + Num(rate) + ", " + Num(base16 + base0) + ", " + Num(base16 * 0.16) +
            ", " + Num(total) + ", 'PPD')");
        Sql("INSERT INTO docDocumentItem (DocumentItemID, DocumentID, LineNumber, ObjetoImpuesto, Total) VALUES (" +
            std::to_string(id * 10) + ", " + n + ", 1, '02', " + Num(base16) + ")");
        Sql("INSERT INTO docDocumentTaxDetail (DocumentID, DocumentItemID, TaxItemID, Amount, TaxBase, Retention) "
            "VALUES (" + n + ", " + std::to_string(id * 10) + ", 1, " + Num(base16 * 0.16) + ", " + Num(base16) + ", 0)");
        // The same total and taxes go into the map the rule checker uses. A change to the SQL here
        // needs the matching change in the map, or correct receipts fail.
        invoices[DemoUuid(id)].total = total;
        invoices[DemoUuid(id)].taxes.push_back({"002", "Tasa", 0.16, false, base16});
        if (base0 > 0) {
            Sql("INSERT INTO docDocumentItem (DocumentItemID, DocumentID, LineNumber, ObjetoImpuesto, Total) VALUES (" +
                std::to_string(id * 10 + 1) + ", " + n + ", 2, '02', " + Num(base0) + ")");
            // A 0 % line still gets a tax row, with amount 0 and its full base, because the map
            // also expects a 0 % tax with that base.
            Sql("INSERT INTO docDocumentTaxDetail (DocumentID, DocumentItemID, TaxItemID, Amount, TaxBase, Retention) "
                "VALUES (" + n + ", " + std::to_string(id * 10 + 1) + ", 2, 0, " + Num(base0) + ", 0)");
            invoices[DemoUuid(id)].taxes.push_back({"002", "Tasa", 0, false, base0});
        }
        // Status 3 together with a UUID marks the invoice as stamped. The UUID must be the one
        // used as the map's key.
        Sql("INSERT INTO docDocumentCFD (DocumentID, Anexo20Ver, CFDStatusID, CFDIFolioFiscal, MetodoPago) VALUES (" + n +
            ", '4.0', 3, '" + DemoUuid(id) + "', 'PPD')");
    }
    // An invoice of customer `customer` whose one line carries IEPS 8 % and
    // IVA 16 % over the price with its IEPS.
    void IepsInvoice(int id, int customer, double base) {
        // IVA is charged on the price plus IEPS: a base of 1000 gives IEPS 80, IVA 172.80 (16 % of
        // 1080) and a total of 1252.80.
        const double ieps = base * 0.08, iva = (base + ieps) * 0.16, total = base + ieps + iva;
        const std::string n = std::to_string(id), line = std::to_string(id * 10);
        Sql("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, FolioPrefix, Folio, "
            "DateDocument, CurrencyID, Rate, SubTotal, TotalTax, Total, MetodoPago) VALUES (" + n + ", 1, " +
            std::to_string(customer) + ", 'F', '" + n + "', datetime('now','localtime','-10 days'), " +
            std::to_string(kMxn) + ", 1, " + Num(base) + ", " + Num(ieps + iva) + ", " + Num(total) + ", 'PPD')");
        Sql("INSERT INTO docDocumentItem (DocumentItemID, DocumentID, LineNumber, ObjetoImpuesto, Total) VALUES (" +
            line + ", " + n + ", 1, '02', " + Num(base) + ")");
        // Both taxes hang on the single line but carry different bases, the bare price for IEPS
        // and the price with IEPS for IVA.
        Sql("INSERT INTO docDocumentTaxDetail (DocumentID, DocumentItemID, TaxItemID, Amount, TaxBase, Retention) "
            "VALUES (" + n + ", " + line + ", 7, " + Num(ieps) + ", " + Num(base) + ", 0), (" + n + ", " + line +
            ", 1, " + Num(iva) + ", " + Num(base + ieps) + ", 0)");
        Sql("INSERT INTO docDocumentCFD (DocumentID, Anexo20Ver, CFDStatusID, CFDIFolioFiscal, MetodoPago) VALUES (" + n +
            ", '4.0', 3, '" + DemoUuid(id) + "', 'PPD')");
        invoices[DemoUuid(id)].total = total;
        invoices[DemoUuid(id)].taxes = {{"003", "Tasa", 0.08, false, base}, {"002", "Tasa", 0.16, false, base + ieps}};
    }
    // A customer's payment (the host's financial operation).
    void Operation(int id, int customer, int currency, double rate, double amount, int partiality = 1,
                   const std::string& when = "-1 hour") {
        // The amount is in the payment's currency, and `when` is an SQLite date modifier, so "-2
        // hours" places a payment before one with the default. The operation pays nothing until
        // Link ties it to an invoice.
        Sql("INSERT INTO docFinancialOperation (FinancialOperationID, OwnedBusinessEntityID, BusinessEntityID, "
            "DateOperation, PaymentMethodID, CurrencyID, Rate, Amount, Reference, PartialityNumber, FolioPrefix, "
            "DocumentNumber) VALUES (" + std::to_string(id) + ", 1, " + std::to_string(customer) +
            ", datetime('now','localtime','" + when + "'), 3, " + std::to_string(currency) + ", " + Num(rate) + ", " +
            Num(amount) + ", 'REF" + std::to_string(id) + "', " + std::to_string(partiality) + ", 'P', '" +
            std::to_string(id) + "')");
    }
    // A payment link: `applied` in the document's currency, `paid` in the payment's.
    void Link(int operation, int document, double applied, double paid, double rate, int partiality, double before,
              double after) {
        // The balances are stored as given, not computed, so the caller keeps them consistent:
        // 5800 before and 116 applied leave 5684.
        Sql("INSERT INTO docDocumentPayment (FinancialOperationID, DocumentID, Amount, AmountPaidCurrency, Rate, "
            "PartialityNumber, SaldoAnterior, SaldoInsoluto) VALUES (" + std::to_string(operation) + ", " +
            std::to_string(document) + ", " + Num(applied) + ", " + Num(paid) + ", " + Num(rate) + ", " +
            std::to_string(partiality) + ", " + Num(before) + ", " + Num(after) + ")");
        // SQL evaluates both right-hand sides with the old AmountPaid, which is why the amount is
        // added twice. The half-cent tolerance absorbs rounding: 5799.996 paid of 5800 counts as
        // paid.
        Sql("UPDATE docDocument SET AmountPaid = AmountPaid + " + Num(applied) +
            ", Paid = (AmountPaid + " + Num(applied) + " >= Total - 0.005) WHERE DocumentID = " + std::to_string(document));
    }

    // The invoices of the host's demo as the authority's rules see them: the
    // total and the tax lines of every document the demo stamped.
    void ReadDemoInvoices() {
        auto dl = engine->DataLayer();
        // The result has one row per tax detail, so an invoice with two taxes appears twice. The
        // inner joins leave out invoices without tax details, which therefore get no map entry.
        auto rs = dl->GetRecordset(
            "SELECT c.CFDIFolioFiscal, d.Total, t.TaxBase, t.Retention, i.TaxPerc, i.TipoFactor, x.TipoImpuestoSAT "
            "FROM ((docDocument d INNER JOIN docDocumentCFD c ON c.DocumentID = d.DocumentID) "
            "INNER JOIN docDocumentTaxDetail t ON t.DocumentID = d.DocumentID) "
            "INNER JOIN engTaxItem i ON i.TaxItemID = t.TaxItemID INNER JOIN engTax x ON x.TaxID = i.TaxID "
            "WHERE c.CFDIFolioFiscal LIKE '5A1D0000-%' ORDER BY d.DocumentID, t.DocumentItemID");
        for (; !rs->Eof(); rs->MoveNext()) {
            // The first row of an invoice creates its entry; further rows set the same total again
            // and add one tax each. A second call would append the taxes twice.
            auto& invoice = invoices[Str(rs->Value("CFDIFolioFiscal"))];
            invoice.total = CDbl(rs->Value("Total"));
            // The host stores percentages and the map holds fractions, so 16 becomes 0.16.
            invoice.taxes.push_back({Str(rs->Value("TipoImpuestoSAT")), Str(rs->Value("TipoFactor")),
                                     CDbl(rs->Value("TaxPerc")) / 100, CBool(rs->Value("Retention")),
                                     CDbl(rs->Value("TaxBase"))});
        }
        dl->Dispose(rs);
    }

    // Takes a comma-separated list such as "6840,6845". A receipt that fails to load stays in the
    // collection with its own LoadFailed and error text.
    std::shared_ptr<clsDocuments40> LoadOperations(std::string ids) {
        auto docs = std::make_shared<clsDocuments40>();
        docs->LoadFinancialOperations(ids);
        return docs;
    }
    std::shared_ptr<clsDocument40> LoadOperation(int id) {
        auto docs = LoadOperations(std::to_string(id));
        // Receipts are looked up by the text key "ID" plus the operation's id, such as "ID6840",
        // not by position.
        auto doc = docs->Item(Variant("ID" + std::to_string(id)));
        // This does not stop the test, so a null pointer can be returned; callers assert on the
        // result before using it.
        EXPECT_TRUE(doc) << id << " " << docs->RespuestaError;
        return doc;
    }

    // The entry object of a host stamping payments against a simulator.
    std::shared_ptr<clsMain> Stamper() {
        // The first call starts the simulator and later calls reuse it, so faults set on it carry
        // over between stampers. `sim` is null until then, so a test calls Stamper before setting
        // a fault.
        if (!sim) {
            sim = std::make_unique<SimServer>();
            // The stamping road asks the simulator for the issuer's token.
            engine->SetVentaroDLL_Token("");
            engine->SetVentaroDLL_TokenRFC("");
            PointHostAt(*engine, *sim);
            engine->InstallYieldHook();
        }
        auto main = std::make_shared<clsMain>();
        main->CFDIBusinessEntityID(1);
        main->SoftwareType(10);
        main->SoftwareVersion("QD1.0");
        main->DocumentType = 31;
        // Output goes under the temporary folder, so stamped files have to be read before the test
        // ends.
        main->DestinationDirectory = (temp->path() / "out").string();
        main->ShowProgress = false;
        return main;
    }
    std::map<std::string, std::string> StampRow(int operation) {
        std::map<std::string, std::string> row;
        auto rs = engine->DataLayer()->GetRecordset("SELECT CFDStatusID, CFDIFolioFiscal, CFDFileXML FROM docDocumentCFD "
                                                    "WHERE FinancialOperationID = " + std::to_string(operation));
        // Without a row, only an empty CFDFileXML entry results: row["CFDStatusID"] then gives an
        // empty text, while row.at("CFDStatusID") throws.
        if (!rs->Eof())
            for (const char* c : {"CFDStatusID", "CFDIFolioFiscal", "CFDFileXML"}) row[c] = Str(rs->Value(c));
        // The stamped receipt is stored as the path of its file.
        const std::string stored = row["CFDFileXML"];
        // Text starting with "<" is the XML itself; anything else is taken as a path and replaced
        // by the file's content. A file that cannot be opened yields an empty text.
        if (!stored.empty() && stored[0] != '<') {
            std::ifstream in(stored, std::ios::binary);
            row["CFDFileXML"] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        return row;
    }

    // Fixed notation keeps exponents out of the SQL and rounds to six decimals, so a rate of 1 /
    // 17.5 is stored as 0.057143.
    static std::string Num(double v) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.6f", v);
        return buffer;
    }

    // Declared first so that it is destroyed last, after the engine whose database lies inside
    // this folder.
    std::unique_ptr<TempDir> temp;
    DemoSummary demo;
    std::shared_ptr<HostEngine> engine;
    std::shared_ptr<ScriptedUserInterface> ui;
    std::unique_ptr<ScopedUserInterface> scope;
    std::unique_ptr<SimServer> sim;
    // Expected total and taxes of each invoice by UUID, in the invoice's currency.
    Pagos20Invoices invoices;
};

} // namespace fiscora::test
