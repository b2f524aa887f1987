#include "core/cancel/CancelMark.h"

#include "core/cancel/CfdRowWrite.h"
#include "core/common/RunSecrets.h"

#include "platform/db/Sql.h"
#include "platform/runtime/CalendarTm.h"
#include "platform/runtime/RunIdentity.h"
#include "platform/runtime/ServiceDates.h"

#include <cstdio>
#include <ctime>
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

bool ReadMarkFields(IHostEngine& engine, const CancelMarkKey& key, const std::string& uuid, CancelMark& mark) {
    auto data = engine.DataLayer();
    RecordsetRef rs = data->GetRecordset(
        "SELECT Reason, Replacement, LeftOn, LeftOnBasis, ServiceMoment, Migrated FROM docDocumentCFDCancelMark WHERE " +
        key.Where(uuid));
    const bool found = !rs->Eof();
    if (found) {
        mark.reason = Str(rs->Value("Reason"));
        mark.replacement = Str(rs->Value("Replacement"));
        mark.departure.at = MarkFieldNumber(rs->Value("LeftOn"));
        const int64_t basis = MarkFieldNumber(rs->Value("LeftOnBasis"));
        mark.departure.basis = basis == 1   ? RequestDeparture::Basis::Undated
                               : basis == 2 ? RequestDeparture::Basis::Ahead
                                            : RequestDeparture::Basis::Left;
        mark.departure.service = MarkFieldNumber(rs->Value("ServiceMoment"));
        mark.migrated = MarkFieldNumber(rs->Value("Migrated")) != 0;
    }
    data->Dispose(rs);
    if (!found) return false;
    const Variant seen = data->DLookup("FirstSeen", "docDocumentCFDCancelSight",
                                       key.Where(uuid) + " AND Workstation = " + SqlQuote(WorkstationClockName()));
    mark.departure.firstSeen = MarkFieldNumber(seen);
    return true;
}

int BasisNumber(RequestDeparture::Basis basis) {
    return basis == RequestDeparture::Basis::Undated ? 1 : basis == RequestDeparture::Basis::Ahead ? 2 : 0;
}

} // namespace

bool IsMarkText(const std::string& text) { return text.rfind(kAwaitsServiceText, 0) == 0; }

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
    std::string name = parts[0] + (parts.size() > 4 ? "|" + parts[4] : std::string());
    const long long moved = static_cast<long long>(MomentNow()) - static_cast<long long>(std::time(nullptr));
    // A clock moved by a test stands for another workstation's (a second off
    // is the same clock read across a second's turn).
    if (moved > 1 || moved < -1) name += "|" + std::to_string(moved);
    return name;
}

CancelMark MarkFromEarlierText(const std::string& fullText, int64_t now) {
    CancelMark mark;
    if (!IsMarkText(fullText)) return mark;
    mark.present = true;
    mark.text = fullText;
    mark.migrated = true;
    const std::string text = fullText.substr(0, kEarlierMarkMostChars);
    // "<kAwaitsServiceText>: la solicitud (motivo 02, Folio Sustitución X) salió hacia el servicio el <moment> ..."
    const std::string asked = std::string(kAwaitsServiceText) + ": la solicitud (";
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
            const std::size_t left = close + 2;
            if (text.compare(left, std::char_traits<char>::length(kLeftOnLead), kLeftOnLead) == 0)
                mark.departure.at = EarlierMarkMoment(text, left + std::char_traits<char>::length(kLeftOnLead));
        }
    }
    // Anything else is not read: the mark is dated by its first reader. A
    // moment ahead of this clock stays as written (this clock only keeps a
    // mark, and one behind the sender's says nothing either way).
    (void)now;
    return mark;
}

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
        if (ReadMarkFields(engine, key, uuid, mark)) return mark;
        // An earlier build's mark: moved into its fields once (another run
        // may move it meanwhile: its fields stand).
        const CancelMark earlier = MarkFromEarlierText(text, now);
        engine.DataLayer()->ExecuteNonQueryWithValues(
            "INSERT OR IGNORE INTO docDocumentCFDCancelMark (DocumentID, FinancialOperationID, Uuid, Reason, "
            "Replacement, LeftOn, LeftOnBasis, ServiceMoment, Migrated) VALUES (?, ?, ?, ?, ?, ?, ?, 0, 1)",
            {Variant(key.documentId), Variant(key.financialOperationId), Variant(uuid), Variant(earlier.reason),
             Variant(earlier.replacement), Variant(static_cast<double>(earlier.departure.at)),
             Variant(int32_t{BasisNumber(earlier.departure.basis)})});
        if (!ReadMarkFields(engine, key, uuid, mark)) {
            mark.reason = earlier.reason;
            mark.replacement = earlier.replacement;
            mark.departure = earlier.departure;
            mark.migrated = true;
        }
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
    return InSyncedWrite(
        engine,
        [&](IDataLayer& data) {
            data.ExecuteNonQueryWithValues(
                "UPDATE docDocumentCFD SET CFDCancelStatusError = ? WHERE " + row + " AND CFDIFolioFiscal = ?",
                {Variant(text), Variant(uuid)});
            data.ExecuteNonQuery("DELETE FROM docDocumentCFDCancelSight WHERE " + key.Where(uuid));
            data.ExecuteNonQueryWithValues(
                "INSERT OR REPLACE INTO docDocumentCFDCancelMark (DocumentID, FinancialOperationID, Uuid, Reason, "
                "Replacement, LeftOn, LeftOnBasis, ServiceMoment, Migrated) VALUES (?, ?, ?, ?, ?, ?, 0, 0, 0)",
                {Variant(key.documentId), Variant(key.financialOperationId), Variant(uuid), Variant(reason),
                 Variant(replacement), Variant(static_cast<double>(leftOn))});
            data.ExecuteNonQueryWithValues(
                "INSERT INTO docDocumentCFDCancelSight (DocumentID, FinancialOperationID, Uuid, Workstation, "
                "FirstSeen) VALUES (?, ?, ?, ?, ?)",
                {Variant(key.documentId), Variant(key.financialOperationId), Variant(uuid),
                 Variant(WorkstationClockName()), Variant(static_cast<double>(leftOn))});
        },
        why);
}

