#include "core/cancel/CancelMark.h"

#include "core/cancel/CfdRowWrite.h"
#include "core/common/RunSecrets.h"

#include "platform/db/Sql.h"
#include "platform/runtime/CalendarTm.h"
#include "platform/runtime/RunIdentity.h"
#include "platform/runtime/ServiceDates.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>
#include <time.h>
#include <vector>

namespace fiscora::cancel {

namespace {

// The mark's key: a receipt's by its payment, a document's by itself.
struct CancelMarkKey {
    int32_t documentId = 0;
    int32_t financialOperationId = 0;
    std::string Where(const std::string& uuid) const {
        return "DocumentID = " + std::to_string(documentId) +
               " AND FinancialOperationID = " + std::to_string(financialOperationId) + " AND Uuid = " + SqlQuote(uuid);
    }
};

CancelMarkKey CancelMarkKeyOf(int32_t documentId, int32_t financialOperationId) {
    return financialOperationId > 0 ? CancelMarkKey{0, financialOperationId} : CancelMarkKey{documentId, 0};
}

int64_t MarkFieldNumber(const Variant& v) {
    if (IsNull(v) || !IsNumeric(v)) return 0;
    return static_cast<int64_t>(CDbl(v));
}

// "yyyy-mm-dd hh:nn:ss" with its " -08:00" at `at` of `text`, as the
// earlier builds wrote a departure; zero when it is not there whole. Without
// the offset (the earliest marks) it is read on the local clock.
int64_t EarlierMarkMoment(const std::string& text, std::size_t at) {
    if (text.size() < at + 19) return 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
    const std::string stamp = text.substr(at, 19);
    if (std::sscanf(stamp.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6 || used != 19)
        return 0;
    if (y < 1970 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 ||
        s < 0 || s > 59)
        return 0;
    std::tm tm = CalendarTm(y, mo, d, h, mi, s);
    const std::size_t off = at + 19;
    if (text.size() >= off + 7 && text[off] == ' ' && (text[off + 1] == '+' || text[off + 1] == '-')) {
        int oh = 0, om = 0, ou = 0;
        const std::string words = text.substr(off + 2, 5);
        if (std::sscanf(words.c_str(), "%2d:%2d%n", &oh, &om, &ou) == 2 && ou == 5 && oh <= 14 && om <= 59) {
            const long offset = (oh * 3600L + om * 60L) * (text[off + 1] == '-' ? -1 : 1);
            return static_cast<int64_t>(::timegm(&tm)) - offset;
        }
    }
    const std::time_t local = std::mktime(&tm);
    return local == static_cast<std::time_t>(-1) ? 0 : static_cast<int64_t>(local);
}

constexpr const char* kMarkFields =
    "Reason, Replacement, LeftOn, LeftOnBasis, ServiceMoment, Migrated, RequestId, Bound, CountOffset, "
    "LatestOffset, OffsetBy";

void MarkFromRow(Recordset& rs, CancelMark& mark) {
    mark.reason = Str(rs.Value("Reason"));
    mark.replacement = Str(rs.Value("Replacement"));
    mark.departure.at = MarkFieldNumber(rs.Value("LeftOn"));
    const int64_t basis = MarkFieldNumber(rs.Value("LeftOnBasis"));
    mark.departure.basis = basis == 1   ? RequestDeparture::Basis::Undated
                           : basis == 2 ? RequestDeparture::Basis::Ahead
                                        : RequestDeparture::Basis::Left;
    mark.departure.service = MarkFieldNumber(rs.Value("ServiceMoment"));
    mark.migrated = MarkFieldNumber(rs.Value("Migrated")) != 0;
    mark.departure.request = Str(rs.Value("RequestId"));
    mark.departure.bound = static_cast<long>(MarkFieldNumber(rs.Value("Bound")));
    const Variant offset = rs.Value("CountOffset");
    mark.departure.offsetKnown = !IsNull(offset) && IsNumeric(offset);
    mark.departure.offset = MarkFieldNumber(offset);
    const Variant latest = rs.Value("LatestOffset");
    mark.departure.latestKnown = !IsNull(latest) && IsNumeric(latest);
    mark.departure.latestOffset = MarkFieldNumber(latest);
    mark.offsetBy = Str(rs.Value("OffsetBy"));
}

// The mark's row by `where`; false when there is none.
bool ReadMarkRow(IDataLayer& data, const std::string& where, CancelMark& mark) {
    RecordsetRef rs = data.GetRecordset(std::string("SELECT ") + kMarkFields + ", DocumentID, FinancialOperationID "
                                        "FROM docDocumentCFDCancelMark WHERE " + where);
    const bool found = !rs->Eof();
    if (found) MarkFromRow(*rs, mark);
    data.Dispose(rs);
    return found;
}

bool ReadMarkFields(IHostEngine& engine, const CancelMarkKey& key, const std::string& uuid, CancelMark& mark) {
    auto data = engine.DataLayer();
    if (!ReadMarkRow(*data, key.Where(uuid), mark)) return false;
    const Variant seen = data->DLookup("FirstSeen", "docDocumentCFDCancelSight",
                                       key.Where(uuid) + " AND Workstation = " + SqlQuote(WorkstationClockName()));
    mark.departure.firstSeen = MarkFieldNumber(seen);
    return true;
}

// Whether the row read into `row` is of the request the text `text` names:
// the same id; for a row and a text that carry none, the departure the text
// names (where it names one) is the row's.
bool RowIsOfText(const CancelMark& row, const std::string& text) {
    const std::string id = MarkRequestIdOf(text);
    if (id != row.departure.request) return false;
    if (!id.empty()) return true;
    const RequestDeparture named = MarkFromEarlierText(text, 0).departure;
    if (named.at == 0 || row.departure.at == 0) return true;
    return named.at - row.departure.at <= 1 && row.departure.at - named.at <= 1;
}

// The uptime of this boot in seconds (CLOCK_BOOTTIME: it does not step with
// the wall clock), and the boot it counts in.
int64_t UptimeSeconds() {
    timespec ts{};
    if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
    return static_cast<int64_t>(ts.tv_sec);
}

std::string ThisBoot() {
    const std::string run = ThisRunId();
    const std::size_t a = run.find('|');
    const std::size_t b = a == std::string::npos ? a : run.find('|', a + 1);
    return b == std::string::npos ? std::string() : run.substr(a + 1, b - a - 1);
}

// This workstation's reading of the mark: its first sight noted, or counted
// again from `now` when its clock stepped since its last reading; `stepped`
// says how. Time the machine was off (another boot) is not counted: it
// cannot be told from a step.
void TakeSight(IDataLayer& data, const CancelMarkKey& key, const std::string& uuid, int64_t now, int64_t tolerance,
               std::string& stepped) {
    const std::string me = WorkstationClockName();
    const std::string where = key.Where(uuid) + " AND Workstation = " + SqlQuote(me);
    const std::string boot = ThisBoot();
    const int64_t uptime = UptimeSeconds();
    RecordsetRef rs =
        data.GetRecordset("SELECT FirstSeen, LastSeen, LastBoot, LastUptime FROM docDocumentCFDCancelSight WHERE " + where);
    const bool found = !rs->Eof();
    int64_t first = 0, last = 0, lastUptime = 0;
    std::string lastBoot;
    if (found) {
        first = MarkFieldNumber(rs->Value("FirstSeen"));
        last = MarkFieldNumber(rs->Value("LastSeen"));
        lastBoot = Str(rs->Value("LastBoot"));
        lastUptime = MarkFieldNumber(rs->Value("LastUptime"));
    }
    data.Dispose(rs);
    if (!found) {
        data.ExecuteNonQueryWithValues(
            "INSERT OR IGNORE INTO docDocumentCFDCancelSight (DocumentID, FinancialOperationID, Uuid, Workstation, "
            "FirstSeen, LastSeen, LastBoot, LastUptime) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            {Variant(key.documentId), Variant(key.financialOperationId), Variant(uuid), Variant(me),
             Variant(static_cast<double>(now)), Variant(static_cast<double>(now)), Variant(boot),
             Variant(static_cast<double>(uptime))});
        return;
    }
    int64_t counted = first;
    if (last == 0) {
        // Noted by an earlier build, which kept no reading to check a step by.
        counted = now;
    } else if (first > now + tolerance) {
        stepped = "la hora de este equipo va antes de cuando vio la solicitud por primera vez";
    } else if (last > now + tolerance) {
        stepped = "la hora de este equipo volvió atrás";
    } else if (!boot.empty() && boot == lastBoot && uptime != 0) {
        const int64_t wall = now - last, steady = uptime - lastUptime;
        if (wall - steady > tolerance || steady - wall > tolerance) stepped = "la hora de este equipo saltó";
    } else {
        const int64_t booted = now - uptime;
        if (booted < last - tolerance)
            stepped = "la hora de este equipo volvió atrás";
        else
            counted = first + (booted - last);
    }
    if (!stepped.empty()) counted = now;
    data.ExecuteNonQueryWithValues("UPDATE docDocumentCFDCancelSight SET FirstSeen = ?, LastSeen = ?, LastBoot = ?, "
                                   "LastUptime = ? WHERE " + where + " AND LastSeen = ?",
                                   {Variant(static_cast<double>(counted)), Variant(static_cast<double>(now)),
                                    Variant(boot), Variant(static_cast<double>(uptime)),
                                    Variant(static_cast<double>(last))});
}

int BasisNumber(RequestDeparture::Basis basis) {
    return basis == RequestDeparture::Basis::Undated ? 1 : basis == RequestDeparture::Basis::Ahead ? 2 : 0;
}

} // namespace

bool IsMarkText(const std::string& text) { return text.rfind(kAwaitsServiceText, 0) == 0; }

namespace {
constexpr const char* kRequestIdLead = " (solicitud ";
constexpr std::size_t kRequestIdChars = 12;
} // namespace

std::string NewMarkRequestId() {
    static thread_local std::mt19937_64 random{std::random_device{}() ^
                                               static_cast<uint64_t>(std::time(nullptr)) ^
                                               reinterpret_cast<uintptr_t>(&random)};
    char text[32];
    std::snprintf(text, sizeof text, "%012llX",
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFULL));
    return text;
}

