#pragma once
// The cancellation requests of this process, as the command's end reads
// them (core/outcome/DocumentOutcome.h): a document whose request this run
// marked as leaving for the service, and one this run sent nothing for
// because another live run held it. The row's mark alone cannot tell them
// apart: the run that holds a document writes its own mark there.
#include "core/stamp/StampClaim.h"

namespace fiscora::cancel {

// The request's mark is on the disk and nothing stopped it from leaving.
void NoteRequestOutHere(const StampKey& key);
bool RequestOutHere(const StampKey& key);
// Another live run held the document: this run sent nothing for it.
void NoteRequestHeldElsewhere(const StampKey& key);
bool RequestHeldElsewhere(const StampKey& key);
// A command's run starts with none (a process may run several).
void ForgetRequestsOfThisRun();

} // namespace fiscora::cancel
