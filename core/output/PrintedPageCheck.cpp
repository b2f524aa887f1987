#include "core/output/PrintedPageCheck.h"

#include "core/output/PrintedPdfChecks.h"

#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"
#include "platform/xml/XmlNodeList.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>

namespace fiscora::output {

namespace {

// 3.3, 4.0 and Retenciones 2.0 name their attributes with a capital, 3.2
// and Retenciones 1.0 without (or in capitals).
std::string AttributeOf(const XmlNodeRef& node, std::initializer_list<const char*> names) {
    if (!node) return {};
    for (const char* name : names)
        if (std::string value = Trim(Str(node->getAttribute(name))); !value.empty()) return value;
    return {};
}

bool SameText(const std::string& a, const std::string& b) { return UCase(Trim(a)) == UCase(Trim(b)); }

// The readings of a declaration, one by one.
std::vector<std::string> ReadingsOf(const std::string& declared) {
    std::vector<std::string> out;
    for (const std::string& part : Split(declared, ","))
        if (!Trim(part).empty()) out.push_back(Trim(part));
    return out;
}

// The value of an attribute in the text of one start tag ("" when it has none).
std::string TagAttribute(const std::string& tag, const std::string& name) {
    const std::string lower = LCase(tag);
    std::size_t at = 0;
    while ((at = lower.find(name, at)) != std::string::npos) {
        const bool startsName = at > 0 && std::isspace(static_cast<unsigned char>(lower[at - 1]));
        std::size_t p = at + name.size();
        while (p < lower.size() && std::isspace(static_cast<unsigned char>(lower[p]))) ++p;
        if (startsName && p < lower.size() && lower[p] == '=') {
            ++p;
            while (p < lower.size() && std::isspace(static_cast<unsigned char>(lower[p]))) ++p;
            if (p < tag.size() && (tag[p] == '"' || tag[p] == '\'')) {
                const std::size_t end = tag.find(tag[p], p + 1);
                if (end != std::string::npos) return tag.substr(p + 1, end - p - 1);
            }
            return {};
        }
        at += name.size();
    }
    return {};
}

// A kind's word for comparison: capitals, the accents of its vowels dropped.
std::string KindKey(const std::string& kind) {
    std::string key = UCase(Trim(kind));
    for (const auto& [accented, plain] : std::initializer_list<std::pair<const char*, const char*>>{
             {"\xC3\x81", "A"}, {"\xC3\x89", "E"}, {"\xC3\x8D", "I"}, {"\xC3\x93", "O"}, {"\xC3\x9A", "U"},
             {"\xC3\xA1", "A"}, {"\xC3\xA9", "E"}, {"\xC3\xAD", "I"}, {"\xC3\xB3", "O"}, {"\xC3\xBA", "U"}}) {
        for (std::size_t at = 0; (at = key.find(accented, at)) != std::string::npos;) key.replace(at, 2, plain);
    }
    return key;
}

// The content of a template's meta element of the name ("" when it has none).
std::string MetaContent(const std::string& templateText, const std::string& name) {
    std::size_t at = 0;
    const std::string lower = LCase(templateText);
    while ((at = lower.find("<meta", at)) != std::string::npos) {
        const std::size_t end = lower.find('>', at);
        if (end == std::string::npos) break;
        const std::string tag = templateText.substr(at, end - at);
        if (SameText(TagAttribute(tag, "name"), name)) return Trim(TagAttribute(tag, "content"));
        at = end;
    }
    return {};
}

// What kind of document a CFDI is, as its forms declare the kinds they print.
std::string KindOf(XmlDocument& doc, const XmlNodeRef& root) {
    const std::string type = UCase(AttributeOf(root, {"TipoDeComprobante", "tipoDeComprobante"}));
    auto has = [&](const char* path) { return static_cast<bool>(doc.selectSingleNode(path)); };
    if (type == "P" || has("//*[local-name()='Pagos']")) return "Pago";
    if (type == "N" || has("//*[local-name()='Complemento']/*[local-name()='Nomina']")) return "N\xC3\xB3mina";
    if (has("/*/*[local-name()='InformacionGlobal']")) return "Global";
    if (type == "I" || type == "INGRESO") return "Ingreso";
    if (type == "E" || type == "EGRESO") return "Egreso";
    if (type == "T" || type == "TRASLADO") return "Traslado";
    return {};
}

// ---- Labels and amounts, read alike in the markup and on the page -------------------------

// A word without the punctuation around it ("Total:" "(Total)" "M.N." read
// "TOTAL" "TOTAL" "M.N"). `upper` is in capitals.
std::string BareWord(const std::string& upper) {
    std::size_t begin = 0, end = upper.size();
    auto mark = [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80; };
    while (begin < end && mark(upper[begin])) ++begin;
    while (end > begin && mark(upper[end - 1])) --end;
    return upper.substr(begin, end - begin);
}

bool OneOf(const std::string& word, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return word == w; });
}

// The label word of a total ("TOTAL"; a payment's "MONTO"): "SUBTOTAL" and
// "TOTALES" are other words.
bool TotalLabel(const std::string& upper) { return OneOf(BareWord(upper), {"TOTAL", "MONTO"}); }

// A word only of punctuation: a dot leader, a colon, a dash.
bool PunctuationOnly(const std::string& upper) { return !upper.empty() && BareWord(upper).empty(); }

