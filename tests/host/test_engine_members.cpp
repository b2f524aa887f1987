/*
 * Runs an engine, its data layer and further SQLite connections against a demo database and
 * compares what they answer with fixed values. The first tests ask when a setting already read may
 * be given again: one side writes by SQL, recordset or a second engine, then GetDefaultValue on
 * the first engine shows whether the kept value or the new one comes back. The later ones cover
 * rounding, lookups, amounts in words, mail, PDF, XML and use from another thread. The tests share
 * the fixture's engine, dl and dir and lean on its rows, such as document 1001 with a total of
 * 8827.6. Within a test the steps build on the rows left by earlier steps, so their order matters.
 */
#include "HostFixture.h"

#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

using namespace fiscora;
using namespace fiscora::test;

// Read once (and kept), then changed by each road a host or a test takes:
// with the database's settings token, and in a database without it (the
// connection's own view), where the engine goes once the token is gone.
TEST_F(DemoHostTest, ASettingChangedBetweenTwoReadsIsSeen) {
    HostOptions o;
    o.databasePath = (dir.path() / HostDemo::kDatabaseName).string();
    auto other = HostEngine::Open(o);  // a second connection to the same file
  // The pass with the token has to come first: the other one drops the token's table and triggers,
  // and nothing here creates them again.
  for (const bool withToken : {true, false}) {
    SCOPED_TRACE(withToken ? "with the settings token" : "without it");
    if (!withToken)
        dl->ExecuteNonQuery("DROP TRIGGER trDefaultValueTokenInsert; DROP TRIGGER trDefaultValueTokenUpdate; "
                            "DROP TRIGGER trDefaultValueTokenDelete; DROP TABLE engDefaultValueToken");
    // One way of changing the setting. The function gets the value to write; the two cases that
    // delete rows ignore it.
    struct Case {
        const char* how;
        std::function<void(const std::string&)> change;
    };
    // The order counts, since each case starts from the row the one before it left. After
    // "deleted" a save has to create the row again, or the later UPDATE statements would match
    // nothing; the last case does the same after the table was emptied, so the list ends with a
    // row in place.
    const Case cases[] = {
        {"saved", [&](const std::string& v) { engine->SaveDefaultValue("CFDIAnexo20", Variant(v)); }},
        {"updated by a statement",
         [&](const std::string& v) {
             dl->ExecuteNonQuery("UPDATE engDefaultValue SET DefaultValue = '" + v + "' WHERE DefaultKey = 'CFDIAnexo20'");
         }},
        {"committed by another connection", [&](const std::string& v) { other->SaveDefaultValue("CFDIAnexo20", Variant(v)); }},
        {"deleted", [&](const std::string&) { dl->ExecuteNonQuery("DELETE FROM engDefaultValue WHERE DefaultKey = 'CFDIAnexo20'"); }},
        {"inserted again", [&](const std::string& v) { engine->SaveDefaultValue("CFDIAnexo20", Variant(v)); }},
        {"replaced", [&](const std::string& v) {
             dl->ExecuteNonQuery("REPLACE INTO engDefaultValue (DefaultKey, DefaultValue) VALUES ('CFDIAnexo20', '" + v + "')");
         }},
        {"written by a trigger of another table",
         [&](const std::string& v) {
             // The statement run by the case names only docDocument, and the settings row changes
             // as a side effect. The text of the statement alone therefore can't tell that a
             // setting moved.
             dl->ExecuteNonQuery("CREATE TRIGGER trgSetting AFTER UPDATE OF Comments ON docDocument BEGIN "
                                 "UPDATE engDefaultValue SET DefaultValue = NEW.Comments WHERE DefaultKey = 'CFDIAnexo20'; END");
             engine->GetDefaultValue("CFDIAnexo20");  // kept again after the schema change
             dl->ExecuteNonQuery("UPDATE docDocument SET Comments = '" + v + "' WHERE Folio = '1001'");
             // Left in place, the trigger would copy later changes of Comments into the setting,
             // and creating it in the second pass would fail because the name is taken.
             dl->ExecuteNonQuery("DROP TRIGGER trgSetting");
         }},
        {"written through a recordset",
         [&](const std::string& v) {
             // The row is changed through the recordset's Update and not by an SQL text from the
             // test, so this is a separate road into the table.
             auto rs = dl->GetRecordset("SELECT * FROM engDefaultValue WHERE DefaultKey = 'CFDIAnexo20'", Variant(false));
             rs->SetValue("DefaultValue", Variant(v));
             rs->Update();
             dl->Dispose(rs);
         }},
        {"in a table named in other case", [&](const std::string& v) {
             // SQLite matches table names without regard to case, so this writes the same table; a
             // comparison of names that minds case would miss it.
             dl->ExecuteNonQuery("UPDATE ENGDEFAULTVALUE SET DefaultValue = '" + v + "' WHERE DefaultKey = 'CFDIAnexo20'");
         }},
        // Deleting every row skips the row hook: SQLite's count of changed
        // rows still tells.
        {"emptied as a whole table", [&](const std::string&) { dl->ExecuteNonQuery("DELETE FROM engDefaultValue"); }},
        {"inserted into the emptied table", [&](const std::string& v) { engine->SaveDefaultValue("CFDIAnexo20", Variant(v)); }},
    };
    // Starts again at zero in each pass. A number per case makes the values differ, "v1" for the
    // first and "v11" for the last, so a stale answer can't pass for the new one.
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const std::string value = "v" + std::to_string(++round);
        // Read twice before the change, so that a value is already kept when the change comes;
        // without a kept value the read after it would prove nothing.
        engine->GetDefaultValue("CFDIAnexo20");
        engine->GetDefaultValue("CFDIAnexo20");
        c.change(value);
        const std::string how = c.how;
        // The names are compared as std::string, because comparing the const char pointers would
        // compare addresses. A missing row gives Empty, not Null and not the value read before.
        if (how == "deleted" || how == "emptied as a whole table") EXPECT_TRUE(engine->GetDefaultValue("CFDIAnexo20").IsEmpty());
        else EXPECT_EQ(Str(engine->GetDefaultValue("CFDIAnexo20")), value);
    }
    // The last case inserts its value, so this is what the row holds now: "v11" after eleven
    // cases.
    const std::string last = "v" + std::to_string(round);

    // A schema change through this connection is seen too: without its
    // table a setting is an error, as it always was.
    engine->GetDefaultValue("CFDIAnexo20");
    // Renaming takes the table away without losing its rows. The name has to be put back, as the
    // rollback check below and the next pass both use the table.
    dl->ExecuteNonQuery("ALTER TABLE engDefaultValue RENAME TO engDefaultValueKept");
    EXPECT_THROW(engine->GetDefaultValue("CFDIAnexo20"), ComError);
    dl->ExecuteNonQuery("ALTER TABLE engDefaultValueKept RENAME TO engDefaultValue");

    // A value read inside a transaction that is rolled back is not kept.
    auto cn = std::dynamic_pointer_cast<SqliteConnection>(dl->cn());
    // The cast gives null if the connection is of another class; the test must stop here, before
    // the pointer is used.
    ASSERT_TRUE(cn);
    cn->BeginTrans();
    dl->ExecuteNonQuery("UPDATE engDefaultValue SET DefaultValue = 'rolled back' WHERE DefaultKey = 'CFDIAnexo20'");
    // The transaction has to see its own uncommitted write. This read also puts the value where it
    // could wrongly survive the rollback, which is what the last check looks for.
    EXPECT_EQ(engine->GetDefaultValue("CFDIAnexo20"), Variant("rolled back"));
    cn->RollbackTrans();
    EXPECT_EQ(engine->GetDefaultValue("CFDIAnexo20"), Variant(last));
  }
}

