#pragma once
// Who a run is, in a form another process can check: the machine (its host
// name and machine id), its boot, the process id, the moment the process
// started (a pid alone is reused) and the process id namespace the pid is
// counted in. A record a run leaves in the host database (the owner of a
// document's send, a mail's claim) names it so. A process can be looked at
// only where the record provably names this machine, this boot and this
// namespace: host names repeat (cloned machines, containers sharing a host
// name and a kernel each count their own pids), so a name alone proves
// nothing, and the record's lease decides.
#include <string>

namespace fiscora {

// "host|boot|pid|start|machine id|pid namespace" of this process (the same
// for all its threads). Earlier versions wrote the first four alone.
std::string ThisRunId();

// Whether `runId` names a run of this machine, this boot and this pid
// namespace, each known (never an earlier version's four-part form), and
// names its process in the form this machine writes: only then may that
// process be looked at.
bool RunIsProvablyHere(const std::string& runId);

// Whether the run `runId` names is known to be over: it provably ran here
// (`RunIsProvablyHere`) and its process is gone or is another process with
// the same pid. False when it cannot be told.
bool RunIsGone(const std::string& runId);

} // namespace fiscora
