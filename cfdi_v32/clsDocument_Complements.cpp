// Addenda and complements of a 3.2 document: the customer's complement put
// into the unsigned XML, and the mandatory fields of the customer's
// definition that have no value, over the bodies the versions share.
#include "cfdi_v32/clsDocument.h"

#include "addenda/ComplementRequest.h"
#include "cfdi_v32/XmlFragment.h"
#include "core/check/AddendaMandatoryFields.h"
#include "core/write/ComplementInsertion.h"
#include "platform/xml/XmlDocument.h"

#include <vector>

namespace fiscora {

bool clsDocument::ObtieneComplemento() {
    // The 3.2 document has no complement text of its own: only the template's.
    static const std::string kNoOwnComplement;
    ComplementInsertionProfile profile;
    profile.joinOwnAndTemplate = false;
    profile.emptyContentKeepsText = true;
    profile.leaveAwaitingStampAlone = false;
    profile.expandTemplate = [this](std::string& error) {
        return AskComplementTemplate(RFCReceptor(), businessEntityID, DocumentID, error);
    };
    // Parsed within the namespaces declared on the voucher's root and put
    // after what the element already holds (the template's local taxes), so
    // nothing is lost.
    profile.appendToElement = [](XmlDocument& voucher, const XmlNodeRef& complement, const std::string& text) {
        std::vector<XmlNodeRef> nodes;
        std::string reason;
        if (!cfdi32::ParseMarkupFragment(voucher, text, nodes, reason)) return false;
        for (const auto& child : nodes) complement->appendChild(child);
        return true;
    };
    return InsertDocumentComplement(
        ComplementInsertionTarget{XML, CFDStatusID, RespuestaError, kNoOwnComplement, DocumentType}, profile);
}

std::string clsDocument::CheckAddendaMandatoryFieldsOK() {
    if (DocumentType != 5) return {};
    // The receiver's RFC with its fallback to the read XML: a ready XML handed
    // over for stamping names its receiver only there.
    RFC = RFCReceptor();
    return CheckMandatoryAddendaFields(DocumentType, RFC, [this] {
        return MissingMandatoryAddendaFields(DocumentID, businessEntityID, 0);
    });
}

} // namespace fiscora
