#pragma once
// Text pieces shared by the payment-receipt writers of the 4.0 document: the
// Pagos 2.0 receipt (CFDI 4.0) and the Pagos 1.0 receipt (CFDI 3.3 layout).
// Both write the same header, related CFDI, parties and concept lines; the
// differences between the two layouts are the parameters below.
//
// Every attribute goes through the document's attribute builder, which
// escapes the value, so names, series, units or RFCs holding "&", "<" or
// quotes give a well-formed, valid text.
#include "cfdi_v40/clsDocument40.h"
#include "platform/engine/IHostEngine.h"

#include <cstdint>
#include <string>

namespace fiscora {

class PaymentReceiptText {
public:
    struct Layout {
        const char* version;        // "4.0" or "3.3"
        bool cfdi40;                // 4.0 attributes (Exportacion, ObjetoImp, receiver's regime and address)
    };

    // " Name=\"value\"" or "" (empty value or `emit` false), escaped.
    static std::string Attr(const clsDocument40& d, const std::string& name, const Variant& value, bool emit = true);

    // The root's attributes from `Version` to `Exportacion`/`Confirmacion`.
    static std::string RootAttributes(const clsDocument40& d, const Layout& layout);
    // One `cfdi:CfdiRelacionados` group with the collection's relation type,
    // or "" when there is no related CFDI.
    static std::string RelatedCfdi(clsDocument40& d);
    static std::string Emisor(const clsDocument40& d);
    static std::string Receptor(const clsDocument40& d, const Layout& layout);
    // `cfdi:Conceptos` with every line of `DocumentItems`.
    static std::string Conceptos(clsDocument40& d, const Layout& layout);

    // The host engine of the calling thread; raises 91 when the host has not
    // set one.
    static HostEngineRef Engine();
    // A whole number from the host used inside a criteria text: the number's
    // digits. Null (no row) raises 94, a text that is not a number 13.
    static std::string IdText(const Variant& id);
};

} // namespace fiscora
