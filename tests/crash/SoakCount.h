#pragma once
// What a stamp run's closing count line says, part by part. The wording of
// the count belongs to the command (cli/StampCommands.cpp); the phrases the
// soak knows are in one table (SoakCount.cpp), so a change of wording is one
// line there, and a part no row reads is named, never skipped.
#include <map>
#include <string>

namespace fiscora::test {

enum class CountPart {
    Stamped,        // stamped now, by this run
    StampedBefore,  // already stamped (before or during this run, by another)
    Awaiting,       // its text sent, the service's answer awaited
    NotSent,        // its text sealed and marked, never sent
    HeldElsewhere,  // in process in another run
    Failed,         // "no timbrado"
    NotProcessed,   // left by a stop, or by a lock that ended its batch
    Other,          // counted apart and not about the stamp (mails owed)
};

struct StampCount {
    bool found = false;
    std::string line;
    std::string unknown;  // the parts of the line no phrase reads
    std::map<CountPart, long> parts;
    long Of(CountPart part) const;
    // Every part about the stamp: each document the run was given once.
    long Documents() const;
};

// The last count line of a run's output ("3 timbrados, 1 ya estaba timbrado, 0 no timbrados").
StampCount ReadStampCount(const std::string& output);

} // namespace fiscora::test
