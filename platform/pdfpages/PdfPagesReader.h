#pragma once
// The page reader module (libfiscora_pdfpages.so): poppler's C++ interface
// and the libraries it loads (fonts, images, colour, NSS) come into a
// process only when a page is read (`PdfWordsOf`, platform/runtime/PdfPages),
// not at every start of every command. The module and the component are
// built together, by one compiler and one standard library, so the entry
// takes the component's own types.
#include "platform/runtime/PdfPages.h"

#include <string>
#include <vector>

// The module's file name, found as the build's other libraries are (the
// programs' run path names the build folder).
#define FISCORA_PDF_PAGES_MODULE "libfiscora_pdfpages.so"
#define FISCORA_PDF_PAGES_ENTRY "FiscoraPdfPagesRead"

extern "C" {

// The words of every page of the PDF whose bytes are `bytes` (`path` only
// names it in messages), as `PdfWordsOf` says; `asked` may be empty (every
// word judged). False, with `failure` saying what could not be done, when
// the PDF cannot be opened or its pages drawn; `words` is then incomplete.
bool FiscoraPdfPagesRead(const std::string& path, const std::string& bytes, const fiscora::PdfWordsAsked& asked,
                         std::vector<fiscora::PdfWord>& words, std::string& failure);

} // extern "C"

namespace fiscora {
using PdfPagesReadEntry = decltype(&FiscoraPdfPagesRead);
} // namespace fiscora
