/*
 * Checks the helpers that quote text and recognise id lists for SQL, and the translator that turns
 * the host's SQL dialect into SQLite's. Most cases are pairs of input and exact expected text;
 * refused input has to raise a ComError. Because the translator keeps translations per thread,
 * several tests run their cases twice, and the last one compares a thread that has seen the shapes
 * with new threads that have not. The random tests use fixed starting states, so their texts
 * repeat from run to run.
 */
#include "platform/db/Sql.h"
#include "platform/db/SqlTranslator.h"
#include "platform/runtime/ComError.h"

#include <gtest/gtest.h>

#include <iterator>
#include <thread>
#include <vector>

using namespace fiscora;

TEST(SqlQuote, DoublesQuotesAndWraps) {
    // SqlQuote doubles each quote and adds the outer pair, while SqlEscape only doubles. In the
    // Ñandú case two quotes become four, and the closing one makes five.
    EXPECT_EQ(SqlQuote(""), "''");
    EXPECT_EQ(SqlQuote("abc"), "'abc'");
    EXPECT_EQ(SqlQuote("O'Brien"), "'O''Brien'");
    EXPECT_EQ(SqlQuote("'; DROP TABLE x; --"), "'''; DROP TABLE x; --'");
    EXPECT_EQ(SqlQuote("Ñandú ''"), "'Ñandú '''''");
    EXPECT_EQ(SqlEscape("a'b"), "a''b");
}

