#pragma once
// The 3.2 demo host with the older loaders' data (HostDemoOld32), and small
// fixtures of one document: a tax type made of given tax items, lines of
// given products, a customer that breaks IEPS out or not, loaded with
// LoadDocumentsOld or LoadDocumentsOld2.
#include "host/HostDemoOld32.h"
#include "tests/loader32/Loader32Fixture.h"

#include "model/clsDocumentItems.h"
#include "platform/db/Sql.h"
#include "platform/engine/DocTaxes.h"
#include "platform/runtime/Strings.h"

#include <string>
#include <vector>

namespace fiscora::test {

// One tax item of a fixture's tax type.
struct OldTaxItem {
    const char* name;          // engTax.TaxName ("IVA", "IEPS", "ISR", or another spelling)
    double rate = 0;
    double fixedAmount = 0;
    bool retention = false;
    bool ivaOverIeps = false;
    int regional = 0;
    int show = 0;
};

// One line of a fixture document.
struct OldLineSpec {
    double quantity = 1;
    double price = 100;
    double discount = 0;       // a fraction
    double quota = 0;          // the product's IEPS quota per unit
    bool quotaIva = false;     // IVA over that quota
    bool noTaxType = false;    // tax type 0
    double coefUnit = 1;       // the stored coefficient
};

class OldLoaderTest : public Loader32Test {
protected:
    void SetUp() override {
        Loader32Test::SetUp();
        old = HostDemoOld32::Add(*engine);
    }

    // A new tax type named `typeName` holding `items`; gives its id.
    int32_t TaxType(const std::string& typeName, const std::vector<OldTaxItem>& items) {
        const int32_t type = ++lastType_;
        Sql("INSERT INTO engTaxType (TaxTypeID, TaxTypeName) VALUES (" + std::to_string(type) + ", " +
            SqlQuote(typeName) + ")");
        for (const auto& t : items) {
            const int32_t tax = ++lastTax_;
            Sql("INSERT INTO engTax (TaxID, TaxName) VALUES (" + std::to_string(tax) + ", " + SqlQuote(t.name) + ")");
            Sql("INSERT INTO engTaxItem (TaxItemID, TaxID, TaxPerc, TaxAmount, Retention, IVASobreIEPS, RegionalTaxID, "
                "ShowTaxID) VALUES (" + std::to_string(tax) + ", " + std::to_string(tax) + ", " + DoubleToText(t.rate) +
                ", " + DoubleToText(t.fixedAmount) + ", " + (t.retention ? "1" : "0") + ", " +
                (t.ivaOverIeps ? "1" : "0") + ", " + std::to_string(t.regional) + ", " + std::to_string(t.show) + ")");
            Sql("INSERT INTO engTaxTypeItem (TaxTypeID, TaxItemID) VALUES (" + std::to_string(type) + ", " +
                std::to_string(tax) + ")");
        }
        return type;
    }

    // A document of the shop that keeps IEPS inside its prices (of the one
    // that breaks it out when `breakOut`) with one line per entry of `lines`,
    // each of its own product, all of tax type `type`; the stored SubTotal
    // and Total as given. Gives its DocumentID.
    int32_t Document(int32_t type, const std::vector<OldLineSpec>& lines, bool breakOut = false,
                     double globalDiscount = 0, double storedSubTotal = 0, double storedTotal = 0) {
        Sql("INSERT INTO docDocument (OwnedBusinessEntityID, BusinessEntityID, DocumentTypeID, FolioPrefix, Folio, "
            "DateDocument, CurrencyID, Rate, DiscountGlobalPerc, DepotID, SubTotal, Total) VALUES (1, " +
            std::string(breakOut ? "3210" : "3211") + ", 5, 'T', '" + std::to_string(++folio_) +
            "', '2024-06-21 09:15:00', 3, 1, " + DoubleToText(globalDiscount) + ", 1, " + DoubleToText(storedSubTotal) +
            ", " + DoubleToText(storedTotal) + ")");
        const int32_t id = CLng(engine->DataLayer()->ExecuteScalar("SELECT last_insert_rowid()"));
        int n = 0;
        for (const auto& l : lines) {
            const int32_t product = ++lastProduct_;
            Sql("INSERT INTO orgProduct (ProductID, ProductKey, Description, Unit, UnitFiscal, UnitPrice, Cuota, "
                "CuotaIVAsIEPS) VALUES (" + std::to_string(product) + ", 'P" + std::to_string(product) +
                "', 'Producto de prueba', 'Pieza', 'H87', " + DoubleToText(l.price) + ", " + DoubleToText(l.quota) +
                ", " + (l.quotaIva ? "1" : "0") + ")");
            Sql("INSERT INTO docDocumentItem (DocumentID, LineNumber, ProductID, ProductKey, Description, Unit, "
                "Quantity, CoefUnit, UnitPrice, DiscountPerc, TaxTypeID, Total) VALUES (" + std::to_string(id) + ", " +
                std::to_string(++n) + ", " + std::to_string(product) + ", 'P" + std::to_string(product) +
                "', 'Producto de prueba', 'Pieza', " + DoubleToText(l.quantity) + ", " + DoubleToText(l.coefUnit) +
                ", " + DoubleToText(l.price) + ", " + DoubleToText(l.discount) + ", " +
                std::to_string(l.noTaxType ? 0 : type) + ", " + DoubleToText(l.quantity * l.price) + ")");
        }
        return id;
    }

    // The list loaded into `docs` (a new collection) by the first (or the
    // second) older loader; gives the list as the loader left it.
    std::string LoadOldList(std::string list, bool second = false) {
        docs = std::make_shared<clsDocuments>();
        int16_t type = 5;
        if (second)
            docs->LoadDocumentsOld2(type, list);
        else
            docs->LoadDocumentsOld(type, list);
        return list;
    }
    // The document of `id` loaded alone.
    std::shared_ptr<clsDocument> LoadOld(int32_t id, bool second = false) {
        LoadOldList(std::to_string(id), second);
        return docs->Item(Variant("ID" + std::to_string(id)));
    }

    static std::string Text(const std::shared_ptr<DocTax>& e, const char* name) { return Str(e->Value(name)); }
    static double Number(const std::shared_ptr<DocTax>& e, const char* name) { return CDbl(e->Value(name)); }

    std::map<std::string, int32_t> old;
    std::shared_ptr<clsDocuments> docs;

private:
    int32_t lastType_ = 900, lastTax_ = 900, lastProduct_ = 900, folio_ = 0;
};

} // namespace fiscora::test
