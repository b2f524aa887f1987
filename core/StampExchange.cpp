// The steps of core/StampExchange.h that do not depend on the document class.
#include "core/StampExchange.h"

namespace fiscora {

namespace {

thread_local std::function<void()> tStampProgressFront;

} // namespace

std::string StampRowQuery(int32_t documentId, int32_t financialOperationId, const std::string& columns) {
    return financialOperationId > 0
               ? "SELECT " + columns + " FROM docDocumentCFD WHERE FinancialOperationID=" +
                     std::to_string(financialOperationId)
               : "SELECT " + columns + " FROM docDocumentCFD WHERE DocumentID=" + std::to_string(documentId);
}

bool IsSealedStampText(const std::string& text) {
    const std::string t = LTrim(text);
    return !t.empty() && t[0] == '<' && t.find("Sello=\"") != std::string::npos;
}

std::string StampRootAttribute(const std::string& xml, const std::string& name) {
    auto dom = XmlDocument::Create();
    if (!dom->loadXML(xml)) return {};
    XmlNodeRef root = dom->documentElement();
    return root ? Str(root->getAttribute(name)) : std::string();
}

void SetStampProgressFront(std::function<void()> hook) { tStampProgressFront = std::move(hook); }

void BringStampProgressToFront() {
    // The window is the user's view of the batch; it never fails a stamp.
    try {
        if (tStampProgressFront) tStampProgressFront();
    } catch (...) {
    }
}

} // namespace fiscora