TEST(IsIdList, AcceptsOnlyNumberLists) {
    // Spaces may stand around a number but not between its sign and digits, and only a minus sign
    // is taken. An empty text is no list, so a caller with no ids can't expect true.
    struct Case { const char* text; bool ok; };
    const Case cases[] = {
        {"1", true}, {"12,15,3", true}, {" 12 , 15 ", true}, {"-1", true}, {"0", true},
        {"", false}, {",", false}, {"1,", false}, {",1", false}, {"1,,2", false}, {"1.5", false},
        {"1;2", false}, {"1 OR 1=1", false}, {"1,2) OR (1=1", false}, {"+1", false}, {"a", false},
        {"- 1", false}, {"1e3", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsIdList(c.text), c.ok) << c.text;
}

// The statement shapes the component sends, and what SQLite receives.
TEST(SqlTranslator, TranslatesHostShapes) {
    // TOP moves to the end of its own SELECT as LIMIT, after any ORDER BY and, in a subquery,
    // before the closing parenthesis. ISNULL depends on its argument count: two give IFNULL, one
    // gives an IS NULL test. The wildcards * and ? change only in a LIKE pattern, so 'a*b?' in a
    // select list stays. SELECT INTO becomes CREATE TABLE AS, and a # name makes the table TEMP
    // and is quoted wherever it is used.
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"SELECT [Value] FROM [engParameter] WHERE [Key] = 'X'", "SELECT \"Value\" FROM \"engParameter\" WHERE \"Key\" = 'X'"},
        {"SELECT TOP 1 [A] FROM [T]", "SELECT \"A\" FROM \"T\" LIMIT 1"},
        {"select top 3 a from t order by a desc", "select a from t order by a desc LIMIT 3"},
        {"SELECT DISTINCT TOP 2 a FROM t", "SELECT DISTINCT a FROM t LIMIT 2"},
        {"SELECT TOP (5) a FROM t", "SELECT a FROM t LIMIT 5"},
        {"SELECT a FROM t WHERE b IN (SELECT TOP 1 c FROM u ORDER BY c)", "SELECT a FROM t WHERE b IN (SELECT c FROM u ORDER BY c LIMIT 1)"},
        {"SELECT ISNULL(a, 0) FROM t", "SELECT IFNULL(a, 0) FROM t"},
        {"SELECT IIF(ISNULL(SUM(x)),0, SUM(x)) AS M FROM t", "SELECT IIF(((SUM(x)) IS NULL),0, SUM(x)) AS M FROM t"},
        {"SELECT GETDATE()", "SELECT datetime('now','localtime')"},
        {"SELECT Now(), Date()", "SELECT datetime('now','localtime'), date('now','localtime')"},
        {"SELECT dbo.Format(d, 'YYYYMMDD') FROM t", "SELECT Format(d, 'YYYYMMDD') FROM t"},
        {"SELECT a & ' ' & b FROM t", "SELECT COALESCE(a,'') || ' ' || COALESCE(b,'') FROM t"},
        {"SELECT * FROM t WHERE d >= #1/31/2024#", "SELECT * FROM t WHERE d >= '2024-01-31'"},
        {"SELECT * FROM t WHERE d < #2024-02-01 13:05:00#", "SELECT * FROM t WHERE d < '2024-02-01 13:05:00'"},
        {"SELECT * FROM t WHERE n LIKE 'AB*C?'", "SELECT * FROM t WHERE n LIKE 'AB%C_'"},
        {"SELECT 'a*b?' FROM t", "SELECT 'a*b?' FROM t"},
        {"SELECT Len(a), UCase(a), LCase(a), Mid(a, 2, 3) FROM t", "SELECT LENGTH(a), UPPER(a), LOWER(a), SUBSTR(a, 2, 3) FROM t"},
        {"SELECT CStr(a), CLng(b), CDbl(c) FROM t", "SELECT CAST(a AS TEXT), CAST(b AS INTEGER), CAST(c AS REAL) FROM t"},
        {"SELECT NCDocumentPaymentID INTO tmp_x FROM v WHERE a = 1", "CREATE TABLE tmp_x AS SELECT NCDocumentPaymentID FROM v WHERE a = 1"},
        {"SELECT CAST(a AS INT) AS a INTO #tmp FROM v", "CREATE TEMP TABLE \"#tmp\" AS SELECT CAST(a AS INT) AS a FROM v"},
        {"SELECT a FROM t WHERE a NOT IN (SELECT a FROM #tmp)", "SELECT a FROM t WHERE a NOT IN (SELECT a FROM \"#tmp\")"},
        {"SELECT * FROM t WHERE Retention=True AND x = False", "SELECT * FROM t WHERE Retention=True AND x = False"},
        {"SELECT 'it''s [not] a name' FROM t", "SELECT 'it''s [not] a name' FROM t"},
        {"SELECT * FROM (a INNER JOIN b ON a.id = b.id) INNER JOIN c ON b.k = c.k",
         "SELECT * FROM (a INNER JOIN b ON a.id = b.id) INNER JOIN c ON b.k = c.k"},
        {"SELECT Nz(a, 1) FROM t", "SELECT IFNULL(a, 1) FROM t"},
    };
    // The comparison is exact, so it also pins that untouched words keep their case and spacing:
    // the lower-case select stays lower case and only the added LIMIT is in capitals.
    for (const auto& c : cases) EXPECT_EQ(SqlTranslator::Translate(c.in), c.out) << c.in;
}

