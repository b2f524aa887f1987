#pragma once
// The words a PDF's pages show a person, read in this process with poppler's
// C++ interface: each word of the text layer with its page and box, and
// whether it can be seen there. The text layer holds every word drawn,
// whatever can be seen of it (white on white, transparent, a tenth of a
// point high, under a box painted over it); a word counts as seen only where
// the page drawn as pixels shows it: its box has ink against the box's
// surroundings, neither none nor all of it (a box painted over the word in
// any colour), at a legible height.
#include <string>
#include <vector>

namespace fiscora {

struct PdfWord {
    std::string text;   // UTF-8
    int page = 0;       // from 0
    double x = 0;       // its box in points, from the page's top left
    double y = 0;
    double width = 0;
    double height = 0;
    bool seen = false;  // a person can see it on the page
};

// The words of every page of the PDF at `path`, page by page in reading
// order. Raises (ComError) when the PDF cannot be opened or its pages cannot
// be drawn: then nothing can be said of what it shows.
std::vector<PdfWord> PdfWordsOf(const std::string& path);

} // namespace fiscora
