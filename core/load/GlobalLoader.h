#pragma once
// The global-invoice loader (document type 82) of the versions whose lines the
// host's calculation prices (4.0 and 3.3): invoices to the general public that
// gather a period's tickets. One body over the version's document class, with
// the version's differences as a `GlobalProfile` and a few hooks.
//
// A document is loaded in this order: header (always an income voucher),
// stored stamp data, related CFDI, issuer and certificate number, the date of
// issue from the document's own date-time query, receiver, the customer's
// per-line complement definition, its line rows with the tax rows stored for
// each line, generic concepts ("01010101"/"ACT") with their serial numbers,
// the calculation's taxes and totals, local taxes out of the federal
// collections (into their complement), the customer's definition, and the
// sales loader's finish without re-timing: the XML is built once.
//
// A version is a class with these static members (the hooks):
//   HeaderExtras(row, doc)                header fields of its own
//   StampExtras(rs, doc)                  columns of its own of the docDocumentCFD row
//   LoadRelatedCfdi(doc)
//   ReceiverExtras(rs, doc)               receiver columns of its own
//   LineInputs(engine, rs, line)          calculation inputs of its own (the discounts among them)
//   ConceptExtras(line, c)                concept fields of its own
#include "core/load/CustomerDefinition.h"
#include "core/load/SalesLoader.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>

