/*
 * Keeps on a stamped document's row why its mail is still owed and which thread is sending it.
 * ClaimOwedMail reads both values, then writes with a condition on the claim it read, so the
 * database picks one winner. SettleOwedMail and GiveBackOwedMail match on the caller's own name
 * and so must run on the thread that claimed. MarkMailOwed and ForgetOwedMail take no claim and
 * leave held rows alone. Each of the five probes the table's columns before it writes, because a
 * host database may lack them.
 */
#include "core/output/OwedMail.h"

#include "core/common/CfdRowKey.h"
#include "core/common/RunSecrets.h"
#include "core/output/OutputSupport.h"
#include "platform/db/Recordset.h"
#include "platform/db/Sql.h"
#include "platform/runtime/RunIdentity.h"
#include "platform/runtime/Strings.h"

#include <atomic>
#include <ctime>

namespace fiscora::output {

namespace {

// A claim of another machine's run is honoured this long.
constexpr long kForeignClaimSeconds = 6 * 3600;
// How far another machine's clock may run ahead of this one's.
constexpr long kForeignClaimSkewSeconds = 120;

std::string OwedMailRowKey(int32_t documentId, int32_t financialOperationId) {
    return OwnCfdRowWhere(documentId, financialOperationId);
}

struct OwedMailColumns {
    bool mark = false;
    bool claim = false;
};

OwedMailColumns OwedMailColumnsOf(IDataLayer& data) {
    // The impossible condition returns no rows but still the field list, so the probe reads no
    // data.
    RecordsetRef rs = data.GetRecordset("SELECT * FROM docDocumentCFD WHERE 1 = 0");
    OwedMailColumns c{rs->HasField("CFDMailPending"), rs->HasField("CFDMailClaim")};
    data.Dispose(rs);
    return c;
}

std::atomic<OwedMailClaimReadHook> gClaimReadHook{nullptr};

} // namespace

void SetOwedMailClaimReadHook(OwedMailClaimReadHook hook) { gClaimReadHook = hook; }

std::string OwedMailClaimant() {
    // Shared by the whole process: two threads of one run get different numbers and so compete
    // like strangers.
    static std::atomic<int> threads{0};
    // Built once per thread, as in RUN#1@1700000000. A name built anew at each call would carry a
    // new number and time, and the equality tests in SettleOwedMail and GiveBackOwedMail would no
    // longer match the stored claim.
    thread_local const std::string me = ThisRunId() + "#" + std::to_string(++threads) + "@" +
                                        std::to_string(static_cast<long long>(std::time(nullptr)));
    return me;
}

bool OwedMailClaimantGone(const std::string& claimant) {
    const std::size_t hash = claimant.find('#'), at = claimant.rfind('@');
    // OwedMailClaimant writes both separators in this order, so text without them is not its work
    // and must not block the mail.
    if (hash == std::string::npos || at == std::string::npos || at < hash) return true;
    const std::string run = claimant.substr(0, hash);
    if (RunIsGone(run)) return true;
    // A run not provably of this machine, boot and pid namespace cannot be
    // looked at: the claim's age decides.
    if (RunIsProvablyHere(run)) return false;
    try {
        // A claim dated ahead of this clock (beyond another machine's skew)
        // is no claim a run wrote: it holds nothing.
        const long long age = static_cast<long long>(std::time(nullptr)) - std::stoll(claimant.substr(at + 1));
        // With these limits a claim 21600 seconds old still holds and one of 21601 does not; one
        // dated 120 seconds ahead holds, one dated 121 ahead does not.
        return age > kForeignClaimSeconds || age < -kForeignClaimSkewSeconds;
    } catch (...) {
        // std::stoll throws when no number follows the '@' or when it overflows.
        return true;
    }
}

OwedMailClaim ClaimOwedMail(IDataLayer& data, int32_t documentId, int32_t financialOperationId,
                            const std::string& mark, bool onlyOwed, std::string* holder) {
    if (documentId <= 0 && financialOperationId <= 0) return OwedMailClaim::NoRow;
    const OwedMailColumns columns = OwedMailColumnsOf(data);
    if (!columns.mark) return OwedMailClaim::NoRow;
    const std::string where = " FROM docDocumentCFD WHERE " + OwedMailRowKey(documentId, financialOperationId) +
                              " AND CFDStatusID = 3";
    auto read = [&](Variant& pending, std::string& held) {
        RecordsetRef rs =
            data.GetRecordset("SELECT CFDMailPending" + std::string(columns.claim ? ", CFDMailClaim" : "") + where);
        const bool found = !rs->Eof();
        if (found) {
            pending = rs->Value("CFDMailPending");
            held = columns.claim ? AsText(rs->Value("CFDMailClaim")) : std::string();
        }
        data.Dispose(rs);
        return found;
    };
    Variant pending;
    std::string held;
    if (!read(pending, held)) return OwedMailClaim::NoRow;
    if (OwedMailClaimReadHook hook = gClaimReadHook.load()) hook();
    if (onlyOwed && pending.IsNull()) return OwedMailClaim::NotOwed;
    const std::string me = OwedMailClaimant();
    // A claim under this thread's own name passes, so claiming twice is allowed.
    if (!held.empty() && held != me && !OwedMailClaimantGone(held)) {
        if (holder) *holder = held;
        return OwedMailClaim::Elsewhere;
    }
    // Setting the column to itself keeps the mark and leaves the SET list valid when there is no
    // claim column.
    std::string set = "CFDMailPending = " + (mark.empty() ? std::string("CFDMailPending") : SqlQuote(mark));
    std::string condition = " WHERE " + OwedMailRowKey(documentId, financialOperationId) + " AND CFDStatusID = 3";
    if (columns.claim) {
        set += ", CFDMailClaim = " + SqlQuote(me);
        // IS NULL is needed because in SQL an equality with NULL matches no row.
        condition += held.empty() ? " AND CFDMailClaim IS NULL" : " AND CFDMailClaim = " + SqlQuote(held);
    }
    // Tested again in the write: another run may have claimed, sent and settled since the read.
    // Its claim is then NULL again, so a claim read as NULL would still match and the mail would
    // go twice.
    if (onlyOwed) condition += " AND CFDMailPending IS NOT NULL";
    if (data.ExecuteNonQuery("UPDATE docDocumentCFD SET " + set + condition) > 0) return OwedMailClaim::Taken;
    // Another run was quicker: it sent the mail, or holds it now.
    if (!read(pending, held)) return OwedMailClaim::NoRow;
    if (onlyOwed && pending.IsNull()) return OwedMailClaim::NotOwed;
    // The name can be empty here, when the winner has already given its claim back.
    if (holder) *holder = held;
    return OwedMailClaim::Elsewhere;
}

void SettleOwedMail(IDataLayer& data, int32_t documentId, int32_t financialOperationId, const std::string& why) {
    if (documentId <= 0 && financialOperationId <= 0) return;
    const OwedMailColumns columns = OwedMailColumnsOf(data);
    if (!columns.mark) return;
    std::string sql = "UPDATE docDocumentCFD SET CFDMailPending = " + (why.empty() ? std::string("NULL") : SqlQuote(why));
    if (columns.claim) sql += ", CFDMailClaim = NULL";
    sql += " WHERE " + OwedMailRowKey(documentId, financialOperationId) + " AND CFDStatusID = 3";
    // When another run has taken the claim over, this matches nothing and that run's mark stays.
    if (columns.claim) sql += " AND CFDMailClaim = " + SqlQuote(OwedMailClaimant());
    data.ExecuteNonQuery(sql);
}

void GiveBackOwedMail(IDataLayer& data, int32_t documentId, int32_t financialOperationId) {
    if (documentId <= 0 && financialOperationId <= 0) return;
    if (!OwedMailColumnsOf(data).claim) return;
    data.ExecuteNonQuery("UPDATE docDocumentCFD SET CFDMailClaim = NULL WHERE " +
                         OwedMailRowKey(documentId, financialOperationId) +
                         " AND CFDMailClaim = " + SqlQuote(OwedMailClaimant()));
}

void MarkMailOwed(IDataLayer& data, int32_t documentId, int32_t financialOperationId, const std::string& why) {
    if (documentId <= 0 && financialOperationId <= 0) return;
    const OwedMailColumns columns = OwedMailColumnsOf(data);
    if (!columns.mark) return;
    // Only a NULL mark is filled, so an earlier reason survives.
    data.ExecuteNonQuery("UPDATE docDocumentCFD SET CFDMailPending = " + SqlQuote(why) + " WHERE " +
                         OwedMailRowKey(documentId, financialOperationId) +
                         " AND CFDStatusID = 3 AND CFDMailPending IS NULL" +
                         (columns.claim ? " AND CFDMailClaim IS NULL" : ""));
}

void ForgetOwedMail(IDataLayer& data, int32_t documentId, int32_t financialOperationId, const std::string& why) {
    if (documentId <= 0 && financialOperationId <= 0) return;
    const OwedMailColumns columns = OwedMailColumnsOf(data);
    if (!columns.mark) return;
    data.ExecuteNonQuery("UPDATE docDocumentCFD SET CFDMailPending = NULL WHERE " +
                         OwedMailRowKey(documentId, financialOperationId) + " AND CFDMailPending = " + SqlQuote(why) +
                         (columns.claim ? " AND CFDMailClaim IS NULL" : ""));
}

namespace {
// Per thread, so a stamp on one thread never sees what another thread set.
thread_local bool tMailOwedOnRecord = false;
}

void SetMailOwedOnRecord(bool owed) { tMailOwedOnRecord = owed; }
bool MailOwedOnRecord() { return tMailOwedOnRecord; }

} // namespace fiscora::output
