#pragma once
// Line-level text handling of the template engine: templates and results are
// texts whose lines end in CR LF. These helpers cut a template into its outer
// part and its repeated line block and join the expanded block back.
#include <string>
#include <string_view>
#include <vector>

namespace fiscora::tpl {

// The lines of a text split at CR LF (a bare LF does not end a line). A text
// that ends in CR LF has no empty last line; the empty text has no lines.
std::vector<std::string> SplitLines(const std::string& text);

// Whether the line, without its tabs and trimmed of blanks, is `marker`
// (ignoring case).
bool IsMarkerLine(const std::string& line, const std::string& marker);

// The template with every tab removed and the lines inside the first
// "<DETAIL>" ... "</DETAIL>" block dropped (the marker lines stay); every
// kept line ends in CR LF. A second block raises an error: a template holds
// one line block.
std::string NormalizeDetailMarkers(const std::string& templateText);

// The lines strictly inside the first block (tabs removed, each ending in
// CR LF). Without marker lines but with both markers in the text, the text
// between the end of the first "<DETAIL>" and the first "</DETAIL>". Else "".
std::string SplitDetailBlock(const std::string& templateText);

// The resolved outer text with the span from its first "<DETAIL>" to the end
// of its first "</DETAIL>" (ignoring case) replaced by the expanded block
// trimmed of blanks; blank lines dropped and every line ending in CR LF.
// Empty when either marker is missing.
std::string JoinAddendaParts(const std::string& outer, const std::string& expandedBlock);

// The "#" marks of a line: every "#" except those of numeric character
// references ("&#209;", "&#x41;") that escaped values carry.
bool HasHashMark(const std::string& text);
std::string RemoveHashMarks(const std::string& text);

// The bracketed references of a text ("[Name]"), left to right: each runs
// from a "[" to the first "]" after it within one line (a CR or LF between
// them ends that "[" without a reference), and the search for the next one
// starts after that "]". The views point into `text`.
std::vector<std::string_view> BracketReferences(std::string_view text);

// Removes every tab.
std::string RemoveTabs(const std::string& text);

} // namespace fiscora::tpl
