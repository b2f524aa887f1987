/*
 * Computes the amounts, discounts, taxes and totals of a sales document from its lines. A context
 * is given an engine and makes calculators that share one cache of tax types. A calculator is
 * loaded for a document, which sets its decimals and empties its collections; the caller then
 * fills the lines and local taxes, calculates, and reads the results from the lines and the
 * totals. Each calculation rebuilds the results from the inputs, so it can be repeated after a
 * change.
 */
#include "host/HostDocCalc.h"

#include "host/HostEngine.h"
#include "platform/db/Sql.h"
#include "platform/engine/DocTaxes.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace fiscora {

namespace {

constexpr long kCalcError = vberr::ObjectErrorBase + 0x1401;
// The host's currency id of the peso; a document without a currency is in pesos.
constexpr int32_t kPesoCurrencyId = 3;

// One tax to charge on a line or document, in the same form whether it comes from the catalogue, a
// stored line tax or the line's IEPS fields.
struct TaxSpec {
    std::string impuesto;   // "001", "002", "003"; "" for a local tax
    std::string tipoFactor = "Tasa";
    // For a 'Cuota' tax this holds the amount per unit instead: 16 % is 0.16, a quota of 1.50 is
    // 1.5.
    double rate = 0;        // fraction
    bool retention = false;
    bool local = false;
    int16_t regionalTaxId = 0;
    std::string name;
    double amount = 0;      // fixed amount per unit ('Cuota' items)
    // Stays 0 for a tax that was not read from the catalogue.
    int32_t taxItemId = 0;
};

} // namespace

// Shared by the calculators of one context, so a tax type changed in the database is not seen
// until SetEngine starts a new cache.
struct HostTaxTypes {
    std::map<int32_t, std::vector<TaxSpec>> byId;
    // The text of a rate in a tax's key, by the rate's bits: a load has a
    // few rates and files every line's taxes under them several times.
    std::vector<std::pair<std::uint64_t, std::string>> rateTexts;
};

namespace {

class HostDocCalculator : public IDocCalculator, public std::enable_shared_from_this<HostDocCalculator> {
public:
    // Without a shared cache the calculator gets one of its own, so taxTypes_ is never null.
    HostDocCalculator(std::shared_ptr<IHostEngine> engine, std::shared_ptr<HostTaxTypes> taxTypes)
        : engine_(std::move(engine)), taxTypes_(taxTypes ? std::move(taxTypes) : std::make_shared<HostTaxTypes>()) {}

    void SetBusinessEntityID(int32_t id) override { businessEntityId_ = id; }
    void SetDiscountGlobalPerc(double perc) override { globalPerc_ = perc; }
    void SetCurrencyID(int32_t id) override { currencyId_ = id; }
    void SetDocumentID(int32_t id) override { documentId_ = id; }

    void Load(const std::string& version, int16_t, int32_t documentId) override {
        version_ = version;
        documentId_ = documentId;
        auto dl = engine_->DataLayer();
        // A currency already set takes precedence over the document's. A document that is not
        // found or has no currency counts as pesos.
        if (currencyId_ == 0) {
            Variant c = dl->DLookup("CurrencyID", "docDocument", "DocumentID=" + std::to_string(documentId));
            currencyId_ = c.IsNull() ? kPesoCurrencyId : CLng(c);
        }
        Variant dec = dl->DLookup("m.Decimales", "engCurrency c INNER JOIN vwcboAnexo20v33_Moneda m ON m.Clave = c.Code",
                                  "c.CurrencyID=" + std::to_string(currencyId_));
        currencyDecimals_ = dec.IsNull() ? 2 : static_cast<int16_t>(CLng(dec));
        double upd = engine_->GetValue(engine_->GetDefaultValue("DocSalesUnitPriceDecimals"));
        // A positive setting is capped at 6 decimals. Without one the currency decides, but with
        // at least 2: a currency of 0 decimals still prices units to 2, one of 3 to 3.
        unitPriceDecimals_ = static_cast<int16_t>(upd > 0 ? std::min(upd, 6.0) : std::max<int16_t>(currencyDecimals_, 2));
        conceptDecimals_ = currencyDecimals_;
        // Lines and local taxes must therefore be added after Load; those added before are
        // dropped.
        Items()->Clear();
        LocalTaxes()->Clear();
    }

