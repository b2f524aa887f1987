#include "tests/crash/SoakCount.h"

#include <regex>
#include <sstream>
#include <vector>

namespace fiscora::test {

namespace {

// The phrases after a part's number, the longest first where one begins another.
struct CountPhrase {
    const char* begins;
    CountPart part;
};
constexpr CountPhrase kCountPhrases[] = {
    {"ya estaba timbrado", CountPart::StampedBefore},
    {"ya estaban timbrados", CountPart::StampedBefore},
    {"no timbrado", CountPart::Failed},
    {"timbrado", CountPart::Stamped},
    {"espera", CountPart::Awaiting},
    {"sellado", CountPart::NotSent},
    {"en proceso en otra", CountPart::HeldElsewhere},
    {"no procesado", CountPart::NotProcessed},
    {"correo", CountPart::Other},
};

bool ReadPart(const std::string& text, StampCount& count) {
    static const std::regex numbered(R"(^\s*(\d+) (.+?)\s*$)");
    std::smatch m;
    if (!std::regex_match(text, m, numbered)) return false;
    const std::string phrase = m[2];
    for (const CountPhrase& p : kCountPhrases)
        if (phrase.rfind(p.begins, 0) == 0) {
            count.parts[p.part] += std::stol(m[1]);
            return true;
        }
    count.unknown += (count.unknown.empty() ? "" : "; ") + text;
    return true;
}

} // namespace

long StampCount::Of(CountPart part) const {
    auto it = parts.find(part);
    return it == parts.end() ? 0 : it->second;
}

long StampCount::Documents() const {
    long n = 0;
    for (const auto& [part, value] : parts)
        if (part != CountPart::Other) n += value;
    return n;
}

StampCount ReadStampCount(const std::string& output) {
    StampCount last;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // A count line: numbered parts between commas, one of them about stamps.
        if (line.find("timbrad") == std::string::npos) continue;
        StampCount c;
        c.line = line;
        std::string part;
        std::istringstream parts(line);
        bool all = true;
        while (std::getline(parts, part, ','))
            if (!ReadPart(part, c)) {
                all = false;
                break;
            }
        if (!all) continue;
        c.found = true;
        last = c;
    }
    return last;
}

} // namespace fiscora::test
