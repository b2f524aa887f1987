#pragma once
// A host through which a test sees the database as a stamping request leaves
// (`beforeCall`), and changes the stamped text on its way back from the
// service (`rewriteStamped`, given the decoded DocumentXml).
#include "core/service/ServiceExchange.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"
#include "tests/gate/ForwardingEngine.h"

#include <functional>
#include <string>
#include <vector>

namespace fiscora::test {

struct PeekingEngine : ForwardingEngine {
    using ForwardingEngine::ForwardingEngine;
    using ForwardingEngine::GetWSResponse;
    std::function<void()> beforeCall;
    std::function<std::string(const std::string&)> rewriteStamped;
    // When set, the stamped answer's StatusMessage (the service's word on
    // whether it made the stamp now or before).
    std::string statusMessage;
    std::string GetWSResponse(const std::string& url, std::string& body, const std::string& contentType,
                              const std::string& soapAction) override {
        if (beforeCall) beforeCall();
        std::string answer = ForwardingEngine::GetWSResponse(url, body, contentType, soapAction);
        if (!rewriteStamped) return answer;
        auto dom = XmlDocument::Create();
        if (!dom->loadXML(answer)) return answer;
        XmlNodeRef xml = dom->selectSingleNode("/StampDocumentResponse/DocumentXml");
        if (!xml || xml->text().empty()) return answer;
        xml->setText(XmlTextToBase64(rewriteStamped(XmlTextFromBase64(xml->text()))));
        if (XmlNodeRef status = dom->selectSingleNode("/StampDocumentResponse/StatusMessage");
            status && !statusMessage.empty())
            status->setText(statusMessage);
        return dom->xml();
    }
};

// A stamped text with one root attribute set to `value` (another document's).
inline std::string WithRootAttribute(const std::string& text, const std::string& name, const std::string& value) {
    auto dom = XmlDocument::Create();
    if (!dom->loadXML(text)) return text;
    dom->documentElement()->setAttribute(name, Variant(value));
    return dom->xml();
}

// The UUID of a stamped text's stamp ("" when none).
inline std::string StampedUuidOf(const std::string& text) {
    const std::size_t at = text.find(" UUID=\"");
    return at == std::string::npos ? std::string() : text.substr(at + 7, 36);
}

// Answers that stamp another document than the one sent, as `rewriteStamped`
// makes them: another folio, another total, and a UUID another host document
// holds (`holdUuid` puts it on that document's row).
struct AnotherDocumentsStampCase {
    const char* name;
    std::function<std::string(const std::string&)> rewrite;
};
inline std::vector<AnotherDocumentsStampCase> AnotherDocumentsStampCases(
    std::function<void(const std::string& uuid)> holdUuid) {
    return {
        {"another folio", [](const std::string& t) { return WithRootAttribute(t, "Folio", "77"); }},
        {"another total", [](const std::string& t) { return WithRootAttribute(t, "Total", "1.00"); }},
        {"a UUID another document holds",
         [holdUuid](const std::string& t) {
             holdUuid(StampedUuidOf(t));
             return t;
         }},
    };
}

} // namespace fiscora::test