    int16_t CurrencyDecimals() override { return currencyDecimals_; }
    int16_t UnitPriceDecimals() override { return unitPriceDecimals_; }
    int16_t ConceptDecimals() override { return conceptDecimals_; }

    std::shared_ptr<DocItems> Items() override {
        // Made on first use and not in the constructor, because weak_from_this() is empty until a
        // shared_ptr owns the calculator. The weak link keeps the lines from holding their own
        // calculator alive.
        if (!items_) items_ = std::make_shared<DocItems>(weak_from_this());
        return items_;
    }
    std::shared_ptr<DocPropertyBags> LocalTaxes() override {
        if (!localTaxes_) localTaxes_ = std::make_shared<DocPropertyBags>();
        return localTaxes_;
    }

    void Calculate(bool noLocalTaxes) override { Compute(!noLocalTaxes); }
    // Includes the document's local taxes, as Calculate(false) does.
    void CalculateForVersion(const std::string& version) override {
        version_ = version;
        Compute(true);
    }

    // Before the first calculation the caller gets an empty set instead of null.
    std::shared_ptr<DocTaxes> TransferredTaxes() override { return transferred_ ? transferred_ : NewDocTaxes(); }
    std::shared_ptr<DocTaxes> WithheldTaxes() override { return withheld_ ? withheld_ : NewDocTaxes(); }
    double SubTotal() override { return subTotal_; }
    double Discount() override { return discount_; }
    double Total() override { return total_; }

    // Gives how many of the product's fiscal units make one of the line's units. It falls back to
    // 1 when the product, unit or conversion is missing, when both units are equal, or when a
    // quantity is zero.
    double DefaultCoefUnit(const DocItem& item) override {
        int32_t product = item.Int("ProductID");
        std::string unit = item.Text("Unit");
        if (product == 0 || unit.empty()) return 1.0;
        auto dl = engine_->DataLayer();
        std::string fiscal = Str(dl->DLookup("UnitFiscal", "orgProduct", "ProductID=" + std::to_string(product)));
        if (fiscal.empty() || fiscal == unit) return 1.0;
        std::string a = SqlQuote(fiscal), b = SqlQuote(unit);
        // A conversion may be stored in either direction. The descending order puts the product's
        // own row before the general ones (ProductID 0 or null), and just the first row is used.
        auto rs = dl->GetRecordset("SELECT * FROM orgProductUnitConversion WHERE (ProductID = " + std::to_string(product) +
                                   " OR ProductID = 0 OR ProductID IS NULL) AND ((Unit1 = " + a + " AND Unit2 = " + b +
                                   ") OR (Unit1 = " + b + " AND Unit2 = " + a + ")) ORDER BY ProductID DESC");
        if (rs->Eof()) return 1.0;
        double q1 = engine_->GetValue(rs->Value("UnitQty1")), q2 = engine_->GetValue(rs->Value("UnitQty2"));
        // Puts the fiscal unit's quantity on top: with pieces as fiscal unit, both "12 pieces = 1
        // box" and "1 box = 12 pieces" give 12 for a box.
        if (Str(rs->Value("Unit1")) != fiscal) std::swap(q1, q2);
        return (q1 != 0 && q2 != 0) ? q1 / q2 : 1.0;
    }

private:
    double R(double x, int d) const { return engine_->GetValue(Variant(x), Variant(int32_t{d})); }

    // Both queries that feed this must return the same column names: the tax item's own plus
    // TipoImpuestoSAT.
    static TaxSpec FromRow(const RecordsetRef& rs, IHostEngine& engine) {
        TaxSpec t;
        t.impuesto = Str(rs->Value("TipoImpuestoSAT"));
        t.tipoFactor = Str(rs->Value("TipoFactor"));
        t.rate = engine.GetValue(rs->Value("TaxPerc")) / 100.0;
        t.amount = engine.GetValue(rs->Value("TaxAmount"));
        t.retention = CBool(rs->Value("Retention"));
        t.regionalTaxId = static_cast<int16_t>(engine.GetValue(rs->Value("RegionalTaxID")));
        // A regional id is what makes a catalogue tax local, and so changes how KeyOf files it.
        t.local = t.regionalTaxId > 0;
        t.name = Str(rs->Value("TaxItemName"));
        t.taxItemId = CLng(rs->Value("TaxItemID"));
        // A quota item charges its fixed amount per unit: that amount is its rate.
        if (t.tipoFactor == "Cuota" && t.amount != 0) t.rate = t.amount;
        return t;
    }

