#include "host/HostDemoPayments.h"

#include "platform/db/Sql.h"

#include <cstdio>
#include <initializer_list>
#include <set>

namespace fiscora {

namespace {

constexpr int32_t kEur = 1, kUsd = 2, kMxn = 3;

std::string DemoPayNum(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6f", v);
    return buffer;
}
std::string DemoPayId(int32_t n) { return std::to_string(n); }

class Builder {
public:
    explicit Builder(HostEngine& engine) : engine_(engine), dl_(engine.DataLayer()) {}

    void Sql(const std::string& sql) { dl_->ExecuteNonQuery(sql); }

    // A stamped invoice to `entity` with a line of IVA 16 % and optionally one of 0 %.
    void Invoice(int32_t id, int32_t entity, int32_t currency, double rate, double base16, double base0 = 0) {
        const double total = base16 * 1.16 + base0;
        Sql("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, ModuleID, DocumentTypeID, "
            "FolioPrefix, Folio, DateDocument, CurrencyID, Rate, SubTotal, TotalTax, Total, FormaPago, MetodoPago, "
            "UsoCFDI) VALUES (" + DemoPayId(id) + ", 1, " + DemoPayId(entity) + ", 1, 5, 'F', '" + DemoPayId(id) +
            "', datetime('now','localtime','-10 days'), " + DemoPayId(currency) + ", " + DemoPayNum(rate) + ", " +
            DemoPayNum(base16 + base0) + ", " + DemoPayNum(base16 * 0.16) + ", " + DemoPayNum(total) + ", '99', 'PPD', 'G03')");
        Line(id, 1, 1, base16);
        if (base0 > 0) Line(id, 2, 2, base0);
        Cfd(id, "PPD");
    }
    // A credit note (`recipient` 1 to a customer, 2 from a supplier) with its form of payment.
    void CreditNote(int32_t id, int32_t entity, int32_t recipient, double total, const char* formaPago) {
        Sql("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, ModuleID, DocumentTypeID, "
            "DocRecipientID, FolioPrefix, Folio, DateDocument, CurrencyID, Rate, Total, FormaPago, UsoCFDI) VALUES (" +
            DemoPayId(id) + ", 1, " + DemoPayId(entity) + ", 3, 6, " + DemoPayId(recipient) + ", 'NC', '" + DemoPayId(id) +
            "', datetime('now','localtime','-1 day'), " + DemoPayId(kMxn) + ", 1, " + DemoPayNum(total) + ", '" + formaPago +
            "', 'G02')");
        Line(id, 1, 1, total / 1.16);
        Cfd(id, "PUE");
    }
    // A supplier's expense document that settles invoices by factoring within `operation`.
    void ExpenseDocument(int32_t id, int32_t entity, double total, int32_t operation) {
        Sql("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, ModuleID, DocumentTypeID, "
            "DocRecipientID, FolioPrefix, Folio, DateDocument, CurrencyID, Rate, Total, FormaPago, UsoCFDI, "
            "FactorajeFinancialOperationID) VALUES (" + DemoPayId(id) + ", 1, " + DemoPayId(entity) + ", 3, 6, 2, 'G', '" + DemoPayId(id) +
            "', datetime('now','localtime','-1 day'), " + DemoPayId(kMxn) + ", 1, " + DemoPayNum(total) + ", '17', 'G03', " +
            DemoPayId(operation) + ")");
        Line(id, 1, 1, total / 1.16);
        Cfd(id, "PUE");
    }
    // A payment (or, with `recipient` 99, a payment to a supplier).
    void Operation(int32_t id, int32_t entity, int32_t currency, double rate, double amount, int partiality = 1,
                   const std::string& when = "-1 hour", int recipient = 1) {
        Sql("INSERT INTO docFinancialOperation (FinancialOperationID, OwnedBusinessEntityID, BusinessEntityID, ModuleID, "
            "DocRecipientID, DateOperation, PaymentMethodID, CurrencyID, Rate, Amount, Reference, PartialityNumber, "
            "FolioPrefix, DocumentNumber) VALUES (" + DemoPayId(id) + ", 1, " + DemoPayId(entity) + ", 2, " + DemoPayId(recipient) +
            ", datetime('now','localtime','" + when + "'), 3, " + DemoPayId(currency) + ", " + DemoPayNum(rate) + ", " + DemoPayNum(amount) +
            ", 'REF" + DemoPayId(id) + "', " + DemoPayId(partiality) + ", 'P', '" + DemoPayId(id) + "')");
    }
    // A payment link: `applied` in the document's currency, `paid` in the payment's.
    void Link(int32_t operation, int32_t document, double applied, double paid, double rate, int partiality,
              double before, double after) {
        Sql("INSERT INTO docDocumentPayment (FinancialOperationID, DocumentID, Amount, AmountPaidCurrency, Rate, "
            "PartialityNumber, SaldoAnterior, SaldoInsoluto) VALUES (" + DemoPayId(operation) + ", " + DemoPayId(document) + ", " +
            DemoPayNum(applied) + ", " + DemoPayNum(paid) + ", " + DemoPayNum(rate) + ", " + DemoPayId(partiality) + ", " + DemoPayNum(before) + ", " +
            DemoPayNum(after) + ")");
        paid_.insert(document);
    }
    // A document (credit note or expense document) settling `applied` of an invoice.
    void Settlement(int32_t invoice, int32_t by, double applied, int partiality, double before, double after,
                    int32_t creditNoteOperation = 0) {
        Sql("INSERT INTO docDocumentPayment (FinancialOperationID, DocumentID, PaymentWithDocumentID, Amount, "
            "AmountPaidCurrency, Rate, PartialityNumber, SaldoAnterior, SaldoInsoluto, CreditNoteOperationID) VALUES "
            "(0, " + DemoPayId(invoice) + ", " + DemoPayId(by) + ", " + DemoPayNum(applied) + ", " + DemoPayNum(applied) + ", 1, " +
            DemoPayId(partiality) + ", " + DemoPayNum(before) + ", " + DemoPayNum(after) + ", " + DemoPayId(creditNoteOperation) + ")");
        paid_.insert(invoice);
    }
    void RefreshPaidState() {
        for (int32_t id : paid_) engine_.UpdateDocumentPaidInfo(id);
    }

private:
    // A line of one unit of a demo product: product 1 (a service with IVA
    // 16 %, tax item 1) or product 2 (a book with IVA 0 %, tax item 2).
    void Line(int32_t document, int line, int32_t product, double base) {
        const bool zero = product == 2;
        Sql("INSERT INTO docDocumentItem (DocumentID, LineNumber, ProductID, ProductKey, Description, Unit, Quantity, "
            "UnitPrice, TaxTypeID, ObjetoImpuesto, Total) SELECT " + DemoPayId(document) + ", " + DemoPayId(line) +
            ", ProductID, ProductKey, Description, Unit, 1, " + DemoPayNum(base) + ", TaxTypeID, '02', " + DemoPayNum(base) +
            " FROM orgProduct WHERE ProductID = " + DemoPayId(product));
        Sql("INSERT INTO docDocumentTaxDetail (DocumentID, DocumentItemID, TaxItemID, Amount, TaxBase, Retention, "
            "TaxTypeID) SELECT " + DemoPayId(document) + ", last_insert_rowid(), " + (zero ? "2" : "1") + ", " +
            DemoPayNum(zero ? 0 : base * 0.16) + ", " + DemoPayNum(base) + ", 0, TaxTypeID FROM orgProduct WHERE ProductID = " +
            DemoPayId(product));
    }
    void Cfd(int32_t document, const char* metodoPago) {
        Sql("INSERT INTO docDocumentCFD (DocumentID, Anexo20Ver, CFDStatusID, CFDIFolioFiscal, MetodoPago, FormaPago, "
            "ReceptorUsoCFDI) SELECT DocumentID, '4.0', 3, " + SqlQuote(HostDemoPayments::Uuid(document)) + ", " +
            SqlQuote(metodoPago) + ", FormaPago, UsoCFDI FROM docDocument WHERE DocumentID = " + DemoPayId(document));
    }

