#include "host/HostPendingMarks.h"

#include "platform/db/SqliteConnection.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/Variant.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace fiscora {
namespace {

// What makes a document, read as "d", wait for its stamp. Only stamped
// docDocumentCFD rows (CFDStatusID 3) count.
const std::string kDocumentWaits =
    "d.DeletedOn IS NULL AND d.CancelledOn IS NULL AND NOT EXISTS (SELECT 1 FROM docDocumentCFD c WHERE "
    "c.DocumentID = d.DocumentID AND c.CFDStatusID = 3)";

// What makes an operation, read as "o", wait for its receipt.
const std::string kOperationWaits =
    "o.DeletedOn IS NULL AND o.CancelledOn IS NULL AND EXISTS (SELECT 1 FROM docDocumentPayment p INNER JOIN "
    "docDocumentCFD c ON c.DocumentID = p.DocumentID WHERE p.FinancialOperationID = o.FinancialOperationID AND "
    "p.DeletedOn IS NULL AND c.FinancialOperationID = 0 AND c.CFDStatusID = 3 AND COALESCE(c.MetodoPago, '') <> "
    "'PUE') AND NOT EXISTS (SELECT 1 FROM docDocumentCFD r WHERE r.FinancialOperationID = o.FinancialOperationID "
    "AND r.CFDStatusID = 3)";

// An operation that waits, or that a document's stamp alone (a write no
// trigger sees) may make wait: live, without a stamped receipt, paying
// through a live link a document with no row of its own yet or with one that
// is unstamped or not paid in one payment. Its mark stays.
const std::string kOperationMayWait =
    "o.DeletedOn IS NULL AND o.CancelledOn IS NULL AND EXISTS (SELECT 1 FROM docDocumentPayment p WHERE "
    "p.FinancialOperationID = o.FinancialOperationID AND p.DeletedOn IS NULL AND (NOT EXISTS (SELECT 1 FROM "
    "docDocumentCFD c WHERE c.DocumentID = p.DocumentID AND c.FinancialOperationID = 0) OR EXISTS (SELECT 1 FROM "
    "docDocumentCFD c WHERE c.DocumentID = p.DocumentID AND c.FinancialOperationID = 0 AND (c.CFDStatusID IS NOT 3 "
    "OR COALESCE(c.MetodoPago, '') <> 'PUE')))) AND NOT EXISTS (SELECT 1 FROM docDocumentCFD r WHERE "
    "r.FinancialOperationID = o.FinancialOperationID AND r.CFDStatusID = 3)";

// The rows that are not stamped, as the partial index holds them (the
// selection's term is the index's own, so SQLite reads the index).
const char* const kUnstamped = "CFDStatusID IS NOT 3";
const char* const kUnstampedIndex = "ixDocumentCFDUnstamped";

std::string MarkDocuments(const std::string& select) {
    return "INSERT OR IGNORE INTO docDocumentToStamp (DocumentID) " + select + "; ";
}
std::string MarkOperations(const std::string& select) {
    return "INSERT OR IGNORE INTO docFinancialOperationToStamp (FinancialOperationID) " + select + "; ";
}
// The operations paying document `id` (an expression).
std::string OperationsPaying(const std::string& id) {
    return "SELECT FinancialOperationID FROM docDocumentPayment WHERE DocumentID = " + id;
}

// The marks of the docDocumentCFD rows a write to key `key` with NEW's UUID
// drops on a REPLACE (by the key's and the UUID's unique index; SQLite runs
// no delete trigger for them): their document may be left without its
// stamp, their operation without its receipt (a receipt's row, whose
// DocumentID is 0, is dropped by its key alone). `andPaying`: also the
// operations paying NEW's document, which may wait once that row is stamped.
// The operations paying a dropped row's document need none: while it keeps
// an unstamped row they stay marked, and a row it gets later comes by an
// insert or a move, which marks them. As few statements as say it: each is
// compiled into every insert of a row.
std::string MarksOfRowsReplaced(const std::string& key, bool andPaying) {
    return MarkDocuments("SELECT DocumentID FROM docDocumentCFD WHERE DocumentCFDID = " + key +
                         " OR (NEW.CFDIFolioFiscal <> '' AND CFDIFolioFiscal = NEW.CFDIFolioFiscal AND DocumentID > 0)") +
           MarkOperations("SELECT FinancialOperationID FROM docDocumentCFD WHERE DocumentCFDID = " + key +
                          " AND FinancialOperationID <> 0" +
                          (andPaying ? " UNION ALL " + OperationsPaying("NEW.DocumentID") : std::string()));
}

struct Trigger {
    const char* name;
    std::string statement;
};

std::string Changed(const char* column) { return std::string("OLD.") + column + " IS NOT NEW." + column; }
std::string NullnessChanged(const char* column) {
    return std::string("(OLD.") + column + " IS NULL) <> (NEW." + column + " IS NULL)";
}

// Each on a write stamping does not make: a new or revived record, a row
// going away or moving, a payment method changed.
const std::vector<Trigger>& Triggers() {
    static const std::vector<Trigger> triggers = [] {
        auto make = [](const char* name, const std::string& event, const std::string& when, const std::string& body) {
            return Trigger{name, std::string("CREATE TRIGGER ") + name + " " + event +
                                     (when.empty() ? "" : " WHEN " + when) + " BEGIN " + body + "END"};
        };
        std::vector<Trigger> t;
        // A record added, or its key or liveness changed (a link's documents
        // too), marks the record it stands for.
        const struct {
            const char* insert;
            const char* update;
            const char* table;
            const char* watched;  // changed as a whole
            std::string (*mark)(const std::string&);
            const char* key;
        } records[] = {
            {"trPendingDocumentInsert", "trPendingDocumentUpdate", "docDocument", "DocumentID", MarkDocuments,
             "DocumentID"},
            {"trPendingOperationInsert", "trPendingOperationUpdate", "docFinancialOperation", "FinancialOperationID",
             MarkOperations, "FinancialOperationID"},
            {"trPendingPaymentInsert", "trPendingPaymentUpdate", "docDocumentPayment", "FinancialOperationID, DocumentID",
             MarkOperations, "FinancialOperationID"},
        };
        for (const auto& r : records) {
            const bool link = std::string(r.table) == "docDocumentPayment";
            std::string when;
            for (const std::string& column : Split(r.watched, ", ")) when += Changed(column.c_str()) + " OR ";
            when += NullnessChanged("DeletedOn") + (link ? "" : " OR " + NullnessChanged("CancelledOn"));
            t.push_back(make(r.insert, std::string("AFTER INSERT ON ") + r.table, "",
                             r.mark(std::string("SELECT NEW.") + r.key)));
            t.push_back(make(r.update,
                             std::string("AFTER UPDATE OF ") + r.watched + ", DeletedOn" +
                                 (link ? "" : ", CancelledOn") + " ON " + r.table,
                             when, r.mark(std::string("SELECT NEW.") + r.key)));
        }
        // Before the insert: a REPLACE drops rows without a delete trigger.
        t.push_back(make("trPendingCfdInsert", "BEFORE INSERT ON docDocumentCFD", "",
                         MarksOfRowsReplaced("NEW.DocumentCFDID", true)));
        t.push_back(make("trPendingCfdKeyUpdate", "BEFORE UPDATE OF DocumentCFDID ON docDocumentCFD",
                         Changed("DocumentCFDID"), MarksOfRowsReplaced("NEW.DocumentCFDID", false)));
        t.push_back(make("trPendingCfdDelete", "AFTER DELETE ON docDocumentCFD", "",
                         MarkDocuments("SELECT OLD.DocumentID") +
                             MarkOperations("SELECT OLD.FinancialOperationID WHERE OLD.FinancialOperationID <> 0")));
        t.push_back(make("trPendingCfdUpdate",
                         "AFTER UPDATE OF DocumentID, FinancialOperationID, MetodoPago ON docDocumentCFD",
                         Changed("DocumentID") + " OR " + Changed("FinancialOperationID") + " OR " +
                             Changed("MetodoPago"),
                         MarkDocuments("SELECT OLD.DocumentID") +
                             MarkOperations("SELECT OLD.FinancialOperationID WHERE OLD.FinancialOperationID <> 0 UNION " +
                                            OperationsPaying("NEW.DocumentID"))));
        return t;
    }();
    return triggers;
}

// The triggers of the earlier layout, which kept the marks exact on every
// write: dropped where found.
const char* const kEarlierTriggers[] = {
    "trToStampDocumentInsert",  "trToStampDocumentDelete",  "trToStampDocumentUpdate", "trToStampOperationInsert",
    "trToStampOperationDelete", "trToStampOperationUpdate", "trToStampPaymentInsert",  "trToStampPaymentDelete",
    "trToStampPaymentUpdate",   "trToStampCfdInsert",       "trToStampCfdDelete",      "trToStampCfdUpdate"};

std::string Names(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "'" : ", '") + n + "'";
    return list;
}

