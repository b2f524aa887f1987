// The Retenciones 2.0 document (`GetXMLRetention`) and its complements.
//
// The writer fills a skeleton (the frame the 1.0 writer shares,
// core/write/RetentionWriter.h): it loads "VOVODA.Retention20Template.xml" from
// the component's folder, sets the attributes of the template's elements from
// the document's fields, removes the elements that do not apply, fills the
// one complement the document carries (dividends, interest, payments to
// foreign residents, sales of shares or services through technology
// platforms) and returns the DOM's serialisation. Everything the writer does
// not touch comes out as the template has it.
//
// Values reach the DOM unescaped; the DOM escapes them when it serialises.
#include "cfdi_v40/clsDocument40.h"
#include "core/common/AmountFormat.h"
#include "core/common/ThreadSettings.h"
#include "core/write/RetentionWriter.h"
#include "core/write/WriterChecks.h"
#include "model/clsCfdiRelacionados40.h"
#include "model/clsComplementRetentionItems.h"
#include "model/clsDocumentItemRetentions.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNamedNodeMap.h"
#include "platform/xml/XmlNodeList.h"

#include <array>
#include <exception>
#include <string>

namespace fiscora {

namespace {

// The elements and attributes this writer looks up by name must exist in this template; changing
// one side means changing the other.
constexpr const char* kTemplateName = "VOVODA.Retention20Template.xml";

// Used both to select nodes under the retenciones prefix and as the first half of the main
// schemaLocation pair, so the two cannot drift apart.
constexpr const char* kRetencionesNs = "http://www.sat.gob.mx/esquemas/retencionpago/2";

// The two complements only Retenciones 2.0 carries; the other three are
// shared with the 1.0 writer (core/write/RetentionComplements.h).
const RetentionComplementInfo kRetentionEnajenacion{
    "enajenaciondeacciones", "http://www.sat.gob.mx/esquemas/retencionpago/1/enajenaciondeacciones",
    "/esquemas/retencionpago/1/enajenaciondeacciones/enajenaciondeacciones.xsd",
    "//retenciones:Complemento//enajenaciondeacciones:EnajenaciondeAcciones"};
// The prefix serves twice: inside the selection path and as the name of the xmlns declaration
// taken off the root when this complement does not apply.
const RetentionComplementInfo kRetentionPlataformas{
    "plataformasTecnologicas", "http://www.sat.gob.mx/esquemas/retencionpago/1/PlataformasTecnologicas10",
    "/esquemas/retencionpago/1/PlataformasTecnologicas10/ServiciosPlataformasTecnologicas10.xsd",
    "//retenciones:Complemento//plataformasTecnologicas:ServiciosPlataformasTecnologicas"};

// The five complements the writer knows, in the order they are removed.
const std::array<const RetentionComplementInfo*, 5> kComplements{
    &kRetentionDividendos, &kRetentionIntereses, &kRetentionPagosExtranjeros, &kRetentionEnajenacion,
    &kRetentionPlataformas};
// The values are positions in kComplements, so both lists must keep the same order. kNone equals
// 5, the size of the array, which no loop index reaches; a loop that skips the chosen index
// therefore skips nothing and handles all five.
enum ComplementIndex { kDividendos = 0, kIntereses, kPagosExtranjeros, kEnajenacion, kPlataformas, kNone };

// Points to the container of the service details, not to a detail. FillPlataformas takes its first
// child as the model and appends the copies to it.
const char* kPlatformService =
    "//retenciones:Complemento//plataformasTecnologicas:ServiciosPlataformasTecnologicas"
    "//plataformasTecnologicas:Servicios";

XmlNodeRef Select(const XmlNodeRef& from, const std::string& path) { return SelectRetentionNode(from, path); }
void RemoveFromParent(const XmlNodeRef& node) { RemoveRetentionNode(node); }

// Pads with leading zeros according to the mask: 6 with "00" gives "06".
std::string Digits(double value, const char* mask) { return Format(value, mask); }
std::string Number(double v) { return PlainNumberText(v); }
// Six fixed decimals, so 0.16 gives "0.160000" and 0 gives "0.000000".
std::string Fixed6(double v) { return Format(v, "0.000000"); }

// Sets the text of an existing attribute found by name.
void SetExistingAttribute(const XmlNodeRef& element, const char* name, const std::string& value) {
    // Looks the attribute up instead of calling setAttribute, which would silently create a
    // missing one. Here a missing attribute raises an error that names it.
    XmlNodeRef attr = element->attributes()->getNamedItem(name);
    if (!attr) RaiseError(vberr::ObjectVariableNotSet, std::string("Falta el atributo ") + name, "GetXMLRetention");
    attr->setText(value);
}

} // namespace

// The writer of one run of GetXMLRetention.
class RetentionWriter {
public:
    // Keeps a reference and does not own the document, so the document must outlive the writer.
    explicit RetentionWriter(clsDocument40& d) : d_(d) {}

