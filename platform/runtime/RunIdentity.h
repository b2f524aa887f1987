#pragma once
// Who a run is, in a form another process can check: the machine's name and
// boot, the process id and the moment the process started (a pid alone is
// reused). A record a run leaves in the host database (the owner of a
// document's send) names it so; another run on the same machine can tell
// whether that owner still lives, one on another machine cannot and goes by
// the record's lease.
#include <string>

namespace fiscora {

// "machine|boot|pid|start" of this process (the same for all its threads).
std::string ThisRunId();

// Whether the run `runId` names is known to be over: it ran on this machine
// and the machine has booted since, or its process is gone or is another
// process with the same pid. False when it cannot be told (another machine,
// a text of another form).
bool RunIsGone(const std::string& runId);

} // namespace fiscora
