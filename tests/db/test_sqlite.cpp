/*
 * Drives a SQLite connection, its recordsets and the SQL translation in front of them through a
 * small in-memory database. Each fixture test opens its own database, sends SQL in the host's
 * dialect, and checks the values, errors or row counts that come back. Writes go through a
 * recordset opened with an optimistic lock, and are usually checked by a second query, so that the
 * table and not the recordset's own copy is read. Several tests compare PreparedCount before and
 * after a run to see how statements are reused. The disconnected recordset is tried without a
 * connection, its fields being defined before it is opened.
 */
#include "platform/db/SqlTranslator.h"
#include "platform/db/SqliteConnection.h"
#include "platform/runtime/ComError.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

using namespace fiscora;

namespace {

// GoogleTest builds a new fixture for each test, so rows written by one test are not seen by
// another. Fixed keys, such as 4 for the next document, depend on this.
class SqliteTest : public ::testing::Test {
protected:
    void SetUp() override {
        cn = SqliteConnection::Open(":memory:");
        // The expected numbers below come from these rows. Notes holds NULL, an empty text and 'x'
        // in turn, so the two kinds of empty can be told apart. Document 1 has items of 2 and 3,
        // document 2 one item of 1, and document 3 none. Changing a row here means recounting the
        // tests.
        cn->RunScript(R"(
            CREATE TABLE docDocument (
                DocumentID INTEGER PRIMARY KEY AUTOINCREMENT,
                Folio TEXT COLLATE NOCASE NOT NULL DEFAULT '',
                RFC TEXT COLLATE NOCASE,
                DateDocument DATETIME,
                Total MONEY NOT NULL DEFAULT 0,
                Paid BIT NOT NULL DEFAULT 0,
                Notes TEXT);
            INSERT INTO docDocument (Folio, RFC, DateDocument, Total, Paid, Notes)
                VALUES ('A1', 'EKU9003173C9', '2024-01-31 10:05:00', 116, 1, NULL),
                       ('A2', 'XAXX010101000', '2024-02-15 00:00:00', 58.5, 0, ''),
                       ('A3', 'EKU9003173C9', '2024-03-01 12:00:00', 10, 0, 'x');
            CREATE TABLE docItem (ItemID INTEGER PRIMARY KEY, DocumentID INTEGER, Qty REAL);
            INSERT INTO docItem VALUES (1, 1, 2), (2, 1, 3), (3, 2, 1);
            CREATE VIEW vwDocTotals AS SELECT DocumentID, Folio, Total FROM docDocument;
        )");
    }
    // Read-only unless a test asks for another lock. Tests that write must pass
    // LockType::Optimistic.
    RecordsetRef Open(const std::string& sql, LockType lock = LockType::ReadOnly) {
        return cn->OpenRecordset(sql, CursorType::ForwardOnly, lock);
    }
    std::shared_ptr<SqliteConnection> cn;
};

} // namespace

