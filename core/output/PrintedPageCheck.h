#pragma once
// Whether a stamped document's printed page is the document: the form reads
// the document's own CFDI version and prints its kind, and the printed page
// shows the document's UUID, its issuer's RFC and, beside a "Total" (a
// payment: "Monto") label, its total. A form of another version fills its
// fields from attribute names the document does not have (a 3.2 invoice
// through the 4.0 form prints an empty page), a form of another kind prints
// another document (an invoice through the payment form is a receipt
// without its total), and a form may hide what it fills (only in the title,
// an element not displayed): such a page is never made or handed out as the
// document's, and why stays for the run's line and the mail that stays owed.
//
// A print template says which CFDI it reads and which kinds it prints with
// meta elements in its head, <meta name="cfdi-version" content="CFDI 4.0">
// (several readings joined by ","; "Retenciones 2.0" for a retention
// document) and <meta name="cfdi-kinds" content="Ingreso, Egreso, ...">
// (the kinds of `PrintedFacts::kind`). A template that declares neither is
// judged by its page alone; one that declares kinds prints only those.
#include "platform/runtime/PdfPages.h"

#include <string>
#include <vector>

namespace fiscora::output {

// What a stamped XML says a printed page must show of it.
struct PrintedFacts {
    std::string reading;            // "CFDI 4.0", "CFDI 3.2", "Retenciones 2.0" ("" when the text is no CFDI)
    std::string kind;               // "Ingreso", "Egreso", "Traslado", "Nómina", "Pago", "Global", "Retención"
    std::string uuid;               // the stamp's UUID
    std::string issuerRfc;          // the issuer's RFC
    std::vector<std::string> totals;  // the amounts the page shows as its total (a payment receipt: each payment)
};
PrintedFacts PrintedFactsOf(const std::string& xmlText);

// The readings a template's text declares ("" when it declares none).
std::string TemplateReading(const std::string& templateText);
// The kinds a template's text declares ("" when it declares none).
std::string TemplateKinds(const std::string& templateText);

// Why the form may not print the document ("" when it may): it declares
// readings and the document's is not among them, or kinds and the
// document's is not among them. `formName` names the form.
std::string FormRefusal(const std::string& templateText, const PrintedFacts& facts, const std::string& formName);

// Why a page's markup cannot be the document's ("" when its text holds the
// UUID, the issuer's RFC and the total among the amounts after a total's
// label): what it lacks, named with its value. `shownText` is the HTML's
// text (`PageText`), which is no more than the page could show; it holds no
// layout, so it refuses only a value it lacks, never a wrong total.
std::string PageRefusal(const std::string& shownText, const PrintedFacts& facts, const std::string& formName);

// Why a printed page is not the document's ("" when a person sees it is):
// from the words its pages show (`PdfWordsOf`), only the characters a person
// can see count (a word drawn over another's place shows neither for sure).
// It must show the UUID, the issuer's RFC and the total by its label: a
// word "Total" or "Monto" (a payment receipt: each payment's amount), in a
// phrase or not, and the first amount after it on its line, or for a label
// with none there the amount in its column of the line below (or of the
// next page's first line). It must not call another amount the total: a
// label standing alone followed by money on its line, or a totals header
// or a lone label over money in its column, that is none of the document's
// amounts. The line names each value and where on the page it looked.
std::string PrintedPageRefusal(const std::vector<PdfWord>& words, const PrintedFacts& facts,
                               const std::string& formName);

// The same verdict on the PDF at `pdfPath`, drawing only what it reads: the
// words the UUID and the RFC could be read in, and the lines of each total's
// label with the cells below them. A page that verdict does not accept is
// read again whole, so the answer is `PrintedPageRefusal` of all its words.
// Raises (ComError) when the PDF cannot be read, as `PdfWordsOf`.
std::string PrintedPdfRefusal(const std::string& pdfPath, const PrintedFacts& facts, const std::string& formName);

// The words of a page (`PdfWord`s of one page, in reading order) the verdict
// on it reads: one flag a word.
std::vector<bool> PrintedPageWordsRead(const std::vector<PdfWord>& pageWords, const PrintedFacts& facts);

// The text of an HTML page's markup: no tags, comments, style or script,
// entities decoded, blanks joined. What the page could show at most: a
// renderer may still hide some of it.
std::string PageText(const std::string& html);

// The refusal of this thread's last print into `htmlPath` ("" when it was
// printed, or never refused); a print into the path that succeeds forgets it.
void NotePrintRefusal(const std::string& htmlPath, const std::string& why);
std::string PrintRefusalOf(const std::string& htmlPath);
// Why this thread's last print into `htmlPath` could not be checked ("" when
// it was, or never printed): its files stay, and are not handed out until a
// check passes.
void NoteUncheckedPrint(const std::string& htmlPath, const std::string& why);
std::string UncheckedPrintOf(const std::string& htmlPath);

} // namespace fiscora::output
