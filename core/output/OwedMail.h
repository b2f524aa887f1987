#pragma once
// A stamped record's mail while it is owed: the mark in its CFDI row
// ("CFDMailPending": why it has not gone) and the claim of the one run that
// is sending it now ("CFDMailClaim": that run's name). A mail is marked owed
// before the attempt and cleared only once the server took it, so a run that
// is killed in between leaves it owed; a run takes an owed mail only by one
// conditional statement on its claim, so two runs never send it both; the
// claim of a run that is over (its process gone) is taken over by the next.
#include "platform/engine/IDataLayer.h"

#include <cstdint>
#include <string>

namespace fiscora::output {

// The mark a mail carries while its attempt runs: what `mail --pending`
// says of it when the run that made the attempt died in it.
inline constexpr const char* kMailInFlight =
    "el envío se interrumpió antes de que el servidor de correo lo aceptara";

// Why a run did not send a mail another live run holds: that run sends it.
inline constexpr const char* kMailTakenElsewhere = "otra corrida lo está enviando";

// The mark a stamped record's mail carries from the stamp's record on, when
// the run mails after stamping: a run that ends before its mail step (killed
// between the record and the mail) leaves the mail owed.
inline constexpr const char* kMailNotTried = "la ejecución terminó antes de enviarlo";

// Whether the stamp this thread records next owes its mail (the driver that
// mails after stamping says so around its stamp; off by default).
void SetMailOwedOnRecord(bool owed);
bool MailOwedOnRecord();
// Says it for one stamp: off again when the stamp returns or raises.
struct MailOwedOnRecordScope {
    explicit MailOwedOnRecordScope(bool owed) { SetMailOwedOnRecord(owed); }
    ~MailOwedOnRecordScope() { SetMailOwedOnRecord(false); }
    MailOwedOnRecordScope(const MailOwedOnRecordScope&) = delete;
    MailOwedOnRecordScope& operator=(const MailOwedOnRecordScope&) = delete;
};

// This run's name in a claim: the run (`ThisRunId`: machine, boot, process
// and its start), the thread, and the time the thread first claimed.
std::string OwedMailClaimant();
// Whether the run a claim names is over (`RunIsGone`); a run not provably of
// this machine, boot and pid namespace, which cannot be looked at, once its
// claim is six hours old, well beyond any wait a mail may take (a claim dated
// ahead of this clock is no claim).
bool OwedMailClaimantGone(const std::string& claimant);

enum class OwedMailClaim {
    Taken,      // this run holds the mail now
    Elsewhere,  // another run that is still alive holds it
    NotOwed,    // asked only for an owed mail: it is no longer owed (another run sent it)
    NoRow,      // no stamped row of the record: nothing to mark (nor to claim)
};

// Called by every claim between its read of the claim and its conditional
// write (none by default): a test holds two runs there, so both have read
// the claim before either writes it.
using OwedMailClaimReadHook = void (*)();
void SetOwedMailClaimReadHook(OwedMailClaimReadHook hook);

// Takes the record's mail for this run in one conditional statement on the
// claim as it was read (none, this run's, or a run that is over), writing
// `mark` as the reason it is owed while the run holds it (the current mark
// stays when `mark` is empty). `onlyOwed`: only a mail still marked owed is
// taken. A host database without the claim's column has its mark written
// alone; one without the mark's column keeps nothing (`NoRow`).
OwedMailClaim ClaimOwedMail(IDataLayer& data, int32_t documentId, int32_t financialOperationId,
                            const std::string& mark, bool onlyOwed, std::string* holder = nullptr);
// The end of this run's attempt: `why` empty clears the mark (the server took
// the mail), else it is the mark; the claim is given back. A row another run
// took over meanwhile is left to that run.
void SettleOwedMail(IDataLayer& data, int32_t documentId, int32_t financialOperationId, const std::string& why);
// The claim given back without an attempt; the mark stays as it is.
void GiveBackOwedMail(IDataLayer& data, int32_t documentId, int32_t financialOperationId);
// The mail of a record marked owed by `why` where no run holds it (a stop
// before its turn), without a claim; a mail another run holds is left alone.
void MarkMailOwed(IDataLayer& data, int32_t documentId, int32_t financialOperationId, const std::string& why);
// The mark `why` taken back where no run holds the mail and the mark is
// still that one: a mail the run marked owed on its record and then chose not
// to send (the after-stamping actions declined).
void ForgetOwedMail(IDataLayer& data, int32_t documentId, int32_t financialOperationId, const std::string& why);

} // namespace fiscora::output
