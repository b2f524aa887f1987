#pragma once
// Who owns a document's send, and what of it may be at the service: the
// record every stamping road goes through (core/stamp/StampExchange.h, the batch
// drivers, the multi-payment receipt), kept in the host's table
// docDocumentCFDStamping, one row per document key (a sales document's
// DocumentID, or a payment's FinancialOperationID).
//
// - A run takes a document before it sends it, by a compare-and-set on the
//   row's owner; one run wins, a loser sends nothing and its save of the
//   document writes nothing ("en proceso en otra ejecución"). An owner whose
//   process is gone (this machine) or whose lease ran out (another machine)
//   is taken over. The payments of one receipt are taken together, all or
//   none, in one transaction.
// - Before each send the sealed text and one more send are recorded, with
//   the host row's "sent" mark, in one transaction synced to the disk; only
//   then does the request leave. While a sent text is unanswered it is the
//   only text that may be sent for the document (the statement refuses
//   another); a stamp, another document's stamp, or a refusal of the first
//   send settles it. A refusal of a resend, an error or no answer leave it.
// - A "previously stamped" answer is this document's own only when the sends
//   before this one were more than none.
// - A database an older version wrote (a row at status 2 with its sealed
//   text, no error and no UUID, and no record here) is taken as a text sent
//   once.
#include "platform/runtime/ForeignBytes.h"
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fiscora {

// A document's key: a payment has DocumentID 0 (its receipt's row).
struct StampKey {
    int32_t documentId = 0;
    int32_t financialOperationId = 0;
    static StampKey Of(int32_t documentId, int32_t financialOperationId) {
        return financialOperationId > 0 ? StampKey{0, financialOperationId} : StampKey{documentId, 0};
    }
    bool operator==(const StampKey&) const = default;
    // "Factura A-1002" / "Cobro Cliente P-6881", as the host's row names
    // the record; "el documento ID7" / "el cobro ID6881" when it has no row.
    std::string Name() const;
    // `Name` as a sentence starts with it ("El documento ID7").
    std::string SentenceName() const;
};

// What the record says of a document's send.
struct StampSendRecord {
    // A sealed text was sent (or may have been) and its answer is awaited.
    bool awaiting = false;
    std::string sealedXml;
    // Sends made of that text, each counted before it left.
    long sends = 0;
    // The payments of the receipt the text was sent for (a receipt's).
    std::vector<int32_t> receiptPayments;
};

// A named step of a stamp, where a test may stop the process: the
// environment's FISCORA_STAMP_KILL_AT ("mark", or "mark:2" for the second
// time) kills the process with SIGKILL there, where a test asked for its
// hooks (platform/runtime/TestHooks.h); a hook set by the process
// (a power-cut layer) is called first with the step's name. Steps: "claim"
// (the document taken), "mark" (the sent record synced, the request not yet
// out), "answer" (an answer read, nothing of it stored), "record" (the stamp
// recorded on the row), "files" (the XML file written), "pdf" (the PDF
// printed, its check beside a batch road not yet taken); "cancel-sign" (a
// cancellation's token filled, its key container not asked yet),
// "cancel-signature" (its key container answered, its signature not asked yet),
// "cancel-mark" (a cancellation request's mark written, the request not yet
// out); "opened" (a command opened the host, before it reads its
// selection). "/TERM"
// after the step ("cancel-mark/TERM") sends the process SIGTERM there
// instead: a stop the run hears.
void StampStep(const char* step);
using StampStepHook = void (*)(const char* step);
void SetStampStepHook(StampStepHook hook);

class StampClaim {
public:
    // Takes the documents for this run (this thread of this process), all or
    // none, in one transaction. "" when taken (or held already); else the
    // text naming the one another live run holds.
    static std::string Take(const std::vector<StampKey>& keys);
    // Takes the payments of one receipt together: its sends are recorded on
    // all of them.
    static std::string TakeReceipt(const std::vector<StampKey>& payments);
    static bool Held(const StampKey& key);
    // Whether this thread lost the key to another run since it last held it:
    // the document's save then writes nothing of the outcome.
    static bool LostHere(const StampKey& key);
    // Whether this thread still owns the key by the record (another run may
    // have taken it over since, its lease over): read in the caller's write
    // transaction, it holds for that transaction's writes. A key found
    // lost is no longer held, and is lost here (`LostHere`). True for a key
    // this thread never took (no send of it is in play).
    static bool StillOwns(const StampKey& key);
    // Whether this thread is in the write transaction that records the stamp
    // of `key` (an `OwnedInRecord` of it is under way): the save made there
    // stores a stamp this run has just had, not one the row held before.
    static bool RecordingStampOf(const StampKey& key);
    // The key found owned by `StillOwns` in the write transaction that
    // records its stamp, while that transaction goes on: the save of the
    // outcome made in it asks the record no more (the transaction's writes
    // are judged by that one read). Made after the read, ended before the
    // transaction does.
    class OwnedInRecord {
    public:
        explicit OwnedInRecord(const StampKey& key);
        ~OwnedInRecord();
        OwnedInRecord(const OwnedInRecord&) = delete;
        OwnedInRecord& operator=(const OwnedInRecord&) = delete;

    private:
        std::optional<StampKey> before_;
    };
    // Lets go of the keys this thread holds (the record of a send awaited stays).
    static void Release(const std::vector<StampKey>& keys);

    // The record of a document (a row an older version marked as sent counts
    // as sent once).
    static StampSendRecord Record(const StampKey& key);

    // Records, in one synced transaction, that `sealedXml` is being sent once
    // more for the key (and the other payments of its receipt), with what
    // `alsoWrite` writes (the host row's "sent" mark). Returns the sends made
    // before this one. Raises when the key is not held or another text
    // awaits its answer: nothing is then sent.
    static long MarkSending(const StampKey& key, const std::string& sealedXml, const std::function<void()>& alsoWrite);
    // A batch's group: the sealed texts of several documents recorded as
    // being sent, each taken for this run, in one synced transaction before
    // the first of them goes out, so the group shares one sync. A member's
    // send is counted as its own request may leave, not with the mark. A marked
    // document's exchange then sends without a mark of its own (its
    // MarkSending finds it recorded); one let go before it was sent has its
    // mark undone, the host row put back. A document another run holds, or
    // whose host row records a stamp by now, is not marked and goes its own
    // road. Returns, for each entry, whether it was marked (none when the
    // database refused the transaction).
    struct GroupSend {
        StampKey key;
        std::string sealedXml;
    };
    static std::vector<bool> MarkGroupSending(const std::vector<GroupSend>& group);
    // Whether the key is marked by this thread's group and not sent yet.
    static bool GroupMarked(const StampKey& key);

    // The answer settled the awaited text: `stamped` (its stamp is recorded on
    // the row) or not (a refusal of the first send, another document's stamp).
    static void Settle(const StampKey& key, bool stamped);
    // Whether this process marked a text as being sent (alone or with its
    // group) whose answer it has not settled: a run ended now leaves it
    // awaiting, which `fiscora awaiting` names.
    static bool TextsOutHere();

    // A record still awaiting an answer whose document's host row records
    // the stamp of the awaited text (status 3, a UUID, the text's seal): a
    // run stopped between the record and its settling. Settled unless a live
    // run holds the document; true when settled.
    static bool SettleRecorded(const StampKey& key);

    // The documents whose sent text awaits the service's answer (an indexed
    // read of the awaiting records only).
    struct Awaiting {
        StampKey key;
        std::string sealedXml;
        long sends = 0;
        // Held by a live run (this one's threads included): "" when free.
        std::string heldBy;
        long long leaseUntil = 0;
    };
    static std::vector<Awaiting> AwaitingAnswer();
    // The one document's, when its sent text awaits an answer.
    static std::optional<Awaiting> AwaitingOf(const StampKey& key);
    // The one document's record when a live run other than this thread
    // holds it, whatever its state (`sealedXml` empty unless it awaits).
    static std::optional<Awaiting> HeldElsewhere(const StampKey& key);

    // The service's answer to the awaited `sealedXml`, kept (synced) when
    // the database refused the answer's record: the next run records it
    // from here and sends nothing. Held keys only; errors are swallowed
    // (without it the next run sends the text again, as after a lost answer).
    // (The answer is kept as it came: it is the stamp the next run records,
    // read again as the service's bytes.)
    static void KeepAnswer(const StampKey& key, const std::string& sealedXml, const ForeignBytes& answer);
    // The answer kept for the awaited `sealedXml` (empty when none).
    static ForeignBytes KeptAnswer(const StampKey& key, const std::string& sealedXml);
    static void ForgetKeptAnswer(const StampKey& key);

    // What a run holds while one document (or one receipt) goes down its
    // road: keys taken under it are let go when it ends, not when the
    // exchange returns, so the driver's save of the outcome is done by the
    // owner too. Without one, the exchange lets go of what it took.
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };
    // The exchange's hold of one key: taken unless held; let go at its end
    // unless a scope holds it.
    class Hold {
    public:
        explicit Hold(const StampKey& key);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        // "" when held; else why not.
        const std::string& Refusal() const { return refusal_; }

    private:
        StampKey key_;
        std::string refusal_;
        bool release_ = false;
    };
};

// The text of a document another run holds.
std::string HeldElsewhereText(const StampKey& key);

} // namespace fiscora
