#pragma once
// The cancellation requests of this process, as the command's end reads
// them (core/outcome/DocumentOutcome.h): a document whose request this run
// marked as leaving for the service, and one this run sent nothing for
// because another live run held it. The row's mark alone cannot tell them
// apart: the run that holds a document writes its own mark there.
#include "core/stamp/StampClaim.h"

#include <functional>
#include <string>

namespace fiscora::cancel {

// The request's mark is on the disk and nothing stopped it from leaving.
void NoteRequestOutHere(const StampKey& key);
bool RequestOutHere(const StampKey& key);
// Another live run held the document: this run sent nothing for it.
void NoteRequestHeldElsewhere(const StampKey& key);
bool RequestHeldElsewhere(const StampKey& key);
// The reason the command asked for is told once, when the first request
// carrying a reason leaves: a run whose every document meets an earlier
// request still at the service sends no reason, and never says one.
void TellOnFirstReasonSent(std::function<void()> tell);
void NoteReasonSent();
// This run sent no request for the document (an earlier one may still act,
// or the service's word settled it): the reason it asked for, and the one in
// play there. `heldByService` says whether the service's word named it (else
// it is the reason the earlier, unanswered request carried).
void NoteReasonNotSent(const StampKey& key, const std::string& asked, const std::string& held, bool heldByService);
// Words for the document's line ("" when this run noted nothing for it).
std::string ReasonNotSentWords(const StampKey& key);
// This run's request went, and the service's word names another reason
// than the one it asked for (a request it holds in process, or took before):
// the line says the service keeps that one ("" words when none was noted).
void NoteReasonKeptByService(const StampKey& key, const std::string& asked, const std::string& held);
std::string ReasonKeptWords(const StampKey& key);
// This run refused the document before anything of it left, writing
// nothing (its stamped CFDI could not be read): the words of its line, which
// its row does not keep ("" when none was noted).
void NoteRequestRefused(const StampKey& key, const std::string& words);
std::string RequestRefusedWords(const StampKey& key);
// A command's run starts with none (a process may run several), and with no
// reason to tell: a command sets that after it.
void ForgetRequestsOfThisRun();

} // namespace fiscora::cancel
