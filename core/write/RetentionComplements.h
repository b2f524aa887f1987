#pragma once
// The complements a retention document carries in both of its versions
// (Retenciones 1.0 of the 3.3 document, Retenciones 2.0 of the 4.0 one): the
// dividends, interest and payments-abroad complements are the same 1.0
// schemas in both, so one body fills them over the document class. Also the
// node selection and removal the two retention writers share.
//
// Values reach the DOM unescaped; the DOM escapes them when it serialises.
#include "core/common/AmountFormat.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Strings.h"
#include "platform/xml/XmlNode.h"

#include <string>

namespace fiscora {

// A complement of a retention document: its prefix, namespace, schema path
// below the authority's host and the selection of its element.
struct RetentionComplementInfo {
    const char* prefix;
    const char* namespaceUri;
    const char* schemaPath;
    const char* path;
};
extern const RetentionComplementInfo kRetentionDividendos;
extern const RetentionComplementInfo kRetentionIntereses;
extern const RetentionComplementInfo kRetentionPagosExtranjeros;

// The authority's host, to which a complement's schema path is appended.
inline constexpr const char* kRetentionSchemaHost = "http://www.sat.gob.mx";
// "<namespace> <schema address>".
std::string RetentionSchemaPair(const char* namespaceUri, const char* schemaPath);

// The node `path` selects from `from`; a template without it stops the writer
// with an error that names the path.
XmlNodeRef SelectRetentionNode(const XmlNodeRef& from, const std::string& path);
// Takes the node out of its parent.
void RemoveRetentionNode(const XmlNodeRef& node);

inline const char* RetentionYesNo(bool v) { return v ? "SI" : "NO"; }

template <class Doc>
void FillDividendosComplement(const XmlNodeRef& dom, const Doc& d, IHostEngine& engine) {
    const std::string base = kRetentionDividendos.path;
    XmlNodeRef div = SelectRetentionNode(dom, base + "//dividendos:DividOUtil");
    Variant tipo = engine.DataLayer()->DLookup("Custom1", "vwcboRetentionDividendTypes",
                                               "ID = " + std::to_string(d.DividendTypeID));
    div->setAttribute("CveTipDivOUtil", Variant(Str(tipo)));
    div->setAttribute("MontISRAcredRetMexico", Variant(PlainNumberText(d.NationalDividendRetention)));
    div->setAttribute("MontISRAcredRetExtranjero", Variant(PlainNumberText(d.ForeignDividendRetention)));
    div->setAttribute("MontRetExtDivExt", Variant(PlainNumberText(d.ForeignDividendRetentionOverDividends)));
    div->setAttribute("TipoSocDistrDiv", Variant(d.SocietyTypeID == 0 ? "Sociedad Nacional" : "Sociedad Extranjera"));
    div->setAttribute("MontISRAcredNal", Variant(PlainNumberText(d.NationalCreditableISR)));
    div->setAttribute("MontDivAcumNal", Variant(PlainNumberText(d.NationalCumulativeDividend)));
    div->setAttribute("MontDivAcumExt", Variant(PlainNumberText(d.ForeignCumulativeDividend)));
    SelectRetentionNode(dom, base + "//dividendos:Remanente")
        ->setAttribute("ProporcionRem", Variant(PlainNumberText(d.ShareholdersCommissionPct)));
}

template <class Doc>
void FillInteresesComplement(const XmlNodeRef& dom, const Doc& d) {
    XmlNodeRef e = SelectRetentionNode(dom, kRetentionIntereses.path);
    e->setAttribute("SistFinanciero", Variant(RetentionYesNo(d.InterestComeFromFinancialSystem)));
    e->setAttribute("RetiroAORESRetInt", Variant(RetentionYesNo(d.InterestWithdrawnInPeriod)));
    e->setAttribute("OperFinancDerivad", Variant(RetentionYesNo(d.InterestCorrespondDerivativeFinancialOperations)));
    e->setAttribute("MontIntNominal", Variant(PlainNumberText(d.TotalNominalInterest)));
    e->setAttribute("MontIntReal", Variant(PlainNumberText(d.AmountRealInterest)));
    e->setAttribute("Perdida", Variant(PlainNumberText(d.LossFromInterestEarned)));
}

// Payments to foreign residents. Of the payee (NoBeneficiario) and the legal
// representative (Beneficiario) a group whose fields are all empty is left
// out, so that its required attributes are never written empty: with
// `dropAnyEmptyGroup` whatever the beneficiary flag says (Retenciones 1.0);
// otherwise only the group the flag does not call for (Retenciones 2.0).
template <class Doc>
void FillPagosExtranjerosComplement(const XmlNodeRef& dom, const Doc& d, IHostEngine& engine,
                                    bool dropAnyEmptyGroup) {
    const std::string base = kRetentionPagosExtranjeros.path;
    SelectRetentionNode(dom, base)->setAttribute("EsBenefEfectDelCobro", Variant(RetentionYesNo(d.IsPaymentBeneficiary)));

    XmlNodeRef noBenef = SelectRetentionNode(dom, base + "//pagosaextranjeros:NoBeneficiario");
    if (d.ForeignCountryResidenceID != 0) {
        Variant iso = engine.DataLayer()->DLookup("ISO2", "vwcboRetentionCountries",
                                                  "ID = " + std::to_string(d.ForeignCountryResidenceID));
        noBenef->setAttribute("PaisDeResidParaEfecFisc", Variant(Str(iso)));
    }
    noBenef->setAttribute("ConceptoPago", Variant(PlainNumberText(d.ForeignTaxpayerTypeID)));
    noBenef->setAttribute("DescripcionConcepto", Variant(d.ForeignPaymentDescription));
    if ((dropAnyEmptyGroup || d.IsPaymentBeneficiary) && d.ForeignCountryResidenceID == 0 && d.ForeignTaxpayerTypeID == 0 &&
        d.ForeignPaymentDescription.empty())
        RemoveRetentionNode(noBenef);

    XmlNodeRef benef = SelectRetentionNode(dom, base + "//pagosaextranjeros:Beneficiario");
    benef->setAttribute("RFC", Variant(UCase(d.RFCLegalRepresentative)));
    benef->setAttribute("CURP", Variant(UCase(d.CURPLegalRepresentative)));
    benef->setAttribute("NomDenRazSocB", Variant(d.OfficialNameLegalRepresentative));
    benef->setAttribute("ConceptoPago", Variant(PlainNumberText(d.LegalRepresentativeTaxpayerTypeID)));
    benef->setAttribute("DescripcionConcepto", Variant(d.PaymentDescriptionLegalRepresentative));
    if ((dropAnyEmptyGroup || !d.IsPaymentBeneficiary) && d.RFCLegalRepresentative.empty() && d.CURPLegalRepresentative.empty() &&
        d.OfficialNameLegalRepresentative.empty() && d.PaymentDescriptionLegalRepresentative.empty() &&
        d.LegalRepresentativeTaxpayerTypeID == 0)
        RemoveRetentionNode(benef);
}

} // namespace fiscora
