/*
 * Isolates a test by replacing shared settings for the lifetime of one V40bHost and restoring them
 * in its destructor. The constructor opens an in-memory engine, creates the schema, seeds lookup
 * rows and only then publishes the engine and the resource folder. A payment case has two sides:
 * rows inserted through the host, and a document built with NewPaymentReceipt, AddPago and
 * AddDocto. Operation ids, document ids and UUIDs tie the two together, and nothing here checks
 * that they agree. The host has to stay alive while the document is written.
 */
#pragma once
// Test support of the payment-receipt and retention writers: a reference host
// over a fresh SQLite database with the payment data the writers read, a
// scripted user interface, and builders of payment receipts.
#include "core/common/ThreadSettings.h"
#include "host/HostDemo.h"
#include "host/HostEngine.h"
#include "model/clsPagos20.h"
#include "platform/db/SqliteConnection.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/UserInterface.h"
#include "tests/v40/V40Fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace fiscora::test {

// Tables and columns of the host's payment data that the writers read and
// that the reference schema does not (yet) carry. The tax detail of the
// payments is a plain table here, so each case states its rows directly.
inline const char* kTaxDetailColumns = R"SQL(
    FinancialOperationID INTEGER NOT NULL DEFAULT 0,
    DocumentID INTEGER NOT NULL DEFAULT 0,
    PaymentWithDocumentID INTEGER NOT NULL DEFAULT 0,
    CFDIFolioFiscal TEXT,
    TaxBase REAL NOT NULL DEFAULT 0,
    TaxBaseRate REAL NOT NULL DEFAULT 0,
    TaxBaseMXN REAL NOT NULL DEFAULT 0,
    Amount REAL NOT NULL DEFAULT 0,
    TaxPerc REAL NOT NULL DEFAULT 0,
    TipoImpuestoSAT TEXT,
    TipoFactor TEXT,
    TaxName TEXT,
    TaxTypeName TEXT,
    Retention INTEGER NOT NULL DEFAULT 0,
    RegionalTaxID INTEGER NOT NULL DEFAULT 0,
    EquivalenciaDR REAL NOT NULL DEFAULT 1,
    PaymentRate REAL NOT NULL DEFAULT 0,
    IVA_T REAL NOT NULL DEFAULT 0, ISR_T REAL NOT NULL DEFAULT 0, IEPS_T REAL NOT NULL DEFAULT 0,
    IVA_R REAL NOT NULL DEFAULT 0, ISR_R REAL NOT NULL DEFAULT 0, IEPS_R REAL NOT NULL DEFAULT 0,
    BASE_IVA16 REAL NOT NULL DEFAULT 0, IMPUESTO_IVA16 REAL NOT NULL DEFAULT 0,
    BASE_IVA8 REAL NOT NULL DEFAULT 0, IMPUESTO_IVA8 REAL NOT NULL DEFAULT 0)SQL";

// The test host's currency ids; the peso is 3, as the system takes the national currency.
inline constexpr int kJpy = 1, kUsd = 2, kMxn = 3;

