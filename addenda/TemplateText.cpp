/*
 * Cuts template text into an outer part and a repeated line block, and puts the expanded block
 * back between the markers. NormalizeDetailMarkers and SplitDetailBlock read the same template,
 * one keeping what lies outside the block and the other what lies inside. JoinAddendaParts later
 * finds the markers in the resolved outer text, so they must survive until then. The other helpers
 * find "#" marks and bracketed references.
 */
#include "addenda/TemplateText.h"

#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"

#include <cctype>

namespace fiscora::tpl {

// Empty lines in the middle are kept: "a", CR LF, CR LF, "b" gives "a", "" and "b".
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

namespace {

// Whether the "#" at `i` belongs to a numeric character reference "&#...;".
bool InCharacterReference(const std::string& text, std::size_t i) {
    // A "#" counts as part of a reference only after "&" and before at least one digit and a ";".
    // In "&#209;" the scan starts at index 2, stops at index 5 on the ";" and answers true; "&#;"
    // has no digits and answers false.
    if (i == 0 || text[i - 1] != '&') return false;
    std::size_t j = i + 1;
    const bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
    if (hex) ++j;
    const std::size_t digits = j;
    while (j < text.size() &&
           (hex ? std::isxdigit(static_cast<unsigned char>(text[j])) : std::isdigit(static_cast<unsigned char>(text[j]))))
        ++j;
    return j > digits && j < text.size() && text[j] == ';';
}

} // namespace

bool HasHashMark(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '#' && !InCharacterReference(text, i)) return true;
    return false;
}

std::string RemoveHashMarks(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] != '#' || InCharacterReference(text, i)) out += text[i];
    return out;
}

std::vector<std::string_view> BracketReferences(std::string_view text) {
    std::vector<std::string_view> found;
    std::size_t open = text.find('[');
    while (open != std::string_view::npos) {
        // The search stops at a line break too, so an unclosed "[" cannot swallow text from the
        // next line.
        const std::size_t end = text.find_first_of("]\r\n", open + 1);
        if (end == std::string_view::npos) break;
        if (text[end] == ']') found.push_back(text.substr(open, end - open + 1));
        // After a line break no "[" before it on its line can close either.
        open = text.find('[', end + 1);
    }
    return found;
}

std::string RemoveTabs(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\t') out += c;
    return out;
}

bool IsMarkerLine(const std::string& line, const std::string& marker) {
    return StrEquals(Trim(RemoveTabs(line)), marker, vbTextCompare);
}

std::string NormalizeDetailMarkers(const std::string& templateText) {
    std::string out;
    bool inBlock = false;
    bool seenBlock = false;
    for (const std::string& raw : SplitLines(templateText)) {
        const std::string line = RemoveTabs(raw);
        if (inBlock) {
            // Another "<DETAIL>" inside an open block is dropped like any other inner line and
            // raises nothing. If the block is never closed, the rest of the template is dropped.
            if (IsMarkerLine(line, "</DETAIL>")) {
                inBlock = false;
                out += line + "\r\n";
            }
            continue;
        }
        if (IsMarkerLine(line, "<DETAIL>")) {
            if (seenBlock) RaiseError(vberr::ObjectErrorBase + 1, "La plantilla tiene más de un bloque <DETAIL>.");
            seenBlock = true;
            inBlock = true;
        }
        out += line + "\r\n";
    }
    return out;
}

std::string SplitDetailBlock(const std::string& templateText) {
    std::string out;
    bool inBlock = false;
    bool found = false;
    for (const std::string& raw : SplitLines(templateText)) {
        const std::string line = RemoveTabs(raw);
        if (!inBlock) {
            if (IsMarkerLine(line, "<DETAIL>")) {
                inBlock = true;
                found = true;
            }
            continue;
        }
        // Stops at the first closing marker; without one, the block runs to the end of the text.
        if (IsMarkerLine(line, "</DETAIL>")) break;
        out += line + "\r\n";
    }
    // A block found by marker lines is final even when it is empty, so the search below serves
    // only markers that share a line with other text.
    if (found) return out;
    const std::size_t open = templateText.find("<DETAIL>");
    const std::size_t close = templateText.find("</DETAIL>");
    if (open == std::string::npos || close == std::string::npos) return {};
    // Skips the 8 characters of "<DETAIL>". In "x<DETAIL>ab</DETAIL>" the marker is at 1, the
    // block starts at 9 and the closing marker is at 11, which gives "ab".
    const std::size_t from = open + 8;
    if (close < from) return {};
    return templateText.substr(from, close - from);
}

std::string JoinAddendaParts(const std::string& outer, const std::string& expandedBlock) {
    const long open = InStr(1, outer, "<DETAIL>", vbTextCompare);
    const long close = InStr(1, outer, "</DETAIL>", vbTextCompare);
    if (open == 0 || close == 0) return {};
    std::string joined;
    if (close >= open) {
        // InStr positions start at 1 and "</DETAIL>" has 9 characters. For "A<DETAIL></DETAIL>B",
        // open is 2 and close is 10, so Left keeps "A" and Mid starts at 19, the "B".
        joined = Left(outer, open - 1) + Trim(expandedBlock) + Mid(outer, close + 9);
    } else {
        // "</DETAIL>" before "<DETAIL>": the span runs from the closing marker's
        // position, read as the start, to the end of the opening one.
        joined = Left(outer, close - 1) + Trim(expandedBlock) + Mid(outer, open + 8);
    }
    std::string out;
    for (const std::string& line : SplitLines(joined))
        if (!Trim(line).empty()) out += line + "\r\n";
    return out;
}

} // namespace fiscora::tpl