std::string MarkRequestIdOf(const std::string& text) {
    if (!IsMarkText(text)) return {};
    const std::size_t at = std::char_traits<char>::length(kAwaitsServiceText);
    const std::size_t lead = std::char_traits<char>::length(kRequestIdLead);
    if (text.compare(at, lead, kRequestIdLead) != 0) return {};
    const std::size_t from = at + lead;
    if (text.size() < from + kRequestIdChars + 1 || text[from + kRequestIdChars] != ')') return {};
    const std::string id = text.substr(from, kRequestIdChars);
    for (const char c : id)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    return id;
}

std::string TagMarkText(const std::string& text, const std::string& request) {
    if (request.empty() || !IsMarkText(text) || !MarkRequestIdOf(text).empty()) return text;
    const std::size_t at = std::char_traits<char>::length(kAwaitsServiceText);
    return text.substr(0, at) + kRequestIdLead + request + ")" + text.substr(at);
}

std::string WorkstationClockName() {
    // "host|boot|pid|start|machine id|pid namespace": the host and the machine.
    const std::string run = ThisRunId();
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at = run.find('|'); at != std::string::npos; at = run.find('|', from)) {
        parts.push_back(run.substr(from, at - from));
        from = at + 1;
    }
    parts.push_back(run.substr(from));
    return parts[0] + (parts.size() > 4 ? "|" + parts[4] : std::string());
}