    HostEngine& engine_;
    std::shared_ptr<IDataLayer> dl_;
    std::set<int32_t> paid_;
};

} // namespace

std::string HostDemoPayments::Uuid(int32_t documentId) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "5A1D0000-0000-4000-8000-%012d", documentId);
    return buffer;
}

void HostDemoPayments::LeaveInvoicesToStamp(HostEngine& engine) {
    // The row keeps what the host records of the invoice (its method of
    // payment above all: a PPD invoice's payments wait for their receipts).
    engine.DataLayer()->ExecuteNonQuery(
        "UPDATE docDocumentCFD SET CFDStatusID = 0, CFDIFolioFiscal = NULL WHERE CFDIFolioFiscal LIKE '5A1D0000-%' "
        "AND FinancialOperationID = 0 AND DocumentID IN (SELECT DocumentID FROM docDocument WHERE DocumentTypeID = 5)");
}

std::vector<int32_t> HostDemoPayments::AddPaymentsForOneReceipt(HostEngine& engine) {
    Builder b(engine);
    auto dl = engine.DataLayer();
    const std::string invoice = DemoPayId(CLng(dl->DLookup("DocumentID", "docDocument", "FolioPrefix = 'A' AND Folio = '1002'")));
    const int32_t customer = CLng(dl->DLookup("BusinessEntityID", "docDocument", "DocumentID = " + invoice));
    // Each instalment continues the balance and the numbering the earlier payment left.
    double balance = CDbl(dl->ExecuteScalar("SELECT MIN(SaldoInsoluto) FROM docDocumentPayment WHERE DeletedOn IS NULL "
                                            "AND DocumentID = " + invoice));
    int partiality = CLng(dl->ExecuteScalar("SELECT MAX(PartialityNumber) FROM docDocumentPayment WHERE DeletedOn IS "
                                            "NULL AND DocumentID = " + invoice));
    std::vector<int32_t> added;
    for (const auto& [operation, amount] : {std::pair{6891, 2000.0}, std::pair{6892, 1000.0}}) {
        ++partiality;
        b.Operation(operation, customer, kMxn, 1, amount, partiality);
        b.Link(operation, std::stoi(invoice), amount, amount, 1, partiality, balance, balance - amount);
        balance -= amount;
        added.push_back(operation);
    }
    b.RefreshPaidState();
    return added;
}