    // The items of a tax type, IEPS first (IVA is charged on the amount with
    // IEPS). The documents of a load share their tax types: each is read once
    // per context (a calculator made without one, once per calculator).
    const std::vector<TaxSpec>& TaxType(int32_t taxTypeId) {
        // The returned reference stays valid while other types are added, since a std::map does
        // not move its elements.
        auto& kept = taxTypes_->byId;
        if (auto it = kept.find(taxTypeId); it != kept.end()) return it->second;
        auto rs = engine_->DataLayer()->GetRecordset("SELECT * FROM vwOrvanTaxTypeDetail WHERE TaxTypeID = " +
                                                     std::to_string(taxTypeId) + " ORDER BY TipoImpuestoSAT DESC, TaxItemID");
        std::vector<TaxSpec> out;
        for (; !rs->Eof(); rs->MoveNext()) out.push_back(FromRow(rs, *engine_));
        // An empty type is an error and is not cached, so a kept list has at least one item and
        // LineTaxes can take its front().
        if (out.empty()) RaiseError(kCalcError, "El tipo de impuesto " + std::to_string(taxTypeId) + " no tiene impuestos en el cat\xC3\xA1logo");
        return kept.emplace(taxTypeId, std::move(out)).first->second;
    }

    TaxSpec TaxItem(int32_t taxItemId) {
        auto rs = engine_->DataLayer()->GetRecordset(
            "SELECT ti.*, t.TipoImpuestoSAT FROM engTaxItem ti INNER JOIN engTax t ON t.TaxID = ti.TaxID WHERE ti.TaxItemID = " +
            std::to_string(taxItemId));
        if (rs->Eof()) RaiseError(kCalcError, "El impuesto " + std::to_string(taxItemId) + " no est\xC3\xA1 en el cat\xC3\xA1logo de impuestos");
        return FromRow(rs, *engine_);
    }

    // Tax lines given on the item replace everything else. Only without them do the IEPS fields
    // and the item's tax type apply, and those two add up.
    std::vector<TaxSpec> LineTaxes(const DocItem& item) {
        std::vector<TaxSpec> out;
        auto lines = item.TaxLines();
        if (lines->Count() > 0) {
            for (auto& b : lines->All()) {
                if (b->Int("TaxItemID") > 0) {
                    out.push_back(TaxItem(b->Int("TaxItemID")));
                } else if (b->Int("TaxTypeID") > 0 && !b->Has("Impuesto")) {
                    // A stored line tax: its type names the tax, its own rate (a fraction) applies.
                    TaxSpec t = TaxType(b->Int("TaxTypeID")).front();
                    t.rate = b->Num("TaxPerc");
                    if (b->Has("TaxName")) t.name = b->Text("TaxName");
                    out.push_back(t);
                } else {
                    TaxSpec t;
                    t.impuesto = b->Text("Impuesto");
                    t.tipoFactor = b->Has("TipoFactor") ? b->Text("TipoFactor") : "Tasa";
                    // Already a fraction or an amount per unit, so it is not divided by 100 as
                    // IEPSPerc is below.
                    t.rate = b->Num("TasaOCuota");
                    t.retention = b->Flag("Retention");
                    t.name = b->Text("TaxName");
                    out.push_back(t);
                }
            }
        } else {
            // A percentage wins over a quota when the item has both.
            if (item.Num("IEPSPerc") > 0) {
                TaxSpec ieps;
                ieps.impuesto = "003";
                ieps.rate = item.Num("IEPSPerc") / 100.0;
                ieps.name = "IEPS";
                out.push_back(ieps);
            } else if (item.Num("IEPSAmount") > 0) {
                // IEPS by quota: a fixed amount per unit sold.
                TaxSpec ieps;
                ieps.impuesto = "003";
                ieps.tipoFactor = "Cuota";
                ieps.rate = item.Num("IEPSAmount");
                ieps.amount = ieps.rate;
                ieps.name = "IEPS";
                out.push_back(ieps);
            }
            if (item.Int("TaxTypeID") > 0)
                for (auto& t : TaxType(item.Int("TaxTypeID"))) out.push_back(t);
        }
        // Compute adds up the IEPS as it goes and needs it complete when it reaches IVA. The sort
        // is stable, so the other taxes keep the order in which they were found.
        std::stable_sort(out.begin(), out.end(),
                         [](const TaxSpec& a, const TaxSpec& b) { return a.impuesto == "003" && b.impuesto != "003"; });
        return out;
    }

