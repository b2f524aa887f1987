// The 4.0 sales loader: the shared run of core/load/SalesLoader.h with what is
// 4.0's own: the export code and the module's rule that hides payment terms,
// a relation type per related CFDI, the receiver's fiscal postal code and
// regime, the lines' tax object, third parties and import IVA, and the
// choice of definition. The steps the other 4.0 loaders share are the static
// members below, over the shared bodies.
#include "cfdi_v40/clsDocuments40.h"

#include "core/common/BatchLookups.h"
#include "core/common/ThreadSettings.h"
#include "model/clsDateTimeCPs.h"
#include "model/clsDocumentItem40.h"
#include "model/clsDocumentItems40.h"
#include "model/clsDocumentTaxLocals.h"
#include "model/clsParte33.h"
#include "model/clsPartes33.h"
#include "platform/db/Recordset.h"
#include "platform/engine/DocCalc.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"

namespace fiscora {

// The 4.0 hooks of the shared sales loader.
struct Sales40Version {
    using LocalTaxes = clsDocumentTaxLocals;

    static void HeaderExtras(loader::SalesBatch& batch, Recordset& row, clsDocument40& doc) {
        IHostEngine& engine = *batch.engine;
        // Payment terms, unless the document's module hides them. (Asked
        // with the criteria the definition's choice and the lines use, so
        // the batch's kept answer serves all three.)
        const Variant module = BatchLookups::Dlookupvalue(engine, "ModuleID", "docDocument",
                                                          "DocumentID=" + std::to_string(doc.DocumentID));
        const Variant show = BatchLookups::Dlookupvalue(
            engine, "Value", "engModuleParameter",
            "[Section] = 'Componentes' AND [ParameterKey] = 'ShowPaymentTerms' AND [ModuleID] = " +
                std::to_string(CLng(Variant(engine.GetValue(module)))));
        const bool hidden = show.IsString() ? show.AsString() == "0"
                                            : (!show.IsNull() && !show.IsEmpty() && IsNumeric(show) && CDbl(show) == 0);
        if (hidden) doc.CondicionesDePago.clear();
        const double exportId = engine.GetValue(row.Value("ExportID"));
        doc.CFDIExportacion = exportId == 0 ? std::string("01") : Format(Variant(exportId), "00");
    }
    static void StampExtras(Recordset&, clsDocument40&) {}
    static void LoadRelatedCfdi(clsDocument40& doc) { clsDocuments40::LoadRelatedCfdi(doc); }
    static void ReceiverExtras(Recordset& rs, clsDocument40& doc) { clsDocuments40::ReadReceiverFiscalData(rs, doc); }
    static void LineInputs(IHostEngine& engine, Recordset& rs, DocItem& line) {
        auto number = [&](const char* column) { return Variant(engine.GetValue(rs.Value(column))); };
        line.Set("ObjetoImpuesto", Variant(Str(number("ObjetoImpuesto"))));
        line.Set("ThirdPartyInformation", Variant(CLng(number("ThirdPartyInformation"))));
        line.Set("IVAImport", number("IVAImport"));
        line.Set("IVAImportModified", Variant(engine.GetValue(rs.Value("IVAImportModified")) != 0));
    }
    static void ConceptExtras(loader::SalesBatch& batch, clsDocument40& doc, const DocItem& line, clsDocumentItem40& c) {
        c.Concepto_ObjetoImpuesto = line.Text("ObjetoImpuesto");
        clsDocuments40::AddThirdPartyAndImportIva(*batch.engine, doc, line, c, batch.otherAmountDecimals);
    }
    static void ChooseDefinition(loader::SalesBatch& batch, Recordset& row, clsDocument40& doc, bool) {
        clsDocuments40::ChooseDefinition(batch, row, doc);
    }
};

void clsDocuments40::LoadDocuments(std::string& IDs) {
    dateTimeCPs_ = std::make_shared<clsDateTimeCPs>();
    SalesBatch batch;
    batch.dateTimeAt = [this](const std::string& rfc, const std::string& zip) { return GetDateTimeZipCode(rfc, zip); };
    loader::RunSalesLoad<Sales40Version>(*this, IDs, batch);
    dateTimeCPs_.reset();
}

void clsDocuments40::FinishDocument(SalesBatch& batch, Recordset& row, clsDocument40& doc) {
    if (!batch.dateTimeAt)
        batch.dateTimeAt = [this](const std::string& rfc, const std::string& zip) { return GetDateTimeZipCode(rfc, zip); };
    loader::FinishDocument(batch, row, doc);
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
    return loader::LoadCommonHeader(engine, row, doc, calc);
}

} // namespace fiscora
