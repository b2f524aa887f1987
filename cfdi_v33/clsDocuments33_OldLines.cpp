// The line block of the earlier 3.3 sales loader: the document's line rows
// read, each priced from the host's tax catalogue with the shared line-tax
// computation (see OldSalesLines33.h), with its parts or serial numbers.
#include "cfdi_v33/OldSalesLines33.h"

#include "model/clsDocumentItem33.h"
#include "model/clsDocumentItems33.h"
#include "model/clsPartes33.h"
#include "platform/db/Recordset.h"
#include "platform/engine/DocTaxes.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Strings.h"

#include <string>

namespace fiscora::oldsales33 {

namespace {

// The six decimals a `TasaOCuota` has: a rate rounded to fewer (0.11 for
// 10.6667 %) would be written and charged as another rate.
constexpr int16_t kOldLines33RateDecimals = 6;

bool OldLines33Exempt(const std::string& name) { return LCase(name).find("exento") != std::string::npos; }

// The entry under `key`, added with its tax code when there is none.
std::shared_ptr<DocTax> OldLines33Entry(DocTaxes& taxes, const std::string& key, const std::string& code) {
    auto entry = taxes.Item(Variant(key));
    if (entry) return entry;
    entry = taxes.Add(key);
    entry->SetImpuesto(code);
    return entry;
}

// A new entry of the line: under `key`, or "key-2", "key-3"... when the line
// has one already (two withholdings of one tax at two rates, a tax type that
// lists a tax twice), so each keeps its own base, rate and amount and the
// line's entries add up to what the document's gather.
std::shared_ptr<DocTax> OldLines33Own(DocTaxes& taxes, const std::string& key) {
    std::string free = key;
    for (int n = 2; taxes.Item(Variant(free)); ++n) free = key + "-" + std::to_string(n);
    return taxes.Add(free);
}

} // namespace

linetax::Profile Profile(const Rounding& round, int16_t conceptDecimals) {
    linetax::Profile p;
    // An IEPS is broken out by its ShowTaxID and the customer's flag; every
    // IEPS inside the price adds its part; the product's quota stays out of
    // the price (the IVA is charged on it).
    p.foldQuota = false;
    const auto amount = [round, conceptDecimals](double x) { return round(x, conceptDecimals); };
    p.roundTransferred = amount;
    p.roundWithheld = amount;
    p.roundBase = amount;
    p.rateFraction = [round](double rate) { return round(rate / 100, kOldLines33RateDecimals); };
    return p;
}

LinePrice PriceLine(const linetax::Catalogue& catalogue, const LineInput& input, const Rounding& round,
                    const TaxEntries& entries) {
    const int16_t nc = input.conceptDecimals;
    const linetax::Profile profile = Profile(round, nc);
    linetax::Line line = input.line;
    line.unitPrice = round(line.unitPrice, input.unitPriceDecimals);

    LinePrice price;
    const linetax::Fold fold = linetax::FoldIeps(catalogue, line, profile);
    price.iepsPerUnit = fold.iepsPerUnit;
    price.unitPrice = round(line.unitPrice + fold.iepsPerUnit, input.unitPriceDecimals);
    const double q = line.quantity;
    price.amount = round(q * price.unitPrice, nc);
    price.discountRate =
        100 * (1 - (1 - input.lineDiscount) * (1 - input.globalDiscount * (input.applyGlobal ? 1 : 0)));
    price.discount = round(price.amount * price.discountRate / 100, nc);

    linetax::Amounts amounts;
    amounts.grossAmount = price.amount;
    amounts.transferredBase = price.amount - price.discount;
    amounts.withheldBase = price.amount - price.discount;
    amounts.iepsPerUnit = price.iepsPerUnit;
    amounts.iepsFactor = (100 - price.discountRate) / 100;
    for (const auto& share : linetax::Shares(catalogue, line, amounts, profile)) {
        const std::string code = linetax::TaxCode(share.name);
        const double rate = profile.rateFraction(share.rate);
        if (share.withheld) {
            auto total = OldLines33Entry(entries.documentWithheld, share.key, code);
            total->SetImpuesto(code);
            total->SetImporte(round(total->Importe() + share.amount, nc));
            auto own = OldLines33Own(entries.lineWithheld, share.key);
            own->SetBase(share.base);
            own->SetImpuesto(code);
            own->SetTipoFactor(OldLines33Exempt(share.name) ? "Exento" : "Tasa");
            own->SetTasaOCuota(rate);
            own->SetImporte(share.amount);
            continue;
        }
        const std::string factor = share.exempt ? "Exento" : "Tasa";
        auto total = OldLines33Entry(entries.documentTransferred, share.key, code);
        total->SetImpuesto(code);
        if (share.fixedAmount != 0) {
            total->SetTasaOCuota(share.fixedAmount);
            total->SetTipoFactor("Cuota");
        } else {
            total->SetTasaOCuota(rate);
            total->SetTipoFactor(factor);
        }
        total->SetImporte(total->Importe() + round(share.amount, nc));

        // Every transfer of the line is an entry of its own.
        auto own = OldLines33Own(entries.lineTransferred, share.key);
        own->SetImpuesto(code);
        if (share.fixedAmount != 0) {
            own->SetBase(q * line.coefUnit);
            own->SetTasaOCuota(share.fixedAmount);
            own->SetTipoFactor("Cuota");
        } else {
            own->SetBase(share.base);
            own->SetTasaOCuota(rate);
            own->SetTipoFactor(factor);
        }
        own->SetImporte(share.amount);
    }
    return price;
}

void LoadLines(Batch& batch, Recordset& row, clsDocument33& doc) {
    IHostEngine& engine = *batch.sales.engine;
    auto dl = engine.DataLayer();
    const Rounding round = [&engine](double x, int16_t n) { return engine.GetValue(Variant(x), Variant(int32_t{n})); };
    const auto number = [&engine](const Variant& v) { return engine.GetValue(v); };

    loader::LineRowsFilter filter;
    filter.hostView = false;
    filter.keepZeroTotals = true;
    filter.productsOnly = true;
    auto rs = dl->GetRecordset(loader::LineRowsSql(engine, doc.DocumentID, filter));
    auto lines = doc.DocumentItems();
    const auto taken = [&lines](const std::string& key) {
        for (const auto& line : *lines)
            if (LCase(line->Key) == LCase(key)) return true;
        return false;
    };
    const double globalDiscount = number(row.Value("DiscountGlobalPerc"));
    for (; !rs->Eof(); rs->MoveNext()) {
        // Two customs rows of one import would repeat the key: "-1", "-2" follow.
        auto c = lines->Add(loader::UniqueLineKey(*rs, taken));
        c->DocumentItemID = CLng(rs->Value("DocumentItemID"));
        c->ProductID = CLng(Variant(number(rs->Value("ProductID"))));
        c->CoefUnit = number(rs->Value("CoefUnit"));
        const std::string product = "ProductID=" + std::to_string(c->ProductID);
        c->Concepto_ClaveProdServ = Str(dl->DLookup("ClaveProdServ", "orgProduct", product));
        c->Concepto_NoIdentificacion = Str(rs->Value("ProductKey"));
        c->Concepto_ClaveUnidad = Str(dl->DLookup("ClaveUnidad", "orgProduct", product));
        c->Concepto_Unidad = Str(rs->Value("Unit"));
        c->Concepto_Description = Trim(Str(rs->Value("Description")));
        if (c->CoefUnit == 0) c->CoefUnit = c->GetCoefUnit();
        if (batch.sales.concatComments) c->Concepto_Description += "\r\n" + Str(rs->Value("Comments"));

        const loader::LineQuantity quantity = loader::ReadLineQuantity(engine, *rs);
        c->Concepto_Cantidad = Str(Variant(quantity.quantity));
        c->Concepto_InformacionAduanera_NumeroPedimento = quantity.customsNumber;
        c->Concepto_CuentaPredial_Numero = Str(rs->Value("CuentaPredial"));
        if (!batch.sales.lineComplementXml.empty())
            c->Concepto_ComplementoConcepto =
                c->GetComplementoConcepto(batch.sales.lineComplementId, batch.sales.lineComplementXml);

        LineInput input;
        input.line.taxTypeID = CLng(Variant(number(rs->Value("TaxTypeID"))));
        input.line.unitPrice = number(rs->Value("UnitPrice"));
        input.line.quantity = quantity.quantity;
        input.line.coefUnit = c->CoefUnit;
        input.line.quotaPerUnit = number(rs->Value("Cuota"));
        input.line.ivaOverQuota = engine.GetValue(rs->Value("CuotaIVAsIEPS"), Variant(int32_t{0})) != 0;
        input.line.breakOutIeps = batch.breakOutIeps;
        input.lineDiscount = number(rs->Value("DiscountPerc"));
        input.globalDiscount = globalDiscount;
        const Variant apply = rs->Value("ApplyGlobalDiscount");
        input.applyGlobal = apply.IsNull() || number(apply) != 0;
        input.unitPriceDecimals = doc.NumDecimalesPUnitario;
        input.conceptDecimals = doc.NumDecimalesConceptos;
        const LinePrice price =
            PriceLine(batch.catalogue, input, round,
                      TaxEntries{*c->ImpuestosTrasladados(), *c->ImpuestosRetenidos(), *doc.ImpuestosTrasladados(),
                                 *doc.ImpuestosRetenidos()});
        c->Concepto_ValorUnitario = price.unitPrice;
        c->Concepto_Importe = price.amount;
        c->Concepto_DescuentoBase = price.amount;
        c->Concepto_DescuentoTasa = price.discountRate;
        c->Concepto_DescuentoMonto = price.discount;
        batch.discounts += price.discount;

        loader::AddComponentParts(engine, doc, *c);
        if (c->Partes()->Count() == 0) loader::AddSerialNumberParts(engine, doc, *c);
        batch.amounts += price.amount;
    }
    dl->Dispose(rs);
    const Variant currency(static_cast<int32_t>(doc.NumDecimalesMoneda));
    doc.SubTotal = engine.GetValue(Variant(batch.amounts), currency);
    doc.Descuento = engine.GetValue(Variant(batch.discounts), currency);
}

} // namespace fiscora::oldsales33