// Words a total's label begins with ("Importe total", "Gran total").
bool LabelHead(const std::string& upper) { return OneOf(BareWord(upper), {"IMPORTE", "GRAN"}); }

// Currency words, written after an amount or run into it ("1,160.00MXN").
constexpr std::initializer_list<const char*> kCurrencyWords = {"MXN", "M.N", "MN", "USD", "PESOS", "DLLS"};

// Words a total's label goes on with ("Total a pagar", "Total neto", "Total
// MXN", "Total M.N.", "Total $"): the phrase still names the total.
bool LabelTail(const std::string& upper) {
    const std::string bare = BareWord(upper);
    return upper == "$" || PunctuationOnly(upper) || OneOf(bare, {"A", "PAGAR", "NETO"}) ||
           OneOf(bare, kCurrencyWords);
}

// Words of a totals table's header ("Subtotal | IVA | Total"): a header row
// of these calls the amount under its "Total" the total; another table's
// ("Cantidad | Precio | Total", a concept's amount) does not.
bool TotalsHeaderWord(const std::string& upper) {
    const std::string bare = BareWord(upper);
    return TotalLabel(upper) || LabelHead(upper) || LabelTail(upper) || bare.empty() ||
           OneOf(bare, {"SUBTOTAL", "SUB", "IVA", "ISR", "IEPS", "DESCUENTO", "DESCUENTOS", "IMPUESTO", "IMPUESTOS",
                        "TRASLADADO", "TRASLADADOS", "TRASLADOS", "RETENIDO", "RETENIDOS", "RETENCIONES", "DE", "LOS",
                        "TASA", "16%", "8%", "0%"});
}

// Whether a word is an amount ("1,160.00", "$1,160.00", "1160", "$0.00",
// "1,160.00MXN", "1,160.00M.N.", "1,160.00.", "(1,160.00)"), and its value;
// `money` when written as money ("$", a currency word or two decimals).
bool AmountOf(const std::string& upper, double& value, bool& money) {
    std::size_t i = 0, end = upper.size();
    money = false;
    for (bool cut = true; cut && end > 0;) {
        cut = false;
        if (std::string(".,:;)").find(upper[end - 1]) != std::string::npos) {
            --end;
            cut = true;
            continue;
        }
        for (const char* word : kCurrencyWords) {
            const std::size_t size = std::char_traits<char>::length(word);
            if (end > size && upper.compare(end - size, size, word) == 0) {
                const char before = upper[end - size - 1];
                if (!std::isdigit(static_cast<unsigned char>(before)) && before != '.') continue;
                end -= size;
                money = cut = true;
                break;
            }
        }
    }
    if (i < end && upper[i] == '(') ++i;
    for (const char* symbol : {"MXN$", "MX$", "US$", "$"}) {
        const std::string mark = symbol;
        if (upper.compare(i, mark.size(), mark) == 0) {
            i += mark.size();
            money = true;
            break;
        }
    }
    if (i < end && upper[i] == '-') ++i;
    if (i >= end || !std::isdigit(static_cast<unsigned char>(upper[i]))) return false;
    std::string number;
    std::size_t decimals = 0;
    bool point = false;
    for (; i < end; ++i) {
        const char c = upper[i];
        const bool digitNext = i + 1 < end && std::isdigit(static_cast<unsigned char>(upper[i + 1]));
        if (std::isdigit(static_cast<unsigned char>(c))) {
            number += c;
            if (point) ++decimals;
        } else if (c == ',' && digitNext && !point) {
        } else if (c == '.' && digitNext && !point) {
            number += c;
            point = true;
        } else {
            return false;
        }
    }
    money = money || decimals == 2;
    value = std::strtod(number.c_str(), nullptr);
    return true;
}

// Two digits written after an amount without cents, raised or not: its
// cents ("$1,234<sup>50</sup>").
bool CentsOf(const std::string& upper, double& cents) {
    if (upper.size() != 2 || !std::isdigit(static_cast<unsigned char>(upper[0])) ||
        !std::isdigit(static_cast<unsigned char>(upper[1])))
        return false;
    cents = (upper[0] - '0') * 0.1 + (upper[1] - '0') * 0.01;
    return true;
}

// Where a word a label is run into its amount ("Total:$1.00") is cut: at
// the amount (npos when it is no such word).
std::size_t LabelRunIntoAmount(const std::string& upper) {
    for (const char* label : {"TOTAL", "MONTO"})
        if (upper.rfind(label, 0) == 0 && upper.size() > 5 && !std::isalpha(static_cast<unsigned char>(upper[5])))
            return upper.find_first_of("$0123456789", 5);
    return std::string::npos;
}

bool AmountIsTotal(double value, const std::vector<std::string>& totals) {
    for (const std::string& amount : totals)
        if (std::fabs(value - std::strtod(amount.c_str(), nullptr)) < 0.005) return true;
    return false;
}

// Whether each of the document's totals is among the amounts a page shows
// by a total's label.
bool ShowsEveryTotal(const std::vector<double>& shown, const std::vector<std::string>& totals) {
    if (totals.empty()) return false;
    for (const std::string& amount : totals)
        if (std::none_of(shown.begin(), shown.end(), [&](double v) { return AmountIsTotal(v, {amount}); })) return false;
    return true;
}