namespace {

// The departure a clause at `at` of `text` names: kLeftOnLead and its moment
// (the request left then), or a reader's dating ("no tenía fecha de salida
// y ", "tenía una fecha de salida posterior ... y ", then kCountedLead and
// its moment). Nothing when it names none whole.
RequestDeparture DepartureClauseAt(const std::string& text, std::size_t at) {
    RequestDeparture out;
    const std::size_t left = std::char_traits<char>::length(kLeftOnLead);
    if (text.compare(at, left, kLeftOnLead) == 0) {
        out.at = EarlierMarkMoment(text, at + left);
        return out;
    }
    const std::size_t counted = text.find(kCountedLead, at);
    // Only the reader's own words lie between: at most the longer of the two.
    if (counted == std::string::npos || counted - at > 96) return out;
    const std::string between = text.substr(at, counted - at);
    if (between.find(';') != std::string::npos || between.find('(') != std::string::npos) return out;
    out.at = EarlierMarkMoment(text, counted + std::char_traits<char>::length(kCountedLead));
    out.basis = between.find("posterior") != std::string::npos ? RequestDeparture::Basis::Ahead
                                                               : RequestDeparture::Basis::Undated;
    return out;
}

} // namespace

CancelMark MarkFromEarlierText(const std::string& fullText, int64_t now) {
    CancelMark mark;
    if (!IsMarkText(fullText)) return mark;
    mark.present = true;
    mark.text = fullText;
    mark.migrated = true;
    std::string text = fullText.substr(0, kEarlierMarkMostChars);
    // A request id after the beginning is this build's: read past it.
    if (const std::string id = MarkRequestIdOf(text); !id.empty()) {
        const std::size_t lead = std::char_traits<char>::length(kAwaitsServiceText);
        text = text.substr(0, lead) + text.substr(text.find(')', lead) + 1);
    }
    const std::string lead = std::string(kAwaitsServiceText) + ": ";
    // "<lead>la solicitud (motivo 02, Folio Sustitución X) salió hacia el servicio el <moment> ..."
    const std::string asked = lead + "la solicitud (";
    if (text.rfind(asked, 0) == 0) {
        const std::size_t close = text.find(") ", asked.size());
        if (close != std::string::npos) {
            std::string inside = text.substr(asked.size(), close - asked.size());
            constexpr const char* kReasonWords = "motivo ";
            constexpr const char* kReplacementWords = ", Folio Sustitución ";
            if (inside.rfind(kReasonWords, 0) == 0) {
                inside = inside.substr(std::char_traits<char>::length(kReasonWords));
                const std::size_t comma = inside.find(kReplacementWords);
                mark.reason = inside.substr(0, comma);
                if (comma != std::string::npos)
                    mark.replacement = inside.substr(comma + std::char_traits<char>::length(kReplacementWords));
            }
            mark.departure = DepartureClauseAt(text, close + 2);
        }
    }
    // "<lead>el servicio aún no muestra la solicitud, que salió hacia el servicio el <moment>..."
    const std::string notShown = lead + "el servicio aún no muestra la solicitud, que ";
    if (mark.departure.at == 0 && text.rfind(notShown, 0) == 0) mark.departure = DepartureClauseAt(text, notShown.size());
    // The departure a run appended as the text's last clause
    // ("; la solicitud salió hacia el servicio el <moment>", or a reader's
    // dating): never a quoted answer's words, which come before it.
    constexpr const char* kAppended = "; la solicitud ";
    if (mark.departure.at == 0) {
        const std::size_t last = text.rfind(kAppended);
        if (last != std::string::npos && last > lead.size())
            mark.departure = DepartureClauseAt(text, last + std::char_traits<char>::length(kAppended));
    }
    if (mark.departure.at == 0) mark.departure = RequestDeparture{};
    // Anything else is not read: the mark is dated by its first reader. A
    // moment ahead of this clock stays as written (this clock only keeps a
    // mark, and one behind the sender's says nothing either way).
    (void)now;
    return mark;
}