// Hosts must end in the reverse order of their creation, because each one restores the engine and
// folder it found on construction. A local variable in a test or loop body does this by itself.
class V40bHost {
public:
    // `hostViews`: the reference schema's own tax views; otherwise the two
    // tax views are plain tables each case fills.
    explicit V40bHost(bool hostViews = false) {
        HostOptions o;
        // The database lives in memory only, so cases share no rows and leave no file.
        o.databasePath = ":memory:";
        o.hostFolder = dir_.path().string();
        o.createKey = true;
        host_ = HostEngine::Open(o);
        conn_ = std::dynamic_pointer_cast<SqliteConnection>(host_->DataLayer()->cn());
        // Run needs the concrete SQLite type for RunScript. Throwing here stops the test before
        // shared settings are touched, which matters because a destructor does not run after its
        // constructor throws.
        if (!conn_) throw std::runtime_error("the reference host has no SQLite connection");
        // Has to come before the replacements and seeding below, which work on objects this call
        // creates.
        HostDemo::CreateSchema(*conn_);
        if (!hostViews) {
            // The two tax views become plain tables whose rows each case states.
            Drop("vwOrvanFinancialOperationTaxDetail");
            Drop("vwOrvanDocumentTaxDetail");
            ReplaceWithTable("vwOrvanFinancialOperationTaxDetail", kTaxDetailColumns);
            ReplaceWithTable("vwOrvanDocumentTaxDetail", "DocumentItemID INTEGER, TaxTypeName TEXT, TaxPerc REAL");
        }
        // The table is emptied first so that the ids are exactly the constants above: JPY 1, USD 2
        // and MXN 3.
        Run("DELETE FROM engCurrency; INSERT INTO engCurrency (CurrencyID, Code, Name) VALUES (" + std::to_string(kJpy) +
            ",'JPY','Yen'),(" + std::to_string(kUsd) + ",'USD','Dolar'),(" + std::to_string(kMxn) + ",'MXN','Peso');");
        // The ids here differ from engCurrency: MXN is 1 and JPY is 3. Only the currency code
        // links the two tables. JPY has 0 decimals, which gives tests a currency without cents.
        Run("DELETE FROM vwcboAnexo20v33_Moneda;"
            "INSERT INTO vwcboAnexo20v33_Moneda (ID, Clave, Decimales) VALUES (1,'MXN',2),(2,'USD',2),(3,'JPY',0);");
        // Tests refer to these rows by id: country 2 must come out as "CA", and dividend type 2
        // below as "02".
        Run("INSERT INTO vwcboRetentionCountries (ID, ISO2) VALUES (1,'US'),(2,'CA');");
        Run("INSERT INTO vwcboRetentionDividendTypes (ID, Custom1) VALUES (1,'01'),(2,'02');");
        // The old value is saved before it is overwritten. The new engine is published only now,
        // when its tables are complete.
        previousEngine_ = Settings().gQuindleLib;
        Settings().gQuindleLib = host_;
        previousFolder_ = ComponentFolder();
        SetComponentFolder(ResourcesDir().string());
    }
    // Also runs when an ASSERT leaves the test early, so a failing case does not pass its engine
    // or folder on to the next one.
    ~V40bHost() {
        Settings().gQuindleLib = previousEngine_;
        SetComponentFolder(previousFolder_);
    }

    // Accepts several statements separated by semicolons. The helpers below paste text into the
    // SQL as it is, so a UUID or tax name passed to them must not contain a single quote.
    void Run(const std::string& sql) { conn_->RunScript(sql); }
    std::shared_ptr<HostEngine> Engine() const { return host_; }
    ScriptedUserInterface& UI() { return *ui_; }