std::string TriggerNames() {
    std::vector<std::string> names;
    for (const Trigger& t : Triggers()) names.push_back(t.name);
    return Names(names);
}

std::string EarlierTriggerNames() { return Names({std::begin(kEarlierTriggers), std::end(kEarlierTriggers)}); }

const std::string kDocumentMarksGoing = "SELECT m.DocumentID FROM docDocumentToStamp m WHERE NOT EXISTS (SELECT 1 FROM "
                                        "docDocument d WHERE d.DocumentID = m.DocumentID AND " + kDocumentWaits + ")";
const std::string kOperationMarksGoing =
    "SELECT m.FinancialOperationID FROM docFinancialOperationToStamp m WHERE NOT EXISTS (SELECT 1 FROM "
    "docFinancialOperation o WHERE o.FinancialOperationID = m.FinancialOperationID AND " + kOperationMayWait + ")";

bool True(SqliteConnection& cn, const std::string& sql) {
    const Variant v = cn.Scalar(sql);
    return !v.IsNull() && CDbl(v) != 0;
}

// The layout's objects are all there and none of the earlier one.
std::string LayoutMade() {
    return "(SELECT COUNT(*) FROM sqlite_master WHERE (type = 'table' AND name IN ('docDocumentToStamp', "
           "'docFinancialOperationToStamp')) OR (type = 'index' AND name = '" + std::string(kUnstampedIndex) +
           "') OR (type = 'trigger' AND name IN (" + TriggerNames() + "))) = " + std::to_string(Triggers().size() + 3) +
           " AND NOT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name IN (" + EarlierTriggerNames() +
           "))";
}

