// A run reads only what can be pending: the host's marks of the documents
// waiting for a stamp and of the payments waiting for their receipt follow
// every change of the rows they stand for, so the selection through them
// finds what a read of the whole tables finds; and the run's selection
// queries are keyed (their plans scan no table of documents or payments).
#include "host/HostDataLayer.h"
#include "host/HostPendingMarks.h"
#include "platform/db/SqliteConnection.h"
#include "platform/runtime/Variant.h"
#include "tests/host/HostFixture.h"

#include <sqlite3.h>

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
    // The selections through the marks are those of a read of the whole tables.
    void ExpectMarksFindWhatTheTablesSay() {
        ASSERT_TRUE(HostPendingMarks::Kept(*Cn()));
        for (const char* kinds : kKinds)
            EXPECT_EQ(Rows(HostPendingMarks::PendingDocumentsSql(true, kinds)),
                      Rows(HostPendingMarks::PendingDocumentsSql(false, kinds)))
                << kinds;
        EXPECT_EQ(Rows(HostPendingMarks::PendingPaymentsSql(true)), Rows(HostPendingMarks::PendingPaymentsSql(false)));
        // Nothing marked that cannot be pending.
        EXPECT_EQ(Rows("SELECT DocumentID FROM docDocumentToStamp"),
                  Rows("SELECT DocumentID FROM (" + HostPendingMarks::PendingDocumentsSql(false, "1 = 1") +
                       ") ORDER BY DocumentID"));
        EXPECT_EQ(Rows("SELECT FinancialOperationID FROM docFinancialOperationToStamp"),
                  Rows(HostPendingMarks::PendingPaymentsSql(false)));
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
        {"its invoice paid in one payment",
         "UPDATE docDocumentCFD SET MetodoPago = 'PUE' WHERE FinancialOperationID = 0 AND DocumentID = " + i, 'o', o,
         false},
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
    std::string drop;
    auto rs = Cn()->Query("SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'trToStamp%'", false);
    for (; !rs->Eof(); rs->MoveNext()) drop += "DROP TRIGGER " + Str(rs->Value(std::size_t{0})) + "; ";
    rs.reset();
    Cn()->RunScript(drop + "DROP TABLE docDocumentToStamp; DROP TABLE docFinancialOperationToStamp;");
    EXPECT_FALSE(HostPendingMarks::Kept(*Cn()));
    // Changed meanwhile: the marks are filled from the rows as they are.
    Cn()->RunScript("INSERT INTO docDocumentCFD (DocumentID, CFDStatusID) VALUES (" +
                    documents.substr(0, documents.find(':')) + ", 3)");
    ReopenHost();
    ExpectMarksFindWhatTheTablesSay();
    EXPECT_NE(Rows(HostPendingMarks::PendingDocumentsSql(true, "1 = 1")), documents);
    EXPECT_EQ(Rows(HostPendingMarks::PendingPaymentsSql(true)), payments);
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
        std::size_t scans = 0;
        for (std::size_t at = text.find("SCAN "); at != std::string::npos; at = text.find("SCAN ", at + 1)) ++scans;
        EXPECT_EQ(scans, 1u);  // the marks' own
    }
}

} // namespace
} // namespace fiscora::test
