// The Retenciones 1.0 document of a 3.3 retention (`GetXMLRetention`) and its
// complement (`FillRetentionComplement`).
//
// The writer fills a skeleton: it loads "VOVODA.RetentionTemplate.xml" from
// the component's folder, sets the attributes of the template's elements from
// the document's fields, removes what does not apply, keeps and fills the one
// complement the retention key chooses (14 dividends, 16 interest, 18
// payments abroad; no complement for any other key) and returns the DOM's
// serialisation. `FechaExp` always carries its offset from UTC. The frame
// (template, namespaces, date, lines, errors) and the three complements are
// the bodies the 4.0 retention writer shares (core/write/RetentionWriter.h,
// core/write/RetentionComplements.h).
//
// Values reach the DOM unescaped; the DOM escapes them once when it
// serialises.
#include "cfdi_v33/clsDocument33.h"

#include "core/common/AmountFormat.h"
#include "core/common/ThreadSettings.h"
#include "core/write/RetentionWriter.h"
#include "core/write/WriterChecks.h"
#include "model/clsDocumentItemRetentions.h"
#include "platform/db/Sql.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"
#include "platform/xml/XmlDocument.h"

#include <array>
#include <string>

namespace fiscora {

namespace {

constexpr const char* kRetention10Template = "VOVODA.RetentionTemplate.xml";
constexpr const char* kRetention10Namespace = "http://www.sat.gob.mx/esquemas/retencionpago/1";
constexpr const char* kRetention10Schema = "/esquemas/retencionpago/1/retencionpagov1.xsd";

const std::array<const RetentionComplementInfo*, 3> kRetention10Complements{
    &kRetentionDividendos, &kRetentionIntereses, &kRetentionPagosExtranjeros};

// Retenciones 1.0 names its taxes with two digits ("01" ISR, "02" IVA, "03"
// IEPS) where the host's catalogue may keep the later three-digit codes
// ("001"...); any other text is written as stored.
std::string Retention10TaxCode(const std::string& stored) {
    if (stored.size() == 3 && stored[0] == '0' && stored[1] == '0' && stored[2] >= '1' && stored[2] <= '3')
        return stored.substr(1);
    return stored;
}

void SetOrRemoveAttribute(const XmlNodeRef& element, const char* name, const std::string& value, bool set) {
    if (set)
        element->setAttribute(name, Variant(value));
    else
        element->removeAttribute(name);
}

} // namespace

std::string clsDocument33::GetXMLRetention() {
    return WriteRetentionDocument(
        kRetention10Template, RetentionSelectionNamespaces(kRetention10Namespace, kRetention10Complements),
        [this](const std::shared_ptr<XmlDocument>& dom) {
            XmlNodeRef doc = dom;
            auto engine = RequireQuindleLib();

            XmlNodeRef root = SelectRetentionNode(doc, "//retenciones:Retenciones");
            root->setAttribute("FechaExp", Variant(RetentionIssueDate(Fecha, true)));
            SetOrRemoveAttribute(root, "FolioInt", Folio, !Trim(Folio).empty());
            root->setAttribute("NumCert", Variant(NoCertificado));
            // The catalogue's keys have two digits ("05").
            root->setAttribute("CveRetenc", Variant(Format(static_cast<double>(RetentionComplementTypeID), "00")));

            XmlNodeRef emisor = SelectRetentionNode(doc, "//retenciones:Emisor");
            emisor->setAttribute("RFCEmisor", Variant(UCase(Emisor_RFC)));
            SetOrRemoveAttribute(emisor, "NomDenRazSocE", Emisor_Nombre, !Trim(Emisor_Nombre).empty());
            SetOrRemoveAttribute(emisor, "CURPE", UCase(Emisor_CURP), !Trim(Emisor_CURP).empty());

            // The nationality is one of the catalogue's two words, written as
            // the catalogue spells them; any other text has no plain meaning.
            const std::string nacionalidad = CatalogueSpelling(Receptor_Nacionalidad, {"Nacional", "Extranjero"});
            if (nacionalidad.empty())
                RefuseDocumentField("Nacionalidad", "no es Nacional ni Extranjero: \"" + Receptor_Nacionalidad + "\".",
                                    "GetXMLRetention");
            XmlNodeRef receptor = SelectRetentionNode(doc, "//retenciones:Receptor");
            receptor->setAttribute("Nacionalidad", Variant(nacionalidad));
            if (nacionalidad == "Nacional") {
                XmlNodeRef nacional = SelectRetentionNode(doc, "//retenciones:Receptor//retenciones:Nacional");
                nacional->setAttribute("RFCRecep", Variant(UCase(Receptor_RFC)));
                // The receiver's RFC decides whether the name is written.
                SetOrRemoveAttribute(nacional, "NomDenRazSocR", Receptor_Nombre, !Trim(Receptor_RFC).empty());
                SetOrRemoveAttribute(nacional, "CURPR", UCase(Receptor_CURP), !Trim(Receptor_CURP).empty());
                RemoveRetentionNode(SelectRetentionNode(doc, "//retenciones:Receptor//retenciones:Extranjero"));
            } else {
                XmlNodeRef extranjero = SelectRetentionNode(doc, "//retenciones:Receptor//retenciones:Extranjero");
                SetOrRemoveAttribute(extranjero, "NumRegIdTrib", Receptor_NumRegIdTrib,
                                     !Trim(Receptor_NumRegIdTrib).empty());
                extranjero->setAttribute("NomDenRazSocR", Variant(Receptor_Nombre));
                RemoveRetentionNode(SelectRetentionNode(doc, "//retenciones:Receptor//retenciones:Nacional"));
            }

            XmlNodeRef periodo = SelectRetentionNode(doc, "//retenciones:Periodo");
            periodo->setAttribute("MesIni", Variant(std::to_string(RetentionStartPeriodID)));
            periodo->setAttribute("MesFin", Variant(std::to_string(RetentionEndPeriodID)));
            periodo->setAttribute("Ejerc", Variant(std::to_string(RetentionExerciseID)));

            XmlNodeRef totales = SelectRetentionNode(doc, "//retenciones:Totales");
            totales->setAttribute("montoTotOperacion", Variant(PlainNumberText(RetentionTotalAmountOperations)));
            totales->setAttribute("montoTotGrav", Variant(PlainNumberText(RetentionTotalTaxed)));
            totales->setAttribute("montoTotExent", Variant(PlainNumberText(RetentionTotalExempt)));
            totales->setAttribute("montoTotRet", Variant(PlainNumberText(Total)));

            // The payment type as the catalogue names it.
            WriteRetentionLines(doc, *DocumentItemsRetention(), {"BaseRet", "montoRet", "TipoPagoRet", "Impuesto"},
                                [&engine](const clsDocumentItemRetention& line) {
                                    const Variant paymentType = engine->DataLayer()->DLookup(
                                        "Value", "vwcboRetentionPaymentTypes",
                                        "ID = " + SqlQuote(line.RetentionPaymentTypeID));
                                    return std::array<std::string, 4>{
                                        PlainNumberText(line.BaseTaxAmount), PlainNumberText(line.TaxWithheld),
                                        Str(paymentType), Retention10TaxCode(line.RetentionTaxTypeID)};
                                });

            FillRetentionComplement(dom);
        });
}

void clsDocument33::FillRetentionComplement(const std::shared_ptr<XmlDocument>& dom) {
    const RetentionComplementInfo* chosen = nullptr;
    switch (RetentionComplementTypeID) {
    case 14: chosen = &kRetentionDividendos; break;
    case 16: chosen = &kRetentionIntereses; break;
    case 18: chosen = &kRetentionPagosExtranjeros; break;
    default: break;
    }
    XmlNodeRef doc = dom;
    // Another key carries none of the three: the template's complements would
    // claim dividends, interest or payments abroad the document does not have.
    for (const auto* c : kRetention10Complements)
        if (c != chosen) RemoveRetentionNode(SelectRetentionNode(doc, c->path));

    auto engine = RequireQuindleLib();
    if (chosen == &kRetentionDividendos) FillDividendosComplement(doc, *this, *engine);
    if (chosen == &kRetentionIntereses) FillInteresesComplement(doc, *this);
    if (chosen == &kRetentionPagosExtranjeros) FillPagosExtranjerosComplement(doc, *this, *engine, true);

    XmlNodeRef root = SelectRetentionNode(doc, "//retenciones:Retenciones");
    for (const auto* c : kRetention10Complements)
        if (c != chosen) root->removeAttribute(std::string("xmlns:") + c->prefix);
    std::string location = RetentionSchemaPair(kRetention10Namespace, kRetention10Schema);
    // The Complemento element itself stays: the stamp goes there.
    if (chosen) location += " " + RetentionSchemaPair(chosen->namespaceUri, chosen->schemaPath);
    root->setAttribute("xsi:schemaLocation", Variant(location));
}

} // namespace fiscora