namespace {

// Moves the row of the mark of `uuid` and request `request` (its sights with
// it) to `key`: the host re-keyed its document since.
void FollowRekeyedMark(IDataLayer& data, const CancelMarkKey& key, const std::string& uuid,
                       const std::string& request) {
    const std::string set = "SET DocumentID = " + std::to_string(key.documentId) +
                            ", FinancialOperationID = " + std::to_string(key.financialOperationId);
    const std::string of = "Uuid = " + SqlQuote(uuid) + " AND NOT (" + key.Where(uuid) + ")";
    data.ExecuteNonQuery("UPDATE OR IGNORE docDocumentCFDCancelSight " + set + " WHERE " + of);
    data.ExecuteNonQuery("UPDATE OR IGNORE docDocumentCFDCancelMark " + set + " WHERE " + of +
                         " AND RequestId = " + SqlQuote(request));
}


// The row's text `text` named with the request `request`, where it still reads so.
void TagRowText(IDataLayer& data, const CancelMarkKey& key, const std::string& uuid, const std::string& text,
                const std::string& request) {
    const std::string row = key.financialOperationId > 0
                                ? "FinancialOperationID = " + std::to_string(key.financialOperationId)
                                : "DocumentID = " + std::to_string(key.documentId) + " AND FinancialOperationID = 0";
    data.ExecuteNonQueryWithValues("UPDATE docDocumentCFD SET CFDCancelStatusError = ? WHERE " + row +
                                       " AND CFDIFolioFiscal = ? AND CFDCancelStatusError = ?",
                                   {Variant(TagMarkText(text, request)), Variant(uuid), Variant(text)});
}

// A mark an earlier build made, of the request its text names: an id for
// it, in its row and its text in one write (neither where the other could
// not take it). `mark` with it.
void NameMarkRequest(IHostEngine& engine, const CancelMarkKey& key, const std::string& uuid, const std::string& text,
                     CancelMark& mark) {
    const std::string named = NewMarkRequestId();
    std::string why;
    const bool written = InSyncedWrite(
        engine,
        [&](IDataLayer& data) {
            data.ExecuteNonQueryWithValues("UPDATE docDocumentCFDCancelMark SET RequestId = ? WHERE " +
                                               key.Where(uuid) + " AND RequestId = ''",
                                           {Variant(named)});
            TagRowText(data, key, uuid, text, named);
        },
        why);
    if (written) {
        mark.departure.request = named;
        mark.text = TagMarkText(text, named);
    }
}

} // namespace

