// A sales document's lines: the host's line rows handed to its calculation
// library (one calculation line per customs detail), then the computed lines
// turned into the document's concepts with their keys, third parties, import
// IVA, per-line complement and parts, and the document's taxes and totals.
// The steps the other loaders share (line query, calculation line, quantity,
// concept from a computed line, serial-number parts, totals) are the static
// members at the end.
#include "cfdi_v40/clsDocuments40.h"

#include "cfdi_v40/LoaderProgress.h"

#include "core/modMain.h"
#include "model/clsDocumentItem40.h"
#include "model/clsDocumentItems40.h"
#include "model/clsDocumentTaxLocal.h"
#include "model/clsDocumentTaxLocals.h"
#include "model/clsParte33.h"
#include "model/clsPartes33.h"
#include "platform/db/Recordset.h"
#include "platform/engine/DocCalc.h"
#include "platform/engine/DocTaxes.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"

namespace fiscora {

namespace {

constexpr long kLinesError = vberr::ObjectErrorBase + 0x1603;

std::string LinesId(int32_t n) { return std::to_string(n); }

// A 15-digit customs number in its written form "NN  NN  NNNN  NNNNNNN".
std::string CustomsNumber(const Variant& clave) {
    const std::string digits = Replace(Str(clave), " ", "");
    if (Len(digits) != 15) return {};
    return Mid(digits, 1, 2) + "  " + Mid(digits, 3, 2) + "  " + Mid(digits, 5, 4) + "  " + Mid(digits, 9, 7);
}

// Removes the local tax entries of a tax collection, last position first.
void RemoveLocalEntries(DocTaxes& taxes) {
    const int32_t n = taxes.Count();
    for (int32_t i = n; i >= 1; --i) {
        auto entry = taxes.Item(Variant(i));
        if (entry->RegionalTaxID() > 0) taxes.Remove(Variant(entry->Key()));
    }
}

} // namespace

std::shared_ptr<clsDocumentTaxLocals> clsDocuments40::FeedLines(SalesBatch& batch, clsDocument40& doc,
                                                                 IDocCalculator& calc) {
    IHostEngine& engine = *batch.engine;
    auto dl = engine.DataLayer();

    DropCustomsDetailsWithoutImport(engine, doc.DocumentID);
    // A transfer takes every line; other documents the lines of their own kind
    // (consignment notes apart) whose total is not 0.
    LineRowsFilter filter;
    filter.keepZeroTotals = doc.DocumentType == 44;
    if (doc.DocumentType != 44) filter.consignmentFlag = dl->DBEngine() == 0 ? "False" : "0";

    auto rs = dl->GetRecordset(LineRowsSql(engine, doc.DocumentID, filter), Variant(true), Variant(true));
    LoaderProgress progress(engine, LoaderProgress::Bar::Lines, batch.showProgress, rs->RecordCount());
    auto items = calc.Items();
    for (; !rs->Eof(); rs->MoveNext()) {
        progress.Step([&] { return Trim(Str(rs->Value("Description"))); });
        auto line = AddCalculationLine(*items, *rs);
        auto number = [&](const char* column) { return Variant(engine.GetValue(rs->Value(column))); };
        line->Set("DocumentItemID", Variant(CLng(rs->Value("DocumentItemID"))));
        line->Set("UnitPrice", number("UnitPrice"));
        line->Set("ApplyGlobalDiscount", Variant(CBool(rs->Value("ApplyGlobalDiscount"))));
        line->Set("ProductID", Variant(CLng(number("ProductID"))));
        line->Set("DiscountPerc", number("DiscountPerc"));
        line->Set("TaxTypeID", Variant(CLng(number("TaxTypeID"))));
        line->Set("CostPrice", number("CostPrice"));
        line->Set("IEPSAmount", number("IEPSAmount"));
        line->Set("IEPSPerc", number("IEPSPerc"));
        line->Set("CoefUnit", number("CoefUnit"));
        line->Set("IVABase", number("IVABase"));
        line->Set("ObjetoImpuesto", Variant(Str(number("ObjetoImpuesto"))));
        line->Set("ThirdPartyInformation", Variant(CLng(number("ThirdPartyInformation"))));
        line->Set("IVAImport", number("IVAImport"));
        line->Set("IVAImportModified", Variant(engine.GetValue(rs->Value("IVAImportModified")) != 0));
        if (line->Num("CoefUnit") == 0) line->Set("CoefUnit", Variant(line->DefaultCoefUnit()));
        SetLineQuantityAndTexts(engine, *rs, *line);
        line->Set("CuentaPredial", Variant(Str(rs->Value("CuentaPredial"))));
    }
    dl->Dispose(rs);

    auto localTaxes = std::make_shared<clsDocumentTaxLocals>();
    localTaxes->Load(doc.DocumentID);
    auto hostLocal = calc.LocalTaxes();
    hostLocal->Clear();
    for (const auto& tax : *localTaxes) {
        auto e = hostLocal->Add(tax->Key);
        e->Set("BaseAmount", Variant(tax->BaseAmount));
        e->Set("BaseAmountConceptID", Variant(tax->BaseAmountConceptID));
        e->Set("DocumentID", Variant(tax->DocumentID));
        e->Set("ID", Variant(tax->ID));
        e->Set("Key", Variant(tax->Key));
        e->Set("TaxAmount", Variant(tax->TaxAmount));
        e->Set("TaxName", Variant(tax->TaxName));
        e->Set("TaxOrder", Variant(tax->TaxOrder));
        e->Set("TaxPerc", Variant(tax->TaxPerc));
        e->Set("TaxTypeTRID", Variant(tax->TaxTypeTRID));
    }
    return localTaxes;
}

bool clsDocuments40::BuildConcepts(SalesBatch& batch, clsDocument40& doc, IDocCalculator& calc,
                                   const clsDocumentTaxLocals& localTaxes) {
    IHostEngine& engine = *batch.engine;
    auto dl = engine.DataLayer();
    calc.Calculate(localTaxes.Count() == 0);

    auto lines = calc.Items();
    LoaderProgress progress(engine, LoaderProgress::Bar::Lines, batch.showProgress, lines->Count());
    auto concepts = doc.DocumentItems();
    for (const auto& line : lines->All()) {
        progress.Step([&] { return line->Text("Description"); });

        auto c = concepts->Add(line->Key);
        SetConceptFromLine(*c, *line, batch.concatComments, batch.lineComplementId, batch.lineComplementXml);
        const std::string product = LinesId(c->ProductID);
        const std::string item = LinesId(c->DocumentItemID);
        c->Concepto_ClaveProdServ = Str(dl->DLookup("ClaveProdServ", "orgProduct", "ProductID=" + product));
        c->Concepto_ClaveUnidad = Str(dl->DLookup("ClaveUnidad", "docDocumentItem", "DocumentItemID=" + item));
        if (c->Concepto_Unidad.empty()) c->Concepto_Unidad = Str(dl->DLookup("Unit", "orgProduct", "ProductID=" + product));
        if (c->Concepto_ClaveUnidad.empty())
            c->Concepto_ClaveUnidad = Str(dl->DLookup("ClaveUnidad", "orgProduct", "ProductID=" + product));

        // A line sold on another taxpayer's account.
        const int32_t thirdParty = line->Int("ThirdPartyInformation");
        if (thirdParty != 0) {
            auto tp = dl->GetRecordset(
                "select be.OfficialName,be.CompanyTypeName,bem.OfficialNumber,bem.AddressFiscalZipCode from "
                "orgBusinessEntity be inner join orgBusinessEntityMainInfo bem on "
                "bem.BusinessEntityID=be.BusinessEntityID  where be.BusinessEntityID=" + LinesId(thirdParty),
                Variant(true));
            if (!tp->Eof()) {
                auto terceros = c->InformacionTerceros();
                terceros->RfcACuentaTerceros = CStr(tp->Value("OfficialNumber"));
                terceros->DomicilioFiscalACuentaTerceros = CStr(tp->Value("AddressFiscalZipCode"));
                terceros->NombreACuentaTerceros = CStr(tp->Value("OfficialName"));
                terceros->RegimenFiscalACuentaTerceros = Left(CStr(tp->Value("CompanyTypeName")), 3);
            }
            dl->Dispose(tp);
        }
        c->IVAImportModified = line->Flag("IVAImportModified");

        // The module's truncation of the import IVA, read for every line.
        const int16_t module = CInt(engine.Dlookupvalue("ModuleID", "docDocument", "DocumentID=" + LinesId(doc.DocumentID)));
        const int16_t truncate = CInt(engine.Dlookupvalue(
            "Value", "engModuleParameter", "ParameterKey='TruncateIVAImport' AND ModuleID=" + std::to_string(module)));
        const Variant importIva(line->Num("IVAImport"));
        const int decimals = batch.otherAmountDecimals;
        if (!c->IVAImportModified && truncate == 1) c->IVAImport = engine.TruncateDouble(importIva, decimals);
        else if (!c->IVAImportModified && truncate == 0)
            c->IVAImport = engine.GetValue(importIva, Variant(static_cast<int32_t>(decimals)));
        else c->IVAImport = engine.GetValue(importIva);

        // Parts: the product's components when it lists them in the XML ...
        auto parts = c->Partes();
        double running = 0;
        if (engine.GetValue(engine.Dlookupvalue("DesglosarPartesEnXML", "orgProduct", "ProductID=" + product)) != 0) {
            auto rs = dl->GetRecordset(
                "SELECT orgProductComponent.ProductID, orgProductComponent.ProductComponentID, "
                "orgProductComponent.Quantity, orgProduct.ProductKey, orgProductComponent.Unit, "
                "orgProductComponent.Description, orgProductComponent.UnitPrice, orgProduct.ClaveProdServ"
                " FROM orgProductComponent INNER JOIN orgProduct ON orgProductComponent.ComponentProductID = "
                "orgProduct.ProductID "
                " WHERE orgProductComponent.ProductID=" + product);
            for (; !rs->Eof(); rs->MoveNext()) {
                auto part = parts->Add("ID" + Str(rs->Value("ProductComponentID")));
                part->ClaveProdServ = Str(rs->Value("ClaveProdServ"));
                part->NoIdentificacion = Str(rs->Value("ProductKey"));
                part->Cantidad = Str(Variant(engine.GetValue(rs->Value("Quantity"), Variant(int32_t{6}))));
                part->Unidad = Str(rs->Value("Unit"));
                part->Description = Str(rs->Value("Description"));
                part->ValorUnitario =
                    engine.GetValue(rs->Value("UnitPrice"), Variant(static_cast<int32_t>(doc.NumDecimalesConceptos)));
                part->Importe = CDbl(Variant(part->Cantidad)) * part->ValorUnitario;
                running += part->Importe;
            }
            dl->Dispose(rs);
            // Each part's share of the concept's unit value.
            for (const auto& part : *parts) {
                const double quantity = CDbl(Variant(part->Cantidad));
                if (running != 0) {
                    if (quantity == 0)
                        RaiseError(kLinesError, "El componente " + part->NoIdentificacion + " del producto " +
                                                    c->Concepto_NoIdentificacion + " no tiene cantidad");
                    const double share = part->Importe / running;
                    part->ValorUnitario = share * c->Concepto_ValorUnitario / quantity;
                    part->Importe = quantity * part->ValorUnitario;
                } else {
                    part->ValorUnitario = 0;
                    part->Importe = 0;
                }
            }
        }
        // ... else the line's serial numbers.
        if (parts->Count() == 0) AddSerialNumberParts(engine, doc, *c);
    }
    return SetCalculatedTotals(doc, calc);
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
    if (engine.GetValue(row.Value("PedimentoCantidad")) > 0) {
        line.Set("Quantity", Variant(engine.GetValue(row.Value("PedimentoCantidad"), Variant(int32_t{6}))));
        const std::string customs = CustomsNumber(row.Value("ClavePedimento"));
        if (!customs.empty()) line.Set("NumeroPedimento", Variant(customs));
    } else {
        Variant quantity = row.Value("Quantity");
        line.Set("Quantity", NormalizeNumber(quantity, Variant(int32_t{6}), ""));
    }
    if (line.Num("Quantity") == 0) line.Set("Quantity", Variant(1.0));
    line.Set("ProductKey", Variant(Str(row.Value("ProductKey"))));
    line.Set("Unit", Variant(Str(row.Value("Unit"))));
    line.Set("Description", Variant(Trim(Str(row.Value("Description")))));
    line.Set("Comments", Variant(Trim(Str(row.Value("Comments")))));
}

void clsDocuments40::SetConceptFromLine(clsDocumentItem40& c, const DocItem& line, bool concatComments,
                                        int32_t lineComplementId, const std::string& lineComplementXml) {
    c.DocumentItemID = line.Int("DocumentItemID");
    c.ProductID = line.Int("ProductID");
    c.Concepto_Cantidad = Str(Variant(line.Num("Quantity")));
    c.Concepto_NoIdentificacion = line.Text("ProductKey");
    c.Concepto_Unidad = line.Text("Unit");
    c.Concepto_Description = line.Text("Description");
    if (concatComments) c.Concepto_Description = line.Text("Description") + " " + line.Text("Comments");
    c.CoefUnit = line.Num("CoefUnit");
    c.Concepto_ObjetoImpuesto = line.Text("ObjetoImpuesto");
    c.Concepto_InformacionAduanera_NumeroPedimento = line.Text("NumeroPedimento");
    c.Concepto_CuentaPredial_Numero = line.Text("CuentaPredial");
    if (!lineComplementXml.empty())
        c.Concepto_ComplementoConcepto = c.GetComplementoConcepto(lineComplementId, lineComplementXml);
    c.SetImpuestosTrasladados(line.TransferredTaxes ? line.TransferredTaxes : NewDocTaxes());
    c.SetImpuestosRetenidos(line.WithheldTaxes ? line.WithheldTaxes : NewDocTaxes());
    c.Concepto_ValorUnitario = line.UnitValue;
    c.Concepto_Importe = line.Amount;
    c.Concepto_DescuentoMonto = line.DiscountAmount;
    c.Concepto_DescuentoBase = line.DiscountBase;
    c.Concepto_DescuentoTasa = line.DiscountRate;
}

void clsDocuments40::AddSerialNumberParts(IHostEngine& engine, const clsDocument40& doc, clsDocumentItem40& c) {
    auto dl = engine.DataLayer();
    auto parts = c.Partes();
    auto rs = dl->GetRecordset(
        "SELECT SerialNumber From docDocumentSerialNumber WHERE SerialNumber is not null AND DeletedOn Is Null "
        "AND CancelledOn Is Null AND DocumentID=" + LinesId(doc.DocumentID) + " AND DocumentItemID=" + LinesId(c.DocumentItemID));
    for (; !rs->Eof(); rs->MoveNext()) {
        const std::string key = "ID" + Str(rs->Value("SerialNumber"));
        auto part = parts->Item(Variant(key));
        if (!part) part = parts->Add(key);
        part->ClaveProdServ = c.Concepto_ClaveProdServ;
        part->NoIdentificacion = Str(rs->Value("SerialNumber"));
        const double quantity = engine.GetValue(Variant(part->Cantidad)) + 1;
        part->Cantidad = Str(Variant(quantity));
        part->Unidad = c.Concepto_Unidad;
        part->Description = c.Concepto_Description;
        part->ValorUnitario = engine.GetValue(Variant(c.Concepto_ValorUnitario),
                                              Variant(static_cast<int32_t>(doc.NumDecimalesConceptos)));
        // A number repeated on several rows counts them: its amount follows the count.
        part->Importe = quantity * part->ValorUnitario;
    }
    dl->Dispose(rs);
}

bool clsDocuments40::SetCalculatedTotals(clsDocument40& doc, IDocCalculator& calc) {
    auto transferred = calc.TransferredTaxes();
    auto withheld = calc.WithheldTaxes();
    doc.SetImpuestosTrasladados(transferred);
    doc.SetImpuestosRetenidos(withheld);
    doc.SubTotal = calc.SubTotal();
    doc.Descuento = calc.Discount();
    doc.TotalTrasladosLocal = transferred->LocalTotal();
    doc.TotalRetencionesLocal = withheld->LocalTotal();
    doc.Total = calc.Total();
    return transferred->LocalTotal() > 0 || withheld->LocalTotal() > 0;
}

void clsDocuments40::ApplyLocalTaxes(clsDocument40& doc, bool hasLocalTaxes) {
    if (hasLocalTaxes) doc.Complemento = doc.GetComplemento("ImpuestosLocales");
    RemoveLocalEntries(*doc.ImpuestosTrasladados());
    RemoveLocalEntries(*doc.ImpuestosRetenidos());
    for (const auto& c : *doc.DocumentItems()) {
        RemoveLocalEntries(*c->ImpuestosTrasladados());
        RemoveLocalEntries(*c->ImpuestosRetenidos());
    }
}

} // namespace fiscora