TEST_F(SqliteTest, ReadsTypedValuesWithNullKeptDistinct) {
    auto rs = Open("SELECT * FROM [docDocument] ORDER BY DocumentID");
    ASSERT_EQ(rs->RecordCount(), 3);
    EXPECT_FALSE(rs->Eof());
    EXPECT_EQ(rs->Value("folio"), Variant("A1"));  // names ignore case
    EXPECT_EQ(rs->Value("DocumentID").Type(), VarType::Long);
    EXPECT_EQ(rs->Value("Total").Type(), VarType::Double);
    EXPECT_EQ(rs->Value("Paid"), Variant(true));
    ASSERT_TRUE(rs->Value("DateDocument").IsDate());
    DateParts p = SplitDate(rs->Value("DateDocument").AsDate());
    EXPECT_EQ(p.year, 2024);
    EXPECT_EQ(p.hour, 10);
    EXPECT_EQ(p.minute, 5);
    EXPECT_TRUE(rs->Value("Notes").IsNull());
    rs->MoveNext();
    // The second row stores an empty text, which must not turn into Null on the way out.
    EXPECT_EQ(rs->Value("Notes"), Variant(""));
    EXPECT_FALSE(rs->Value("Notes").IsNull());
    EXPECT_EQ(rs->Value("Paid"), Variant(false));

    // Fields by index and by enumeration.
    auto fields = rs->GetFields();
    EXPECT_EQ(fields->Count(), 7);
    // The std::size_t type picks the lookup by position. Positions start at 0, so 1 is the second
    // column.
    EXPECT_EQ(fields->Item(std::size_t{1})->Name(), "Folio");
    std::string names;
    for (auto& f : fields->All()) names += f->Name() + ",";
    EXPECT_EQ(names, "DocumentID,Folio,RFC,DateDocument,Total,Paid,Notes,");
    EXPECT_THROW(fields->Item("Missing"), ComError);

    // The cursor stands on row 2: the first move reaches row 3, the second goes past the end.
    rs->MoveNext();
    rs->MoveNext();
    EXPECT_TRUE(rs->Eof());
    EXPECT_THROW(rs->Value("Folio"), ComError);
    // Reaching the end is allowed, but moving on from there raises an error, as does reading a
    // value there.
    EXPECT_THROW(rs->MoveNext(), ComError);
    // Going back works even though the recordset was opened with a forward-only cursor type.
    rs->MoveFirst();
    EXPECT_EQ(rs->Value("Folio"), Variant("A1"));
    rs->Close();
    // A closed recordset raises an error even for Eof, rather than answering true.
    EXPECT_THROW(rs->Eof(), ComError);
}

// A field object keeps no value of its own row: taken once before a loop, it reads whichever row
// is current when asked.
TEST_F(SqliteTest, FieldObjectFollowsTheCurrentRow) {
    auto rs = Open("SELECT Folio FROM docDocument ORDER BY DocumentID");
    auto f = rs->GetField("Folio");
    EXPECT_EQ(f->Value(), Variant("A1"));
    rs->MoveNext();
    EXPECT_EQ(f->Value(), Variant("A2"));
}

TEST_F(SqliteTest, TextKeysCompareWithoutCase) {
    // The stored RFC is in capitals. The column's NOCASE collation makes documents 1 and 3 match.
    auto rs = Open("SELECT Folio FROM docDocument WHERE RFC = 'eku9003173c9' ORDER BY Folio");
    EXPECT_EQ(rs->RecordCount(), 2);
}

// A recordset is refused writes for two separate reasons: its lock type, or a source whose rows
// are not those of one table. The join, the view and the grouped query stay read-only although an
// optimistic lock is asked for.
TEST_F(SqliteTest, ReadOnlyRecordsetsRefuseWrites) {
    auto rs = Open("SELECT * FROM docDocument");
    EXPECT_FALSE(rs->IsUpdatable());
    EXPECT_THROW(rs->AddNew(), ComError);
    EXPECT_THROW(rs->SetValue("Folio", "X"), ComError);
    auto joined = Open("SELECT d.Folio, i.Qty FROM docDocument d INNER JOIN docItem i ON i.DocumentID = d.DocumentID",
                       LockType::Optimistic);
    EXPECT_FALSE(joined->IsUpdatable());
    auto view = Open("SELECT * FROM vwDocTotals", LockType::Optimistic);
    EXPECT_FALSE(view->IsUpdatable());
    auto grouped = Open("SELECT DocumentID, Sum(Qty) AS Q FROM docItem GROUP BY DocumentID", LockType::Optimistic);
    EXPECT_FALSE(grouped->IsUpdatable());
}