// While the marks are being filled this table holds where the fill goes on
// (NULL: that kind is done); it goes away with the last step.
const char* const kFillTable = "docPendingMarksFill";

std::string FillUnderway() {
    return std::string("EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = '") + kFillTable + "')";
}

// Between two steps of work over a host's history: the write lock stays free
// about as long as the step held it, so that a writer waiting for it (whose
// busy handler looks again only every few tens of milliseconds) gets its turn
// instead of finding the next step there each time it looks.
void LetWritersIn(std::chrono::steady_clock::time_point stepBegan) {
    const auto held = std::chrono::steady_clock::now() - stepBegan;
    std::this_thread::sleep_for(std::clamp<std::chrono::steady_clock::duration>(
        held, std::chrono::milliseconds(20), std::chrono::milliseconds(250)));
}

void RollBack(SqliteConnection& cn) {
    try {
        cn.RunScript("ROLLBACK");
    } catch (const ComError&) {
    }
}

// Marks the records of `table` from the fill's `column` on (`records` of
// them at most) that `select` (read as `alias`) says may wait, and moves the
// fill past them (NULL past the last record). The keys stay in SQL: a key is
// any 64-bit number.
void FillFrom(SqliteConnection& cn, const std::string& table, const std::string& alias, const std::string& key,
              const std::string& column, int records, std::string (*mark)(const std::string&),
              const std::string& select) {
    const std::string next = std::string("(SELECT ") + column + " FROM " + kFillTable + ")";
    const std::string end = "(SELECT " + key + " FROM " + table + " WHERE " + key + " >= " + next + " ORDER BY " + key +
                            " LIMIT 1 OFFSET " + std::to_string(records) + ")";
    const bool last = True(cn, "SELECT " + end + " IS NULL");
    cn.RunScript(mark(select + " AND " + alias + "." + key + " >= " + next +
                      (last ? std::string() : " AND " + alias + "." + key + " < " + end)) +
                 "UPDATE " + kFillTable + " SET " + column + " = " + end);
}

} // namespace

bool HostPendingMarks::Kept(SqliteConnection& cn) {
    return True(cn, "SELECT " + LayoutMade() + " AND NOT " + FillUnderway());
}

