#pragma once
// The sales loader of the versions whose lines the host's calculation prices
// (4.0 and 3.3): one body per step over the version's document class, with
// the version's differences as a `LoaderProfile` and a few hooks.
//
// A document is loaded in this order: header, stored stamp data, related
// CFDI, issuer and certificate number, date of issue, receiver, the
// customer's per-line complement definition, line rows fed to the
// calculation, the computed lines as concepts (with their parts or serial
// numbers), the calculation's taxes and totals, local taxes out of the
// federal collections, the addenda or complement definition, XML and target
// name.
//
// A version is a class with these static members (the hooks):
//   using LocalTaxes                      the host's local-tax rows (Load, Count, iteration)
//   HeaderExtras(batch, row, doc)         header fields of its own
//   StampExtras(rs, doc)                  columns of its own of the docDocumentCFD row
//   LoadRelatedCfdi(doc)
//   ReceiverExtras(rs, doc)               receiver columns of its own
//   LineInputs(engine, rs, line)          calculation inputs of its own
//   ConceptExtras(batch, doc, line, c)    concept fields of its own
//   ChooseDefinition(batch, row, doc, hasLocalTaxes)
// The document class has the fields both versions' documents share (those
// the steps below name) and `GetXML`, `GetComplemento`, `GetTipoDeComprobante`.
#include "core/common/AmountFormat.h"
#include "core/common/BatchLookups.h"
#include "core/common/DocumentName.h"
#include "core/common/ThreadSettings.h"
#include "core/common/modMain.h"
#include "core/load/LoaderProgress.h"
#include "core/load/LoaderSteps.h"
#include "platform/db/Recordset.h"
#include "platform/engine/DocCalc.h"
#include "platform/engine/DocTaxes.h"
#include "platform/engine/IDataLayer.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace fiscora::loader {

inline constexpr long kSalesLinesError = vberr::ObjectErrorBase + 0x1603;
inline constexpr long kSalesFinishError = vberr::ObjectErrorBase + 0x1604;
// An issuer regime the profile requires and the catalogue lacks.
inline constexpr long kSalesRegimeError = vberr::ObjectErrorBase + 0x1612;

// What differs between the versions' sales loaders, as data.
struct LoaderProfile {
    std::string calcVersion = "3.3";   // version text handed to DocCalculator.Load
    std::string regimeView = "vwcboAnexo20v33_RegimenFiscal";
    int maxXmlRebuilds = 10;            // new times of issue for a repeated XML
    bool regimeRequired = false;        // an issuer's type missing from regimeView fails the document
    // The payment terms of a document without a named term ("" leaves none).
    std::string termsWhenNone;
    // Exempt transfers stay on the lines only: the document's transfers
    // carry a rate and an amount.
    bool dropExemptTransfers = false;
    // A confirmation key whose stored text does not parse fails the document
    // (otherwise it is left without XML and without name).
    bool storedXmlMustParse = false;
};

// The date-time text at a postal code for an issuer ("" for none).
using DateTimeAt = std::function<std::string(const std::string& issuerRfc, const std::string& zipCode)>;

// One sales batch: the values kept from one document to the next.
struct SalesBatch {
    std::shared_ptr<IHostEngine> engine;
    LoaderProfile profile;
    int16_t otherAmountDecimals = 0;
    bool concatComments = false;
    bool showProgress = true;
    std::string timeOfIssue;     // the last date-time answer of the batch
    std::string rememberedXml;   // the last XML built in the batch
    bool retimeRepeatedXml = true;  // a built XML equal to the last one gets a new time of issue
    int32_t lineComplementId = 0;
    std::string lineComplementXml;
    DateTimeAt dateTimeAt;
    // `Fecha` of a rebuilt XML from the document's date and the answer
    // (ReissueDate when unset): a loader whose first date has another time
    // base gives the rebuilt one the same.
    std::function<std::string(const Variant& dateDocument, const std::string& answer)> reissueDate;
};

// ---- Steps that need no document --------------------------------------------

