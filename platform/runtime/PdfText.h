#pragma once
// The text a PDF shows, as poppler's `pdftotext` reads it: what the renderer
// drew on the pages, in the page's own layout (a label and the value beside
// it on one line), and nothing the page hid (a document's title, an element
// not displayed, a form control's contents).
#include <chrono>
#include <string>

namespace fiscora {

// The text of the PDF at `path`. Raises (ComError) when the reader cannot
// run, fails or runs over `limit` (it is then ended).
std::string PdfTextOf(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(60));

} // namespace fiscora
