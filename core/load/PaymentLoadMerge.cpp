// The node-moving part of the multi-payment loaders (Pagos 1.0 and 2.0 alike:
// the elements are found by local name).
#include "core/load/PaymentLoadMerge.h"

#include "platform/runtime/ComError.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"
#include "platform/xml/XmlNodeList.h"

namespace fiscora::payments {

namespace {
// Parses the base receipt's text, takes its first Pagos element as the target and appends each
// Pago element of the further texts to it, in list order and then document order. Any failure
// raises before the text is returned, so the caller gets the whole merge or nothing.
constexpr const char* kMergePagos = "//*[local-name()='Complemento']/*[local-name()='Pagos']";
constexpr long kMergeError = vberr::ObjectErrorBase + 0x1608;
} // namespace

std::string MergePaymentNodes(const ReceiptText& base, const std::vector<ReceiptText>& further) {
    auto merged = XmlDocument::Create();
    if (base.xml.empty() || !merged->loadXML(base.xml))
        RaiseError(kMergeError, "El XML del primer cobro no se pudo leer");
    auto target = merged->selectSingleNode(kMergePagos);
    if (!target) RaiseError(kMergeError, "El XML del primer cobro no tiene pagos");
    for (const auto& receipt : further) {
        const std::string id = std::to_string(receipt.financialOperationId);
        auto dom = XmlDocument::Create();
        if (receipt.xml.empty() || !dom->loadXML(receipt.xml))
            RaiseError(kMergeError, "El XML del cobro " + id + " no se pudo leer");
        // The path goes one level below the target's own, so the Pago elements are taken without
        // the Pagos element that wraps them.
        auto pagos = dom->selectNodes(std::string(kMergePagos) + "/*[local-name()='Pago']");
        if (pagos->length() == 0) RaiseError(kMergeError, "El XML del cobro " + id + " no tiene pagos");
        // The deep clone carries each payment's child nodes along and leaves the source document
        // unchanged.
        for (long p = 0; p < pagos->length(); ++p) target->appendChild(pagos->item(p)->cloneNode(true));
    }
    return merged->xml();
}

} // namespace fiscora::payments
