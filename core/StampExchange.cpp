// The steps of core/StampExchange.h that do not depend on the document class.
#include "core/StampExchange.h"

#include "platform/runtime/Format.h"

namespace fiscora {

namespace {

// One hook per thread: a hook set on one thread is not called for stamps on another.
thread_local std::function<void()> tStampProgressFront;

} // namespace

// A positive financialOperationId decides the row and documentId is then ignored. `columns` goes
// into the SQL as it is, so it must be a column list the program itself wrote.
std::string StampRowQuery(int32_t documentId, int32_t financialOperationId, const std::string& columns) {
    return financialOperationId > 0
               ? "SELECT " + columns + " FROM docDocumentCFD WHERE FinancialOperationID=" +
                     std::to_string(financialOperationId)
               : "SELECT " + columns + " FROM docDocumentCFD WHERE DocumentID=" + std::to_string(documentId);
}

// Looks at the text without parsing it: the attribute has to be there, but its value is not
// checked.
bool IsSealedStampText(const std::string& text, const char* sealAttribute) {
    const std::string t = LTrim(text);
    return !t.empty() && t[0] == '<' && t.find(std::string(sealAttribute) + "=\"") != std::string::npos;
}

std::string ExpeditionDateText(const std::string& answerDate) {
    const std::string text = Replace(answerDate, "T", " ").substr(0, 19);
    if (Trim(text).empty()) return {};
    DateValue when = CDate(Variant(text));
    // DateValue counts in days, so five hours are 5/24: "2024-05-01T03:00:00" becomes 22:00 on 30
    // April. The shift is the same all year.
    when.days -= 5.0 / 24.0;
    return FormatDate(when, "General Date");
}

// Goes from the customer's row to its addenda definition, and from there to the xmlns text. The
// leading space lets the result follow a tag name directly.
std::string AddendaNamespacesOf(IHostEngine& engine, int32_t businessEntityID) {
    const Variant definition =
        engine.Dlookupvalue("AddendaDefinicionID", "orgCustomer",
                            "DeletedOn is Null AND BusinessEntityID=" + std::to_string(businessEntityID) +
                                " AND OwnedBusinessEntityID=" + std::to_string(engine.OwnedBusinessEntityID()));
    const int32_t id = static_cast<int32_t>(engine.GetValue(definition));
    const std::string xmlns = output::AsText(
        engine.DataLayer()->DLookup("xmlns", "engAddendaDefinicion", "AddendaDefinicionID=" + std::to_string(id)));
    return xmlns.empty() ? std::string() : " " + xmlns;
}

// Text that does not parse gives "", as a missing root does.
std::string StampRootAttribute(const std::string& xml, const std::string& name) {
    auto dom = XmlDocument::Create();
    if (!dom->loadXML(xml)) return {};
    XmlNodeRef root = dom->documentElement();
    return root ? Str(root->getAttribute(name)) : std::string();
}

// An empty function removes the hook.
void SetStampProgressFront(std::function<void()> hook) { tStampProgressFront = std::move(hook); }

void BringStampProgressToFront() {
    // The window is the user's view of the batch; it never fails a stamp.
    try {
        if (tStampProgressFront) tStampProgressFront();
    } catch (...) {
    }
}

} // namespace fiscora