    // The reference lasts only until the next call, which may clear the vector or move its
    // strings.
    const std::string& RateKeyText(double rate) {
        const auto bits = std::bit_cast<std::uint64_t>(rate);
        auto& kept = taxTypes_->rateTexts;
        for (const auto& [keptBits, text] : kept)
            if (keptBits == bits) return text;
        // Bounds the linear search; a dropped text is simply formatted again.
        if (kept.size() >= 64) kept.clear();
        return kept.emplace_back(bits, FormatNumber(rate, "0.000000")).second;
    }

    // Taxes with equal keys are summed into one entry, such as "002|Tasa|0.160000". A local tax is
    // told apart by its name, after an 'L'. Retention is not in the key because withheld taxes go
    // to a collection of their own.
    std::string KeyOf(const TaxSpec& t) {
        const std::string& rate = RateKeyText(t.rate);
        std::string key;
        key.reserve(1 + t.name.size() + t.impuesto.size() + t.tipoFactor.size() + rate.size() + 2);
        if (t.local) {
            key += 'L';
            key += t.name;
        } else {
            key += t.impuesto;
        }
        key += '|';
        key += t.tipoFactor;
        key += '|';
        key += rate;
        return key;
    }

    void AddTo(const std::shared_ptr<DocTaxes>& taxes, const TaxSpec& t, double base, double amount) {
        std::string key = KeyOf(t);
        auto e = taxes->Item(Variant(key));
        // The first tax under a key sets the entry's description; later ones add just their base
        // and amount.
        if (!e) {
            e = taxes->Add(key);
            e->SetImpuesto(t.impuesto);
            e->SetTipoFactor(t.tipoFactor);
            e->SetTasaOCuota(t.rate);
            e->SetTaxName(t.name);
            e->SetRegionalTaxID(t.regionalTaxId);
            e->SetLocalTax(t.local ? 1 : 0);
            e->SetLocalRate(t.local ? t.rate : 0.0);
            e->SetValue("TaxItemID", Variant(t.taxItemId));
        }
        // Rounding after each addition keeps binary fractions from building up over many lines.
        e->SetBase(R(e->Base() + base, conceptDecimals_));
        e->SetImporte(R(e->Importe() + amount, conceptDecimals_));
        if (t.local) e->SetLocalAmount(R(e->LocalAmount() + amount, conceptDecimals_));
    }