// An RFC as the host stores it, without dashes and blanks, in capitals.
std::string CleanStoredRfc(const Variant& column);
// `Fecha` from the document's date and the time-of-issue text ("" for none).
std::string IssueDate(const Variant& dateDocument, const std::string& timeOfIssue);
// `Fecha` for a rebuilt XML: the document's date with the answer's time of
// day, or, without an answer, the rules of IssueDate without a time.
std::string ReissueDate(const Variant& dateDocument, const std::string& answer);
// A line row's quantity (its customs detail's, with the customs number
// written in its groups, when it has one; 1 for none).
struct LineQuantity {
    double quantity = 1;
    std::string customsNumber;
};
LineQuantity ReadLineQuantity(IHostEngine& engine, Recordset& row);
// A stored quantity normalized to six decimals (0 for a text that is not a
// number).
double NormalizedQuantity(Variant quantity);
// The row's quantity and customs number (ReadLineQuantity), product key,
// unit, description and comments.
void SetLineQuantityAndTexts(IHostEngine& engine, Recordset& row, DocItem& line);
// The inputs every version hands the calculation for a line row.
void SetCommonLineInputs(IHostEngine& engine, Recordset& row, DocItem& line);
// The stored payment form: "99" for none, a one-digit code with its zero,
// any other text as it stands.
std::string TwoDigitPaymentForm(const std::string& form);
// The issuer's regime: its company type looked up quoted in the profile's
// regime view; a type missing there fails when the profile requires it.
std::string IssuerRegime(IHostEngine& engine, const LoaderProfile& profile, const std::string& companyType);
// Removes the exempt entries of a tax collection.
void RemoveExemptEntries(DocTaxes& taxes);
// Writes `key` into the stored CFDI text's confirmation attribute (any letter
// case; added when there is none). False when the text does not parse;
// raises `errorNumber` with `notACfdi` when its root is not a CFDI.
bool WriteConfirmationKey(std::string& storedXml, const std::string& key, long errorNumber,
                          const std::string& notACfdi);

// ---- Steps over the document -------------------------------------------------

// The decimals of a loaded document: its currency's (given the currency's
// code), its unit prices' and its line amounts'.
struct DocumentDecimals {
    std::function<int16_t(const std::string& currencyCode)> currency;
    int16_t unitPrice = 0;
    int16_t concepts = 0;
};

// The decimals the host's calculation holds for the document it loaded.
inline DocumentDecimals CalculatorDecimals(IDocCalculator& calc) {
    DocumentDecimals d;
    d.currency = [&calc](const std::string&) { return calc.CurrencyDecimals(); };
    d.unitPrice = calc.UnitPriceDecimals();
    d.concepts = calc.ConceptDecimals();
    return d;
}

// The header columns the loaders of sales documents read alike: ids,
// series and folio, no seal yet, stored amounts, currency with its
// decimals, exchange rate (1 for none), the payment term's name when the row
// has a term and the depot's postal code as the place of issue. Gives the
// row's payment term id.
template <class Doc>
int32_t LoadCommonHeader(IHostEngine& engine, Recordset& row, Doc& doc, const DocumentDecimals& decimals) {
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
    doc.Moneda =
        Str(BatchLookups::DLookup(engine, "IntlSymbol", "engRefCurrency", "CurrencyID=" + std::to_string(currencyId)));
    doc.NumDecimalesMoneda = decimals.currency(doc.Moneda);
    doc.NumDecimalesPUnitario = decimals.unitPrice;
    doc.NumDecimalesConceptos = decimals.concepts;
    // The rate as the document states it: six decimals, rounded here once.
    doc.TipoCambio = SixDecimalExchangeRate(engine.GetValue(row.Value("Rate")));
    if (doc.TipoCambio == 0) doc.TipoCambio = 1;

    const int32_t term = CLng(Variant(engine.GetValue(row.Value("PaymentTermID"))));
    if (term > 0)
        doc.CondicionesDePago =
            Str(dl->DLookup("PaymentTermName", "engPaymentTerm", "PaymentTermID=" + std::to_string(term)));

    const int32_t depot = CLng(Variant(engine.GetValue(row.Value("DepotID"))));
    if (depot > 0) {
        const int32_t address = CLng(Variant(engine.GetValue(engine.Dlookupvalue(
            "AddressDetailID", "orgDepot", "DeletedOn is Null AND DepotID=" + std::to_string(depot)))));
        if (address > 0)
            doc.LugarExpedicion =
                Str(dl->DLookup("ZipCode", "orgAddressDetail", "AddressDetailID=" + std::to_string(address)));
    }
    return term;
}

