#pragma once
// The authority's schemas a CFDI is checked against before it leaves the
// sealer, from the local copy of the authority's files alone: nothing is
// fetched. Its version's own (4.0, 3.3 or 3.2, by the root's namespace and
// version), and for each complement (an element of another namespace inside
// the CFDI: payments, Carta Porte, foreign trade, local taxes, payroll, the
// concept complements...) the local schema its schemaLocation names, or,
// where it names none the local copy holds, the local schema of its
// namespace (of its version where the copy holds several). A complement
// whose namespace no local schema declares is set aside while the rest is
// checked: the service judges it, and the check says so. A document the
// authority's schema refuses is never handed out; the refusal names the
// element or attribute and what to fix, in Spanish. Retention documents
// are checked by their own gate before sealing, and other roots are not
// CFDI: both are left alone here. The compiled schema sets are kept for the
// process (XmlSchemaValidator), so a run parses each set once.
#include <string>

namespace fiscora {

class XmlDocument;
struct XmlSchemaFault;

// The "|"-joined schema addresses the parsed CFDI `doc` is checked against;
// "" for a document that is no CFDI. `leftToService` (when given) gets the
// complements no local schema covers, as `NotCheckedHereText` words them.
std::string AuthoritySchemaList(const XmlDocument& doc, std::string* leftToService = nullptr);

// "" when `doc` is valid against the authority's schemas or is no CFDI;
// otherwise "El XML no cumple con el esquema del SAT: " and what to fix.
// The addenda is the host's and outside the authority's checks (nor is it
// in the original chain), and a complement without a local schema is the
// service's to judge: both are set aside while the rest is validated and
// put back where they stood. `leftToService` (when given) gets the line
// that says which complements were not checked here ("" when none). A valid
// document is then written with the schema location of each complement it
// was judged by by namespace alone (the document named none for it), inside
// the root's xsi:schemaLocation: the CFDI carries the location it was judged
// by. A refused one is left as it came.
std::string AuthoritySchemaRefusal(XmlDocument& doc, std::string* leftToService = nullptr);

// The clause a document's line adds for the complements left to the service
// (`leftToService`): "; el complemento ... no se revisó aquí ..." ("" when none).
std::string NotCheckedHereClause(const std::string& leftToService);

// The validator's first fault in Spanish: the element or attribute, what
// is wrong with it and what to fix.
std::string SchemaFaultInSpanish(const XmlSchemaFault& fault);

} // namespace fiscora
