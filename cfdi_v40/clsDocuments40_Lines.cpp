// What a 4.0 concept has of its own (third parties, import IVA), and the line
// steps the other 4.0 loaders share, over the shared bodies of
// core/load/SalesLoader.h.
#include "cfdi_v40/clsDocuments40.h"

#include "core/common/BatchLookups.h"
#include "model/clsDocumentItem40.h"
#include "model/clsDocumentItems40.h"
#include "model/clsParte33.h"
#include "model/clsPartes33.h"
#include "platform/db/Recordset.h"
#include "platform/engine/DocCalc.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Strings.h"

namespace fiscora {

// Works in two independent halves: the third party's data is read from the database by the id on
// the line, then the import IVA is set from the line's own amount. The sales loader reaches it
// through ConceptExtras, after LineInputs has put the values read here on the line, and passes the
// batch's decimals.
void clsDocuments40::AddThirdPartyAndImportIva(IHostEngine& engine, const clsDocument40& doc, const DocItem& line,
                                               clsDocumentItem40& c, int16_t otherAmountDecimals) {
    auto dl = engine.DataLayer();
    // An id of 0 means the line has no third party, so the query is skipped and
    // InformacionTerceros is not touched.
    const int32_t thirdParty = line.Int("ThirdPartyInformation");
    if (thirdParty != 0) {
        auto tp = dl->GetRecordset(
            "select be.OfficialName,be.CompanyTypeName,bem.OfficialNumber,bem.AddressFiscalZipCode from "
            "orgBusinessEntity be inner join orgBusinessEntityMainInfo bem on "
            "bem.BusinessEntityID=be.BusinessEntityID  where be.BusinessEntityID=" + std::to_string(thirdParty),
            Variant(true));
        // The inner join gives no row for an entity that lacks main info; the concept then goes on
        // without third-party data and no error is raised.
        if (!tp->Eof()) {
            auto terceros = c.InformacionTerceros();
            terceros->RfcACuentaTerceros = CStr(tp->Value("OfficialNumber"));
            terceros->DomicilioFiscalACuentaTerceros = CStr(tp->Value("AddressFiscalZipCode"));
            terceros->NombreACuentaTerceros = CStr(tp->Value("OfficialName"));
            // Only the first three characters are kept, so a company type starting with "601"
            // followed by a description gives "601".
            terceros->RegimenFiscalACuentaTerceros = Left(CStr(tp->Value("CompanyTypeName")), 3);
        }
        dl->Dispose(tp);
    }
    c.IVAImportModified = line.Flag("IVAImportModified");

    // The module's truncation of the import IVA (read once a batch).
    const int16_t module = CInt(
        BatchLookups::Dlookupvalue(engine, "ModuleID", "docDocument", "DocumentID=" + std::to_string(doc.DocumentID)));
    const int16_t truncate = CInt(BatchLookups::Dlookupvalue(
        engine, "Value", "engModuleParameter", "ParameterKey='TruncateIVAImport' AND ModuleID=" + std::to_string(module)));
    const Variant importIva(line.Num("IVAImport"));
    // A modified amount, or a parameter other than 0 or 1, takes the last branch and keeps its
    // decimals. With 2 decimals, an unmodified 12.3456 becomes 12.34 when the parameter is 1 and
    // 12.35 when it is 0.
    if (!c.IVAImportModified && truncate == 1) c.IVAImport = engine.TruncateDouble(importIva, otherAmountDecimals);
    else if (!c.IVAImportModified && truncate == 0)
        c.IVAImport = engine.GetValue(importIva, Variant(static_cast<int32_t>(otherAmountDecimals)));
    else c.IVAImport = engine.GetValue(importIva);
}

// ---- Line steps shared by the loaders ---------------------------------------

void clsDocuments40::DropCustomsDetailsWithoutImport(IHostEngine& engine, int32_t documentId) {
    loader::DropCustomsDetailsWithoutImport(engine, documentId);
}

std::string clsDocuments40::LineRowsSql(IHostEngine& engine, int32_t documentId, const LineRowsFilter& filter) {
    return loader::LineRowsSql(engine, documentId, filter);
}

std::shared_ptr<DocItem> clsDocuments40::AddCalculationLine(DocItems& items, Recordset& row) {
    return loader::AddCalculationLine(items, row);
}

void clsDocuments40::SetLineQuantityAndTexts(IHostEngine& engine, Recordset& row, DocItem& line) {
    loader::SetLineQuantityAndTexts(engine, row, line);
}

void clsDocuments40::SetConceptFromLine(clsDocumentItem40& c, const DocItem& line, bool concatComments,
                                        int32_t lineComplementId, const std::string& lineComplementXml) {
    // The shared body fills the fields common to the versions; the tax object is added after it
    // because it comes from the line's ObjetoImpuesto, which must already be set. The sales hook
    // ConceptExtras sets the same field for its own run.
    loader::SetConceptFromLine(c, line, concatComments, lineComplementId, lineComplementXml);
    c.Concepto_ObjetoImpuesto = line.Text("ObjetoImpuesto");
}

void clsDocuments40::AddSerialNumberParts(IHostEngine& engine, const clsDocument40& doc, clsDocumentItem40& c) {
    loader::AddSerialNumberParts(engine, doc, c);
}

bool clsDocuments40::SetCalculatedTotals(clsDocument40& doc, IDocCalculator& calc) {
    return loader::SetCalculatedTotals(doc, calc);
}

void clsDocuments40::ApplyLocalTaxes(clsDocument40& doc, bool hasLocalTaxes) {
    loader::ApplyLocalTaxes(doc, hasLocalTaxes);
}

} // namespace fiscora
