/*
 * Calls the signing component and turns its outcome into a yes or no with an error text, and
 * rebuilds a stamped document around its cfdi:Comprobante. The two CalcularSello overloads differ
 * only in what they give the component, XML text or a parsed document; CallSealer does the rest
 * for both: creating the sealer, logging, catching errors and handing over the results.
 * WrapStampedXml stands apart from this path and reports failure by raising, not by a return
 * value.
 */
#include "core/SealCall.h"

#include "core/modMain.h"
#include "platform/runtime/ComError.h"
#include "platform/signing/Sealer.h"
#include "platform/xml/XmlDocument.h"

namespace fiscora {

namespace {

// The seal call around one call of the signing component (`apply`).
template <class Apply>
bool CallSealer(Apply&& apply, std::string& cadenaOriginal, std::string& sello, std::string& certificado,
                std::string& errorText) {
    // Kept apart because failure arrives in two ways: as an exception, or as a text in a result
    // that came back normally.
    std::string failure;
    std::string componentError;
    try {
        // Created inside the try, so a sealer that cannot be made also ends as an error text for
        // the caller.
        auto sealer = signing::CreateSealer();
        LogActivity("CalcularSello: 0");
        signing::SealResult result = apply(*sealer);
        LogActivity("CalcularSello: 1");
        // With a non-empty error the block ends without an exception and the caller's three
        // strings are not touched.
        componentError = result.Error;
        if (componentError.empty()) {
            // The three results are handed over together once every step is
            // through, so that a failure on the way leaves none half-set.
            LogActivity("CalcularSello: 2");
            std::string newSeal = result.Sello;
            LogActivity("CalcularSello: 3");
            std::string newCertificate = result.Certificado;
            LogActivity("CalcularSello: 4");
            std::string newChain = result.CadenaOriginal;
            LogActivity("CalcularSello: 5");
            // Copying the strings above can throw, moving them does not, so from here on the three
            // outputs change together.
            sello = std::move(newSeal);
            certificado = std::move(newCertificate);
            cadenaOriginal = std::move(newChain);
            return true;
        }
    } catch (const ComError& e) {
        failure = e.Description();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // An exception's text comes first, then the component's, then the fixed sentence. A false
    // return therefore never comes with an empty errorText, even if an exception carried no
    // description.
    if (failure.empty()) failure = componentError;
    if (failure.empty()) failure = "Hubo un error al calcular el sello";
    errorText = failure;
    return false;
}

} // namespace

bool CalcularSello(const std::string& XML, const std::string& stylesheetPath, const std::string& keyPath,
                   const std::string& certificatePath, const std::string& password, std::string& cadenaOriginal,
                   std::string& sello, std::string& certificado, std::string& errorText, int32_t documentType,
                   const std::string& version) {
    // The lambda captures by reference, which is sound because CallSealer runs it before returning
    // and does not keep it.
    return CallSealer(
        [&](signing::ISealer& sealer) {
            // The component gets its own copy of the text.
            return sealer.ApplySealToDocument(Variant(XML), stylesheetPath, keyPath, certificatePath, password,
                                              documentType, version);
        },
        cadenaOriginal, sello, certificado, errorText);
}

bool CalcularSello(const XmlDocument& doc, const std::string& stylesheetPath, const std::string& keyPath,
                   const std::string& certificatePath, const std::string& password, std::string& cadenaOriginal,
                   std::string& sello, std::string& certificado, std::string& errorText, int32_t documentType,
                   const std::string& version) {
    return CallSealer(
        [&](signing::ISealer& sealer) {
            // The parsed document is handed on by reference, without being turned back into text.
            return sealer.ApplySealToParsedDocument(doc, stylesheetPath, keyPath, certificatePath, password,
                                                    documentType, version);
        },
        cadenaOriginal, sello, certificado, errorText);
}

// The caller's pointer is replaced only in the last step, so a raise on the way leaves it on the
// document it had.
void WrapStampedXml(std::shared_ptr<XmlDocument>& doc) {
    if (!doc) RaiseError(vberr::ObjectVariableNotSet);
    doc->setProperty("SelectionNamespaces",
                     Variant(std::string("xmlns:ns='") + kStampServiceDataContractNamespace + "'"));
    auto wrapped = XmlDocument::Create();
    // Added before the element because an XML declaration must come first in a document.
    wrapped->appendChild(wrapped->createProcessingInstruction("xml", "version='1.0' encoding='utf-8'"));
    // The "//" finds the element at any depth, so for <a><b><cfdi:Comprobante/></b></a> the
    // wrappers a and b are left behind.
    XmlNodeRef comprobante = doc->selectSingleNode("//cfdi:Comprobante");
    if (!comprobante) {
        RaiseError(kXmlDomError, "El XML timbrado no contiene el elemento cfdi:Comprobante.", "WrapStampedXml");
    }
    // Appending a node of another document moves it out of that one.
    wrapped->appendChild(comprobante);
    // Only this pointer changes. Another holder of the old document still has it, now without its
    // cfdi:Comprobante.
    doc = wrapped;
}

} // namespace fiscora
