// The earlier 3.3 sales loader (LoadDocumentsOld): the frame, header, stored
// state, parties, date of issue, local taxes, Total, namespaces, XML and
// name of each document, through the steps the sales loader shares
// (core/load/SalesLoader.h); its lines are priced from the host's tax catalogue
// (clsDocuments33_OldLines.cpp) instead of the host's calculation.
//
// What is its own: the decimals from the host's settings (the concept
// decimals 6 when the setting says fewer than 2, for this call only), the
// voucher letter (E for a credit note, I for anything else), the date of
// issue (the document's day with the service's time of day), the local
// taxes from the document's stored tax lines with their complement, and the
// customer's definition only for a document without local taxes.
#include "cfdi_v33/OldSalesLines33.h"
#include "cfdi_v33/clsDocuments33.h"

#include "core/common/ThreadSettings.h"
#include "core/load/CustomerDefinition.h"
#include "core/load/SystemTaxCatalogue.h"
#include "model/clsCfdiRelacionados33.h"
#include "platform/db/Recordset.h"
#include "platform/db/Sql.h"
#include "platform/engine/DocTaxes.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"

#include <algorithm>
#include <exception>

namespace fiscora {

namespace {

constexpr long kOldLoader33Error = vberr::ObjectErrorBase + 0x1630;

std::string OldLoader33Id(int32_t n) { return std::to_string(n); }

// The call's settings: unit-price and concept decimals, the catalogue, the
// description-and-comments flag.
void OldLoader33Settings(oldsales33::Batch& batch) {
    IHostEngine& engine = *batch.sales.engine;
    const int16_t unitPrice = CInt(engine.GetDefaultValue("DocSalesUnitPriceDecimals"));
    batch.unitPriceDecimals = std::clamp<int16_t>(unitPrice, 0, 6);
    // Fewer than two concept decimals price this call with six; the host's
    // setting is the host's, and stays as it is for its other readers.
    batch.conceptDecimals = CInt(Variant(engine.GetValue(engine.GetDefaultValue("DecimalsOtherAmount"))));
    if (batch.conceptDecimals < 2) batch.conceptDecimals = 6;
    std::string error;
    if (!LoadSystemTaxCatalogue(batch.catalogue, error))
        RaiseError(kOldLoader33Error, "No se pudo leer el catálogo de impuestos: " + error);
    batch.sales.concatComments = engine.GetValue(engine.GetDefaultValue("CFDConcatDescriptionAndComments")) != 0;
}

// The document's day with the service's time of day at the place of issue
// (without it, the clock's rules). A document sent before and waiting for
// its answer goes again with its stored XML: it asks for no new time.
void OldLoader33IssueDate(loader::SalesBatch& batch, Recordset& row, clsDocument33& doc) {
    const Variant date = row.Value("DateDocument");
    if (date.IsNull() || date.IsEmpty() || Str(date).empty())
        RaiseError(kOldLoader33Error, "El documento " + OldLoader33Id(doc.DocumentID) + " no tiene fecha");
    if (doc.CFDStatusID == 2 && !doc.CFDFileXML.empty()) return;
    const std::string answer = doc.LugarExpedicion.empty() ? std::string() : batch.dateTimeAt(doc.Emisor_RFC, doc.LugarExpedicion);
    doc.Fecha = loader::ReissueDate(date, answer);
}

// The local taxes the host stored for the document (its tax lines of a
// regional tax): their totals and, so that the written Total adds up, their
// complement. True when the document has any.
bool OldLoader33LocalTaxes(IHostEngine& engine, clsDocument33& doc) {
    auto dl = engine.DataLayer();
    const std::string id = OldLoader33Id(doc.DocumentID);
    const Variant currency(static_cast<int32_t>(doc.NumDecimalesMoneda));
    doc.TotalRetencionesLocal = engine.GetValue(
        Variant(engine.GetValue(dl->ExecuteScalar("SELECT Sum(Amount) AS RetencionesLocal From docDocumentTaxDetail "
                                                  "WHERE Retention<>0 AND RegionalTaxID>=1 AND DocumentID=" + id))),
        currency);
    doc.TotalTrasladosLocal = engine.GetValue(
        Variant(engine.GetValue(dl->ExecuteScalar("SELECT Sum(Amount) AS TrasladosLocal From docDocumentTaxDetail "
                                                  "WHERE Retention=0 AND RegionalTaxID>=1 AND DocumentID=" + id))),
        currency);

    // One complement entry per local tax and kind, with its rate over its base.
    auto rs = dl->GetRecordset(
        "SELECT TaxName, Retention, Max(RegionalTaxID) AS RegionalTaxID, Sum(Amount) AS Amount, Sum(TaxBase) AS "
        "TaxBase FROM docDocumentTaxDetail WHERE RegionalTaxID>=1 AND DocumentID=" + id +
        " GROUP BY TaxName, Retention ORDER BY Min(DocumentTaxDetailID)");
    bool any = false;
    for (; !rs->Eof(); rs->MoveNext()) {
        any = true;
        const bool withheld = engine.GetValue(rs->Value("Retention")) != 0;
        auto& taxes = withheld ? *doc.ImpuestosRetenidos() : *doc.ImpuestosTrasladados();
        const std::string name = Str(rs->Value("TaxName"));
        auto entry = taxes.Add("Local" + std::string(withheld ? "R" : "T") + std::to_string(taxes.Count() + 1));
        const double amount = engine.GetValue(rs->Value("Amount"));
        const double base = engine.GetValue(rs->Value("TaxBase"));
        entry->SetTaxName(name);
        entry->SetLocalTax(1);
        entry->SetRegionalTaxID(static_cast<int16_t>(std::max(1.0, engine.GetValue(rs->Value("RegionalTaxID")))));
        entry->SetLocalAmount(amount);
        entry->SetLocalRate(base != 0 ? amount / base : 0);
    }
    dl->Dispose(rs);
    if (any) doc.Complemento = doc.GetComplemento("ImpuestosLocales");
    loader::RemoveLocalTaxEntries(*doc.ImpuestosTrasladados());
    loader::RemoveLocalTaxEntries(*doc.ImpuestosRetenidos());
    return any;
}

// The customer's addenda definition and its namespaces.
void OldLoader33Definition(IHostEngine& engine, Recordset& row, clsDocument33& doc) {
    doc.AddendaDefinicionID =
        loader::CustomerDefinitionId(engine, CLng(Variant(engine.GetValue(row.Value("BusinessEntityID")))));
    if (doc.AddendaDefinicionID > 0) loader::SetDefinitionNamespaces(engine, doc, doc.AddendaDefinicionID);
}

void OldLoader33Document(oldsales33::Batch& batch, Recordset& row, clsDocument33& doc) {
    loader::SalesBatch& sales = batch.sales;
    IHostEngine& engine = *sales.engine;
    loader::DocumentDecimals decimals;
    decimals.currency = [&engine](const std::string& code) { return GetCurrencyDecimals(engine, code); };
    decimals.unitPrice = batch.unitPriceDecimals;
    decimals.concepts = batch.conceptDecimals;
    loader::LoadSalesHeader(sales, row, doc, decimals);
    doc.TipoDeComprobante = doc.DocumentType == 6 ? "E" : "I";
    batch.amounts = batch.discounts = 0;

    loader::LoadStoredStampData(doc, doc.DocumentID, [&doc](Recordset& rs) {
        doc.CfdiRelacionados()->TipoRelacion = Str(rs.Value("CFDTipoRelacion"));
    });
    clsDocuments33::LoadRelatedCfdi(doc);
    loader::LoadIssuer(doc, CLng(row.Value("OwnedBusinessEntityID")), sales.profile);
    OldLoader33IssueDate(sales, row, doc);
    loader::LoadReceiver(doc, CLng(row.Value("BusinessEntityID")));

    batch.breakOutIeps = loader::CustomerBreaksOutIeps(engine, doc.businessEntityID);
    const auto definition = loader::LoadLineComplementDefinition(engine, doc.DocumentID);
    sales.lineComplementId = definition.id;
    sales.lineComplementXml = definition.xml;
    loader::DropCustomsDetailsWithoutImport(engine, doc.DocumentID);
    oldsales33::LoadLines(batch, row, doc);

    const bool hasLocalTaxes = OldLoader33LocalTaxes(engine, doc);
    const double total = batch.amounts - doc.Descuento + doc.ImpuestosTrasladados()->TotalAmount() -
                         doc.ImpuestosRetenidos()->TotalAmount();
    doc.Total = engine.GetValue(Variant(total), Variant(static_cast<int32_t>(doc.NumDecimalesMoneda))) +
                doc.TotalTrasladosLocal - doc.TotalRetencionesLocal;
    // The 3.3 summary lists transfers with a rate; the exempt stay on the lines.
    loader::RemoveExemptEntries(*doc.ImpuestosTrasladados());
    // A document with local taxes carries the local-tax complement's namespaces.
    if (!hasLocalTaxes) OldLoader33Definition(engine, row, doc);
    loader::FinishDocument(sales, row, doc);
}

} // namespace

void clsDocuments33::LoadDocumentsOld(std::string& IDs) {
    if (IDs.empty()) return;
    RespuestaError.clear();
    oldsales33::Batch batch;
    batch.sales.profile = SalesProfile();
    // One XML per document, built once: no new time of issue for a repeated one.
    batch.sales.retimeRepeatedXml = false;
    batch.sales.showProgress = false;
    batch.sales.dateTimeAt = [this](const std::string& rfc, const std::string& zip) {
        return GetDateTimeZipCode(rfc, zip);
    };
    std::string firstFailure;
    try {
        batch.sales.engine = RequireQuindleLib();
        IHostEngine& engine = *batch.sales.engine;
        const std::string missing = loader::CheckIdList(IDs, "docDocument", "DocumentID");
        OldLoader33Settings(batch);
        auto dl = engine.DataLayer();
        auto rs = dl->GetRecordset("SELECT * FROM docDocument WHERE DocumentID in(" + IDs + ")");
        for (; !rs->Eof(); rs->MoveNext()) {
            auto current = Add("ID" + OldLoader33Id(CLng(rs->Value("DocumentID"))));
            loader::LoadOneOfBatch(*current, firstFailure, [&] {
                loader::RequireFiniteAmounts(*rs, "del documento");
                OldLoader33Document(batch, *rs, *current);
            });
        }
        dl->Dispose(rs);
        if (!firstFailure.empty()) ReportFailure(firstFailure, true);
        ReportMissingIds(missing, !Settings().gSDKMode);
    } catch (const std::exception& e) {
        ReportFailure(e.what(), true);
    }
}

} // namespace fiscora
