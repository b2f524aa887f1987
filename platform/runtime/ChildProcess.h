#pragma once
// Programs the component runs as children (a PDF renderer, the PDF text
// reader): each in a process group of its own, so the Ctrl-C a terminal
// sends to the command's group (answered "continue") never ends it, and an
// end at a time limit takes its whole group.
#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fiscora {

// Starts `args` (the program found on PATH) with no input, its standard
// error discarded and its output into `outputFd` (-1: discarded). Its
// process id, or -1 when it could not be started.
pid_t SpawnInOwnGroup(const std::vector<std::string>& args, int outputFd = -1);

// Waits for the child to end by `deadline`: true with its wait status, or
// false when it ran over (it is then ended with its group) or could not be
// waited for.
bool WaitChild(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status);

// Kills a child started by SpawnInOwnGroup with its group, and reaps it.
void EndChildGroup(pid_t pid);

} // namespace fiscora
