// A run reads only what can be pending: the host's marks and the index of
// unstamped rows follow every change of the rows they stand for, whoever
// makes it and however (a REPLACE too), so the selection through them finds
// what a read of the whole tables finds; and the run's selection queries are
// keyed (their plans scan no table of documents or payments).
#include "host/HostDataLayer.h"
#include "host/HostPendingMarks.h"
#include "platform/db/SqliteConnection.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/Variant.h"
#include "tests/host/HostFixture.h"
#include "tests/support/OlderHostLayout.h"

#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fiscora::test {
namespace {

// The document kinds of the command's selections (the host's version's
// road, the 3.2 road, the 3.2 road with --type).
const char* const kKinds[] = {"d.DocumentTypeID NOT IN (11, 31, 82, 83)", "d.DocumentTypeID NOT IN (31, 82, 83)",
                              "d.DocumentTypeID = 11"};

class PendingMarks : public DemoHostTest {
protected:
    std::shared_ptr<SqliteConnection> Cn() { return engine->Data()->Connection(); }
    std::string Rows(const std::string& sql) {
        std::string rows;
        auto rs = dl->GetRecordset(sql);
        const std::size_t fields = static_cast<std::size_t>(rs->GetFields()->Count());
        for (; !rs->Eof(); rs->MoveNext()) {
            for (std::size_t i = 0; i < fields; ++i) rows += Str(rs->Value(i)) + (i + 1 < fields ? ":" : "");
            rows += " ";
        }
        dl->Dispose(rs);
        return rows;
    }
    int32_t Number(const std::string& sql) {
        const Variant v = dl->ExecuteScalar(sql);
        EXPECT_FALSE(v.IsNull()) << sql;
        return v.IsNull() ? 0 : CLng(v);
    }
    bool Pending(char kind, int32_t id) {
        const std::string all = " " + (kind == 'd' ? Rows(HostPendingMarks::PendingDocumentsSql(false, "1 = 1"))
                                                   : Rows(HostPendingMarks::PendingPaymentsSql(false)));
        const std::string key = " " + std::to_string(id) + (kind == 'd' ? ":" : " ");
        return all.find(key) != std::string::npos;
    }
    // Takes the marks' layout away, as a database made before it.
    void MakeOlder() {
        test::DropPendingMarksLayout(*Cn());
        ASSERT_FALSE(HostPendingMarks::Kept(*Cn()));
    }
    // The selections through the marks are those of a read of the whole
    // tables, before a run tidies the marks and after.
    void ExpectMarksFindWhatTheTablesSay() {
        ASSERT_TRUE(HostPendingMarks::Kept(*Cn()));
        for (const bool tidied : {false, true}) {
            SCOPED_TRACE(tidied ? "tidied" : "as written");
            if (tidied) {
                ASSERT_TRUE(HostPendingMarks::Tidy(*Cn()));
            }
            for (const char* kinds : kKinds)
                EXPECT_EQ(Rows(HostPendingMarks::PendingDocumentsSql(true, kinds)),
                          Rows(HostPendingMarks::PendingDocumentsSql(false, kinds)))
                    << kinds;
            EXPECT_EQ(Rows(HostPendingMarks::PendingPaymentsSql(true)),
                      Rows(HostPendingMarks::PendingPaymentsSql(false)));
        }
        // Tidied, no document is marked that does not wait.
        EXPECT_EQ(Number("SELECT COUNT(*) FROM docDocumentToStamp WHERE DocumentID NOT IN (SELECT DocumentID FROM (" +
                         HostPendingMarks::PendingDocumentsSql(false, "1 = 1") + "))"),
                  0);
    }
};

TEST_F(PendingMarks, FollowEveryChangeOfTheRowsTheyStandFor) {
    // The demo's records: a pending invoice with its unstamped row, a stamped
    // one, a payment waiting for its receipt and the invoice it pays.
    const std::string documents = Rows(HostPendingMarks::PendingDocumentsSql(false, "1 = 1"));
    ASSERT_FALSE(documents.empty());
    const int32_t waiting = std::stoi(documents.substr(0, documents.find(':')));
    const int32_t stamped = Number("SELECT MIN(c.DocumentID) FROM docDocumentCFD c JOIN docDocument d ON d.DocumentID "
                                   "= c.DocumentID WHERE c.CFDStatusID = 3 AND d.CancelledOn IS NULL AND d.DeletedOn IS "
                                   "NULL AND c.DocumentID NOT IN (SELECT DocumentID FROM docDocumentPayment)");
    const std::string payments = Rows(HostPendingMarks::PendingPaymentsSql(false));
    ASSERT_FALSE(payments.empty());
    const int32_t payment = std::stoi(payments.substr(0, payments.find(' ')));
    const int32_t paid = Number("SELECT MIN(p.DocumentID) FROM docDocumentPayment p JOIN docDocumentCFD c ON "
                                "c.DocumentID = p.DocumentID AND c.FinancialOperationID = 0 AND c.CFDStatusID = 3 AND "
                                "COALESCE(c.MetodoPago, '') <> 'PUE' WHERE p.DeletedOn IS NULL AND "
                                "p.FinancialOperationID = " + std::to_string(payment));
    ASSERT_GT(waiting, 0);
    ASSERT_GT(stamped, 0);
    ASSERT_GT(paid, 0);
    ExpectMarksFindWhatTheTablesSay();

    const std::string w = std::to_string(waiting), s = std::to_string(stamped), o = std::to_string(payment),
                      i = std::to_string(paid);
    const std::string newDocument = "(SELECT MAX(DocumentID) FROM docDocument)";
    // Each change, with the record it decides and whether that record is
    // pending after it.
    const struct {
        const char* name;
        std::string sql;
        char kind;
        std::string id;  // a query of the record's id, after the change
        bool pending;
    } cases[] = {
        {"its row added", "INSERT INTO docDocumentCFD (DocumentID) VALUES (" + w + ")", 'd', w, true},
        {"stamped", "UPDATE docDocumentCFD SET CFDStatusID = 3 WHERE DocumentID = " + w, 'd', w, false},
        {"stamp undone", "UPDATE docDocumentCFD SET CFDStatusID = 0 WHERE DocumentID = " + w, 'd', w, true},
        {"deleted", "UPDATE docDocument SET DeletedOn = '2024-07-01' WHERE DocumentID = " + w, 'd', w, false},
        {"deleted no more", "UPDATE docDocument SET DeletedOn = NULL WHERE DocumentID = " + w, 'd', w, true},
        {"cancelled", "UPDATE docDocument SET CancelledOn = '2024-07-01' WHERE DocumentID = " + w, 'd', w, false},
        {"cancelled no more", "UPDATE docDocument SET CancelledOn = NULL WHERE DocumentID = " + w, 'd', w, true},
        {"stamped row added", "INSERT INTO docDocumentCFD (DocumentID, CFDStatusID) VALUES (" + w + ", 3)", 'd', w,
         false},
        {"stamped row gone", "DELETE FROM docDocumentCFD WHERE DocumentID = " + w + " AND CFDStatusID = 3", 'd', w, true},
        {"stamped row moved", "UPDATE docDocumentCFD SET DocumentID = " + w + " WHERE DocumentID = " + s, 'd', s, true},
        {"stamped row back", "UPDATE docDocumentCFD SET DocumentID = " + s + " WHERE DocumentID = " + w +
                                 " AND CFDStatusID = 3", 'd', s, false},
        {"stamped row replaced by an unstamped one",
         "INSERT OR REPLACE INTO docDocumentCFD (DocumentCFDID, DocumentID) SELECT DocumentCFDID, DocumentID FROM "
         "docDocumentCFD WHERE CFDStatusID = 3 AND DocumentID = " + s, 'd', s, true},
        {"stamped again", "UPDATE docDocumentCFD SET CFDStatusID = 3 WHERE DocumentID = " + s, 'd', s, false},
        {"stamped row dropped by another row moved onto its key",
         "UPDATE OR REPLACE docDocumentCFD SET DocumentCFDID = (SELECT DocumentCFDID FROM docDocumentCFD WHERE "
         "DocumentID = " + s + ") WHERE DocumentCFDID = (SELECT MAX(DocumentCFDID) FROM docDocumentCFD WHERE "
         "DocumentID = " + w + ")", 'd', s, true},
        {"a stamped row of its own again", "INSERT INTO docDocumentCFD (DocumentID, CFDStatusID) VALUES (" + s + ", 3)",
         'd', s, false},
        {"stamped row replaced by another document's",
         "INSERT OR REPLACE INTO docDocumentCFD (DocumentCFDID, DocumentID, CFDStatusID) SELECT DocumentCFDID, " + w +
             ", 3 FROM docDocumentCFD WHERE DocumentID = " + s, 'd', s, true},
        {"stamped row removed", "DELETE FROM docDocumentCFD WHERE DocumentID = " + s, 'd', s, true},
        {"a document without a row",
         "INSERT INTO docDocument (OwnedBusinessEntityID, BusinessEntityID, DocumentTypeID, DateDocument) SELECT "
         "OwnedBusinessEntityID, BusinessEntityID, 11, DateDocument FROM docDocument WHERE DocumentID = " + w,
         'd', newDocument, true},
        {"its id changed", "UPDATE docDocument SET DocumentID = DocumentID + 1000 WHERE DocumentID = " + newDocument, 'd',
         newDocument, true},
        {"removed", "DELETE FROM docDocument WHERE DocumentID = " + w, 'd', w, false},
        // Payments: the payment's one invoice is the one the cases change.
        {"its other links removed",
         "DELETE FROM docDocumentPayment WHERE FinancialOperationID = " + o + " AND DocumentID <> " + i, 'o', o, true},
        {"its receipt stamped",
         "INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID) VALUES (0, " + o + ", 3)", 'o', o,
         false},
        {"its receipt's stamp undone", "UPDATE docDocumentCFD SET CFDStatusID = -1 WHERE FinancialOperationID = " + o,
         'o', o, true},
        {"its receipt stamped again", "UPDATE docDocumentCFD SET CFDStatusID = 3 WHERE FinancialOperationID = " + o,
         'o', o, false},
        {"its receipt replaced by an unstamped one",
         "INSERT OR REPLACE INTO docDocumentCFD (DocumentCFDID, FinancialOperationID) SELECT DocumentCFDID, "
         "FinancialOperationID FROM docDocumentCFD WHERE FinancialOperationID = " + o, 'o', o, true},
        {"its receipt's row gone", "DELETE FROM docDocumentCFD WHERE FinancialOperationID = " + o, 'o', o, true},
        {"its invoice paid in one payment",
         "UPDATE docDocumentCFD SET MetodoPago = 'PUE' WHERE FinancialOperationID = 0 AND DocumentID = " + i, 'o', o,
         false},
        {"its invoice's second row, stamped and paid in parts",
         "INSERT INTO docDocumentCFD (DocumentID, CFDStatusID, MetodoPago) VALUES (" + i + ", 3, 'PPD')", 'o', o, true},
        {"that row removed", "DELETE FROM docDocumentCFD WHERE MetodoPago = 'PPD' AND DocumentID = " + i, 'o', o, false},
        {"its invoice in payments again",
         "UPDATE docDocumentCFD SET MetodoPago = 'PPD' WHERE FinancialOperationID = 0 AND DocumentID = " + i, 'o', o,
         true},
        {"its invoice's stamp undone",
         "UPDATE docDocumentCFD SET CFDStatusID = 0 WHERE FinancialOperationID = 0 AND DocumentID = " + i, 'o', o, false},
        {"its invoice stamped again",
         "UPDATE docDocumentCFD SET CFDStatusID = 3 WHERE FinancialOperationID = 0 AND DocumentID = " + i, 'o', o, true},
        {"its links deleted", "UPDATE docDocumentPayment SET DeletedOn = '2024-07-01' WHERE FinancialOperationID = " + o,
         'o', o, false},
        {"its links live again", "UPDATE docDocumentPayment SET DeletedOn = NULL WHERE FinancialOperationID = " + o, 'o',
         o, true},
        {"its links to another payment", "UPDATE docDocumentPayment SET FinancialOperationID = -" + o +
                                             " WHERE FinancialOperationID = " + o, 'o', o, false},
        {"its links back", "UPDATE docDocumentPayment SET FinancialOperationID = " + o +
                               " WHERE FinancialOperationID = -" + o, 'o', o, true},
        {"cancelled", "UPDATE docFinancialOperation SET CancelledOn = '2024-07-01' WHERE FinancialOperationID = " + o,
         'o', o, false},
        {"cancelled no more", "UPDATE docFinancialOperation SET CancelledOn = NULL WHERE FinancialOperationID = " + o, 'o',
         o, true},
        {"deleted", "UPDATE docFinancialOperation SET DeletedOn = '2024-07-01' WHERE FinancialOperationID = " + o, 'o',
         o, false},
        {"deleted no more", "UPDATE docFinancialOperation SET DeletedOn = NULL WHERE FinancialOperationID = " + o, 'o',
         o, true},
        {"its links removed", "DELETE FROM docDocumentPayment WHERE FinancialOperationID = " + o, 'o', o, false},
        {"a link added", "INSERT INTO docDocumentPayment (FinancialOperationID, DocumentID) VALUES (" + o + ", " + i + ")",
         'o', o, true},
        {"its invoice's row removed", "DELETE FROM docDocumentCFD WHERE FinancialOperationID = 0 AND DocumentID = " + i,
         'o', o, false},
        {"a new payment of a stamped invoice",
         "INSERT INTO docDocumentCFD (DocumentID, CFDStatusID, MetodoPago) VALUES (" + i + ", 3, 'PPD'); "
         "INSERT INTO docFinancialOperation (OwnedBusinessEntityID, DateOperation) VALUES (1, '2024-07-01'); "
         "INSERT INTO docDocumentPayment (FinancialOperationID, DocumentID) VALUES ((SELECT "
         "MAX(FinancialOperationID) FROM docFinancialOperation), " + i + ")",
         'o', "(SELECT MAX(FinancialOperationID) FROM docFinancialOperation)", true},
        {"a payment removed", "DELETE FROM docFinancialOperation WHERE FinancialOperationID = " + o, 'o', o, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cn()->RunScript(c.sql);
        const int32_t id = Number("SELECT " + c.id);
        EXPECT_EQ(Pending(c.kind, id), c.pending);
        ExpectMarksFindWhatTheTablesSay();
    }
}

TEST_F(PendingMarks, AnOlderDatabaseGetsThemFilledWhenOpened) {
    const std::string documents = Rows(HostPendingMarks::PendingDocumentsSql(false, "1 = 1"));
    const std::string payments = Rows(HostPendingMarks::PendingPaymentsSql(false));
    ASSERT_FALSE(documents.empty());
    ASSERT_FALSE(payments.empty());
    // As a database made before the marks.
    MakeOlder();
    // Changed meanwhile: the marks are filled from the rows as they are.
    Cn()->RunScript("INSERT INTO docDocumentCFD (DocumentID, CFDStatusID) VALUES (" +
                    documents.substr(0, documents.find(':')) + ", 3)");
    ReopenHost();
    ExpectMarksFindWhatTheTablesSay();
    EXPECT_NE(Rows(HostPendingMarks::PendingDocumentsSql(true, "1 = 1")), documents);
    EXPECT_EQ(Rows(HostPendingMarks::PendingPaymentsSql(true)), payments);

    // One with the earlier marks, kept by triggers on every write (one of
    // them standing for all): they give way to these.
    Cn()->RunScript("CREATE TRIGGER trToStampCfdUpdate AFTER UPDATE OF CFDStatusID ON docDocumentCFD BEGIN DELETE "
                    "FROM docDocumentToStamp WHERE DocumentID = OLD.DocumentID; END");
    EXPECT_FALSE(HostPendingMarks::Kept(*Cn()));
    ReopenHost();
    EXPECT_EQ(Number("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'trToStamp%'"), 0);
    ExpectMarksFindWhatTheTablesSay();
}

// Random host writes of every kind (INSERT, UPDATE, DELETE, REPLACE, keys
// moved, rows replaced through the UUID's unique index) over a few keys of
// the four tables, the same few for every table, so that they meet.
class RandomHostWrites {
public:
    static constexpr std::size_t kKinds = 12;
    // `keys`: the keys written, from `first` on.
    RandomHostWrites(unsigned seed, int32_t first, int keys) : random_(seed), first_(first), keys_(keys) {}

    int Pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

    // A write of a kind picked at random, inserts and updates more often
    // than deletes, so that rows build up.
    std::size_t PickKind() {
        static const int weights[kKinds] = {3, 2, 1, 5, 6, 1, 3, 2, 1, 4, 2, 1};
        int at = Pick(31);
        std::size_t kind = 0;
        while (at >= weights[kind]) at -= weights[kind++];
        return kind;
    }

    std::string Write(std::size_t kind) {
        switch (kind) {
        case 0:
            return Insert() + " INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, DocumentTypeID, "
                              "DateDocument, DeletedOn, CancelledOn) VALUES (" + Key() + ", 1, 1, 5, '2024-07-01', " +
                   Date() + ", " + Date() + ")";
        case 1:
            return "UPDATE docDocument SET " + OneOf({"DeletedOn = " + Date(), "CancelledOn = " + Date(),
                                                      "DocumentID = " + Key()}) +
                   " WHERE DocumentID = " + Key();
        case 2:
            return "DELETE FROM docDocument WHERE DocumentID = " + Key();
        case 3: {
            // A receipt's row or a document's.
            const bool receipt = Pick(8) == 0;
            return Insert() + " INTO docDocumentCFD (DocumentCFDID, DocumentID, FinancialOperationID, CFDStatusID, "
                              "MetodoPago, CFDIFolioFiscal) VALUES (" + (Pick(10) == 0 ? "NULL" : Key()) + ", " +
                   (receipt ? "0" : Key()) + ", " + (receipt ? Key() : "0") + ", " + Status() + ", " + Method() +
                   ", " + Uuid() + ")";
        }
        case 4: {
            const int which = Pick(7);
            const std::string set = std::vector<std::string>{
                "CFDStatusID = " + Status(), "CFDStatusID = " + Status(), "DocumentID = " + Key(),
                "FinancialOperationID = " + Key(), "MetodoPago = " + Method(), "DocumentCFDID = " + Key(),
                "CFDIFolioFiscal = " + Uuid()}[static_cast<std::size_t>(which)];
            // Not a UUID's REPLACE on update (host/HostPendingMarks.h says why);
            // a key's often, which drops the row holding it.
            const bool replace = which != 6 && Pick(which == 5 ? 2 : 4) == 0;
            return std::string(replace ? "UPDATE OR REPLACE" : "UPDATE") + " docDocumentCFD SET " + set +
                   (Pick(2) == 0 ? " WHERE DocumentCFDID = " + Key() : " WHERE DocumentID = " + Key());
        }
        case 5:
            return "DELETE FROM docDocumentCFD WHERE DocumentCFDID = " + Key();
        case 6:
            return Insert() + " INTO docFinancialOperation (FinancialOperationID, OwnedBusinessEntityID, "
                              "DateOperation, DeletedOn, CancelledOn) VALUES (" + Key() + ", 1, '2024-07-01', " +
                   Date() + ", " + Date() + ")";
        case 7:
            return "UPDATE docFinancialOperation SET " +
                   OneOf({"DeletedOn = " + Date(), "CancelledOn = " + Date(), "FinancialOperationID = " + Key()}) +
                   " WHERE FinancialOperationID = " + Key();
        case 8:
            return "DELETE FROM docFinancialOperation WHERE FinancialOperationID = " + Key();
        case 9:
            return Insert() + " INTO docDocumentPayment (DocumentPaymentID, FinancialOperationID, DocumentID, "
                              "DeletedOn) VALUES (" + (Pick(10) == 0 ? "NULL" : Key()) + ", " + Key() + ", " + Key() +
                   ", " + Date() + ")";
        case 10:
            return "UPDATE docDocumentPayment SET " +
                   OneOf({"DeletedOn = " + Date(), "FinancialOperationID = " + Key(), "DocumentID = " + Key()}) +
                   " WHERE DocumentPaymentID = " + Key();
        default:
            return "DELETE FROM docDocumentPayment WHERE DocumentPaymentID = " + Key();
        }
    }

    // Every row and record of the keys written, and those a key-less insert
    // added past them, gone.
    std::string Clear() const {
        const std::string past = std::to_string(first_ - 1);
        return "DELETE FROM docDocumentCFD WHERE DocumentCFDID > " + past + " OR DocumentID > " + past +
               " OR FinancialOperationID > " + past + "; DELETE FROM docDocumentPayment WHERE DocumentPaymentID > " +
               past + " OR DocumentID > " + past + " OR FinancialOperationID > " + past +
               "; DELETE FROM docDocument WHERE DocumentID > " + past +
               "; DELETE FROM docFinancialOperation WHERE FinancialOperationID > " + past + ";";
    }

private:
    std::string Key() { return std::to_string(first_ + Pick(keys_)); }
    std::string Date() { return Pick(3) == 0 ? std::string("'2024-07-01'") : std::string("NULL"); }
    std::string Insert() { return Pick(2) == 0 ? "INSERT" : "INSERT OR REPLACE"; }
    // Stamped rows mostly, paid in one payment often: a record's one
    // stamped row is what a replace or a move takes.
    std::string Status() { return OneOf({"0", "2", "3", "3", "3", "-1"}); }
    std::string Method() { return OneOf({"'PUE'", "'PUE'", "'PPD'", "NULL"}); }
    std::string Uuid() { return Pick(3) == 0 ? std::string("NULL") : "'U" + std::to_string(Pick(3)) + "'"; }
    std::string OneOf(const std::vector<std::string>& choices) {
        return choices[static_cast<std::size_t>(Pick(static_cast<int>(choices.size())))];
    }

    std::mt19937 random_;
    int32_t first_;
    int keys_;
};

// In short rounds, each from a tidy start (no row of the keys written, the
// marks tidied): the records meet few rows, so that a record's one stamped
// row replaced or a new record with no row at all is the only word of its
// waiting, as on a host's database, and a trigger that misses it shows at
// once. After each write (runs tidying the marks between some), the
// selections through the marks are those of the whole tables.
TEST_F(PendingMarks, StayExactUnderRandomWritesOfEveryKind) {
    const int32_t base = Number("SELECT MAX(m) FROM (SELECT MAX(DocumentID) AS m FROM docDocument UNION ALL SELECT "
                                "MAX(FinancialOperationID) FROM docFinancialOperation UNION ALL SELECT "
                                "MAX(DocumentCFDID) FROM docDocumentCFD UNION ALL SELECT MAX(DocumentPaymentID) FROM "
                                "docDocumentPayment)");
    RandomHostWrites writes(20261214, base + 1, 4);
    int tried = 0, written = 0, documentsWaited = 0, paymentsWaited = 0;
    std::vector<int> writtenOfKind(RandomHostWrites::kKinds, 0);
    std::vector<std::string> lastRefusal(RandomHostWrites::kKinds);
    for (int round = 0; round < 104 && !HasFailure(); ++round) {
        Cn()->RunScript(writes.Clear());
        ASSERT_TRUE(HostPendingMarks::Tidy(*Cn()));
        // Short rounds mostly; a long one now and then, where rows build up.
        const int steps = round % 8 == 7 ? 200 : 25;
        for (int step = 0; step < steps && !HasFailure(); ++step) {
            const std::size_t kind = writes.PickKind();
            const std::string sql = writes.Write(kind);
            SCOPED_TRACE("round " + std::to_string(round) + ", step " + std::to_string(step) + ": " + sql);
            ++tried;
            try {
                Cn()->RunScript(sql);
                ++written;
                ++writtenOfKind[kind];
            } catch (const std::exception& e) {
                lastRefusal[kind] = e.what();
                // A key or UUID taken, with no REPLACE: nothing was written.
            }
            if (writes.Pick(2) == 0) {
                ASSERT_TRUE(HostPendingMarks::Tidy(*Cn()));
            }
            const std::string waiting = Rows(HostPendingMarks::PendingDocumentsSql(false, "1 = 1"));
            const std::string paying = Rows(HostPendingMarks::PendingPaymentsSql(false));
            EXPECT_EQ(Rows(HostPendingMarks::PendingDocumentsSql(true, "1 = 1")), waiting);
            EXPECT_EQ(Rows(HostPendingMarks::PendingPaymentsSql(true)), paying);
            documentsWaited += !waiting.empty();
            paymentsWaited += !paying.empty();
        }
    }
    // Most writes took, of every kind, and records of both kinds waited
    // along the way.
    EXPECT_GT(written, tried * 6 / 10);
    for (std::size_t k = 0; k < RandomHostWrites::kKinds; ++k)
        EXPECT_GT(writtenOfKind[k], 20) << k << ": " << lastRefusal[k];
    EXPECT_GT(documentsWaited, 100);
    EXPECT_GT(paymentsWaited, 100);
}

// The first fill on a database from before the marks, in steps of two
// records, with random writes over the demo's records and new ones between
// the steps (before the step that reads them and after): the marks the fill
// ends with find what the tables say, and until then the selection reads the
// tables whole.
TEST_F(PendingMarks, FillStepsStayExactWithWritesBetweenThem) {
    const int32_t first = Number("SELECT MIN(m) FROM (SELECT MIN(DocumentID) AS m FROM docDocument UNION ALL SELECT "
                                 "MIN(FinancialOperationID) FROM docFinancialOperation)");
    const int32_t last = Number("SELECT MAX(m) FROM (SELECT MAX(DocumentID) AS m FROM docDocument UNION ALL SELECT "
                                "MAX(FinancialOperationID) FROM docFinancialOperation UNION ALL SELECT "
                                "MAX(DocumentCFDID) FROM docDocumentCFD UNION ALL SELECT MAX(DocumentPaymentID) FROM "
                                "docDocumentPayment)");
    RandomHostWrites writes(20261215, first, last - first + 4);
    for (int fill = 0; fill < 6 && !HasFailure(); ++fill) {
        SCOPED_TRACE("fill " + std::to_string(fill));
        MakeOlder();
        ASSERT_TRUE(HostPendingMarks::Install(*Cn()));
        int steps = 0;
        while (HostPendingMarks::FillStep(*Cn(), 2)) {
            ASSERT_FALSE(HostPendingMarks::Kept(*Cn()));
            ASSERT_FALSE(HostPendingMarks::Tidy(*Cn()));
            ASSERT_LT(++steps, 10000);
            for (int w = writes.Pick(4); w > 0; --w) {
                try {
                    Cn()->RunScript(writes.Write(writes.PickKind()));
                } catch (const std::exception&) {
                }
            }
        }
        EXPECT_GT(steps, 4);
        ExpectMarksFindWhatTheTablesSay();
    }
}
// The rows each write transaction of the connection wrote, counted as it
// commits (a trigger's rows aside).
class CommittedWrites {
public:
    explicit CommittedWrites(sqlite3* db) : db_(db), before_(sqlite3_total_changes64(db)) {
        sqlite3_commit_hook(db_, &CommittedWrites::Committed, this);
    }
    ~CommittedWrites() { sqlite3_commit_hook(db_, nullptr, nullptr); }
    CommittedWrites(const CommittedWrites&) = delete;
    CommittedWrites& operator=(const CommittedWrites&) = delete;
    long Largest() const { return largest_; }
    long Commits() const { return commits_; }

private:
    static int Committed(void* self) {
        auto* c = static_cast<CommittedWrites*>(self);
        const sqlite3_int64 now = sqlite3_total_changes64(c->db_);
        c->largest_ = std::max(c->largest_, static_cast<long>(now - c->before_));
        c->before_ = now;
        ++c->commits_;
        return 0;
    }
    sqlite3* db_;
    sqlite3_int64 before_;
    long largest_ = 0, commits_ = 0;
};

// A host with a long history gets its marks filled, and takes away marks of
// a long history, in short writes: no transaction writes more than one
// step's marks (20,000 records read: some 0.4 s of the write lock on a
// loaded machine with a million documents), so a host writer waiting
// behind one waits well under a second.
TEST_F(PendingMarks, AHostsLongHistoryIsMarkedAndTidiedInShortWrites) {
    constexpr int kHistory = 45000;
    // One step's marks, and the fill's note of where it goes on.
    constexpr long kMostRowsAWrite = 20001;
    const auto rows = [](const std::string& table, const std::string& columns, const std::string& values) {
        return "INSERT INTO " + table + " (" + columns + ") SELECT " + values +
               " FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
               std::to_string(kHistory) + ") SELECT i FROM n)";
    };
    const int32_t firstNew = Number("SELECT MAX(DocumentID) + 1 FROM docDocument");
    // Documents a database made before the marks holds: the open's fill marks them.
    MakeOlder();
    Cn()->RunScript(rows("docDocument", "OwnedBusinessEntityID, BusinessEntityID, DateDocument",
                         "1, 1, '2020-01-01 10:00:00'"));
    {
        const CommittedWrites writes(Cn()->Handle());
        ASSERT_TRUE(HostPendingMarks::Ensure(*Cn()));
        EXPECT_GT(writes.Commits(), 2);
        EXPECT_LE(writes.Largest(), kMostRowsAWrite);
    }
    EXPECT_GE(Number("SELECT COUNT(*) FROM docDocumentToStamp WHERE DocumentID >= " + std::to_string(firstNew)),
              kHistory);
    // Operations a host adds are marked as they come (they may wait).
    Cn()->RunScript(rows("docFinancialOperation", "OwnedBusinessEntityID, DateOperation", "1, '2020-01-01 10:00:00'"));
    ASSERT_GE(Number("SELECT COUNT(*) FROM docFinancialOperationToStamp"), kHistory);
    // None of them waits any more: the next run's selection takes every mark away.
    Cn()->RunScript("UPDATE docDocument SET DeletedOn = '2021-01-01 10:00:00' WHERE DocumentID >= " +
                    std::to_string(firstNew));
    {
        const CommittedWrites writes(Cn()->Handle());
        ASSERT_TRUE(HostPendingMarks::Tidy(*Cn()));
        EXPECT_GT(writes.Commits(), 5);
        EXPECT_LE(writes.Largest(), kMostRowsAWrite);
    }
    EXPECT_EQ(Number("SELECT COUNT(*) FROM docDocumentToStamp WHERE DocumentID >= " + std::to_string(firstNew)), 0);
    ExpectMarksFindWhatTheTablesSay();
}

// The writes stamping makes, and the host's own record of a stamp, run no
// trigger: none is compiled into them (no sub-program, no statement journal
// per UPDATE), only the unstamped rows' index follows them.
TEST_F(PendingMarks, NoTriggerRunsOnTheStampsWrites) {
    const char* const writes[] = {
        // The sent mark, the stamp recorded, the save of the outcome.
        "UPDATE docDocumentCFD SET CFDFileXML = ?, CFDStatusID = ?, CFDStatusError = ? WHERE DocumentCFDID = ?",
        "UPDATE docDocumentCFD SET CFDIFolioFiscal = ?, CFDStatusID = 3, CFDStatusError = NULL, CFDFileXML = ? WHERE "
        "DocumentCFDID = ?",
        "UPDATE docDocumentCFD SET Anexo20Ver = ?, CFDDocumentID = ?, CFDFileXML = ?, CFDStatusID = ?, CFDStatusError "
        "= ?, CFDCancelledStatusID = ?, CFDCancelStatusError = ?, TipoComprobanteID = ?, RFC = ?, CFDSello = ?, "
        "CFDCadenaOriginal = ?, CFDCertificado = ?, CFDAprobacion = ?, CFDIFolioFiscal = ?, CFDIFechaCertificacion = ?, "
        "CFDINumSerieCertificadoSAT = ?, CFDISelloDigitalSAT = ?, CFDICadenaOriginalCFDI = ?, PAC = ? WHERE "
        "DocumentCFDID = ?",
        "UPDATE docDocumentPayment SET PartialityNumber = ? WHERE DocumentPaymentID = ?",
        "UPDATE docDocumentPayment SET AltID = ? WHERE DocumentPaymentID = ?",
        "UPDATE docDocument SET Paid = ?, AmountPaid = ? WHERE DocumentID = ?",
        // The host recording a stamp.
        "UPDATE docDocumentCFD SET CFDStatusID = 3, CFDIFolioFiscal = ? WHERE DocumentCFDID = ?",
    };
    // The trigger programs SQLite compiled into a statement.
    auto programs = [&](const std::string& sql) {
        int count = 0;
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(Cn()->Handle(), ("EXPLAIN " + sql).c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
        while (st && sqlite3_step(st) == SQLITE_ROW)
            count += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))) == "Program";
        sqlite3_finalize(st);
        return count;
    };
    for (const char* sql : writes) EXPECT_EQ(programs(sql), 0) << sql;
    // A row moved to another record runs one (the check sees them).
    EXPECT_GT(programs("UPDATE docDocumentCFD SET DocumentID = ? WHERE DocumentCFDID = ?"), 0);
}