// The same with the decimals of the host's calculation.
template <class Doc>
int32_t LoadCommonHeader(IHostEngine& engine, Recordset& row, Doc& doc, IDocCalculator& calc) {
    return LoadCommonHeader(engine, row, doc, CalculatorDecimals(calc));
}

// The sales header: the common columns, the voucher letter (T for a
// transfer, E for a credit note, else I), the payment terms (the profile's
// text when none is named), the issuing company's postal code when the
// depot gives none, the kind keyword and the cancellation date.
template <class Doc>
void LoadSalesHeader(SalesBatch& batch, Recordset& row, Doc& doc, const DocumentDecimals& decimals) {
    IHostEngine& engine = *batch.engine;
    const int32_t term = LoadCommonHeader(engine, row, doc, decimals);
    doc.TipoDeComprobante = doc.DocumentType == 44 ? "T" : doc.DocumentType == 6 ? "E" : "I";
    if (term == 0) doc.CondicionesDePago.clear();
    if (doc.CondicionesDePago.empty()) doc.CondicionesDePago = batch.profile.termsWhenNone;
    if (doc.LugarExpedicion.empty())
        doc.LugarExpedicion =
            Str(BatchLookups::DLookup(engine, "AddressFiscalZipCode", "vwOrvanBusinessEntityMainInfoList",
                                      "ID=" + std::to_string(engine.OwnedBusinessEntityID())));
    doc.TipoDeComprobanteNombre = doc.GetTipoDeComprobante();
    const Variant cancelledOn = row.Value("CancelledOn");
    if (!cancelledOn.IsNull()) doc.CancelledOn = cancelledOn;
}

struct NoExtraColumns {
    void operator()(Recordset&) const {}
};

// Stored stamp data of the host document (its docDocumentCFD row): status,
// the stamp's texts, use, payment method and form ("99" when none, one digit
// gains its zero), confirmation key and the XML stored when it was sent;
// `extra` reads the version's own columns of the row.
template <class Doc, class Extra = NoExtraColumns>
void LoadStoredStampData(Doc& doc, int32_t documentId, Extra&& extra = {}) {
    auto engine = RequireQuindleLib();
    auto dl = engine->DataLayer();
    const std::string id = std::to_string(documentId);
    auto rs = dl->GetRecordset("SELECT * FROM docDocumentCFD WHERE DocumentID=" + id);
    if (!rs->Eof()) {
        ReadStampColumns(doc, *rs);
        doc.NumeroInterno = documentId;
        doc.Receptor_UsoCFDI = Str(rs->Value("ReceptorUsoCFDI"));
        doc.MetodoPago = Str(rs->Value("MetodoPago"));
        // (A form the row does not hold is empty, whatever the engine's
        // look-up answers for a missing value; a held one is the first row's,
        // which is what the look-up of the column by this id reads again.)
        doc.FormaPago = TwoDigitPaymentForm(Str(rs->Value("FormaPago")));
        extra(*rs);
        doc.Confirmacion = Str(rs->Value("CFDClaveConfirmacion"));
        doc.CFDFileXML = Str(rs->Value("CFDFileXML"));
    }
    dl->Dispose(rs);
}

