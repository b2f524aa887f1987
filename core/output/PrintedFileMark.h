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
#include <string>

namespace fiscora::output {

// Writes the mark of `uuid` into the HTML file (appended as a comment).
// False when the file could not take it (it stays as it was, unmarked).
bool MarkPrintedHtml(const std::string& path, const std::string& uuid);
// Writes the mark of `uuid` into the PDF file (the whole file replaced).
// False when the file is no PDF with a "startxref" or could not be written.
bool MarkPrintedPdf(const std::string& path, const std::string& uuid);

// The UUID the file's mark names; "" for a file without one (or missing).
std::string PrintedHtmlMark(const std::string& path);
std::string PrintedPdfMark(const std::string& path);

// Whether the mark names `uuid` (letter case aside); never for an empty one.
bool PrintedHtmlIsOf(const std::string& path, const std::string& uuid);
bool PrintedPdfIsOf(const std::string& path, const std::string& uuid);

} // namespace fiscora::output
