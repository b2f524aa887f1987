#pragma once
// What the write trace (FISCORA_WRITE_TRACE, platform/db/WriteLockTrace.h)
// of a randomized run says: the longest hold of the write lock by each kind
// of run and first statement, the longest waits, the waits given up, and the
// calls made inside a write transaction (a print, a mail, a service call).
#include <string>

namespace fiscora::test {

// The report of the trace file at `path` (empty when it holds nothing).
std::string WriteTraceReport(const std::string& path);

} // namespace fiscora::test