bool HostPendingMarks::Install(SqliteConnection& cn) {
    try {
        if (True(cn, "SELECT " + LayoutMade())) return true;
        for (const char* table : {"docDocument", "docDocumentCFD", "docFinancialOperation", "docDocumentPayment"})
            if (!cn.TableExists(table)) return false;
    } catch (const ComError&) {
        return false;
    }
    // Made whole or not at all, once (another opener may be making them
    // now); a part some interrupted change left, or the earlier layout, is
    // made again. The triggers come with the empty marks, before any is
    // filled: a write between two fill steps marks what it changes, and a
    // step reads the rows as they are then.
    std::string script;
    for (const char* name : kEarlierTriggers) script += std::string("DROP TRIGGER IF EXISTS ") + name + "; ";
    for (const Trigger& t : Triggers()) script += std::string("DROP TRIGGER IF EXISTS ") + t.name + "; ";
    script += std::string("DROP INDEX IF EXISTS ") + kUnstampedIndex + "; CREATE INDEX " + kUnstampedIndex +
              " ON docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID) WHERE " + kUnstamped + "; ";
    script += "DROP TABLE IF EXISTS docDocumentToStamp; DROP TABLE IF EXISTS docFinancialOperationToStamp; "
              "CREATE TABLE docDocumentToStamp (DocumentID INTEGER PRIMARY KEY); "
              "CREATE TABLE docFinancialOperationToStamp (FinancialOperationID INTEGER PRIMARY KEY); ";
    for (const Trigger& t : Triggers()) script += t.statement + "; ";
    script += std::string("DROP TABLE IF EXISTS ") + kFillTable + "; CREATE TABLE " + kFillTable +
              " (NextDocumentID INTEGER, NextOperationID INTEGER); INSERT INTO " + kFillTable +
              " VALUES ((SELECT MIN(DocumentID) FROM docDocument), (SELECT MIN(FinancialOperationID) FROM "
              "docFinancialOperation));";
    try {
        cn.RunScript("BEGIN IMMEDIATE");
        if (!True(cn, "SELECT " + LayoutMade())) cn.RunScript(script);
        cn.RunScript("COMMIT");
        return true;
    } catch (const ComError&) {
        RollBack(cn);
        return false;
    }
}

bool HostPendingMarks::FillStep(SqliteConnection& cn, int records) {
    try {
        cn.RunScript("BEGIN IMMEDIATE");
    } catch (const ComError&) {
        return false;
    }
    try {
        // Another opener may have taken the step, or the last one.
        if (!True(cn, "SELECT " + FillUnderway())) {
            cn.RunScript("COMMIT");
            return false;
        }
        bool more = true;
        if (True(cn, std::string("SELECT NextDocumentID IS NOT NULL FROM ") + kFillTable)) {
            FillFrom(cn, "docDocument", "d", "DocumentID", "NextDocumentID", records, MarkDocuments,
                     "SELECT d.DocumentID FROM docDocument d WHERE " + kDocumentWaits);
        } else if (True(cn, std::string("SELECT NextOperationID IS NOT NULL FROM ") + kFillTable)) {
            FillFrom(cn, "docFinancialOperation", "o", "FinancialOperationID", "NextOperationID", records,
                     MarkOperations, "SELECT o.FinancialOperationID FROM docFinancialOperation o WHERE " +
                                         kOperationMayWait);
        } else {
            cn.RunScript(std::string("DROP TABLE ") + kFillTable);
            more = false;
        }
        cn.RunScript("COMMIT");
        return more;
    } catch (const ComError&) {
        RollBack(cn);
        return false;
    }
}

bool HostPendingMarks::Ensure(SqliteConnection& cn) {
    if (!Install(cn)) return false;
    // Each step its own short transaction, so that the host's writers never
    // wait long for it; bounded by the records there are.
    for (auto stepBegan = std::chrono::steady_clock::now(); FillStep(cn, kFillStepRecords);
         stepBegan = std::chrono::steady_clock::now())
        LetWritersIn(stepBegan);
    try {
        return Kept(cn);
    } catch (const ComError&) {
        return false;
    }
}

