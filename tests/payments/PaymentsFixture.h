#pragma once
// A demo host with the payment demo set: invoices with their taxes and CFDI,
// and the customers' financial operations that pay them (one invoice in full,
// three instalments with running balances, one payment of several invoices,
// a dollar invoice paid in pesos and the reverse, a euro invoice paid in
// dollars), a stamping simulator, and helpers to load, check and keep the
// receipts under <build>/test-output/payments/.
#include "cfdi_v40/clsDocuments40.h"
#include "core/ThreadSettings.h"
#include "entry/ComponentClasses.h"
#include "entry/clsMain.h"
#include "entry/forms/frmProgress.h"
#include "host/HostDemo.h"
#include "host/HostEngine.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlSchemaValidator.h"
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

inline std::string PaymentSchemas() {
    const auto sat = ResourcesDir() / "sat" / "www.sat.gob.mx" / "sitio_internet" / "cfd";
    return (sat / "4" / "cfdv40.xsd").string() + "|" + (sat / "Pagos" / "Pagos20.xsd").string() + "|" +
           (sat / "TimbreFiscalDigital" / "TimbreFiscalDigitalv11.xsd").string();
}

inline ::testing::AssertionResult IsValidReceipt(const std::string& xml) {
    if (xml.empty()) return ::testing::AssertionFailure() << "empty receipt";
    std::string reason;
    if (XmlSchemaValidator::Validate(xml, PaymentSchemas(), reason)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << reason << "\n" << xml;
}

inline ::testing::AssertionResult KeepsPagosRules(const std::string& xml, const Pagos20Invoices& invoices) {
    const auto problems = CheckPagos20(xml, invoices);
    if (problems.empty()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    for (const auto& p : problems) failure << p << "\n";
    return failure << xml;
}

inline void KeepReceipt(const std::string& name, const std::string& xml) {
    WriteFileBytes(OutputDir("payments") / (name + ".xml"), xml);
}

// UUIDs of the demo invoices.
inline std::string DemoUuid(int documentId) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "5A1D0000-0000-4000-8000-%012d", documentId);
    return buffer;
}

class PaymentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        temp = std::make_unique<TempDir>();
        demo = HostDemo::Create((temp->path() / "host").string(), (TestDataDir() / "csd").string());
        HostOptions o;
        o.databasePath = demo.databasePath;
        o.hostFolder = demo.hostFolder;
        engine = HostEngine::Open(o);
        RegisterComponentClasses();
        Settings() = ThreadSettings{};
        Settings().gQuindleLib = engine;
        Settings().gConn = engine->DataLayer()->cn();
        SetComponentFolder(ResourcesDir().string());
        engine->SetVentaroDLL_TokenRFC(HostDemo::kCompanyRfc);
        engine->SetVentaroDLL_Token("test-token");
        ui = std::make_shared<ScriptedUserInterface>();
        scope = std::make_unique<ScopedUserInterface>(ui);
        AddDemoPayments();
    }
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
        invoices[DemoUuid(id)].total = total;
        invoices[DemoUuid(id)].taxes.push_back({"002", "Tasa", 0.16, false, base16});
        if (base0 > 0) {
            Sql("INSERT INTO docDocumentItem (DocumentItemID, DocumentID, LineNumber, ObjetoImpuesto, Total) VALUES (" +
                std::to_string(id * 10 + 1) + ", " + n + ", 2, '02', " + Num(base0) + ")");
            Sql("INSERT INTO docDocumentTaxDetail (DocumentID, DocumentItemID, TaxItemID, Amount, TaxBase, Retention) "
                "VALUES (" + n + ", " + std::to_string(id * 10 + 1) + ", 2, 0, " + Num(base0) + ", 0)");
            invoices[DemoUuid(id)].taxes.push_back({"002", "Tasa", 0, false, base0});
        }
        Sql("INSERT INTO docDocumentCFD (DocumentID, Anexo20Ver, CFDStatusID, CFDIFolioFiscal, MetodoPago) VALUES (" + n +
            ", '4.0', 3, '" + DemoUuid(id) + "', 'PPD')");
    }
    // A customer's payment (the host's financial operation).
    void Operation(int id, int customer, int currency, double rate, double amount, int partiality = 1,
                   const std::string& when = "-1 hour") {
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
        Sql("INSERT INTO docDocumentPayment (FinancialOperationID, DocumentID, Amount, AmountPaidCurrency, Rate, "
            "PartialityNumber, SaldoAnterior, SaldoInsoluto) VALUES (" + std::to_string(operation) + ", " +
            std::to_string(document) + ", " + Num(applied) + ", " + Num(paid) + ", " + Num(rate) + ", " +
            std::to_string(partiality) + ", " + Num(before) + ", " + Num(after) + ")");
        Sql("UPDATE docDocument SET AmountPaid = AmountPaid + " + Num(applied) +
            ", Paid = (AmountPaid + " + Num(applied) + " >= Total - 0.005) WHERE DocumentID = " + std::to_string(document));
    }

    void AddDemoPayments() {
        Sql("UPDATE orgBusinessEntity SET CompanyTypeName = '601 General de Ley Personas Morales'");
        // One invoice paid in full.
        Invoice(9001, 2, 1, 1, 1000);
        Operation(801, 2, 1, 1, 1160);
        Link(801, 9001, 1160, 1160, 1, 1, 1160, 0);
        // One payment of several invoices (one of them with a 0 % line).
        Invoice(9003, 2, 1, 1, 500);
        Invoice(9004, 2, 1, 1, 250, 120);
        Operation(803, 2, 1, 1, 580 + 410);
        Link(803, 9003, 580, 580, 1, 1, 580, 0);
        Link(803, 9004, 410, 410, 1, 1, 410, 0);
        // A dollar invoice paid in pesos, at the document's rate of 17.5.
        Invoice(9005, 2, 2, 17.5, 100);
        Operation(805, 2, 1, 1, 2030);
        Link(805, 9005, 116, 2030, 17.5, 1, 116, 0);
        // A peso invoice paid in dollars at 17.4.
        Invoice(9006, 2, 1, 1, 1500);
        Operation(806, 2, 2, 17.4, 100);
        Link(806, 9006, 1740, 100, 1, 1, 1740, 0);
        // A euro invoice (19.0) paid in dollars (17.0): 116 EUR = 129.65 USD.
        Invoice(9007, 2, 3, 19, 100);
        Operation(807, 2, 2, 17, 129.65);
        Link(807, 9007, 116, 129.65, 19, 1, 116, 0);
    }

    std::shared_ptr<clsDocuments40> LoadOperations(std::string ids) {
        auto docs = std::make_shared<clsDocuments40>();
        docs->LoadFinancialOperations(ids);
        return docs;
    }
    std::shared_ptr<clsDocument40> LoadOperation(int id) {
        auto docs = LoadOperations(std::to_string(id));
        auto doc = docs->Item(Variant("ID" + std::to_string(id)));
        EXPECT_TRUE(doc) << id << " " << docs->RespuestaError;
        return doc;
    }

    // The entry object of a host stamping payments against a simulator.
    std::shared_ptr<clsMain> Stamper() {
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
        main->DestinationDirectory = (temp->path() / "out").string();
        main->ShowProgress = false;
        return main;
    }
    std::map<std::string, std::string> StampRow(int operation) {
        std::map<std::string, std::string> row;
        auto rs = engine->DataLayer()->GetRecordset("SELECT CFDStatusID, CFDIFolioFiscal, CFDFileXML FROM docDocumentCFD "
                                                    "WHERE FinancialOperationID = " + std::to_string(operation));
        if (!rs->Eof())
            for (const char* c : {"CFDStatusID", "CFDIFolioFiscal", "CFDFileXML"}) row[c] = Str(rs->Value(c));
        // The stamped receipt is stored as the path of its file.
        const std::string stored = row["CFDFileXML"];
        if (!stored.empty() && stored[0] != '<') {
            std::ifstream in(stored, std::ios::binary);
            row["CFDFileXML"] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        return row;
    }

    static std::string Num(double v) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.6f", v);
        return buffer;
    }

    std::unique_ptr<TempDir> temp;
    DemoSummary demo;
    std::shared_ptr<HostEngine> engine;
    std::shared_ptr<ScriptedUserInterface> ui;
    std::unique_ptr<ScopedUserInterface> scope;
    std::unique_ptr<SimServer> sim;
    Pagos20Invoices invoices;
};

} // namespace fiscora::test
