#pragma once
// Test support of the payment-receipt and retention writers: a reference host
// over a fresh SQLite database with the payment data the writers read, a
// scripted user interface, and builders of payment receipts.
#include "core/ThreadSettings.h"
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

// What the writers need of the host's database beyond the reference schema,
// as additions to it: the paid amount in the payment's currency and the rate
// of each application, the currency symbols, the retention catalogues, and
// the line taxes with their catalogue data (vwOrvanDocumentTaxDetail), and
// the paid CFDI's UUID and the document's rate in the payments' tax view.
//   docDocumentPayment: AmountPaidCurrency REAL NOT NULL DEFAULT 0, Rate REAL NOT NULL DEFAULT 0
//   docDocumentItem:    ObjetoImpuesto TEXT (the line's tax-object key)
//   engRefCurrency:     a view "SELECT CurrencyID, Code AS IntlSymbol, ... FROM engCurrency"
//   vwcboRetentionCountries (ID, ISO2, Name), vwcboRetentionDividendTypes (ID, Custom1, Name)
// and the two tax views below.
inline const char* kHostTaxViews = R"SQL(
CREATE VIEW vwOrvanDocumentTaxDetail AS
SELECT dt.DocumentTaxDetailID, dt.DocumentID, dt.DocumentItemID, dt.TaxItemID, ti.RegionalTaxID,
       ti.TaxItemName AS TaxName, tx.TaxName AS TaxTypeName, tx.TipoImpuestoSAT, ti.TipoFactor, ti.TaxPerc,
       dt.TaxBase, dt.Amount, dt.Retention
FROM (docDocumentTaxDetail dt INNER JOIN engTaxItem ti ON ti.TaxItemID = dt.TaxItemID)
     INNER JOIN engTax tx ON tx.TaxID = ti.TaxID;
CREATE VIEW vwOrvanFinancialOperationTaxDetail AS
SELECT x.*,
       CASE WHEN x.TipoImpuestoSAT = '002' AND x.TaxPerc = 0.16 AND NOT x.Retention THEN x.TaxBase ELSE 0 END AS BASE_IVA16,
       CASE WHEN x.TipoImpuestoSAT = '002' AND x.TaxPerc = 0.16 AND NOT x.Retention THEN x.Amount ELSE 0 END AS IMPUESTO_IVA16,
       CASE WHEN x.TipoImpuestoSAT = '002' AND x.TaxPerc = 0.08 AND NOT x.Retention THEN x.TaxBase ELSE 0 END AS BASE_IVA8,
       CASE WHEN x.TipoImpuestoSAT = '002' AND x.TaxPerc = 0.08 AND NOT x.Retention THEN x.Amount ELSE 0 END AS IMPUESTO_IVA8,
       CASE WHEN x.TipoImpuestoSAT = '002' AND NOT x.Retention THEN x.Amount ELSE 0 END AS IVA_T,
       CASE WHEN x.TipoImpuestoSAT = '002' AND x.Retention THEN x.Amount ELSE 0 END AS IVA_R,
       CASE WHEN x.TipoImpuestoSAT = '001' AND NOT x.Retention THEN x.Amount ELSE 0 END AS ISR_T,
       CASE WHEN x.TipoImpuestoSAT = '001' AND x.Retention THEN x.Amount ELSE 0 END AS ISR_R,
       CASE WHEN x.TipoImpuestoSAT = '003' AND NOT x.Retention THEN x.Amount ELSE 0 END AS IEPS_T,
       CASE WHEN x.TipoImpuestoSAT = '003' AND x.Retention THEN x.Amount ELSE 0 END AS IEPS_R
FROM (
    SELECT dp.FinancialOperationID, dp.PaymentWithDocumentID, dp.DocumentID, dp.DocumentPaymentID,
           c.CFDIFolioFiscal,
           t.DocumentItemID, t.TaxItemID, t.RegionalTaxID,
           t.TaxName, t.TaxTypeName, t.TipoImpuestoSAT, t.TipoFactor,
           t.TaxPerc / 100.0 AS TaxPerc, t.Retention,
           round(t.TaxBase * (dp.Amount / d.Total), 6) AS TaxBase,
           round(t.TaxBase * (dp.Amount / d.Total) * d.Rate, 6) AS TaxBaseMXN,
           round(t.TaxBase * (dp.Amount / d.Total) * d.Rate / f.Rate, 6) AS TaxBaseRate,
           round(t.Amount * (dp.Amount / d.Total), 6) AS Amount,
           CASE WHEN d.CurrencyID = f.CurrencyID THEN 1 ELSE round(f.Rate / d.Rate, 6) END AS EquivalenciaDR,
           CASE WHEN dp.Rate <> 0 THEN dp.Rate ELSE d.Rate END AS PaymentRate
    FROM docDocumentPayment dp
    INNER JOIN docDocument d ON d.DocumentID = dp.DocumentID AND d.Total <> 0
    LEFT JOIN docFinancialOperation f ON f.FinancialOperationID = dp.FinancialOperationID
    LEFT JOIN docDocumentCFD c ON c.DocumentID = d.DocumentID AND c.DocumentID > 0
    INNER JOIN vwOrvanDocumentTaxDetail t ON t.DocumentID = d.DocumentID
    WHERE dp.DeletedOn IS NULL
) x;
)SQL";