TEST_F(SqliteTest, AddNewUpdateInsertsAndReadsTheKeyBack) {
    // Keys start at 1, so this matches no row. It gives an empty recordset that still knows the
    // table's columns, ready for AddNew.
    auto rs = Open("SELECT * FROM docDocument WHERE DocumentID = 0", LockType::Optimistic);
    ASSERT_TRUE(rs->IsUpdatable());
    EXPECT_TRUE(rs->Eof());
    rs->AddNew();
    rs->SetValue("Folio", "B1");
    // Setting through the field object fills the same pending row as SetValue. The quote must
    // reach the table unchanged.
    rs->GetField("RFC")->SetValue(Variant("O'Brien"));
    rs->SetValue("DateDocument", Variant(DateSerial(2024, 5, 6)));
    rs->SetValue("Paid", Variant(true));
    rs->Update();
    // Three documents are seeded, so the new key is 4. It is readable right after Update, without
    // opening the query again.
    EXPECT_EQ(rs->Value("DocumentID"), Variant(int32_t{4}));
    EXPECT_EQ(rs->Value("Total"), Variant(0.0));  // the default, read back
    EXPECT_EQ(rs->RecordCount(), 1);

    auto check = Open("SELECT * FROM docDocument WHERE DocumentID = 4");
    ASSERT_FALSE(check->Eof());
    EXPECT_EQ(check->Value("RFC"), Variant("O'Brien"));
    EXPECT_EQ(check->Value("Paid"), Variant(true));
    EXPECT_EQ(SplitDate(check->Value("DateDocument").AsDate()).day, 6);
    // A column never set stays Null in the table.
    EXPECT_TRUE(check->Value("Notes").IsNull());
}

TEST_F(SqliteTest, EditingARowUpdatesOnlyThatRow) {
    // The filter keeps documents 1 and 3. F must be traced back to the column Folio when written,
    // while Twice has no column behind it.
    auto rs = Open("SELECT DocumentID, Folio AS F, Total, Total * 2 AS Twice FROM docDocument WHERE RFC = 'EKU9003173C9' ORDER BY DocumentID",
                   LockType::Optimistic);
    ASSERT_TRUE(rs->IsUpdatable());
    rs->MoveNext();  // the third document
    rs->SetValue("F", "A3-bis");
    rs->SetValue("Total", Variant(12.5));
    rs->Update();
    EXPECT_EQ(rs->Value("F"), Variant("A3-bis"));
    // Setting the value is accepted; the error comes when Update tries to write it.
    rs->SetValue("Twice", Variant(1));
    EXPECT_THROW(rs->Update(), ComError) << "an expression is not a column";
    // Drops the refused value, so no edit is left pending on the row.
    rs->CancelUpdate();

    // Document 1 matches the filter but was not current, and document 2 does not match it. Both
    // must keep their folios.
    auto all = Open("SELECT Folio, Total FROM docDocument ORDER BY DocumentID");
    EXPECT_EQ(all->Value("Folio"), Variant("A1"));
    all->MoveNext();
    EXPECT_EQ(all->Value("Folio"), Variant("A2"));
    all->MoveNext();
    EXPECT_EQ(all->Value("Folio"), Variant("A3-bis"));
    EXPECT_EQ(all->Value("Total"), Variant(12.5));
}

TEST_F(SqliteTest, FlagColumnsStoreOneOrZero) {
    auto rs = Open("SELECT DocumentID, Paid FROM docDocument WHERE Folio IN ('A2', 'A3') ORDER BY DocumentID", LockType::Optimistic);
    rs->SetValue("Paid", Variant(int16_t{-1}));  // VB's True as a number
    // Leaving the row writes the first edit, so only the second one needs an explicit Update.
    rs->MoveNext();
    rs->SetValue("Paid", Variant("True"));
    rs->Update();
    // A1 was already paid, so both edits must have been stored as 1 to reach 3. A stored -1 or
    // 'True' would not be counted.
    EXPECT_EQ(Open("SELECT Count(*) FROM docDocument WHERE Paid = True")->Value(std::size_t{0}), Variant(int32_t{3}));
}

TEST_F(SqliteTest, MovingOnCommitsAPendingEdit) {
    auto rs = Open("SELECT * FROM docItem ORDER BY ItemID", LockType::Optimistic);
    rs->SetValue("Qty", Variant(9.0));
    rs->MoveNext();
    auto check = Open("SELECT Qty FROM docItem WHERE ItemID = 1");
    EXPECT_EQ(check->Value("Qty"), Variant(9.0));
}