// With the token, what was read is kept while only other tables change,
// whoever writes them and inside a transaction too; a settings write by any
// connection, or a transaction's own, is seen at once. A writer that runs no
// triggers changes the row behind the token's back: the value still given
// shows it was kept, not read again.
TEST_F(DemoHostTest, TheSettingsTokenKeepsWhatWasReadUntilASettingChanges) {
    HostOptions o;
    o.databasePath = (dir.path() / HostDemo::kDatabaseName).string();
    // A second engine on the same file stands for another user: what it writes reaches the first
    // engine only through the database.
    auto other = HostEngine::Open(o);
    auto cn = std::dynamic_pointer_cast<SqliteConnection>(dl->cn());
    ASSERT_TRUE(cn);
    const std::string key = "TokenProbe";
    other->SaveDefaultValue(key, Variant("one"));
    // This read makes the engine keep "one". All the checks up to the write of "two" depend on it.
    EXPECT_EQ(Str(engine->GetDefaultValue(key)), "one");

    // A bare SQLite connection, so that triggers can be turned off for it alone. Its UPDATE
    // changes the row to 'behind' without firing the triggers that record a settings change.
    sqlite3* quiet = nullptr;
    ASSERT_EQ(sqlite3_open(o.databasePath.c_str(), &quiet), SQLITE_OK);
    // Waits up to 30 seconds for a lock held by one of the other connections instead of failing at
    // once with a busy error.
    sqlite3_busy_timeout(quiet, 30000);
    int off = 1;
    // The 0 asks for triggers to be off, and SQLite writes the resulting state into the last
    // argument. Starting that variable at 1 makes the check below prove that the call really set
    // it to 0.
    sqlite3_db_config(quiet, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &off);
    ASSERT_EQ(off, 0);
    ASSERT_EQ(sqlite3_exec(quiet, "UPDATE engDefaultValue SET DefaultValue = 'behind' WHERE DefaultKey = 'TokenProbe'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(quiet);

    // The file changes, but in another table. The row now holds 'behind', so an answer of "one"
    // can only be the kept value; a fresh read would give 'behind'.
    other->DataLayer()->ExecuteNonQuery("UPDATE docDocument SET Comments = 'other' WHERE Folio = '1001'");
    EXPECT_EQ(Str(engine->GetDefaultValue(key)), "one");
    // The same check with the engine's own connection inside a transaction: first a write to
    // another table, which must keep "one", then a settings write, which must show "two" before
    // the commit and after it.
    cn->BeginTrans();
    dl->ExecuteNonQuery("UPDATE docDocument SET Comments = 'own' WHERE Folio = '1001'");
    EXPECT_EQ(Str(engine->GetDefaultValue(key)), "one");
    // Written as a plain statement and not through SaveDefaultValue, so the engine isn't told of
    // the change directly and has to notice it.
    dl->ExecuteNonQuery("UPDATE engDefaultValue SET DefaultValue = 'two' WHERE DefaultKey = " + SqlQuote(key));
    EXPECT_EQ(Str(engine->GetDefaultValue(key)), "two");
    cn->CommitTrans();
    EXPECT_EQ(Str(engine->GetDefaultValue(key)), "two");
    other->SaveDefaultValue(key, Variant("three"));
    EXPECT_EQ(Str(engine->GetDefaultValue(key)), "three");
}

// Inside a hold the settings are looked at once: what was read is given
// again though another connection changed it; a setting first read inside
// it is read; the engine's own save is seen at once; holds nest, and once
// the last ends the change is seen. With the token and without it.
TEST_F(DemoHostTest, AHoldLooksAtTheSettingsOnce) {
    HostOptions o;
    o.databasePath = (dir.path() / HostDemo::kDatabaseName).string();
    auto other = HostEngine::Open(o);
    for (const bool withToken : {true, false}) {
        SCOPED_TRACE(withToken ? "with the settings token" : "without it");
        if (!withToken)
            dl->ExecuteNonQuery("DROP TRIGGER trDefaultValueTokenInsert; DROP TRIGGER trDefaultValueTokenUpdate; "
                                "DROP TRIGGER trDefaultValueTokenDelete; DROP TABLE engDefaultValueToken");
        // Both settings are written by the other engine before the hold starts, giving known
        // values to compare with in each pass.
        other->SaveDefaultValue("HoldProbe", Variant("one"));
        other->SaveDefaultValue("HoldOther", Variant("first"));
        engine->HoldSettings(true);
        EXPECT_EQ(Str(engine->GetDefaultValue("HoldProbe")), "one");
        // Both changes come after the hold has begun and after HoldProbe was read in it. HoldProbe
        // therefore stays "one", while HoldOther, not yet read in this hold, gives "second".
        other->SaveDefaultValue("HoldProbe", Variant("two"));
        other->SaveDefaultValue("HoldOther", Variant("second"));
        EXPECT_EQ(Str(engine->GetDefaultValue("HoldProbe")), "one");
        EXPECT_EQ(Str(engine->GetDefaultValue("HoldOther")), "second");
        // A second hold inside the first. Ending it must only undo its own start: if one end
        // closed all holds, the next read would give "two".
        engine->HoldSettings(true);
        engine->HoldSettings(false);
        EXPECT_EQ(Str(engine->GetDefaultValue("HoldProbe")), "one");
        engine->SaveDefaultValue("HoldProbe", Variant("own"));
        EXPECT_EQ(Str(engine->GetDefaultValue("HoldProbe")), "own");
        // After the engine's own save the hold goes on, so this later change from outside stays
        // hidden until the matching end below.
        other->SaveDefaultValue("HoldProbe", Variant("three"));
        EXPECT_EQ(Str(engine->GetDefaultValue("HoldProbe")), "own");
        engine->HoldSettings(false);
        EXPECT_EQ(Str(engine->GetDefaultValue("HoldProbe")), "three");
        // An end without a hold changes nothing.
        engine->HoldSettings(false);
        // If the extra end had been counted, the state would be off by one and later changes or
        // holds could go wrong; a change from outside is still seen at once.
        other->SaveDefaultValue("HoldProbe", Variant("four"));
        EXPECT_EQ(Str(engine->GetDefaultValue("HoldProbe")), "four");
    }
}

// Compares the version the connection reports for the settings table before and after writes:
// first writes that must leave it alone, then statements that must move it.
TEST_F(DemoHostTest, WritesToOtherTablesKeepTheSettingsRead) {
    // A document's writes leave the settings table's version as it was, so
    // what was read of it is kept; anything that may touch it moves it.
    auto cn = std::dynamic_pointer_cast<SqliteConnection>(dl->cn());
    ASSERT_TRUE(cn);
    auto version = [&] { return cn->CurrentContentVersion("engDefaultValue"); };
    const auto before = version();
    // There must be a version to begin with, or the comparison below could hold just because both
    // sides are empty.
    ASSERT_TRUE(before);
    dl->ExecuteNonQuery("UPDATE docDocumentCFD SET CFDStatusError = 'x' WHERE DocumentID IN (SELECT DocumentID FROM docDocument)");
    // Adds a currency with the next free number; the statement after it removes the row again.
    // That one opens with two comments, so its kind and table must be found behind them, or it
    // would count as a write that may touch the settings.
    dl->ExecuteNonQuery("INSERT INTO engCurrency (CurrencyID, Code) SELECT MAX(CurrencyID) + 1, 'XTS' FROM engCurrency");
    dl->ExecuteNonQuery("-- a note first\n/* and another */ DELETE FROM engCurrency WHERE Code = 'XTS'");
    auto rs = dl->GetRecordset("SELECT * FROM docDocument WHERE Folio = '1001'", Variant(false));
    rs->SetValue("Comments", Variant("kept"));
    rs->Update();
    dl->Dispose(rs);
    EXPECT_EQ(version(), before);

    struct Case {
        const char* how;
        const char* sql;
    };
    // Here a moved version means only that the settings may have changed. The WITH statement
    // writes docDocument alone and the last one sets each value to itself, yet both must move it:
    // an extra read costs little, a missed change gives a stale setting. The table is created
    // before it is dropped, so these two keep their order.
    const Case moves[] = {
        {"a schema change", "CREATE TABLE tmpSettingsProbe (A INTEGER)"},
        {"a table dropped", "DROP TABLE tmpSettingsProbe"},
        {"a pragma that writes", "PRAGMA user_version = 7"},
        {"a statement opening with WITH",
         "WITH k AS (SELECT 'CFDIAnexo20' AS K) UPDATE docDocument SET Comments = 'w' WHERE Folio = '1001'"},
        {"a settings row behind a comment", "/* settings */ UPDATE engDefaultValue SET DefaultValue = DefaultValue"},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.how);
        // Taken anew for each case, so that every statement has to move the version itself and
        // can't profit from the one before.
        const auto was = version();
        dl->ExecuteNonQuery(m.sql);
        EXPECT_NE(version(), was);
    }
}

// True counts as -1, and spaces around a number in text are ignored. Halves go away from zero:
// -2.5 gives -3 and 2.5 gives 3. The value 2.675 is stored in binary slightly below the half, yet
// must give 2.68, so rounding follows the decimal digits and not the stored bits.
TEST_F(DemoHostTest, GetValueReadsNullEmptyAndNonNumbersAsZeroAndRoundsHalfAwayFromZero) {
    struct Case { Variant value; Variant decimals; double expected; };
    const Case cases[] = {
        {Variant::Null(), Variant(), 0}, {Variant(), Variant(), 0}, {Variant(""), Variant(), 0},
        {Variant("abc"), Variant(), 0}, {Variant(" 12.5 "), Variant(), 12.5}, {Variant(int32_t{7}), Variant(), 7},
        {Variant(true), Variant(), -1},
        {Variant(2.675), Variant(int32_t{2}), 2.68}, {Variant(0.125), Variant(int32_t{2}), 0.13},
        {Variant(-2.5), Variant(int32_t{0}), -3}, {Variant(2.5), Variant(int16_t{0}), 3},
        {Variant("1.005"), Variant(int32_t{2}), 1.01}, {Variant(1234.5678), Variant(int32_t{6}), 1234.5678},
    };
    // A Null is replaced by the word "Null" for the failure message only; GetValue still receives
    // the Null itself.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(engine->GetValue(c.value, c.decimals), c.expected) << CStr(c.value.IsNull() ? Variant("Null") : c.value);

    // A field is read through its value.
    auto rs = dl->GetRecordset("SELECT Total, Comments FROM docDocument WHERE Folio = '1001'");
    EXPECT_DOUBLE_EQ(engine->GetValue(Variant(rs->GetField("Total"))), 8827.6);
    EXPECT_DOUBLE_EQ(engine->GetValue(Variant(rs->GetField("Comments"))), 0.0);
}

// Rounding gives, to the last bit, what writing the value with "0.00..." and
// reading the text back gives: over edge values (halves that binary cannot
// hold, negatives, signed zeros, huge and tiny magnitudes, the limits of
// exact integers, infinities, NaN) and a fixed sweep of ordinary amounts, at
// every number of decimals.
TEST_F(DemoHostTest, GetValueRoundsExactlyAsTheWrittenText) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> values = {
        0.0, -0.0, 0.5, -0.5, 1.5, 2.5, -2.5, 0.125, 0.375, 2.675, 1.005, -1.005, 1.015, 0.045, 1.0 / 3, -2.0 / 3,
        0.995, 9.995, 99.995, 999999.995, -0.004, -0.005, 0.0049999999999, 116.0, 8827.6, 1234.5678, 0.1 + 0.2,
        123456789012.345, 999999999999999.0, 9999999999999.995, 4503599627370495.5, 9007199254740991.0,
        9007199254740993.0, 1e15, 1e16, 1e17, 1e21, 1e22, 1e23, 1.7976931348623157e308, 5e-324, 2.2250738585072014e-308,
        1e-5, 5e-6, 4.9999999999999e-6, 1e-15, 5e-16, -5e-16, 1e-16, -inf, inf, std::numeric_limits<double>::quiet_NaN(),
    };
    // A shift-and-xor generator with a fixed start, so that each run tests the same values and a
    // failure can be repeated. The start must not be zero, because zero would give zero forever.
    std::uint64_t seed = 0x9E3779B97F4A7C15ULL;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    for (int i = 0; i < 3000; ++i) {
        // The remainder is at most 99999999, so the amount is at most 99999.999. With three
        // decimals many of them end in a 5 that falls on the edge when rounding to two. Every
        // second amount is negative.
        const double cents = static_cast<double>(next() % 100000000) / 1000.0;  // up to 100,000 with 3 decimals
        values.push_back(i % 2 ? -cents : cents);
        double raw;
        std::uint64_t bits = next();
        // Copies the bits as they are, which a cast would not do. The result may also be a NaN, an
        // infinity or a number too small for normal form.
        std::memcpy(&raw, &bits, sizeof raw);  // any double at all
        values.push_back(raw);
    }
    // Compares by bits because == would take -0.0 and 0.0 as equal and would never find a NaN
    // equal to itself.
    auto bitsOf = [](double d) {
        std::uint64_t b;
        std::memcpy(&b, &d, sizeof b);
        return b;
    };
    // Runs one step past each end on purpose: -1 must act like 0 and 16 like 15, as the clamp
    // below expects.
    for (int decimals = -1; decimals <= 16; ++decimals) {
        const int used = std::clamp(decimals, 0, 15);
        // Two decimals give the mask "0.00"; none gives "0" without a point.
        const std::string mask = used > 0 ? "0." + std::string(static_cast<std::size_t>(used), '0') : "0";
        for (double v : values) {
            double expected = v;
            // When the written text can't be read back as a number, the value itself is expected.
            // It is set again here in case the failed parse wrote into it.
            if (!TryParseNumber(FormatNumber(v, mask), expected)) expected = v;
            const double got = engine->GetValue(Variant(v), Variant(int32_t{decimals}));
            // Shows the value in hexadecimal form, which is exact; the usual decimal output could
            // print two different doubles alike.
            EXPECT_EQ(bitsOf(got), bitsOf(expected)) << std::hexfloat << v << " to " << decimals << ": " << got
                                                     << " against " << expected;
        }
    }
}

