// The columns the 3.2 payroll and payment receipts read alike: the receipt's
// state, series and folio, place and dates of issue and stored stamp texts,
// the issuer's RFC, name, fiscal and issue addresses and regime, and the
// receiver's RFC, name and fiscal address.
#include "cfdi_v32/clsDocuments.h"

#include "core/common/modMain.h"
#include "core/load/LoaderSteps.h"
#include "platform/db/Recordset.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"

namespace fiscora {

namespace {

// NormalizeNumber is handed a copy, so the recordset's value given as a const reference is not
// changed.
double ReceiptsNormalized(const Variant& column) {
    Variant v = column;
    return CDbl(NormalizeNumber(v));
}

// An RFC without "-" and blanks.
std::string ReceiptsRfc(const Variant& column) { return Replace(Replace(Str(column), "-", ""), " ", ""); }

} // namespace

// Two recordsets feed the header: the issuer's row gives what is common to all receipts, the
// receipt's row what varies. The columns whose names differ between receipt views come through
// `columns`. Both must stand on a row when this is called.
void clsDocuments::LoadReceiptHeader(Recordset& row, Recordset& issuer, clsDocument& doc,
                                     const ReceiptColumns& columns) {
    doc.CFDStatusID = CInt(Variant(ReceiptsNormalized(row.Value("CFDStatusID"))));
    doc.CFDStatusCancelledID = CInt(Variant(ReceiptsNormalized(row.Value(columns.cancelledStatus))));
    doc.CancelledOn = row.Value("CancelledOn");
    doc.Serial = Str(row.Value(columns.series));
    doc.Folio = Str(row.Value(columns.folio));
    doc.LugarExpedicion = Str(row.Value("LugarExpedicion"));
    // A receipt without a place of issue gets this fixed text, so the field is not left empty.
    if (doc.LugarExpedicion.empty()) doc.LugarExpedicion = "Domicilio Fiscal";
    // The certificate number is the issuer's current one, not a value kept with the receipt.
    doc.NoCertificado = Str(issuer.Value("noCertificado"));
    const DateValue issued = CDate(row.Value("FechaExpedicion"));
    // The date goes through text to cut it to whole seconds. In this mask "nn" stands for minutes,
    // since "mm" means the month.
    doc.DateDocument = CDate(Variant(FormatDate(issued, "yyyy-mm-dd hh:nn:ss")));
    const Variant stamped = row.Value("CFDIFechaExpedicion");
    // The CFDI's own issue date wins when the column is filled. It affects only FechaExpedicion;
    // DateDocument keeps the receipt's date either way.
    const DateValue expedition = Str(stamped).empty() ? issued : CDate(stamped);
    // Date and time are formatted apart and joined with "T", so the letter never has to pass
    // through a format mask.
    doc.FechaExpedicion = FormatDate(expedition, "yyyy-mm-dd") + "T" + FormatDate(expedition, "hh:nn:ss");
    doc.PAC = CInt(Variant(ReceiptsNormalized(row.Value("PAC"))));
    loader::ReadStampTexts(doc, row);

    // Dashes and blanks are removed before the setter sees the RFC: "ABC-010203-XY1" becomes
    // "ABC010203XY1".
    doc.SetRFCEmisor(ReceiptsRfc(issuer.Value("RFCEmisor")));
    doc.RazonSocialEmisor = Str(issuer.Value("RazonSocialEmisor"));
    doc.EmisorDomicilioFiscalCalle = Str(issuer.Value("EmisorDomicilioFiscalCalle"));
    // The receipt's layout writes the issuer's fiscal address only under this
    // flag, and the reader refuses a voucher without the issuer's street: the
    // same rule as the sales documents.
    doc.EmisorDomicilioFiscal = doc.EmisorDomicilioFiscalCalle.empty() ? 0 : 1;
    doc.EmisorDomicilioFiscalNumeroExterior = Str(issuer.Value("EmisorDomicilioFiscalNumeroExterior"));
    doc.EmisorDomicilioFiscalNumeroInterior = Str(issuer.Value("EmisorDomicilioFiscalNumeroInterior"));
    doc.EmisorDomicilioFiscalColonia = Str(issuer.Value("EmisorDomicilioFiscalColonia"));
    doc.EmisorDomicilioFiscalMunicipio = Str(issuer.Value("EmisorDomicilioFiscalMunicipio"));
    doc.EmisorDomicilioFiscalEstado = Str(issuer.Value("EmisorDomicilioFiscalEstado"));
    doc.EmisorDomicilioFiscalPais = Str(issuer.Value("EmisorDomicilioFiscalPais"));
    doc.EmisorDomicilioFiscalCodigoPostal = Str(issuer.Value("EmisorDomicilioFiscalCodigoPostal"));
    // The issue address comes from the receipt's row, so it can differ between receipts of one
    // load, while the fiscal address above is the same for all.
    doc.EmisorDomicilioEmisionCalle = Str(row.Value("EmisorDomicilioEmisionCalle"));
    doc.EmisorDomicilioEmisionNumeroExterior = Str(row.Value("EmisorDomicilioEmisionNumeroExterior"));
    doc.EmisorDomicilioEmisionNumeroInterior = Str(row.Value("EmisorDomicilioEmisionNumeroInterior"));
    doc.EmisorDomicilioEmisionColonia = Str(row.Value("EmisorDomicilioEmisionColonia"));
    doc.EmisorDomicilioEmisionMunicipio = Str(row.Value("EmisorDomicilioEmisionMunicipio"));
    doc.EmisorDomicilioEmisionEstado = Str(row.Value("EmisorDomicilioEmisionEstado"));
    doc.EmisorDomicilioEmisionPais = Str(row.Value("EmisorDomicilioEmisionPais"));
    doc.EmisorDomicilioEmisionCodigoPostal = Str(row.Value("EmisorDomicilioEmisionCodigoPostal"));
    // The regime is again the issuer's, so the issuer's recordset is needed up to this last step.
    doc.EmisorRegimenFiscal = Str(issuer.Value("EmisorRegimenFiscal"));
}

// The receiver is read wholly from the receipt's row, and its RFC is cleaned like the issuer's. Of
// the address, only the country gets a substitute when it is empty.
void clsDocuments::LoadReceiptReceiver(Recordset& row, clsDocument& doc) {
    doc.SetRFCReceptor(ReceiptsRfc(row.Value("RFCReceptor")));
    doc.NombreReceptor = Str(row.Value("NombreReceptor"));
    doc.ReceptorDomicilioFiscalCalle = Str(row.Value("ReceptorDomicilioFiscalCalle"));
    doc.ReceptorDomicilioFiscalNumeroExterior = Str(row.Value("ReceptorDomicilioFiscalNumeroExterior"));
    doc.ReceptorDomicilioFiscalNumeroInterior = Str(row.Value("ReceptorDomicilioFiscalNumeroInterior"));
    doc.ReceptorDomicilioFiscalColonia = Str(row.Value("ReceptorDomicilioFiscalColonia"));
    doc.ReceptorDomicilioFiscalMunicipio = Str(row.Value("ReceptorDomicilioFiscalMunicipio"));
    doc.ReceptorDomicilioFiscalEstado = Str(row.Value("ReceptorDomicilioFiscalEstado"));
    doc.ReceptorDomicilioFiscalPais = Str(row.Value("ReceptorDomicilioFiscalPais"));
    // The substitute is set even when the rest of the address is empty, so a filled country does
    // not prove that there is an address.
    if (doc.ReceptorDomicilioFiscalPais.empty()) doc.ReceptorDomicilioFiscalPais = "MEXICO";
    doc.ReceptorDomicilioFiscalCodigoPostal = Str(row.Value("ReceptorDomicilioFiscalCodigoPostal"));
    // Not every receipt view need have this column. Without it the document's field keeps what it
    // held, and the test keeps Value from being asked for an unknown name.
    if (row.HasField("ReceptorDomicilioFiscalLocalidad"))
        doc.ReceptorDomicilioFiscalLocalidad = Str(row.Value("ReceptorDomicilioFiscalLocalidad"));
}

} // namespace fiscora