TEST_F(SqliteTest, TranslatedShapesRunOnSqlite) {
    struct Case { const char* sql; Variant expected; };
    // Some results tell two readings apart. #2/1/2024# is 1 February, giving 2 documents; read as
    // 2 January it would give 3. isnumeric gives 0 for 'A1' and 1 for '12.5', so the sum is 1. A
    // Sum over no rows still returns one row, holding Null.
    const Case cases[] = {
        {"SELECT TOP 1 [Folio] FROM [docDocument] ORDER BY [Total] DESC", Variant("A1")},
        {"SELECT ISNULL(Notes, 'none') FROM docDocument WHERE Folio = 'A1'", Variant("none")},
        {"SELECT IIF(ISNULL(Notes), 1, 0) FROM docDocument WHERE Folio = 'A1'", Variant(int32_t{1})},
        {"SELECT Count(*) FROM docDocument WHERE Paid = True", Variant(int32_t{1})},
        {"SELECT Count(*) FROM docDocument WHERE Paid = 0", Variant(int32_t{2})},
        {"SELECT Format(DateDocument, 'YYYYMMDD') FROM docDocument WHERE Folio = 'A1'", Variant("20240131")},
        {"SELECT dbo.Format(Total, '0.00') FROM docDocument WHERE Folio = 'A2'", Variant("58.50")},
        {"SELECT Count(*) FROM docDocument WHERE DateDocument >= #2/1/2024#", Variant(int32_t{2})},
        {"SELECT isnumeric(Folio) + isnumeric('12.5') FROM docDocument WHERE Folio = 'A1'", Variant(int32_t{1})},
        {"SELECT Folio & '-' & RFC FROM docDocument WHERE DocumentID = 2", Variant("A2-XAXX010101000")},
        {"SELECT Count(*) FROM docDocument WHERE Folio LIKE 'a*'", Variant(int32_t{3})},
        // A Null column reads as an empty text in a concatenation, as on the host.
        {"SELECT Notes & 'a' FROM docDocument WHERE Folio = 'A1'", Variant("a")},
        {"SELECT 'a' & Notes & 'b' FROM docDocument WHERE Folio = 'A1'", Variant("ab")},
        {"SELECT Count(*) FROM docDocument WHERE trim([Notes] & '')='' AND Folio = 'A1'", Variant(int32_t{1})},
        {"SELECT Sum(Qty) FROM (docDocument INNER JOIN docItem ON docItem.DocumentID = docDocument.DocumentID) "
         "WHERE docDocument.Folio = 'A1'", Variant(5.0)},
        {"SELECT Sum(Qty) FROM docItem WHERE ItemID IN (1, 3)", Variant(3.0)},
        {"SELECT Sum(Qty) FROM docItem WHERE ItemID = 99", Variant::Null()},
        {"SELECT Len(Folio) FROM docDocument WHERE DocumentID = 1", Variant(int32_t{2})},
    };
    for (const auto& c : cases) {
        auto rs = Open(c.sql);
        // Reading a value at the end raises an error, so the test stops here first and names the
        // statement.
        ASSERT_FALSE(rs->Eof()) << c.sql;
        EXPECT_EQ(rs->Value(std::size_t{0}), c.expected) << c.sql;
    }
    // The time changes from run to run, so only its presence is checked.
    auto now = Open("SELECT GETDATE()");
    EXPECT_FALSE(now->Value(std::size_t{0}).IsNull());
}

TEST_F(SqliteTest, CommandsReportTheRowsTheyChanged) {
    EXPECT_EQ(cn->Execute("UPDATE docItem SET Qty = Qty + 1 WHERE DocumentID = 1"), 2);
    // SQLite's own change counter keeps the figure of the last write across a SELECT, so a 2 here
    // would be left over from the update above.
    EXPECT_EQ(cn->Execute("SELECT * FROM docItem"), 0);
    EXPECT_EQ(cn->Execute("UPDATE docItem SET Qty = 0 WHERE ItemID = 99"), 0);
    // With several statements the count is that of the last one: the DELETE removes a row, but the
    // SELECT after it changes none.
    EXPECT_EQ(cn->Execute("DELETE FROM docItem WHERE ItemID = 3; SELECT 1"), 0);
}