class V40bHost {
public:
    // `hostViews`: the reference schema's own tax views with the additions
    // above; otherwise the two tax views are plain tables each case fills.
    explicit V40bHost(bool hostViews = false) {
        HostOptions o;
        o.databasePath = ":memory:";
        o.hostFolder = dir_.path().string();
        o.createKey = true;
        host_ = HostEngine::Open(o);
        conn_ = std::dynamic_pointer_cast<SqliteConnection>(host_->DataLayer()->cn());
        if (!conn_) throw std::runtime_error("the reference host has no SQLite connection");
        HostDemo::CreateSchema(*conn_);
        // What the writers read beyond the reference schema (see above); each
        // object is made here whatever the schema holds of it at the moment.
        AddColumn("docDocumentPayment", "AmountPaidCurrency", "REAL NOT NULL DEFAULT 0");
        AddColumn("docDocumentPayment", "Rate", "REAL NOT NULL DEFAULT 0");
        AddColumn("docDocumentItem", "ObjetoImpuesto", "TEXT");
        Drop("engRefCurrency");
        Run("CREATE VIEW engRefCurrency AS SELECT CurrencyID, Code AS IntlSymbol, Code AS CurrencyCode, "
            "Name AS CurrencyName FROM engCurrency;");
        ReplaceWithTable("vwcboRetentionCountries", "ID INTEGER PRIMARY KEY, ISO2 TEXT, Name TEXT");
        ReplaceWithTable("vwcboRetentionDividendTypes", "ID INTEGER PRIMARY KEY, Custom1 TEXT, Name TEXT");
        Drop("vwOrvanFinancialOperationTaxDetail");
        Drop("vwOrvanDocumentTaxDetail");
        if (hostViews) {
            conn_->RunScript(kHostTaxViews);
        } else {
            // The two tax views become plain tables whose rows each case states.
            ReplaceWithTable("vwOrvanFinancialOperationTaxDetail", kTaxDetailColumns);
            ReplaceWithTable("vwOrvanDocumentTaxDetail", "DocumentItemID INTEGER, TaxTypeName TEXT, TaxPerc REAL");
        }
        Run("DELETE FROM engCurrency; INSERT INTO engCurrency (CurrencyID, Code, Name) VALUES (1,'MXN','Peso'),"
            "(2,'USD','Dolar'),(3,'JPY','Yen');");
        Run("DELETE FROM vwcboAnexo20v33_Moneda;"
            "INSERT INTO vwcboAnexo20v33_Moneda (ID, Clave, Decimales) VALUES (1,'MXN',2),(2,'USD',2),(3,'JPY',0);");
        Run("INSERT INTO vwcboRetentionCountries (ID, ISO2) VALUES (1,'US'),(2,'CA');");
        Run("INSERT INTO vwcboRetentionDividendTypes (ID, Custom1) VALUES (1,'01'),(2,'02');");
        previousEngine_ = Settings().gQuindleLib;
        Settings().gQuindleLib = host_;
        previousFolder_ = ComponentFolder();
        SetComponentFolder(ResourcesDir().string());
    }
    ~V40bHost() {
        Settings().gQuindleLib = previousEngine_;
        SetComponentFolder(previousFolder_);
    }

    void Run(const std::string& sql) { conn_->RunScript(sql); }
    std::shared_ptr<HostEngine> Engine() const { return host_; }
    ScriptedUserInterface& UI() { return *ui_; }