// Without a matching row Dlookupvalue gives 0, fit for arithmetic, while both DLookup methods give
// Null, so a caller can tell "no row" from a real zero. The text 'usd' finds the currency whatever
// its case.
TEST_F(DemoHostTest, LookupsGiveZeroOrNullWhenNoRow) {
    EXPECT_EQ(engine->Dlookupvalue("Decimales", "vwcboAnexo20v33_Moneda", "Clave='XYZ'"), Variant(int32_t{0}));
    EXPECT_TRUE(engine->DLookup("Decimales", "vwcboAnexo20v33_Moneda", "Clave='XYZ'").IsNull());
    EXPECT_TRUE(dl->DLookup("Decimales", "vwcboAnexo20v33_Moneda", "Clave='XYZ'").IsNull());
    EXPECT_EQ(engine->Dlookupvalue("Decimales", "vwcboAnexo20v33_Moneda", "Clave='usd'"), Variant(int32_t{2}));
    // An aggregate with an alias, and a whole FROM clause.
    EXPECT_DOUBLE_EQ(CDbl(dl->DLookup("Sum(Amount) as Total", "docDocumentPayment", "")), 20126.0);
    // The second argument may be joins with aliases, and the column and condition may then use
    // those aliases. An empty condition, as in the sum above, takes all rows.
    EXPECT_EQ(dl->DLookup("m.OfficialNumber", "docDocument d INNER JOIN orgBusinessEntityMainInfo m ON m.BusinessEntityID = d.BusinessEntityID",
                          "d.Folio = '1003'"),
              Variant("XEXX010101000"));
    // A column that doesn't exist is an error and must not look like a lookup that found no row.
    EXPECT_THROW(dl->DLookup("Nope", "docDocument", ""), ComError);
}

