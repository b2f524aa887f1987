#include "platform/pdfpages/PdfPagesReader.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace fiscora {

namespace {

// What could not be done, said by the entry as its failure.
class PdfPagesFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void PdfPagesFail(const std::string& what) { throw PdfPagesFailure(what); }

// The page is drawn in grey at this resolution: a 7-point word is some five
// pixels high, enough to tell ink from paper, and the drawing costs a few
// milliseconds.
constexpr double kPdfPagesDpi = 48.0;
// A word whose box is lower than this (points: about a 3.5-point font) is too
// small to read.
constexpr double kPdfPagesLegibleHeight = 4.0;
// A pixel is ink when its grey differs from the page behind it by this much
// (of 255): light grey on white (#d0d0d0) is not.
constexpr int kPdfPagesInkStep = 48;

// poppler's own messages (a damaged file it mends as it reads) are not the
// user's: the check says what it could not do.
void QuietPopplerMessage(const std::string&, void*) {}

std::string PdfPagesText(const poppler::ustring& text) {
    const poppler::byte_array bytes = text.to_utf8();
    return std::string(bytes.data(), bytes.size());
}

// The part of the page drawn in grey: one byte a pixel, row by row; `left`
// and `top` are its place on the whole page, in pixels.
struct PdfPagesBitmap {
    const unsigned char* pixels = nullptr;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int stride = 0;
    bool Holds(int x, int y) const { return x >= left && y >= top && x < left + width && y < top + height; }
    int At(int x, int y) const {
        return pixels[static_cast<std::ptrdiff_t>(y - top) * stride + (x - left)];
    }
};

// A box in pixels of the drawn page: [x0, x1) by [y0, y1).
struct PdfPagesBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

PdfPagesBox PdfPagesPixelsOf(const PdfWord& word) {
    const double scale = kPdfPagesDpi / 72.0;
    return {static_cast<int>(std::floor(word.x * scale)), static_cast<int>(std::floor(word.y * scale)),
            static_cast<int>(std::ceil((word.x + word.width) * scale)),
            static_cast<int>(std::ceil((word.y + word.height) * scale))};
}

// A character's own cell in pixels: the pixels its box touches (a narrow
// "i" or "1" inks part of one or two columns).
PdfPagesBox PdfPagesCellOf(const poppler::rectf& r) {
    const double scale = kPdfPagesDpi / 72.0;
    PdfPagesBox cell{static_cast<int>(std::floor(r.x() * scale)), static_cast<int>(std::floor(r.y() * scale)),
                     static_cast<int>(std::ceil((r.x() + r.width()) * scale)),
                     static_cast<int>(std::ceil((r.y() + r.height()) * scale))};
    cell.x1 = std::max(cell.x1, cell.x0 + 1);
    cell.y1 = std::max(cell.y1, cell.y0 + 1);
    return cell;
}

// The frame around a word's box that the region drawn takes in.
constexpr int kPdfPagesFrame = 2;

// Whether a character's cell shows ink against the page behind it: the
// cell's own median grey is its paper (a glyph inks less than half its
// cell), and ink in the letters' middle band differs from it (a rule under
// or over the line is not the character's ink). A box painted over the
// character leaves its cell one grey: no ink. `cell` is scratch space.
bool PdfPagesGlyphShows(const PdfPagesBitmap& bitmap, const poppler::rectf& r, std::vector<int>& cell) {
    if (r.height() < kPdfPagesLegibleHeight) return false;
    const auto [x0, y0, x1, y1] = PdfPagesCellOf(r);
    cell.clear();
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (bitmap.Holds(x, y)) cell.push_back(bitmap.At(x, y));
    if (cell.size() < 2) return false;
    std::nth_element(cell.begin(), cell.begin() + static_cast<std::ptrdiff_t>(cell.size() / 2), cell.end());
    const int paper = cell[cell.size() / 2];
    const int band = (y1 - y0) / 5;
    for (int y = y0 + band; y < y1 - band; ++y)
        for (int x = x0; x < x1; ++x)
            if (bitmap.Holds(x, y) && std::abs(bitmap.At(x, y) - paper) >= kPdfPagesInkStep) return true;
    return false;
}

// Whether a character of a word is a letter or a digit (UTF-16: a code unit
// beyond ASCII is a letter: "Ñ", "É").
bool PdfPagesLetter(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c >= 0x80;
}

// Judges each character of the word `box` gives, as the top of
// platform/runtime/PdfPages.h says: `word.shown` and `word.seen`.
void PdfPagesJudgeWord(const PdfPagesBitmap& bitmap, const poppler::text_box& box, const poppler::ustring& text,
                       PdfWord& word, std::vector<int>& cell) {
    std::vector<bool> shown(text.size(), false);
    for (std::size_t i = 0; i < text.size(); ++i)
        shown[i] = PdfPagesLetter(text[i]) && PdfPagesGlyphShows(bitmap, box.char_bbox(i), cell);
    // A sign or a stop takes the verdict of the letters beside it in its word
    // when its own cell shows none.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (PdfPagesLetter(text[i])) continue;
        std::ptrdiff_t before = static_cast<std::ptrdiff_t>(i) - 1;
        while (before >= 0 && !PdfPagesLetter(text[static_cast<std::size_t>(before)])) --before;
        std::size_t after = i + 1;
        while (after < text.size() && !PdfPagesLetter(text[after])) ++after;
        const bool any = before >= 0 || after < text.size();
        const bool besideSeen = any && (before < 0 || shown[static_cast<std::size_t>(before)]) &&
                                (after >= text.size() || shown[after]);
        shown[i] = besideSeen || PdfPagesGlyphShows(bitmap, box.char_bbox(i), cell);
    }
    // The flags by code point of the UTF-8 text: a surrogate pair is one.
    word.shown.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] >= 0xDC00 && text[i] <= 0xDFFF && i > 0) continue;
        word.shown.push_back(shown[i]);
    }
    word.seen = word.height >= kPdfPagesLegibleHeight && !word.shown.empty() &&
                std::all_of(word.shown.begin(), word.shown.end(), [](bool b) { return b; });
}