    std::string Write();

private:
    void Fill(const std::shared_ptr<XmlDocument>& dom);
    // A value by the amount rule: truncated with two decimals for the
    // platform-services complement, the number's own text otherwise.
    std::string Amount(double v) {
        // Format with "0.00" rounds, so the engine cuts the value first; otherwise an amount could
        // come out higher than the cut one. Code 26 is the platform-services complement, the same
        // code that selects kPlataformas.
        if (d_.RetentionComplementTypeID == 26) return Format(Engine()->Truncate(Variant(v)), "0.00");
        return Number(v);
    }
    HostEngineRef Engine() {
        // Asked for at first use and then kept for the run. A document whose code never reaches an
        // engine call in this class, such as the sale of shares, does not need the host to have
        // set one.
        if (!eng_) eng_ = RequireQuindleLib();
        return eng_;
    }
    void FillRetentionComplement();
    void FillPagosExtranjeros();
    void FillEnajenacion();
    void FillDividendos();
    void FillIntereses();
    void FillPlataformas();
    void WriteServiceValues(const XmlNodeRef& detalle, const XmlNodeRef& impuestos, const XmlNodeRef& contribucion,
                            const XmlNodeRef& comision, const clsComplementRetentionItem& item, bool byExistingNodes);

    clsDocument40& d_;
    HostEngineRef eng_;
    // Set at the start of Fill; the complement methods read it and must not run before that.
    std::shared_ptr<XmlDocument> dom_;
    // The receiver's nationality in the catalogue's spelling.
    std::string nacionalidad_;
};

// The lambda captures this writer, so it has to run while the writer is alive, which holds as long
// as it is called inside WriteRetentionDocument.
std::string RetentionWriter::Write() {
    return WriteRetentionDocument(kTemplateName, RetentionSelectionNamespaces(kRetencionesNs, kComplements),
                                  [this](const std::shared_ptr<XmlDocument>& dom) { Fill(dom); });
}

// Works from the root down to the complement. The order matters in two places: dom_ must be set
// before any complement method runs, and nacionalidad_ must be settled before
// FillRetentionComplement, which decides by it.
void RetentionWriter::Fill(const std::shared_ptr<XmlDocument>& dom) {
    dom_ = dom;
    XmlNodeRef doc = dom_;

    // Root.
    XmlNodeRef root = Select(doc, "//retenciones:Retenciones");
    root->setAttribute("FechaExp", Variant(RetentionIssueDate(d_.Fecha, false)));
    root->setAttribute("LugarExpRetenc", Variant(d_.LugarExpedicion));
    // A folio made of blanks counts as empty, and the attribute is then removed so that the
    // template's own value does not stay in the result.
    if (!Trim(d_.Folio).empty())
        root->setAttribute("FolioInt", Variant(d_.Folio));
    else
        root->removeAttribute("FolioInt");
    root->setAttribute("NoCertificado", Variant(d_.NoCertificado));
    // The code is written with two digits, so 6 becomes "06". The same number later chooses the
    // complement, which keeps the two in step.
    root->setAttribute("CveRetenc", Variant(Digits(d_.RetentionComplementTypeID, "00")));

    // Related CFDI: the first one only.
    XmlNodeRef related = Select(doc, "//retenciones:CfdiRetenRelacionados");
    auto relacionados = d_.CfdiRelacionados();
    if (relacionados->Count() > 0) {
        // The collection is indexed from 1. The relation type is read from this item, whereas the
        // payment receipts read it from the collection.
        auto first = relacionados->Item(Variant(int32_t{1}));
        related->setAttribute("TipoRelacion", Variant(first->TipoRelacion));
        related->setAttribute("UUID", Variant(first->UUID));
    } else {
        // Without a related document the template's element has to go, or it would remain in the
        // output with the template's values.
        RemoveFromParent(related);
    }

    // Issuer.
    XmlNodeRef emisor = Select(doc, "//retenciones:Emisor");
    emisor->setAttribute("RfcE", Variant(UCase(d_.Emisor_RFC)));
    emisor->setAttribute("NomDenRazSocE", Variant(d_.Emisor_Nombre));
    emisor->setAttribute("RegimenFiscalE", Variant(d_.Emisor_RegimenFiscal));

    // Receiver: national or foreign.
    XmlNodeRef receptor = Select(doc, "//retenciones:Receptor");
    // The nationality is one of the catalogue's two words, written as the
    // catalogue spells them; any other text has no plain meaning.
    nacionalidad_ = CatalogueSpelling(d_.Receptor_Nacionalidad, {"Nacional", "Extranjero"});
    if (nacionalidad_.empty())
        RefuseDocumentField("NacionalidadR",
                            "no es Nacional ni Extranjero: \"" + d_.Receptor_Nacionalidad + "\".",
                            "GetXMLRetention");
    // The receiver's name is required for either nationality.
    if (Trim(d_.Receptor_Nombre).empty())
        RefuseDocumentField("NomDenRazSocR", "del receptor est\xC3\xA1 vac\xC3\xADo.", "GetXMLRetention");
    receptor->setAttribute("NacionalidadR", Variant(nacionalidad_));
    // An exact comparison is enough because nacionalidad_ already holds the catalogue's spelling.
    // The template carries both a Nacional and an Extranjero element; each branch fills its own
    // and removes the other.
    if (nacionalidad_ == "Nacional") {
        XmlNodeRef nacional = Select(doc, "//retenciones:Receptor//retenciones:Nacional");
        // Upper-cased once and used for both the attribute and the comparison below, so a generic
        // RFC typed in lower case is recognised too.
        const std::string rfc = UCase(d_.Receptor_RFC);
        nacional->setAttribute("RfcR", Variant(rfc));
        nacional->setAttribute("NomDenRazSocR", Variant(d_.Receptor_Nombre));
        // The generic national RFC has no address of its own, so the postal code of issue is
        // written in its place.
        nacional->setAttribute("DomicilioFiscalR",
                               Variant(rfc == "XAXX010101000" ? d_.LugarExpedicion : d_.DomicilioFiscalReceptor));
        // The CURP is optional: a blank one removes the template's attribute instead of leaving it
        // empty.
        if (!Trim(d_.Receptor_CURP).empty())
            nacional->setAttribute("CurpR", Variant(UCase(d_.Receptor_CURP)));
        else
            nacional->removeAttribute("CurpR");
        RemoveFromParent(Select(doc, "//retenciones:Receptor//retenciones:Extranjero"));
    } else {
        XmlNodeRef extranjero = Select(doc, "//retenciones:Receptor//retenciones:Extranjero");
        // The foreign tax number is tried first. If it is blank, a platform-services document
        // falls back to the receiver's RFC field, and for other codes the attribute is removed.
        if (!Trim(d_.Receptor_NumRegIdTrib).empty())
            extranjero->setAttribute("NumRegIdTribR", Variant(d_.Receptor_NumRegIdTrib));
        else if (d_.RetentionComplementTypeID == 26)
            extranjero->setAttribute("NumRegIdTribR", Variant(d_.Receptor_RFC));
        else
            extranjero->removeAttribute("NumRegIdTribR");
        extranjero->setAttribute("NomDenRazSocR", Variant(d_.Receptor_Nombre));
        RemoveFromParent(Select(doc, "//retenciones:Receptor//retenciones:Nacional"));
    }

    // Period.
    XmlNodeRef periodo = Select(doc, "//retenciones:Periodo");
    // Months are written with two digits: 3 gives "03".
    periodo->setAttribute("MesIni", Variant(Digits(d_.RetentionStartPeriodID, "00")));
    periodo->setAttribute("MesFin", Variant(Digits(d_.RetentionEndPeriodID, "00")));
    periodo->setAttribute("Ejercicio", Variant(Number(d_.RetentionExerciseID)));

    // Totals and retention lines.
    XmlNodeRef totales = Select(doc, "//retenciones:Totales");
    // The four totals follow the amount rule, so they are cut to two decimals for code 26 and keep
    // their own text for the other codes.
    totales->setAttribute("MontoTotOperacion", Variant(Amount(d_.RetentionTotalAmountOperations)));
    totales->setAttribute("MontoTotGrav", Variant(Amount(d_.RetentionTotalTaxed)));
    totales->setAttribute("MontoTotExent", Variant(Amount(d_.RetentionTotalExempt)));
    totales->setAttribute("MontoTotRet", Variant(Amount(d_.Total)));

    WriteRetentionLines(doc, *d_.DocumentItemsRetention(), {"BaseRet", "MontoRet", "TipoPagoRet", "ImpuestoRet"},
                        [this](const clsDocumentItemRetention& line) {
                            // The four values must stand in the same order as the four attribute
                            // names passed above, since nothing else ties them together. The tax
                            // code is converted to a number and padded to three digits: 2 gives
                            // "002".
                            return std::array<std::string, 4>{Amount(line.BaseTaxAmount), Amount(line.TaxWithheld),
                                                              line.RetentionPaymentTypeID,
                                                              Format(CDbl(Variant(line.RetentionTaxTypeID)), "000")};
                        });

    // Has to come after the receiver, because it reads the nationality settled there.
    FillRetentionComplement();
}

// ---- The complement -------------------------------------------------------------

void RetentionWriter::FillRetentionComplement() {
    ComplementIndex chosen;
    bool known = true;
    // Several codes can share one complement. Codes 3, 10 and 11 are known but carry none, so all
    // five template complements are removed for them; that differs from an unknown code, for which
    // nothing is removed.
    switch (d_.RetentionComplementTypeID) {
    case 2: case 4: case 5: case 18: chosen = kPagosExtranjeros; break;
    case 3: case 10: case 11: chosen = kNone; break;
    case 6: chosen = kEnajenacion; break;
    case 14: chosen = kDividendos; break;
    case 16: chosen = kIntereses; break;
    case 26: chosen = kPlataformas; break;
    default: known = false; chosen = kNone; break;
    }
    // A code the writer does not know leaves the template's complements as they are.
    if (!known) return;

    XmlNodeRef doc = dom_;
    // Takes out the complements that do not apply before the chosen one is filled.
    for (int i = 0; i < static_cast<int>(kComplements.size()); ++i)
        if (i != chosen) RemoveFromParent(Select(doc, kComplements[static_cast<std::size_t>(i)]->path));

    switch (chosen) {
    case kPagosExtranjeros: FillPagosExtranjeros(); break;
    case kEnajenacion: FillEnajenacion(); break;
    case kDividendos: FillDividendos(); break;
    case kIntereses: FillIntereses(); break;
    case kPlataformas: FillPlataformas(); break;
    default: break;
    }

    // The declarations go after the elements that used their prefixes. The chosen complement keeps
    // its own, because its element still needs it.
    XmlNodeRef root = Select(doc, "//retenciones:Retenciones");
    for (int i = 0; i < static_cast<int>(kComplements.size()); ++i)
        if (i != chosen) root->removeAttribute(std::string("xmlns:") + kComplements[static_cast<std::size_t>(i)]->prefix);
    // schemaLocation is a list of namespace and schema pairs separated by spaces. The main pair
    // comes first, and the chosen complement, if there is one, adds a second.
    std::string location = RetentionSchemaPair(kRetencionesNs, "/esquemas/retencionpago/2/retencionpagov2.xsd");
    if (chosen != kNone) {
        const auto* c = kComplements[static_cast<std::size_t>(chosen)];
        location += " " + RetentionSchemaPair(c->namespaceUri, c->schemaPath);
    }
    root->setAttribute("xsi:schemaLocation", Variant(location));

    // Payments to foreign residents do not apply to a national receiver,
    // except for code 18; the declaration and the schema pair stay.
    const int16_t code = d_.RetentionComplementTypeID;
    // This runs after FillPagosExtranjeros, which needs the element to be there. A national
    // receiver with code 5 loses the element, one with code 18 keeps it, and a foreign receiver
    // keeps it for all four codes.
    if (nacionalidad_ == "Nacional" && (code == 2 || code == 4 || code == 5))
        RemoveFromParent(Select(doc, kRetentionPagosExtranjeros.path));
}

void RetentionWriter::FillPagosExtranjeros() { FillPagosExtranjerosComplement(dom_, d_, *Engine(), false); }

// Gain and loss are both written, even when one of them is 0, and as the number's own text without
// truncation.
void RetentionWriter::FillEnajenacion() {
    XmlNodeRef e = Select(dom_, kRetentionEnajenacion.path);
    e->setAttribute("ContratoIntermediacion", Variant(d_.ContractDescription));
    e->setAttribute("Ganancia", Variant(Number(d_.ProfitAmountObtained)));
    e->setAttribute("Perdida", Variant(Number(d_.LostContractAmount)));
}

void RetentionWriter::FillDividendos() { FillDividendosComplement(dom_, d_, *Engine()); }

// Passes no engine, unlike the dividends and the foreign payments, so this branch does not ask the
// host for one here.
void RetentionWriter::FillIntereses() { FillInteresesComplement(dom_, d_); }

// Writes one item into one service detail and its three child elements. The caller finds the
// nodes, because the first detail is already in the document while a copy is still detached. Every
// value is written, even those the final clean-up drops, since a copy starts out with the first
// item's values and they must all be replaced.
void RetentionWriter::WriteServiceValues(const XmlNodeRef& detalle, const XmlNodeRef& impuestos,
                                         const XmlNodeRef& contribucion, const XmlNodeRef& comision,
                                         const clsComplementRetentionItem& item, bool byExistingNodes) {
    // The first two of six padded digits are the service type: 10000 becomes "010000" and gives
    // "01". Without the padding, Left would return "10".
    const std::string tipoDeServ = Left(Format(static_cast<double>(d_.ServiceTypeID), "000000"), 2);
    // Same method with four digits: 100 becomes "0100" and gives "01". An identifier below 100
    // gives "00", which the clean-up treats as no subtype.
    const std::string subTipServ = Left(Format(Variant(item.ServiceSubTypeID), "0000"), 2);
    const std::array<std::pair<const char*, std::string>, 6> servicio{{
        {"FormaPagoServ", item.PaymentFormID},
        {"TipoDeServ", tipoDeServ},
        {"SubTipServ", subTipServ},
        {"RFCTerceroAutorizado", item.RFCAuthorizedThirdParty},
        {"FechaServ", FormatDate(item.ServiceDate, "yyyy-MM-dd")},
        {"PrecioServSinIVA", Fixed6(item.PriceExcludingVAT)},
    }};
    // In a copy each attribute must already exist, and a missing one raises an error; in the first
    // detail setAttribute creates whatever is absent.
    for (const auto& [name, value] : servicio) {
        if (byExistingNodes)
            SetExistingAttribute(detalle, name, value);
        else
            detalle->setAttribute(name, Variant(value));
    }
    // The tax base is the same price as PrecioServSinIVA, in the same six-decimal form, so the two
    // texts always agree.
    impuestos->setAttribute("Base", Variant(Fixed6(item.PriceExcludingVAT)));
    impuestos->setAttribute("Impuesto", Variant("02"));
    impuestos->setAttribute("TipoFactor", Variant("Tasa"));
    impuestos->setAttribute("TasaCuota", Variant(Fixed6(item.VATRate)));
    impuestos->setAttribute("Importe", Variant(Fixed6(item.VATAmount)));
    contribucion->setAttribute("ImpContrib", Variant(Fixed6(item.GovernmentContribution)));
    contribucion->setAttribute("EntidadDondePagaLaContribucion", Variant(item.StateID));
    comision->setAttribute("Base", Variant(Fixed6(item.CommissionBase)));
    // Three decimals here, not six. The clean-up compares this text with "0.000", so the mask and
    // that comparison must change together.
    comision->setAttribute("Porcentaje", Variant(Format(item.PctComission, "0.000")));
    comision->setAttribute("Importe", Variant(Fixed6(item.CommissionAmount)));
}

void RetentionWriter::FillPlataformas() {
    XmlNodeRef doc = dom_;
    auto items = d_.ComplementRetentionItems();
    // Checked before anything of this complement is written: more items than a signed 16-bit count
    // can hold raise an overflow.
    if (items->Count() > 32767) RaiseError(vberr::Overflow);

    XmlNodeRef spt = Select(doc, kRetentionPlataformas.path);
    // The period's catalogue runs from 01 to 05; an unset or unknown period
    // has no plain meaning.
    if (d_.PeriodicityID < 1 || d_.PeriodicityID > 5)
        RefuseDocumentField("Periodicidad",
                            "de los servicios de plataformas tecnol\xC3\xB3gicas no est\xC3\xA1 en el cat\xC3\xA1logo "
                            "(01 a 05): " + std::to_string(d_.PeriodicityID) + ".",
                            "GetXMLRetention");
    spt->setAttribute("Periodicidad", Variant(Digits(static_cast<double>(d_.PeriodicityID), "00")));
    // The number of services is the count of items, while the money totals below come from the
    // document's own fields and are not added up from the items.
    spt->setAttribute("NumServ", Variant(Number(items->Count())));
    spt->setAttribute("MonTotServSIVA", Variant(Fixed6(d_.ServicesWithoutVAT)));
    spt->setAttribute("TotalIVATrasladado", Variant(Fixed6(d_.VATTransferred)));
    // The two withheld totals are cut and written with two decimals; the transferred tax and the
    // other sums keep six.
    spt->setAttribute("TotalIVARetenido", Variant(Format(Engine()->Truncate(Variant(d_.VATRetained)), "0.00")));
    spt->setAttribute("TotalISRRetenido", Variant(Format(Engine()->Truncate(Variant(d_.ISRRetained)), "0.00")));
    // The field counts for a national receiver alone. For a foreign one a fixed "0.00" is written,
    // whatever the document holds.
    spt->setAttribute("DifIVAEntregadoPrestServ",
                      Variant(nacionalidad_ == "Nacional" ? Fixed6(d_.VATDifferenceDelivered)
                                                                     : std::string("0.00")));
    spt->setAttribute("MonTotalporUsoPlataforma", Variant(Fixed6(d_.PlatformUse)));
    // A contribution of 0 removes the optional attribute instead of writing "0.000000".
    if (d_.GovernmentContribution != 0)
        spt->setAttribute("MonTotalContribucionGubernamental", Variant(Fixed6(d_.GovernmentContribution)));
    else
        spt->removeAttribute("MonTotalContribucionGubernamental");

    // One service detail per item: the template's detail takes the first
    // item; each further item is a deep copy appended at the end.
    XmlNodeRef servicios = Select(doc, kPlatformService);
    // This is the same node the first item fills, so later copies start with that item's values.
    // It must stay complete until the last copy is made, which is why attributes and children are
    // removed in a separate pass after the loop.
    XmlNodeRef model = servicios->firstChild();
    for (int32_t i = 1; i <= items->Count(); ++i) {
        auto item = items->Item(Variant(i));
        if (!item) RaiseError(vberr::ObjectVariableNotSet);
        if (i == 1) {
            const std::string det = "//plataformasTecnologicas:DetallesDelServicio";
            // A path that starts with "//" searches from the document's root, even when a node is
            // given as the start. That is right for the first item, because at this point the
            // document holds a single detail.
            WriteServiceValues(Select(servicios, det),
                               Select(doc, det + "//plataformasTecnologicas:ImpuestosTrasladadosdelServicio"),
                               Select(doc, det + "//plataformasTecnologicas:ContribucionGubernamental"),
                               Select(doc, det + "//plataformasTecnologicas:ComisionDelServicio"), *item, false);
        } else {
            // Needed from the second item on, so a container without children raises an error here
            // and not with a single item.
            if (!model) RaiseError(vberr::ObjectVariableNotSet);
            XmlNodeRef copy = model->cloneNode(true);
            // The copy's own children (it is not in the document yet).
            WriteServiceValues(copy, Select(copy, "plataformasTecnologicas:ImpuestosTrasladadosdelServicio"),
                               Select(copy, "plataformasTecnologicas:ContribucionGubernamental"),
                               Select(copy, "plataformasTecnologicas:ComisionDelServicio"), *item, true);
            // Attached after it has been filled, at the end of the container, so the details keep
            // the order of the items.
            Select(doc, kPlatformService)->appendChild(copy);
        }
    }

    // Clean-up of every service.
    auto detalles = doc->selectNodes(std::string(kPlatformService) + "//plataformasTecnologicas:DetallesDelServicio");
    for (const XmlNodeRef& det : detalles->toVector()) {
        const std::string sub = Str(det->getAttribute("SubTipServ"));
        // Removing SubTipServ during the loop above would make the next copy fail, because
        // SetExistingAttribute expects to find it.
        if (sub == "00" || sub.empty()) det->removeAttribute("SubTipServ");
        if (Str(det->getAttribute("RFCTerceroAutorizado")).empty()) det->removeAttribute("RFCTerceroAutorizado");
        // Payment form "09" removes both the transferred taxes and the commission from the detail;
        // the contribution depends on its own test.
        const bool formaNueve = Str(det->getAttribute("FormaPagoServ")) == "09";
        if (XmlNodeRef imp = det->selectSingleNode("plataformasTecnologicas:ImpuestosTrasladadosdelServicio");
            imp && formaNueve)
            det->removeChild(imp);
        // An entity of "00" means no contribution applies to this service, so the whole element
        // goes, not just the attribute.
        if (XmlNodeRef con = det->selectSingleNode("plataformasTecnologicas:ContribucionGubernamental");
            con && Str(con->getAttribute("EntidadDondePagaLaContribucion")) == "00")
            det->removeChild(con);
        if (XmlNodeRef com = det->selectSingleNode("plataformasTecnologicas:ComisionDelServicio")) {
            // The text is compared, not the number, so a percentage that rounds to zero, such as
            // 0.0004, is dropped as well.
            if (Str(com->getAttribute("Porcentaje")) == "0.000") com->removeAttribute("Porcentaje");
            if (formaNueve) det->removeChild(com);
        }
    }
}

// Makes a new writer for each call, so the DOM, the nationality and the engine reference of one
// run never reach the next.
std::string clsDocument40::GetXMLRetention() {
    RetentionWriter writer(*this);
    return writer.Write();
}

} // namespace fiscora
