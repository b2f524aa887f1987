// The sales loader's batch frame: the id list, the settings read once per
// batch, the document query, the progress window, the per-document steps in
// their order, the document header and the end of the batch or its failure.
#include "cfdi_v40/clsDocuments40.h"

#include "cfdi_v40/LoaderProgress.h"
#include "core/ThreadSettings.h"
#include "model/clsDateTimeCPs.h"
#include "model/clsDocumentTaxLocals.h"
#include "platform/db/Recordset.h"
#include "platform/engine/DocCalc.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"

#include <exception>

namespace fiscora {

void clsDocuments40::LoadDocuments(std::string& IDs) {
    dateTimeCPs_ = std::make_shared<clsDateTimeCPs>();
    if (IDs.empty()) return;

    const bool silent = Settings().gSDKMode;
    RespuestaError.clear();
    SalesBatch batch;
    batch.showProgress = !silent;
    std::shared_ptr<clsDocument40> current;
    LoaderProgress window;
    try {
        batch.engine = RequireQuindleLib();
        IHostEngine& engine = *batch.engine;
        const std::string missing = CheckIdList(IDs, "docDocument", "DocumentID");

        auto context = NewCalcContext(batch.engine);
        batch.otherAmountDecimals = CInt(Variant(engine.GetValue(engine.GetDefaultValue("DecimalsOtherAmount"))));
        batch.concatComments = engine.GetValue(engine.GetDefaultValue("CFDConcatDescriptionAndComments")) != 0;

        auto dl = engine.DataLayer();
        auto rs = dl->GetRecordset("SELECT * FROM docDocument WHERE DocumentID in(" + IDs + ")", Variant(true),
                                   Variant(true));
        window = LoaderProgress(engine, LoaderProgress::Bar::Documents, batch.showProgress, rs->RecordCount());
        for (; !rs->Eof(); rs->MoveNext()) {
            window.Step([&] { return "Factura No." + Str(rs->Value("FolioPrefix")) + Str(rs->Value("Folio")); });
            auto calc = LoadCalculator(engine, *context, *rs, batch.profile);
            current = Add("ID" + std::to_string(CLng(rs->Value("DocumentID"))));
            LoadSalesDocument(batch, *rs, *current, *calc);
            current.reset();
        }
        dl->Dispose(rs);
        dateTimeCPs_.reset();
        window.Close();
        ReportMissingIds(missing, !silent);
    } catch (const std::exception& e) {
        const std::string message = e.what();
        if (current) MarkFailed(*current, message);
        window.CloseAfterFailure();
        ReportFailure(message, !silent);
    }
}

void clsDocuments40::LoadSalesDocument(SalesBatch& batch, Recordset& row, clsDocument40& doc, IDocCalculator& calc) {
    LoadHeader(batch, row, doc, calc);
    LoadStoredStampData(doc, doc.DocumentID);
    LoadRelatedCfdi(doc);
    LoadIssuer(doc, CLng(row.Value("OwnedBusinessEntityID")), batch.profile);
    LoadIssueDate(batch, row, doc);
    LoadReceiver(doc, CLng(row.Value("BusinessEntityID")));
    LoadLineComplementDefinition(batch, doc);
    auto localTaxes = FeedLines(batch, doc, calc);
    const bool hasLocalTaxes = BuildConcepts(batch, doc, calc, *localTaxes);
    ApplyLocalTaxes(doc, hasLocalTaxes);
    ChooseDefinition(batch, row, doc);
    FinishDocument(batch, row, doc);
}

void clsDocuments40::LoadHeader(SalesBatch& batch, Recordset& row, clsDocument40& doc, IDocCalculator& calc) {
    IHostEngine& engine = *batch.engine;
    auto dl = engine.DataLayer();

    const int32_t term = LoadCommonHeader(engine, row, doc, calc);
    doc.TipoDeComprobante = doc.DocumentType == 44 ? "T" : doc.DocumentType == 6 ? "E" : "I";

    // Payment terms, unless the document's module hides them.
    const Variant module = engine.Dlookupvalue("ModuleID", "docDocument", "[DocumentID] = " + std::to_string(doc.DocumentID));
    const Variant show = engine.Dlookupvalue(
        "Value", "engModuleParameter",
        "[Section] = 'Componentes' AND [ParameterKey] = 'ShowPaymentTerms' AND [ModuleID] = " +
            std::to_string(CLng(Variant(engine.GetValue(module)))));
    const bool hidden = show.IsString() ? show.AsString() == "0"
                                        : (!show.IsNull() && !show.IsEmpty() && IsNumeric(show) && CDbl(show) == 0);
    if (hidden || term == 0) doc.CondicionesDePago.clear();

    // Place of issue: the depot's postal code, else the issuing company's.
    if (doc.LugarExpedicion.empty())
        doc.LugarExpedicion = Str(dl->DLookup("AddressFiscalZipCode", "vwOrvanBusinessEntityMainInfoList",
                                              "ID=" + std::to_string(engine.OwnedBusinessEntityID())));

    doc.TipoDeComprobanteNombre = doc.GetTipoDeComprobante();
    const double exportId = engine.GetValue(row.Value("ExportID"));
    doc.CFDIExportacion = exportId == 0 ? std::string("01") : Format(Variant(exportId), "00");
    const Variant cancelledOn = row.Value("CancelledOn");
    if (!cancelledOn.IsNull()) doc.CancelledOn = cancelledOn;
}

// ---- Steps shared by the loaders of priced documents ------------------------

std::shared_ptr<IDocContext> clsDocuments40::NewCalcContext(const std::shared_ptr<IHostEngine>& engine) {
    return loader::NewCalcContext(engine);
}

std::shared_ptr<IDocCalculator> clsDocuments40::LoadCalculator(IHostEngine& engine, IDocContext& context, Recordset& row,
                                                               const LoaderProfile& profile) {
    return loader::LoadCalculator(engine, context, row, profile.calcVersion);
}

int32_t clsDocuments40::LoadCommonHeader(IHostEngine& engine, Recordset& row, clsDocument40& doc, IDocCalculator& calc) {
    auto dl = engine.DataLayer();
    doc.DocumentID = CLng(row.Value("DocumentID"));
    doc.DocumentType = CLng(row.Value("DocumentTypeID"));
    doc.businessEntityID = CLng(row.Value("BusinessEntityID"));
    doc.Serie = Str(row.Value("FolioPrefix"));
    doc.Folio = Str(row.Value("Folio"));
    doc.Sello.clear();
    doc.NoCertificado.clear();
    doc.Certificado.clear();
    doc.Descuento = engine.GetValue(row.Value("TotalDiscount"));
    doc.SubTotal = engine.GetValue(row.Value("SubTotal"));
    doc.Total = engine.GetValue(row.Value("Total"));

    int32_t currencyId = CLng(Variant(engine.GetValue(row.Value("CurrencyID"))));
    if (currencyId == 0) currencyId = 3;
    doc.Moneda = Str(dl->DLookup("IntlSymbol", "engRefCurrency", "CurrencyID=" + std::to_string(currencyId)));
    doc.NumDecimalesMoneda = calc.CurrencyDecimals();
    doc.NumDecimalesPUnitario = calc.UnitPriceDecimals();
    doc.NumDecimalesConceptos = calc.ConceptDecimals();
    doc.TipoCambio = engine.GetValue(row.Value("Rate"));
    if (doc.TipoCambio == 0) doc.TipoCambio = 1;

    const int32_t term = CLng(Variant(engine.GetValue(row.Value("PaymentTermID"))));
    if (term > 0)
        doc.CondicionesDePago =
            Str(dl->DLookup("PaymentTermName", "engPaymentTerm", "PaymentTermID=" + std::to_string(term)));

    const int32_t depot = CLng(Variant(engine.GetValue(row.Value("DepotID"))));
    if (depot > 0) {
        const int32_t address = CLng(Variant(engine.GetValue(
            engine.Dlookupvalue("AddressDetailID", "orgDepot", "DeletedOn is Null AND DepotID=" + std::to_string(depot)))));
        if (address > 0)
            doc.LugarExpedicion =
                Str(dl->DLookup("ZipCode", "orgAddressDetail", "AddressDetailID=" + std::to_string(address)));
    }
    return term;
}

} // namespace fiscora
