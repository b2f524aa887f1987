#pragma once
// The mark of the stamp a document's printed forms (HTML and PDF) were made
// from, written into each file as it is made: a comment that names the
// stamp's UUID, at the end of the HTML and before the PDF's final
// "startxref" (neither shows; the PDF's offsets stay as they are). A mail
// attaches a printed form only when its mark names the document's stamp: a
// file of another document (its mark names another UUID) or one made
// elsewhere (no mark) is made again from the document before it goes. The
// mark is read from the file's end alone, so a mail reads no PDF's text.
//
// The UUID they print would not do: a credit note prints the UUID of the
// invoice it relates to, a payment receipt those of the invoices it pays.
//
// The HTML's mark also names the form it was printed with, so a later run
// that reads its PDF (one a killed run left unread) names that form.
//
// A page the check refused is kept beside the document's files under its
// refused name ("<name>.rechazado.pdf", or ".rechazado.html" when its markup
// was refused before a PDF was made), so a person can see what was refused.
// No road takes it for the document's own: every road names the document's
// forms by their own endings. A later refusal replaces it; a page accepted
// removes it.
#include <string>

namespace fiscora::output {

// Writes the mark of `uuid` into the HTML file (appended as a comment), with
// the name of the form it was printed with when one is given. False when the
// file could not take it (it stays as it was, unmarked).
bool MarkPrintedHtml(const std::string& path, const std::string& uuid, const std::string& formName = std::string());
// Writes the mark of `uuid` into the PDF file (the whole file replaced).
// False when the file is no PDF with a "startxref" or could not be written.
bool MarkPrintedPdf(const std::string& path, const std::string& uuid);

// The UUID the file's mark names; "" for a file without one (or missing).
std::string PrintedHtmlMark(const std::string& path);
std::string PrintedPdfMark(const std::string& path);

// The form the marked HTML names ("" when it names none).
std::string PrintedHtmlForm(const std::string& path);

// Whether the mark names `uuid` (letter case aside); never for an empty one.
bool PrintedHtmlIsOf(const std::string& path, const std::string& uuid);
bool PrintedPdfIsOf(const std::string& path, const std::string& uuid);

// ---- Refused pages ----------------------------------------------------------------

// The name a refused page is kept under: the page's own with ".rechazado"
// before its ending ("F-1.pdf" -> "F-1.rechazado.pdf").
std::string RefusedPagePath(const std::string& pagePath);
// Keeps the refused page at `pagePath` (the print's PDF, or its HTML) under
// its refused name, in place of any refused page kept before for the same
// print (of either ending). The kept file's path; "" when it could not be
// kept (the page is then removed: it is never handed out).
std::string KeepRefusedPage(const std::string& pagePath);
// Removes the refused pages kept for the print whose page is at `pagePath`
// (of either ending): a page of it was accepted.
void ForgetRefusedPages(const std::string& pagePath);
// The refusal's words with the kept page named: the one place that adds it.
std::string RefusalWithKeptPage(const std::string& why, const std::string& keptPath);

} // namespace fiscora::output