    void Compute(bool withLocalTaxes) {
        int cd = conceptDecimals_;
        transferred_ = NewDocTaxes();
        withheld_ = NewDocTaxes();
        subTotal_ = discount_ = 0;
        double taxes = 0;
        for (auto& item : Items()->All()) {
            item->TransferredTaxes = NewDocTaxes();
            item->WithheldTaxes = NewDocTaxes();
            item->AmountDecimals = static_cast<int16_t>(cd);
            double qty = item->Num("Quantity");
            // The price is rounded before it is multiplied: at 2 decimals, 3 units at 33.333 give
            // 99.99, not 100.00.
            item->UnitValue = R(item->Num("UnitPrice"), unitPriceDecimals_);
            item->Amount = R(qty * item->UnitValue, cd);
            // The host stores both discounts as fractions (0.1 for 10 %); the
            // rate handed back is per cent.
            double perc = item->Num("DiscountPerc");
            // The global discount applies to what the line discount leaves: 0.10 and 0.05 give
            // 0.145, not 0.15.
            if (item->Flag("ApplyGlobalDiscount") && globalPerc_ != 0) perc = 1 - (1 - perc) * (1 - globalPerc_);
            item->DiscountBase = item->Amount;
            item->DiscountRate = perc * 100.0;
            // A fixed discount amount counts only when no percentage applies, the global one
            // included.
            item->DiscountAmount = item->Num("DiscountAmount") > 0 && perc == 0 ? R(item->Num("DiscountAmount"), cd)
                                                                                 : R(item->Amount * perc, cd);
            double base = item->Amount - item->DiscountAmount;
            double iepsAmount = 0;
            // For 4 units at 25.00 with a quota of 3.00 and IVA of 16 %, the quota gives 12.00 on
            // a base of 4, then IVA gives 17.92 on 112.00.
            for (const TaxSpec& t : LineTaxes(*item)) {
                double taxBase = base;
                // IVA is charged on the amount with IEPS.
                if (t.impuesto == "002" && !t.retention) taxBase += iepsAmount;
                // A quota is charged per unit: its base is the quantity.
                if (t.tipoFactor == "Cuota") taxBase = qty;
                // An exempt tax is still filed with its base, at an amount of zero.
                double amount = t.tipoFactor == "Exento" ? 0.0 : R(taxBase * t.rate, cd);
                if (t.impuesto == "003" && !t.retention) iepsAmount += amount;
                AddTo(t.retention ? item->WithheldTaxes : item->TransferredTaxes, t, taxBase, amount);
                // Document taxes are sums of the rounded line amounts: three lines of 10.03 at 16
                // % give 3 * 1.60 = 4.80, while 16 % of 30.09 would be 4.81.
                AddTo(t.retention ? withheld_ : transferred_, t, taxBase, amount);
                taxes += t.retention ? -amount : amount;
            }
            subTotal_ += item->Amount;
            discount_ += item->DiscountAmount;
        }
        subTotal_ = R(subTotal_, cd);
        discount_ = R(discount_, cd);
        // Leaves out only the document's own local taxes; a local tax that came with a line's tax
        // type is already in the sums.
        if (withLocalTaxes) {
            // Local taxes are charged on the discounted amount before any tax, so they do not bear
            // on each other or on IVA.
            double base = subTotal_ - discount_;
            for (auto& b : LocalTaxes()->All()) {
                TaxSpec t;
                t.local = true;
                t.name = b->Text("TaxName");
                t.rate = b->Num("TaxPerc") / 100.0;
                // The loaders hand the document's local taxes with TaxTypeTRID
                // (1 transferred, 2 withheld); other callers with Retention.
                t.retention = b->Flag("Retention") || b->Int("TaxTypeTRID") == 2;
                // A document's local tax without a regional id gets 1, so its entry still carries
                // a positive id.
                t.regionalTaxId = static_cast<int16_t>(b->Int("RegionalTaxID") > 0 ? b->Int("RegionalTaxID") : 1);
                double amount = R(base * t.rate, cd);
                AddTo(t.retention ? withheld_ : transferred_, t, base, amount);
                taxes += t.retention ? -amount : amount;
            }
        }
        // Withheld taxes entered the sum as negatives, so they lower the total.
        total_ = R(subTotal_ - discount_ + taxes, cd);
    }

    std::shared_ptr<IHostEngine> engine_;
    std::shared_ptr<HostTaxTypes> taxTypes_;
    std::string version_;
    int32_t businessEntityId_ = 0, currencyId_ = 0, documentId_ = 0;
    // A fraction, as the line discounts are.
    double globalPerc_ = 0;
    int16_t currencyDecimals_ = 2, unitPriceDecimals_ = 2, conceptDecimals_ = 2;
    std::shared_ptr<DocItems> items_;
    std::shared_ptr<DocPropertyBags> localTaxes_;
    // Null until the first calculation.
    std::shared_ptr<DocTaxes> transferred_, withheld_;
    double subTotal_ = 0, discount_ = 0, total_ = 0;
};

} // namespace

std::shared_ptr<IDocCalculator> HostDocContext::NewCalculator() {
    // SetEngine must come before the first calculator is asked for.
    if (!engine_) RaiseError(vberr::ObjectVariableNotSet, "El c\xC3\xA1lculo no tiene el motor del anfitri\xC3\xB3n (DocContext.SetEngine)");
    return std::make_shared<HostDocCalculator>(engine_, taxTypes_);
}

void HostDocContext::SetEngine(std::shared_ptr<IHostEngine> engine) {
    engine_ = std::move(engine);
    // Tax types read through the previous engine must not serve the new one. Calculators made
    // earlier keep their own engine and cache.
    taxTypes_ = std::make_shared<HostTaxTypes>();
}

// The context is not given this engine here; the caller passes one to SetEngine.
std::shared_ptr<IDocContext> HostEngine::CreateDocContext() { return std::make_shared<HostDocContext>(); }

} // namespace fiscora