CancelMark ReadCancelMark(IHostEngine& engine, int32_t documentId, int32_t financialOperationId,
                          const std::string& uuid, const std::string* rowText, int64_t now) {
    CancelMark mark;
    if ((documentId <= 0 && financialOperationId <= 0) || uuid.empty()) return mark;
    const CancelMarkKey key = CancelMarkKeyOf(documentId, financialOperationId);
    try {
        std::string text;
        if (rowText) {
            text = *rowText;
        } else {
            const std::string row = financialOperationId > 0
                                        ? "FinancialOperationID = " + std::to_string(financialOperationId)
                                        : "DocumentID = " + std::to_string(documentId) + " AND FinancialOperationID = 0";
            const Variant v = engine.DLookup("CFDCancelStatusError", "docDocumentCFD",
                                             row + " AND CFDIFolioFiscal = " + SqlQuote(uuid));
            text = IsNull(v) ? std::string() : Str(v);
        }
        if (!IsMarkText(text)) return mark;
        mark.present = true;
        mark.text = text;
        auto data = engine.DataLayer();
        const std::string request = MarkRequestIdOf(text);
        CancelMark row = mark;
        bool stale = false;
        if (ReadMarkFields(engine, key, uuid, row)) {
            if (RowIsOfText(row, text)) {
                // Of the request the text names: one an earlier build made
                // gets its id now, in the row and the text at once.
                if (row.departure.request.empty()) NameMarkRequest(engine, key, uuid, text, row);
                return row;
            }
            stale = true;
        } else if (!request.empty()) {
            // The host re-keyed the document: its mark's row, by its UUID and request, follows.
            CancelMark moved = mark;
            if (ReadMarkRow(*data, "Uuid = " + SqlQuote(uuid) + " AND RequestId = " + SqlQuote(request), moved)) {
                FollowRekeyedMark(*data, key, uuid, request);
                if (ReadMarkFields(engine, key, uuid, row) && RowIsOfText(row, text)) return row;
            }
        }
        // An earlier build's mark kept in the text alone (or written over the
        // row of an earlier request): moved into its fields once, under an id
        // of its own that the text takes too (another run may move it
        // meanwhile: its fields stand).
        const CancelMark earlier = MarkFromEarlierText(text, now);
        const std::string named = request.empty() ? NewMarkRequestId() : request;
        std::string why;
        InSyncedWrite(
            engine,
            [&](IDataLayer& write) {
                if (stale) {
                    // The earlier request's row and sights go.
                    write.ExecuteNonQueryWithValues("DELETE FROM docDocumentCFDCancelMark WHERE " + key.Where(uuid) +
                                                        " AND RequestId = ?",
                                                    {Variant(row.departure.request)});
                    write.ExecuteNonQuery("DELETE FROM docDocumentCFDCancelSight WHERE " + key.Where(uuid));
                }
                write.ExecuteNonQueryWithValues(
                    "INSERT OR IGNORE INTO docDocumentCFDCancelMark (DocumentID, FinancialOperationID, Uuid, Reason, "
                    "Replacement, LeftOn, LeftOnBasis, ServiceMoment, Migrated, RequestId) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, 0, 1, ?)",
                    {Variant(key.documentId), Variant(key.financialOperationId), Variant(uuid), Variant(earlier.reason),
                     Variant(earlier.replacement), Variant(static_cast<double>(earlier.departure.at)),
                     Variant(int32_t{BasisNumber(earlier.departure.basis)}), Variant(named)});
                if (request.empty()) TagRowText(write, key, uuid, text, named);
            },
            why);
        row = mark;
        row.text = TagMarkText(text, named);
        if (ReadMarkFields(engine, key, uuid, row) && RowIsOfText(row, row.text)) return row;
        mark.reason = earlier.reason;
        mark.replacement = earlier.replacement;
        mark.departure = earlier.departure;
        mark.departure.request = request;
        mark.migrated = true;
    } catch (const std::exception&) {
        // A host that cannot be read: the mark as far as it was read.
    }
    return mark;
}