// Issuer of the engine's company: RFC, name, regime (its company type looked
// up quoted in the profile's regime view; a type missing there fails when
// the profile requires the regime); then the certificate number of
// `ownedBusinessEntityId`.
template <class Doc>
void LoadIssuer(Doc& doc, int32_t ownedBusinessEntityId, const LoaderProfile& profile) {
    auto engine = RequireQuindleLib();
    // The company's rows, as the batch keeps them.
    const std::string issuerSql =
        "SELECT * FROM vwOrvanBusinessEntityMainInfoList WHERE ID=" + std::to_string(engine->OwnedBusinessEntityID());
    if (const auto issuer =
            BatchLookups::FirstRow(*engine, issuerSql, {"OfficialNumber", "OfficialName", "CompanyTypeName"})) {
        doc.Emisor_RFC = CleanStoredRfc((*issuer)[0]);
        doc.Emisor_Nombre = Str((*issuer)[1]);
        doc.Emisor_RegimenFiscal = IssuerRegime(*engine, profile, Str((*issuer)[2]));
    }

    const std::string cfdSql =
        "SELECT * FROM orgBusinessEntityCFD WHERE BusinessEntityID=" + std::to_string(ownedBusinessEntityId);
    if (const auto cfd = BatchLookups::FirstRow(*engine, cfdSql, {"CSDnoCertificado"}))
        doc.NoCertificado = Str((*cfd)[0]);
}

// Receiver `businessEntityId` (a transfer with a live transport goes to the
// issuer): RFC, name, and for a foreign one its country and tax id; `extra`
// reads the version's own columns.
template <class Doc, class Extra = NoExtraColumns>
void LoadReceiver(Doc& doc, int32_t businessEntityId, Extra&& extra = {}) {
    auto engine = RequireQuindleLib();
    auto dl = engine->DataLayer();
    if (doc.TipoDeComprobante == "T" &&
        engine->GetValue(engine->Dlookupvalue("TransportID", "docTransport",
                                              "DeletedOn is Null AND DocumentID=" + std::to_string(doc.DocumentID))) > 0)
        businessEntityId = engine->OwnedBusinessEntityID();

    auto rs = dl->GetRecordset("SELECT * FROM vwOrvanBusinessEntityMainInfoList WHERE ID=" +
                               std::to_string(businessEntityId));
    RequireReceiverFound(!rs->Eof(), doc.CFDStatusID, "BusinessEntityID", businessEntityId, "del documento");
    if (!rs->Eof()) {
        doc.Receptor_RFC = CleanStoredRfc(rs->Value("OfficialNumber"));
        doc.Receptor_Nombre = Str(rs->Value("OfficialName"));
        extra(*rs);
        const std::string country = Str(rs->Value("AddressFiscalCountryCode"));
        if (country != "MEX" && !country.empty()) {
            doc.Receptor_ResidenciaFiscal = country;
            doc.Receptor_NumRegIdTrib = Str(rs->Value("NumRegIdTrib"));
        }
    }
    dl->Dispose(rs);
}

// The date of issue: the service's time at the place of issue, unless the
// document goes again with its stored XML.
template <class Doc>
void LoadIssueDate(SalesBatch& batch, Recordset& row, Doc& doc) {
    const bool keepsStoredXml = doc.CFDStatusID == 2 && !doc.CFDFileXML.empty();
    if (!keepsStoredXml && !doc.LugarExpedicion.empty())
        batch.timeOfIssue = batch.dateTimeAt(doc.Emisor_RFC, doc.LugarExpedicion);
    doc.Fecha = IssueDate(row.Value("DateDocument"), batch.timeOfIssue);
}

