/*
 * Keeps in docDocumentCFD which mails are still owed and which run is busy sending them.
 * CFDMailPending holds the reason a mail is owed, CFDMailClaim the text naming the claimant.
 * MarkMailOwed records a debt; ClaimOwedMail takes the row with a conditional UPDATE, after which
 * the same thread ends with SettleOwedMail or GiveBackOwedMail, since both look for that thread's
 * own claim text. A claim whose holder is gone can be taken over. The columns are looked up on
 * each call, and a database without them is left alone.
 */
#include "core/OwedMail.h"

#include "core/OutputSupport.h"
#include "platform/db/Recordset.h"
#include "platform/db/Sql.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"

#include <atomic>
#include <ctime>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace fiscora::output {

namespace {

// A claim of another machine's run is honoured this long.
constexpr long kForeignClaimSeconds = 6 * 3600;

// A positive financialOperationId wins over the document id: (12, 0) gives "DocumentID = 12 AND
// FinancialOperationID = 0", while (12, 7) gives "FinancialOperationID = 7 AND DocumentID = 0".
// Callers first turn away the case where neither id is positive.
std::string OwedMailRowKey(int32_t documentId, int32_t financialOperationId) {
    return financialOperationId > 0
               ? "FinancialOperationID = " + std::to_string(financialOperationId) + " AND DocumentID = 0"
               : "DocumentID = " + std::to_string(documentId) + " AND FinancialOperationID = 0";
}

// The mark column can exist without the claim column; the statements below then leave the claim
// out.
struct OwedMailColumns {
    bool mark = false;
    bool claim = false;
};

OwedMailColumns OwedMailColumnsOf(IDataLayer& data) {
    // The condition is never true, so no row is fetched, yet the recordset still carries the field
    // list.
    RecordsetRef rs = data.GetRecordset("SELECT * FROM docDocumentCFD WHERE 1 = 0");
    OwedMailColumns c{rs->HasField("CFDMailPending"), rs->HasField("CFDMailClaim")};
    data.Dispose(rs);
    return c;
}

// When a process started (the clock ticks since boot of /proc's "stat"),
// -1 when it cannot be read.
long long OwedMailProcessStart(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold spaces or a ")", so counting
    // fields is only reliable after the last one.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // After the name: state is field 3, the start time field 22.
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field)) return -1;
    try {
        return std::stoll(field);
    } catch (...) {
        return -1;
    }
}

std::string OwedMailMachine() {
    char name[256] = {0};
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return "localhost";
    std::string text(name);
    // The claimant text is split at "/", so a slash in the name would change the number of parts.
    for (char& c : text)
        if (c == '/') c = '-';
    return text;
}

} // namespace

// Builds machine/pid/process start/thread number/time, for example "host/812/55021/2/1700000000".
// The text is made once per thread, at its first call, and stays the same until the thread ends;
// settling and giving back depend on that.
std::string OwedMailClaimant() {
    static const std::string process = OwedMailMachine() + "/" + std::to_string(::getpid()) + "/" +
                                       std::to_string(OwedMailProcessStart(::getpid()));
    static std::atomic<int> threads{0};
    thread_local const std::string me =
        process + "/" + std::to_string(++threads) + "/" + std::to_string(static_cast<long long>(std::time(nullptr)));
    return me;
}

