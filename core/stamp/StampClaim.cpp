#include "core/stamp/StampClaim.h"

#include "core/common/DocumentName.h"
#include "core/common/modMain.h"
#include "core/stamp/StampExchange.h"
#include "platform/db/CommitTogether.h"
#include "platform/db/Sql.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/RunIdentity.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/TestHooks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

namespace fiscora {

namespace {

// How long a hold lasts for runs on other machines, which cannot see whether
// its owner lives; every send renews it.
constexpr long kClaimLeaseSeconds = 600;

struct HeldStampKey {
    StampKey key;
    // The receipt's payments, when the key is one of them.
    std::vector<StampKey> receipt;
    // Taken under this scope depth (0: by an exchange's hold alone).
    int scope = 0;
    // The state its answer settled (-1: none yet), written as the key is let
    // go, in the same statement: a run stopped before leaves the text
    // awaiting, which the next run finds stamped or sends again.
    int settled = -1;
    // Marked as being sent by a batch's group and not sent yet: the sends
    // before the mark, the state it replaced, the host row before it.
    bool groupMarked = false;
    long long groupMarkedAt = 0;
    std::string groupText;
    long groupSendsBefore = 0;
    int groupStateBefore = 0;
    StampRowBefore groupRowBefore;
};

thread_local std::vector<HeldStampKey> tHeldStampKeys;

// The keys whose text this process marked as being sent and has not
// settled (any thread's).
std::mutex gTextsOutMutex;
std::vector<StampKey> gTextsOut;
void NoteTextOut(const StampKey& key) {
    std::lock_guard<std::mutex> lock(gTextsOutMutex);
    if (std::find(gTextsOut.begin(), gTextsOut.end(), key) == gTextsOut.end()) gTextsOut.push_back(key);
}
void ForgetTextOut(const StampKey& key) {
    std::lock_guard<std::mutex> lock(gTextsOutMutex);
    gTextsOut.erase(std::remove(gTextsOut.begin(), gTextsOut.end(), key), gTextsOut.end());
}
thread_local std::vector<StampKey> tLostStampKeys;
thread_local int tStampScopeDepth = 0;

std::atomic<StampStepHook> gStampStepHook{nullptr};

// This thread's owner text: the run's id and the thread's number in it.
const std::string& ThisStampOwner() {
    static std::atomic<unsigned> threads{0};
    thread_local const std::string owner = ThisRunId() + "#" + std::to_string(++threads);
    return owner;
}

long long StampClockSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string StampKeyWhere(const StampKey& key) {
    return " WHERE DocumentID = " + std::to_string(key.documentId) +
           " AND FinancialOperationID = " + std::to_string(key.financialOperationId);
}

// The same with the key bound: a statement run for every document is then
// one text, translated and prepared once (`KeyValues` give its values).
constexpr const char* kStampKeyBound = " WHERE DocumentID = ? AND FinancialOperationID = ?";
std::vector<Variant> KeyValues(std::vector<Variant> before, const StampKey& key, std::initializer_list<Variant> after) {
    before.push_back(Variant(key.documentId));
    before.push_back(Variant(key.financialOperationId));
    before.insert(before.end(), after.begin(), after.end());
    return before;
}

HeldStampKey* FindHeldStampKey(const StampKey& key) {
    for (auto& held : tHeldStampKeys)
        if (held.key == key) return &held;
    return nullptr;
}

// A key this thread now holds, under the current scope.
HeldStampKey& AddHeldStampKey(const StampKey& key) {
    HeldStampKey held;
    held.key = key;
    held.scope = tStampScopeDepth;
    tHeldStampKeys.push_back(std::move(held));
    return tHeldStampKeys.back();
}

void ForgetLostStampKey(const StampKey& key) {
    tLostStampKeys.erase(std::remove(tLostStampKeys.begin(), tLostStampKeys.end(), key), tLostStampKeys.end());
}

// The sealed text of a host row an older version marked as sent without an
// answer (status 2, no UUID, no error, a sealed text); "" when it is not one.
std::string LegacySentText(IDataLayer& data, const StampKey& key) {
    RecordsetRef rs = data.GetRecordset(
        StampRowQuery(key.documentId, key.financialOperationId, "CFDStatusID, CFDIFolioFiscal, CFDFileXML, CFDStatusError"));
    std::string text;
    if (!rs->Eof() && CLng(rs->Value("CFDStatusID")) == 2 && Trim(Str(rs->Value("CFDIFolioFiscal"))).empty() &&
        Str(rs->Value("CFDStatusError")).empty()) {
        text = Str(rs->Value("CFDFileXML"));
        if (!IsSealedStampText(text, "Sello") && !IsSealedStampText(text, "sello")) text.clear();
    }
    data.Dispose(rs);
    return text;
}

// How far another machine's clock may run ahead of this one's: a lease that
// far beyond the longest a run writes still holds.
constexpr long kClaimClockSkewSeconds = 120;

// The lease's end as written (Unix seconds), or -1 when it is no number.
long long StampLeaseEnd(const Variant& value) {
    if (value.IsNull() || value.IsEmpty()) return -1;
    try {
        const double until = CDbl(value);
        return until >= 0 && until < 1e15 ? static_cast<long long>(until) : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

// The latest a lease can end as this machine sees it: the longest a run
// writes, with another clock's skew.
long long LongestStampLease() { return StampClockSeconds() + kClaimLeaseSeconds + kClaimClockSkewSeconds; }

// The lease's end as this machine holds it (Unix seconds, -1 when it is no
// number): one that ends later than any run writes (a machine whose clock
// runs further ahead, a damaged value) is held to the longest.
long long HeldStampLeaseEnd(const Variant& lease) { return std::min(StampLeaseEnd(lease), LongestStampLease()); }

// A lease held to the longest is written so, in the caller's transaction:
// its owner's next renewal writes its own again, and a run that no longer
// renews it is over once that has passed, however far ahead the value was.
void HoldStampLeaseToLongest(IDataLayer& data, const StampKey& key) {
    const double longest = static_cast<double>(LongestStampLease());
    data.ExecuteNonQueryWithValues("UPDATE docDocumentCFDStamping SET LeaseUntil = ?" + StampKeyWhere(key) +
                                       " AND LeaseUntil > ?",
                                   {Variant(longest), Variant(longest)});
}

// Whether the owner of a key that is neither free nor this thread's is over
// (the key may be taken): a run provably of this machine, boot and pid
// namespace by its process; any other (another machine, one that shares
// this host name, an earlier version's owner, a text of another form) by
// its lease, as held (a live run on a machine whose clock runs ahead keeps
// its documents); a lease that is no number is over.
bool StampOwnerIsOver(const std::string& owner, const Variant& lease) {
    const std::string run = owner.substr(0, owner.find('#'));
    if (RunIsProvablyHere(run)) return RunIsGone(run);
    return HeldStampLeaseEnd(lease) < StampClockSeconds();
}

// Whether a lease ends later than any run writes.
bool StampLeaseTooLong(const Variant& lease) { return StampLeaseEnd(lease) > LongestStampLease(); }

// Takes one key inside the caller's transaction; "" when taken. A key held
// under a lease longer than any run writes has it held to the longest, and
// is named in `longLease` (a caller that rolls back writes that again).
std::string TakeStampKey(IDataLayer& data, const StampKey& key, std::vector<StampKey>* longLease = nullptr) {
    const std::string& me = ThisStampOwner();
    const long long lease = StampClockSeconds() + kClaimLeaseSeconds;
    RecordsetRef rs = data.GetRecordset("SELECT Owner, LeaseUntil FROM docDocumentCFDStamping" + StampKeyWhere(key));
    const bool exists = !rs->Eof();
    const std::string owner = exists ? Str(rs->Value("Owner")) : std::string();
    const Variant leaseUntil = exists ? rs->Value("LeaseUntil") : Variant::Null();
    data.Dispose(rs);
    if (!exists) {
        // A row an older version marked as sent is a text sent once.
        const std::string legacy = LegacySentText(data, key);
        data.ExecuteNonQueryWithValues(
            "INSERT INTO docDocumentCFDStamping (DocumentID, FinancialOperationID, State, Owner, LeaseUntil, SealedXml, "
            "Sends) VALUES (?, ?, ?, ?, ?, ?, ?)",
            {Variant(key.documentId), Variant(key.financialOperationId), Variant(int32_t{legacy.empty() ? 0 : 1}),
             Variant(me), Variant(static_cast<double>(lease)), legacy.empty() ? Variant::Null() : Variant(legacy),
             Variant(int32_t{legacy.empty() ? 0 : 1})});
        return {};
    }
    if (!owner.empty() && owner != me && !StampOwnerIsOver(owner, leaseUntil)) {
        if (StampLeaseTooLong(leaseUntil)) {
            HoldStampLeaseToLongest(data, key);
            if (longLease) longLease->push_back(key);
        }
        return HeldElsewhereText(key);
    }
    // The compare-and-set: it holds only while the owner is still the one read.
    const long changed = data.ExecuteNonQueryWithValues(
        std::string("UPDATE docDocumentCFDStamping SET Owner = ?, LeaseUntil = ?") + kStampKeyBound + " AND Owner = ?",
        KeyValues({Variant(me), Variant(static_cast<double>(lease))}, key, {Variant(owner)}));
    return changed == 1 ? std::string() : HeldElsewhereText(key);
}

// Runs `body` in one write transaction of the host's connection (synced when
// asked); an error rolls it back and reaches the caller.
template <class Body>
auto InStampTransaction(bool synced, Body body) {
    auto data = RequireQuindleLib()->DataLayer();
    ConnectionRef cn = data->cn();
    cn->BeginWriteTrans(synced);
    try {
        auto result = body(*data);
        cn->CommitTrans();
        return result;
    } catch (...) {
        try {
            cn->RollbackTrans();
        } catch (...) {
        }
        throw;
    }
}

std::string TakeStampKeys(const std::vector<StampKey>& keys, bool receipt) {
    std::vector<StampKey> wanted;
    for (const auto& key : keys)
        if (!FindHeldStampKey(key)) wanted.push_back(key);
    if (!wanted.empty()) {
        std::vector<StampKey> longLeases;
        try {
            InStampTransaction(false, [&](IDataLayer& data) {
                for (const auto& key : wanted) {
                    std::string text = TakeStampKey(data, key, &longLeases);
                    // All or none: the transaction is rolled back.
                    if (!text.empty()) throw ComError(0, text, "StampClaim");
                }
                return 0;
            });
        } catch (...) {
            // The leases held to the longest stay so: the roll-back took that too.
            try {
                if (!longLeases.empty())
                    InStampTransaction(false, [&](IDataLayer& data) {
                        for (const auto& key : longLeases) HoldStampLeaseToLongest(data, key);
                        return 0;
                    });
            } catch (const std::exception&) {
            }
            throw;
        }
    }
    for (const auto& key : keys) {
        HeldStampKey* held = FindHeldStampKey(key);
        if (!held) held = &AddHeldStampKey(key);
        if (receipt) held->receipt = keys;
        ForgetLostStampKey(key);
    }
    return {};
}

std::string TakeStampKeysOrSay(const std::vector<StampKey>& keys, bool receipt) {
    try {
        return TakeStampKeys(keys, receipt);
    } catch (const ComError& e) {
        for (const auto& key : keys)
            if (!FindHeldStampKey(key) &&
                std::find(tLostStampKeys.begin(), tLostStampKeys.end(), key) == tLostStampKeys.end())
                tLostStampKeys.push_back(key);
        // A lock another process holds is named as such, in Spanish.
        return NamedDatabaseError(e.Description());
    } catch (const std::exception& e) {
        return std::string("No se pudo tomar el documento para timbrarlo: ") + e.what();
    }
}

} // namespace

std::string StampKey::Name() const {
    // The record as a person knows it, read by its key from the host's row;
    // by its id alone when the host has no such row or cannot be read.
    const bool payment = financialOperationId > 0;
    const int32_t id = payment ? financialOperationId : documentId;
    std::string name;
    try {
        auto data = RequireQuindleLib()->DataLayer();
        RecordsetRef rs = data->GetRecordset(
            payment ? "SELECT FolioPrefix, DocumentNumber AS Number FROM docFinancialOperation WHERE "
                      "FinancialOperationID = " + std::to_string(id)
                    : "SELECT FolioPrefix, Folio AS Number, DocumentTypeID FROM docDocument WHERE DocumentID = " +
                          std::to_string(id));
        if (!rs->Eof()) {
            const int32_t type = payment ? 31 : static_cast<int32_t>(CLng(rs->Value("DocumentTypeID")));
            const std::string number = Trim(Str(rs->Value("Number")));
            name = DocumentName(DocumentKindName(type, DocumentNameTable::Cfdi33And40),
                                number.empty() ? std::string() : Str(rs->Value("FolioPrefix")), number, id);
        }
        data->Dispose(rs);
    } catch (const std::exception&) {
        name.clear();
    }
    if (!name.empty()) return name;
    return payment ? "el cobro ID" + std::to_string(id) : "el documento ID" + std::to_string(id);
}

std::string StampKey::SentenceName() const {
    std::string name = Name();
    if (name.rfind("el ", 0) == 0) name[0] = 'E';
    return name;
}

std::string HeldElsewhereText(const StampKey& key) {
    return key.SentenceName() + " est\xC3\xA1 en proceso en otra ejecuci\xC3\xB3n; no se envi\xC3\xB3 a timbrar en esta";
}

void SetStampStepHook(StampStepHook hook) { gStampStepHook = hook; }

void StampStep(const char* step) {
    if (StampStepHook hook = gStampStepHook.load()) hook(step);
    // Read once: "name" or "name:N", and "/TERM" after it for a SIGTERM
    // (a stop the run hears) instead of a kill.
    static bool terminate = false;
    static const std::pair<std::string, long> target = [] {
        const char* env = TestHooksAsked() ? std::getenv("FISCORA_STAMP_KILL_AT") : nullptr;
        std::string text = env ? env : "";
        if (const std::size_t slash = text.find("/TERM"); slash != std::string::npos) {
            terminate = true;
            text.resize(slash);
        }
        long nth = 1;
        if (const std::size_t colon = text.find(':'); colon != std::string::npos) {
            nth = std::max(1L, std::atol(text.c_str() + colon + 1));
            text.resize(colon);
        }
        return std::make_pair(text, nth);
    }();
    if (target.first.empty() || target.first != step) return;
    static std::atomic<long> reached{0};
    if (++reached == target.second) std::raise(terminate ? SIGTERM : SIGKILL);
}

std::string StampClaim::Take(const std::vector<StampKey>& keys) { return TakeStampKeysOrSay(keys, false); }

std::string StampClaim::TakeReceipt(const std::vector<StampKey>& payments) {
    std::string held = TakeStampKeysOrSay(payments, true);
    // A receipt's payments are taken here; the exchange's hold then finds
    // them held and takes nothing.
    if (held.empty()) StampStep("claim");
    return held;
}

bool StampClaim::Held(const StampKey& key) { return FindHeldStampKey(key) != nullptr; }

bool StampClaim::LostHere(const StampKey& key) {
    return std::find(tLostStampKeys.begin(), tLostStampKeys.end(), key) != tLostStampKeys.end();
}

void StampClaim::Release(const std::vector<StampKey>& keys) {
    std::vector<std::pair<StampKey, int>> held;
    // Marked with a group and never sent: the mark is undone as it is let go.
    std::vector<HeldStampKey> unsent;
    for (const auto& key : keys)
        if (HeldStampKey* h = FindHeldStampKey(key)) {
            held.emplace_back(key, h->settled);
            if (h->groupMarked) unsent.push_back(std::move(*h));
        }
    for (const auto& entry : held)
        tHeldStampKeys.erase(std::remove_if(tHeldStampKeys.begin(), tHeldStampKeys.end(),
                                            [&](const HeldStampKey& h) { return h.key == entry.first; }),
                             tHeldStampKeys.end());
    if (held.empty()) return;
    // A hold that cannot be let go (the database is gone) ends with the run:
    // its process is then over, and the next run takes the key over.
    try {
        auto data = RequireQuindleLib()->DataLayer();
        const CommitTogether together(data->cn());
        for (const auto& h : unsent) {
            ForgetTextOut(h.key);
            data->ExecuteNonQueryWithValues(
                "UPDATE docDocumentCFDStamping SET State = ?, SealedXml = NULL, Sends = ?, ReceiptPayments = NULL" +
                    StampKeyWhere(h.key) + " AND Owner = ? AND State = 1 AND SealedXml = ?",
                {Variant(int32_t{h.groupStateBefore}), Variant(static_cast<int32_t>(h.groupSendsBefore)),
                 Variant(ThisStampOwner()), Variant(h.groupText)});
            RestoreStampRow(*data, h.key, h.groupText, h.groupRowBefore);
        }
        for (const auto& [key, settled] : held) {
            if (settled < 0)
                data->ExecuteNonQueryWithValues(
                    std::string("UPDATE docDocumentCFDStamping SET Owner = '', LeaseUntil = 0") + kStampKeyBound +
                        " AND Owner = ?",
                    KeyValues({}, key, {Variant(ThisStampOwner())}));
            else
                data->ExecuteNonQueryWithValues(
                    std::string("UPDATE docDocumentCFDStamping SET Owner = '', LeaseUntil = 0, State = ?, SealedXml = "
                                "NULL, Sends = 0, ReceiptPayments = NULL") +
                        kStampKeyBound + " AND Owner = ?",
                    KeyValues({Variant(int32_t{settled})}, key, {Variant(ThisStampOwner())}));
        }
    } catch (const std::exception&) {
    }
}

StampSendRecord StampClaim::Record(const StampKey& key) {
    StampSendRecord record;
    // Answered in this run, its settling not written yet.
    if (const HeldStampKey* held = FindHeldStampKey(key); held && held->settled >= 0) return record;
    auto data = RequireQuindleLib()->DataLayer();
    RecordsetRef rs =
        data->GetRecordset("SELECT State, SealedXml, Sends, ReceiptPayments FROM docDocumentCFDStamping" +
                           StampKeyWhere(key));
    const bool exists = !rs->Eof();
    if (exists && CLng(rs->Value("State")) == 1) {
        record.sealedXml = Str(rs->Value("SealedXml"));
        record.sends = CLng(rs->Value("Sends"));
        record.awaiting = !record.sealedXml.empty();
        // Written by this program as a list of numbers; anything else is passed over.
        for (const std::string& id : Split(Str(rs->Value("ReceiptPayments")), ","))
            if (!id.empty() && id.size() < 10 && id.find_first_not_of("0123456789") == std::string::npos)
                record.receiptPayments.push_back(static_cast<int32_t>(std::stol(id)));
    }
    data->Dispose(rs);
    if (!exists) {
        record.sealedXml = LegacySentText(*data, key);
        record.awaiting = !record.sealedXml.empty();
        record.sends = record.awaiting ? 1 : 0;
    }
    return record;
}

long StampClaim::MarkSending(const StampKey& key, const std::string& sealedXml,
                             const std::function<void()>& alsoWrite) {
    HeldStampKey* held = FindHeldStampKey(key);
    if (!held) RaiseError(5, HeldElsewhereText(key), "StampClaim");
    // Recorded with its group, synced before the group's first send.
    if (held->groupMarked && held->groupText == sealedXml) {
        // The send is counted now, as its own request may leave: a kill
        // leaves the group's members that never went out counted as never
        // sent. The count is not synced (the group's mark was): after a power
        // cut it may be lost, and the next run asks the service what it holds
        // for every text that awaits an answer, counted or not.
        const bool renew = StampClockSeconds() - held->groupMarkedAt > kClaimLeaseSeconds / 2;
        InStampTransaction(renew, [&](IDataLayer& data) {
            // A group whose documents took long (mails, prints) renews the
            // hold too: a run on another machine may take a hold whose lease
            // ran out.
            const long changed =
                renew ? data.ExecuteNonQueryWithValues(
                            std::string("UPDATE docDocumentCFDStamping SET Sends = Sends + 1, LeaseUntil = ?") +
                                kStampKeyBound + " AND Owner = ? AND State = 1 AND SealedXml = ?",
                            KeyValues({Variant(static_cast<double>(StampClockSeconds() + kClaimLeaseSeconds))}, key,
                                      {Variant(ThisStampOwner()), Variant(sealedXml)}))
                      : data.ExecuteNonQueryWithValues(
                            std::string("UPDATE docDocumentCFDStamping SET Sends = Sends + 1") + kStampKeyBound +
                                " AND Owner = ? AND State = 1 AND SealedXml = ?",
                            KeyValues({}, key, {Variant(ThisStampOwner()), Variant(sealedXml)}));
            if (changed != 1) RaiseError(5, HeldElsewhereText(key), "StampClaim");
            return 0;
        });
        held->groupMarked = false;
        held->groupRowBefore = {};
        NoteTextOut(key);
        StampStep("mark");
        return held->groupSendsBefore;
    }
    // A settling not yet written goes first (a new issue after an answer).
    std::vector<std::pair<StampKey, int>> settle;
    for (auto& h : tHeldStampKeys)
        if (h.settled >= 0) settle.emplace_back(h.key, std::exchange(h.settled, -1));
    std::vector<StampKey> keys = held->receipt.empty() ? std::vector<StampKey>{key} : held->receipt;
    std::string payments;
    if (!held->receipt.empty())
        for (const auto& k : held->receipt)
            payments += (payments.empty() ? "" : ",") + std::to_string(k.financialOperationId);
    const long long lease = StampClockSeconds() + kClaimLeaseSeconds;
    const long before = InStampTransaction(true, [&](IDataLayer& data) {
        for (const auto& [k, state] : settle)
            data.ExecuteNonQueryWithValues(
                "UPDATE docDocumentCFDStamping SET State = ?, SealedXml = NULL, Sends = 0, ReceiptPayments = NULL" +
                    StampKeyWhere(k),
                {Variant(int32_t{state})});
        long sendsBefore = 0;
        {
            RecordsetRef rs = data.GetRecordset("SELECT Sends FROM docDocumentCFDStamping" + StampKeyWhere(key) +
                                                " AND State = 1");
            if (!rs->Eof()) sendsBefore = CLng(rs->Value("Sends"));
            data.Dispose(rs);
        }
        for (const auto& k : keys) {
            // Held by this thread, and no other text awaits its answer.
            const long changed = data.ExecuteNonQueryWithValues(
                "UPDATE docDocumentCFDStamping SET State = 1, SealedXml = ?, Sends = Sends + 1, LeaseUntil = ?, "
                "ReceiptPayments = ?" +
                    StampKeyWhere(k) + " AND Owner = ? AND (State <> 1 OR SealedXml = ?)",
                {Variant(sealedXml), Variant(static_cast<double>(lease)),
                 payments.empty() ? Variant::Null() : Variant(payments), Variant(ThisStampOwner()),
                 Variant(sealedXml)});
            if (changed != 1)
                RaiseError(5,
                           k.Name() + " espera la respuesta de otro XML sellado que se envi\xC3\xB3 antes; no se "
                                      "envi\xC3\xB3 otro",
                           "StampClaim");
        }
        if (alsoWrite) alsoWrite();
        return sendsBefore;
    });
    for (const auto& k : keys) NoteTextOut(k);
    StampStep("mark");
    return before;
}

bool StampClaim::TextsOutHere() {
    std::lock_guard<std::mutex> lock(gTextsOutMutex);
    return !gTextsOut.empty();
}

std::vector<bool> StampClaim::MarkGroupSending(const std::vector<GroupSend>& group) {
    std::vector<bool> marked(group.size(), false);
    if (group.empty()) return marked;
    struct Taken {
        std::size_t index;
        long sendsBefore;
        int stateBefore;
        StampRowBefore rowBefore;
        bool wasHeld;
    };
    std::vector<Taken> taken;
    const long long lease = StampClockSeconds() + kClaimLeaseSeconds;
    try {
        InStampTransaction(true, [&](IDataLayer& data) {
            for (std::size_t i = 0; i < group.size(); ++i) {
                const GroupSend& g = group[i];
                const bool wasHeld = FindHeldStampKey(g.key) != nullptr;
                if (!wasHeld && !TakeStampKey(data, g.key).empty()) continue;  // another run's
                // Stamped by now (another run, since the batch loaded it):
                // the exchange takes the stamp from the row.
                if (StampRowRecordsStamp(data, g.key)) {
                    if (!wasHeld) taken.push_back({i, 0, 0, {}, false});
                    continue;
                }
                int stateBefore = 0;
                long sendsBefore = 0;
                {
                    RecordsetRef rs = data.GetRecordset("SELECT State, Sends FROM docDocumentCFDStamping" +
                                                        StampKeyWhere(g.key));
                    if (!rs->Eof()) {
                        stateBefore = static_cast<int>(CLng(rs->Value("State")));
                        sendsBefore = CLng(rs->Value("Sends"));
                    }
                    data.Dispose(rs);
                }
                // Only a document no sent text awaits: one that awaits goes
                // its own road with that text.
                if (stateBefore == 1) {
                    if (!wasHeld) taken.push_back({i, 0, 0, {}, false});
                    continue;
                }
                // Marked, not counted: each member counts its send as its
                // own request may leave (MarkSending).
                const long changed = data.ExecuteNonQueryWithValues(
                    std::string("UPDATE docDocumentCFDStamping SET State = 1, SealedXml = ?, LeaseUntil = ?, "
                                "ReceiptPayments = NULL") +
                        kStampKeyBound + " AND Owner = ? AND State <> 1",
                    KeyValues({Variant(g.sealedXml), Variant(static_cast<double>(lease))}, g.key,
                              {Variant(ThisStampOwner())}));
                if (changed != 1) {
                    if (!wasHeld) taken.push_back({i, 0, 0, {}, false});
                    continue;
                }
                taken.push_back({i, sendsBefore, stateBefore, MarkStampRowSent(data, g.key, g.sealedXml), wasHeld});
                marked[i] = true;
            }
            return 0;
        });
    } catch (const std::exception&) {
        // Nothing of the group was recorded: each document goes its own road.
        return std::vector<bool>(group.size(), false);
    }
    for (const Taken& t : taken) {
        const GroupSend& g = group[t.index];
        HeldStampKey* held = FindHeldStampKey(g.key);
        if (!held) {
            held = &AddHeldStampKey(g.key);
            ForgetLostStampKey(g.key);
        }
        if (marked[t.index]) {
            NoteTextOut(g.key);
            held->groupMarked = true;
            held->groupMarkedAt = StampClockSeconds();
            held->groupText = g.sealedXml;
            held->groupSendsBefore = t.sendsBefore;
            held->groupStateBefore = t.stateBefore;
            held->groupRowBefore = t.rowBefore;
        }
    }
    for (const Taken& t : taken)
        if (!t.wasHeld) StampStep("claim");
    return marked;
}

bool StampClaim::GroupMarked(const StampKey& key) {
    const HeldStampKey* held = FindHeldStampKey(key);
    return held && held->groupMarked;
}

void StampClaim::Settle(const StampKey& key, bool stamped) {
    // A text answered without a stamp frees every payment of its receipt; a
    // stamp frees each payment only once its row records it (the driver's
    // save), so a run stopped before that leaves the others to be sent again
    // and answered with the same stamp.
    std::vector<StampKey> keys{key};
    if (const HeldStampKey* held = FindHeldStampKey(key); held && !stamped && !held->receipt.empty())
        keys = held->receipt;
    for (const auto& k : keys) ForgetTextOut(k);
    auto data = RequireQuindleLib()->DataLayer();
    for (const auto& k : keys) {
        // A key this thread holds is settled as it is let go.
        if (HeldStampKey* held = FindHeldStampKey(k)) {
            held->settled = stamped ? 3 : 0;
            continue;
        }
        data->ExecuteNonQueryWithValues(
            "UPDATE docDocumentCFDStamping SET State = ?, SealedXml = NULL, Sends = 0, ReceiptPayments = NULL" +
                StampKeyWhere(k),
            {Variant(int32_t{stamped ? 3 : 0})});
    }
}

bool StampClaim::SettleRecorded(const StampKey& key) {
    if (key.documentId <= 0 && key.financialOperationId <= 0) return false;
    // Settled already in this run, its write waiting for the let-go.
    if (const HeldStampKey* held = FindHeldStampKey(key); held && held->settled >= 0) return false;
    auto data = RequireQuindleLib()->DataLayer();
    RecordsetRef rs = data->GetRecordset("SELECT State, SealedXml, Owner, LeaseUntil FROM docDocumentCFDStamping" +
                                         StampKeyWhere(key));
    const bool awaiting = !rs->Eof() && CLng(rs->Value("State")) == 1;
    const std::string text = awaiting ? Str(rs->Value("SealedXml")) : std::string();
    const std::string owner = awaiting ? Str(rs->Value("Owner")) : std::string();
    const Variant leaseUntil = awaiting ? rs->Value("LeaseUntil") : Variant::Null();
    data->Dispose(rs);
    if (!awaiting) return false;
    const bool mine = owner == ThisStampOwner();
    if (!owner.empty() && !mine && !StampOwnerIsOver(owner, leaseUntil)) return false;
    // The row's stamp is the awaited text's: the seal it records is that
    // text's (a row without the seal recorded is taken by its stamp alone).
    rs = data->GetRecordset(StampRowQuery(key.documentId, key.financialOperationId,
                                          "CFDStatusID, CFDIFolioFiscal, CFDSello"));
    bool recorded = false;
    if (!rs->Eof() && CLng(rs->Value("CFDStatusID")) == 3 && !Trim(Str(rs->Value("CFDIFolioFiscal"))).empty()) {
        const std::string rowSeal = Trim(Str(rs->Value("CFDSello")));
        const std::string seal = StampTextSeal(text);
        recorded = rowSeal.empty() || seal.empty() || rowSeal == Trim(seal);
    }
    data->Dispose(rs);
    if (!recorded) return false;
    // The compare-and-set on the owner read: a run that took it since keeps it.
    const long changed = data->ExecuteNonQueryWithValues(
        "UPDATE docDocumentCFDStamping SET State = 3, SealedXml = NULL, Sends = 0, ReceiptPayments = NULL, Owner = ?, "
        "LeaseUntil = ?" +
            StampKeyWhere(key) + " AND State = 1 AND Owner = ?",
        {Variant(mine ? owner : std::string()), mine ? leaseUntil : Variant(0.0), Variant(owner)});
    return changed == 1;
}

namespace {

std::vector<StampClaim::Awaiting> AwaitingWhere(const std::string& where, bool awaitingOnly = true) {
    std::vector<StampClaim::Awaiting> list;
    auto data = RequireQuindleLib()->DataLayer();
    RecordsetRef rs = data->GetRecordset(
        "SELECT DocumentID, FinancialOperationID, SealedXml, Sends, Owner, LeaseUntil FROM docDocumentCFDStamping" +
        where);
    while (!rs->Eof()) {
        StampClaim::Awaiting a;
        a.key = StampKey::Of(static_cast<int32_t>(CLng(rs->Value("DocumentID"))),
                             static_cast<int32_t>(CLng(rs->Value("FinancialOperationID"))));
        a.sealedXml = Str(rs->Value("SealedXml"));
        a.sends = CLng(rs->Value("Sends"));
        const std::string owner = Str(rs->Value("Owner"));
        const Variant lease = rs->Value("LeaseUntil");
        a.leaseUntil = std::max(0LL, HeldStampLeaseEnd(lease));
        if (!owner.empty() && !StampOwnerIsOver(owner, lease)) a.heldBy = owner;
        if (!a.sealedXml.empty() || !awaitingOnly) list.push_back(std::move(a));
        rs->MoveNext();
    }
    data->Dispose(rs);
    return list;
}

} // namespace

std::vector<StampClaim::Awaiting> StampClaim::AwaitingAnswer() {
    // The partial index on State = 1 keeps this read to the awaiting records.
    return AwaitingWhere(" WHERE State = 1 ORDER BY FinancialOperationID, DocumentID");
}

std::optional<StampClaim::Awaiting> StampClaim::HeldElsewhere(const StampKey& key) {
    if (FindHeldStampKey(key)) return std::nullopt;
    auto list = AwaitingWhere(StampKeyWhere(key), false);
    if (list.empty() || list.front().heldBy.empty() || list.front().heldBy == ThisStampOwner()) return std::nullopt;
    return std::move(list.front());
}

std::optional<StampClaim::Awaiting> StampClaim::AwaitingOf(const StampKey& key) {
    auto list = AwaitingWhere(StampKeyWhere(key) + " AND State = 1");
    if (list.empty()) return std::nullopt;
    return std::move(list.front());
}

StampClaim::Scope::Scope() { ++tStampScopeDepth; }

StampClaim::Scope::~Scope() {
    // An outer scope keeps what an inner one took: the outermost lets go.
    --tStampScopeDepth;
    std::vector<StampKey> mine;
    for (auto& held : tHeldStampKeys) {
        if (held.scope <= tStampScopeDepth) continue;
        if (tStampScopeDepth > 0)
            held.scope = tStampScopeDepth;
        else
            mine.push_back(held.key);
    }
    Release(mine);
}

namespace {
// The key of the record transaction under way on this thread (OwnedInRecord).
thread_local std::optional<StampKey> tOwnedInRecord;
} // namespace

StampClaim::OwnedInRecord::OwnedInRecord(const StampKey& key) : before_(std::exchange(tOwnedInRecord, key)) {}

StampClaim::OwnedInRecord::~OwnedInRecord() { tOwnedInRecord = before_; }

bool StampClaim::RecordingStampOf(const StampKey& key) { return tOwnedInRecord && *tOwnedInRecord == key; }

bool StampClaim::StillOwns(const StampKey& key) {
    if (!FindHeldStampKey(key)) return !LostHere(key);
    if (tOwnedInRecord && *tOwnedInRecord == key) return true;
    auto data = RequireQuindleLib()->DataLayer();
    RecordsetRef rs = data->GetRecordset("SELECT Owner FROM docDocumentCFDStamping" + StampKeyWhere(key));
    const bool owns = !rs->Eof() && Str(rs->Value("Owner")) == ThisStampOwner();
    data->Dispose(rs);
    if (owns) return true;
    tHeldStampKeys.erase(std::remove_if(tHeldStampKeys.begin(), tHeldStampKeys.end(),
                                        [&](const HeldStampKey& h) { return h.key == key; }),
                         tHeldStampKeys.end());
    if (!LostHere(key)) tLostStampKeys.push_back(key);
    return false;
}

void StampClaim::KeepAnswer(const StampKey& key, const std::string& sealedXml, const ForeignBytes& answer) {
    if (!FindHeldStampKey(key) || answer.Empty()) return;
    try {
        InStampTransaction(true, [&](IDataLayer& data) {
            data.ExecuteNonQueryWithValues("UPDATE docDocumentCFDStamping SET KeptAnswer = ?" + StampKeyWhere(key) +
                                               " AND Owner = ? AND State = 1 AND SealedXml = ?",
                                           {Variant(std::string(answer.BytesToParse())), Variant(ThisStampOwner()),
                                            Variant(sealedXml)});
            return 0;
        });
    } catch (const std::exception&) {
    }
}

ForeignBytes StampClaim::KeptAnswer(const StampKey& key, const std::string& sealedXml) {
    ForeignBytes answer;
    try {
        auto data = RequireQuindleLib()->DataLayer();
        RecordsetRef rs = data->GetRecordset("SELECT KeptAnswer, SealedXml FROM docDocumentCFDStamping" +
                                             StampKeyWhere(key) + " AND State = 1");
        if (!rs->Eof() && Str(rs->Value("SealedXml")) == sealedXml) answer = ForeignBytes::Received(Str(rs->Value("KeptAnswer")));
        data->Dispose(rs);
    } catch (const std::exception&) {
        // A table without the column keeps none.
    }
    return answer;
}

void StampClaim::ForgetKeptAnswer(const StampKey& key) {
    try {
        RequireQuindleLib()->DataLayer()->ExecuteNonQueryWithValues(
            "UPDATE docDocumentCFDStamping SET KeptAnswer = NULL" + StampKeyWhere(key), {});
    } catch (const std::exception&) {
    }
}

StampClaim::Hold::Hold(const StampKey& key) : key_(key) {
    if (FindHeldStampKey(key)) return;
    refusal_ = Take({key});
    release_ = refusal_.empty() && tStampScopeDepth == 0;
    if (refusal_.empty()) StampStep("claim");
}

StampClaim::Hold::~Hold() {
    if (release_) Release({key_});
}

} // namespace fiscora