// The computed line onto its concept: ids, quantity, key, unit, texts,
// customs number, property account, per-line complement, taxes and amounts
// (not the catalogue keys).
template <class Item>
void SetConceptFromLine(Item& c, const DocItem& line, bool concatComments, int32_t lineComplementId,
                        const std::string& lineComplementXml) {
    c.DocumentItemID = line.Int("DocumentItemID");
    c.ProductID = line.Int("ProductID");
    c.Concepto_Cantidad = Str(Variant(line.Num("Quantity")));
    c.Concepto_NoIdentificacion = line.Text("ProductKey");
    c.Concepto_Unidad = line.Text("Unit");
    c.Concepto_Description = line.Text("Description");
    if (concatComments) c.Concepto_Description = line.Text("Description") + " " + line.Text("Comments");
    c.CoefUnit = line.Num("CoefUnit");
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

// The concept's catalogue keys: the product's product-service key, the
// line's unit key (else the product's) and the product's unit when the line
// has none.
// `lineUnitKey(documentItemId)` gives the line's own unit key.
template <class Item, class LineUnitKey>
void SetConceptCatalogueKeys(IHostEngine& engine, Item& c, LineUnitKey lineUnitKey) {
    const std::string product = std::to_string(c.ProductID);
    c.Concepto_ClaveProdServ = Str(BatchLookups::DLookup(engine, "ClaveProdServ", "orgProduct", "ProductID=" + product));
    c.Concepto_ClaveUnidad = lineUnitKey(c.DocumentItemID);
    if (c.Concepto_Unidad.empty())
        c.Concepto_Unidad = Str(BatchLookups::DLookup(engine, "Unit", "orgProduct", "ProductID=" + product));
    if (c.Concepto_ClaveUnidad.empty())
        c.Concepto_ClaveUnidad = Str(BatchLookups::DLookup(engine, "ClaveUnidad", "orgProduct", "ProductID=" + product));
}

// The line's unit key looked up by its row.
std::string LineUnitKey(IHostEngine& engine, int32_t documentItemId);

template <class Item>
void SetConceptCatalogueKeys(IHostEngine& engine, Item& c) {
    SetConceptCatalogueKeys(engine, c, [&](int32_t item) { return LineUnitKey(engine, item); });
}

// The unit keys of one document's lines, read once when a line first asks;
// a line the document does not hold is looked up by its row.
class DocumentLineUnitKeys {
public:
    std::string Of(IHostEngine& engine, int32_t documentId, int32_t documentItemId);

private:
    bool read_ = false;
    std::map<int32_t, std::string> byLine_;
};

// The components of a product that lists them in the XML, as the concept's
// parts, each with its share of the concept's unit value (weighted by the
// components' prices); a component without quantity is an error.
template <class Doc, class Item>
void AddComponentParts(IHostEngine& engine, const Doc& doc, Item& c) {
    auto dl = engine.DataLayer();
    const std::string product = std::to_string(c.ProductID);
    if (engine.GetValue(BatchLookups::Dlookupvalue(engine, "DesglosarPartesEnXML", "orgProduct", "ProductID=" + product)) == 0)
        return;
    auto parts = c.Partes();
    const Variant decimals(static_cast<int32_t>(doc.NumDecimalesConceptos));
    double running = 0;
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
        part->ValorUnitario = engine.GetValue(rs->Value("UnitPrice"), decimals);
        part->Importe = CDbl(Variant(part->Cantidad)) * part->ValorUnitario;
        running += part->Importe;
    }
    dl->Dispose(rs);
    for (const auto& part : *parts) {
        const double quantity = CDbl(Variant(part->Cantidad));
        if (running != 0) {
            if (quantity == 0)
                RaiseError(kSalesLinesError, "El componente " + part->NoIdentificacion + " del producto " +
                                                 c.Concepto_NoIdentificacion + " no tiene cantidad");
            const double share = part->Importe / running;
            part->ValorUnitario = share * c.Concepto_ValorUnitario / quantity;
            part->Importe = quantity * part->ValorUnitario;
        } else {
            part->ValorUnitario = 0;
            part->Importe = 0;
        }
    }
}