// Jet's "&" reads Null as an empty text; every operand that may be Null is
// wrapped so SQLite's "||" does not turn the whole text into Null.
TEST(SqlTranslator, ConcatenationReadsNullAsEmptyText) {
    // An operand reaches over arithmetic, so x + 1 & -y * 2 wraps x + 1 and -y * 2 whole, but it
    // ends at a comparison: in c = d & 'x' only d is wrapped. A text literal can't be Null and
    // stays bare. A parenthesised operand is wrapped outside as well as inside.
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"SELECT * FROM t WHERE trim([col] & '')=''", "SELECT * FROM t WHERE trim(COALESCE(\"col\",'') || '')=''"},
        {"SELECT Null & 'a'", "SELECT COALESCE(Null,'') || 'a'"},
        {"SELECT 'a' & Null", "SELECT 'a' || COALESCE(Null,'')"},
        {"SELECT a&b&c FROM t", "SELECT COALESCE(a,'')||COALESCE(b,'')||COALESCE(c,'') FROM t"},
        {"SELECT t.a & u.[b] FROM t, u", "SELECT COALESCE(t.a,'') || COALESCE(u.\"b\",'') FROM t, u"},
        {"SELECT x + 1 & -y * 2 FROM t", "SELECT COALESCE(x + 1,'') || COALESCE(-y * 2,'') FROM t"},
        {"SELECT Left(a, 2) & Mid(b, 1, 3) FROM t",
         "SELECT COALESCE(Left(a, 2),'') || COALESCE(SUBSTR(b, 1, 3),'') FROM t"},
        {"SELECT (a & b) & c FROM t", "SELECT COALESCE((COALESCE(a,'') || COALESCE(b,'')),'') || COALESCE(c,'') FROM t"},
        {"SELECT 'R&D' & a FROM t WHERE n = 'x & y'", "SELECT 'R&D' || COALESCE(a,'') FROM t WHERE n = 'x & y'"},
        {"SELECT * FROM t WHERE a & b IN ('1', '2') AND c = d & 'x'",
         "SELECT * FROM t WHERE COALESCE(a,'') || COALESCE(b,'') IN ('1', '2') AND c = COALESCE(d,'') || 'x'"},
        {"SELECT * FROM t WHERE k IN (a & 'x', 'y' & b)",
         "SELECT * FROM t WHERE k IN (COALESCE(a,'') || 'x', 'y' || COALESCE(b,''))"},
        {"SELECT TOP 2 a & b AS ab FROM t", "SELECT COALESCE(a,'') || COALESCE(b,'') AS ab FROM t LIMIT 2"},
        {"SELECT CASE WHEN a = 1 THEN b & 'x' ELSE 'y' END FROM t",
         "SELECT CASE WHEN a = 1 THEN COALESCE(b,'') || 'x' ELSE 'y' END FROM t"},
    };
    for (const auto& c : cases) EXPECT_EQ(SqlTranslator::Translate(c.in), c.out) << c.in;
}

// A thread keeps the translation of a statement's shape (its text without
// the literals it only carries through), so statements that differ only in
// those literals are translated once; each must still come out with its own
// literals, in their own places, and a LIKE pattern or a text's kind of
// literal is part of the shape.
TEST(SqlTranslator, StatementsOfOneShapeKeepTheirOwnLiterals) {
    // The order of the cases matters, since each can meet a shape kept from an earlier one. The
    // TOP cases must give LIMIT 3, 7 and 1 although that number moves from the front to the end.
    // 'x' & a and 5 & a may not share a translation, because the number is wrapped and the text is
    // not. INTO [#x] makes a temporary table, INTO "#x" an ordinary one.
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"SELECT TOP 3 [a] FROM t WHERE b = 'x' AND c = 1", "SELECT \"a\" FROM t WHERE b = 'x' AND c = 1 LIMIT 3"},
        {"SELECT TOP 7 [a] FROM t WHERE b = 'it''s' AND c = 2.5", "SELECT \"a\" FROM t WHERE b = 'it''s' AND c = 2.5 LIMIT 7"},
        {"SELECT TOP 1 [a] FROM t WHERE b = '1' AND c = 1e3", "SELECT \"a\" FROM t WHERE b = '1' AND c = 1e3 LIMIT 1"},
        {"SELECT * FROM t WHERE n LIKE 'C' AND k = 'x*'", "SELECT * FROM t WHERE n LIKE 'C' AND k = 'x*'"},
        {"SELECT * FROM t WHERE n LIKE 'A*' AND k = 'x*'", "SELECT * FROM t WHERE n LIKE 'A%' AND k = 'x*'"},
        {"SELECT * FROM t WHERE n LIKE 'B?' AND k = 'y?'", "SELECT * FROM t WHERE n LIKE 'B_' AND k = 'y?'"},
        {"SELECT 'x' & a FROM t", "SELECT 'x' || COALESCE(a,'') FROM t"},
        {"SELECT 5 & a FROM t", "SELECT COALESCE(5,'') || COALESCE(a,'') FROM t"},
        {"SELECT 'y' & a FROM t", "SELECT 'y' || COALESCE(a,'') FROM t"},
        {"SELECT Nz(a, 'x'), CLng('12') FROM t WHERE d = #1/31/2024# AND e = 'x'",
         "SELECT IFNULL(a, 'x'), CAST('12' AS INTEGER) FROM t WHERE d = '2024-01-31' AND e = 'x'"},
        {"SELECT Nz(a, 'z'), CLng('34') FROM t WHERE d = #2/1/2024# AND e = 'w'",
         "SELECT IFNULL(a, 'z'), CAST('34' AS INTEGER) FROM t WHERE d = '2024-02-01' AND e = 'w'"},
        {"SELECT a FROM [x] WHERE b = 'p'", "SELECT a FROM \"x\" WHERE b = 'p'"},
        {"SELECT a FROM [#x] WHERE b = 'q'", "SELECT a FROM \"#x\" WHERE b = 'q'"},
        {"SELECT a INTO [#x] FROM t WHERE b = 'r'", "CREATE TEMP TABLE \"#x\" AS SELECT a FROM t WHERE b = 'r'"},
        {"SELECT a INTO \"#x\" FROM t WHERE b = 's'", "CREATE TABLE \"#x\" AS SELECT a FROM t WHERE b = 's'"},
        {"SELECT a FROM t WHERE b = 'one\x01two' AND c = 3", "SELECT a FROM t WHERE b = 'one\x01two' AND c = 3"},
        {"SELECT a FROM t WHERE b = 'one\x01\x02' AND c = 4", "SELECT a FROM t WHERE b = 'one\x01\x02' AND c = 4"},
    };
    // In the second round every shape has been seen, so the early cases are also asked after all
    // the later ones.
    for (int round = 0; round < 2; ++round)
        for (const auto& c : cases) EXPECT_EQ(SqlTranslator::Translate(c.in), c.out) << c.in;
}

