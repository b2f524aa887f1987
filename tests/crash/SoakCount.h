#pragma once
// What a stamp run's closing count line says, part by part. The wording of
// the count belongs to the command (cli/StampCommands.cpp); the phrases the
// soak knows are in one table (SoakCount.cpp), so a change of wording is one
// line there, and a part no row reads is named, never skipped.
#include <map>
#include <set>
#include <string>
#include <vector>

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

// What a run counts as stamped by itself ("timbrado", not "ya estaba"),
// against the stamps its own requests may have made: of the documents it
// was given, those the service stamped after the run started and before it
// ended (a stamp made earlier is another's, or the service's answer to an
// earlier request). Which request made a stamp the service's record does not
// say, so that is as near as it can be told.
struct StampClaim {
    std::string run;
    long claimed = 0;
    std::set<std::string> couldHaveMade;  // UUIDs
};

// Each stamp is made by one request of one run: the claims no sharing out of
// the stamps among the runs meets (one run counting a stamp it could not have
// made, or two runs counting one stamp between them). "" when every claim is
// met; else what each run claimed and could have made.
std::string UnmetStampClaims(const std::vector<StampClaim>& claims);

} // namespace fiscora::test
