// The line taxes of the older 3.2 sales loaders: the shares that the line-tax
// computation (core/load/LineTaxes) gives for a line, put into the document's and
// the line's 3.2 tax entries ("Nombre", "TaxBase", "Tasa", "Monto",
// `RegionalTaxID`, the names the 3.2 layout reads), the product's IEPS quota
// shown apart as the document entry "CuotaIEPS", and the running sums.
//
// Document entries gather every line's amount under one key ("Monto" a
// two-decimal text); line entries hold the line's amount as plain text. A key
// that comes twice on one line adds into one entry.
#include "cfdi_v32/clsDocuments.h"
#include "cfdi_v32/clsDocuments_OldBatch.h"

#include "core/common/modMain.h"
#include "platform/engine/DocTaxes.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Format.h"

namespace fiscora {

namespace {

// The entry under `key`, added (with its display name) when there is none.
std::shared_ptr<DocTax> OldTaxEntry(DocTaxes& taxes, const std::string& key, const std::string& name) {
    auto entry = taxes.Item(Variant(key));
    if (entry) return entry;
    entry = taxes.Add(key);
    entry->SetValue("Nombre", Variant(name));
    return entry;
}

// A rate as the layout shows a 32-bit one (16, not 15.99999...).
Variant OldTaxRate(double rate) { return Variant(SingleToDouble(CSng(Variant(rate)))); }

} // namespace

void clsDocuments::AddOldLineTaxes(OldBatch& batch, OldLine& l, clsDocument& doc) {
    IHostEngine& engine = *batch.engine;
    clsDocumentItem& item = *l.item;
    auto amountOf = [&engine](const DocTax& entry) { return engine.GetValue(entry.Value("Monto")); };

    linetax::Amounts amounts;
    amounts.grossAmount = item.ConceptoImporte;
    // The second loader's amount is already net of both discounts.
    amounts.transferredBase =
        batch.second ? item.ConceptoImporte
                     : (1 - l.lineDiscount) * item.ConceptoImporte * (1 - l.globalDiscount * l.applyGlobal);
    amounts.withheldBase = item.ConceptoImporte;
    amounts.iepsPerUnit = item.ConceptoImporteIEPS;
    for (const auto& share : linetax::Shares(batch.catalogue, l.taxes, amounts, batch.profile)) {
        auto& documentTaxes = share.withheld ? *doc.ImpuestosRetenidos() : *doc.ImpuestosTrasladados();
        auto entry = OldTaxEntry(documentTaxes, share.key, share.name);
        entry->SetValue("TaxBase", Variant(share.base));
        if (!share.withheld) {
            if (share.rate != 0)
                entry->SetValue("Tasa", OldTaxRate(share.rate));
            else if (share.fixedAmount != 0)
                entry->SetValue("Tasa", OldTaxRate(share.fixedAmount));
        }
        entry->SetValue("Monto", Variant(Format(amountOf(*entry) + share.amount, "Fixed")));
        entry->SetRegionalTaxID(share.regionalTaxID);

        auto lineEntry = OldTaxEntry(share.withheld ? *item.ImpuestosRetenidos : *item.ImpuestosTrasladados, share.key,
                                     share.name);
        lineEntry->SetValue("Nombre", Variant(share.name));
        if (!share.withheld) lineEntry->SetValue("Tasa", OldTaxRate(share.rate));
        lineEntry->SetValue("Monto", Variant(CStr(Variant(amountOf(*lineEntry) + share.amount))));
        lineEntry->SetRegionalTaxID(share.regionalTaxID);
        if (share.withheld)
            batch.withheld = batch.withheld + share.amount;
        else
            batch.transferred = batch.transferred + share.amount;
    }
    batch.Checkpoint(15);

    // The product's quota shown as a tax of its own (then not inside the price).
    if (item.ConceptoCuotaIEPS <= 0 || !linetax::QuotaShownApart(batch.catalogue, l.taxes, batch.profile)) return;
    auto entry = OldTaxEntry(*doc.ImpuestosTrasladados(), "CuotaIEPS", "IEPS");
    const double quota = item.ConceptoCantidad * item.ConceptoCuotaIEPS * item.CoefUnit;
    const std::string quotaText = Format(quota, "Fixed");
    entry->SetValue("Monto", Variant(CStr(Variant(amountOf(*entry) + engine.GetValue(Variant(quotaText))))));
    // The rate of the quota over the document's amount so far, this line
    // included; nothing to divide by leaves it at 0.
    const double base = batch.second ? batch.storedSubTotal - batch.discount
                                     : batch.subTotal + l.lineAmount - batch.discount;
    entry->SetValue("Tasa", base > 0 ? OldTaxRate(CDbl(Variant(Format(100 * amountOf(*entry) / base, "0.00##"))))
                                     : Variant(0.0));
    entry->SetRegionalTaxID(0);
    batch.transferred = batch.transferred + CDbl(Variant(quotaText));
}

} // namespace fiscora