// Keys are found whatever their case, and an unknown key gives Empty. The quote in "New'Key" has
// to survive both the save and the read. Values come back as text: the number 5 is read as "5".
TEST_F(DemoHostTest, SettingsAreReadAndSaved) {
    EXPECT_EQ(engine->GetDefaultValue("CFDIAnexo20"), Variant("4.0"));
    EXPECT_EQ(engine->GetDefaultValue("cfdianexo20"), Variant("4.0"));
    EXPECT_TRUE(engine->GetDefaultValue("NoSuchSetting").IsEmpty());
    engine->SaveDefaultValue("CFDIAnexo20", Variant("3.3"));
    engine->SaveDefaultValue("New'Key", Variant(int32_t{5}));
    EXPECT_EQ(engine->GetDefaultValue("CFDIAnexo20"), Variant("3.3"));
    EXPECT_EQ(engine->GetDefaultValue("New'Key"), Variant("5"));
    // The address has to end in a slash, so that a path can be put straight behind it.
    EXPECT_EQ(engine->GetUrlAzureStampingService().back(), '/');
    EXPECT_EQ(engine->VentaroDLL_SerialNumber(), "DEMO-0001");
    EXPECT_EQ(engine->OwnedBusinessEntityID(), 1);
    EXPECT_EQ(engine->CountryID(), 412);
}

