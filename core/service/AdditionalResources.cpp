/*
 * Asks the additional-resources service for the date and time at a zip code and gives back the one
 * text it answers. RequestDateTimeAtZipCode settles the token first, since the request carries it,
 * then fills two XML templates, the inner one travelling as Base64 text in the outer one's Body.
 * The outer XML goes out by the transport the caller chose, and the answer is brought to plain
 * JSON before ParseJson reads it. Each level of the answer is checked before the next is opened,
 * and the value found must still pass DateTimeShaped.
 */
#include "core/service/AdditionalResources.h"

#include "core/common/ThreadSettings.h"
#include "core/common/modMain.h"
#include "core/service/JSON.h"
#include "core/service/ServiceExchange.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/CallByName.h"
#include "platform/runtime/Collection.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/SecretScrubber.h"
#include "platform/runtime/Strings.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"

namespace fiscora {

namespace {

// Raises when the template lacks the element, so a request with a gap is never sent; the raise
// ends in the caller's catch.
void SetElement(XmlDocument& doc, const std::string& path, const std::string& text) {
    XmlNodeRef node = doc.selectSingleNode(path);
    if (!node) RaiseError(kXmlDomError, "Falta el elemento " + path);
    node->setText(text);
}

// The service's value when it reads as a date-time ("2026-12-17T10:04:05",
// a fraction or a zone after it); "" otherwise: whatever else a field holds
// never becomes a document's date.
std::string DateTimeShaped(const std::string& value) {
    // The longest usual form fits well: "2026-12-17T10:04:05.123-06:00" has 29 characters. The
    // text comes back unchanged or not at all; nothing is trimmed or repaired.
    if (value.empty() || value.size() > 40) return {};
    for (const char c : value)
        if (!((c >= '0' && c <= '9') || c == '-' || c == ':' || c == 'T' || c == ' ' || c == '.' || c == '+' ||
              c == 'Z' || c == '/'))
            return {};
    return value;
}

} // namespace

std::string RequestDateTimeAtZipCode(const DateTimeRequest& request) {
    try {
        HostEngineRef engine = RequireQuindleLib();
        // The token: only one the host holds for this issuer.
        std::string token;
        // A token held for another issuer counts as none, so the RFC is compared before the token
        // is used.
        if (engine->VentaroDLL_TokenRFC() == request.issuerRfc && !engine->VentaroDLL_Token().empty()) {
            token = engine->VentaroDLL_Token();
        } else if (!IsDevelopmentMode()) {
            if (!HandOverServiceToken(*engine, request.issuerRfc, request.tokenPassLimit).ok) return {};
            token = engine->VentaroDLL_Token();
        }
        if (token.empty() && IsDevelopmentMode()) token = ReadSessionToken();
        // Registered before the token enters the request XML, so the scrubber knows it whichever
        // later step fails.
        RegisterSecret(token);
        // Without the component the request could not be made (creating it
        // would raise): the templates are not read and filled for nothing.
        if (request.transport == DateTimeTransport::Component && !IsClassRegistered(kAdditionalResourcesClass)) return {};

        // Both templates are loaded anew for each call, so no value of an earlier request can
        // remain in them.
        auto inner = XmlDocument::Create();
        if (!inner->load(ComponentFolder() + "\\" + kDateRequestTemplate)) return {};
        SetElement(*inner, "/DateRequest/CodigoPostal", request.zipCode);

        auto outer = XmlDocument::Create();
        if (!outer->load(ComponentFolder() + "\\" + kAdditionalResourcesRequestTemplate)) return {};
        // Takes the inner request's text as it is now: the zip code must be set before this line,
        // as a later change to it would not reach the Body.
        SetElement(*outer, "/VentaroAdditionalResourcesRequest/Body", XmlTextToBase64(inner->xml()));
        SetElement(*outer, "/VentaroAdditionalResourcesRequest/DataType", "DATE");
        SetElement(*outer, "/VentaroAdditionalResourcesRequest/ProductVersion", Settings().gSoftwareVersion);
        SetElement(*outer, "/VentaroAdditionalResourcesRequest/RfcTransmitter", request.issuerRfc);
        SetElement(*outer, "/VentaroAdditionalResourcesRequest/TestMode", Settings().gTestMode ? "true" : "false");
        SetElement(*outer, "/VentaroAdditionalResourcesRequest/Token", token);
        SetElement(*outer, "/VentaroAdditionalResourcesRequest/HasPayments", "false");

        ForeignBytes answered;
        bool quoted = false;
        if (request.transport == DateTimeTransport::Component) {
            ObjectRef component = CreateObject(kAdditionalResourcesClass);
            std::vector<Variant> args{Variant(outer->xml())};
            answered = ForeignBytes::Received(Str(InvokeByName(component, "GetResource", vbcall::Method, args)));
        } else {
            std::string body = outer->xml();
            answered = engine->AskService(FixedStampingServiceUrl() + "/AdditionalResourcesRestService.svc/Get", body,
                                          "text/xml");
            if (answered.Empty() || answered.StartsWith("ERROR:")) return {};
            quoted = true;
        }
        // The answer is parsed for its one value, a date-time: nothing else of
        // it goes on.
        std::string answer(answered.BytesToParse());
        // The posted answer "{\"ResultType\":\"SUCCESS\"}" loses its backslashes, then its outer
        // quotes, and leaves {"ResultType":"SUCCESS"}. The size is tested before the cut because
        // size() - 2 is unsigned and would wrap around on a shorter text.
        if (quoted) {
            answer = Replace(answer, "\\", "");
            if (answer.size() < 2) return {};
            answer = answer.substr(1, answer.size() - 2);
        }

        // The cast gives null both for an unreadable answer and for one whose outermost value is
        // an array, so one test covers the two.
        auto parsed = std::dynamic_pointer_cast<Dictionary>(ParseJson(answer));
        if (!parsed || !parsed->Exists(Variant(std::string("ResultType")))) return {};
        if (Str(parsed->Item(Variant(std::string("ResultType")))) != "SUCCESS") return {};
        if (!parsed->Exists(Variant(std::string("ResultList")))) return {};
        auto list = std::dynamic_pointer_cast<Collection>(parsed->Item(Variant(std::string("ResultList"))).AsObject());
        if (!list || list->Count() < 1) return {};
        // The list counts from 1; entries after the first are not read.
        auto first = std::dynamic_pointer_cast<Dictionary>(list->Item(Variant(int32_t{1})).AsObject());
        if (!first || !first->Exists(Variant(std::string("ResponseValue")))) return {};
        return DateTimeShaped(Str(first->Item(Variant(std::string("ResponseValue")))));
    } catch (...) {
        return {};
    }
}

} // namespace fiscora