void NoteMarkServiceMoment(IHostEngine& engine, int32_t documentId, int32_t financialOperationId,
                           const std::string& uuid, int64_t serviceMoment) {
    if ((documentId <= 0 && financialOperationId <= 0) || uuid.empty() || serviceMoment <= 0) return;
    try {
        engine.DataLayer()->ExecuteNonQueryWithValues(
            "UPDATE docDocumentCFDCancelMark SET ServiceMoment = ? WHERE " +
                CancelMarkKeyOf(documentId, financialOperationId).Where(uuid) + " AND ServiceMoment = 0",
            {Variant(static_cast<double>(serviceMoment))});
    } catch (const std::exception&) {
        // not kept: the next run's first answer it counts on dates it
    }
}

RequestDeparture DateMarkOnFirstSight(IHostEngine& engine, int32_t documentId, int32_t financialOperationId,
                                      const std::string& uuid, RequestDeparture departure, int64_t serviceDate,
                                      int64_t now) {
    if ((documentId <= 0 && financialOperationId <= 0) || uuid.empty()) return departure;
    const CancelMarkKey key = CancelMarkKeyOf(documentId, financialOperationId);
    // Only what the mark lacks is added: a moment it holds, however far from
    // this machine's clock, is never moved.
    try {
        auto data = engine.DataLayer();
        if (departure.at == 0) {
            data->ExecuteNonQueryWithValues("UPDATE docDocumentCFDCancelMark SET LeftOn = ?, LeftOnBasis = 1 WHERE " +
                                                key.Where(uuid) + " AND LeftOn = 0",
                                            {Variant(static_cast<double>(now))});
        }
        if (departure.service == 0 && serviceDate > 0)
            NoteMarkServiceMoment(engine, documentId, financialOperationId, uuid, ServiceMomentOf(serviceDate));
        data->ExecuteNonQueryWithValues(
            "INSERT OR IGNORE INTO docDocumentCFDCancelSight (DocumentID, FinancialOperationID, Uuid, Workstation, "
            "FirstSeen) VALUES (?, ?, ?, ?, ?)",
            {Variant(key.documentId), Variant(key.financialOperationId), Variant(uuid), Variant(WorkstationClockName()),
             Variant(static_cast<double>(now))});
        CancelMark read;
        if (ReadMarkFields(engine, key, uuid, read)) return read.departure;
    } catch (const std::exception&) {
        // Not written: this run counts from its first sight all the same.
    }
    RequestDeparture seen = departure;
    if (seen.at == 0) {
        seen.at = now;
        seen.basis = RequestDeparture::Basis::Undated;
    }
    if (seen.service == 0 && serviceDate > 0) seen.service = ServiceMomentOf(serviceDate);
    if (seen.firstSeen == 0) seen.firstSeen = now;
    return seen;
}

} // namespace fiscora::cancel
