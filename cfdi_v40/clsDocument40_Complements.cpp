// Complements of a 4.0 document: insertion of the complement text into the
// unsigned XML (ObtieneComplemento) with the Carta Porte 3.1 corrections, and
// the local-tax complement (GetComplemento("ImpuestosLocales")).
#include "cfdi_v40/clsDocument40.h"

#include "addenda/ComplementRequest.h"
#include "core/common/BatchLookups.h"
#include "core/common/modMain.h"
#include "core/write/ComplementInsertion.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNodeList.h"

#include <vector>


namespace fiscora {

namespace {

// Puts complement text into an unsigned document and builds the local-tax complement.
// ObtieneComplemento fills a profile with switches and two callbacks for the shared insertion: one
// obtains the template's text, the other corrects the Carta Porte node in the DOM and copies the
// result back to XML. BuildImpuestosLocales instead works on the document's xsi and xmlns texts
// and its local tax collections.
const char* const kLocalTaxMarker = "implocal:ImpuestosLocales";

} // namespace

bool clsDocument40::ObtieneComplemento() {
    ComplementInsertionProfile profile;
    profile.joinOwnAndTemplate = true;
    profile.emptyContentKeepsText = false;
    profile.failureTextIsMessage = false;
    profile.leaveAwaitingStampAlone = true;
    profile.expandTemplate = [this](std::string& error) {
        const int32_t customer = CLng(BatchLookups::Dlookupvalue(*HostEngine(), "BusinessEntityID", "docDocument",
                                                                 "DocumentID=" + std::to_string(DocumentID)));
        const std::string templateText = AskComplementTemplate(Receptor_RFC, customer, DocumentID, error);
        // A global invoice whose own complement already holds the local taxes
        // does not take them a second time from the template.
        if (DocumentType == 82 && Complemento.find(kLocalTaxMarker) != std::string::npos &&
            templateText.find(kLocalTaxMarker) != std::string::npos)
            return std::string();
        return templateText;
    };
    profile.afterInsert = [this](XmlDocument& second) {
        auto cartaPorte = second.selectSingleNode("/cfdi:Comprobante/cfdi:Complemento/cartaporte31:CartaPorte");
        if (!cartaPorte) return;
        const Variant id = cartaPorte->getAttribute("IdCCP");
        // Only an attribute that is present but empty receives a new identifier. An absent one
        // (Null) is left absent, and one already filled in is kept.
        if (!id.IsNull() && Str(id).empty()) {
            cartaPorte->setAttribute("IdCCP", Variant(GetIdCCP()));
            XML = second.xml();
        }
        bool transportConcept = false;
        auto concepts = second.selectNodes("/cfdi:Comprobante/cfdi:Conceptos/cfdi:Concepto");
        for (long i = 0; i < concepts->length(); ++i) {
            const std::string key = Str(concepts->item(i)->getAttribute("ClaveProdServ"));
            if (key == "31181701" || key == "24112700") {
                transportConcept = true;
                break;
            }
        }
        // The identification guides survive only when the type is not "I" and some concept has one
        // of the two keys. Type "T" with key 31181701 keeps them; type "I" with the same key loses
        // them.
        if (TipoDeComprobante == "I" || !transportConcept) {
            const char* path =
                "/cfdi:Comprobante/cfdi:Complemento/cartaporte31:CartaPorte/cartaporte31:Mercancias/"
                "cartaporte31:Mercancia/cartaporte31:GuiasIdentificacion";
            auto guides = second.selectNodes(path);
            // The nodes are collected before the first removal, so that taking one out cannot
            // shift the list while the index is running over it.
            std::vector<XmlNodeRef> found;
            for (long i = 0; i < guides->length(); ++i) found.push_back(guides->item(i));
            for (const auto& node : found) node->parentNode()->removeChild(node);
            XML = second.xml();
        }
    };
    return InsertDocumentComplement(*this, profile);
}

std::string clsDocument40::GetComplemento(const std::string& Modelo) {
    if (Modelo == "ImpuestosLocales") return BuildImpuestosLocales();
    return {};
}

std::string clsDocument40::BuildImpuestosLocales() {
    // Register the complement's namespace and schema on the document, keeping
    // the declarations of other complements already there.
    const std::string pair = kLocalTaxSchemaPair;
    const std::string decl = kLocalTaxXmlns;
    // Each declaration is looked for before it is added, so a second call does not repeat it. With
    // other declarations present, the new one goes at the end after a space.
    if (xsi.find(pair) == std::string::npos) xsi = xsi.empty() ? pair : xsi + " " + pair;
    if (xmlns.find("xmlns:implocal=") == std::string::npos) xmlns = xmlns.empty() ? decl : xmlns + " " + decl;
    return LocalTaxComplementText(*ImpuestosTrasladados(), *ImpuestosRetenidos());
}

} // namespace fiscora