// The concept's serial numbers as its parts, one part per number; a number
// met on several rows counts them, and its amount follows the count.
template <class Doc, class Item>
void AddSerialNumberPartsFrom(IHostEngine& engine, const Doc& doc, Item& c, const std::vector<std::string>& serials) {
    auto parts = c.Partes();
    for (const std::string& serial : serials) {
        const std::string key = "ID" + serial;
        auto part = parts->Item(Variant(key));
        if (!part) part = parts->Add(key);
        part->ClaveProdServ = c.Concepto_ClaveProdServ;
        part->NoIdentificacion = serial;
        const double quantity = engine.GetValue(Variant(part->Cantidad)) + 1;
        part->Cantidad = Str(Variant(quantity));
        part->Unidad = c.Concepto_Unidad;
        part->Description = c.Concepto_Description;
        part->ValorUnitario = engine.GetValue(Variant(c.Concepto_ValorUnitario),
                                              Variant(static_cast<int32_t>(doc.NumDecimalesConceptos)));
        part->Importe = quantity * part->ValorUnitario;
    }
}

// The live serial numbers of a line, in the order the database gives them.
std::vector<std::string> LineSerialNumbers(IHostEngine& engine, int32_t documentId, int32_t documentItemId);

template <class Doc, class Item>
void AddSerialNumberParts(IHostEngine& engine, const Doc& doc, Item& c) {
    AddSerialNumberPartsFrom(engine, doc, c, LineSerialNumbers(engine, doc.DocumentID, c.DocumentItemID));
}

// The live serial numbers of one document's lines, read once, when a line
// first asks: each line's in the order its own query gives them (the
// document's rows come by its index on document and line, in that order).
class DocumentSerialNumbers {
public:
    const std::vector<std::string>& Of(IHostEngine& engine, int32_t documentId, int32_t documentItemId);

private:
    bool read_ = false;
    std::map<int32_t, std::vector<std::string>> byLine_;
    std::vector<std::string> none_;
};

// The calculation's taxes and totals onto the document (exempt transfers
// left to the lines when `dropExemptTransfers`); true when they hold local
// taxes.
template <class Doc>
bool SetCalculatedTotals(Doc& doc, IDocCalculator& calc, bool dropExemptTransfers = false) {
    auto transferred = calc.TransferredTaxes();
    auto withheld = calc.WithheldTaxes();
    doc.SetImpuestosTrasladados(transferred);
    doc.SetImpuestosRetenidos(withheld);
    if (dropExemptTransfers) RemoveExemptEntries(*transferred);
    doc.SubTotal = calc.SubTotal();
    doc.Descuento = calc.Discount();
    doc.TotalTrasladosLocal = transferred->LocalTotal();
    doc.TotalRetencionesLocal = withheld->LocalTotal();
    doc.Total = calc.Total();
    return transferred->LocalTotal() > 0 || withheld->LocalTotal() > 0;
}

// Local taxes: their complement when the document has them, and out of the
// federal collections of the document and of every concept.
template <class Doc>
void ApplyLocalTaxes(Doc& doc, bool hasLocalTaxes) {
    if (hasLocalTaxes) doc.Complemento = doc.GetComplemento("ImpuestosLocales");
    RemoveLocalTaxEntries(*doc.ImpuestosTrasladados());
    RemoveLocalTaxEntries(*doc.ImpuestosRetenidos());
    for (const auto& c : *doc.DocumentItems()) {
        RemoveLocalTaxEntries(*c->ImpuestosTrasladados());
        RemoveLocalTaxEntries(*c->ImpuestosRetenidos());
    }
}

// Target name: issuer RFC, kind keyword, series and folio (or ID and host
// id), receiver RFC.
template <class Doc>
std::string TargetName(const Doc& doc) {
    return TargetFileName(doc.Emisor_RFC, doc.TipoDeComprobanteNombre, doc.Serie, doc.Folio, doc.DocumentID,
                          doc.Receptor_RFC);
}

