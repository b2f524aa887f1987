#pragma once
// Filling a mail template's keys ("[Cliente]", "[Serie]", the host's reference
// keys of a record such as "[Comments]") with their values. The same for every
// CFDI version: the document's mail gives its own keys and its host record.
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Strings.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fiscora {

// A mail text's keys filled in one pass over `text`: each "[Name]" in it takes
// the first of
//   - the value `before` gives it,
//   - the value the host's ReplaceReferenceDictionaryKeysWithValues gives it
//     for `recordId` (the record's field of that name),
//   - the value `after` gives it;
// a "[...]" that none of them knows stays as it stands. The values are never
// read again for keys. With `html`, each value is written escaped for HTML
// (the template's own markup stays as it is); otherwise as it stands.
struct MailKeys {
    std::vector<std::pair<std::string, std::string>> before, after;
    int32_t recordId = 0;
    // False: the host's reference keys are not asked for (the 3.2 mail).
    bool askHost = true;
};
std::string FillMailText(IHostEngine& engine, const std::string& text, const MailKeys& keys, bool html);

// The one mail of a stamped record, whatever its CFDI version and whichever
// road mails it: the subject and the opening of the body name the issuing
// company, the record's kind, its series-folio and its UUID; the host's own
// text for the customer (already filled, HTML) follows.
struct MailDocumentFacts {
    std::string issuer;       // the issuing company's name
    std::string kind;         // "Factura", "Cobro Cliente", "Nota de Crédito"...
    std::string seriesFolio;  // "N-1"; "ID7" for a record without series and folio
    std::string uuid;         // its folio fiscal ("" when the row holds none)
};
// "A-1001", "1001" without series, "A" without number, `idName` without both.
std::string MailSeriesFolio(const std::string& series, const std::string& folio, const std::string& idName);
std::string MailSubjectOf(const MailDocumentFacts& facts);
std::string MailBodyOf(const MailDocumentFacts& facts, const std::string& messageHtml);

} // namespace fiscora
