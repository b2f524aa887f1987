/*
 * Prepares payment records in the demo host's database, loads them as 3.3 receipts and judges the
 * XML that results. A case starts from the demo's rows or adds its own with Invoice, Operation,
 * Link and FactoringApplication, all before loading, because the loaders work from what the tables
 * hold. Load and LoadOne go through the loader that gives each payment its receipt, LoadMerged
 * through the one that joins several payments in one. Nodes then opens the loaded receipt for
 * field checks, while IsSoundReceipt33 and Seal33Verifies take its text.
 */
#pragma once
// The demo host set to issue CFDI 3.3, with its payments waiting for Pagos
// 1.0 receipts (host/HostDemoPayments.h), the simulator and the public test
// CSD (tests/output33/Output33Fixture.h), helpers for further invoices and
// payments a case needs, and the checks every receipt passes: the
// authority's schemas and the independent Pagos 1.0 checker.
#include "cfdi_v33/clsDocuments33.h"
#include "host/HostDemoPayments.h"
#include "model/clsDoctoRelacionado.h"
#include "model/clsDoctoRelacionados.h"
#include "model/clsPago10.h"
#include "model/clsPagos10.h"
#include "platform/signing/OpenSsl.h"
#include "platform/xml/XsltTransformer.h"
#include "tests/output33/Output33Fixture.h"
#include "tests/signing/SealTestSupport.h"
#include "tests/support/AuthoritySchemas.h"
#include "tests/support/Pagos10Checker.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fiscora::test {

// Joins the schema paths with "|", the form V33SchemaValid is given. The stamp's schema is added
// only for a stamped receipt.
inline std::string Payments33Schemas(bool stamped) {
    std::string s = V33CfdSchema("3/cfdv33.xsd") + "|" + V33CfdSchema("Pagos/Pagos10.xsd");
    if (stamped) s += "|" + V33CfdSchema("TimbreFiscalDigital/TimbreFiscalDigitalv11.xsd");
    return s;
}