// The end of a loaded document: the activity-log line, its XML and its
// target name. A document sent before without an answer goes again with its
// stored XML; a confirmation key goes into the stored XML (never into a
// stamped one); otherwise the XML is built, and built again with a new time
// of issue, a bounded number of times, while it repeats the batch's last
// one. A stamped document keeps its stored XML. A document left without XML
// fails.
template <class Doc>
void FinishDocument(SalesBatch& batch, Recordset& row, Doc& doc) {
    LogActivity("LoadDocuments: OK", false);
    const std::string id = std::to_string(doc.DocumentID);

    if (doc.CFDStatusID == 2 && !doc.CFDFileXML.empty()) {
        doc.XML = doc.CFDFileXML;
    } else if (!doc.Confirmacion.empty() && doc.CFDStatusID != 3) {
        std::string stored = doc.CFDFileXML;
        if (WriteConfirmationKey(stored, doc.Confirmacion, kSalesFinishError,
                                 "El XML guardado del documento " + id + " no es un comprobante")) {
            doc.XML = stored;
            doc.CFDFileXML = stored;
        } else if (batch.profile.storedXmlMustParse) {
            RaiseError(kSalesFinishError, "El XML guardado del documento " + id +
                                              " no se pudo leer para escribir su clave de confirmación");
        }
    } else {
        doc.XML = doc.GetXML();
        for (int pass = 1; batch.retimeRepeatedXml && !doc.XML.empty() && doc.XML == batch.rememberedXml; ++pass) {
            if (pass > batch.profile.maxXmlRebuilds)
                RaiseError(kSalesFinishError, "El XML del documento " + id +
                                                  " repite el del documento anterior y no se obtuvo otra hora de emisión");
            // The service tells the time to the second: asked again within
            // the same second it would give the same time, and the same XML.
            if (!batch.timeOfIssue.empty()) std::this_thread::sleep_for(std::chrono::seconds(1));
            batch.timeOfIssue = batch.dateTimeAt(doc.Emisor_RFC, doc.LugarExpedicion);
            doc.Fecha = batch.reissueDate ? batch.reissueDate(row.Value("DateDocument"), batch.timeOfIssue)
                                          : ReissueDate(row.Value("DateDocument"), batch.timeOfIssue);
            doc.XML = doc.GetXML();
        }
        if (doc.XML.empty()) RaiseError(kSalesFinishError, "No se pudo generar el XML del documento " + id);
        batch.rememberedXml = doc.XML;
        if (doc.CFDStatusID != 3) doc.CFDFileXML = doc.XML;
    }

    if (!doc.XML.empty()) doc.NombreArchivoDestino = TargetName(doc);
}

// ---- The run -------------------------------------------------------------------

// First pass: the line rows into the document's calculation (one calculation
// line per customs detail), then its local taxes. Gives the local taxes.
template <class Version, class Doc>
std::shared_ptr<typename Version::LocalTaxes> FeedLines(SalesBatch& batch, Doc& doc, IDocCalculator& calc) {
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
        RequireFiniteAmounts(*rs, "de la l\xC3\xADnea '" + Trim(Str(rs->Value("Description"))) + "'");
        auto line = AddCalculationLine(*items, *rs);
        SetCommonLineInputs(engine, *rs, *line);
        Version::LineInputs(engine, *rs, *line);
        if (line->Num("CoefUnit") == 0) line->Set("CoefUnit", Variant(line->DefaultCoefUnit()));
        SetLineQuantityAndTexts(engine, *rs, *line);
        line->Set("CuentaPredial", Variant(Str(rs->Value("CuentaPredial"))));
    }
    dl->Dispose(rs);

    auto localTaxes = std::make_shared<typename Version::LocalTaxes>();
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

