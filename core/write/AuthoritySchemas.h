#pragma once
// The authority's schemas a CFDI is checked against before it leaves the
// sealer: its version's own (4.0, 3.3 or 3.2, by the root's namespace and
// version) and every schema of the authority its schemaLocation attributes
// name (payments, Carta Porte, foreign trade, local taxes, payroll and the
// concept complements). A document the authority's schema refuses is never
// handed out. Retention documents are checked by their own gate before
// sealing, and other roots are not CFDI: both are left alone here. The
// compiled schema sets are kept for the process (XmlSchemaValidator), so a
// run parses each set once.
#include <string>

namespace fiscora {

class XmlDocument;

// The "|"-joined schema addresses for the parsed CFDI `doc` written as
// `text`; "" for a document that is no CFDI.
std::string AuthoritySchemaList(const XmlDocument& doc, const std::string& text);

// "" when `doc` (written as `text`) is valid against the authority's schemas
// or is no CFDI; otherwise "El XML no cumple con el esquema del SAT: " and
// the schema's reason. The addenda is the host's and outside the authority's
// checks (nor is it in the original chain): it is set aside while the rest is
// validated and put back where it stood.
std::string AuthoritySchemaRefusal(XmlDocument& doc, const std::string& text);

} // namespace fiscora