// Names match without regard to case and views count as tables. A missing table or an unset
// recordset answers false instead of raising an error, so callers can ask without checking first.
TEST_F(DemoHostTest, TableAndFieldChecks) {
    EXPECT_TRUE(engine->TableExists("docDocument"));
    EXPECT_TRUE(engine->TableExists("DOCDOCUMENT"));
    EXPECT_TRUE(engine->TableExists("vwOrvanFinancialOperationTaxDetail"));
    EXPECT_TRUE(engine->TableExists("vwCFDCustomDocumentItems"));
    EXPECT_FALSE(engine->TableExists("vwNoSuchView"));
    EXPECT_TRUE(engine->FieldExistsInTable("folio", "docDocument"));
    EXPECT_FALSE(engine->FieldExistsInTable("Nope", "docDocument"));
    EXPECT_FALSE(engine->FieldExistsInTable("Folio", "NoTable"));
    auto rs = dl->GetRecordset("SELECT Folio FROM docDocument");
    EXPECT_TRUE(engine->FieldExists("FOLIO", rs));
    EXPECT_FALSE(engine->FieldExists("Total", rs));
    RecordsetRef none;
    EXPECT_FALSE(engine->FieldExists("Folio", none));
    // TOP 1 at the front becomes LIMIT 1 at the end, and names in brackets become names in double
    // quotes.
    EXPECT_EQ(engine->GetSQLForThisDBEngine("SELECT TOP 1 [Folio] FROM [docDocument]"),
              "SELECT \"Folio\" FROM \"docDocument\" LIMIT 1");
    // What it gives runs through the data layer unchanged in meaning.
    EXPECT_FALSE(dl->GetRecordset(engine->GetSQLForThisDBEngine("SELECT TOP 1 [Folio] FROM [docDocument]"))->Eof());
}

