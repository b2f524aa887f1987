/*
 * Turns a write trace into a text summary in one pass over its lines. Lines with an event field
 * only feed counters; the others are writes, grouped by run, kind and first statement, with the
 * longest hold and wait kept for each group. The groups are then printed, longest hold first,
 * under a headline of totals.
 */
#include "tests/crash/WriteTraceReport.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace fiscora::test {

namespace {

// The value of `name=` in a trace line (quoted or not).
std::string TraceField(const std::string& line, const std::string& name) {
    // The space before the name keeps it from matching the tail of a longer one; so a line must
    // begin with a space for its first field to be found.
    const std::size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) return {};
    // Skips the space, the name and the equals sign: 6 characters for `kind`.
    std::size_t from = at + name.size() + 2;
    if (from < line.size() && line[from] == '"') {
        const std::size_t end = line.find('"', from + 1);
        return line.substr(from + 1, end == std::string::npos ? std::string::npos : end - from - 1);
    }
    const std::size_t end = line.find(' ', from);
    return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// `hold` and `wait` are separate maxima and may come from different writes; `at` belongs to the
// longest hold.
struct TraceLongest {
    long count = 0;
    double hold = 0, wait = 0;
    std::string at;
};

} // namespace

std::string WriteTraceReport(const std::string& path) {
    std::ifstream in(path);
    std::map<std::tuple<std::string, std::string, std::string>, TraceLongest> bySite;
    long lines = 0, gaveUp = 0, waits = 0, inside = 0;
    double longestHold = 0, longestWait = 0;
    for (std::string line; std::getline(in, line);) {
        line = " " + line;
        const std::string event = TraceField(line, "event");
        if (event == "gave up") ++gaveUp;
        if (event == "wait") ++waits;
        if (event == "inside a write transaction") ++inside;
        // An event line is no write: it stays out of the write count and the table.
        if (!event.empty()) continue;
        ++lines;
        const std::string run = TraceField(line, "run");
        TraceLongest& l = bySite[{run, TraceField(line, "kind"), TraceField(line, "first")}];
        // The leading 0 makes a missing field read as 0 where std::stod would throw on empty text;
        // "012.5" still reads as 12.5.
        const double hold = std::stod("0" + TraceField(line, "hold_ms"));
        const double wait = std::stod("0" + TraceField(line, "wait_ms"));
        ++l.count;
        if (hold > l.hold) {
            l.hold = hold;
            l.at = TraceField(line, "at");
        }
        l.wait = std::max(l.wait, wait);
        // The headline is the command's runs' (the test's own process names no command).
        if (!run.empty() && std::isalpha(static_cast<unsigned char>(run[0]))) {
            longestHold = std::max(longestHold, hold);
            longestWait = std::max(longestWait, wait);
        }
    }
    // A file that does not open ends here too, as does a trace of events alone.
    if (lines == 0) return {};
    std::vector<std::pair<std::tuple<std::string, std::string, std::string>, TraceLongest>> sorted(bySite.begin(),
                                                                                           bySite.end());
    // A map is ordered by its key, hence the copy; groups with equal holds come in no set order.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second.hold > b.second.hold; });
    char text[64];
    std::snprintf(text, sizeof text, "%.1f ms held, %.1f ms waited", longestHold, longestWait);
    std::string out = "write trace: " + std::to_string(lines) + " writes, longest of a run " + text + "; " +
                      std::to_string(waits) + " waits, " + std::to_string(gaveUp) + " given up, " +
                      std::to_string(inside) + " calls inside a write transaction\n";
    for (const auto& [key, l] : sorted) {
        // At its minimum widths this row takes 49 characters; snprintf cuts a longer one to fit
        // `text`.
        std::snprintf(text, sizeof text, "%9.1f ms held %9.1f ms waited %7ld x  ", l.hold, l.wait, l.count);
        out += "write trace: " + std::string(text) + std::get<0>(key) + " | " + std::get<1>(key) + " | " +
               std::get<2>(key) + " | at " + l.at + "\n";
    }
    return out;
}

} // namespace fiscora::test
