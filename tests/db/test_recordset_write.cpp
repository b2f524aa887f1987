// What an updatable recordset shows after Update: the row as the database
// holds it, read back. The writers keep their statement texts per query
// shape; these cases pin what the row shows where it can differ from what
// was assigned (type affinity, flag columns, a trigger, another statement's
// change, a name held twice, the row id changed, a schema change between two
// updates of the same statement), each run twice so that the second goes
// through the kept texts.
#include "platform/db/SqliteConnection.h"
#include "platform/runtime/ComError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace fiscora;

namespace {

// The current row as "Name=type:value;..." (type as VarType's number).
std::string RowText(const RecordsetRef& rs) {
    std::string out;
    for (const auto& f : rs->GetFields()->All()) {
        const Variant v = f->Value();
        out += f->Name() + "=" + std::to_string(static_cast<int>(v.Type())) + ":" +
               (v.IsNull() ? std::string("Null") : v.IsEmpty() ? std::string("Empty") : Str(v)) + ";";
    }
    return out;
}

struct Assignment {
    std::size_t field;
    Variant value;
};

struct WriteCase {
    const char* name;
    const char* before;  // run before the recordset is read ("" for none)
    const char* select;
    const char* between;  // run after the read, before the assignments ("" for none)
    std::vector<Assignment> assignments;
    bool addNew;
    const char* shown;  // the row after Update
};

std::shared_ptr<SqliteConnection> WriteCaseDatabase() {
    auto cn = SqliteConnection::Open(":memory:");
    cn->RunScript(R"(
        CREATE TABLE doc (
            DocumentID INTEGER PRIMARY KEY AUTOINCREMENT,
            Folio TEXT COLLATE NOCASE NOT NULL DEFAULT 'F0',
            Qty INTEGER,
            Total MONEY NOT NULL DEFAULT 0,
            Paid BIT NOT NULL DEFAULT 0,
            Stamped DATETIME,
            Notes TEXT,
            Changed INTEGER NOT NULL DEFAULT 0);
        INSERT INTO doc (Folio, Qty, Total, Paid, Stamped, Notes) VALUES
            ('A1', 1, 10, 0, '2024-01-31 10:05:00', NULL),
            ('A2', 2, 20, 1, NULL, 'n');
    )");
    return cn;
}

} // namespace

TEST(RecordsetWrite, TheRowAfterUpdateIsTheRowTheDatabaseHolds) {
    const std::vector<WriteCase> cases = {
        {"a text into a number column reads back as the number", "",
         "SELECT DocumentID, Qty, Total FROM doc WHERE DocumentID = 1", "",
         {{1, Variant("7")}, {2, Variant("12.50")}}, false, "DocumentID=3:1;Qty=3:7;Total=5:12.5;"},
        {"a text that is no number stays a text", "", "SELECT Qty FROM doc WHERE DocumentID = 1", "",
         {{0, Variant("seven")}}, false, "Qty=8:seven;"},
        {"flag values read back as Booleans", "", "SELECT Paid FROM doc WHERE DocumentID = 1", "",
         {{0, Variant(int16_t{-1})}}, false, "Paid=11:True;"},
        {"a flag text", "", "SELECT Paid FROM doc WHERE DocumentID = 2", "", {{0, Variant("False")}}, false,
         "Paid=11:False;"},
        {"a date keeps whole seconds", "", "SELECT Stamped FROM doc WHERE DocumentID = 2", "",
         {{0, Variant(DateValue{45322.5000001})}}, false, "Stamped=7:2024-01-31 12:00:00;"},
        {"a trigger's change shows", "CREATE TRIGGER docChanged AFTER UPDATE OF Folio ON doc BEGIN "
                                     "UPDATE doc SET Changed = Changed + 1 WHERE DocumentID = NEW.DocumentID; END;",
         "SELECT Folio, Changed FROM doc WHERE DocumentID = 1", "", {{0, Variant("A1-bis")}}, false,
         "Folio=8:A1-bis;Changed=3:1;"},
        {"another statement's change to the row shows", "", "SELECT Folio, Notes FROM doc WHERE DocumentID = 1",
         "UPDATE doc SET Notes = 'by another' WHERE DocumentID = 1", {{0, Variant("A1-ter")}}, false,
         "Folio=8:A1-ter;Notes=8:by another;"},
        {"a name held twice writes through the first", "",
         "SELECT Folio, Notes AS Folio FROM doc WHERE DocumentID = 2", "", {{1, Variant("via second")}}, false,
         "Folio=8:via second;Folio=8:n;"},
        {"an expression on a new row shows Null", "", "SELECT Folio, Qty * 2 AS Twice FROM doc WHERE DocumentID = 0",
         "", {{0, Variant("N2")}}, true, "Folio=8:N2;Twice=1:Null;"},
        {"defaults fill a new row", "", "SELECT * FROM doc WHERE DocumentID = 0", "", {{1, Variant("N1")}}, true,
         "DocumentID=3:3;Folio=8:N1;Qty=1:Null;Total=5:0;Paid=11:False;Stamped=1:Null;Notes=1:Null;Changed=3:0;"},
        {"the row id changed reads no row back", "", "SELECT DocumentID, Folio FROM doc WHERE DocumentID = 1", "",
         {{0, Variant(int32_t{50})}}, false, "DocumentID=1:Null;Folio=1:Null;"},
    };
    for (const WriteCase& c : cases) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(std::string(c.name) + (round ? " (kept texts)" : ""));
            auto cn = WriteCaseDatabase();
            if (*c.before) cn->RunScript(c.before);
            // The first round primes the connection's kept statements with
            // the same query, so the second reuses them on a fresh row.
            if (round == 1) {
                auto warm = cn->OpenRecordset(c.select, CursorType::ForwardOnly, LockType::Optimistic);
                ASSERT_TRUE(warm->IsUpdatable());
            }
            auto rs = cn->OpenRecordset(c.select, CursorType::ForwardOnly, LockType::Optimistic);
            ASSERT_TRUE(rs->IsUpdatable());
            if (*c.between) cn->Execute(c.between);
            if (c.addNew) rs->AddNew();
            for (const Assignment& a : c.assignments) rs->GetFields()->Item(a.field)->SetValue(a.value);
            rs->Update();
            EXPECT_EQ(RowText(rs), c.shown);
        }
    }
}

