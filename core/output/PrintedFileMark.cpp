/*
 * Writes a stamp's UUID into a printed HTML or PDF file as a comment and reads it back, and files
 * away pages that were refused. Writers and readers share the mark literals and the MarkableUuid
 * test, so a changed literal would make files already marked read as unmarked. The readers look
 * backwards through the last bytes only and accept a mark only in its expected place; otherwise
 * they answer with an empty string, which matches no UUID. A refused page moves to a sibling name,
 * after the pages kept before for that print are removed.
 */
#include "core/output/PrintedFileMark.h"

#include "core/output/OutputSupport.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"

#include <cctype>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace fiscora::output {

namespace {

constexpr const char* kHtmlMark = "<!-- CFDI-UUID: ";
constexpr const char* kHtmlFormMark = "<!-- CFDI-FORM: ";
constexpr const char* kHtmlMarkEnd = " -->";
constexpr const char* kPdfMark = "%CFDI-UUID: ";
// A mark stands within this many bytes of the file's end.
constexpr std::streamoff kTail = 4096;

// A UUID as a mark holds it: letters, digits and dashes only, so nothing
// of it can end the comment it stands in.
bool MarkableUuid(const std::string& uuid) {
    // The cap of 64 leaves room for the 36 characters of a UUID and keeps the mark far shorter
    // than kTail.
    if (uuid.empty() || uuid.size() > 64) return false;
    for (const char c : uuid)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    return true;
}

// The file's last bytes ("" for a missing or unreadable file).
std::string TailOf(const std::string& path) {
    if (!PresentFile(path)) return {};
    std::ifstream in(ResolvePath(path), std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg gives -1 on failure, which ends here together with an empty file.
    if (size <= 0) return {};
    const std::streamoff from = size > kTail ? size - kTail : 0;
    in.seekg(from);
    std::string tail(static_cast<std::size_t>(size - from), '\0');
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    // A short read fails the stream; the half-filled buffer is then dropped instead of searched.
    return in ? tail : std::string();
}

// Whether the text is whitespace alone (line ends included).
bool Blank(const std::string& text) {
    for (const char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

// A form's name as its mark holds it: a byte outside letters, digits and
// ". _ ( )" as "%" and two hex digits, so nothing of it can end the comment.
std::string FormMarkText(const std::string& name) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (const char c : name) {
        // Unsigned, because a negative char would index outside kHex and is not valid for isalnum.
        const auto b = static_cast<unsigned char>(c);
        // The dash is escaped so the name cannot form "-->", and "%" too, so decoding is
        // unambiguous: "A-1" becomes "A%2D1".
        if (std::isalnum(b) || c == '.' || c == '_' || c == '(' || c == ')') {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

std::string FormMarkName(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits after it stays as it is.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// An empty first argument is a file without a mark and must not equal an empty UUID.
bool SameUuid(const std::string& a, const std::string& b) { return !a.empty() && UCase(a) == UCase(Trim(b)); }

} // namespace

bool MarkPrintedHtml(const std::string& path, const std::string& uuid, const std::string& formName) {
    if (!MarkableUuid(uuid) || !PresentFile(path)) return false;
    try {
        const std::string form =
            formName.empty() ? std::string() : "\n" + std::string(kHtmlFormMark) + FormMarkText(formName) + kHtmlMarkEnd;
        // The UUID goes last because PrintedHtmlMark accepts nothing but whitespace after it. On a
        // file marked twice the later mark is the one read.
        AppendFileBytes(ResolvePath(path), form + "\n" + std::string(kHtmlMark) + uuid + kHtmlMarkEnd + "\n");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool MarkPrintedPdf(const std::string& path, const std::string& uuid) {
    if (!MarkableUuid(uuid) || !PresentFile(path)) return false;
    try {
        const std::string file = ResolvePath(path);
        std::string bytes = ReadFileBytes(file);
        // A PDF updated by appending can hold several; the last one counts.
        const std::size_t at = bytes.rfind("startxref");
        if (bytes.compare(0, 5, "%PDF-") != 0 || at == std::string::npos || at == 0) return false;
        // A comment line of its own just before the last "startxref": every
        // offset the file holds points before it.
        const char before = bytes[at - 1];
        // A PDF comment runs to the line's end: the mark needs a line start before it and a
        // newline after it, or it would swallow "startxref".
        std::string line = std::string(before == '\n' || before == '\r' ? "" : "\n") + kPdfMark + uuid + "\n";
        bytes.insert(at, line);
        WriteFileBytes(file, bytes);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string PrintedHtmlMark(const std::string& path) {
    const std::string tail = TailOf(path);
    const std::size_t at = tail.rfind(kHtmlMark);
    if (at == std::string::npos) return {};
    const std::size_t start = at + std::char_traits<char>::length(kHtmlMark);
    const std::size_t end = tail.find(kHtmlMarkEnd, start);
    // The mark is the file's last word: markup after it is another file's.
    if (end == std::string::npos || !Blank(tail.substr(end + std::char_traits<char>::length(kHtmlMarkEnd))))
        return {};
    const std::string uuid = tail.substr(start, end - start);
    // Checked again, since the file's text could hold anything between the two markers.
    return MarkableUuid(uuid) ? uuid : std::string();
}

std::string PrintedPdfMark(const std::string& path) {
    const std::string tail = TailOf(path);
    const std::size_t xref = tail.rfind("startxref");
    // Also empty when the last "startxref" lies further than kTail from the end.
    if (xref == std::string::npos) return {};
    // Searching back from "startxref" finds the newest mark when the file was marked more than
    // once.
    const std::size_t at = tail.rfind(kPdfMark, xref);
    if (at == std::string::npos) return {};
    const std::size_t start = at + std::char_traits<char>::length(kPdfMark);
    const std::size_t end = tail.find_first_of("\r\n", start);
    // The mark's line is the one right before "startxref".
    if (end == std::string::npos || !Blank(tail.substr(end, xref - end))) return {};
    const std::string uuid = tail.substr(start, end - start);
    return MarkableUuid(uuid) ? uuid : std::string();
}

std::string PrintedHtmlForm(const std::string& path) {
    const std::string tail = TailOf(path);
    const std::size_t mark = tail.rfind(kHtmlMark);
    if (mark == std::string::npos) return {};
    // The form's line stands right before the stamp's.
    const std::size_t at = tail.rfind(kHtmlFormMark, mark);
    if (at == std::string::npos) return {};
    const std::size_t start = at + std::char_traits<char>::length(kHtmlFormMark);
    const std::size_t end = tail.find(kHtmlMarkEnd, start);
    // Only whitespace may stand between the two comments. On a file marked first with a form and
    // then without one, the older UUID comment stands between them and no form is returned.
    if (end == std::string::npos || !Blank(tail.substr(end + std::char_traits<char>::length(kHtmlMarkEnd),
                                                       mark - end - std::char_traits<char>::length(kHtmlMarkEnd))))
        return {};
    return FormMarkName(tail.substr(start, end - start));
}

bool PrintedHtmlIsOf(const std::string& path, const std::string& uuid) { return SameUuid(PrintedHtmlMark(path), uuid); }

bool PrintedPdfIsOf(const std::string& path, const std::string& uuid) { return SameUuid(PrintedPdfMark(path), uuid); }

namespace {

constexpr const char* kRefusedPageWord = ".rechazado";

// The page's path without its ending, and its ending ("" when none).
std::pair<std::string, std::string> StemAndEnding(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    const std::size_t dot = path.rfind('.');
    // A dot before the last separator belongs to a folder: "out.v2/F-1" has no ending, while
    // "out.v2/F-1.pdf" splits before ".pdf".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {path, {}};
    return {path.substr(0, dot), path.substr(dot)};
}

} // namespace

std::string RefusedPagePath(const std::string& pagePath) {
    const auto [stem, ending] = StemAndEnding(pagePath);
    return stem + kRefusedPageWord + ending;
}

void ForgetRefusedPages(const std::string& pagePath) {
    const std::string stem = StemAndEnding(pagePath).first;
    for (const char* ending : {".pdf", ".html"}) {
        std::error_code ec;
        // With an error code passed, a removal that fails does not throw, and a page that was
        // never kept is no error.
        std::filesystem::remove(NativePath(stem + kRefusedPageWord + ending), ec);
    }
}

std::string KeepRefusedPage(const std::string& pagePath) {
    // Comes before the rename, which could replace only a page with the same ending and would
    // leave an older one of the other ending behind.
    ForgetRefusedPages(pagePath);
    const std::string kept = RefusedPagePath(pagePath);
    std::error_code ec;
    std::filesystem::rename(NativePath(pagePath), NativePath(kept), ec);
    if (!ec) return kept;
    std::filesystem::remove(NativePath(pagePath), ec);
    return {};
}

std::string RefusalWithKeptPage(const std::string& why, const std::string& keptPath) {
    // An empty reason means no refusal, and adding text would turn it into one.
    if (why.empty() || keptPath.empty()) return why;
    return why + " (la p\xC3\xA1gina rechazada queda en " + keptPath + ")";
}

} // namespace fiscora::output
