#pragma once
// The cancellations this process learnt were made by an earlier request (the
// service answered "previously cancelled", or that a request it took before
// awaits the receiver, and its status query said cancelled): the commands
// tell them "ya estaba cancelado", not cancelled by this run, whatever the
// row records.
#include <string>

namespace fiscora::cancel {

void NoteCancelledBeforeThisRun(const std::string& uuid);
bool CancelledBeforeThisRun(const std::string& uuid);

} // namespace fiscora::cancel