    // A payment of `currencyId` and the documents it pays.
    void AddPayment(int id, int currencyId, double rate) {
        Run("INSERT INTO docFinancialOperation (FinancialOperationID, OwnedBusinessEntityID, DateOperation, "
            "CurrencyID, Rate) VALUES (" +
            std::to_string(id) + ",1,'2025-02-19 10:00:00'," + std::to_string(currencyId) + "," + Num(rate) + ");");
    }
    // Writes three linked rows: the document, its fiscal folio and one item. The single item
    // carries the full total, so `objetoImp` applies to the whole document.
    void AddDocument(int id, int currencyId, double rate, const std::string& uuid, const std::string& objetoImp,
                     double total) {
        Run("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, DateDocument, CurrencyID, "
            "Rate, Total) VALUES (" +
            std::to_string(id) + ",1,2,'2025-02-01 10:00:00'," + std::to_string(currencyId) + "," + Num(rate) + "," +
            Num(total) + ");");
        Run("INSERT INTO docDocumentCFD (DocumentID, CFDIFolioFiscal) VALUES (" + std::to_string(id) + ",'" + uuid +
            "');");
        Run("INSERT INTO docDocumentItem (DocumentID, ObjetoImpuesto, Total) VALUES (" + std::to_string(id) + ",'" +
            objetoImp + "'," + Num(total) + ");");
    }
    // The document id comes first here, while AddTaxRow takes the operation id first. Both are
    // plain integers, so swapped arguments compile without a warning.
    void AddApplication(int documentId, int operationId, double amount, double amountPaidCurrency, double rate) {
        Run("INSERT INTO docDocumentPayment (FinancialOperationID, DocumentID, Amount, AmountPaidCurrency, Rate) "
            "VALUES (" +
            std::to_string(operationId) + "," + std::to_string(documentId) + "," + Num(amount) + "," +
            Num(amountPaidCurrency) + "," + Num(rate) + ");");
    }
    // The tax of one document within one payment. `baseMXN` is not derived from `base` and a rate,
    // so the case must supply a figure that fits its currencies.
    struct TaxRow {
        std::string impuesto;  // "001", "002", "003"
        std::string factor;    // "Tasa", "Exento"
        double rate;           // fraction
        double base;           // document currency
        double amount;         // document currency
        bool retention;
        double baseMXN;
        std::string taxName;
    };
    // Fills the general columns and also the one column named after the tax and its direction:
    // "002" not retained goes to IVA_T, "001" retained to ISR_R. Meant for hosts built without
    // `hostViews`, where the target is a plain table.
    void AddTaxRow(int operationId, int documentId, const std::string& uuid, double paymentRate, const TaxRow& t) {
        // A code other than "001" or "002" is treated as IEPS.
        const std::string kind = t.impuesto == "001" ? "ISR" : t.impuesto == "002" ? "IVA" : "IEPS";
        const std::string suffix = t.retention ? "_R" : "_T";
        // Exact comparison works because cases pass the literal 0.16; a rate that was calculated
        // might differ in its last bit. Retained taxes never count. A `baseMXN` of 1000 then gives
        // BASE_IVA16 1000 and IMPUESTO_IVA16 160.
        const bool iva16 = !t.retention && t.impuesto == "002" && t.rate == 0.16;
        const bool iva8 = !t.retention && t.impuesto == "002" && t.rate == 0.08;
        Run("INSERT INTO vwOrvanFinancialOperationTaxDetail (FinancialOperationID, DocumentID, CFDIFolioFiscal, "
            "TaxBase, TaxBaseRate, TaxBaseMXN, Amount, TaxPerc, TipoImpuestoSAT, TipoFactor, TaxName, TaxTypeName, "
            "Retention, PaymentRate, " +
            kind + suffix + ", BASE_IVA16, IMPUESTO_IVA16, BASE_IVA8, IMPUESTO_IVA8) VALUES (" +
            std::to_string(operationId) + "," + std::to_string(documentId) + ",'" + uuid + "'," + Num(t.base) + "," +
            Num(t.base) + "," + Num(t.baseMXN) + "," + Num(t.amount) + "," + Num(t.rate) + ",'" + t.impuesto + "','" +
            t.factor + "','" + t.taxName + "','" + kind + "'," + (t.retention ? "1" : "0") + "," + Num(paymentRate) +
            "," + Num(t.amount) + "," + Num(iva16 ? t.baseMXN : 0) + "," + Num(iva16 ? t.baseMXN * 0.16 : 0) + "," +
            Num(iva8 ? t.baseMXN : 0) + "," + Num(iva8 ? t.baseMXN * 0.08 : 0) + ");");
    }

    // Fifteen significant digits keep small rates and long amounts, which std::to_string would
    // reduce to six decimals, and still print 0.16 as 0.16.
    static std::string Num(double v) {
        std::ostringstream o;
        o.precision(15);
        o << v;
        return o.str();
    }

private:
    void Drop(const std::string& name) {
        // SQLite refuses DROP VIEW on a table and the reverse, so the kind is looked up first. A
        // name that does not exist matches neither line, which makes a second call harmless.
        const std::string type = Str(conn_->Scalar("SELECT type FROM sqlite_master WHERE name = '" + name + "'"));
        if (type == "view") Run("DROP VIEW " + name + ";");
        if (type == "table") Run("DROP TABLE " + name + ";");
    }
    void ReplaceWithTable(const std::string& name, const std::string& columns) {
        Drop(name);
        Run("CREATE TABLE " + name + " (" + columns + ");");
    }

    // Members are destroyed in reverse order, so the folder declared first outlives the engine and
    // connection that were opened with it.
    TempDir dir_;
    std::shared_ptr<HostEngine> host_;
    std::shared_ptr<SqliteConnection> conn_;
    HostEngineRef previousEngine_;
    std::string previousFolder_;
    // Must stay above scopedUi_, whose initializer uses it. Both are set up before the constructor
    // body runs, so the scripted interface is already in place while the host opens.
    std::shared_ptr<ScriptedUserInterface> ui_ = std::make_shared<ScriptedUserInterface>();
    ScopedUserInterface scopedUi_{ui_};
};