// The words after a total's label in the markup's text that may be its
// amount: a header row's other labels and amounts, a band's, a currency.
constexpr std::size_t kMarkupLabelReach = 24;

// The amounts the markup's text (in capitals) may show by a total's label:
// every amount in the words after each label, a page's layout aside (the
// amount beside it, under it in a header row, in the row below a band, on
// the next page): the page read from the PDF tells which. A markup is
// refused for a total only when no amount after any label is the total.
std::vector<double> MarkupAmountsByLabels(const std::string& upperText) {
    std::vector<std::string> words;
    for (const std::string& token : Split(upperText, " ")) {
        if (token.empty()) continue;
        if (const std::size_t cut = LabelRunIntoAmount(token); cut != std::string::npos) {
            words.push_back(token.substr(0, cut));
            words.push_back(token.substr(cut));
        } else {
            words.push_back(token);
        }
    }
    std::vector<double> shown;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!TotalLabel(words[i])) continue;
        for (std::size_t j = i + 1; j < words.size() && j <= i + kMarkupLabelReach; ++j) {
            double value = 0, cents = 0;
            bool money = false;
            if (!AmountOf(words[j], value, money)) continue;
            shown.push_back(value);
            if (words[j].find('.') == std::string::npos && j + 1 < words.size() && CentsOf(words[j + 1], cents))
                shown.push_back(value + cents);
        }
    }
    return shown;
}

// ---- The printed page's words -------------------------------------------------------------

// A word as the check reads it: its text in capitals, its box, and, for an
// amount, its value.
struct PageWordRead {
    std::string upper;
    const PdfWord* word = nullptr;
    bool amount = false;
    bool money = false;  // written as money: "$", a currency word or two decimals
    double value = 0;
};

// Two words stand on one line when their boxes share half the height of
// the lower one: a small label beside a large amount on one baseline, raised
// cents beside their amount; the next row of a table does not.
bool PageSameLine(const PdfWord& a, const PdfWord& b) {
    if (a.page != b.page) return false;
    const double overlap = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return overlap >= std::min(a.height, b.height) / 2;
}

// The words of a page a person sees whole, as read: a label run into its
// amount ("Total:$1.00") is read as the two words it is, raised cents after
// an amount ("$1,234" and a smaller "50" above its baseline) as its cents.
// A word partly covered is none of them.
std::vector<PageWordRead> PageWordsRead(const std::vector<PdfWord>& words, std::vector<PdfWord>& split) {
    split.reserve(words.size() * 2);
    for (const PdfWord& word : words) {
        if (!word.seen) continue;
        const std::string upper = UCase(word.text);
        const std::size_t cut = LabelRunIntoAmount(upper);
        if (cut == std::string::npos) {
            split.push_back(word);
            continue;
        }
        PdfWord label = word, amount = word;
        const double share = static_cast<double>(cut) / static_cast<double>(upper.size());
        label.text = word.text.substr(0, cut);
        label.width = word.width * share;
        amount.text = word.text.substr(cut);
        amount.x = word.x + label.width;
        amount.width = word.width - label.width;
        split.push_back(label);
        split.push_back(amount);
    }
    std::vector<PageWordRead> read;
    read.reserve(split.size());
    for (std::size_t k = 0; k < split.size(); ++k) {
        PageWordRead r;
        r.word = &split[k];
        r.upper = UCase(split[k].text);
        r.amount = AmountOf(r.upper, r.value, r.money);
        double cents = 0;
        if (r.amount && r.upper.find('.') == std::string::npos && k + 1 < split.size()) {
            // Raised cents: the next word, smaller, its foot above the amount's.
            const PdfWord &a = split[k], &c = split[k + 1];
            const bool raised = c.page == a.page && c.height < a.height * 0.9 &&
                                c.y + c.height < a.y + a.height - a.height * 0.1 && c.y + c.height > a.y &&
                                c.x >= a.x + a.width - a.height * 0.2 && c.x - (a.x + a.width) < a.height * 0.6;
            if (raised && CentsOf(UCase(c.text), cents)) {
                r.value += cents;
                r.money = true;
                read.push_back(std::move(r));
                ++k;
                continue;
            }
        }
        read.push_back(std::move(r));
    }
    return read;
}

// The words on the line of `at`, left to right.
std::vector<const PageWordRead*> PageLineOf(const std::vector<PageWordRead>& read, const PdfWord& at) {
    std::vector<const PageWordRead*> line;
    for (const PageWordRead& other : read)
        if (PageSameLine(at, *other.word)) line.push_back(&other);
    std::sort(line.begin(), line.end(), [](const auto* a, const auto* b) { return a->word->x < b->word->x; });
    return line;
}

// A horizontal stretch of a line: a cell of a table row, the words within a
// blank of one another.
struct PageCell {
    double left = 0, right = 0;
    bool Holds(const PdfWord& w) const { return w.x + w.width > left && w.x < right; }
    double Overlap(const PdfWord& w) const { return std::min(right, w.x + w.width) - std::max(left, w.x); }
};