TEST(SqlTranslator, RejectsWhatTheHostRejects) {
    // SQLite itself accepts an empty IN list, so that refusal has to come from the translator.
    const char* bad[] = {
        "SELECT * FROM t WHERE id IN ()",
        "SELECT * FROM t WHERE id IN (  )",
        "SELECT * FROM t WHERE n = 'open",
        "SELECT [a FROM t",
        "SELECT * FROM t WHERE (a = 1",
        "SELECT TOP 10 PERCENT a FROM t",
        "SELECT ISNULL(a, b, c) FROM t",
    };
    // Asked twice: a refused text is refused again, never remembered as translated.
    for (int round = 0; round < 2; ++round)
        for (const char* sql : bad) {
            try {
                SqlTranslator::Translate(sql);
                // ADD_FAILURE records the failure and goes on, so the remaining texts are still
                // tried.
                ADD_FAILURE() << "accepted: " << sql;
            } catch (const ComError& e) {
                EXPECT_EQ(e.Number(), SqlTranslator::SqlErrorNumber) << sql;
            }
        }
}

TEST(SqlTranslator, SplitsSqlServerBatches) {
    // SET NOCOUNT and the outer BEGIN and END give no part of their own. The second top-level
    // SELECT starts a new part without a semicolon before it, while the SELECT inside NOT IN stays
    // in its statement.
    std::string batch =
        "SET NOCOUNT ON; BEGIN  SELECT CAST(NCDocumentPaymentID AS INT) AS NCDocumentPaymentID INTO "
        "#tmp_v  FROM v  WHERE (CFDIFolioFiscal = 'U1') AND (FinancialOperationID = 7) SELECT "
        "ISNULL(SUM(MontoAplicado),0) AS MontoNC  FROM v  WHERE CFDIFolioFiscal = 'U1' AND FinancialOperationID <> 7"
        "           AND NCDocumentPaymentID NOT IN (SELECT NCDocumentPaymentID FROM #tmp_v)  END ";
    auto parts = SqlTranslator::TranslateBatch(batch);
    ASSERT_EQ(parts.size(), 2u);
    // rfind with position 0 can match only at the start, which makes this a test of the prefix.
    EXPECT_EQ(parts[0].rfind("CREATE TEMP TABLE \"#tmp_v\" AS SELECT CAST(", 0), 0u) << parts[0];
    EXPECT_NE(parts[1].find("IFNULL(SUM(MontoAplicado),0)"), std::string::npos) << parts[1];
    EXPECT_NE(parts[1].find("FROM \"#tmp_v\")"), std::string::npos) << parts[1];

    // The END here closes the CASE and not a block. The SELECT after INSERT INTO belongs to the
    // insert, yet DELETE opens a third part without a semicolon.
    auto more = SqlTranslator::TranslateBatch(
        "UPDATE t SET a = CASE WHEN b = 1 THEN 2 ELSE 3 END WHERE c = 1; INSERT INTO u (a) SELECT a FROM t "
        "DELETE FROM t WHERE a = 2");
    ASSERT_EQ(more.size(), 3u);
    // Parts are not trimmed: the space after the semicolon and the one before DELETE both stay.
    EXPECT_EQ(more[1], " INSERT INTO u (a) SELECT a FROM t ");
}

