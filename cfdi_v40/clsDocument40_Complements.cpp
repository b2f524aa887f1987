// Complements of a 4.0 document: insertion of the complement text into the
// unsigned XML (ObtieneComplemento) with the Carta Porte 3.1 corrections, and
// the local-tax complement (GetComplemento("ImpuestosLocales")).
#include "cfdi_v40/clsDocument40.h"

#include "addenda/ComplementRequest.h"
#include "core/modMain.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNodeList.h"

#include <vector>


namespace fiscora {

namespace {

const char* const kComplementPlaceholder = "<cfdi:Complemento/>";
const char* const kLocalTaxMarker = "implocal:ImpuestosLocales";
const char* const kLocalTaxNamespace = "http://www.sat.gob.mx/implocal";
const char* const kLocalTaxSchema = "http://www.sat.gob.mx/sitio_internet/cfd/implocal/implocal.xsd";

std::string ReplaceAll(const std::string& text, const std::string& what, const std::string& with) {
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t hit = text.find(what, pos);
        if (hit == std::string::npos) break;
        out.append(text, pos, hit - pos);
        out += with;
        pos = hit + what.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

} // namespace

bool clsDocument40::ObtieneComplemento() {
    std::string templateError;
    try {
        auto first = XmlDocument::Create();
        if (!first->loadXML(XML)) {
            CFDStatusID = -1;
            RespuestaError = "Error al momento de cargar el XML (Anexo 20)";
            return false;
        }
        if (DocumentType == 83) return true;

        const int32_t customer =
            CLng(HostEngine()->Dlookupvalue("BusinessEntityID", "docDocument", "DocumentID=" + std::to_string(DocumentID)));
        const std::string templateText = AskComplementTemplate(Receptor_RFC, customer, DocumentID, templateError);

        std::string complement;
        if (DocumentType == 82 && Complemento.find(kLocalTaxMarker) != std::string::npos &&
            templateText.find(kLocalTaxMarker) != std::string::npos)
            complement = Complemento;
        else
            complement = Complemento + templateText;

        if (!first->selectSingleNode("/cfdi:Comprobante/cfdi:Complemento")) {
            ShowMessage("Elemento 'Complemento' no definido en XML base", MessageKind::Information,
                        "Generación de Comprobante");
            CFDStatusID = -1;
            RespuestaError = templateError;
            return false;
        }
        XML = first->xml();
        if (CFDStatusID != 2)
            XML = ReplaceAll(XML, kComplementPlaceholder, "<cfdi:Complemento>" + complement + "</cfdi:Complemento>");

        auto second = XmlDocument::Create();
        if (!second->loadXML(XML)) {
            ShowMessage("Hubo un problema al integrar el complemento en el XML", MessageKind::Information,
                        "Generación de Comprobante");
            XML.clear();
            CFDStatusID = -1;
            RespuestaError = templateError;
            return false;
        }

        auto cartaPorte = second->selectSingleNode("/cfdi:Comprobante/cfdi:Complemento/cartaporte31:CartaPorte");
        if (cartaPorte) {
            const Variant id = cartaPorte->getAttribute("IdCCP");
            if (!id.IsNull() && Str(id).empty()) {
                cartaPorte->setAttribute("IdCCP", Variant(GetIdCCP()));
                XML = second->xml();
            }
            bool transportConcept = false;
            auto concepts = second->selectNodes("/cfdi:Comprobante/cfdi:Conceptos/cfdi:Concepto");
            for (long i = 0; i < concepts->length(); ++i) {
                const std::string key = Str(concepts->item(i)->getAttribute("ClaveProdServ"));
                if (key == "31181701" || key == "24112700") {
                    transportConcept = true;
                    break;
                }
            }
            if (TipoDeComprobante == "I" || !transportConcept) {
                const char* path =
                    "/cfdi:Comprobante/cfdi:Complemento/cartaporte31:CartaPorte/cartaporte31:Mercancias/"
                    "cartaporte31:Mercancia/cartaporte31:GuiasIdentificacion";
                auto guides = second->selectNodes(path);
                std::vector<XmlNodeRef> found;
                for (long i = 0; i < guides->length(); ++i) found.push_back(guides->item(i));
                for (const auto& node : found) node->parentNode()->removeChild(node);
                XML = second->xml();
            }
        }
        return true;
    } catch (const std::exception& e) {
        ShowMessage(e.what(), MessageKind::Information, "Error al agregar información del Complemento");
        CFDStatusID = -1;
        RespuestaError = "Error al anexar Complemento";
        return false;
    }
}

std::string clsDocument40::GetComplemento(const std::string& Modelo) {
    if (Modelo == "ImpuestosLocales") return BuildImpuestosLocales();
    return {};
}

std::string clsDocument40::BuildImpuestosLocales() {
    // Register the complement's namespace and schema on the document, keeping
    // the declarations of other complements already there.
    const std::string pair = std::string(kLocalTaxNamespace) + " " + kLocalTaxSchema;
    const std::string decl = std::string("xmlns:implocal=\"") + kLocalTaxNamespace + "\"";
    if (xsi.find(pair) == std::string::npos) xsi = xsi.empty() ? pair : xsi + " " + pair;
    if (xmlns.find("xmlns:implocal=") == std::string::npos) xmlns = xmlns.empty() ? decl : xmlns + " " + decl;

    auto ret = ImpuestosRetenidos();
    auto tras = ImpuestosTrasladados();
    auto A = [this](const std::string& name, const std::string& value) {
        return BuildAttribute(name, Variant(value));
    };
    std::string t = "<implocal:ImpuestosLocales";
    t += A("version", "1.0");
    t += A("TotaldeRetenciones", FormatFixed(ret->LocalTotal(), 2));
    t += A("TotaldeTraslados", FormatFixed(tras->LocalTotal(), 2));
    t += ">";
    for (const auto& tax : *tras) {
        if (tax->LocalTax() != 1) continue;
        t += "    <implocal:TrasladosLocales";
        t += A("ImpLocTrasladado", tax->TaxName());
        t += A("TasadeTraslado", FormatFixed(tax->LocalRate() * 100.0, 2));
        t += A("Importe", FormatFixed(tax->LocalAmount(), 2));
        t += "/>";
    }
    for (const auto& tax : *ret) {
        if (tax->LocalTax() != 1) continue;
        t += "    <implocal:RetencionesLocales";
        t += A("ImpLocRetenido", tax->TaxName());
        t += A("TasadeRetencion", FormatFixed(tax->LocalRate() * 100.0, 2));
        t += A("Importe", FormatFixed(tax->LocalAmount(), 2));
        t += "/>";
    }
    t += "</implocal:ImpuestosLocales>";
    return t;
}

} // namespace fiscora