// A text that does not have five parts or whose numbers cannot be read counts as gone, so a
// damaged claim cannot block a mail for good.
bool OwedMailClaimantGone(const std::string& claimant) {
    const std::vector<std::string> parts = Split(claimant, "/");
    if (parts.size() != 5) return true;
    try {
        const long pid = std::stol(parts[1]);
        const long long start = std::stoll(parts[2]);
        const long long since = std::stoll(parts[4]);
        // Processes of another machine cannot be looked up here, so only age decides: at 21600
        // seconds the claim still holds, at 21601 it is gone.
        if (parts[0] != OwedMailMachine())
            return static_cast<long long>(std::time(nullptr)) - since > kForeignClaimSeconds;
        // The claim belongs to a thread of this very process, which is running.
        if (pid == ::getpid()) return false;
        if (IsProcessGone(pid)) return true;
        const long long now = OwedMailProcessStart(pid);
        // The pid may have been given to a new process; a different start time shows that. When
        // either time is unknown (-1) the claimant is taken to be alive.
        return start >= 0 && now >= 0 && now != start;
    } catch (...) {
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
    // When no row matches, both outputs keep their former values.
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
    if (onlyOwed && pending.IsNull()) return OwedMailClaim::NotOwed;
    const std::string me = OwedMailClaimant();
    // A thread may claim again what it already holds, and a claim whose holder is gone is passed
    // over.
    if (!held.empty() && held != me && !OwedMailClaimantGone(held)) {
        if (holder) *holder = held;
        return OwedMailClaim::Elsewhere;
    }
    // With an empty mark the column is set to itself, so the stored reason survives the claim.
    std::string set = "CFDMailPending = " + (mark.empty() ? std::string("CFDMailPending") : SqlQuote(mark));
    std::string condition = " WHERE " + OwedMailRowKey(documentId, financialOperationId) + " AND CFDStatusID = 3";
    if (columns.claim) {
        set += ", CFDMailClaim = " + SqlQuote(me);
        // The UPDATE matches only if the claim is still the one read above. If two runs both read
        // NULL, the first writes its name and the second then changes 0 rows.
        condition += held.empty() ? " AND CFDMailClaim IS NULL" : " AND CFDMailClaim = " + SqlQuote(held);
    }
    if (onlyOwed) condition += " AND CFDMailPending IS NOT NULL";
    if (data.ExecuteNonQuery("UPDATE docDocumentCFD SET " + set + condition) > 0) return OwedMailClaim::Taken;
    // Another run was quicker: it sent the mail, or holds it now.
    if (!read(pending, held)) return OwedMailClaim::NoRow;
    if (onlyOwed && pending.IsNull()) return OwedMailClaim::NotOwed;
    if (holder) *holder = held;
    return OwedMailClaim::Elsewhere;
}

// An empty `why` clears the debt; any other text keeps the mail owed with that reason. Either way
// the claim is released. With the claim column present, a run whose claim was taken over in the
// meantime changes nothing.
void SettleOwedMail(IDataLayer& data, int32_t documentId, int32_t financialOperationId, const std::string& why) {
    if (documentId <= 0 && financialOperationId <= 0) return;
    const OwedMailColumns columns = OwedMailColumnsOf(data);
    if (!columns.mark) return;
    std::string sql = "UPDATE docDocumentCFD SET CFDMailPending = " + (why.empty() ? std::string("NULL") : SqlQuote(why));
    if (columns.claim) sql += ", CFDMailClaim = NULL";
    sql += " WHERE " + OwedMailRowKey(documentId, financialOperationId) + " AND CFDStatusID = 3";
    if (columns.claim) sql += " AND CFDMailClaim = " + SqlQuote(OwedMailClaimant());
    data.ExecuteNonQuery(sql);
}

// Releases the claim and leaves CFDMailPending as it is. CFDStatusID is not part of the condition,
// so the claim is released even if the status has changed since.
void GiveBackOwedMail(IDataLayer& data, int32_t documentId, int32_t financialOperationId) {
    if (documentId <= 0 && financialOperationId <= 0) return;
    if (!OwedMailColumnsOf(data).claim) return;
    data.ExecuteNonQuery("UPDATE docDocumentCFD SET CFDMailClaim = NULL WHERE " +
                         OwedMailRowKey(documentId, financialOperationId) +
                         " AND CFDMailClaim = " + SqlQuote(OwedMailClaimant()));
}

// Writes only where no reason stands yet, so the first one is kept, and leaves a row alone while a
// claim is on it.
void MarkMailOwed(IDataLayer& data, int32_t documentId, int32_t financialOperationId, const std::string& why) {
    if (documentId <= 0 && financialOperationId <= 0) return;
    const OwedMailColumns columns = OwedMailColumnsOf(data);
    if (!columns.mark) return;
    data.ExecuteNonQuery("UPDATE docDocumentCFD SET CFDMailPending = " + SqlQuote(why) + " WHERE " +
                         OwedMailRowKey(documentId, financialOperationId) +
                         " AND CFDStatusID = 3 AND CFDMailPending IS NULL" +
                         (columns.claim ? " AND CFDMailClaim IS NULL" : ""));
}

} // namespace fiscora::output