bool RecordMarkOut(IHostEngine& engine, int32_t documentId, int32_t financialOperationId, const std::string& uuid,
                   const std::string& text, const std::string& reason, const std::string& replacement,
                   int64_t leftOn, std::string& why) {
    if (documentId <= 0 && financialOperationId <= 0) return true;
    const CancelMarkKey key = CancelMarkKeyOf(documentId, financialOperationId);
    const std::string row = financialOperationId > 0 ? "FinancialOperationID = " + std::to_string(financialOperationId)
                                                     : "DocumentID = " + std::to_string(documentId);
    const long bound = RequestSettleSeconds(engine);
    const std::string boot = ThisBoot();
    const int64_t uptime = UptimeSeconds();
    return InSyncedWrite(
        engine,
        [&](IDataLayer& data) {
            data.ExecuteNonQueryWithValues(
                "UPDATE docDocumentCFD SET CFDCancelStatusError = ? WHERE " + row + " AND CFDIFolioFiscal = ?",
                {Variant(text), Variant(uuid)});
            // Whatever an earlier request left for this UUID goes, under any key.
            data.ExecuteNonQuery("DELETE FROM docDocumentCFDCancelSight WHERE Uuid = " + SqlQuote(uuid));
            data.ExecuteNonQuery("DELETE FROM docDocumentCFDCancelMark WHERE Uuid = " + SqlQuote(uuid));
            data.ExecuteNonQueryWithValues(
                "INSERT INTO docDocumentCFDCancelMark (DocumentID, FinancialOperationID, Uuid, Reason, "
                "Replacement, LeftOn, LeftOnBasis, ServiceMoment, Migrated, RequestId, Bound) "
                "VALUES (?, ?, ?, ?, ?, ?, 0, 0, 0, ?, ?)",
                {Variant(key.documentId), Variant(key.financialOperationId), Variant(uuid), Variant(reason),
                 Variant(replacement), Variant(static_cast<double>(leftOn)), Variant(MarkRequestIdOf(text)),
                 Variant(static_cast<double>(bound))});
            data.ExecuteNonQueryWithValues(
                "INSERT INTO docDocumentCFDCancelSight (DocumentID, FinancialOperationID, Uuid, Workstation, "
                "FirstSeen, LastSeen, LastBoot, LastUptime) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                {Variant(key.documentId), Variant(key.financialOperationId), Variant(uuid),
                 Variant(WorkstationClockName()), Variant(static_cast<double>(leftOn)),
                 Variant(static_cast<double>(leftOn)), Variant(boot), Variant(static_cast<double>(uptime))});
        },
        why);
}

RequestDeparture NoteMarkServiceMoment(IHostEngine& engine, int32_t documentId, int32_t financialOperationId,
                                       const std::string& uuid, RequestDeparture departure, int64_t answerDate,
                                       int64_t now) {
    if (answerDate <= 0 || departure.service != 0) return departure;
    departure.service = ServiceMomentOf(answerDate);
    departure.offsetKnown = departure.latestKnown = true;
    departure.offset = departure.latestOffset = answerDate - now;
    if ((documentId <= 0 && financialOperationId <= 0) || uuid.empty()) return departure;
    try {
        engine.DataLayer()->ExecuteNonQueryWithValues(
            "UPDATE docDocumentCFDCancelMark SET ServiceMoment = ?, CountOffset = ?, LatestOffset = ?, OffsetBy = ? "
            "WHERE " + CancelMarkKeyOf(documentId, financialOperationId).Where(uuid) + " AND ServiceMoment = 0",
            {Variant(static_cast<double>(departure.service)), Variant(static_cast<double>(departure.offset)),
             Variant(static_cast<double>(departure.offset)), Variant(WorkstationClockName())});
    } catch (const std::exception&) {
        // not kept: the next run's first answer it counts on dates it
    }
    return departure;
}