// A host's long transaction through the marks' triggers writes nothing
// until it commits: issuing inside a savepoint (where SQLite cannot empty a
// statement's journal when it ends, so it grows past what SQLite keeps in
// memory by default) moved every statement's journal to a temporary file,
// some 20 write calls a document.
TEST_F(PendingMarks, AHostsLongTransactionWritesNoFileBeforeItCommits) {
    // The process's write calls so far, as the kernel counts them.
    auto writeCalls = [] {
        std::ifstream io("/proc/self/io");
        std::string key;
        long long value = 0;
        while (io >> key >> value)
            if (key == "syscw:") return value;
        return 0LL;
    };
    sqlite3* h = Cn()->Handle();
    sqlite3_stmt* st[2] = {nullptr, nullptr};
    ASSERT_EQ(sqlite3_prepare_v2(h, "INSERT INTO docDocument (OwnedBusinessEntityID, BusinessEntityID, DocumentTypeID, "
                                    "FolioPrefix, Folio, DateDocument) VALUES (1, 1, 5, 'Z', ?, '2024-07-01')",
                                 -1, &st[0], nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_prepare_v2(h, "INSERT INTO docDocumentCFD (DocumentID, MetodoPago, FormaPago, UsoCFDI) VALUES "
                                    "(last_insert_rowid(), 'PUE', '03', 'G03')",
                                 -1, &st[1], nullptr),
              SQLITE_OK);
    constexpr int kDocuments = 2000;
    ASSERT_EQ(sqlite3_exec(h, "BEGIN; SAVEPOINT host", nullptr, nullptr, nullptr), SQLITE_OK);
    const long long before = writeCalls();
    for (int i = 0; i < kDocuments; ++i) {
        sqlite3_bind_int(st[0], 1, i);
        for (sqlite3_stmt* s : st) {
            ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
            sqlite3_reset(s);
        }
    }
    const long long calls = writeCalls() - before;
    for (sqlite3_stmt* s : st) sqlite3_finalize(s);
    ASSERT_EQ(sqlite3_exec(h, "RELEASE host; ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_LT(calls, kDocuments / 10);
    EXPECT_EQ(Number("SELECT COUNT(*) FROM docDocument WHERE FolioPrefix = 'Z'"), 0);
}

// The plans of the run's selection: the marks read whole (they hold only
// what can be pending), every document, payment and row by its key.
TEST_F(PendingMarks, TheRunsSelectionScansNoDocumentsNorPayments) {
    auto plan = [&](const std::string& sql) {
        std::string text;
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(Cn()->Handle(), ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &st, nullptr), SQLITE_OK)
            << sql;
        while (st && sqlite3_step(st) == SQLITE_ROW)
            text += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 3))) + "\n";
        sqlite3_finalize(st);
        return text;
    };
    std::vector<std::string> queries = {HostPendingMarks::PendingPaymentsSql(true)};
    for (const char* kinds : kKinds) queries.push_back(HostPendingMarks::PendingDocumentsSql(true, kinds));
    for (const std::string& sql : queries) {
        const std::string text = plan(sql);
        SCOPED_TRACE(sql + "\n" + text);
        EXPECT_NE(text.find("SCAN m"), std::string::npos);
        EXPECT_NE(text.find("USING COVERING INDEX ixDocumentCFDUnstamped"), std::string::npos);
        // Only the marks and the unstamped rows' index are read whole.
        for (const std::string& line : Split(text, "\n"))
            if (line.find("SCAN ") != std::string::npos) {
                EXPECT_TRUE(line == "SCAN m" || line == "SCAN docDocumentToStamp" ||
                            line == "SCAN docFinancialOperationToStamp" ||
                            line.find("USING COVERING INDEX ixDocumentCFDUnstamped") != std::string::npos)
                    << line;
            }
    }
}

} // namespace
} // namespace fiscora::test