// A payment receipt of the public test issuer with its one concept line.
inline std::shared_ptr<clsDocument40> NewPaymentReceipt(int financialOperationId) {
    // Starts from an ordinary invoice and overwrites whatever a payment receipt has differently;
    // the issuer and receiver data not set below stay those of NewInvoice.
    auto d = NewInvoice();
    d->DocumentType = 31;
    d->DocumentID = 0;
    d->FinancialOperationID = financialOperationId;
    d->TipoDeComprobante = "P";
    d->Serie = "P";
    d->Folio = std::to_string(financialOperationId);
    // Payment form and method belong to the individual payments in a type "P" document, so the
    // header must not carry them. The "XXX" currency and zero totals follow from the same rule.
    d->FormaPago.clear();
    d->MetodoPago.clear();
    d->Moneda = "XXX";
    d->TipoCambio = 0;
    d->SubTotal = 0;
    d->Total = 0;
    d->Receptor_UsoCFDI = "CP01";
    ItemSpec item;
    item.clave = "84111506";
    item.noIdentificacion = "";
    item.cantidad = "1";
    item.claveUnidad = "ACT";
    item.unidad = "";
    item.descripcion = "Pago";
    item.valorUnitario = 0;
    item.importe = 0;
    item.objetoImp = "01";
    AddItem(*d, item);
    return d;
}

// Adds a payment whose `operationId` should be one given to AddPayment, and whose date equals the
// one stored there.
inline std::shared_ptr<clsPago20> AddPago(clsDocument40& d, int operationId, const std::string& moneda, double rate,
                                          const std::string& forma = "03") {
    // Keys run P1, P2 and so on from the current count, so they stay unique as long as no payment
    // is removed.
    auto p = d.Pagos()->Add("P" + std::to_string(d.Pagos()->Count() + 1), "");
    p->FechaPago = "2025-02-19T10:00:00";
    p->FormaDePagoP = forma;
    p->MonedaP = moneda;
    p->TipoCambioP = rate;
    p->FinancialOperationID = operationId;
    return p;
}

// The UUID is also the key within the payment. The remaining balance is calculated: 1160 before
// and 500 paid leave 660.
inline std::shared_ptr<clsDoctoRelacionado> AddDocto(clsPago20& p, int documentId, const std::string& uuid,
                                                     const std::string& moneda, double saldoAnt, double pagado,
                                                     const std::string& metodo = "PPD") {
    auto dr = p.DoctoRelacionados()->Add(uuid, "");
    dr->IdDocumento = uuid;
    dr->Serie = "A";
    dr->Folio = std::to_string(documentId);
    dr->MonedaDR = moneda;
    dr->MetodoDePagoDR = metodo;
    dr->DocumentID = documentId;
    // Fixed at the first instalment; a case about a later one changes it on the returned object.
    dr->NumParcialidad = 1;
    dr->ImpSaldoAnt = saldoAnt;
    dr->ImpPagado = pagado;
    dr->ImpSaldoInsoluto = saldoAnt - pagado;
    dr->ImpSaldoAntRequerido = true;
    dr->ImpPagadoRequerido = true;
    dr->ImpSaldoInsolutoRequerido = true;
    return dr;
}

// The payment schema extends a CFDI schema, so the two are validated together: Pagos 2.0 with CFDI
// 4.0, and Pagos 1.0 below with CFDI 3.3.
inline std::string Pagos20Schemas() { return Cfdi40Schemas() + "|" + SatSchema("Pagos/Pagos20.xsd"); }
inline std::string Pagos10Schemas() { return Cfdi33Schemas() + "|" + SatSchema("Pagos/Pagos10.xsd"); }

// The value of the first attribute `name` in the text ("" when absent).
inline std::string AttrOf(const std::string& xml, const std::string& element, const std::string& name) {
    auto e = xml.find("<" + element);
    while (e != std::string::npos) {
        // The character after the name must end it, so a search for "Pago" does not stop at
        // "Pagos". On a longer name the loop moves on to the next match.
        const char next = xml[e + 1 + element.size()];
        if (next == ' ' || next == '/' || next == '>') break;
        e = xml.find("<" + element, e + 1);
    }
    if (e == std::string::npos) return {};
    const auto end = xml.find('>', e);
    const auto a = xml.find(" " + name + "=\"", e);
    // A match past the closing ">" belongs to a later element and counts as absent.
    if (a == std::string::npos || a > end) return {};
    // Skips the blank, the name, the equals sign and the quote: for "Base" that is 4 + 3 = 7
    // characters. The value is returned as written, with entities such as &amp; not decoded.
    const auto v = a + name.size() + 3;
    return xml.substr(v, xml.find('"', v) - v);
}

} // namespace fiscora::test