// The line under `line` (its words, left to right): the nearest words below
// it on its page within four of its heights that reach past the label's
// left edge (a block of other text to its left is not its table), else (a
// label at a page's foot) the first line of the next page.
std::vector<const PageWordRead*> PageLineBelow(const std::vector<PageWordRead>& read,
                                              const std::vector<const PageWordRead*>& line, const PdfWord& at,
                                              bool& nextPage) {
    double bottom = at.y + at.height;
    for (const PageWordRead* w : line) bottom = std::max(bottom, w->word->y + w->word->height);
    const PageWordRead* top = nullptr;
    for (const PageWordRead& o : read) {
        const PdfWord& w = *o.word;
        if (w.page != at.page || PageSameLine(at, w) || w.y + w.height / 2 <= bottom || w.x + w.width <= at.x) continue;
        if (w.y - bottom > at.height * 4) continue;
        if (!top || w.y < top->word->y) top = &o;
    }
    nextPage = false;
    if (!top) {
        for (const PageWordRead& o : read)
            if (o.word->page == at.page + 1 && (!top || o.word->y < top->word->y)) top = &o;
        nextPage = top != nullptr;
    }
    if (!top) return {};
    return PageLineOf(read, *top->word);
}

// What a total's label on the page shows: the amounts it may show (the
// first after it on its line, else those under it), and the one it calls
// the total when the page leaves no doubt of it (null for none).
struct PageLabelReading {
    std::vector<double> shown;
    const PageWordRead* called = nullptr;
};

PageLabelReading PageLabelRead(const std::vector<PageWordRead>& read, const PageWordRead& label) {
    PageLabelReading out;
    const PdfWord& w = *label.word;
    const double blank = w.height;
    const std::vector<const PageWordRead*> line = PageLineOf(read, w);
    std::size_t at = 0;
    while (at < line.size() && line[at] != &label) ++at;
    if (at == line.size()) return out;
    // The label's phrase: "Importe total", "Gran total", "Total a pagar",
    // "Total neto", "Total MXN", "Total: $", words within a blank or two.
    std::size_t first = at, last = at;
    auto near = [&](const PageWordRead* a, const PageWordRead* b) {
        return b->word->x - (a->word->x + a->word->width) < blank * 2;
    };
    while (first > 0 && LabelHead(line[first - 1]->upper) && near(line[first - 1], line[first])) --first;
    while (last + 1 < line.size() && !line[last + 1]->amount && LabelTail(line[last + 1]->upper) &&
           near(line[last], line[last + 1]))
        ++last;
    // A label standing alone: no word just before it but another label.
    const bool alone = first == 0 || !near(line[first - 1], line[first]) || TotalLabel(line[first - 1]->upper);
    // On its line: the first amount after the phrase; and the word right
    // after it (dot leaders aside) is what it calls the total.
    const PageWordRead* next = nullptr;
    for (std::size_t i = last + 1; i < line.size(); ++i) {
        if (!next && !PunctuationOnly(line[i]->upper)) next = line[i];
        if (line[i]->amount) {
            out.shown.push_back(line[i]->value);
            if (alone && next == line[i] && line[i]->money) out.called = line[i];
            return out;
        }
    }
    // A header or a band: the amount under it, in the next line's cell of
    // its column. The line's cells, and the label's.
    std::vector<PageCell> cells;
    std::size_t mine = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const PdfWord& o = *line[i]->word;
        if (cells.empty() || o.x - cells.back().right > blank) cells.push_back({o.x, o.x + o.width});
        else cells.back().right = std::max(cells.back().right, o.x + o.width);
        if (i == at) mine = cells.size() - 1;
    }
    bool nextPage = false;
    const std::vector<const PageWordRead*> below = PageLineBelow(read, line, w, nextPage);
    std::vector<const PageWordRead*> under, overlapping;
    for (const PageWordRead* o : below) {
        if (!o->amount) continue;
        // Its column: the cell over it, else the last cell that begins before it ends.
        std::size_t column = cells.size();
        double most = 0;
        for (std::size_t c = 0; c < cells.size(); ++c)
            if (cells[c].Holds(*o->word) && cells[c].Overlap(*o->word) > most) column = c, most = cells[c].Overlap(*o->word);
        if (column == cells.size())
            for (std::size_t c = 0; c < cells.size(); ++c)
                if (cells[c].left < o->word->x + o->word->width) column = c;
        if (column != mine) continue;
        under.push_back(o);
        if (cells[mine].Holds(*o->word)) overlapping.push_back(o);
        out.shown.push_back(o->value);
    }
    // The amount under the label is the one in its cell's width, else the
    // one of its column nearest to it ("Total:" in a band over "$1.00" and
    // the real total further right); a totals header calls it the total (a
    // concept table's "Total" column does not).
    const PageWordRead* sure = overlapping.size() == 1 ? overlapping[0] : nullptr;
    if (!sure && overlapping.empty())
        for (const PageWordRead* o : under)
            if (!sure || std::fabs(o->word->x - cells[mine].left) < std::fabs(sure->word->x - cells[mine].left)) sure = o;
    // The header's words: those over the amounts of the row below and the
    // label's cell (another block beside the table on the same line, or on
    // the row below, is not its header).
    PageCell table = cells[mine];
    for (const PageWordRead* o : below) {
        if (!o->amount) continue;
        table.left = std::min(table.left, o->word->x);
        table.right = std::max(table.right, o->word->x + o->word->width);
    }
    const bool totalsHeader = std::all_of(line.begin(), line.end(), [&](const PageWordRead* o) {
        return !table.Holds(*o->word) || TotalsHeaderWord(o->upper);
    });
    if (sure && sure->money && totalsHeader && !nextPage) out.called = sure;
    return out;
}