// Cuts toward zero, so -1.999 gives -1.99. The first case is the delicate one: 0.29 times 100 is
// 28.999999999999996 in binary, and plainly dropping the fraction would give 0.28 where 0.29 is
// expected.
TEST_F(DemoHostTest, TruncationCutsWithoutRounding) {
    struct Case { double value; int decimals; double expected; };
    const Case cases[] = {{0.29, 2, 0.29}, {2.679, 2, 2.67}, {-1.999, 2, -1.99}, {5, 2, 5}, {1.23456789, 6, 1.234567},
                          {0.1 + 0.2, 1, 0.3}, {123.456, 0, 123}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(engine->TruncateDouble(Variant(c.value), c.decimals), c.expected) << c.value;
    // Without a number of decimals two are kept, and Null counts as zero.
    EXPECT_DOUBLE_EQ(engine->Truncate(Variant(10.6699)), 10.66);
    EXPECT_DOUBLE_EQ(engine->Truncate(Variant::Null()), 0.0);
}

// Cents are rounded before the words are made: 21345.999 becomes 21346.00, so the carry reaches
// the words and they end in SEIS. Exactly 100 is CIEN but 101.01 starts with CIENTO, and a round
// million takes DE before PESOS while 2500000.75 doesn't.
TEST_F(DemoHostTest, AmountsInWords) {
    struct Case { double amount; const char* words; };
    const Case cases[] = {
        {0, "CERO PESOS 00/100 M.N."},
        {1, "UN PESOS 00/100 M.N."},
        {21.5, "VEINTIUN PESOS 50/100 M.N."},
        {100, "CIEN PESOS 00/100 M.N."},
        {101.01, "CIENTO UN PESOS 01/100 M.N."},
        {1160, "MIL CIENTO SESENTA PESOS 00/100 M.N."},
        {8827.6, "OCHO MIL OCHOCIENTOS VEINTISIETE PESOS 60/100 M.N."},
        {21345.999, "VEINTIUN MIL TRESCIENTOS CUARENTA Y SEIS PESOS 00/100 M.N."},
        {1000000, "UN MILLON DE PESOS 00/100 M.N."},
        {2500000.75, "DOS MILLONES QUINIENTOS MIL PESOS 75/100 M.N."},
    };
    for (const auto& c : cases) EXPECT_EQ(engine->GetTotalLetter(Variant(c.amount), 3, 3), c.words) << c.amount;
    EXPECT_EQ(engine->GetTotalLetter(Variant("1160"), 3, 3), "MIL CIENTO SESENTA PESOS 00/100 M.N.");
}

// The same account can be right or wrong depending on the payment form and on whether it is the
// ordering one. With form "03", 10 and 18 digits pass for the ordering account and 5 don't; for
// the other side 18 pass and 16 don't.
TEST_F(DemoHostTest, AccountNumbersAreCheckedByPaymentForm) {
    struct Case { const char* account; bool ordering; const char* form; bool ok; };
    const Case cases[] = {
        {"012345678901234567", true, "03", true}, {"0123456789", true, "03", true}, {"12345", true, "03", false},
        {"0123456789012345", false, "03", false}, {"012345678901234567", false, "03", true},
        {"1234567890123456", true, "04", true}, {"123456789012345", true, "04", false},
        {"12345678901", true, "02", true}, {"1234567890", true, "01", false}, {"ABCDEFGHIJ", false, "05", true},
    };
    for (const auto& c : cases) {
        std::string err;
        EXPECT_EQ(engine->ValidateFinancialEntityNumber(c.account, c.ordering, c.form, err), c.ok) << c.account << " " << c.form;
        // The message has to agree with the answer: empty when the account is accepted, filled
        // when it is refused.
        EXPECT_EQ(err.empty(), c.ok);
    }
}

// A day without a rate gives 0, not an error. In the last call the quotes belong to the date text;
// if they were read as SQL, the OR part could match a row and bring back a rate.
TEST_F(DemoHostTest, CurrencyRateOfTheDay) {
    EXPECT_DOUBLE_EQ(engine->getcurrencyRate(Variant(int32_t{2}), "2024-05-03"), 17.0201);
    EXPECT_DOUBLE_EQ(engine->getcurrencyRate(Variant(int32_t{2}), "2024-05-04"), 0.0);
    EXPECT_DOUBLE_EQ(engine->getcurrencyRate(Variant(int32_t{2}), "2024-05-0' OR '1'='1"), 0.0);
}

// The payment inserted equals the document's whole total of 8827.6. Paid is false before it and
// must be true once UpdateDocumentPaidInfo has run for that document.
TEST_F(DemoHostTest, PaidStateIsRecomputed) {
    int32_t id = CLng(dl->DLookup("DocumentID", "docDocument", "Folio = '1001'"));
    EXPECT_EQ(dl->DLookup("Paid", "docDocument", "DocumentID = " + std::to_string(id)), Variant(false));
    dl->ExecuteNonQuery("INSERT INTO docDocumentPayment (FinancialOperationID, DocumentID, Amount) VALUES (0, " +
                        std::to_string(id) + ", 8827.6)");
    engine->UpdateDocumentPaidInfo(id);
    EXPECT_EQ(dl->DLookup("Paid", "docDocument", "DocumentID = " + std::to_string(id)), Variant(true));
}

TEST_F(DemoHostTest, UtcConversionGivesTheIsoText) {
    const char* old = std::getenv("TZ");
    // Copied into a string because the setenv call below may make the pointer from getenv invalid.
    std::string saved = old ? old : "";
    ::setenv("TZ", "CST6", 1);
    ::tzset();
    // In the zone text CST6, local time is six hours behind UTC, so 10:15 becomes 16:15 on the
    // same day.
    EXPECT_EQ(engine->ConvertDateTimeToUTC(Variant(MakeDate({2024, 5, 2, 10, 15, 0}))), Variant("2024-05-02T16:15:00"));
    // The time zone belongs to the whole process. It is put back, or removed if there was none, so
    // that other tests in this process don't run in this one.
    if (old) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

TEST_F(DemoHostTest, ProgressWindowsKeepTheirStateAndReportTheStopButton) {
    engine->ShowFrmStatusActivity("Timbrado", "Documentos", 3, false);
    bool cancel = false;
    engine->UpdateStatusActivity("Documento 1", 1, cancel);
    EXPECT_FALSE(cancel);
    // The request is only noted here; the caller learns of it through the cancel argument of its
    // next update. That update still stores its text and position.
    engine->RequestProgressCancel();
    engine->UpdateStatusActivity("Documento 2", 2, cancel);
    EXPECT_TRUE(cancel);
    EXPECT_EQ(engine->Progress().position, 2);
    EXPECT_EQ(engine->Progress().text, "Documento 2");
    engine->CloseFrmStatusActivity();
    EXPECT_FALSE(engine->Progress().visible);

    // The second window has its own methods and its own state, read through Progress2.
    std::string text = "Cargando";
    Variant pos(int32_t{4});
    engine->ShowFrmStatusActivity2("Carga", true, "Documentos", 10, false);
    engine->UpdateStatusActivity2(text, true, pos, cancel);
    EXPECT_EQ(engine->Progress2().position, 4);
    engine->CloseFrmStatusActivity2();
    EXPECT_FALSE(engine->Progress2().visible);
}

TEST_F(DemoHostTest, PdfIsMadeFromTheHtmlText) {
    auto html = dir.path() / "doc.html";
    WriteFileBytes(html, "<html><style>p{}</style><body><h1>Factura A-1001</h1><p>Total &amp; IVA: 8,827.60</p>"
                         "<p>Año (2024)</p></body></html>");
    auto pdf = dir.path() / "doc.pdf";
    ASSERT_TRUE(engine->CreatePDF(html.string(), pdf.string()));
    // Searching backward from position 0 can only match at the very start, so this checks that the
    // file begins with the PDF mark.
    EXPECT_EQ(ReadFileBytes(pdf).rfind("%PDF-", 0), 0u);
    std::string text;
    // Reads the words back with the pdftotext program. If it isn't installed, the shell still
    // starts but the text stays empty, and the checks below fail.
    if (FILE* p = popen(("pdftotext '" + pdf.string() + "' - 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
        pclose(p);
    }
    EXPECT_NE(text.find("Factura A-1001"), std::string::npos) << text;
    // Entities have to be decoded, so &amp; arrives as a plain &, and letters outside ASCII must
    // survive. The style block is no content, so its "p{}" must not appear.
    EXPECT_NE(text.find("Total & IVA: 8,827.60"), std::string::npos);
    EXPECT_NE(text.find("Año (2024)"), std::string::npos);
    EXPECT_EQ(text.find("p{}"), std::string::npos);
    // A missing source is reported by false, and no empty PDF is left behind.
    EXPECT_FALSE(engine->CreatePDF((dir.path() / "missing.html").string(), (dir.path() / "x.pdf").string()));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "x.pdf"));
}

TEST_F(DemoHostTest, MailGoesToTheOutboxWithItsAttachments) {
    Variant module(int32_t{1}), customer(int32_t{2});
    Variant templateId = engine->GetEmailTemplateID(module, customer);
    auto tpl = engine->GetEmailTemplateParams(templateId);
    ASSERT_TRUE(tpl);
    Variant docId = dl->DLookup("DocumentID", "docDocument", "Folio = '1001'");
    std::string subject = tpl->MailSubject;
    // Takes the template's subject and fills its keys from document 1001, which gives "CFDI
    // A-1001". An unknown template number, below, gives nothing instead of an error.
    EXPECT_EQ(engine->ReplaceReferenceDictionaryKeysWithValues(subject, docId), "CFDI A-1001");
    Variant none(int32_t{99});
    EXPECT_FALSE(engine->GetEmailTemplateParams(none));

    auto att = dir.path() / "A-1001.xml";
    WriteFileBytes(att, "<cfdi/>");
    Variant to("compras@example.org"), subj("Factura A-1001 año"), body("<p>Adjunto</p>"),
        files(att.string()), cc(""), bcc("archivo@example.com"), preview(false), contact(int32_t{0});
    EXPECT_EQ(engine->SendMailQD(to, subj, body, files, cc, bcc, preview, docId, module, customer, contact), Variant(true));
    int count = 0;
    std::string eml;
    // The file names aren't known to the test, so it goes through the folder. With a count of one,
    // the text kept in eml is that of the only mail.
    for (auto& e : std::filesystem::directory_iterator(engine->OutboxFolder())) {
        ++count;
        eml = ReadFileBytes(e.path());
        EXPECT_EQ(e.path().extension(), ".eml");
    }
    EXPECT_EQ(count, 1);
    EXPECT_NE(eml.find("To: compras@example.org\r\n"), std::string::npos);
    EXPECT_NE(eml.find("Bcc: archivo@example.com\r\n"), std::string::npos);
    // The ñ in the subject isn't ASCII, so the header has to carry it as encoded UTF-8. The
    // attachment is looked for in its Base64 form for the same reason: its raw bytes aren't in the
    // mail.
    EXPECT_NE(eml.find("Subject: =?UTF-8?B?"), std::string::npos);
    EXPECT_NE(eml.find("filename=\"A-1001.xml\""), std::string::npos);
    EXPECT_NE(eml.find("PGNmZGkvPg=="), std::string::npos);  // "<cfdi/>"

    // A file that can't be attached has to raise an error, so that no mail seems sent without it.
    Variant missing((dir.path() / "nope.pdf").string());
    EXPECT_THROW(engine->SendMailQD(to, subj, body, missing, cc, bcc, preview, docId, module, customer, contact), ComError);
}

// A payment and a document can carry the same number: the reference keys of a
// mail come from the record of the mail's module, and only while that mail is
// being prepared.
TEST_F(DemoHostTest, MailKeysComeFromThePaymentOrTheDocumentByTheMailsModule) {
    // Gives payment 1 the prefix P while document 1 has A. With the same number on both, the
    // letter tells which record was read.
    dl->ExecuteNonQuery("UPDATE docFinancialOperation SET FolioPrefix = 'P' WHERE FinancialOperationID = 1");
    ASSERT_EQ(Str(dl->DLookup("FolioPrefix", "docDocument", "DocumentID = 1")), "A");
    Variant id(int32_t{1}), customer(int32_t{2});
    Variant payments(int32_t{2}), invoices(int32_t{1});
    std::string text = "[FolioPrefix]";

    // Called for its effect, not its result: it sets the module whose records the next replacement
    // reads.
    engine->GetEmailTemplateID(payments, customer);
    EXPECT_EQ(engine->ReplaceReferenceDictionaryKeysWithValues(text, id), "P");
    engine->GetEmailTemplateID(invoices, customer);
    EXPECT_EQ(engine->ReplaceReferenceDictionaryKeysWithValues(text, id), "A");

    // Once a payment's mail has gone, a mail prepared without a template (no
    // customer) reads the document again.
    engine->GetEmailTemplateID(payments, customer);
    Variant to("x@example.org"), subj("s"), body("b"), files(""), cc(""), bcc(""), preview(false), contact(int32_t{0});
    engine->SendMailQD(to, subj, body, files, cc, bcc, preview, id, payments, customer, contact);
    EXPECT_EQ(engine->ReplaceReferenceDictionaryKeysWithValues(text, id), "A");
}

TEST_F(DemoHostTest, XmlIsValidatedAgainstSchemas) {
    // The schema asks for one element with a required whole number, so n="1" passes and n="x"
    // fails by its type. The message stays empty on success and is filled on failure.
    auto xsd = dir.path() / "t.xsd";
    WriteFileBytes(xsd, R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:element name="a"><xs:complexType><xs:attribute name="n" type="xs:int" use="required"/></xs:complexType></xs:element>
</xs:schema>)");
    std::string err;
    EXPECT_TRUE(engine->IsValidXml("<a n=\"1\"/>", xsd.string(), err));
    EXPECT_TRUE(err.empty());
    EXPECT_FALSE(engine->IsValidXml("<a n=\"x\"/>", xsd.string(), err));
    EXPECT_FALSE(err.empty());
}

TEST_F(DemoHostTest, AnalyticsAreCounted) {
    engine->TriggerAnalytics("Timbrado.html");
    EXPECT_EQ(engine->AnalyticsCount(), 1);
}

TEST_F(DemoHostTest, EngineIsAPerThreadObject) {
    // Used from a second thread, the engine, its data layer and its
    // connection answer with the wrong-thread error instead of racing on the
    // statement cache; the opening thread goes on using them.
    const std::vector<std::pair<const char*, std::function<void()>>> uses = {
        {"GetDefaultValue", [&] { engine->GetDefaultValue("CFDIAnexo20"); }},
        {"DLookup", [&] { engine->DLookup("Folio", "docDocument", "DocumentID=1"); }},
        {"data layer", [&] { dl->ExecuteScalar("SELECT count(*) FROM docDocument"); }},
        {"token", [&] { engine->SetVentaroDLL_Token("t"); }},
        {"progress window", [&] { engine->ShowFrmStatusActivity("t", "c", 1, false); }},
    };
    for (const auto& [name, use] : uses) {
        SCOPED_TRACE(name);
        long number = 0;
        // The copy "use = use" is needed because C++17 doesn't let a lambda capture a structured
        // binding directly. The error is caught inside the thread, since an exception leaving a
        // thread's function ends the whole program.
        std::thread other([&, use = use] {
            try {
                use();
            } catch (const ComError& e) {
                number = e.Number();
            }
        });
        // Waiting for the thread makes it right to read the number here. It started at 0, so a
        // call that went through without an error fails the check.
        other.join();
        EXPECT_EQ(number, kWrongThreadError);
    }
    // The refused calls must have changed nothing: the token is still empty and no progress window
    // was opened.
    EXPECT_EQ(engine->VentaroDLL_Token(), "");
    EXPECT_FALSE(engine->Progress().visible);
    EXPECT_NO_THROW(engine->GetDefaultValue("CFDIAnexo20"));
}