void HostDemoPayments::ServeAs(HostEngine& engine, const std::string& hostVersion, const std::string& paidVersion) {
    engine.SaveDefaultValue("CFDIAnexo20", Variant(hostVersion));
    engine.SaveDefaultValue("CFDIVerAnexo20", Variant(hostVersion));
    engine.DataLayer()->ExecuteNonQuery("UPDATE docDocumentCFD SET Anexo20Ver = " + SqlQuote(paidVersion) +
                                        " WHERE CFDIFolioFiscal LIKE '5A1D0000-%'");
}

void HostDemoPayments::Add(HostEngine& engine) {
    Builder b(engine);
    // Receivers of payment receipts name their tax regime; the customer and
    // the supplier below show credit-note settlements twice.
    b.Sql("UPDATE orgBusinessEntity SET CompanyTypeName = '601 General de Ley Personas Morales' "
          "WHERE BusinessEntityID IN (1, 2, 4) AND CompanyTypeName IS NULL");
    b.Sql("UPDATE orgCustomer SET DobleNodoXMLRep = 1 WHERE BusinessEntityID = 2 AND OwnedBusinessEntityID = 1");
    b.Sql("INSERT INTO orgSupplier (BusinessEntityID, OwnedBusinessEntityID, DobleNodoXMLRep) VALUES (4, 1, 1)");

    // One invoice paid in full.
    b.Invoice(6001, 2, kMxn, 1, 1000);
    b.Operation(6801, 2, kMxn, 1, 1160);
    b.Link(6801, 6001, 1160, 1160, 1, 1, 1160, 0);
    // Three instalments of an invoice of 3,480.00.
    b.Invoice(6002, 2, kMxn, 1, 3000);
    const struct {
        int32_t operation;
        double amount, before, after;
    } instalments[] = {{6811, 1000, 3480, 2480}, {6812, 1500, 2480, 980}, {6813, 980, 980, 0}};
    int partiality = 0;
    for (const auto& s : instalments) {
        ++partiality;
        b.Operation(s.operation, 2, kMxn, 1, s.amount, partiality, "-" + std::to_string(5 - partiality) + " hours");
        b.Link(s.operation, 6002, s.amount, s.amount, 1, partiality, s.before, s.after);
    }
    // One payment of several invoices (one of them with a 0 % line).
    b.Invoice(6003, 2, kMxn, 1, 500);
    b.Invoice(6004, 2, kMxn, 1, 250, 120);
    b.Operation(6803, 2, kMxn, 1, 580 + 410);
    b.Link(6803, 6003, 580, 580, 1, 1, 580, 0);
    b.Link(6803, 6004, 410, 410, 1, 1, 410, 0);
    // A dollar invoice paid in pesos, at the document's rate of 17.5.
    b.Invoice(6005, 2, kUsd, 17.5, 100);
    b.Operation(6805, 2, kMxn, 1, 2030);
    b.Link(6805, 6005, 116, 2030, 17.5, 1, 116, 0);
    // A peso invoice paid in dollars at 17.4.
    b.Invoice(6006, 2, kMxn, 1, 1500);
    b.Operation(6806, 2, kUsd, 17.4, 100);
    b.Link(6806, 6006, 1740, 100, 1, 1, 1740, 0);
    // A euro invoice (19.0) paid in dollars (17.0): 116 EUR = 129.65 USD.
    b.Invoice(6007, 2, kEur, 19, 100);
    b.Operation(6807, 2, kUsd, 17, 129.65);
    b.Link(6807, 6007, 116, 129.65, 19, 1, 116, 0);

    // A supplier's invoice of 2,320.00: 1,160.00 paid by the operation,
    // 1,160.00 settled by factoring against the expense document 9031.
    b.Invoice(6030, 4, kMxn, 1, 2000);
    b.Operation(6830, 4, kMxn, 1, 1160, 1, "-1 hour", 99);
    b.Link(6830, 6030, 1160, 1160, 1, 1, 2320, 1160);
    b.ExpenseDocument(6031, 4, 1160, 6830);
    b.Settlement(6030, 6031, 1160, 2, 1160, 0);

    // A customer's invoice of 2,320.00: 1,160.00 paid in cash and 580.00
    // settled by a credit note (form "17") in the same payment.
    b.Invoice(6040, 2, kMxn, 1, 2000);
    b.Operation(6840, 2, kMxn, 1, 1160);
    b.Link(6840, 6040, 1160, 1160, 1, 1, 2320, 1160);
    b.CreditNote(6041, 2, 1, 580, "17");
    b.Settlement(6040, 6041, 580, 0, 1160, 580, 6840);
    // The same with a supplier.
    b.Invoice(6070, 4, kMxn, 1, 2000);
    b.Operation(6870, 4, kMxn, 1, 1160, 1, "-1 hour", 99);
    b.Link(6870, 6070, 1160, 1160, 1, 1, 2320, 1160);
    b.CreditNote(6071, 4, 2, 580, "17");
    b.Settlement(6070, 6071, 580, 0, 1160, 580, 6870);

    // Two payments of one customer to stamp as one receipt.
    b.Invoice(6081, 2, kMxn, 1, 1000);
    b.Invoice(6082, 2, kMxn, 1, 400, 100);
    b.Operation(6881, 2, kMxn, 1, 1160, 1, "-2 hours");
    b.Link(6881, 6081, 1160, 1160, 1, 1, 1160, 0);
    b.Operation(6882, 2, kMxn, 1, 564);
    b.Link(6882, 6082, 564, 564, 1, 1, 564, 0);

    b.RefreshPaidState();
}

} // namespace fiscora
