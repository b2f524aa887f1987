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

// The number that starts at `i` (its thousands commas dropped), moving `i`
// past it.
double NumberAt(const std::string& text, std::size_t& i) {
    std::string number;
    while (i < text.size()) {
        const char c = text[i];
        const bool digitNext = i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]));
        if (std::isdigit(static_cast<unsigned char>(c))) number += c;
        else if (c == ',' && digitNext) {
        } else if (c == '.' && digitNext && number.find('.') == std::string::npos) number += c;
        else break;
        ++i;
    }
    return std::strtod(number.c_str(), nullptr);
}

bool WordByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || u >= 0x80;
}

// The amounts a page's text shows as a total: after each word "TOTAL" or
// "MONTO" (a payment's amount; "SUBTOTAL" and "TOTALES" are other words),
// the first number on its line. Other numbers (a concept's amount, a tax's)
// are no total. `text` is in capitals.
std::vector<double> LabelledAmountsOf(const std::string& text) {
    std::vector<double> out;
    for (const char* label : {"TOTAL", "MONTO"}) {
        const std::string word = label;
        std::size_t at = 0;
        while ((at = text.find(word, at)) != std::string::npos) {
            std::size_t i = at + word.size();
            const bool whole = (at == 0 || !WordByte(text[at - 1])) && (i >= text.size() || !WordByte(text[i]));
            at = i;
            if (!whole) continue;
            while (i < text.size() && text[i] != '\n' && !std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
            if (i < text.size() && text[i] != '\n') out.push_back(NumberAt(text, i));
        }
    }
    return out;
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

// ---- The printed page's words -------------------------------------------------------------

// A word as the check reads it: its text in capitals, its box, and, for an
// amount, its value.
struct PageWordRead {
    std::string upper;
    const PdfWord* word = nullptr;
    bool amount = false;
    bool money = false;  // written as money: "$" or two decimals
    double value = 0;
};

// The label word a word is ("TOTAL", "MONTO"; "" for none), its punctuation
// aside ("Total:", "(Total)").
std::string PageLabelOf(const std::string& upper) {
    std::size_t begin = 0, end = upper.size();
    while (begin < end && !std::isalnum(static_cast<unsigned char>(upper[begin]))) ++begin;
    while (end > begin && !std::isalnum(static_cast<unsigned char>(upper[end - 1]))) --end;
    const std::string bare = upper.substr(begin, end - begin);
    return bare == "TOTAL" || bare == "MONTO" ? bare : std::string();
}

// Whether a word is an amount ("1,160.00", "$1,160.00", "1160", "$0.00"),
// and its value.
bool PageAmountOf(const std::string& upper, double& value, bool& money) {
    std::size_t i = 0, end = upper.size();
    while (end > 0 && (upper[end - 1] == ':' || upper[end - 1] == ';' || upper[end - 1] == ')')) --end;
    if (i < end && upper[i] == '(') ++i;
    money = false;
    for (const char* symbol : {"MX$", "US$", "$"}) {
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

bool PageSameLine(const PdfWord& a, const PdfWord& b) {
    if (a.page != b.page) return false;
    const double middleA = a.y + a.height / 2, middleB = b.y + b.height / 2;
    return std::fabs(middleA - middleB) < std::min(a.height, b.height) / 2;
}

// The words of a page as read: a label run into its amount ("Total:$1.00")
// is read as the two words it is.
std::vector<PageWordRead> PageWordsRead(const std::vector<PdfWord>& words, std::vector<PdfWord>& split) {
    split.reserve(words.size() * 2);
    for (const PdfWord& word : words) {
        if (!word.seen) continue;
        const std::string upper = UCase(word.text);
        std::size_t cut = std::string::npos;
        for (const char* label : {"TOTAL", "MONTO"})
            if (upper.rfind(label, 0) == 0 && upper.size() > 5 && !std::isalpha(static_cast<unsigned char>(upper[5])))
                cut = upper.find_first_of("$0123456789", 5);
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
    for (const PdfWord& word : split) {
        PageWordRead r;
        r.word = &word;
        r.upper = UCase(word.text);
        r.amount = PageAmountOf(r.upper, r.value, r.money);
        read.push_back(std::move(r));
    }
    return read;
}

// The words on the line of `at` to its right, nearest first.
std::vector<const PageWordRead*> PageWordsRightOf(const std::vector<PageWordRead>& read, const PageWordRead& at) {
    std::vector<const PageWordRead*> right;
    const PdfWord& w = *at.word;
    for (const PageWordRead& other : read)
        if (&other != &at && PageSameLine(w, *other.word) && other.word->x >= w.x + w.width * 0.5)
            right.push_back(&other);
    std::sort(right.begin(), right.end(), [](const auto* a, const auto* b) { return a->word->x < b->word->x; });
    return right;
}

// The word on the line of `at` just before it (within a blank or two), or null.
const PageWordRead* PageWordBefore(const std::vector<PageWordRead>& read, const PageWordRead& at) {
    const PdfWord& w = *at.word;
    const PageWordRead* before = nullptr;
    for (const PageWordRead& other : read) {
        const PdfWord& o = *other.word;
        if (&other == &at || !PageSameLine(w, o) || o.x + o.width > w.x + w.width * 0.5) continue;
        if (w.x - (o.x + o.width) > w.height * 2) continue;
        if (!before || o.x > before->word->x) before = &other;
    }
    return before;
}

// The word in the cell below `at`: the nearest below it whose width meets the
// label's phrase (the label and the words beside it within a blank), or null.
const PageWordRead* PageWordBelow(const std::vector<PageWordRead>& read, const PageWordRead& at) {
    const PdfWord& w = *at.word;
    double left = w.x, right = w.x + w.width;
    for (bool grew = true; grew;) {
        grew = false;
        for (const PageWordRead& other : read) {
            const PdfWord& o = *other.word;
            if (!PageSameLine(w, o)) continue;
            const bool nearLeft = o.x < left && left - (o.x + o.width) < w.height && o.x + o.width <= left + 0.01;
            const bool nearRight = o.x + o.width > right && o.x - right < w.height && o.x >= right - 0.01;
            if (nearLeft) left = o.x, grew = true;
            if (nearRight) right = o.x + o.width, grew = true;
        }
    }
    const PageWordRead* below = nullptr;
    for (const PageWordRead& other : read) {
        const PdfWord& o = *other.word;
        if (o.page != w.page || o.y + o.height / 2 <= w.y + w.height || PageSameLine(w, o)) continue;
        if (o.x > right || o.x + o.width < left) continue;
        if (o.y - (w.y + w.height) > w.height * 3) continue;
        if (!below || o.y < below->word->y) below = &other;
    }
    return below;
}

// The text a person sees on each page, its words run together in reading
// order: a value broken over two lines reads whole.
std::string PageSeenRun(const std::vector<PdfWord>& words) {
    std::string run;
    int page = -1;
    for (const PdfWord& word : words) {
        if (!word.seen) continue;
        if (word.page != page) run += '\n';
        page = word.page;
        run += UCase(word.text);
    }
    return run;
}

bool PageAmountIsTotal(double value, const std::vector<std::string>& totals) {
    for (const std::string& amount : totals)
        if (std::fabs(value - std::strtod(amount.c_str(), nullptr)) < 0.005) return true;
    return false;
}

// What of the UUID and the issuer's RFC a page's text (in capitals) lacks.
std::vector<std::string> PageLacksIdentity(const std::string& upperText, const PrintedFacts& facts) {
    std::vector<std::string> lacks;
    if (facts.uuid.empty() || upperText.find(UCase(facts.uuid)) == std::string::npos) lacks.push_back("el UUID");
    if (facts.issuerRfc.empty() || upperText.find(UCase(facts.issuerRfc)) == std::string::npos)
        lacks.push_back("el RFC del emisor");
    return lacks;
}

// Whether each of the document's totals is among the amounts a page shows
// by a total's label.
bool PageShowsEveryTotal(const std::vector<double>& shown, const std::vector<std::string>& totals) {
    if (totals.empty()) return false;
    for (const std::string& amount : totals) {
        const double wanted = std::strtod(amount.c_str(), nullptr);
        if (std::none_of(shown.begin(), shown.end(), [&](double value) { return std::fabs(value - wanted) < 0.005; }))
            return false;
    }
    return true;
}

std::string PageLacksText(const std::vector<std::string>& lacks) {
    std::string list;
    for (std::size_t i = 0; i < lacks.size(); ++i)
        list += (i == 0 ? "" : i + 1 == lacks.size() ? " ni " : ", ") + lacks[i];
    return list;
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
    std::vector<std::string> lacks = PageLacksIdentity(text, facts);
    if (!PageShowsEveryTotal(LabelledAmountsOf(text), facts.totals)) lacks.push_back("el total");
    if (lacks.empty()) return {};
    return "la p\xC3\xA1gina impresa con el formato '" + formName + "' no muestra " + PageLacksText(lacks) +
           (facts.reading.empty() ? std::string() : " del " + facts.reading) + ": no se entrega";
}

std::string PrintedPageRefusal(const std::vector<PdfWord>& words, const PrintedFacts& facts,
                               const std::string& formName) {
    std::vector<std::string> lacks = PageLacksIdentity(PageSeenRun(words), facts);
    std::vector<PdfWord> split;
    const std::vector<PageWordRead> read = PageWordsRead(words, split);
    // The amounts shown by a total's label, and one shown as the total that is
    // not the document's.
    std::vector<double> shown;
    std::string wrong;
    for (const PageWordRead& label : read) {
        if (PageLabelOf(label.upper).empty()) continue;
        const std::vector<const PageWordRead*> right = PageWordsRightOf(read, label);
        for (const PageWordRead* next : right)
            if (next->amount) {
                shown.push_back(next->value);
                break;
            }
        if (const PageWordRead* below = PageWordBelow(read, label); below && below->amount) shown.push_back(below->value);
        // A label standing alone ("Total", "Importe total") and the money
        // right after it: what the page calls the total.
        const PageWordRead* before = PageWordBefore(read, label);
        const bool alone = !before || before->upper == "IMPORTE" || before->upper == "GRAN" ||
                           !PageLabelOf(before->upper).empty();
        std::size_t at = 0;
        if (at < right.size() && right[at]->upper == "$") ++at;
        if (alone && wrong.empty() && at < right.size() && right[at]->amount && right[at]->money &&
            !facts.totals.empty() && !PageAmountIsTotal(right[at]->value, facts.totals))
            wrong = right[at]->word->text;
    }
    if (!PageShowsEveryTotal(shown, facts.totals)) lacks.push_back("el total");
    if (lacks.empty() && wrong.empty()) return {};
    const std::string of = facts.reading.empty() ? std::string() : " del " + facts.reading;
    std::string said;
    if (!lacks.empty()) said = "no muestra " + PageLacksText(lacks) + of;
    if (!wrong.empty())
        said += (said.empty() ? "" : " y ") + std::string("muestra como total ") + wrong + ", que no es el total" + of +
                " (" + Join(facts.totals, ", ") + ")";
    return "la p\xC3\xA1gina impresa con el formato '" + formName + "' " + said + ": no se entrega";
}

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
    // its line, and those in the cells below it, as far as the label's
    // phrase reaches when every word of the line is counted.
    for (const PdfWord& label : pageWords) {
        const std::string upper = UCase(label.text);
        if (upper.find("TOTAL") == std::string::npos && upper.find("MONTO") == std::string::npos) continue;
        double left = label.x, right = label.x + label.width;
        for (bool grew = true; grew;) {
            grew = false;
            for (const PdfWord& o : pageWords) {
                if (!PageSameLine(label, o)) continue;
                if (o.x < left && left - (o.x + o.width) < label.height) left = o.x, grew = true;
                if (o.x + o.width > right && o.x - right < label.height) right = o.x + o.width, grew = true;
            }
        }
        for (std::size_t i = 0; i < pageWords.size(); ++i) {
            const PdfWord& o = pageWords[i];
            if (PageSameLine(label, o)) {
                // On its line: the amounts after it, the word before it and
                // the label's phrase.
                read[i] = read[i] || o.x + o.width >= std::min(left, label.x) - label.height * 2;
                continue;
            }
            const bool below = o.page == label.page && o.y + o.height / 2 > label.y + label.height &&
                               o.y - (label.y + label.height) <= label.height * 3 && o.x <= right &&
                               o.x + o.width >= left;
            if (below) read[i] = true;
        }
    }
    return read;
}

std::string PrintedPdfRefusal(const std::string& pdfPath, const PrintedFacts& facts, const std::string& formName) {
    const std::string why = PrintedPageRefusal(
        PdfWordsOf(pdfPath, [&](const std::vector<PdfWord>& page) { return PrintedPageWordsRead(page, facts); }),
        facts, formName);
    // A page refused on what was drawn of it is judged on all of it: a word
    // left undrawn counts as not seen, and the reason names the whole page.
    return why.empty() ? why : PrintedPageRefusal(PdfWordsOf(pdfPath), facts, formName);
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