// Malformed text of any shape gives a translation or a ComError, never a crash.
TEST(SqlTranslator, SurvivesArbitraryText) {
    const std::string alphabet = "SELECT TOP 1 ISNULL( IIF ,)[]#'\"`&*?;-/ \n\t0123456789abcxyz.INTO #t IN () LIKE '*' dbo.";
    unsigned state = 12345;
    // Unsigned arithmetic wraps by definition, so the sequence is well defined and the same on
    // each run.
    auto next = [&] { return state = state * 1103515245u + 12345u; };
    for (int n = 0; n < 3000; ++n) {
        std::string text;
        // Lengths run from 0 to 59, so the empty text can occur too.
        int len = static_cast<int>(next() % 60);
        for (int i = 0; i < len; ++i) text += alphabet[(next() >> 8) % alphabet.size()];
        try {
            SqlTranslator::Translate(text);
        } catch (const ComError&) {
        }
        // A separate try, so that a text refused by Translate still reaches TranslateBatch.
        try {
            SqlTranslator::TranslateBatch(text);
        } catch (const ComError&) {
        }
    }
}

// Texts made of a few words and many literals: what a thread that has seen
// their shapes gives is what a thread seeing each text first gives.
TEST(SqlTranslator, AKnownShapeTranslatesAsAFirstSight) {
    const char* words[] = {"SELECT ", "TOP ", "a ", "& ", "b ", "FROM ", "t ", "WHERE ", "LIKE ", "= ",
                           "IN (", ") ", ", ", "Nz(", "CLng(", "AND ", "INTO ", "#x ", "[c] "};
    const char* literals[] = {"'x' ", "'y*' ", "'it''s' ", "1 ", "22 ", "3.5 ", "''", "'?' "};
    unsigned state = 777;
    auto next = [&] { return state = state * 1103515245u + 12345u; };
    std::vector<std::string> texts;
    for (int n = 0; n < 400; ++n) {
        std::string text;
        const int len = 3 + static_cast<int>(next() % 6);
        for (int i = 0; i < len; ++i)
            text += (next() >> 8) % 3 == 0 ? literals[(next() >> 8) % std::size(literals)]
                                           : words[(next() >> 8) % std::size(words)];
        texts.push_back(text);
    }
    auto translated = [](const std::string& text) {
        try {
            return SqlTranslator::Translate(text);
        } catch (const ComError& e) {
            // Refusals are compared by number only; a differing description would not show here.
            return "error " + std::to_string(e.Number());
        }
    };
    // The first round fills indices 0 to 399 and the second 400 to 799, so text i is found again
    // at i + texts.size().
    std::vector<std::string> seen;
    for (int round = 0; round < 2; ++round)
        for (const auto& text : texts) seen.push_back(translated(text));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::string first;
        // The join comes before first is read, as the thread writes it by reference. An exception
        // other than ComError would leave the thread's function and end the whole test program.
        std::thread([&] { first = translated(texts[i]); }).join();  // a new thread keeps nothing yet
        EXPECT_EQ(seen[i], first) << texts[i];
        EXPECT_EQ(seen[i + texts.size()], first) << texts[i];
    }
}
