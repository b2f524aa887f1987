// The lines of a 3.2 sales document: the host's line rows handed to its
// calculation (one calculation line per customs detail), the computed lines
// turned into 3.2 lines (with their customs entry and per-line complement),
// and the document's taxes and "Fixed" totals without the regional taxes.
#include "cfdi_v32/clsDocuments.h"
#include "cfdi_v32/clsDocuments_SalesBatch.h"

#include "core/common/modMain.h"
#include "core/load/LoaderSteps.h"
#include "model/clsDocumentItems.h"
#include "platform/db/Recordset.h"
#include "platform/engine/DocCalc.h"
#include "platform/engine/DocTaxes.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"

namespace fiscora {

namespace {

// Reads a quantity column through the host's number normalizing, on a copy so that the row's own
// value stays as it was.
double LinesNormalized(const Variant& column) {
    Variant v = column;
    return CDbl(NormalizeNumber(v));
}

// Amounts as the totals hold them, with two decimals even for whole numbers: 1250 gives "1250.00".
std::string LinesFixed(double amount) { return Format(amount, "0.00"); }

} // namespace

// Also used by the older loaders. The stale customs details are dropped before the query runs,
// since the rows join them and would still show them; `keepZeroTotals` keeps lines given free or
// fully discounted.
std::shared_ptr<Recordset> clsDocuments::OpenLineRows(IHostEngine& engine, int32_t documentId) {
    loader::DropCustomsDetailsWithoutImport(engine, documentId);
    loader::LineRowsFilter filter;
    filter.hostView = false;
    filter.keepZeroTotals = true;
    return engine.DataLayer()->GetRecordset(loader::LineRowsSql(engine, documentId, filter));
}

// Copies each row into a new calculation line. The order of the rows becomes the order of the
// lines, and nothing is written to `doc` here: `BuildLines` takes the lines from `calc`
// afterwards.
void clsDocuments::FeedLines(SalesBatch& batch, clsDocument& doc, IDocCalculator& calc) {
    IHostEngine& engine = *batch.engine;
    auto dl = engine.DataLayer();
    auto rs = OpenLineRows(engine, doc.DocumentID);
    auto items = calc.Items();
    for (; !rs->Eof(); rs->MoveNext()) {
        // Checked before the row adds a calculation line, with the description in the text so that
        // the user can tell which line is meant.
        loader::RequireFiniteAmounts(*rs, "de la l\xC3\xADnea '" + Trim(Str(rs->Value("Description"))) + "'");
        auto item = loader::AddCalculationLine(*items, *rs);
        // Numeric columns pass through the host's `GetValue` first; ids are then narrowed with
        // `CLng`.
        auto number = [&](const char* column) { return Variant(engine.GetValue(rs->Value(column))); };
        item->Set("DocumentItemID", Variant(CLng(rs->Value("DocumentItemID"))));
        item->Set("UnitPrice", number("UnitPrice"));
        item->Set("ApplyGlobalDiscount", Variant(CBool(rs->Value("ApplyGlobalDiscount"))));
        item->Set("ProductID", Variant(CLng(number("ProductID"))));
        item->Set("DiscountPerc", number("DiscountPerc"));
        item->Set("TaxTypeID", Variant(CLng(number("TaxTypeID"))));
        item->Set("CostPrice", number("CostPrice"));
        item->Set("IEPSAmount", number("IEPSAmount"));
        item->Set("IEPSPerc", number("IEPSPerc"));
        item->Set("CoefUnit", number("CoefUnit"));
        item->Set("ThirdPartyInformation", Variant(CLng(number("ThirdPartyInformation"))));
        // A factor of 0 would wipe out whatever is multiplied by it, so the line's default takes
        // its place.
        if (item->Num("CoefUnit") == 0) item->Set("CoefUnit", Variant(item->DefaultCoefUnit()));
        // A row with a customs detail counts only that detail's quantity. A line of 10 units
        // imported as 6 and 4 comes as two rows and gives calculation lines of 6 and 4, not two of
        // 10. Without a positive customs quantity the line's own `Quantity` is used and the
        // customs fields are not set.
        const double customsQuantity = LinesNormalized(rs->Value("PedimentoCantidad"));
        if (customsQuantity > 0) {
            item->Set("Quantity", Variant(customsQuantity));
            item->Set("PedimentoNumero", Variant(Str(rs->Value("PedimentoNumero"))));
            const Variant date = rs->Value("PedimentoFecha");
            const std::string dateText = Str(date);
            // `CDate` is reached only when there is a date text; an empty one stays empty.
            item->Set("PedimentoFecha", Variant(dateText.empty() ? dateText : FormatDate(CDate(date), "yyyy-mm-dd")));
            item->Set("PedimentoAduana", Variant(Str(rs->Value("PedimentoAduana"))));
        } else {
            item->Set("Quantity", Variant(LinesNormalized(rs->Value("Quantity"))));
        }
        // Covers both branches above: a quantity that normalizes to 0 is charged as one unit.
        if (item->Num("Quantity") == 0) item->Set("Quantity", Variant(1.0));
        item->Set("ProductKey", Variant(Str(rs->Value("ProductKey"))));
        item->Set("Unit", Variant(Str(rs->Value("Unit"))));
        item->Set("Description", Variant(Trim(Str(rs->Value("Description")))));
        item->Set("Comments", Variant(Trim(Str(rs->Value("Comments")))));
        item->Set("CuentaPredial", Variant(Str(rs->Value("CuentaPredial"))));
        item->Set("Cuota", Variant(engine.GetValue(Variant(Str(rs->Value("Cuota"))))));
        item->Set("CuotaIVAsIEPS", Variant(CBool(rs->Value("CuotaIVAsIEPS"))));
    }
    dl->Dispose(rs);
}

// Needs a calculation already fed by `FeedLines`, and `doc.Cliente` already set, as each line
// copies it. Lines keep the calculation's keys, so a 3.2 line can be matched to its source.
void clsDocuments::BuildLines(SalesBatch& batch, clsDocument& doc, IDocCalculator& calc) {
    IHostEngine& engine = *batch.engine;
    const auto& complement = batch.lineComplement;
    auto lines = doc.DocumentItems();
    for (const auto& item : calc.Items()->All()) {
        auto line = lines->Add(item->Key);
        line->DocumentItemID = item->Int("DocumentItemID");
        line->Cliente = doc.Cliente;
        line->ProductID = item->Int("ProductID");
        line->Unit = item->Text("Unit");
        line->ConceptoCuotaIEPS = item->Num("Cuota");
        line->ConceptoCuotaIVASobreIEPS = item->Flag("CuotaIVAsIEPS");
        line->ConceptoCantidad = item->Num("Quantity");
        line->ConceptoUnidadDeMedida = item->Text("Unit");
        // A concept without a unit or product key gets a fixed substitute, "EA" or "NA", rather
        // than an empty text.
        if (line->ConceptoUnidadDeMedida.empty()) line->ConceptoUnidadDeMedida = "EA";
        line->ConceptoCodigo = item->Text("ProductKey");
        if (line->ConceptoCodigo.empty()) line->ConceptoCodigo = "NA";
        line->ConceptoDescription = item->Text("Description");
        line->CoefUnit = item->Num("CoefUnit");
        // Asked of the line itself, after its product and unit have been set above.
        if (line->CoefUnit == 0) line->CoefUnit = line->GetCoefUnit();
        // The comments join the description only under this setting; `ConceptoExComments` holds
        // them separately in either case.
        if (batch.concatComments) line->ConceptoDescription += " " + item->Text("Comments");
        line->ConceptoOpcionesCuentaPredial = item->Text("CuentaPredial");
        line->ConceptoExComments = item->Text("Comments");
        line->ConceptoExPrecioLista =
            Str(Variant(engine.GetValue(item->Get("UnitPrice"), Variant(int32_t{calc.UnitPriceDecimals()}))));
        // Built from the list price already rounded, so that price times quantity agrees with what
        // is shown. With two decimals for both, 10.456 becomes 10.46, and 3 units give 31.38
        // instead of 31.37.
        line->ConceptoExImporteLista = Str(Variant(engine.GetValue(
            Variant(CDbl(Variant(line->ConceptoExPrecioLista)) * item->Num("Quantity")),
            Variant(int32_t{item->AmountDecimals}))));
        // Unit value, amount and discount are the calculation's results, copied without further
        // rounding.
        line->ConceptoValorUnitario = item->UnitValue;
        line->ConceptoImporte = item->Amount;
        line->ConceptoExDescuentoBase = item->DiscountBase;
        line->ConceptoExDescuentoTasa = item->DiscountRate;
        line->ConceptoExDescuentoMonto = item->DiscountAmount;
        // The concept carries its customs entry.
        line->ConceptoNumeroDePedimento = item->Text("PedimentoNumero");
        line->ConceptoFechaDePedimento = item->Text("PedimentoFecha");
        line->ConceptoNombreDeAduana = item->Text("PedimentoAduana");
        // One definition serves all lines of the document; with no XML in it the line's complement
        // is left alone.
        if (!complement.xml.empty()) line->ComplementoConcepto = line->GetComplementoConcepto(complement.id, complement.xml);
        line->ImpuestosTrasladados = item->TransferredTaxes;
        line->ImpuestosRetenidos = item->WithheldTaxes;
    }
}

// The document receives the same collections that are trimmed further down, so removing the
// regional taxes reaches it too.
void clsDocuments::SetTaxesAndTotals(clsDocument& doc, IDocCalculator& calc) {
    auto transferred = calc.TransferredTaxes();
    auto withheld = calc.WithheldTaxes();
    doc.SetImpuestosTrasladados(transferred);
    doc.SetImpuestosRetenidos(withheld);
    doc.TotalesSubTotalBruto = LinesFixed(calc.SubTotal());
    // The gross subtotal precedes the discount and this one follows it: 1000 with a discount of
    // 100 gives "1000.00" and "900.00".
    doc.TotalesSubTotal = LinesFixed(calc.SubTotal() - calc.Discount());
    doc.TotalesDescuentoMonto = LinesFixed(calc.Discount());

    // The document's tax elements are the federal taxes: the regional ones
    // leave the document (not its lines), and its tax totals are the sums of
    // the taxes that stay.
    loader::RemoveLocalTaxEntries(*transferred);
    loader::RemoveLocalTaxEntries(*withheld);
    // Must follow the removal above: with a federal tax of 160 and a regional one of 30, the total
    // is "160.00".
    doc.TotalImpuestosRetenidos = LinesFixed(withheld->TotalAmount());
    doc.TotalImpuestosTrasladados = LinesFixed(transferred->TotalAmount());
    // The calculation's own total, not a sum of the texts above.
    doc.TotalesTotal = LinesFixed(calc.Total());

    // An exempt IVA alone is no transferred tax the layout shows.
    const bool onlyExempt = transferred->Count() == 1 && transferred->Item(Variant(int32_t{1}))->TaxName() == "IVA Exento";
    // A lone "IVA Exento" gives 0, while the same entry beside another tax still counts, giving 2.
    // The count is tested first, so `Item` is not asked for a position in an empty collection.
    doc.CountImpuestosTrasladados = static_cast<int16_t>(transferred->Count() - (onlyExempt ? 1 : 0));
}

} // namespace fiscora