RequestDeparture DateMarkOnFirstSight(IHostEngine& engine, int32_t documentId, int32_t financialOperationId,
                                      const std::string& uuid, RequestDeparture departure, int64_t serviceDate,
                                      int64_t now) {
    if ((documentId <= 0 && financialOperationId <= 0) || uuid.empty()) return departure;
    const CancelMarkKey key = CancelMarkKeyOf(documentId, financialOperationId);
    const int64_t tolerance = SettleTolerance(MarkSettleBound(engine, departure).seconds);
    std::string stepped, moved;
    // Only what the mark lacks is added: a moment it holds, however far from
    // this machine's clock, is never moved.
    try {
        auto data = engine.DataLayer();
        if (departure.at == 0) {
            data->ExecuteNonQueryWithValues("UPDATE docDocumentCFDCancelMark SET LeftOn = ?, LeftOnBasis = 1 WHERE " +
                                                key.Where(uuid) + " AND LeftOn = 0",
                                            {Variant(static_cast<double>(now))});
        }
        TakeSight(*data, key, uuid, now, tolerance, stepped);
        if (serviceDate > 0) {
            const int64_t offset = serviceDate - now;
            const std::string me = WorkstationClockName();
            if (departure.service == 0) {
                NoteMarkServiceMoment(engine, documentId, financialOperationId, uuid, departure, serviceDate, now);
            } else if (!departure.offsetKnown || offset - departure.offset > tolerance ||
                       departure.offset - offset > tolerance) {
                // The clocks no longer tell what they told when the count
                // began: it starts again from this answer, with today's offset.
                CancelMark before;
                ReadMarkFields(engine, key, uuid, before);
                moved = !departure.offsetKnown
                            ? "la marca no guardaba la diferencia entre la hora del servicio y la de este equipo"
                            : "la diferencia entre la hora del servicio y la de este equipo pasó de " +
                                  OffsetWords(departure.offset) + " a " + OffsetWords(offset) + ": " +
                                  (!stepped.empty()             ? stepped
                                   : before.offsetBy != me && !before.offsetBy.empty()
                                       ? std::string("la midió otro equipo, cuya hora es otra")
                                       : std::string("cambió la hora del servicio"));
                moved += "; la cuenta empieza de nuevo";
                data->ExecuteNonQueryWithValues(
                    "UPDATE docDocumentCFDCancelMark SET ServiceMoment = ?, CountOffset = ?, LatestOffset = ?, "
                    "OffsetBy = ? WHERE " + key.Where(uuid) + " AND ServiceMoment = ?",
                    {Variant(static_cast<double>(ServiceMomentOf(serviceDate))), Variant(static_cast<double>(offset)),
                     Variant(static_cast<double>(offset)), Variant(me),
                     Variant(static_cast<double>(departure.service))});
            } else {
                data->ExecuteNonQueryWithValues("UPDATE docDocumentCFDCancelMark SET LatestOffset = ? WHERE " +
                                                    key.Where(uuid),
                                                {Variant(static_cast<double>(offset))});
            }
        }
        CancelMark read;
        if (ReadMarkFields(engine, key, uuid, read)) {
            read.departure.moved = moved.empty() && !stepped.empty() && read.departure.firstSeen == now &&
                                           serviceDate <= 0
                                       ? stepped + "; la cuenta empieza de nuevo"
                                       : moved;
            return read.departure;
        }
    } catch (const std::exception&) {
        // Not written: this run counts from its first sight all the same.
    }
    RequestDeparture seen = departure;
    if (seen.at == 0) {
        seen.at = now;
        seen.basis = RequestDeparture::Basis::Undated;
    }
    if (serviceDate > 0 && (seen.service == 0 || !seen.offsetKnown ||
                            serviceDate - now - seen.offset > tolerance || seen.offset - (serviceDate - now) > tolerance)) {
        seen.service = ServiceMomentOf(serviceDate);
        seen.offsetKnown = true;
        seen.offset = serviceDate - now;
    }
    if (seen.firstSeen == 0 || !stepped.empty()) seen.firstSeen = now;
    seen.moved = moved;
    return seen;
}

} // namespace fiscora::cancel
