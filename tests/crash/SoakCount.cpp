/*
 * Turns a run's printed count line into numbers, and checks what several runs claim against the
 * stamps the service made. ReadStampCount splits a line at commas and ReadPart sorts each piece by
 * its opening phrase. UnmetStampClaims is a matching between stamps and claimed slots: the claims
 * are met when each slot gets a stamp of its own.
 */
#include "tests/crash/SoakCount.h"

#include <algorithm>
#include <regex>
#include <sstream>
#include <vector>

namespace fiscora::test {

namespace {

// The phrases after a part's number, the longest first where one begins another.
struct CountPhrase {
    // Compared with the start of the phrase only, so "timbrado" reads "timbrados" as well but not
    // "no timbrado".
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

// False means the text is not a number followed by words, which rules out the whole line. A
// numbered phrase that no row knows still gives true and is kept in unknown.
bool ReadPart(const std::string& text, StampCount& count) {
    static const std::regex numbered(R"(^\s*(\d+) (.+?)\s*$)");
    std::smatch m;
    if (!std::regex_match(text, m, numbered)) return false;
    const std::string phrase = m[2];
    for (const CountPhrase& p : kCountPhrases)
        if (phrase.rfind(p.begins, 0) == 0) {
            // Adds instead of setting, since several phrases can lead to the same part.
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

// "3 timbrados, 1 ya estaba timbrado, 0 no timbrados" gives 3 + 1 + 0 = 4. Numbers of unknown
// parts are not in the sum.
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
        // A new count for each line keeps the parts of a line that fails halfway out of the
        // result.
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

namespace {

// Kuhn's augmenting path: gives `stamp` a claim slot, moving the slots'
// earlier stamps where they can go. `slotOf[stamp]` is its slot or -1.
bool GiveStampASlot(std::size_t stamp, const std::vector<std::vector<std::size_t>>& slotsOfStamp,
                    std::vector<long>& stampOfSlot, std::vector<bool>& seen) {
    for (const std::size_t slot : slotsOfStamp[stamp]) {
        if (seen[slot]) continue;
        // Marked before the recursion, so one search tries a slot at most once and cannot go round
        // in a circle.
        seen[slot] = true;
        if (stampOfSlot[slot] < 0 ||
            GiveStampASlot(static_cast<std::size_t>(stampOfSlot[slot]), slotsOfStamp, stampOfSlot, seen)) {
            // Reached when the slot was free or its stamp has moved. If A holds slot 0 but could
            // also fill free slot 1, and B fits only slot 0, A moves to 1 and B takes 0.
            stampOfSlot[slot] = static_cast<long>(stamp);
            return true;
        }
    }
    return false;
}

} // namespace

std::string UnmetStampClaims(const std::vector<StampClaim>& claims) {
    // One slot a stamp claimed; each stamp fills at most one slot of a run
    // that could have made it.
    std::vector<std::size_t> runOfSlot;
    // Claims of 2 and 1 give the slots {0, 0, 1}.
    for (std::size_t r = 0; r < claims.size(); ++r)
        for (long n = 0; n < claims[r].claimed; ++n) runOfSlot.push_back(r);
    std::vector<std::string> stamps;
    // A UUID that two runs could have made is listed once, so it can meet only one claim.
    for (const auto& c : claims)
        for (const auto& uuid : c.couldHaveMade)
            if (std::find(stamps.begin(), stamps.end(), uuid) == stamps.end()) stamps.push_back(uuid);
    std::vector<std::vector<std::size_t>> slotsOfStamp(stamps.size());
    for (std::size_t st = 0; st < stamps.size(); ++st)
        for (std::size_t slot = 0; slot < runOfSlot.size(); ++slot)
            if (claims[runOfSlot[slot]].couldHaveMade.count(stamps[st])) slotsOfStamp[st].push_back(slot);
    std::vector<long> stampOfSlot(runOfSlot.size(), -1);
    std::size_t met = 0;
    for (std::size_t st = 0; st < stamps.size(); ++st) {
        // Each search needs fresh marks, because a slot tried for an earlier stamp may have to be
        // tried again.
        std::vector<bool> seen(runOfSlot.size(), false);
        if (GiveStampASlot(st, slotsOfStamp, stampOfSlot, seen)) ++met;
    }
    // Only unfilled slots matter; a stamp that no run claims is accepted. Two runs claiming 1 each
    // with the same single UUID make 2 slots but only 1 met.
    if (met == runOfSlot.size()) return {};
    std::string wrong = "the runs count " + std::to_string(runOfSlot.size()) + " stamps as their own; the service made " +
                        std::to_string(met) + " of them while a run that counts one went:\n";
    for (const auto& c : claims) {
        if (c.claimed == 0) continue;
        wrong += "  " + c.run + " counts " + std::to_string(c.claimed) + " \"timbrado\", could have made";
        for (const auto& uuid : c.couldHaveMade) wrong += " " + uuid;
        if (c.couldHaveMade.empty()) wrong += " none";
        wrong += "\n";
    }
    return wrong;
}

} // namespace fiscora::test
