#pragma once
// The words a PDF's pages show a person, read in this process with poppler's
// C++ interface: each word of the text layer with its page and box, and
// which of its characters can be seen there. The text layer holds every word
// drawn, whatever can be seen of it (white on white, transparent, a tenth of
// a point high, under a box painted over it, two thirds of it under a box);
// a character counts as seen only where the page drawn as pixels shows it:
// its own cell has ink against the page behind it (the cell's own paper, not
// a frame that takes in a neighbouring band), at a legible height. A sign or
// a stop too small to leave ink at the drawing's resolution ("." "," "-")
// is seen when the letters or digits either side of it in its word are.
#include <functional>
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
    bool seen = false;        // a person can see every character of it on the page
    std::vector<bool> shown;  // each character (code point of `text`): whether a person sees it
    double pageWidth = 0;     // its page's size in points, as it is seen (turned pages turned)
    double pageHeight = 0;
};

// The words of every page of the PDF at `path`, page by page in reading
// order, each judged. Raises (ComError) when the PDF cannot be opened or its
// pages cannot be drawn: then nothing can be said of what it shows.
std::vector<PdfWord> PdfWordsOf(const std::string& path);

// Which of a page's words (its text layer, `seen` not yet known) the caller
// asks about: one flag a word.
using PdfWordsAsked = std::function<std::vector<bool>(const std::vector<PdfWord>& pageWords)>;

// The same words, but only the region of each page around the words asked
// about is drawn (everything painted there, boxes over them included), and
// only the words inside it are judged: a word outside it counts as not seen.
// Drawing a page costs most of the reading; a page with no word asked about
// is not drawn at all.
std::vector<PdfWord> PdfWordsOf(const std::string& path, const PdfWordsAsked& asked);

} // namespace fiscora