void PdfPagesRead(const std::string& path, const std::string& bytes, const PdfWordsAsked& asked,
                  std::vector<PdfWord>& words) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { poppler::set_debug_error_function(QuietPopplerMessage, nullptr); });
    if (!poppler::page_renderer::can_render())
        PdfPagesFail("la biblioteca poppler de este equipo no puede dibujar p\xC3\xA1ginas de PDF");
    poppler::byte_array data(bytes.begin(), bytes.end());
    std::unique_ptr<poppler::document> document(poppler::document::load_from_data(&data));
    if (!document || document->is_locked())
        PdfPagesFail("no se pudo abrir el PDF " + path);
    // poppler sets up its fonts and settings while any document is open and
    // tears them down when the last one goes: the thread keeps its last
    // document until the next is open, which spares that work per page.
    struct LastDocument {
        std::unique_ptr<poppler::document> kept;
    };
    thread_local LastDocument tPdfPagesLastDocument;
    struct KeepLast {
        std::unique_ptr<poppler::document>& document;
        ~KeepLast() { tPdfPagesLastDocument.kept = std::move(document); }
    } keepLast{document};
    const int pages = document->pages();
    if (pages < 1) PdfPagesFail("el PDF " + path + " no tiene p\xC3\xA1ginas");
    poppler::page_renderer renderer;
    renderer.set_image_format(poppler::image::format_gray8);
    std::vector<int> cell;
    for (int number = 0; number < pages; ++number) {
        const std::unique_ptr<poppler::page> page(document->create_page(number));
        if (!page) PdfPagesFail("no se pudo leer la p\xC3\xA1gina " + std::to_string(number + 1) + " del PDF " + path);
        const std::vector<poppler::text_box> boxes = page->text_list();
        if (boxes.empty()) continue;
        const poppler::rectf sheet = page->page_rect();
        const bool turned = page->orientation() == poppler::page::landscape ||
                            page->orientation() == poppler::page::seascape;
        const double sheetPointsWide = turned ? sheet.height() : sheet.width();
        const double sheetPointsHigh = turned ? sheet.width() : sheet.height();
        const std::size_t first = words.size();
        std::vector<poppler::ustring> texts;
        texts.reserve(boxes.size());
        for (const poppler::text_box& box : boxes) {
            PdfWord word;
            texts.push_back(box.text());
            word.text = PdfPagesText(texts.back());
            word.page = number;
            const poppler::rectf r = box.bbox();
            word.x = r.x();
            word.y = r.y();
            word.width = r.width();
            word.height = r.height();
            word.pageWidth = sheetPointsWide;
            word.pageHeight = sheetPointsHigh;
            words.push_back(std::move(word));
        }
        std::vector<bool> judged(words.size() - first, true);
        if (asked) {
            const std::vector<PdfWord> pageWords(words.begin() + static_cast<std::ptrdiff_t>(first), words.end());
            judged = asked(pageWords);
            judged.resize(pageWords.size(), false);
        }
        // The region drawn: every judged word's box and frame.
        const double scale = kPdfPagesDpi / 72.0;
        const int sheetWidth = static_cast<int>(std::ceil(sheetPointsWide * scale));
        const int sheetHeight = static_cast<int>(std::ceil(sheetPointsHigh * scale));
        int left = sheetWidth, top = sheetHeight, right = 0, bottom = 0;
        for (std::size_t i = 0; i < judged.size(); ++i) {
            const PdfWord& word = words[first + i];
            if (!judged[i] || word.height < kPdfPagesLegibleHeight) continue;
            const PdfPagesBox box = PdfPagesPixelsOf(word);
            left = std::min(left, std::max(0, box.x0 - kPdfPagesFrame));
            top = std::min(top, std::max(0, box.y0 - kPdfPagesFrame));
            right = std::max(right, std::min(sheetWidth, box.x1 + kPdfPagesFrame));
            bottom = std::max(bottom, std::min(sheetHeight, box.y1 + kPdfPagesFrame));
        }
        // A word outside the region drawn shows none of its characters.
        for (std::size_t i = first; i < words.size(); ++i) {
            const std::string& text = words[i].text;
            words[i].shown.assign(static_cast<std::size_t>(std::count_if(
                                      text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; })),
                                  false);
        }
        if (left >= right || top >= bottom) continue;
        const poppler::image drawn =
            renderer.render_page(page.get(), kPdfPagesDpi, kPdfPagesDpi, left, top, right - left, bottom - top);
        if (!drawn.is_valid() || drawn.format() != poppler::image::format_gray8)
            PdfPagesFail("no se pudo dibujar la p\xC3\xA1gina " + std::to_string(number + 1) + " del PDF " + path);
        const PdfPagesBitmap bitmap{reinterpret_cast<const unsigned char*>(drawn.const_data()), left, top,
                                    drawn.width(), drawn.height(), drawn.bytes_per_row()};
        // Every word whose box and frame lie in the region drawn is judged,
        // asked about or not; the page's edge bounds a frame as before.
        for (std::size_t i = first; i < words.size(); ++i) {
            PdfWord& word = words[i];
            const PdfPagesBox box = PdfPagesPixelsOf(word);
            const bool inside = std::max(0, box.x0 - kPdfPagesFrame) >= left &&
                                std::max(0, box.y0 - kPdfPagesFrame) >= top &&
                                std::min(sheetWidth, box.x1 + kPdfPagesFrame) <= right &&
                                std::min(sheetHeight, box.y1 + kPdfPagesFrame) <= bottom;
            if (inside) PdfPagesJudgeWord(bitmap, boxes[i - first], texts[i - first], word, cell);
        }
    }
}

} // namespace

} // namespace fiscora

extern "C" __attribute__((visibility("default"))) bool FiscoraPdfPagesRead(
    const std::string& path, const std::string& bytes, const fiscora::PdfWordsAsked& asked,
    std::vector<fiscora::PdfWord>& words, std::string& failure) {
    try {
        fiscora::PdfPagesRead(path, bytes, asked, words);
        return true;
    } catch (const fiscora::PdfPagesFailure& e) {
        failure = e.what();
        return false;
    }
}
