// The 3.2 sales loader's frame (the id list, the host's calculation, the
// document query, the activity-log checkpoints, the error box) and the first
// steps of each document: decimals, header, stored CFDI data and issuer.
#include "cfdi_v32/clsDocuments.h"
#include "cfdi_v32/clsDocuments_SalesBatch.h"

#include "core/common/ThreadSettings.h"
#include "core/common/modMain.h"
#include "core/load/LoaderSteps.h"
#include "platform/db/Recordset.h"
#include "platform/engine/DocCalc.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"

#include <exception>

namespace fiscora {

namespace {

// The error number that SalesDocumentDate raises; being offset from ObjectErrorBase, it stays
// apart from the runtime's own numbers.
constexpr long kSalesDateError = vberr::ObjectErrorBase + 0x1621;

// Gives plain decimal digits without grouping, fit for the SQL conditions below and for the
// internal number.
std::string SalesId(int32_t n) { return std::to_string(n); }

// A setting's text, or "No Identificado" when it is empty.
std::string SalesFallback(IHostEngine& engine, const char* key) {
    const std::string text = Str(engine.GetDefaultValue(key));
    return text.empty() ? std::string("No Identificado") : text;
}

// The document's date read as the host stores it; an unreadable one is told
// to the user before it ends the load.
DateValue SalesDocumentDate(const Variant& column) {
    // The text passes through NormalizeAmPm before CDate reads it. Only an empty result is
    // reported here; any other text is left to CDate.
    const std::string text = NormalizeAmPm(Str(column));
    if (text.empty()) {
        // The box shows the column's original text, while the error raised after it carries only
        // the general message.
        MsgBox("No se pudo leer la fecha del documento: '" + Str(column) + "'", vbInformation,
               "Error de formato de fecha");
        RaiseError(kSalesDateError, "No se pudo leer la fecha del documento");
    }
    return CDate(Variant(text));
}

} // namespace

// Each document gets its own calculator: the lines are fed to it, it calculates, and only then are
// the concepts, taxes and totals built from it. The one DocumentType given applies to all
// documents of the call. An exception outside the guarded steps reaches the catch and ends the
// whole load.
void clsDocuments::LoadDocuments(int16_t& DocumentType, std::string& IDs, const Variant&, bool) {
    std::string firstFailure;
    try {
        // The numbered log entries are checkpoints: the last one written shows how far a load
        // came.
        LogActivity("LoadDOcuments - 0", false);
        // With no ids the load ends before the engine is needed, and no query with an empty "in()"
        // is made.
        if (Trim(IDs).empty()) return;
        SalesBatch batch;
        batch.engine = RequireQuindleLib();
        IHostEngine& engine = *batch.engine;
        // The check comes before the list is joined into the query. Missing ids are reported at
        // the end and the remaining documents still load.
        const std::string missing = loader::CheckIdList(IDs, "docDocument", "DocumentID");
        LogActivity("LoadDOcuments - 1", false);
        // One calculation context serves the whole call; the calculators made from it below last
        // for one document each.
        auto context = loader::NewCalcContext(batch.engine);
        LogActivity("LoadDOcuments - 2", false);
        // The setting is read once per call, and any value other than zero turns it on.
        batch.concatComments = engine.GetValue(engine.GetDefaultValue("CFDConcatDescriptionAndComments")) != 0;
        LogActivity("LoadDOcuments - 3", false);

        auto dl = engine.DataLayer();
        auto rs = dl->GetRecordset("SELECT * FROM docDocument WHERE DocumentID in(" + IDs + ")");
        for (; !rs->Eof(); rs->MoveNext()) {
            // CLng brings the id to a whole number first, so 57 gives the key "ID57". The document
            // is added before its guarded load.
            auto current = Add("ID" + std::to_string(CLng(rs->Value("DocumentID"))));
            loader::LoadOneOfBatch(*current, firstFailure, [&] {
                loader::RequireFiniteAmounts(*rs, "del documento");
                auto calc = loader::LoadCalculator(engine, *context, *rs, "3.2");
                LogActivity("LoadDOcuments - 4", false);
                // The decimals come from the calculator and are set first, so they are on the
                // document before any line or total is built.
                LoadDecimals(*current, *calc);
                LoadSalesDocument(batch, *rs, *current, DocumentType);
                // These steps cannot change places: Calculate needs the lines that FeedLines puts
                // in, and BuildLines and SetTaxesAndTotals work with the calculator once it has
                // run.
                FeedLines(batch, *current, *calc);
                calc->Calculate(true);
                BuildLines(batch, *current, *calc);
                SetTaxesAndTotals(*current, *calc);
                LoadNamespaces(engine, *rs, *current);
                FinishDocument(*current);
            });
        }
        dl->Dispose(rs);
        LogActivity("LoadDOcuments - 20", false);
        if (!firstFailure.empty()) MsgBox(firstFailure, vbInformation, "Carga de documentos");
        if (!missing.empty()) MsgBox("No existe el documento " + missing, vbInformation, "Carga de documentos");
    } catch (const std::exception& e) {
        MsgBox(e.what(), vbInformation, "Carga de documentos");
    }
}

// The header goes first because it sets doc.DocumentID, which the stored CFD query and the line
// complement lookup use.
void clsDocuments::LoadSalesDocument(SalesBatch& batch, Recordset& row, clsDocument& doc, int16_t documentType) {
    IHostEngine& engine = *batch.engine;
    LoadSalesHeader(engine, row, doc, documentType);
    LogActivity("LoadDOcuments - 5", false);
    // No work lies between checkpoints 5, 6 and 7; together they mark the end of the header.
    LogActivity("LoadDOcuments - 6", false);
    LogActivity("LoadDOcuments - 7", false);
    LoadStoredCfd(engine, doc);
    LogActivity("LoadDOcuments - 8", false);
    LoadIssuer(engine, doc);
    LogActivity("LoadDOcuments - 9", false);
    LoadPlaceOfIssue(engine, row, doc);
    LogActivity("LoadDOcuments - 10", false);
    LoadCertificateNumber(engine, row, doc);
    LogActivity("LoadDocuments - 11", false);
    LoadReceiver(engine, row, doc);
    LogActivity("LoadDOcuments - 12", false);
    LogActivity("LoadDOcuments - 13", false);
    // Replaced for each document, so one customer's definition does not carry over to the next. It
    // must be in place before the lines are fed and built, as those steps receive the batch.
    batch.lineComplement = loader::LoadLineComplementDefinition(engine, doc.DocumentID);
    LogActivity("LoadDOcuments - 14", false);
}

void clsDocuments::LoadDecimals(clsDocument& doc, IDocCalculator& calc) {
    doc.NumDecimalesMoneda = calc.CurrencyDecimals();
    doc.NumDecimalesPUnitario = calc.UnitPriceDecimals();
    doc.NumDecimalesConceptos = calc.ConceptDecimals();
}

void clsDocuments::LoadSalesHeader(IHostEngine& engine, Recordset& row, clsDocument& doc, int16_t documentType) {
    auto dl = engine.DataLayer();
    doc.DocumentID = CLng(row.Value("DocumentID"));
    doc.businessEntityID = CLng(row.Value("BusinessEntityID"));
    doc.DocumentType = documentType;
    // GetTipoDeComprobante takes no argument and has only the document's state to go by, so
    // DocumentType is set before it is called.
    doc.TipoDeComprobante = doc.GetTipoDeComprobante();
    doc.CancelledOn = row.Value("CancelledOn");
    doc.Serial = Str(row.Value("FolioPrefix"));
    doc.Folio = Str(row.Value("Folio"));
    const DateValue date = SalesDocumentDate(row.Value("DateDocument"));
    // Formatting and reading back cuts the date to whole seconds, so DateDocument and
    // FechaExpedicion agree.
    doc.DateDocument = CDate(Variant(FormatDate(date, "yyyy-mm-dd hh:nn:ss")));
    doc.FechaExpedicion = FormatDate(date, "yyyy-mm-dd") + "T" + FormatDate(date, "hh:nn:ss");
    // The choice rests on the row's own DocumentTypeID and not on the documentType parameter: 6
    // gives "egreso", any other value "ingreso".
    doc.TipoDeComprobanteSAT = engine.GetValue(row.Value("DocumentTypeID")) == 6 ? "egreso" : "ingreso";

    const int32_t term = CLng(Variant(engine.GetValue(row.Value("PaymentTermID"))));
    // Without a term id no lookup is made. The name then stays empty, as it also does when the
    // lookup yields no text, and the line after it puts "CONTADO".
    if (term > 0)
        doc.ComprobanteExTerminosDePago =
            Str(dl->DLookup("PaymentTermName", "engPaymentTerm", "PaymentTermID=" + SalesId(term)));
    if (doc.ComprobanteExTerminosDePago.empty()) doc.ComprobanteExTerminosDePago = "CONTADO";
    doc.Comentarios = Str(row.Value("Comments"));

    int32_t currency = CLng(Variant(engine.GetValue(row.Value("CurrencyID"))));
    // A document without a currency takes currency id 3, so the symbol lookup always has an id to
    // ask for.
    if (currency == 0) currency = 3;
    doc.TotalesMoneda = Str(dl->DLookup("IntlSymbol", "engRefCurrency", "CurrencyID=" + SalesId(currency)));
    doc.TotalesTipoDeCambioVenta = engine.GetValue(row.Value("Rate"));
    // A missing rate becomes 1, which leaves amounts unchanged when multiplied by it; a zero would
    // wipe them out.
    if (doc.TotalesTipoDeCambioVenta == 0) doc.TotalesTipoDeCambioVenta = 1;
    doc.TotalesTotalEnLetra = Str(row.Value("TotalLetter"));
    doc.TotalesFormaDePago = Str(row.Value("Legend"));
    if (doc.TotalesFormaDePago.empty()) doc.TotalesFormaDePago = "PAGO EN UNA SOLA EXHIBICIÓN";
}

// At most one stored row is used, the first the query returns. Without a row, only the payment
// method is set here, from the host's setting.
void clsDocuments::LoadStoredCfd(IHostEngine& engine, clsDocument& doc) {
    auto dl = engine.DataLayer();
    const std::string account = SalesFallback(engine, "MetodoDePagoNoIdentificado");
    const std::string method = SalesFallback(engine, "MetodoDePagoNoIdentificadoMP");
    auto rs = dl->GetRecordset("SELECT * FROM docDocumentCFD WHERE DocumentID=" + SalesId(doc.DocumentID));
    if (rs->Eof()) {
        doc.ComprobanteExMetodoDePago = method;
    } else {
        // This precedes the internal number, which is made from doc.DocumentCFDID; the header step
        // does not set that id.
        loader::ReadStampColumns(doc, *rs);
        // The internal number is the CFD id, in decimal.
        doc.NumeroInterno = SalesId(doc.DocumentCFDID);
        doc.NumCtaPago = Str(rs->Value("CFDBankAccounts"));
        // The account and the method fall back separately, each to its own setting, so a row with
        // only one of them keeps the one it has.
        if (doc.NumCtaPago.empty()) doc.NumCtaPago = account;
        doc.ComprobanteExMetodoDePago = Str(rs->Value("CFDMetodoDePago"));
        if (doc.ComprobanteExMetodoDePago.empty()) doc.ComprobanteExMetodoDePago = method;
    }
    dl->Dispose(rs);
}

void clsDocuments::LoadIssuer(IHostEngine& engine, clsDocument& doc) {
    auto dl = engine.DataLayer();
    auto rs = dl->GetRecordset("SELECT * FROM vwOrvanBusinessEntityMainInfoList WHERE ID=" +
                               SalesId(engine.OwnedBusinessEntityID()));
    // If the view has no row for the owned entity, the issuer's fields are left as they were and
    // no error is raised here.
    if (!rs->Eof()) {
        doc.SetRFCEmisor(Replace(Str(rs->Value("OfficialNumber")), "-", ""));
        // The RFC is set without dashes first, then read back through its getter and cleaned by
        // CleanRfc, so the second call must follow the first.
        doc.SetRFCEmisor(CleanRfc(doc.RFCEmisor(), true));
        doc.RazonSocialEmisor = Str(rs->Value("OfficialName"));
        doc.EmisorRegimenFiscal = Str(rs->Value("CompanyTypeName"));
        // The flag is 1 only when there is a street; the other address fields are copied whether
        // it is set or not.
        doc.EmisorDomicilioFiscal = Str(rs->Value("AddressFiscalStreet")).empty() ? 0 : 1;
        doc.EmisorDomicilioFiscalCalle = Str(rs->Value("AddressFiscalStreet"));
        doc.EmisorDomicilioFiscalNumeroExterior = Str(rs->Value("AddressFiscalExtNumber"));
        doc.EmisorDomicilioFiscalNumeroInterior = Str(rs->Value("AddressFiscalIntNumber"));
        // The view's column names do not match the fields one to one: City fills Colonia, and
        // Municipality fills Municipio.
        doc.EmisorDomicilioFiscalColonia = Str(rs->Value("AddressFiscalCity"));
        doc.EmisorDomicilioFiscalCodigoColonia = Str(rs->Value("AddressFiscalCityCode"));
        doc.EmisorDomicilioFiscalMunicipio = Str(rs->Value("AddressFiscalMunicipality"));
        doc.EmisorDomicilioFiscalCodigoMunicipio = Str(rs->Value("AddressFiscalMunicipalityCode"));
        doc.EmisorDomicilioFiscalEstado = Str(rs->Value("AddressFiscalStateProvince"));
        doc.EmisorDomicilioFiscalCodigoEstado = Str(rs->Value("AddressFiscalStateProvinceCode"));
        doc.EmisorDomicilioFiscalPais = Str(rs->Value("AddressFiscalCountryName"));
        doc.EmisorDomicilioFiscalCodigoPais = Str(rs->Value("AddressFiscalCountryCode"));
        doc.EmisorDomicilioFiscalCodigoPostal = Str(rs->Value("AddressFiscalZipCode"));
    }
    dl->Dispose(rs);
}

} // namespace fiscora
