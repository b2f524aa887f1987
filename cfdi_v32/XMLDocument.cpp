// Reading an existing CFDI 3.2 text into fields, lines and transferred taxes,
// and the checks of a read voucher before it is sealed.
#include "cfdi_v32/XMLDocument.h"

#include "core/check/ValidationRules.h"
#include "core/common/modMain.h"
#include "model/clsDocumentItems.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNamedNodeMap.h"
#include "platform/xml/XmlNodeList.h"

#include <exception>
#include <functional>
#include <vector>

namespace fiscora::cfdi32 {

namespace {

// This title goes on the message boxes LoadXML shows itself, for a text that doesn't parse and for
// a reading stopped by an error.
constexpr const char* kLoadXmlTitle = "LoadXML";

// One attribute of a list: its name and where its value goes.
struct V32AttributeTarget {
    // The name may be written in any letter case, since V32ReadAttributes lowers both sides before
    // it compares.
    const char* name;
    // The callback converts as well as stores, so an error raised by a conversion leaves
    // V32ReadAttributes and ends the reading in LoadXML's catch. The callbacks capture by
    // reference and are used only during the call they are passed to.
    std::function<void(const std::string&)> store;
};

// Only A to Z are changed, independent of any locale. The bytes of an accented UTF-8 letter pass
// through as they are, which is enough for the unaccented attribute names in the lists.
std::string V32Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The attribute rule: every attribute of the element, compared by its local
// name without regard to case with the list's names in order; the first equal
// name stores the value.
void V32ReadAttributes(const XmlNodeRef& element, const std::vector<V32AttributeTarget>& targets) {
    auto attributes = element->attributes();
    const long count = attributes->length();
    for (long i = 0; i < count; ++i) {
        auto attribute = attributes->item(i);
        const std::string local = V32Lower(attribute->baseName());
        for (const auto& target : targets) {
            if (V32Lower(target.name) != local) continue;
            target.store(attribute->text());
            break;
        }
    }
}

// For elements without which the reading can't go on. The raised error reaches LoadXML's catch,
// where its text becomes the read error, so the callers use the returned node without a null test.
// Optional elements are looked up with selectSingleNode directly.
XmlNodeRef V32Required(const XmlDocument& dom, const char* path, const char* element) {
    auto node = dom.selectSingleNode(path);
    if (!node) RaiseError(vberr::ObjectVariableNotSet, std::string("El XML no tiene el elemento ") + element);
    return node;
}

std::string V32ReplaceAll(std::string text, const std::string& what, const std::string& with) {
    return Replace(text, what, with);
}

// "2014-05-06T10:11:12" and its regional variants ("a. m.", "p.m.").
DateValue V32IssueDate(const std::string& value) {
    // The T becomes a blank so that date and time stand apart. For example
    // "2014-05-06T10:11:12.500Z" is "2014-05-06 10:11:12.500" after this step and the next.
    std::string t = V32ReplaceAll(value, "T", " ");
    t = V32ReplaceAll(t, "Z", "");
    // The spaced spellings are first brought to "p.m." and "a.m.", so the replacements further
    // down need to know only one form of each.
    t = V32ReplaceAll(t, "p. m.", "p.m.");
    t = V32ReplaceAll(t, "a. m.", "a.m.");
    t = Trim(t);
    // The forms with a leading blank must go before the bare ones. The other way round, "a.m."
    // would be replaced first and the blank before it would stay in the text.
    t = V32ReplaceAll(t, " a.m.", "am");
    t = V32ReplaceAll(t, " p.m.", "pm");
    t = V32ReplaceAll(t, "a.m.", "am");
    t = V32ReplaceAll(t, "p.m.", "pm");
    // Nineteen characters are exactly "yyyy-mm-dd hh:mm:ss", so fractions of a second are cut off:
    // "2014-05-06 10:11:12.500" is converted as "2014-05-06 10:11:12".
    return CDate(Variant(Left(t, 19)));
}

// The stamp's date gets neither the am/pm rewriting nor the cut to 19 characters of V32IssueDate;
// what is left after T and Z goes to CDate whole.
DateValue V32StampDate(const std::string& value) {
    std::string t = V32ReplaceAll(value, "T", " ");
    t = V32ReplaceAll(t, "Z", "");
    return CDate(Variant(t));
}

// The strict conversion, used for totals, line amounts and transferred taxes. The text goes to
// CDbl without a look at it first, so an error raised there stops the whole reading.
double V32Number(const std::string& value) { return CDbl(Variant(value)); }

// A withheld amount: blank or not a number adds nothing.
double V32LenientNumber(const std::string& value) {
    Variant v(value);
    const Variant n = NormalizeNumber(v);
    // An Empty result stands for "no usable number" and has to be tested before CDbl, so that one
    // blank withheld amount counts as 0 and doesn't stop the reading.
    return n.IsEmpty() ? 0.0 : CDbl(n);
}

// A ComError carries its message in Description, other exceptions in what(). The result may be
// empty, which LoadXML has to allow for.
std::string V32ErrorText(const std::exception& e) {
    if (const auto* com = dynamic_cast<const ComError*>(&e)) return com->Description();
    return e.what();
}

} // namespace

// The result is never null, even before a reading. LoadXML puts a new collection in place instead
// of emptying this one, so a pointer kept from before a reading still shows the old lines.
std::shared_ptr<clsDocumentItems> XMLDocument::Lines() {
    if (!lines_) lines_ = std::make_shared<clsDocumentItems>();
    return lines_;
}

std::shared_ptr<DocTaxes> XMLDocument::TransferredTaxes() {
    if (!transferredTaxes_) transferredTaxes_ = NewDocTaxes();
    return transferredTaxes_;
}

// The order is parse, find the root, reset the collections, read parties, lines, taxes and stamp,
// then fill in defaults and derived sums. Fields are written as they are met, so a reading that
// stops halfway leaves the earlier ones filled; readError_ is what tells it from a finished one.
void XMLDocument::LoadXML(const std::string& XML) {
    // This must come first: ValidData refuses the voucher as long as the text isn't empty, so an
    // old failure would outlive a good reading.
    readError_.clear();
    try {
        LogActivity("LoadXML XML=\r\n" + XML, false);
        auto dom = XmlDocument::Create();
        if (!dom->loadXML(XML)) {
            // The parser's reason goes only into readError_, and from there into ValidData's
            // message; the box shows the general sentence alone.
            std::string reason = dom->parseError().reason;
            readError_ = reason.empty() ? "Error al cargar XML" : "Error al cargar XML: " + reason;
            MsgBox("Error al cargar XML", vbInformation, kLoadXmlTitle);
            return;
        }
        LogActivity("XML Loaded", false);

        auto root = dom->selectSingleNode("/cfdi:Comprobante");
        // A well-formed text with another root is refused without a message box. Like the parse
        // failure, this returns before the reset below, so lines and taxes from an earlier reading
        // stay in place.
        if (!root) {
            readError_ = "El XML no tiene el elemento cfdi:Comprobante";
            return;
        }

        // Each reading starts from empty lines, taxes and withheld sums.
        lines_ = std::make_shared<clsDocumentItems>();
        transferredTaxes_ = NewDocTaxes();
        // The withheld sums are built with += further down. Without the reset, a second reading on
        // the same object would add its amounts to those of the first.
        IVARetenido = 0.0;
        ISRRetenido = 0.0;

        V32ReadAttributes(root, {
                                    {"TipoDeComprobante", [&](const std::string& v) { TipoComprobante = v; }},
                                    {"fecha", [&](const std::string& v) { FechaEmision = V32IssueDate(v); }},
                                    {"Total", [&](const std::string& v) { Total = V32Number(v); }},
                                    {"SubTotal", [&](const std::string& v) { SubTotal = V32Number(v); }},
                                    {"descuento", [&](const std::string& v) { TotalDiscount = V32Number(v); }},
                                    {"TipoCambio", [&](const std::string& v) { Rate = CSng(Variant(v)); }},
                                    {"Moneda",
                                     [&](const std::string& v) {
                                         Moneda = v;
                                         // Only this spelled-out name is translated, in whatever
                                         // letter case it is written. Other values are kept as
                                         // read until the MXP and empty cases after the stamp.
                                         if (UCase(Moneda) == "DOLAR AMERICANO") Moneda = "USD";
                                     }},
                                    {"formaDePago", [&](const std::string& v) { FormaDePago = v; }},
                                    {"LugarExpedicion", [&](const std::string& v) { LugarExpedicion = v; }},
                                    {"MetodoDePago", [&](const std::string& v) { MetodoDePago = v; }},
                                    {"Sello", [&](const std::string& v) { SelloDigitalEmisor = v; }},
                                    {"noCertificado", [&](const std::string& v) { NoCertificadoEmisor = v; }},
                                    {"certificado", [&](const std::string& v) { CadenaOriginal = v; }},
                                });

        auto issuer = V32Required(*dom, "/cfdi:Comprobante/cfdi:Emisor", "cfdi:Emisor");
        V32ReadAttributes(issuer, {{"rfc", [&](const std::string& v) { RFCEmisor = v; }},
                                   {"nombre", [&](const std::string& v) { RazonSocialEmisor = v; }}});
        // The element itself is required here, while an absent or empty Regimen attribute is left
        // for check X9. The path selects a single node, so a voucher with several regimes yields
        // one.
        auto regime = V32Required(*dom, "/cfdi:Comprobante/cfdi:Emisor/cfdi:RegimenFiscal", "cfdi:RegimenFiscal");
        V32ReadAttributes(regime, {{"Regimen", [&](const std::string& v) { RegimenFiscal = v; }}});
        // The address is optional while reading. On a new object its fields then stay empty, and
        // checks X3 to X8 report street, number, colony, municipality, state and postal code.
        if (auto address = dom->selectSingleNode("/cfdi:Comprobante/cfdi:Emisor/cfdi:DomicilioFiscal")) {
            V32ReadAttributes(address, {{"pais", [&](const std::string& v) { DireccionPais = v; }},
                                        {"calle", [&](const std::string& v) { DireccionCalle = v; }},
                                        {"estado", [&](const std::string& v) { DireccionEstado = v; }},
                                        {"colonia", [&](const std::string& v) { DireccionColonia = v; }},
                                        {"municipio", [&](const std::string& v) { DireccionMunicipio = v; }},
                                        {"noExterior", [&](const std::string& v) { DireccionNoExterior = v; }},
                                        {"noInterior", [&](const std::string& v) { DireccionNoInterior = v; }},
                                        {"codigoPostal", [&](const std::string& v) { DireccionCodigoPostal = v; }}});
        }

        auto receiver = V32Required(*dom, "/cfdi:Comprobante/cfdi:Receptor", "cfdi:Receptor");
        V32ReadAttributes(receiver, {{"rfc", [&](const std::string& v) { RFCReceptor = v; }},
                                     {"nombre", [&](const std::string& v) { RazonSocialReceptor = v; }}});
        // Also optional. ValidData asks about gaps in this address only when the country reads
        // MEX.
        if (auto address = dom->selectSingleNode("/cfdi:Comprobante/cfdi:Receptor/cfdi:Domicilio")) {
            V32ReadAttributes(address, {{"pais", [&](const std::string& v) { ReceptorPais = v; }},
                                        {"calle", [&](const std::string& v) { ReceptorCalle = v; }},
                                        {"estado", [&](const std::string& v) { ReceptorEstado = v; }},
                                        {"colonia", [&](const std::string& v) { ReceptorColonia = v; }},
                                        {"municipio", [&](const std::string& v) { ReceptorMunicipio = v; }},
                                        {"noExterior", [&](const std::string& v) { ReceptorNoExterior = v; }},
                                        {"noInterior", [&](const std::string& v) { ReceptorNoInterior = v; }},
                                        {"codigoPostal", [&](const std::string& v) { ReceptorCodigoPostal = v; }}});
        }

        auto concepts = V32Required(*dom, "/cfdi:Comprobante/cfdi:Conceptos", "cfdi:Conceptos");
        for (const auto& child : concepts->childNodes()->toVector()) {
            // Child nodes can include the text and comments between elements; without this test
            // each of them would add an empty line. The element's name isn't looked at, so each
            // child element becomes a line.
            if (child->nodeType() != XmlNodeType::Element) continue;
            auto line = lines_->Add("IDNew");
            V32ReadAttributes(child, {{"unidad", [&](const std::string& v) { line->Unit = v; }},
                                      {"noIdentificacion", [&](const std::string& v) { line->ProductKey = v; }},
                                      {"importe", [&](const std::string& v) { line->Total = V32Number(v); }},
                                      {"cantidad", [&](const std::string& v) { line->Quantity = V32Number(v); }},
                                      {"descripcion", [&](const std::string& v) { line->Description = v; }},
                                      {"valorUnitario", [&](const std::string& v) { line->UnitPrice = V32Number(v); }}});
        }

        // The taxes element must be there even when nothing is charged or withheld; only the
        // groups inside it may be missing.
        auto taxes = V32Required(*dom, "/cfdi:Comprobante/cfdi:Impuestos", "cfdi:Impuestos");
        V32ReadAttributes(taxes,
                          {{"totalImpuestosTrasladados", [&](const std::string& v) { TotalTax = V32Number(v); }},
                           {"totalImpuestosRetenidos", [&](const std::string& v) { TotalRetention = V32Number(v); }}});
        if (auto transfers = dom->selectSingleNode("/cfdi:Comprobante/cfdi:Impuestos/cfdi:Traslados")) {
            for (const auto& child : transfers->childNodes()->toVector()) {
                if (child->nodeType() != XmlNodeType::Element) continue;
                // The new entry is already in the collection when its attributes are read, and the
                // sums by tax name at the end of the reading go over these same entries.
                auto tax = transferredTaxes_->Add("IDNew");
                V32ReadAttributes(child, {{"tasa", [&](const std::string& v) { tax->SetTasaOCuota(V32Number(v)); }},
                                          {"importe", [&](const std::string& v) { tax->SetImporte(V32Number(v)); }},
                                          {"impuesto", [&](const std::string& v) { tax->SetTaxName(v); }}});
            }
        }
        // Every withheld tax counts.
        auto withheld = dom->selectNodes("/cfdi:Comprobante/cfdi:Impuestos/cfdi:Retenciones/cfdi:Retencion");
        for (const auto& retention : withheld->toVector()) {
            // Amount and name are collected first and used after the call, because attributes
            // arrive in the element's own order and the amount may come before the name that
            // decides where it belongs.
            std::string amount;
            std::string name;
            V32ReadAttributes(retention, {{"importe", [&](const std::string& v) { amount = v; }},
                                          {"impuesto", [&](const std::string& v) { name = v; }}});
            // Names must match exactly. With IVA 10, IVA 5.5 and an ISR whose amount is blank,
            // IVARetenido ends at 15.5 and ISRRetenido at 0; a tax with another name goes into
            // neither sum.
            if (name == "IVA") IVARetenido += V32LenientNumber(amount);
            else if (name == "ISR") ISRRetenido += V32LenientNumber(amount);
        }

        // A voucher that hasn't been stamped lacks this element, and that is no error: the stamp
        // fields are simply not written.
        if (auto stamp = dom->selectSingleNode("/cfdi:Comprobante/cfdi:Complemento/tfd:TimbreFiscalDigital")) {
            V32ReadAttributes(stamp, {{"UUID", [&](const std::string& v) { UUID = v; }},
                                      {"FechaTimbrado", [&](const std::string& v) { FechaTimbrado = V32StampDate(v); }},
                                      {"selloCFD", [&](const std::string& v) { selloCFD = v; }},
                                      {"noCertificadoSAT", [&](const std::string& v) { noCertificadoSAT = v; }},
                                      {"selloSAT", [&](const std::string& v) { selloSAT = v; }}});
        }

        // Defaults wait until the attributes are read, since only then is it known what the
        // voucher left out. MXP and a missing currency both end as MXN, so check X14 can't fail on
        // a finished reading unless Moneda is cleared afterwards.
        if (Moneda == "MXP") Moneda = "MXN";
        if (Moneda.empty()) Moneda = "MXN";
        // Zero is the field's starting value and so means that no exchange rate was read; a rate
        // written as 0 is treated alike. One leaves amounts unchanged when multiplied by it.
        if (Rate == 0.0f) Rate = 1.0f;
        if (RazonSocialEmisor.empty()) RazonSocialEmisor = "Sin Razón Social";

        if (!CadenaOriginal.empty()) {
            // The copy is needed because the field is emptied and rebuilt from its own text.
            const std::string certificate = CadenaOriginal;
            CadenaOriginal.clear();
            // Each group gets a blank in front, the first included, and substr shortens the last
            // one. A text of 50 characters gives groups of 20, 20 and 10 and ends 53 characters
            // long.
            for (size_t at = 0; at < certificate.size(); at += 20) CadenaOriginal += " " + certificate.substr(at, 20);
        }

        // These sums are derived from the transferred taxes just read, not from attributes, and
        // start at zero because the loop adds to them.
        IVA0 = 0.0;
        IVA16 = 0.0;
        IEPS = 0.0;
        for (const auto& tax : *transferredTaxes_) {
            if (tax->TaxName() == "IVA") {
                // A rate written "0" or "0.00" converts to exactly 0.0, so the direct comparison
                // holds. Every other IVA rate counts in IVA16: IVA at 16 with 160 and IEPS at 8
                // with 80 give IVA16 160 and IEPS 80.
                if (tax->TasaOCuota() == 0.0) IVA0 += tax->Importe();
                else IVA16 += tax->Importe();
            } else if (tax->TaxName() == "IEPS") {
                IEPS += tax->Importe();
            }
        }
    } catch (const std::exception& e) {
        readError_ = V32ErrorText(e);
        // An error without a text must still leave something here, because ValidData takes an
        // empty readError_ as a reading that got through.
        if (readError_.empty()) readError_ = "error desconocido";
        MsgBox(V32ErrorText(e), vbInformation, kLoadXmlTitle);
    }
}

// ---- Checks of the read voucher ---------------------------------------------------

namespace {

// What the rules receive. The reference isn't const because Lines() may create the collection, and
// it must not outlive the ValidData call that sets it up.
struct V32ReadCheck {
    XMLDocument& doc;
};

const ValidationTable<V32ReadCheck>& V32ReadChecks() {
    using C = V32ReadCheck;
    // Built once and shared by all documents, so the rules capture nothing and reach the voucher
    // through their argument. A rule returns true when the check fails. Order matters, as the
    // first failure gives the message: X1 comes before X2 so that a missing RFC is reported as
    // missing and not as invalid, and X11 before X12 likewise.
    static const ValidationTable<C> table = {
        Rule<C>("X1", [](C& c) { return c.doc.RFCEmisor.empty(); },
                "Tiene que especificar el RFC de esta empresa (Emisor)"),
        Rule<C>("X2", [](C& c) { return !IsValidRFC(c.doc.RFCEmisor); }, "El RFC de la empresa emisora no es válido"),
        Rule<C>("X3", [](C& c) { return c.doc.DireccionCalle.empty(); }, "El emisor no tiene calle especificada"),
        Rule<C>("X4", [](C& c) { return c.doc.DireccionNoExterior.empty(); }, "El emisor no tiene número exterior"),
        Rule<C>("X5", [](C& c) { return c.doc.DireccionColonia.empty(); }, "El emisor no tiene colonia"),
        Rule<C>("X6", [](C& c) { return c.doc.DireccionMunicipio.empty(); }, "El emisor no tiene municipio"),
        Rule<C>("X7", [](C& c) { return c.doc.DireccionEstado.empty(); }, "El emisor no tiene estado"),
        Rule<C>("X8", [](C& c) { return c.doc.DireccionCodigoPostal.empty(); }, "El emisor no tiene código postal"),
        Rule<C>("X9", [](C& c) { return c.doc.RegimenFiscal.empty(); }, "Tiene que especificar el régimen fiscal"),
        Rule<C>("X10", [](C& c) { return c.doc.RazonSocialReceptor.empty(); }, "El cliente no tiene razón social"),
        Rule<C>("X11", [](C& c) { return c.doc.RFCReceptor.empty(); }, "El cliente no tiene R.F.C."),
        Rule<C>("X12", [](C& c) { return !IsValidRFC(c.doc.RFCReceptor); }, "El RFC del receptor no es válido"),
        // An incomplete Mexican address is the user's call.
        Rule<C>("X13",
                [](C& c) {
                    const XMLDocument& d = c.doc;
                    // Only the exact text MEX is checked; an address with another country, or
                    // none, passes unasked.
                    if (d.ReceptorPais != "MEX") return false;
                    // The interior number isn't among these, so an address without one counts as
                    // complete.
                    const bool incomplete = d.ReceptorCalle.empty() || d.ReceptorNoExterior.empty() ||
                                            d.ReceptorColonia.empty() || d.ReceptorMunicipio.empty() ||
                                            d.ReceptorEstado.empty() || d.ReceptorCodigoPostal.empty();
                    if (!incomplete) return false;
                    // Yes lets the voucher pass and No fails the check. The answer isn't stored,
                    // so another ValidData call on the same incomplete address asks again.
                    return MsgBox("¿La dirección del receptor es incompleta, desea continuar?", vbYesNo + vbQuestion,
                                  "Validación") == vbNo;
                },
                "Dirección del receptor incompleta"),
        Rule<C>("X14", [](C& c) { return c.doc.Moneda.empty(); }, "El documento no tiene divisa especificada"),
        Rule<C>("X15",
                [](C& c) {
                    // Trimming makes a description of blanks count as missing. A voucher without
                    // lines passes, as there is nothing to go through.
                    for (const auto& line : *c.doc.Lines())
                        if (Trim(line->Description).empty()) return true;
                    return false;
                },
                "No puede haber partidas sin descripción en el detalle del comprobante"),
        Rule<C>("X16", [](C& c) { return c.doc.FormaDePago.empty(); }, "El documento no tiene forma de pago"),
    };
    return table;
}

} // namespace

std::string XMLDocument::ValidData() {
    // After a stopped reading the fields may be half filled, so checking them would report gaps
    // that the voucher itself may not have.
    if (!readError_.empty()) return "No se pudo leer el XML del comprobante: " + readError_;
    return GuardValidation("la revisión del XML del comprobante", "", [this] {
        V32ReadCheck context{*this};
        return FirstFailure(V32ReadChecks(), context);
    });
}

// ---- By name ------------------------------------------------------------------------

namespace {
using X = XMLDocument;
// The names under which InvokeMember reaches the public fields; a new field needs an entry here to
// be available by name. LoadXML doesn't write RFCPAC, StatusSAT, XMLFileName or SelloDigitalSAT,
// so they hold what a caller puts there.
const std::vector<FieldBinding<X>>& V32ReaderFields() {
    static const std::vector<FieldBinding<X>> fields = {
        BindField("UUID", &X::UUID),
        BindField("selloCFD", &X::selloCFD),
        BindField("selloSAT", &X::selloSAT),
        BindField("noCertificadoSAT", &X::noCertificadoSAT),
        BindField("RFCEmisor", &X::RFCEmisor),
        BindField("RFCReceptor", &X::RFCReceptor),
        BindField("RFCPAC", &X::RFCPAC),
        BindField("RazonSocialEmisor", &X::RazonSocialEmisor),
        BindField("RazonSocialReceptor", &X::RazonSocialReceptor),
        BindField("FechaEmision", &X::FechaEmision),
        BindField("FechaTimbrado", &X::FechaTimbrado),
        BindField("StatusSAT", &X::StatusSAT),
        BindField("TipoComprobante", &X::TipoComprobante),
        BindField("DireccionPais", &X::DireccionPais),
        BindField("DireccionCalle", &X::DireccionCalle),
        BindField("DireccionEstado", &X::DireccionEstado),
        BindField("DireccionColonia", &X::DireccionColonia),
        BindField("DireccionMunicipio", &X::DireccionMunicipio),
        BindField("DireccionNoExterior", &X::DireccionNoExterior),
        BindField("DireccionNoInterior", &X::DireccionNoInterior),
        BindField("DireccionCodigoPostal", &X::DireccionCodigoPostal),
        BindField("XMLFileName", &X::XMLFileName),
        BindField("Moneda", &X::Moneda),
        BindField("FormaDePago", &X::FormaDePago),
        BindField("RegimenFiscal", &X::RegimenFiscal),
        BindField("LugarExpedicion", &X::LugarExpedicion),
        BindField("MetodoDePago", &X::MetodoDePago),
        BindField("SelloDigitalEmisor", &X::SelloDigitalEmisor),
        BindField("NoCertificadoEmisor", &X::NoCertificadoEmisor),
        BindField("SelloDigitalSAT", &X::SelloDigitalSAT),
        BindField("CadenaOriginal", &X::CadenaOriginal),
        BindField("ReceptorPais", &X::ReceptorPais),
        BindField("ReceptorCalle", &X::ReceptorCalle),
        BindField("ReceptorEstado", &X::ReceptorEstado),
        BindField("ReceptorColonia", &X::ReceptorColonia),
        BindField("ReceptorMunicipio", &X::ReceptorMunicipio),
        BindField("ReceptorNoExterior", &X::ReceptorNoExterior),
        BindField("ReceptorNoInterior", &X::ReceptorNoInterior),
        BindField("ReceptorCodigoPostal", &X::ReceptorCodigoPostal),
        BindField("IVA0", &X::IVA0),
        BindField("IVA16", &X::IVA16),
        BindField("IEPS", &X::IEPS),
        BindField("IVARetenido", &X::IVARetenido),
        BindField("ISRRetenido", &X::ISRRetenido),
        BindField("SubTotal", &X::SubTotal),
        BindField("Total", &X::Total),
        BindField("TotalTax", &X::TotalTax),
        BindField("TotalRetention", &X::TotalRetention),
        BindField("TotalDiscount", &X::TotalDiscount),
        BindField("Rate", &X::Rate),
    };
    return fields;
}
} // namespace

// Fields are tried first, then the two methods. Lines and TransferredTaxes are in neither group
// and can be had only through the C++ interface.
Variant XMLDocument::InvokeMember(const std::string& name, int callKind, std::vector<Variant>& args) {
    Variant result;
    if (InvokeField(*this, V32ReaderFields(), name, callKind, args, result)) return result;
    // What remains are methods, so a call that is neither a method call nor a read, such as an
    // assignment, is refused here.
    if ((callKind & (vbcall::Method | vbcall::Get)) == 0) RaiseError(vberr::ObjectDoesntSupport);
    if (SameMemberName(name, "LoadXML")) {
        // This has to precede the use of args[0], which doesn't exist in an empty list.
        if (args.empty()) RaiseError(vberr::InvalidProcedureCall);
        // LoadXML gives no result, so the caller gets an empty Variant whether or not the text was
        // readable; ValidData tells which.
        LoadXML(Str(args[0]));
        return Variant();
    }
    if (SameMemberName(name, "ValidData")) return Variant(ValidData());
    RaiseError(vberr::ObjectDoesntSupport, "XMLDocument no tiene el miembro " + name);
}

} // namespace fiscora::cfdi32