// Valid against the authority's schemas and keeping its Pagos 1.0 rules; a
// customer's addenda, which the authority does not validate, is left out.
inline ::testing::AssertionResult IsSoundReceipt33(const std::string& text, bool stamped = false) {
    // A load that fails can leave the XML empty, so this is reported by name before any parsing.
    if (text.empty()) return ::testing::AssertionFailure() << "empty receipt";
    std::string xml = text;
    const size_t from = xml.find("<cfdi:Addenda");
    const size_t to = xml.find("</cfdi:Addenda>");
    // The cut needs both tags in the right order and takes the closing tag with it. Without such a
    // pair the text is validated as it stands.
    if (from != std::string::npos && to != std::string::npos && to > from)
        xml.erase(from, to + std::string("</cfdi:Addenda>").size() - from);
    // The second call returns the validator's own result, so its message reaches the test's
    // output.
    if (!V33SchemaValid(xml, Payments33Schemas(stamped))) return V33SchemaValid(xml, Payments33Schemas(stamped));
    // The Pagos rules are checked only on text that has already passed the schemas.
    const auto problems = CheckPagos10(xml);
    if (problems.empty()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    for (const auto& p : problems) failure << p << "\n";
    return failure << xml;
}

// The seal over the 3.3 chain (which takes in the Pagos 1.0 chain), checked
// with OpenSSL alone.
inline ::testing::AssertionResult Seal33Verifies(const std::string& xml) {
    // The DOM supplies only the certificate and the seal; the chain is made from the text itself
    // by the authority's stylesheet.
    auto dom = XmlDocument::Create();
    if (!dom->loadXML(xml)) return ::testing::AssertionFailure() << "does not parse";
    auto root = dom->documentElement();
    const std::string chain =
        XsltTransformer::Transform(V33Authority("sitio_internet/cfd/3/cadenaoriginal_3_3/cadenaoriginal_3_3.xslt").string(),
                                   std::string_view(xml));
    // The Pagos version must appear in the chain. Otherwise a seal could verify over a chain that
    // leaves the payments out.
    if (chain.find("|1.0|") == std::string::npos) return ::testing::AssertionFailure() << "no Pagos chain: " << chain;
    if (!OpenSslVerifies(Str(root->getAttribute("Certificado")), chain, Str(root->getAttribute("Sello")),
                         signing::SealDigest::Sha256))
        return ::testing::AssertionFailure() << "Sello does not verify over " << chain;
    return ::testing::AssertionSuccess();
}

class Payments33Test : public Output33Test {
public:
    // These are CurrencyID values for the host's rows. The loaders take a CurrencyID of 0 as
    // pesos.
    static constexpr int kEur = 1, kUsd = 2, kMxn = 3;

    void SetUp() override {
        // The base set-up comes first, since ServeAs works on the fixture's engine.
        Output33Test::SetUp();
        HostDemoPayments::ServeAs(*engine, "3.3", "4.0");
    }

    // The ids are taken by value because the loader tidies the list in its caller's string: "
    // 6801,6803, " becomes "6801,6803". The copy also lets tests pass literals.
    std::shared_ptr<clsDocuments33> Load(std::string ids) {
        auto docs = std::make_shared<clsDocuments33>();
        docs->LoadFinancialOperations(ids);
        return docs;
    }
    // The merged receipt is keyed by its first payment, so "6881,6882" gives one item under
    // "ID6881". A failed load leaves the collection empty.
    std::shared_ptr<clsDocuments33> LoadMerged(std::string ids) {
        auto docs = std::make_shared<clsDocuments33>();
        docs->LoadFinancialOperationNPagos(ids);
        return docs;
    }
    // Items are found by the key "ID" plus the operation, such as "ID6801". ASSERT cannot be used
    // in a function that returns a value, so the result may be null and callers check it.
    std::shared_ptr<clsDocument33> LoadOne(int operation) {
        auto docs = Load(std::to_string(operation));
        auto doc = docs->Item(Variant("ID" + std::to_string(operation)));
        EXPECT_TRUE(doc) << operation << " " << docs->RespuestaError;
        return doc;
    }

    // ---- Further host records a case needs (the demo's builders' forms) ----
    void Invoice(int id, int customer, int currency, double rate, double base16, const char* uuid = nullptr) {
        // The base is taxed at 16 %: a base16 of 2000 gives a tax of 320 and a total of 2320.
        const double total = base16 * 1.16;
        const std::string n = std::to_string(id);
        Sql("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, DocumentTypeID, FolioPrefix, "
            "Folio, DateDocument, CurrencyID, Rate, SubTotal, TotalTax, Total, MetodoPago) VALUES (" + n + ", 1, " +
            std::to_string(customer) + ", 5, 'F', '" + n + "', datetime('now','localtime','-10 days'), " +
            std::to_string(currency) + ", " + Num(rate) + ", " + Num(base16) + ", " + Num(base16 * 0.16) + ", " +
            Num(total) + ", 'PPD')");
        // Status 3 marks the invoice as stamped. Without a uuid the demo's own for this id is
        // used; a given one passes through SqlQuote, so a quote inside it stays data.
        Sql("INSERT INTO docDocumentCFD (DocumentID, Anexo20Ver, CFDStatusID, CFDIFolioFiscal, MetodoPago) VALUES (" + n +
            ", '3.3', 3, " + SqlQuote(uuid ? std::string(uuid) : HostDemoPayments::Uuid(id)) + ", 'PPD')");
    }
    // `when` is an SQLite date modifier such as "-1 hour" and goes into the statement unquoted by
    // SqlQuote, so it must hold no quote. Method 3 comes out as FormaDePagoP "03", method 1 as
    // "01". A customer of 0 makes a payment without a receiver.
    void Operation(int id, int customer, int currency, double rate, double amount, int partiality = 1,
                   const std::string& when = "-1 hour", int method = 3, int recipient = 1) {
        Sql("INSERT INTO docFinancialOperation (FinancialOperationID, OwnedBusinessEntityID, BusinessEntityID, "
            "DocRecipientID, DateOperation, PaymentMethodID, CurrencyID, Rate, Amount, Reference, PartialityNumber, "
            "FolioPrefix, DocumentNumber) VALUES (" + std::to_string(id) + ", 1, " + std::to_string(customer) + ", " +
            std::to_string(recipient) + ", datetime('now','localtime','" + when + "'), " + std::to_string(method) +
            ", " + std::to_string(currency) + ", " + Num(rate) + ", " + Num(amount) + ", 'REF" + std::to_string(id) +
            "', " + std::to_string(partiality) + ", 'P', '" + std::to_string(id) + "')");
    }
    // `applied` is in the invoice's currency and fills both amount columns: US$100.00 at 17 on a
    // peso invoice is passed as 1700. A rate of 0 stands for the invoice's own. The balances are
    // stored as given, not computed, so a case can store a wrong one on purpose.
    void Link(int operation, int document, double applied, double rate, int partiality, double before, double after) {
        Sql("INSERT INTO docDocumentPayment (FinancialOperationID, DocumentID, Amount, AmountPaidCurrency, Rate, "
            "PartialityNumber, SaldoAnterior, SaldoInsoluto) VALUES (" + std::to_string(operation) + ", " +
            std::to_string(document) + ", " + Num(applied) + ", " + Num(applied) + ", " + Num(rate) + ", " +
            std::to_string(partiality) + ", " + Num(before) + ", " + Num(after) + ")");
    }
    // An expense document of supplier 4 that settles `applied` (in its own
    // currency, at `rate`) of `invoice` by factoring within `operation`.
    void FactoringApplication(int expense, int operation, int invoice, int currency, double rate, double applied,
                              int partiality, double before, double after) {
        const std::string n = std::to_string(expense);
        // The expense document is tied to the payment through FactorajeFinancialOperationID and
        // carries form of payment "17".
        Sql("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, DocumentTypeID, DocRecipientID, "
            "FolioPrefix, Folio, DateDocument, CurrencyID, Rate, Total, FormaPago, FactorajeFinancialOperationID) VALUES (" +
            n + ", 1, 4, 6, 2, 'G', '" + n + "', datetime('now','localtime','-1 day'), " + std::to_string(currency) + ", " +
            Num(rate) + ", " + Num(applied) + ", '17', " + std::to_string(operation) + ")");
        // This row has FinancialOperationID 0 and names the expense document in
        // PaymentWithDocumentID instead. Amount is `applied` converted at `rate`: 20 dollars at 17
        // are stored as 340, with 20 in AmountPaidCurrency.
        Sql("INSERT INTO docDocumentPayment (FinancialOperationID, DocumentID, PaymentWithDocumentID, Amount, "
            "AmountPaidCurrency, Rate, PartialityNumber, SaldoAnterior, SaldoInsoluto) VALUES (0, " +
            std::to_string(invoice) + ", " + n + ", " + Num(applied * rate) + ", " + Num(applied) + ", " + Num(rate) +
            ", " + std::to_string(partiality) + ", " + Num(before) + ", " + Num(after) + ")");
    }
    // The one receipt of `ids` from the single-payment or the multi-payment loader.
    std::shared_ptr<clsDocument33> OnlyReceipt(const std::string& ids, bool merged) {
        auto docs = merged ? LoadMerged(ids) : Load(ids);
        EXPECT_EQ(docs->Count(), 1) << docs->RespuestaError;
        // An integer Variant selects by position, counted from 1, where a text one selects by key.
        // Any other count gives null.
        return docs->Count() == 1 ? docs->Item(Variant(int32_t{1})) : nullptr;
    }
    // Both tables as text, to tell that loading wrote nothing.
    std::string HostPaymentState() {
        std::string all;
        for (const char* table : {"docDocumentPayment", "docDocumentCFD"}) {
            auto rs = dl->GetRecordset(std::string("SELECT * FROM ") + table + " ORDER BY 1");
            for (; !rs->Eof(); rs->MoveNext()) {
                // NULL is written as "<null>", so that a change between NULL and an empty string
                // shows.
                for (const auto& f : rs->GetFields()->All())
                    all += f->Value().IsNull() ? "<null>|" : Str(f->Value()) + "|";
                all += "\n";
            }
            dl->Dispose(rs);
        }
        return all;
    }

    // Fixed notation with six decimals keeps exponents out of the SQL; 17.3 becomes "17.300000",
    // and anything smaller than half a millionth becomes zero.
    static std::string Num(double v) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.6f", v);
        return buffer;
    }
};

// The receipt's payment nodes, in order.
inline std::vector<std::shared_ptr<clsPago10>> Nodes(clsDocument33& doc) {
    // The vector is indexed from 0, unlike the collection's Item, which counts from 1.
    std::vector<std::shared_ptr<clsPago10>> nodes;
    for (const auto& p : *doc.Pagos()) nodes.push_back(p);
    return nodes;
}

// Every receipt kept is one the authority's schemas accept.
inline void KeepReceipt33(const std::string& name, const std::string& xml) {
    // EXPECT records a failure but does not stop, so the file is written either way.
    EXPECT_TRUE(IsValidForTheAuthority(xml)) << name;
    WriteFileBytes(OutputDir("payments33") / (name + ".xml"), xml);
}

} // namespace fiscora::test
