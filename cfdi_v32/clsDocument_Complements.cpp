// Addenda and complements of a 3.2 document: the customer's complement put
// into the unsigned XML, and the mandatory fields of the customer's
// definition that have no value.
#include "cfdi_v32/clsDocument.h"

#include "addenda/ComplementRequest.h"
#include "core/AddendaMandatoryFields.h"
#include "core/ThreadSettings.h"
#include "core/ValidationRules.h"
#include "core/modMain.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNamedNodeMap.h"
#include "platform/xml/XmlNodeList.h"

#include <exception>

namespace fiscora {

namespace {

constexpr const char* kV32ComplementTitle = "Generación de Comprobante";

// The complement parsed within the namespaces declared on the voucher's root
// and appended to `complement` after what it already holds. False when the
// text is not well-formed XML.
bool V32AppendComplement(const XmlDocument& voucher, const XmlNodeRef& complement, const std::string& text) {
    std::string declarations;
    if (auto root = voucher.documentElement()) {
        auto attributes = root->attributes();
        for (long i = 0; i < attributes->length(); ++i) {
            auto a = attributes->item(i);
            const std::string name = a->nodeName();
            if (name.rfind("xmlns", 0) != 0) continue;
            std::string value = a->text();
            XmlEscape(value);
            declarations += " " + name + "=\"" + value + "\"";
        }
    }
    auto fragment = XmlDocument::Create();
    if (!fragment->loadXML("<v32Complement" + declarations + ">" + text + "</v32Complement>")) return false;
    for (const auto& child : fragment->documentElement()->childNodes()->toVector()) complement->appendChild(child);
    return true;
}

} // namespace

bool clsDocument::ObtieneComplemento() {
    std::string engineText;
    try {
        auto voucher = XmlDocument::Create();
        if (!voucher->loadXML(XML)) {
            CFDStatusID = -1;
            RespuestaError = "Error al momento de cargar el XML (Anexo 20)";
            return false;
        }
        // A failure always leaves a reason: the engine's text, else the message shown.
        auto fail = [&](const std::string& shown) {
            MsgBox(shown, vbInformation, kV32ComplementTitle);
            CFDStatusID = -1;
            RespuestaError = engineText.empty() ? shown : engineText;
            return false;
        };
        const std::string answer = AskComplementTemplate(RFCReceptor(), businessEntityID, DocumentID, engineText);
        if (answer.empty()) {
            if (engineText.empty()) return true;  // nothing to add: XML stays exactly as it was
            return fail(engineText);
        }
        auto complement = voucher->selectSingleNode("/cfdi:Comprobante/cfdi:Complemento");
        if (!complement) return fail("Elemento 'Complemento' no definido en XML base");
        // Inserted as elements after what the element already holds (the
        // template's local taxes), so nothing is lost.
        if (!V32AppendComplement(*voucher, complement, answer)) {
            XML.clear();
            return fail("Hubo un problema al integrar el complemento en el XML");
        }
        XML = voucher->xml();
        auto check = XmlDocument::Create();
        if (!check->loadXML(XML)) {
            XML.clear();
            return fail("Hubo un problema al integrar el complemento en el XML");
        }
        return true;
    } catch (const std::exception& e) {
        const std::string reason = dynamic_cast<const ComError*>(&e) ? static_cast<const ComError&>(e).Description()
                                                                       : std::string(e.what());
        MsgBox(reason, vbInformation, "Error al agregar información del Complemento");
        CFDStatusID = -1;
        RespuestaError = "Error al anexar Complemento";
        return false;
    }
}

std::string clsDocument::CheckAddendaMandatoryFieldsOK() {
    if (DocumentType != 5) return {};
    // The receiver's RFC with its fallback to the read XML: a ready XML handed
    // over for stamping names its receiver only there.
    RFC = RFCReceptor();
    if (RFC.empty()) return "El RFC no existe.";
    return GuardValidation("la revisión de los campos obligatorios de la addenda y complemento",
                           "WarnAddendaMandatoryFieldsNotOK",
                           [this] { return MissingMandatoryAddendaFields(DocumentID, businessEntityID, 0); });
}

} // namespace fiscora