// The writers' texts are kept with the statement's columns: a column added
// between two updates through the same query text is read and written.
TEST(RecordsetWrite, ASchemaChangeBetweenUpdatesRenewsTheWriter) {
    auto cn = WriteCaseDatabase();
    const std::string sql = "SELECT * FROM doc WHERE DocumentID = 1";
    auto first = cn->OpenRecordset(sql, CursorType::ForwardOnly, LockType::Optimistic);
    first->SetValue("Notes", "one");
    first->Update();
    cn->RunScript("ALTER TABLE doc ADD COLUMN Extra TEXT DEFAULT 'x';");
    // The kept statement is prepared anew by its first run after the change
    // (a read-only one runs the statement as written); its columns are read
    // again from then on.
    cn->OpenRecordset(sql);
    auto second = cn->OpenRecordset(sql, CursorType::ForwardOnly, LockType::Optimistic);
    ASSERT_TRUE(second->HasField("Extra"));
    second->SetValue("Extra", "two");
    second->SetValue("Notes", "two");
    second->Update();
    EXPECT_EQ(RowText(second),
              "DocumentID=3:1;Folio=8:A1;Qty=3:1;Total=5:10;Paid=11:False;Stamped=7:" + Str(second->Value("Stamped")) +
                  ";Notes=8:two;Changed=3:0;Extra=8:two;");
    // Assigning an expression is refused with the field's name as before.
    auto expr = cn->OpenRecordset("SELECT Folio, Qty + 1 AS Next FROM doc WHERE DocumentID = 2", CursorType::ForwardOnly,
                                  LockType::Optimistic);
    expr->SetValue("Next", Variant(int32_t{3}));
    try {
        expr->Update();
        FAIL() << "an expression was written";
    } catch (const ComError& e) {
        EXPECT_EQ(e.Number(), 3251);
        EXPECT_EQ(e.Description(), "El campo Next no se puede actualizar");
    }
}

// A table made again with another declared type between two updates through
// the same query: the row read back takes the type the table has now.
TEST(RecordsetWrite, ATableMadeAgainReadsBackWithItsNewTypes) {
    auto cn = SqliteConnection::Open(":memory:");
    cn->RunScript("CREATE TABLE w (ID INTEGER PRIMARY KEY, V TEXT); INSERT INTO w VALUES (1, 'a');");
    const std::string sql = "SELECT ID, V FROM w WHERE ID = 1";
    auto before = cn->OpenRecordset(sql, CursorType::ForwardOnly, LockType::Optimistic);
    before->SetValue("V", "5");
    before->Update();
    EXPECT_EQ(RowText(before), "ID=3:1;V=8:5;");
    cn->RunScript("DROP TABLE w; CREATE TABLE w (ID INTEGER PRIMARY KEY, V INTEGER); INSERT INTO w VALUES (1, 2);");
    auto after = cn->OpenRecordset(sql, CursorType::ForwardOnly, LockType::Optimistic);
    after->SetValue("V", "5");
    after->Update();
    EXPECT_EQ(RowText(after), "ID=3:1;V=3:5;");
}