namespace fiscora::loader {

inline constexpr long kGlobalLoaderError = vberr::ObjectErrorBase + 0x1611;

// What differs between the versions' global-invoice loaders, as data.
struct GlobalProfile {
    LoaderProfile sales;               // the shared finish and issuer steps
    std::string calculateVersion = "3.3";  // version text of the calculation's Calculate
    // A company whose certificate row holds no number fails the document
    // (otherwise the number stays empty).
    bool certificateRequired = false;
};

// Header and place of issue of a global invoice: the depot's postal code,
// else the issuing company's, which must exist.
template <class Doc>
void LoadGlobalHeader(IHostEngine& engine, Recordset& row, Doc& doc, IDocCalculator& calc) {
    auto dl = engine.DataLayer();
    LoadCommonHeader(engine, row, doc, calc);
    doc.TipoDeComprobante = "I";  // always an income voucher, whatever the host's type
    if (doc.CondicionesDePago.empty()) doc.CondicionesDePago = "CONTADO";
    if (doc.LugarExpedicion.empty()) {
        const Variant zip = dl->DLookup("AddressFiscalZipCode", "vwOrvanBusinessEntityMainInfoList",
                                        "ID=" + std::to_string(engine.OwnedBusinessEntityID()));
        if (zip.IsNull() || zip.IsEmpty())
            RaiseError(kGlobalLoaderError, "La empresa emisora " + std::to_string(engine.OwnedBusinessEntityID()) +
                                               " no tiene código postal fiscal (documento " +
                                               std::to_string(doc.DocumentID) + ")");
        doc.LugarExpedicion = CStr(zip);
    }
    doc.TipoDeComprobanteNombre = doc.GetTipoDeComprobante();
    const Variant cancelledOn = row.Value("CancelledOn");
    if (!cancelledOn.IsNull()) doc.CancelledOn = cancelledOn;
}

// The certificate number of the issuing company must be there when its
// certificate row exists (a row without one cannot seal anything).
template <class Doc>
void RequireCertificateNumber(IHostEngine& engine, Doc& doc, int32_t ownedBusinessEntityId) {
    auto dl = engine.DataLayer();
    auto cfd = dl->GetRecordset("SELECT CSDnoCertificado FROM orgBusinessEntityCFD WHERE BusinessEntityID=" +
                                std::to_string(ownedBusinessEntityId));
    const bool missing = !cfd->Eof() && cfd->Value("CSDnoCertificado").IsNull();
    dl->Dispose(cfd);
    if (missing)
        RaiseError(kGlobalLoaderError, "La empresa emisora " + std::to_string(ownedBusinessEntityId) +
                                           " no tiene número de certificado (documento " +
                                           std::to_string(doc.DocumentID) + ")");
}

// A line's stored tax rows into its calculation line, with the fictitious
// 16 % IVA entry for a line taxed with IVA over IEPS that holds no IVA row.
template <class Doc>
void FeedGlobalLineTaxes(IHostEngine& engine, const Doc& doc, DocItem& line, const std::string& itemId) {
    auto dl = engine.DataLayer();
    auto normalized = [](const Variant& column) {
        Variant v = column;
        return NormalizeNumber(v);
    };
    bool hasIva = false;
    bool ivaOverIeps = false;
    auto taxes = line.TaxLines();
    auto rs = dl->GetRecordset("SELECT * FROM docDocumentItemTax WHERE DocumentItemID=" + itemId);
    for (; !rs->Eof(); rs->MoveNext()) {
        const std::string key = "ID" + Str(rs->Value("ID"));
        auto e = taxes->Add(key);
        e->Set("BaseAmount", normalized(rs->Value("BaseAmount")));
        e->Set("DocumentID", Variant(doc.DocumentID));
        e->Set("DocumentItemID", rs->Value("DocumentItemID"));
        e->Set("ID", rs->Value("ID"));
        e->Set("IVASobreIEPS", normalized(rs->Value("IVASobreIEPS")));
        e->Set("Key", Variant(key));
        e->Set("TaxAmount", normalized(rs->Value("TaxAmount")));
        e->Set("TaxItemName", Variant(Str(rs->Value("TaxItemName"))));
        e->Set("TaxName", Variant(Str(rs->Value("TaxName"))));
        e->Set("TaxPerc", normalized(rs->Value("TaxPerc")));
        e->Set("TaxTypeID", normalized(rs->Value("TaxTypeID")));
        e->Set("TotalIEPS", normalized(rs->Value("TotalIEPS")));
        e->Set("TotalIVA", normalized(rs->Value("TotalIVA")));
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

// The document's line rows into the calculation, then calculated for the
// profile's version. A document of more than 100 lines shows its window
// (whatever the silent mode) at every hundredth and at the last line; a
// failure closes it.
template <class Version, class Doc>
void FeedGlobalLines(IHostEngine& engine, const GlobalProfile& profile, Doc& doc, IDocCalculator& calc) {
    auto dl = engine.DataLayer();
    DropCustomsDetailsWithoutImport(engine, doc.DocumentID);
    auto rs = dl->GetRecordset(LineRowsSql(engine, doc.DocumentID, {}), Variant(true), Variant(true));
    const long count = rs->RecordCount();
    const bool progress = count > 100;
    if (progress)
        engine.ShowFrmStatusActivity("Timbrado Factura No." + doc.Folio, "Cargando información...", count, false);
    try {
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
            RequireFiniteAmounts(*rs, "de la l\xC3\xADnea '" + Trim(Str(rs->Value("Description"))) + "'");
            auto line = AddCalculationLine(*items, *rs);
            auto number = [&](const char* column) { return engine.GetValue(rs->Value(column)); };
            line->Set("DocumentItemID", Variant(CLng(rs->Value("DocumentItemID"))));
            line->Set("UnitPrice", Variant(number("UnitPrice")));
            line->Set("ApplyGlobalDiscount", Variant(true));
            line->Set("ProductID", Variant(int32_t{0}));
            line->Set("DiscountPerc", Variant(number("DiscountPerc")));
            line->Set("TaxTypeID", Variant(int32_t{0}));
            line->Set("CostPrice", Variant(number("CostPrice")));
            line->Set("IEPSAmount", Variant(0.0));
            line->Set("IEPSPerc", Variant(0.0));
            line->Set("CoefUnit", Variant(1.0));
            Version::LineInputs(engine, *rs, *line);
            SetLineQuantityAndTexts(engine, *rs, *line);
            FeedGlobalLineTaxes(engine, doc, *line, Str(rs->Value("DocumentItemID")));
        }
        dl->Dispose(rs);
        calc.SetDocumentID(doc.DocumentID);
        calc.CalculateForVersion(profile.calculateVersion);
    } catch (...) {
        if (progress) {
            try {
                engine.CloseFrmStatusActivity();
            } catch (...) {  // the load's own failure is the one reported
            }
        }
        throw;
    }
    if (progress) engine.CloseFrmStatusActivity();
}

// The computed lines as generic concepts of a sale to the general public,
// each with its serial numbers as parts; then the document's taxes and
// totals. True when the document has local taxes.
template <class Version, class Doc>
bool BuildGlobalConcepts(IHostEngine& engine, const GlobalProfile& profile, const SalesBatch& batch, Doc& doc,
                         IDocCalculator& calc) {
    auto concepts = doc.DocumentItems();
    for (const auto& line : calc.Items()->All()) {
        auto c = concepts->Add(line->Key);
        SetConceptFromLine(*c, *line, batch.concatComments, batch.lineComplementId, batch.lineComplementXml);
        Version::ConceptExtras(*line, *c);
        c->Concepto_ClaveProdServ = "01010101";
        c->Concepto_ClaveUnidad = "ACT";
        AddSerialNumberParts(engine, doc, *c);
    }
    return SetCalculatedTotals(doc, calc, profile.sales.dropExemptTransfers);
}

// The customer's addenda or complement definition, else the module's default
// complement, with its namespaces beside the document's.
template <class Doc>
void ChooseGlobalDefinition(IHostEngine& engine, Recordset& row, Doc& doc) {
    doc.AddendaDefinicionID = CustomerDefinitionId(engine, CLng(row.Value("BusinessEntityID")));
    if (doc.AddendaDefinicionID == 0) {
        const int32_t module = CLng(Variant(engine.GetValue(
            engine.Dlookupvalue("ModuleID", "docDocument", "DocumentID=" + std::to_string(doc.DocumentID)))));
        doc.AddendaDefinicionID = CLng(Variant(engine.GetValue(
            engine.Dlookupvalue("DefaultComplementoID", "engDRLGridProperties", "ModuleID=" + std::to_string(module)))));
    }
    if (doc.AddendaDefinicionID > 0) AddDefinitionNamespaces(engine, doc, doc.AddendaDefinicionID);
}

// One global invoice, every step in its order.
template <class Version, class Doc>
void LoadGlobalDocument(const GlobalProfile& profile, SalesBatch& batch, Recordset& row, Doc& doc,
                        IDocCalculator& calc) {
    IHostEngine& engine = *batch.engine;
    RequireFiniteAmounts(row, "del documento");
    LoadGlobalHeader(engine, row, doc, calc);
    Version::HeaderExtras(row, doc);
    LoadStoredStampData(doc, doc.DocumentID, [&](Recordset& rs) { Version::StampExtras(rs, doc); });
    Version::LoadRelatedCfdi(doc);
    const int32_t owned = CLng(row.Value("OwnedBusinessEntityID"));
    if (profile.certificateRequired) RequireCertificateNumber(engine, doc, owned);
    LoadIssuer(doc, owned, batch.profile);

    // Time of issue from the document's own query (also for an empty place
    // of issue), unless it goes again with its stored XML.
    if (!(doc.CFDStatusID == 2 && !doc.CFDFileXML.empty())) {
        std::string zip = doc.LugarExpedicion;
        batch.timeOfIssue = doc.GetDateTimeZipCode(zip);
    }
    doc.Fecha = IssueDate(row.Value("DateDocument"), batch.timeOfIssue);
    LoadReceiver(doc, CLng(row.Value("BusinessEntityID")), [&](Recordset& rs) { Version::ReceiverExtras(rs, doc); });

    const auto definition = LoadLineComplementDefinition(engine, doc.DocumentID);
    batch.lineComplementId = definition.id;
    batch.lineComplementXml = definition.xml;
    FeedGlobalLines<Version>(engine, profile, doc, calc);
    const bool hasLocalTaxes = BuildGlobalConcepts<Version>(engine, profile, batch, doc, calc);
    ApplyLocalTaxes(doc, hasLocalTaxes);
    ChooseGlobalDefinition(engine, row, doc);
    FinishDocument(batch, row, doc);
}

// The global loader's batch: the id list checked (ids the host lacks are
// named after the rest loaded), one document per row filed under "ID" and
// its id, no batch window. A document that fails is marked failed and the
// batch goes on; the collection's `RespuestaError` holds the first failure
// (or one outside any document, which ends the batch), shown whatever the
// silent mode. The collection has
// `RespuestaError`, `Add(key)`, `ReportMissingIds(missing, show)` and
// `ReportFailure(message, show)`.
template <class Version, class Collection>
void RunGlobalLoad(Collection& collection, std::string& IDs, const GlobalProfile& profile) {
    if (IDs.empty()) return;
    collection.RespuestaError.clear();
    SalesBatch batch;
    batch.profile = profile.sales;
    batch.showProgress = false;  // this loader has no batch window
    // A global invoice's XML is built once: its time of issue is the one its
    // own date-time query gave, even when two invoices come out alike.
    batch.retimeRepeatedXml = false;
    std::string firstFailure;
    try {
        batch.engine = RequireQuindleLib();
        IHostEngine& engine = *batch.engine;
        const std::string missing = CheckIdList(IDs, "docDocument", "DocumentID");
        auto context = NewCalcContext(batch.engine);
        batch.concatComments = engine.GetValue(engine.GetDefaultValue("CFDConcatDescriptionAndComments")) != 0;

        auto dl = engine.DataLayer();
        auto rs = dl->GetRecordset("SELECT * FROM docDocument WHERE DocumentID in(" + IDs + ")");
        for (; !rs->Eof(); rs->MoveNext()) {
            auto current = collection.Add("ID" + std::to_string(CLng(rs->Value("DocumentID"))));
            LoadOneOfBatch(*current, firstFailure, [&] {
                auto calc = LoadCalculator(engine, *context, *rs, profile.sales.calcVersion);
                LoadGlobalDocument<Version>(profile, batch, *rs, *current, *calc);
            });
        }
        dl->Dispose(rs);
        if (!firstFailure.empty()) collection.ReportFailure(firstFailure, true);
        collection.ReportMissingIds(missing, true);
    } catch (const std::exception& e) {
        collection.ReportFailure(e.what(), true);
    }
}

} // namespace fiscora::loader