// The text a person sees on each page, its words run together in reading
// order: a value broken over two lines reads whole, a character not seen
// breaks it.
std::string PageSeenRun(const std::vector<PdfWord>& words) {
    std::string run;
    int page = -1;
    for (const PdfWord& word : words) {
        if (word.page != page) run += '\n';
        page = word.page;
        const std::string upper = UCase(word.text);
        std::size_t point = 0;
        for (std::size_t i = 0; i < upper.size(); ++i) {
            const bool starts = (static_cast<unsigned char>(upper[i]) & 0xC0) != 0x80;
            if (starts && i > 0) ++point;
            const bool shown = word.seen || (point < word.shown.size() && word.shown[point]);
            if (shown) run += upper[i];
            else if (starts) run += '\n';
        }
    }
    return run;
}

// Which seen words another seen word of other text is drawn over (their
// boxes share half the smaller one): a person sees one of them, and the
// page cannot tell which. Such a word counts as not seen, but an amount that
// is none of the document's totals: what is painted over the total is what
// the page shows as it. Empty when no word is drawn over another.
std::vector<bool> PageWordsHidden(const std::vector<PdfWord>& words, const PrintedFacts& facts) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < words.size(); ++i)
        if (words[i].seen) order.push_back(i);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return words[a].page != words[b].page ? words[a].page < words[b].page : words[a].y < words[b].y;
    });
    std::vector<bool> hidden;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const PdfWord& a = words[order[k]];
        for (std::size_t m = k + 1; m < order.size(); ++m) {
            const PdfWord& b = words[order[m]];
            if (b.page != a.page || b.y >= a.y + a.height) break;
            const double across = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
            const double down = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
            if (across <= 0 || down <= 0 || a.text == b.text) continue;
            const double smaller = std::min(a.width * a.height, b.width * b.height);
            if (across * down < smaller / 2) continue;
            if (hidden.empty()) hidden.assign(words.size(), false);
            hidden[order[k]] = hidden[order[m]] = true;
        }
    }
    for (std::size_t i = 0; i < hidden.size(); ++i) {
        double value = 0;
        bool money = false;
        if (hidden[i] && AmountOf(UCase(words[i].text), value, money) && money && !AmountIsTotal(value, facts.totals))
            hidden[i] = false;
    }
    return hidden;
}

// ---- What the line says -----------------------------------------------------------------------

// Where a word stands, in words a person finds it by: "página 1, arriba a
// la derecha".
std::string PagePlaceOf(const PdfWord& w) {
    std::string place = "p\xC3\xA1gina " + std::to_string(w.page + 1);
    if (w.pageWidth <= 0 || w.pageHeight <= 0) return place;
    const double across = (w.x + w.width / 2) / w.pageWidth, down = (w.y + w.height / 2) / w.pageHeight;
    const char* row = down < 1.0 / 3 ? "arriba" : down < 2.0 / 3 ? "en medio" : "abajo";
    const char* side = across < 1.0 / 3 ? "a la izquierda" : across < 2.0 / 3 ? "al centro" : "a la derecha";
    if (down >= 1.0 / 3 && down < 2.0 / 3 && across >= 1.0 / 3 && across < 2.0 / 3) return place + ", en el centro";
    return place + ", " + row + " " + side;
}

// One value a page lacks: what it is ("el UUID"), the value, and where the
// check looked for it ("" when it has no place to say).
struct PageLack {
    std::string what;
    std::string value;
    std::string where;
};

// The line of a refused page, built here alone: what the page lacks (named,
// then each value and where it was looked for) and what it calls the total
// that is not the document's, and where.
std::string PageRefusalLine(const std::string& formName, const PrintedFacts& facts, const std::vector<PageLack>& lacks,
                            const std::string& wrong, const std::string& wrongWhere) {
    const std::string of = facts.reading.empty() ? std::string() : " del " + facts.reading;
    std::string said;
    if (!lacks.empty()) {
        said = "no muestra ";
        for (std::size_t i = 0; i < lacks.size(); ++i)
            said += (i == 0 ? "" : i + 1 == lacks.size() ? " ni " : ", ") + lacks[i].what;
        said += of + " (";
        for (std::size_t i = 0; i < lacks.size(); ++i)
            said += (i == 0 ? "" : "; ") + lacks[i].what + " " + lacks[i].value +
                    (lacks[i].where.empty() ? std::string() : ": " + lacks[i].where);
        said += ")";
    }
    if (!wrong.empty())
        said += (said.empty() ? "" : " y ") + std::string("muestra como total ") + wrong +
                (wrongWhere.empty() ? std::string() : " (" + wrongWhere + ")") + ", que no es el total" + of + " (" +
                Join(facts.totals, ", ") + ")";
    return "la p\xC3\xA1gina impresa con el formato '" + formName + "' " + said + ": no se entrega";
}

// The document's totals as the line names them.
std::string TotalsNamed(const PrintedFacts& facts) {
    return facts.totals.empty() ? std::string("(ninguno)") : Join(facts.totals, ", ");
}

