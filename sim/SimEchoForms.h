#pragma once
// How a careless service quotes the request it failed on (the `echo` fault):
// as it came, or XML-escaped as a SOAP fault string carries it, URL-encoded
// (upper or lower hex), JSON-escaped ("\/", "\u003c"), or wrapped at 60 or
// 76 columns as a mail or a log line breaks it.
#include <string>

namespace fiscora::sim {

// The quote of `body` in the form named `form` ("", "raw", "xml", "url",
// "urllower", "json", "wrap60", "wrap76"); false for another name.
bool QuoteInForm(const std::string& body, const std::string& form, std::string& quoted);

} // namespace fiscora::sim
