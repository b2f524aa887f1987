#include "core/output/PrintedFileMark.h"

#include "core/output/OutputSupport.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"

#include <cctype>
#include <exception>
#include <fstream>

namespace fiscora::output {

namespace {

constexpr const char* kHtmlMark = "<!-- CFDI-UUID: ";
constexpr const char* kHtmlMarkEnd = " -->";
constexpr const char* kPdfMark = "%CFDI-UUID: ";
// A mark stands within this many bytes of the file's end.
constexpr std::streamoff kTail = 4096;

// A UUID as a mark holds it: letters, digits and dashes only, so nothing
// of it can end the comment it stands in.
bool MarkableUuid(const std::string& uuid) {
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
    if (size <= 0) return {};
    const std::streamoff from = size > kTail ? size - kTail : 0;
    in.seekg(from);
    std::string tail(static_cast<std::size_t>(size - from), '\0');
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    return in ? tail : std::string();
}

// Whether the text is whitespace alone (line ends included).
bool Blank(const std::string& text) {
    for (const char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

bool SameUuid(const std::string& a, const std::string& b) { return !a.empty() && UCase(a) == UCase(Trim(b)); }

} // namespace

bool MarkPrintedHtml(const std::string& path, const std::string& uuid) {
    if (!MarkableUuid(uuid) || !PresentFile(path)) return false;
    try {
        AppendFileBytes(ResolvePath(path), "\n" + std::string(kHtmlMark) + uuid + kHtmlMarkEnd + "\n");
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
        const std::size_t at = bytes.rfind("startxref");
        if (bytes.compare(0, 5, "%PDF-") != 0 || at == std::string::npos || at == 0) return false;
        // A comment line of its own just before the last "startxref": every
        // offset the file holds points before it.
        const char before = bytes[at - 1];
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
    return MarkableUuid(uuid) ? uuid : std::string();
}

std::string PrintedPdfMark(const std::string& path) {
    const std::string tail = TailOf(path);
    const std::size_t xref = tail.rfind("startxref");
    if (xref == std::string::npos) return {};
    const std::size_t at = tail.rfind(kPdfMark, xref);
    if (at == std::string::npos) return {};
    const std::size_t start = at + std::char_traits<char>::length(kPdfMark);
    const std::size_t end = tail.find_first_of("\r\n", start);
    // The mark's line is the one right before "startxref".
    if (end == std::string::npos || !Blank(tail.substr(end, xref - end))) return {};
    const std::string uuid = tail.substr(start, end - start);
    return MarkableUuid(uuid) ? uuid : std::string();
}

bool PrintedHtmlIsOf(const std::string& path, const std::string& uuid) { return SameUuid(PrintedHtmlMark(path), uuid); }

bool PrintedPdfIsOf(const std::string& path, const std::string& uuid) { return SameUuid(PrintedPdfMark(path), uuid); }

} // namespace fiscora::output