TEST_F(SqliteTest, EmptyInListFails) {
    // SQLite by itself accepts an empty list and matches nothing, so this error has to be raised
    // by the layer above it.
    EXPECT_THROW(Open("SELECT * FROM docItem WHERE ItemID IN ()"), ComError);
    EXPECT_THROW(cn->Execute("DELETE FROM docItem WHERE ItemID IN ()"), ComError);
    EXPECT_EQ(Open("SELECT * FROM docItem")->RecordCount(), 3);
}

TEST_F(SqliteTest, SelectIntoMakesATableTheJetWay) {
    cn->Execute("SELECT ItemID INTO tmp_items FROM docItem WHERE DocumentID = 1");
    // SELECT INTO is not SQLite syntax and must be translated. The new table holds items 1 and 2,
    // which leaves item 3 with its quantity of 1.
    auto rs = Open("SELECT IIF(ISNULL(SUM(Qty)),0, SUM(Qty)) AS Q FROM docItem WHERE ItemID NOT IN (SELECT ItemID FROM tmp_items)");
    EXPECT_EQ(rs->Value("Q"), Variant(1.0));
    cn->Execute("DROP TABLE tmp_items");
    EXPECT_FALSE(cn->TableExists("tmp_items"));
}

TEST_F(SqliteTest, ErrorsCarryTheDatabaseMessage) {
    try {
        Open("SELECT Nope FROM docDocument");
        FAIL();
    } catch (const ComError& e) {
        EXPECT_EQ(e.Number(), SqlTranslator::SqlErrorNumber);
        EXPECT_NE(e.Description().find("Nope"), std::string::npos);
    }
    // The column's default applies only when Folio is left out. An explicit NULL breaks its NOT
    // NULL rule.
    EXPECT_THROW(cn->Execute("INSERT INTO docDocument (Folio, Total) VALUES (NULL, 1)"), ComError);
    // A bracketed name that names no column is an error, not a text.
    EXPECT_THROW(Open("SELECT [NoSuchColumn] FROM docDocument"), ComError);
}

TEST_F(SqliteTest, PreparedStatementsAreReused) {
    long before = cn->PreparedCount();
    for (int i = 0; i < 5; ++i) Open("SELECT Folio FROM docDocument WHERE DocumentID = 1");
    EXPECT_EQ(cn->PreparedCount(), before + 1);
}

TEST_F(SqliteTest, ManyDistinctStatementsRenewTheCacheSafely) {
    // More distinct updatable statements than the cache holds: the cache is
    // renewed while a query is being opened.
    for (int i = 0; i < 700; ++i) {
        // The condition i = i holds for each i and only makes the text differ, so one item is
        // found each time, its key going round 1, 2, 3.
        auto rs = Open("SELECT * FROM docItem WHERE ItemID = " + std::to_string(i % 3 + 1) + " AND " + std::to_string(i) +
                           " = " + std::to_string(i),
                       LockType::Optimistic);
        ASSERT_TRUE(rs->IsUpdatable());
        ASSERT_EQ(rs->RecordCount(), 1);
        auto view = Open("SELECT * FROM vwDocTotals WHERE " + std::to_string(i) + " = " + std::to_string(i),
                         LockType::Optimistic);
        ASSERT_FALSE(view->IsUpdatable());
        ASSERT_EQ(view->RecordCount(), 3);
    }
}