    // A payment of `currencyId` and the documents it pays.
    void AddPayment(int id, int currencyId, double rate) {
        Run("INSERT INTO docFinancialOperation (FinancialOperationID, OwnedBusinessEntityID, DateOperation, "
            "CurrencyID, Rate) VALUES (" +
            std::to_string(id) + ",1,'2025-02-19 10:00:00'," + std::to_string(currencyId) + "," + Num(rate) + ");");
    }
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
    void AddApplication(int documentId, int operationId, double amount, double amountPaidCurrency, double rate) {
        Run("INSERT INTO docDocumentPayment (FinancialOperationID, DocumentID, Amount, AmountPaidCurrency, Rate) "
            "VALUES (" +
            std::to_string(operationId) + "," + std::to_string(documentId) + "," + Num(amount) + "," +
            Num(amountPaidCurrency) + "," + Num(rate) + ");");
    }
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
    void AddTaxRow(int operationId, int documentId, const std::string& uuid, double paymentRate, const TaxRow& t) {
        const std::string kind = t.impuesto == "001" ? "ISR" : t.impuesto == "002" ? "IVA" : "IEPS";
        const std::string suffix = t.retention ? "_R" : "_T";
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

    static std::string Num(double v) {
        std::ostringstream o;
        o.precision(15);
        o << v;
        return o.str();
    }

private:
    void Drop(const std::string& name) {
        const std::string type = Str(conn_->Scalar("SELECT type FROM sqlite_master WHERE name = '" + name + "'"));
        if (type == "view") Run("DROP VIEW " + name + ";");
        if (type == "table") Run("DROP TABLE " + name + ";");
    }
    void ReplaceWithTable(const std::string& name, const std::string& columns) {
        Drop(name);
        Run("CREATE TABLE " + name + " (" + columns + ");");
    }
    void AddColumn(const std::string& table, const std::string& column, const std::string& type) {
        for (const auto& c : conn_->TableColumns(table))
            if (c == column) return;
        Run("ALTER TABLE " + table + " ADD COLUMN " + column + " " + type + ";");
    }

    TempDir dir_;
    std::shared_ptr<HostEngine> host_;
    std::shared_ptr<SqliteConnection> conn_;
    HostEngineRef previousEngine_;
    std::string previousFolder_;
    std::shared_ptr<ScriptedUserInterface> ui_ = std::make_shared<ScriptedUserInterface>();
    ScopedUserInterface scopedUi_{ui_};
};

// A payment receipt of the public test issuer with its one concept line.
inline std::shared_ptr<clsDocument40> NewPaymentReceipt(int financialOperationId) {
    auto d = NewInvoice();
    d->DocumentType = 31;
    d->DocumentID = 0;
    d->FinancialOperationID = financialOperationId;
    d->TipoDeComprobante = "P";
    d->Serie = "P";
    d->Folio = std::to_string(financialOperationId);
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

inline std::shared_ptr<clsPago20> AddPago(clsDocument40& d, int operationId, const std::string& moneda, double rate,
                                          const std::string& forma = "03") {
    auto p = d.Pagos()->Add("P" + std::to_string(d.Pagos()->Count() + 1), "");
    p->FechaPago = "2025-02-19T10:00:00";
    p->FormaDePagoP = forma;
    p->MonedaP = moneda;
    p->TipoCambioP = rate;
    p->FinancialOperationID = operationId;
    return p;
}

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
    dr->NumParcialidad = 1;
    dr->ImpSaldoAnt = saldoAnt;
    dr->ImpPagado = pagado;
    dr->ImpSaldoInsoluto = saldoAnt - pagado;
    dr->ImpSaldoAntRequerido = true;
    dr->ImpPagadoRequerido = true;
    dr->ImpSaldoInsolutoRequerido = true;
    return dr;
}

inline std::string Pagos20Schemas() { return Cfdi40Schemas() + "|" + SatSchema("Pagos/Pagos20.xsd"); }
inline std::string Pagos10Schemas() { return Cfdi33Schemas() + "|" + SatSchema("Pagos/Pagos10.xsd"); }

// The value of the first attribute `name` in the text ("" when absent).
inline std::string AttrOf(const std::string& xml, const std::string& element, const std::string& name) {
    auto e = xml.find("<" + element);
    while (e != std::string::npos) {
        const char next = xml[e + 1 + element.size()];
        if (next == ' ' || next == '/' || next == '>') break;
        e = xml.find("<" + element, e + 1);
    }
    if (e == std::string::npos) return {};
    const auto end = xml.find('>', e);
    const auto a = xml.find(" " + name + "=\"", e);
    if (a == std::string::npos || a > end) return {};
    const auto v = a + name.size() + 3;
    return xml.substr(v, xml.find('"', v) - v);
}

} // namespace fiscora::test
