#pragma once
// The date-time request to the maker's additional-resources service, shared
// by the document classes and collections of every CFDI version.
//
// Requests go through the additional-resources component, created by its
// class name (`kAdditionalResourcesClass`, registered by the host): its
// member "GetResource" takes the outer request's XML text and answers the
// service's JSON text.
#include "platform/engine/AdditionalResourcesClass.h"

#include <string>

namespace fiscora {

inline constexpr const char* kDateRequestTemplate = "XMLCV.DateRequest.xml";
inline constexpr const char* kAdditionalResourcesRequestTemplate = "XMLCV.VentaroAdditionalResourcesRequest.xml";

// How the outer request reaches the service: through the additional-
// resources component (4.0), or posted by the component itself, "text/xml",
// through the engine's AskService to the fixed stamping address followed
// by "/AdditionalResourcesRestService.svc/Get" (3.3), whose answer is the
// JSON text as a quoted string (every "\" removed and the first and last
// character dropped before it is read).
enum class DateTimeTransport { Component, FixedServicePost };

struct DateTimeRequest {
    std::string zipCode;
    std::string issuerRfc;
    DateTimeTransport transport = DateTimeTransport::Component;
    // The token wait's bound (the 3.3 roads pass one pass less).
    long tokenPassLimit = 100000;
};

// The "ResponseValue" of a successful answer; "" on any failure (nothing is
// shown but the development token file's question). The token sent is one
// the host holds for this issuer: when the engine holds none (or another
// issuer's), the issuer's RFC is handed over and the host's token awaited,
// with the stamping exchange's bound; a wait that runs out sends nothing.
// In development mode nothing is awaited and, without a token of this
// issuer, the development token file's text is sent.
std::string RequestDateTimeAtZipCode(const DateTimeRequest& request);

} // namespace fiscora