TEST_F(SqliteTest, QueriesThatDifferOnlyInComparedValuesShareOnePreparedStatement) {
    // Becomes document 4. The doubled quote is stored as a single one.
    cn->RunScript("INSERT INTO docDocument (Folio, RFC, Total) VALUES ('O''Neil', 'X', 7)");
    // Each query gives the rows it would give with its literal written in.
    struct Case {
        const char* sql;
        std::vector<std::string> folios;
    };
    // Some literals must not be treated as compared values. The 1 in ORDER BY 1 DESC is a column
    // position: as a bound value it would be a constant and sort nothing, losing the order A3, A1.
    // The = 5 and = 'x' inside SQL comments are not values at all.
    const std::vector<Case> cases = {
        {"SELECT Folio FROM docDocument WHERE DocumentID = 2", {"A2"}},
        {"SELECT Folio FROM docDocument WHERE DocumentID = 3", {"A3"}},
        {"SELECT Folio FROM docDocument WHERE DocumentID='1'", {"A1"}},  // text against a number column
        {"SELECT Folio FROM docDocument WHERE Folio = 'o''neil'", {"O'Neil"}},  // quote inside, no case
        {"SELECT Folio FROM docDocument WHERE RFC = 'eku9003173c9' AND Total >= 100", {"A1"}},
        {"SELECT Folio FROM docDocument WHERE Folio LIKE 'A%' AND DocumentID <> 2 ORDER BY 1 DESC", {"A3", "A1"}},
        {"SELECT Folio FROM docDocument WHERE DocumentID IN (1, 3) AND Total > -1 ORDER BY Folio LIMIT 1", {"A1"}},
        {"SELECT Folio FROM docDocument WHERE Notes = '' /* = 5 */ -- = 'x'\n", {"A2"}},
        {"SELECT Folio FROM docDocument WHERE DocumentID = 99999999999", {}},  // beyond 32 bits
        {"SELECT Folio FROM docDocument WHERE Total = 58.5", {"A2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto rs = Open(c.sql);
        std::vector<std::string> folios;
        for (; !rs->Eof(); rs->MoveNext()) folios.push_back(Str(rs->Value("Folio")));
        EXPECT_EQ(folios, c.folios);
    }

    // Taken after the cases above, so that their preparations are not counted.
    long before = cn->PreparedCount();
    for (int id = 1; id <= 3; ++id) {
        // Both literals change on each pass, as in DocumentID = 2 AND Folio <> 'Z2', yet the three
        // queries may add only one preparation.
        auto rs = Open("SELECT Folio FROM docDocument WHERE DocumentID = " + std::to_string(id) + " AND Folio <> 'Z" +
                       std::to_string(id) + "'");
        EXPECT_EQ(rs->Value("Folio"), Variant("A" + std::to_string(id)));
    }
    EXPECT_EQ(cn->PreparedCount(), before + 1);

    // A column named after its expression keeps its written name.
    auto named = Open("SELECT DocumentID = 2, Folio FROM docDocument WHERE DocumentID = 2");
    EXPECT_EQ(named->GetFields()->Item(std::size_t{0})->Name(), "DocumentID = 2");
    // The comparison is true on document 2, and SQLite gives true as the integer 1.
    EXPECT_EQ(named->Value(std::size_t{0}), Variant(int32_t{1}));

    // An updatable recordset found through a compared value writes its own row.
    auto rs = Open("SELECT * FROM docDocument WHERE Folio = 'A2'", LockType::Optimistic);
    ASSERT_TRUE(rs->IsUpdatable());
    rs->SetValue("Notes", Variant("edited"));
    rs->Update();
    EXPECT_EQ(Str(cn->Scalar("SELECT Notes FROM docDocument WHERE Folio = 'A2'")), "edited");
    EXPECT_TRUE(cn->Scalar("SELECT Notes FROM docDocument WHERE Folio = 'A1'").IsNull());

    // An error names the statement as written.
    try {
        Open("SELECT Folio FROM docDocument WHERE NoSuchColumn = 'abc'");
        FAIL() << "no error";
    } catch (const ComError& e) {
        EXPECT_NE(std::string(e.what()).find("NoSuchColumn"), std::string::npos) << e.what();
    }
}

TEST_F(SqliteTest, RepeatedStatementsStayPreparedAmongManyOneOffStatements) {
    const std::string repeated = "SELECT Folio FROM docDocument WHERE DocumentID = 1";
    // Prepared before the count is taken, so any later preparation of it would show up in the
    // total.
    Open(repeated);
    long before = cn->PreparedCount();
    for (int i = 0; i < 600; ++i) {
        // The number stands in the select list and is not compared with anything, so it stays part
        // of the statement's text.
        Open("SELECT Folio, " + std::to_string(i) + " AS N FROM docDocument");  // a new statement each time
        EXPECT_EQ(Open(repeated)->Value("Folio"), Variant("A1"));
    }
    // One preparation for each of the 600 one-off statements and none for the repeated one. Had it
    // been dropped even once, the total would be higher.
    EXPECT_EQ(cn->PreparedCount(), before + 600);
}

// A recordset with no connection: fields are appended first, Open then fixes them, and Update
// keeps the rows in memory.
TEST(DisconnectedRecordset, AppendedTextFieldsTakeRowsInMemory) {
    auto rs = std::make_shared<Recordset>();
    EXPECT_FALSE(rs->IsOpen());
    rs->AppendField("ID", adtype::BSTR);
    rs->AppendField("Name", adtype::BSTR);
    rs->Open();
    EXPECT_THROW(rs->AppendField("Late"), ComError);
    // Open but without rows, so it stands at its end from the start.
    EXPECT_TRUE(rs->Eof());
    for (int i = 1; i <= 3; ++i) {
        rs->AddNew();
        rs->GetFields()->Item(std::size_t{0})->SetValue(Variant(std::to_string(i)));
        rs->GetFields()->Item(std::size_t{1})->SetValue(Variant("N" + std::to_string(i)));
        rs->Update();
    }
    rs->MoveFirst();
    EXPECT_EQ(rs->RecordCount(), 3);
    // The number was stored as text in a text field and comes back as text. Field names ignore
    // case here too.
    EXPECT_EQ(rs->Value("id"), Variant("1"));
    EXPECT_EQ(rs->GetFields()->Item("NAME")->Type(), adtype::BSTR);
    rs->MoveLast();
    EXPECT_EQ(rs->Value("Name"), Variant("N3"));
}

TEST_F(SqliteTest, UseFromAnotherThreadIsAnErrorNotARace) {
    // The connection and its statement cache belong to the opening thread:
    // every road in from another thread raises the wrong-thread error, and
    // the connection goes on working on its own thread.
    auto rs = Open("SELECT DocumentID, Folio FROM docDocument", LockType::Optimistic);
    // Each entry is run alone on a new thread. A new public call that reaches the database belongs
    // in this list.
    const std::vector<std::pair<const char*, std::function<void()>>> uses = {
        {"OpenRecordset", [&] { Open("SELECT Folio FROM docDocument"); }},
        {"Execute", [&] { cn->Execute("UPDATE docDocument SET Notes = 'y'"); }},
        {"Scalar", [&] { cn->Scalar("SELECT count(*) FROM docDocument"); }},
        {"RunScript", [&] { cn->RunScript("SELECT 1;"); }},
        {"TableColumns", [&] { cn->TableColumns("docDocument"); }},
        {"BeginTrans", [&] { cn->BeginTrans(); }},
        {"Close", [&] { cn->Close(); }},
        {"Update of a recordset", [&] {
             rs->SetValue("Folio", Variant("Z9"));
             rs->Update();
         }},
    };
    for (const auto& [name, use] : uses) {
        SCOPED_TRACE(name);
        long number = 0;
        std::string description;
        // A lambda cannot portably capture a structured binding by reference before C++20, so use
        // is copied in by name.
        std::thread other([&, use = use] {
            try {
                // The error is caught inside the thread, because an exception leaving a thread's
                // function ends the whole process.
                use();
            } catch (const ComError& e) {
                number = e.Number();
                description = e.Description();
            }
        });
        // Joining first makes the thread's writes to number and description visible here without a
        // lock.
        other.join();
        // The number starts at 0, so a call that raises nothing fails this check too.
        EXPECT_EQ(number, kWrongThreadError);
        EXPECT_NE(description.find("another thread"), std::string::npos) << description;
    }
    // The refused Close must have left the connection open for its own thread.
    EXPECT_TRUE(cn->IsOpen());
    // Neither the refused UPDATE nor the refused recordset edit may have reached the table.
    EXPECT_EQ(CLng(cn->Scalar("SELECT count(*) FROM docDocument WHERE Notes = 'y' OR Folio = 'Z9'")), 0);
}