thread_local std::map<std::string, std::string> tRefusals;
thread_local std::map<std::string, std::string> tUncheckedPrints;

// A page's path as one key, whichever separators and dots name it.
std::string PageKey(const std::string& path) {
    return std::filesystem::path(NativePath(path)).lexically_normal().string();
}

// A note kept for a page's path ("" forgets it).
void NotePrintedPage(std::map<std::string, std::string>& notes, const std::string& path, const std::string& why) {
    if (why.empty()) notes.erase(PageKey(path));
    else notes[PageKey(path)] = why;
}

std::string PrintedPageNote(const std::map<std::string, std::string>& notes, const std::string& path) {
    const auto found = notes.find(PageKey(path));
    return found == notes.end() ? std::string() : found->second;
}

} // namespace

PrintedFacts PrintedFactsOf(const std::string& xmlText) {
    PrintedFacts facts;
    try {
        auto doc = XmlDocument::Create();
        if (!doc->loadXML(xmlText)) return facts;
        const XmlNodeRef root = doc->documentElement();
        if (!root) return facts;
        const std::string kind = root->baseName() == "Comprobante"   ? "CFDI"
                                 : root->baseName() == "Retenciones" ? "Retenciones"
                                                                     : std::string();
        if (kind.empty()) return facts;
        facts.reading = kind + " " + AttributeOf(root, {"Version", "version"});
        facts.kind = kind == "Retenciones" ? "Retenci\xC3\xB3n" : KindOf(*doc, root);
        facts.uuid = AttributeOf(doc->selectSingleNode("//*[local-name()='TimbreFiscalDigital']"), {"UUID"});
        facts.issuerRfc =
            AttributeOf(doc->selectSingleNode("/*/*[local-name()='Emisor']"), {"Rfc", "rfc", "RfcE", "RFCEmisor"});
        std::string total = AttributeOf(root, {"Total", "total"});
        if (kind == "Retenciones")
            total = AttributeOf(doc->selectSingleNode("/*/*[local-name()='Totales']"),
                                {"MontoTotOperacion", "montoTotOperacion"});
        // A payment receipt's total is zero: the amounts it prints are its payments'.
        if (std::strtod(total.c_str(), nullptr) == 0.0) {
            if (auto payments = doc->selectNodes("//*[local-name()='Pagos']/*[local-name()='Pago']")) {
                for (long i = 0; i < payments->length(); ++i)
                    if (std::string amount = AttributeOf(payments->item(i), {"Monto"}); !amount.empty())
                        facts.totals.push_back(amount);
            }
        }
        if (facts.totals.empty() && !total.empty()) facts.totals.push_back(total);
    } catch (const std::exception&) {
        return PrintedFacts{};
    }
    return facts;
}

std::string TemplateReading(const std::string& templateText) { return MetaContent(templateText, "cfdi-version"); }

std::string TemplateKinds(const std::string& templateText) { return MetaContent(templateText, "cfdi-kinds"); }

std::string FormRefusal(const std::string& templateText, const PrintedFacts& facts, const std::string& formName) {
    const std::string declared = TemplateReading(templateText);
    if (!declared.empty() && !facts.reading.empty()) {
        bool read = false;
        for (const std::string& reading : ReadingsOf(declared)) read = read || SameText(reading, facts.reading);
        if (!read)
            return "el formato de impresi\xC3\xB3n '" + formName + "' es de " + Join(ReadingsOf(declared), ", ") +
                   " y el documento es " + facts.reading + ": no se imprimi\xC3\xB3 con \xC3\xA9l";
    }
    // A form that declares kinds prints those alone; a document whose kind
    // cannot be told is not one of them.
    const std::string kinds = TemplateKinds(templateText);
    if (kinds.empty() || facts.reading.empty()) return {};
    for (const std::string& kind : ReadingsOf(kinds))
        if (!facts.kind.empty() && KindKey(kind) == KindKey(facts.kind)) return {};
    return "el formato de impresi\xC3\xB3n '" + formName + "' imprime " + Join(ReadingsOf(kinds), ", ") +
           " y el documento es " + (facts.kind.empty() ? std::string("de otro tipo") : facts.kind) + " (" +
           facts.reading + "): no se imprimi\xC3\xB3 con \xC3\xA9l";
}

std::string PageRefusal(const std::string& shownText, const PrintedFacts& facts, const std::string& formName) {
    const std::string text = UCase(shownText);
    const std::string nowhere = "no est\xC3\xA1 en el texto de la p\xC3\xA1gina";
    std::vector<PageLack> lacks;
    if (facts.uuid.empty() || text.find(UCase(facts.uuid)) == std::string::npos)
        lacks.push_back({"el UUID", facts.uuid, nowhere});
    if (facts.issuerRfc.empty() || text.find(UCase(facts.issuerRfc)) == std::string::npos)
        lacks.push_back({"el RFC del emisor", facts.issuerRfc, nowhere});
    if (!ShowsEveryTotal(MarkupAmountsByLabels(text), facts.totals))
        lacks.push_back({"el total", TotalsNamed(facts),
                         "no est\xC3\xA1 tras \xC2\xAB" + std::string(facts.kind == "Pago" ? "Monto" : "Total") +
                             "\xC2\xBB en el texto de la p\xC3\xA1gina"});
    if (lacks.empty()) return {};
    return PageRefusalLine(formName, facts, lacks, {}, {});
}