// Second pass: the computed lines as the document's concepts, each with its
// catalogue keys, the version's own fields and its parts (the product's
// components, else its serial numbers); then the calculation's taxes and
// totals. True when the document has local taxes.
template <class Version, class Doc>
bool BuildConcepts(SalesBatch& batch, Doc& doc, IDocCalculator& calc, const typename Version::LocalTaxes& localTaxes) {
    IHostEngine& engine = *batch.engine;
    auto dl = engine.DataLayer();
    calc.Calculate(localTaxes.Count() == 0);

    auto lines = calc.Items();
    LoaderProgress progress(engine, LoaderProgress::Bar::Lines, batch.showProgress, lines->Count());
    auto concepts = doc.DocumentItems();
    DocumentSerialNumbers serials;
    DocumentLineUnitKeys unitKeys;
    for (const auto& line : lines->All()) {
        progress.Step([&] { return line->Text("Description"); });
        auto c = concepts->Add(line->Key);
        SetConceptFromLine(*c, *line, batch.concatComments, batch.lineComplementId, batch.lineComplementXml);
        SetConceptCatalogueKeys(engine, *c, [&](int32_t item) { return unitKeys.Of(engine, doc.DocumentID, item); });
        Version::ConceptExtras(batch, doc, *line, *c);
        AddComponentParts(engine, doc, *c);
        if (c->Partes()->Count() == 0)
            AddSerialNumberPartsFrom(engine, doc, *c, serials.Of(engine, doc.DocumentID, c->DocumentItemID));
    }
    return SetCalculatedTotals(doc, calc, batch.profile.dropExemptTransfers);
}

// One sales document, every step in its order.
template <class Version, class Doc>
void LoadSalesDocument(SalesBatch& batch, Recordset& row, Doc& doc, IDocCalculator& calc) {
    RequireFiniteAmounts(row, "del documento");
    LoadSalesHeader(batch, row, doc, CalculatorDecimals(calc));
    Version::HeaderExtras(batch, row, doc);
    LoadStoredStampData(doc, doc.DocumentID, [&](Recordset& rs) { Version::StampExtras(rs, doc); });
    Version::LoadRelatedCfdi(doc);
    LoadIssuer(doc, CLng(row.Value("OwnedBusinessEntityID")), batch.profile);
    LoadIssueDate(batch, row, doc);
    LoadReceiver(doc, CLng(row.Value("BusinessEntityID")), [&](Recordset& rs) { Version::ReceiverExtras(rs, doc); });
    const auto definition = LoadLineComplementDefinition(*batch.engine, doc.DocumentID);
    batch.lineComplementId = definition.id;
    batch.lineComplementXml = definition.xml;
    auto localTaxes = FeedLines<Version>(batch, doc, calc);
    const bool hasLocalTaxes = BuildConcepts<Version>(batch, doc, calc, *localTaxes);
    ApplyLocalTaxes(doc, hasLocalTaxes);
    Version::ChooseDefinition(batch, row, doc, hasLocalTaxes);
    FinishDocument(batch, row, doc);
}

// The sales loader's batch: the id list checked (ids the host lacks are
// named after the rest loaded), the settings read once, the document query
// in the database's order under the documents bar, one document per row
// filed under "ID" and its id. A document that fails is marked failed and the
// batch goes on; the collection's `RespuestaError` holds the first failure,
// which outside the silent mode is shown once the batch is loaded. A failure
// outside any one document ends the batch the same way and closes the window.
// The collection has `RespuestaError`, `Add(key)`, `ReportMissingIds(missing,
// show)` and `ReportFailure(message, show)`.
template <class Version, class Collection>
void RunSalesLoad(Collection& collection, std::string& IDs, SalesBatch& batch) {
    if (IDs.empty()) return;
    const bool silent = Settings().gSDKMode;
    collection.RespuestaError.clear();
    batch.showProgress = !silent;
    LoaderProgress window;
    std::string firstFailure;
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
            auto current = collection.Add("ID" + std::to_string(CLng(rs->Value("DocumentID"))));
            LoadOneOfBatch(*current, firstFailure, [&] {
                auto calc = LoadCalculator(engine, *context, *rs, batch.profile.calcVersion);
                LoadSalesDocument<Version>(batch, *rs, *current, *calc);
            });
        }
        dl->Dispose(rs);
        window.Close();
        if (!firstFailure.empty()) collection.ReportFailure(firstFailure, !silent);
        collection.ReportMissingIds(missing, !silent);
    } catch (const std::exception& e) {
        window.CloseAfterFailure();
        collection.ReportFailure(e.what(), !silent);
    }
}

} // namespace fiscora::loader
