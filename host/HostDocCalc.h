#pragma once
// The reference host's document-calculation library: prices the lines handed
// to it (unit value, amount, discount) and computes their taxes from the tax
// catalogue (engTax, engTaxItem, engTaxType) or from tax details set on the line, then the
// document's subtotal, discount, taxes and total.
//
// Line inputs read: Quantity, UnitPrice, DiscountPerc (a fraction, as the
// document's DiscountGlobalPerc; DiscountRate comes back per cent), DiscountAmount,
// ApplyGlobalDiscount, TaxTypeID (the host's tax type: its items in
// vwOrvanTaxTypeDetail), IEPSPerc (IEPS by rate), IEPSAmount (IEPS by quota,
// per unit; a quota's base is the quantity), ProductID, Unit. A line's TaxLines, when
// it has any, replace TaxTypeID: each names a TaxItemID, or a TaxTypeID with
// its own TaxPerc (fraction; a stored line tax), or Impuesto
// ("001"/"002"/"003"), TipoFactor, TasaOCuota (fraction) and Retention. Each
// computed tax entry carries its "TaxItemID" as a property. Local taxes (LocalTaxes) name TaxName, TaxPerc
// (percent), Retention or TaxTypeTRID (2: withheld) and RegionalTaxID. Rounding is half away from zero to
// the document's decimals.
#include "platform/engine/DocCalc.h"
#include "platform/engine/IHostEngine.h"

#include <memory>

namespace fiscora {

// The tax types a context's calculators read (the catalogue a load does not
// change): each is read once per context, that is once per load.
struct HostTaxTypes;

class HostDocContext : public IDocContext {
public:
    void SetEngine(std::shared_ptr<IHostEngine> engine) override;
    void SetSwitch(bool on) override { on_ = on; }
    std::shared_ptr<IDocCalculator> NewCalculator() override;

private:
    std::shared_ptr<IHostEngine> engine_;
    std::shared_ptr<HostTaxTypes> taxTypes_;
    bool on_ = false;
};

} // namespace fiscora
