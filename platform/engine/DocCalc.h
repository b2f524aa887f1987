#pragma once
// The host's document-calculation library: it prices a host document for the
// loaders (line amounts, discounts, taxes, totals, decimals). One interface
// serves every CFDI version; the versions name some members differently:
//
//   4.0 loaders                3.3 loaders              3.2 loaders
//   DocContext.SetSwitch       SetActive                InitFlag       -> IDocContext::SetSwitch
//   DocCalculator.Load         LoadDocument             LoadDocument   -> IDocCalculator::Load
//   Items                      Lines                    Items          -> IDocCalculator::Items
//   Calculate(noLocal)         NoLocalTaxes(b)          Calculate(b)   -> IDocCalculator::Calculate
//   CalculateForVersion("4.0") Calculate("3.3")         -              -> IDocCalculator::CalculateForVersion
//   TransferredTaxes           Transfers                TransferredTaxes -> TransferredTaxes
//   WithheldTaxes              Withholdings             WithheldTaxes  -> WithheldTaxes
//   DocItem.TaxLines           DocLine.TaxDetails       -              -> DocItem::TaxLines
//   DocItem.DefaultCoefUnit    DocLine.DefaultCoefUnit  ComputeCoefUnit -> DocItem::DefaultCoefUnit
//
// The line inputs (DocumentItemID, ProductID, UnitPrice, Quantity, ...) are
// named properties of DocItem, read back as written (Set/Get by name, any
// case); the computed values are DocItem's typed members.
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fiscora {

class DocTaxes;      // the library's tax collection (platform/engine/DocTaxes.h)
class IHostEngine;
class IDocCalculator;

// Named Variant properties, names compared without regard to case; the
// elements of the local-tax and per-line tax-detail collections, and the
// inputs of a DocItem.
class DocPropertyBag : public Object {
public:
    std::string TypeName() const override { return "DocProperties"; }
    std::string Key;
    void Set(const std::string& name, const Variant& value);
    // Empty when never set.
    Variant Get(const std::string& name) const;
    bool Has(const std::string& name) const;
    // Convenience readers: CDbl / CLng / Str of the property (Empty gives 0/"").
    double Num(const std::string& name) const;
    int32_t Int(const std::string& name) const;
    std::string Text(const std::string& name) const;
    bool Flag(const std::string& name) const;
    // The property names in the order they were first set.
    const std::vector<std::string>& Names() const { return order_; }

private:
    std::map<std::string, Variant> values_;  // keyed by upper-case name
    std::vector<std::string> order_;
};

// A keyed collection of property bags (`LocalTaxes`, `TaxLines`).
class DocPropertyBags : public Object {
public:
    std::string TypeName() const override { return "DocPropertiesCollection"; }
    std::shared_ptr<DocPropertyBag> Add(const std::string& key);
    // Nothing (null) for a key not in use.
    std::shared_ptr<DocPropertyBag> Item(const std::string& key) const;
    // By 1-based position; raises 9 when out of range.
    std::shared_ptr<DocPropertyBag> Item(long position) const;
    long Count() const { return static_cast<long>(items_.size()); }
    void Clear() { items_.clear(); }
    const std::vector<std::shared_ptr<DocPropertyBag>>& All() const { return items_; }

private:
    std::vector<std::shared_ptr<DocPropertyBag>> items_;
};

// One line handed to the calculation.
class DocItem : public DocPropertyBag {
public:
    std::string TypeName() const override { return "DocItem"; }
    explicit DocItem(std::weak_ptr<IDocCalculator> owner = {}) : owner_(std::move(owner)) {}

    // The unit coefficient the library derives for the line's ProductID and
    // Unit (1 when there is no conversion).
    double DefaultCoefUnit() const;

    // The per-line tax details (4.0 TaxLines, 3.3 TaxDetails).
    std::shared_ptr<DocPropertyBags> TaxLines() const { return taxLines_; }

    // ---- Computed by Calculate ----
    int16_t AmountDecimals = 2;
    double UnitValue = 0;
    double Amount = 0;
    double DiscountAmount = 0;
    double DiscountBase = 0;
    double DiscountRate = 0;
    std::shared_ptr<DocTaxes> TransferredTaxes;
    std::shared_ptr<DocTaxes> WithheldTaxes;

private:
    std::weak_ptr<IDocCalculator> owner_;
    std::shared_ptr<DocPropertyBags> taxLines_ = std::make_shared<DocPropertyBags>();
};

// The lines of a calculation, in the order of adding.
class DocItems : public Object {
public:
    std::string TypeName() const override { return "DocItems"; }
    explicit DocItems(std::weak_ptr<IDocCalculator> owner = {}) : owner_(std::move(owner)) {}
    // A new line filed under the key (a key in use raises 457).
    std::shared_ptr<DocItem> Add(const std::string& key);
    // Nothing (null) for a key not in use, never an error.
    std::shared_ptr<DocItem> Item(const std::string& key) const;
    long Count() const { return static_cast<long>(items_.size()); }
    const std::vector<std::shared_ptr<DocItem>>& All() const { return items_; }
    void Clear() { items_.clear(); }

private:
    std::weak_ptr<IDocCalculator> owner_;
    std::vector<std::shared_ptr<DocItem>> items_;
};

// One document's calculation.
class IDocCalculator : public Object {
public:
    std::string TypeName() const override { return "DocCalculator"; }

    // Inputs set before Load.
    virtual void SetBusinessEntityID(int32_t id) = 0;
    virtual void SetDiscountGlobalPerc(double perc) = 0;
    virtual void SetCurrencyID(int32_t id) = 0;
    virtual void SetDocumentID(int32_t id) = 0;

    // Prepares the calculation of the host document `documentId` for the CFDI
    // version ("3.2", "3.3", "4.0"); `mode` 1 starts with no lines.
    virtual void Load(const std::string& version, int16_t mode, int32_t documentId) = 0;

    virtual int16_t CurrencyDecimals() = 0;
    virtual int16_t UnitPriceDecimals() = 0;
    virtual int16_t ConceptDecimals() = 0;

    virtual std::shared_ptr<DocItems> Items() = 0;
    virtual std::shared_ptr<DocPropertyBags> LocalTaxes() = 0;

    // Computes lines, taxes and totals; `noLocalTaxes` true leaves local taxes out.
    virtual void Calculate(bool noLocalTaxes) = 0;
    // Computes for the version (global invoices).
    virtual void CalculateForVersion(const std::string& version) = 0;

    virtual std::shared_ptr<DocTaxes> TransferredTaxes() = 0;
    virtual std::shared_ptr<DocTaxes> WithheldTaxes() = 0;
    virtual double SubTotal() = 0;
    virtual double Discount() = 0;
    virtual double Total() = 0;

    // The unit coefficient for a line (see DocItem::DefaultCoefUnit).
    virtual double DefaultCoefUnit(const DocItem& item) = 0;
};

// The library's initialisation object, one per load.
class IDocContext : public Object {
public:
    std::string TypeName() const override { return "DocContext"; }
    virtual void SetEngine(std::shared_ptr<IHostEngine> engine) = 0;
    // SetSwitch / SetActive / InitFlag.
    virtual void SetSwitch(bool on) = 0;
    // A new calculator for one document; raises when SetEngine was not called.
    virtual std::shared_ptr<IDocCalculator> NewCalculator() = 0;
};

} // namespace fiscora
