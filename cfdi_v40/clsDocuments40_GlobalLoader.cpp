// The global-invoice loader (document type 82): invoices to the general
// public that gather a period's tickets. Each selected host document becomes
// one 4.0 document: header with the global information, stored stamp data,
// related CFDI, parties and date of issue (shared with the sales loader), then
// its lines with the tax rows stored for each line, generic concepts, taxes,
// totals and the customer's definition, and the sales loader's finishing.
#include "cfdi_v40/clsDocuments40.h"

#include "core/ThreadSettings.h"
#include "core/modMain.h"
#include "model/clsDocumentItem40.h"
#include "model/clsDocumentItems40.h"
#include "model/clsParte33.h"
#include "model/clsPartes33.h"
#include "platform/db/Recordset.h"
#include "platform/engine/DocCalc.h"
#include "platform/engine/DocTaxes.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"

#include <exception>

namespace fiscora {

namespace {

constexpr long kGlobalError = vberr::ObjectErrorBase + 0x1611;

std::string GlobalLoaderId(int32_t n) { return std::to_string(n); }

Variant Normalized(const Variant& column) {
    Variant v = column;
    return NormalizeNumber(v);
}

// Header, global information and place of issue of a global invoice.
void LoadGlobalHeader(IHostEngine& engine, Recordset& row, clsDocument40& doc, IDocCalculator& calc) {
    auto dl = engine.DataLayer();
    clsDocuments40::LoadCommonHeader(engine, row, doc, calc);
    doc.TipoDeComprobante = "I";  // always an income voucher, whatever the host's type

    // Payment terms: the term's name, else cash.
    if (doc.CondicionesDePago.empty()) doc.CondicionesDePago = "CONTADO";

    // Place of issue: the depot's postal code, else the issuing company's (which must exist).
    if (doc.LugarExpedicion.empty()) {
        const Variant zip = dl->DLookup("AddressFiscalZipCode", "vwOrvanBusinessEntityMainInfoList",
                                        "ID=" + GlobalLoaderId(engine.OwnedBusinessEntityID()));
        if (zip.IsNull() || zip.IsEmpty())
            RaiseError(kGlobalError, "La empresa emisora no tiene código postal fiscal (documento " +
                                         GlobalLoaderId(doc.DocumentID) + ")");
        doc.LugarExpedicion = CStr(zip);
    }
    doc.TipoDeComprobanteNombre = doc.GetTipoDeComprobante();
    doc.CFDIExportacion.clear();  // a global invoice carries no export code
    const Variant cancelledOn = row.Value("CancelledOn");
    if (!cancelledOn.IsNull()) doc.CancelledOn = cancelledOn;

    // Global information: periodicity and months as stored; the year a 16-bit number.
    doc.Periodicidad_InfoGlobal = Str(row.Value("PeriodicityGlobalInfoID"));
    doc.Meses_InfoGlobal = Str(row.Value("MonthGlobalInfoID"));
    const Variant year = row.Value("YearGlobalInfo");
    if (year.IsNull() || year.IsEmpty() || !IsNumeric(year))
        RaiseError(kGlobalError, "El documento " + GlobalLoaderId(doc.DocumentID) + " no tiene el año de la información global");
    doc.Anio_InfoGlobal = CInt(year);
}

// A line's stored tax rows into its calculation line, with the fictitious
// 16 % IVA entry for a line taxed with IVA over IEPS that holds no IVA row.
void FeedLineTaxes(IHostEngine& engine, clsDocument40& doc, DocItem& line, const std::string& itemId) {
    auto dl = engine.DataLayer();
    bool hasIva = false;
    bool ivaOverIeps = false;
    auto taxes = line.TaxLines();
    auto rs = dl->GetRecordset("SELECT * FROM docDocumentItemTax WHERE DocumentItemID=" + itemId);
    for (; !rs->Eof(); rs->MoveNext()) {
        const std::string key = "ID" + Str(rs->Value("ID"));
        auto e = taxes->Add(key);
        e->Set("BaseAmount", Normalized(rs->Value("BaseAmount")));
        e->Set("DocumentID", Variant(doc.DocumentID));
        e->Set("DocumentItemID", rs->Value("DocumentItemID"));
        e->Set("ID", rs->Value("ID"));
        e->Set("IVASobreIEPS", Normalized(rs->Value("IVASobreIEPS")));
        e->Set("Key", Variant(key));
        e->Set("TaxAmount", Normalized(rs->Value("TaxAmount")));
        e->Set("TaxItemName", Variant(Str(rs->Value("TaxItemName"))));
        e->Set("TaxName", Variant(Str(rs->Value("TaxName"))));
        e->Set("TaxPerc", Normalized(rs->Value("TaxPerc")));
        e->Set("TaxTypeID", Normalized(rs->Value("TaxTypeID")));
        e->Set("TotalIEPS", Normalized(rs->Value("TotalIEPS")));
        e->Set("TotalIVA", Normalized(rs->Value("TotalIVA")));
        if (e->Num("TaxTypeID") == 3) hasIva = true;
        ivaOverIeps = e->Num("IVASobreIEPS") != 0;  // the line's last row decides
    }
    dl->Dispose(rs);
    if (!hasIva && ivaOverIeps) {
        auto e = taxes->Add("IVA16Ficticio");
        e->Set("BaseAmount", Variant(0.0));
        e->Set("DocumentID", Variant(doc.DocumentID));
        e->Set("DocumentItemID", Variant(line.Int("DocumentItemID")));
        e->Set("ID", Variant(int32_t{0}));
        e->Set("IVASobreIEPS", Variant(0.0));
        e->Set("Key", Variant("IVA16Ficticio"));
        e->Set("TaxAmount", Variant(0.0));
        e->Set("TaxItemName", Variant("IVA"));
        e->Set("TaxName", Variant("IVA 16%"));
        e->Set("TaxPerc", Variant(0.16));
        e->Set("TaxTypeID", Variant(int32_t{3}));
        e->Set("TotalIEPS", Variant(0.0));
        e->Set("TotalIVA", Variant(0.0));
    }
}

// The document's line rows into the calculation, with a progress window for
// documents of more than 100 lines.
void FeedGlobalLines(IHostEngine& engine, clsDocument40& doc, IDocCalculator& calc) {
    auto dl = engine.DataLayer();
    clsDocuments40::DropCustomsDetailsWithoutImport(engine, doc.DocumentID);
    // Every line of the document whose total is not 0.
    auto rs = dl->GetRecordset(clsDocuments40::LineRowsSql(engine, doc.DocumentID, {}), Variant(true), Variant(true));
    const long count = rs->RecordCount();
    const bool progress = count > 100;
    if (progress)
        engine.ShowFrmStatusActivity("Timbrado Factura No." + doc.Folio, "Cargando información...", count, false);
    auto items = calc.Items();
    long counter = 0;
    for (; !rs->Eof(); rs->MoveNext()) {
        if (progress) {
            ++counter;
            if (counter % 100 == 0 || counter >= count) {
                bool cancel = false;  // a load is not stopped from the window
                engine.UpdateStatusActivity(std::to_string(counter) + " de " + std::to_string(count) + ": " +
                                                Trim(Str(rs->Value("Description"))),
                                            counter, cancel);
            }
        }
        auto line = clsDocuments40::AddCalculationLine(*items, *rs);
        auto number = [&](const char* column) { return engine.GetValue(rs->Value(column)); };
        line->Set("DocumentItemID", Variant(CLng(rs->Value("DocumentItemID"))));
        line->Set("UnitPrice", Variant(number("UnitPrice")));
        line->Set("ApplyGlobalDiscount", Variant(true));
        line->Set("ProductID", Variant(int32_t{0}));
        line->Set("DiscountPerc", Variant(number("DiscountPerc")));
        line->Set("GlobalDiscountPerc", Variant(number("DiscountPerc")));
        line->Set("GlobalDiscountProduct",
                  Variant(number("Quantity") * number("UnitPrice") * number("DiscountPerc")));
        line->Set("TaxTypeID", Variant(int32_t{0}));
        line->Set("CostPrice", Variant(number("CostPrice")));
        line->Set("IEPSAmount", Variant(0.0));
        line->Set("IEPSPerc", Variant(0.0));
        line->Set("CoefUnit", Variant(1.0));
        line->Set("ObjetoImpuesto", Variant(Str(Variant(number("ObjetoImpuesto")))));
        clsDocuments40::SetLineQuantityAndTexts(engine, *rs, *line);

        FeedLineTaxes(engine, doc, *line, Str(rs->Value("DocumentItemID")));
    }
    dl->Dispose(rs);

    calc.SetDocumentID(doc.DocumentID);
    calc.CalculateForVersion("4.0");
    if (progress) engine.CloseFrmStatusActivity();
}

// The computed lines as generic concepts of a sale to the general public,
// each with its serial numbers as parts; then the document's taxes and totals.
// True when the document has local taxes.
bool BuildGlobalConcepts(IHostEngine& engine, clsDocument40& doc, IDocCalculator& calc, bool concatComments,
                         int32_t lineComplementId, const std::string& lineComplementXml) {
    auto concepts = doc.DocumentItems();
    for (const auto& line : calc.Items()->All()) {
        auto c = concepts->Add(line->Key);
        clsDocuments40::SetConceptFromLine(*c, *line, concatComments, lineComplementId, lineComplementXml);
        c->Concepto_ClaveProdServ = "01010101";
        c->Concepto_ClaveUnidad = "ACT";
        clsDocuments40::AddSerialNumberParts(engine, doc, *c);
    }
    return clsDocuments40::SetCalculatedTotals(doc, calc);
}

// The customer's addenda or complement definition, else the module's default
// complement, with the namespaces it needs.
void ChooseGlobalDefinition(IHostEngine& engine, Recordset& row, clsDocument40& doc) {
    doc.AddendaDefinicionID = CLng(Variant(engine.GetValue(engine.Dlookupvalue(
        "AddendaDefinicionID", "orgCustomer",
        "BusinessEntityID=" + GlobalLoaderId(CLng(row.Value("BusinessEntityID"))) +
            " AND OwnedBusinessEntityID=" + GlobalLoaderId(engine.OwnedBusinessEntityID())))));
    if (doc.AddendaDefinicionID == 0) {
        const int32_t module = CLng(Variant(
            engine.GetValue(engine.Dlookupvalue("ModuleID", "docDocument", "DocumentID=" + GlobalLoaderId(doc.DocumentID)))));
        doc.AddendaDefinicionID = CLng(Variant(
            engine.GetValue(engine.Dlookupvalue("DefaultComplementoID", "engDRLGridProperties", "ModuleID=" + GlobalLoaderId(module)))));
    }
    if (doc.AddendaDefinicionID > 0) clsDocuments40::AddDefinitionNamespaces(engine, doc, doc.AddendaDefinicionID);
}

} // namespace

void clsDocuments40::LoadGlobalizeInvoices(std::string& IDs) {
    if (IDs.empty()) return;

    RespuestaError.clear();
    SalesBatch batch;
    batch.showProgress = false;  // this loader has no batch window
    // A global invoice's XML is built once: its time of issue is the one its
    // own date-time query gave, even when two invoices come out alike.
    batch.retimeRepeatedXml = false;
    std::shared_ptr<clsDocument40> current;
    try {
        batch.engine = RequireQuindleLib();
        IHostEngine& engine = *batch.engine;
        const std::string missing = CheckIdList(IDs, "docDocument", "DocumentID");

        auto context = NewCalcContext(batch.engine);
        batch.concatComments = engine.GetValue(engine.GetDefaultValue("CFDConcatDescriptionAndComments")) != 0;

        auto dl = engine.DataLayer();
        auto rs = dl->GetRecordset("SELECT * FROM docDocument WHERE DocumentID in(" + IDs + ")");
        for (; !rs->Eof(); rs->MoveNext()) {
            auto calc = LoadCalculator(engine, *context, *rs, batch.profile);
            current = Add("ID" + std::to_string(CLng(rs->Value("DocumentID"))));
            clsDocument40& doc = *current;
            LoadGlobalHeader(engine, *rs, doc, *calc);
            LoadStoredStampData(doc, doc.DocumentID);
            LoadRelatedCfdi(doc);
            LoadIssuer(doc, CLng(rs->Value("OwnedBusinessEntityID")), batch.profile);

            // Time of issue from the document's own query, unless it goes again with its stored XML.
            if (!(doc.CFDStatusID == 2 && !doc.CFDFileXML.empty())) {
                std::string zip = doc.LugarExpedicion;
                batch.timeOfIssue = doc.GetDateTimeZipCode(zip);
            }
            doc.Fecha = IssueDate(rs->Value("DateDocument"), batch.timeOfIssue);
            LoadReceiver(doc, CLng(rs->Value("BusinessEntityID")));

            const auto definition = loader::LoadLineComplementDefinition(engine, doc.DocumentID);
            batch.lineComplementId = definition.id;
            batch.lineComplementXml = definition.xml;
            FeedGlobalLines(engine, doc, *calc);
            const bool hasLocalTaxes = BuildGlobalConcepts(engine, doc, *calc, batch.concatComments,
                                                           batch.lineComplementId, batch.lineComplementXml);
            ApplyLocalTaxes(doc, hasLocalTaxes);
            ChooseGlobalDefinition(engine, *rs, doc);
            FinishDocument(batch, *rs, doc);
            current.reset();
        }
        dl->Dispose(rs);
        ReportMissingIds(missing, true);
    } catch (const std::exception& e) {
        // The batch ends here, but the failure is not lost: the document being
        // filled and the collection say what went wrong.
        const std::string message = e.what();
        if (current) MarkFailed(*current, message);
        ReportFailure(message, true);
    }
}

} // namespace fiscora
