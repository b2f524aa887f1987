#pragma once
// Whether a stamped document's printed page is the document: the form read
// the document's own CFDI version, and the page shows the document's UUID,
// its issuer's RFC and its total. A form of another version fills its
// fields from attribute names the document does not have (a 3.2 invoice
// through the 4.0 form prints an empty page): such a page is never made or
// handed out as the document's, and why stays for the run's line and the
// mail that stays owed.
//
// A print template says which CFDI it reads with a meta element in its head,
// <meta name="cfdi-version" content="CFDI 4.0"> (several readings joined by
// ","; "Retenciones 2.0" for a retention document). A template that says
// nothing is judged by its page alone.
#include <string>
#include <vector>

namespace fiscora::output {

// What a stamped XML says a printed page must show of it.
struct PrintedFacts {
    std::string reading;            // "CFDI 4.0", "CFDI 3.2", "Retenciones 2.0" ("" when the text is no CFDI)
    std::string uuid;               // the stamp's UUID
    std::string issuerRfc;          // the issuer's RFC
    std::vector<std::string> totals;  // the amounts the page shows as its total (a payment receipt: each payment)
};
PrintedFacts PrintedFactsOf(const std::string& xmlText);

// The readings a template's text declares ("" when it declares none).
std::string TemplateReading(const std::string& templateText);

// Why the form may not print the document ("" when it may): it declares
// readings and the document's is not among them. `formName` names the form.
std::string FormRefusal(const std::string& templateText, const PrintedFacts& facts, const std::string& formName);

// Why the page is not the document's ("" when it shows the UUID, the
// issuer's RFC and a total): what it lacks, named.
std::string PageRefusal(const std::string& pageHtml, const PrintedFacts& facts, const std::string& formName);

// The text a person reads of an HTML page: no markup, style or script,
// entities decoded, blanks joined.
std::string PageText(const std::string& html);

// The refusal of this thread's last print into `htmlPath` ("" when it was
// printed, or never refused); a print into the path that succeeds forgets it.
void NotePrintRefusal(const std::string& htmlPath, const std::string& why);
std::string PrintRefusalOf(const std::string& htmlPath);

} // namespace fiscora::output