namespace {

// Takes away, in steps of `marks` marks of `table` (keyed by `key`), those
// that `going` (a query of the marks read as "m") names; each step its own
// short transaction. False when the database cannot be written now.
bool TidyMarks(SqliteConnection& cn, const std::string& table, const std::string& key, const std::string& going,
               int marks) {
    // Where the next step starts: past the last key the previous one read
    // (as SQLite's text of it: a key is any 64-bit number).
    Variant from = cn.Scalar("SELECT CAST(MIN(" + key + ") AS TEXT) FROM " + table);
    std::chrono::steady_clock::time_point stepBegan;
    // Each step moves `from` past at least one mark, or ends: bounded by the marks there are.
    for (bool first = true; !from.IsNull(); first = false) {
        if (!first) LetWritersIn(stepBegan);
        stepBegan = std::chrono::steady_clock::now();
        const std::string start = Str(from);
        // The first key past this step's marks (NULL: this step reads to the end).
        const std::string past = "(SELECT " + key + " FROM " + table + " WHERE " + key + " >= " + start + " ORDER BY " +
                                 key + " LIMIT 1 OFFSET " + std::to_string(marks) + ")";
        try {
            cn.RunScript("BEGIN IMMEDIATE");
        } catch (const ComError&) {
            return false;
        }
        try {
            from = cn.Scalar("SELECT CAST(" + past + " AS TEXT)");
            const std::string range = "m." + key + " >= " + start +
                                      (from.IsNull() ? std::string()
                                                     : " AND m." + key + " < " + Str(from));
            cn.RunScript("DELETE FROM " + table + " WHERE " + key + " IN (" + going + " AND " + range + "); COMMIT;");
        } catch (const ComError&) {
            RollBack(cn);
            return false;
        }
    }
    return true;
}

} // namespace

bool HostPendingMarks::Tidy(SqliteConnection& cn) { return Tidy(cn, kTidyStepMarks); }

bool HostPendingMarks::Tidy(SqliteConnection& cn, int marksPerStep) {
    if (!Kept(cn)) return false;
    // Looked for first, so that a run with nothing to take away writes
    // nothing; taken away by the same conditions in steps of a bounded
    // number of marks, each its own transaction (a host with years of
    // history may have hundreds of thousands to take away once, and its
    // writers would wait on one write that long). Within a step no
    // trigger's new mark can slip between the look and the delete; a mark
    // a trigger adds between steps stands for a record that may wait, and a
    // later step looks at its record as it is then. Marks of more than
    // waits only cost the selection a look: a database that cannot be
    // written now (another writer, read-only, a transaction of the
    // caller's open) keeps them.
    try {
        if (!True(cn, "SELECT EXISTS (" + kDocumentMarksGoing + ") OR EXISTS (" + kOperationMarksGoing + ")"))
            return true;
        if (cn.InTransaction()) return true;
    } catch (const ComError&) {
        return true;
    }
    const int marks = std::max(1, marksPerStep);
    if (TidyMarks(cn, "docDocumentToStamp", "DocumentID", kDocumentMarksGoing, marks))
        TidyMarks(cn, "docFinancialOperationToStamp", "FinancialOperationID", kOperationMarksGoing, marks);
    return true;
}

std::string HostPendingMarks::PendingDocumentsSql(bool marked, const std::string& condition) {
    // Where a document may wait first (CROSS JOIN keeps SQLite from walking
    // the documents and looking each up there), each document then by its key.
    return std::string("SELECT d.DocumentID, d.DocumentTypeID FROM ") +
           (marked ? std::string("(SELECT DocumentID FROM docDocumentToStamp UNION SELECT DocumentID FROM "
                                 "docDocumentCFD WHERE ") +
                         kUnstamped + ") m CROSS JOIN docDocument d ON d.DocumentID = m.DocumentID"
                   : std::string("docDocument d")) +
           " WHERE " + kDocumentWaits + " AND " + condition + " ORDER BY d.DocumentTypeID, d.DocumentID";
}

std::string HostPendingMarks::PendingPaymentsSql(bool marked) {
    return std::string("SELECT o.FinancialOperationID FROM ") +
           (marked ? std::string("(SELECT FinancialOperationID FROM docFinancialOperationToStamp UNION SELECT "
                                 "FinancialOperationID FROM docDocumentCFD WHERE ") +
                         kUnstamped + " AND FinancialOperationID <> 0) m CROSS JOIN docFinancialOperation o ON "
                                      "o.FinancialOperationID = m.FinancialOperationID"
                   : std::string("docFinancialOperation o")) +
           " WHERE " + kOperationWaits + " ORDER BY o.FinancialOperationID";
}

} // namespace fiscora