std::string PrintedPageRefusal(const std::vector<PdfWord>& pageWords, const PrintedFacts& facts,
                               const std::string& formName) {
    // A word drawn over another's place shows neither for sure.
    const std::vector<bool> hidden = PageWordsHidden(pageWords, facts);
    std::vector<PdfWord> uncovered;
    if (!hidden.empty()) {
        uncovered = pageWords;
        for (std::size_t i = 0; i < hidden.size(); ++i)
            if (hidden[i]) {
                uncovered[i].seen = false;
                uncovered[i].shown.assign(uncovered[i].shown.size(), false);
            }
    }
    const std::vector<PdfWord>& words = hidden.empty() ? pageWords : uncovered;
    const std::string run = PageSeenRun(words);
    // Where a value stands in the page's text layer, seen or not: where the
    // check looked for it.
    auto placeOf = [&](const std::string& value) -> std::string {
        std::string all;
        std::vector<std::size_t> startOf;
        for (const PdfWord& word : words) {
            startOf.push_back(all.size());
            all += UCase(word.text);
        }
        const std::size_t at = value.empty() ? std::string::npos : all.find(UCase(value));
        if (at == std::string::npos) return "no est\xC3\xA1 en la p\xC3\xA1gina";
        std::size_t i = 0;
        while (i + 1 < words.size() && startOf[i + 1] <= at) ++i;
        return "no se ve en la " + PagePlaceOf(words[i]);
    };
    std::vector<PageLack> lacks;
    if (facts.uuid.empty() || run.find(UCase(facts.uuid)) == std::string::npos)
        lacks.push_back({"el UUID", facts.uuid, placeOf(facts.uuid)});
    if (facts.issuerRfc.empty() || run.find(UCase(facts.issuerRfc)) == std::string::npos)
        lacks.push_back({"el RFC del emisor", facts.issuerRfc, placeOf(facts.issuerRfc)});
    std::vector<PdfWord> split;
    const std::vector<PageWordRead> read = PageWordsRead(words, split);
    // The amounts shown by a total's label, and one the page calls the total
    // that is not the document's.
    std::vector<double> shown;
    const PageWordRead* wrong = nullptr;
    for (const PageWordRead& label : read) {
        if (!TotalLabel(label.upper)) continue;
        const PageLabelReading reading = PageLabelRead(read, label);
        shown.insert(shown.end(), reading.shown.begin(), reading.shown.end());
        if (!wrong && reading.called && !facts.totals.empty() && !AmountIsTotal(reading.called->value, facts.totals))
            wrong = reading.called;
    }
    if (!ShowsEveryTotal(shown, facts.totals)) {
        // Where the page labels a total, seen or not (its last label).
        const PdfWord* label = nullptr;
        for (const PdfWord& word : words)
            if (TotalLabel(UCase(word.text))) label = &word;
        const std::string name = label ? BareWord(UCase(label->text)) : facts.kind == "Pago" ? "MONTO" : "TOTAL";
        const std::string shownName = name.substr(0, 1) + LCase(name.substr(1));
        lacks.push_back({"el total", TotalsNamed(facts),
                         label ? "no se ve junto a \xC2\xAB" + shownName + "\xC2\xBB en la " + PagePlaceOf(*label)
                               : "no hay \xC2\xAB" + shownName + "\xC2\xBB en la p\xC3\xA1gina"});
    }
    if (lacks.empty() && !wrong) return {};
    return PageRefusalLine(formName, facts, lacks, wrong ? wrong->word->text : std::string(),
                           wrong ? PagePlaceOf(*wrong->word) : std::string());
}

namespace {

// A total's label as the region drawn takes it: a word holding "TOTAL" or
// "MONTO", and whether an amount follows it on its line (then the rows
// under it are not drawn: the label reads that amount first).
bool AsksAboutTotal(const PdfWord& word) {
    const std::string upper = UCase(word.text);
    return upper.find("TOTAL") != std::string::npos || upper.find("MONTO") != std::string::npos;
}

// The words after `label` on its line whose text is an amount.
std::vector<const PdfWord*> AmountsAfterLabel(const std::vector<PdfWord>& words, const PdfWord& label) {
    std::vector<const PdfWord*> after;
    for (const PdfWord& o : words) {
        double value = 0;
        bool money = false;
        if (PageSameLine(label, o) && o.x >= label.x + label.width && AmountOf(UCase(o.text), value, money))
            after.push_back(&o);
    }
    return after;
}

} // namespace

