#include "host/HostPendingMarks.h"

#include "platform/db/SqliteConnection.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Variant.h"

#include <initializer_list>
#include <vector>

namespace fiscora {
namespace {

// What makes a document, read as "d", wait for its stamp. Only stamped
// docDocumentCFD rows (CFDStatusID 3) count: a row of any other state
// changes no mark.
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

// The statements that work out again the mark of document `id` (an
// expression of a trigger), by its key.
std::string DocumentMarkAgain(const std::string& id) {
    return "DELETE FROM docDocumentToStamp WHERE DocumentID = " + id +
           "; INSERT OR IGNORE INTO docDocumentToStamp (DocumentID) SELECT d.DocumentID FROM docDocument d WHERE "
           "d.DocumentID = " + id + " AND " + kDocumentWaits + "; ";
}

// The same for the operations of `ids` (a list or a SELECT of ids).
std::string OperationMarksAgain(const std::string& ids) {
    return "DELETE FROM docFinancialOperationToStamp WHERE FinancialOperationID IN (" + ids +
           "); INSERT OR IGNORE INTO docFinancialOperationToStamp (FinancialOperationID) SELECT "
           "o.FinancialOperationID FROM docFinancialOperation o WHERE o.FinancialOperationID IN (" + ids + ") AND " +
           kOperationWaits + "; ";
}

// The operations a docDocumentCFD row's change may concern: the one whose
// receipt it is and those paying the document it stamps, as `row` (OLD or
// NEW) has them.
std::string OperationsOfCfdRow(const std::string& row) {
    return "SELECT " + row + ".FinancialOperationID UNION SELECT p.FinancialOperationID FROM docDocumentPayment p "
           "WHERE p.DocumentID = " + row + ".DocumentID";
}

struct Trigger {
    const char* name;
    std::string statement;
};

// A change of a column the conditions read, by its nullness where only that counts.
std::string Changed(const char* column) {
    return std::string("OLD.") + column + " IS NOT NEW." + column;
}
std::string NullnessChanged(const char* column) {
    return std::string("(OLD.") + column + " IS NULL) <> (NEW." + column + " IS NULL)";
}
std::string AnyOf(std::initializer_list<std::string> changes) {
    std::string any;
    for (const std::string& change : changes) any += (any.empty() ? "" : " OR ") + change;
    return any;
}

const std::vector<Trigger>& Triggers() {
    static const std::vector<Trigger> triggers = [] {
        auto make = [](const char* name, const std::string& event, const std::string& when, const std::string& body) {
            return Trigger{name, std::string("CREATE TRIGGER ") + name + " AFTER " + event +
                                     (when.empty() ? "" : " WHEN " + when) + " BEGIN " + body + "END"};
        };
        // An update may move a row from one operation to another: both marks are worked out again.
        const std::string oldAndNewOperations =
            OperationMarksAgain("OLD.FinancialOperationID, NEW.FinancialOperationID");
        std::vector<Trigger> t;
        t.push_back(make("trToStampDocumentInsert", "INSERT ON docDocument", "", DocumentMarkAgain("NEW.DocumentID")));
        t.push_back(make("trToStampDocumentDelete", "DELETE ON docDocument", "",
                         "DELETE FROM docDocumentToStamp WHERE DocumentID = OLD.DocumentID; "));
        t.push_back(make("trToStampDocumentUpdate", "UPDATE OF DocumentID, DeletedOn, CancelledOn ON docDocument",
                         AnyOf({Changed("DocumentID"), NullnessChanged("DeletedOn"), NullnessChanged("CancelledOn")}),
                         DocumentMarkAgain("OLD.DocumentID") + DocumentMarkAgain("NEW.DocumentID")));
        t.push_back(make("trToStampOperationInsert", "INSERT ON docFinancialOperation", "",
                         OperationMarksAgain("NEW.FinancialOperationID")));
        t.push_back(make("trToStampOperationDelete", "DELETE ON docFinancialOperation", "",
                         "DELETE FROM docFinancialOperationToStamp WHERE FinancialOperationID = "
                         "OLD.FinancialOperationID; "));
        t.push_back(make("trToStampOperationUpdate",
                         "UPDATE OF FinancialOperationID, DeletedOn, CancelledOn ON docFinancialOperation",
                         AnyOf({Changed("FinancialOperationID"), NullnessChanged("DeletedOn"),
                                NullnessChanged("CancelledOn")}),
                         oldAndNewOperations));
        t.push_back(make("trToStampPaymentInsert", "INSERT ON docDocumentPayment", "",
                         OperationMarksAgain("NEW.FinancialOperationID")));
        t.push_back(make("trToStampPaymentDelete", "DELETE ON docDocumentPayment", "",
                         OperationMarksAgain("OLD.FinancialOperationID")));
        t.push_back(make("trToStampPaymentUpdate",
                         "UPDATE OF FinancialOperationID, DocumentID, DeletedOn ON docDocumentPayment",
                         AnyOf({Changed("FinancialOperationID"), Changed("DocumentID"), NullnessChanged("DeletedOn")}),
                         oldAndNewOperations));
        // Only a stamped row (before or after the change) moves a mark.
        t.push_back(make("trToStampCfdInsert", "INSERT ON docDocumentCFD", "NEW.CFDStatusID = 3",
                         DocumentMarkAgain("NEW.DocumentID") + OperationMarksAgain(OperationsOfCfdRow("NEW"))));
        t.push_back(make("trToStampCfdDelete", "DELETE ON docDocumentCFD", "OLD.CFDStatusID = 3",
                         DocumentMarkAgain("OLD.DocumentID") + OperationMarksAgain(OperationsOfCfdRow("OLD"))));
        t.push_back(make("trToStampCfdUpdate",
                         "UPDATE OF DocumentID, FinancialOperationID, CFDStatusID, MetodoPago ON docDocumentCFD",
                         "(OLD.CFDStatusID = 3 OR NEW.CFDStatusID = 3) AND (" +
                             AnyOf({Changed("CFDStatusID"), Changed("DocumentID"), Changed("FinancialOperationID"),
                                    Changed("MetodoPago")}) +
                             ")",
                         DocumentMarkAgain("OLD.DocumentID") + DocumentMarkAgain("NEW.DocumentID") +
                             OperationMarksAgain(OperationsOfCfdRow("OLD") + " UNION " + OperationsOfCfdRow("NEW"))));
        return t;
    }();
    return triggers;
}

int64_t MarksNumber(SqliteConnection& cn, const std::string& sql) {
    const Variant v = cn.Scalar(sql);
    return v.IsNull() ? 0 : static_cast<int64_t>(CDbl(v));
}

std::string TriggerNames() {
    std::string names;
    for (const Trigger& t : Triggers()) names += std::string(names.empty() ? "'" : ", '") + t.name + "'";
    return names;
}

} // namespace

bool HostPendingMarks::Kept(SqliteConnection& cn) {
    return MarksNumber(cn, "SELECT COUNT(*) FROM sqlite_master WHERE (type = 'table' AND name IN "
                           "('docDocumentToStamp', 'docFinancialOperationToStamp')) OR (type = 'trigger' AND name "
                           "IN (" + TriggerNames() + "))") == static_cast<int64_t>(Triggers().size()) + 2;
}

bool HostPendingMarks::Ensure(SqliteConnection& cn) {
    try {
        if (Kept(cn)) return true;
        for (const char* table : {"docDocument", "docDocumentCFD", "docFinancialOperation", "docDocumentPayment"})
            if (!cn.TableExists(table)) return false;
    } catch (const ComError&) {
        return false;
    }
    // Made whole or not at all, once (another opener may be making them
    // now); a part some interrupted change left is made again.
    std::string script;
    for (const Trigger& t : Triggers()) script += std::string("DROP TRIGGER IF EXISTS ") + t.name + "; ";
    script += "DROP TABLE IF EXISTS docDocumentToStamp; DROP TABLE IF EXISTS docFinancialOperationToStamp; "
              "CREATE TABLE docDocumentToStamp (DocumentID INTEGER PRIMARY KEY); "
              "CREATE TABLE docFinancialOperationToStamp (FinancialOperationID INTEGER PRIMARY KEY); ";
    for (const Trigger& t : Triggers()) script += t.statement + "; ";
    script += "INSERT INTO docDocumentToStamp (DocumentID) SELECT d.DocumentID FROM docDocument d WHERE " +
              kDocumentWaits + "; INSERT INTO docFinancialOperationToStamp (FinancialOperationID) SELECT "
              "o.FinancialOperationID FROM docFinancialOperation o WHERE " + kOperationWaits + ";";
    try {
        cn.RunScript("BEGIN IMMEDIATE");
        if (!Kept(cn)) cn.RunScript(script);
        cn.RunScript("COMMIT");
        return true;
    } catch (const ComError&) {
        try {
            cn.RunScript("ROLLBACK");
        } catch (const ComError&) {
        }
        return false;
    }
}

std::string HostPendingMarks::PendingDocumentsSql(bool marked, const std::string& condition) {
    // The marks first (CROSS JOIN keeps SQLite from walking the documents
    // and looking each mark up), each document then by its key.
    return std::string("SELECT d.DocumentID, d.DocumentTypeID FROM ") +
           (marked ? "docDocumentToStamp m CROSS JOIN docDocument d ON d.DocumentID = m.DocumentID"
                   : "docDocument d") +
           " WHERE " + kDocumentWaits + " AND " + condition + " ORDER BY d.DocumentTypeID, d.DocumentID";
}

std::string HostPendingMarks::PendingPaymentsSql(bool marked) {
    return std::string("SELECT o.FinancialOperationID FROM ") +
           (marked ? "docFinancialOperationToStamp m CROSS JOIN docFinancialOperation o ON o.FinancialOperationID = "
                     "m.FinancialOperationID"
                   : "docFinancialOperation o") +
           " WHERE " + kOperationWaits + " ORDER BY o.FinancialOperationID";
}

} // namespace fiscora
