#pragma once
// How a careless service quotes the request it failed on (the `echo` fault):
// as it came, or XML-escaped as a SOAP fault string carries it, URL-encoded
// (upper or lower hex), JSON-escaped ("\/", "\u003c"), or wrapped at 60 or
// 76 columns as a mail or a log line breaks it; or cut by what a mail
// reader, a web page or a dump puts between pieces: "> "-quoted every 32
// columns, "<wbr>" every 20, "|" every 39, CDATA sections of 33, every byte
// as "&#NN" without ";" or as "\xNN", UTF-16LE, a spaced hex dump, URL-encoded
// four times over, quoted-printable, MIME Q-words.
#include <string>

namespace fiscora::sim {

// The quote of `body` in the form named `form` ("", "raw", "xml", "url",
// "urllower", "json", "wrap60", "wrap76", and the cut forms `kCutEchoForms`);
// false for another name.
bool QuoteInForm(const std::string& body, const std::string& form, std::string& quoted);

// The forms a quote cut by separators or encoded byte by byte takes.
inline constexpr const char* kCutEchoForms[] = {"quoted", "wbr", "pipe", "cdata", "ncr", "xnn",
                                                "utf16le", "hexdump", "url4", "qp", "mimeq"};

} // namespace fiscora::sim