std::vector<bool> PrintedPageWordsRead(const std::vector<PdfWord>& pageWords, const PrintedFacts& facts) {
    std::vector<bool> read(pageWords.size(), false);
    // The UUID and the RFC: the first run of words, one after another, whose
    // text holds each (a page that shows it only further on is read whole).
    std::string run;
    std::vector<std::size_t> startOf;
    for (const PdfWord& word : pageWords) {
        startOf.push_back(run.size());
        run += UCase(word.text);
    }
    for (const std::string& value : {facts.uuid, facts.issuerRfc}) {
        const std::string wanted = UCase(Trim(value));
        if (wanted.empty()) continue;
        const std::size_t at = run.find(wanted);
        if (at == std::string::npos) continue;
        for (std::size_t i = 0; i < pageWords.size(); ++i) {
            const std::size_t end = i + 1 < pageWords.size() ? startOf[i + 1] : run.size();
            if (startOf[i] < at + wanted.size() && end > at) read[i] = true;
        }
    }
    // A total's label (any word holding "TOTAL" or "MONTO"): every word on
    // its line, and, when no amount follows it there (a header, a band),
    // every word of the lines below it within four of its heights (a
    // header's row of amounts, a band's amount in the row below): a label
    // reads the first amount after it on its line before anything under it.
    // A page that verdict refuses is read again whole.
    for (const PdfWord& label : pageWords) {
        if (!AsksAboutTotal(label)) continue;
        double bottom = label.y + label.height;
        for (const PdfWord& o : pageWords)
            if (PageSameLine(label, o)) bottom = std::max(bottom, o.y + o.height);
        const bool amountAfter = !AmountsAfterLabel(pageWords, label).empty();
        for (std::size_t i = 0; i < pageWords.size(); ++i) {
            const PdfWord& o = pageWords[i];
            if (PageSameLine(label, o) ||
                (!amountAfter && o.y + o.height / 2 > bottom && o.y - bottom <= label.height * 4))
                read[i] = true;
        }
    }
    return read;
}

std::string PrintedPdfRefusal(const std::string& pdfPath, const PrintedFacts& facts, const std::string& formName) {
    const std::vector<PdfWord> drawn =
        PdfWordsOf(pdfPath, [&](const std::vector<PdfWord>& page) { return PrintedPageWordsRead(page, facts); });
    // A page refused on what was drawn of it is judged on all of it: a word
    // left undrawn counts as not seen, and the reason names the whole page.
    if (!PrintedPageRefusal(drawn, facts, formName).empty()) return PrintedPageRefusal(PdfWordsOf(pdfPath), facts, formName);
    // The rows under a label were left undrawn for the amounts after it on
    // its line: when none of them is seen, the label reads what stands under
    // it, so the page is judged on all of it too.
    const bool undrawnRowsRead = std::any_of(drawn.begin(), drawn.end(), [&](const PdfWord& label) {
        if (!AsksAboutTotal(label)) return false;
        const std::vector<const PdfWord*> after = AmountsAfterLabel(drawn, label);
        return !after.empty() && std::none_of(after.begin(), after.end(), [](const PdfWord* w) { return w->seen; });
    });
    return undrawnRowsRead ? PrintedPageRefusal(PdfWordsOf(pdfPath), facts, formName) : std::string();
}

std::string PageText(const std::string& html) {
    std::string text;
    const std::string lower = LCase(html);
    std::size_t i = 0;
    auto skipTo = [&](const std::string& end) {
        const std::size_t at = lower.find(end, i);
        i = at == std::string::npos ? html.size() : at + end.size();
    };
    while (i < html.size()) {
        const char c = html[i];
        if (c == '<') {
            if (lower.compare(i, 4, "<!--") == 0) skipTo("-->");
            else if (lower.compare(i, 6, "<style") == 0) skipTo("</style>");
            else if (lower.compare(i, 7, "<script") == 0) skipTo("</script>");
            else skipTo(">");
            text += ' ';
            continue;
        }
        if (c == '&') {
            const std::size_t end = html.find(';', i);
            if (end != std::string::npos && end - i <= 10) {
                const std::string name = lower.substr(i + 1, end - i - 1);
                static const std::map<std::string, std::string> named = {
                    {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
                std::string decoded;
                if (const auto found = named.find(name); found != named.end()) {
                    decoded = found->second;
                } else if (name.size() > 1 && name[0] == '#') {
                    const long code = name[1] == 'x' ? std::strtol(name.c_str() + 2, nullptr, 16)
                                                     : std::strtol(name.c_str() + 1, nullptr, 10);
                    decoded = code == 0xA0 ? std::string(" ") : ChrW(static_cast<int>(code));
                }
                if (!decoded.empty()) {
                    text += decoded;
                    i = end + 1;
                    continue;
                }
            }
        }
        text += c;
        ++i;
    }
    // Blanks joined: a value split across lines reads as one.
    std::string joined;
    for (const char ch : text) {
        const bool blank = std::isspace(static_cast<unsigned char>(ch)) != 0;
        if (blank && (joined.empty() || joined.back() == ' ')) continue;
        joined += blank ? ' ' : ch;
    }
    return Trim(joined);
}

void NotePrintRefusal(const std::string& htmlPath, const std::string& why) { NotePrintedPage(tRefusals, htmlPath, why); }

std::string PrintRefusalOf(const std::string& htmlPath) {
    SettlePrintedPdfChecksThrough(htmlPath);
    return PrintedPageNote(tRefusals, htmlPath);
}

void NoteUncheckedPrint(const std::string& htmlPath, const std::string& why) {
    NotePrintedPage(tUncheckedPrints, htmlPath, why);
}

std::string UncheckedPrintOf(const std::string& htmlPath) {
    SettlePrintedPdfChecksThrough(htmlPath);
    return PrintedPageNote(tUncheckedPrints, htmlPath);
}

} // namespace fiscora::output
