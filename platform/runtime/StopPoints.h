#pragma once
// Named points of a stamp where the crash tests stop a run, as a kill -9 or a
// power cut at that instant would find it.
//
// FISCORA_STOP_AT="<point>" (or "<point>@<n>": the n-th time this process
// reaches it, counting from 1) makes the process kill itself with SIGKILL at
// that point: nothing after it runs, nothing is closed or flushed. Unset (as
// everywhere outside the tests) a point costs one comparison. The points of
// the stamping exchange (core/StampExchange.h), in their order:
//   "claimed"   the run has taken the document for sending, nothing sealed
//               is recorded yet
//   "sealed"    the record that the sealed text is being sent is written,
//               the request has not left
//   "sent"      the request went out and its answer came back, nothing of
//               the answer is recorded
//   "answered"  the stamp is recorded, no file written
//   "files"     the stamped XML file is written, the HTML and PDF are not
namespace fiscora {

inline constexpr const char* kStopAtEnvironment = "FISCORA_STOP_AT";

void StopPointReached(const char* point);

} // namespace fiscora
