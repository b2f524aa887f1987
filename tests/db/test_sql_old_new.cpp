// The translator and a query's literal lifting read the statement through
// views and character tables instead of a text per token and a locale call
// per character. Both are compared here with their earlier forms
// (tests/db/Reference*.cpp): on every statement the test suite and the demo
// sent (tests/db/data/sql_statements.txt), and on random texts built from
// the pieces the dialects are made of, including broken ones.
#include "platform/db/LiftedStatement.h"
#include "platform/db/SqlTranslator.h"
#include "platform/runtime/ComError.h"
#include "tests/db/ReferenceSqlTranslator.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace fiscora;

namespace {

// What a call gave: its text(s), or its error's number and text.
struct Outcome {
    std::vector<std::string> texts;
    long error = 0;
    std::string description;
    // Number and description count as well as the texts, so two forms that refuse a statement with
    // different messages are unequal.
    bool operator==(const Outcome&) const = default;
};

template <class Call>
Outcome OutcomeOf(Call call) {
    Outcome o;
    try {
        o.texts = call();
    } catch (const ComError& e) {
        o.error = e.Number();
        o.description = e.Description();
    }
    return o;
}

Outcome NewTranslation(const std::string& sql) {
    return OutcomeOf([&] { return std::vector<std::string>{SqlTranslator::Translate(sql)}; });
}
Outcome OldTranslation(const std::string& sql) {
    return OutcomeOf([&] { return std::vector<std::string>{reference::ReferenceSqlTranslator::Translate(sql)}; });
}
Outcome NewBatch(const std::string& sql) { return OutcomeOf([&] { return SqlTranslator::TranslateBatch(sql); }); }
Outcome OldBatch(const std::string& sql) {
    return OutcomeOf([&] { return reference::ReferenceSqlTranslator::TranslateBatch(sql); });
}

// The lifted text and each value with its type.
std::string LiftedAsText(const std::string& text, const std::vector<Variant>& values) {
    // The type number keeps values apart that print alike: a 1 of type 3 gives |3:1, a text 1 of
    // type 8 gives |8:1.
    std::string out = text;
    for (const Variant& v : values) {
        out += "|";
        out += std::to_string(static_cast<int>(v.Type()));
        out += ":";
        out += v.IsString() ? v.AsString() : Str(v);
    }
    return out;
}

// The ASSERT macros return only from this function, so a caller that wants to stop at the first
// difference has to ask HasFatalFailure itself.
void ExpectSameEverywhere(const std::string& sql) {
    const Outcome now = NewTranslation(sql);
    ASSERT_EQ(now, OldTranslation(sql)) << sql;
    ASSERT_EQ(NewTranslation(sql), now) << "kept translation of " << sql;
    ASSERT_EQ(NewBatch(sql), OldBatch(sql)) << sql;
    std::vector<std::string> lifted{sql};
    if (!now.texts.empty()) lifted.push_back(now.texts[0]);
    for (const std::string& text : lifted) {
        const LiftedStatement l = LiftComparedLiterals(text);
        const reference::ReferenceLifted r = reference::ReferenceLiftComparedLiterals(text);
        // With nothing lifted the new form leaves its text empty while the old one gives the
        // statement back, so the statement stands in before comparing. The check below holds the
        // new form to that empty text.
        ASSERT_EQ(LiftedAsText(l.values.empty() ? text : l.text, l.values), LiftedAsText(r.text, r.values)) << text;
        if (l.values.empty()) {
            ASSERT_TRUE(l.text.empty()) << text;
        }
    }
}

std::string Unescape(const std::string& line) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\' || i + 1 >= line.size()) {
            out += line[i];
            continue;
        }
        const char c = line[++i];
        // A character other than n, r and t stands for itself, so a doubled backslash gives one
        // backslash.
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
    return out;
}

// Random statements from the dialects' pieces: the same shape comes back
// with other literals (the kept-shape road), and now and then a piece is cut
// short or a stray character slips in.
class RandomStatements {
public:
    explicit RandomStatements(unsigned seed) : rng_(seed) {}

    std::string Next() {
        // Two calls in three reuse the last shape with newly drawn literals. The first call has to
        // build one, as shape_ is still empty.
        if (!shape_.empty() && Pick(3) != 0) return Fill(shape_);
        shape_.clear();
        const std::size_t count = 1 + Pick(24);
        for (std::size_t k = 0; k < count; ++k) {
            shape_ += kPieces[Pick(std::size(kPieces))];
            // One piece in four gets no gap drawn, and one of the eight gaps is empty, so 1/4 +
            // 3/4 * 1/8 = 11/32 of the pieces have nothing added after them and may run into the
            // next one.
            if (Pick(4) != 0) shape_ += kGaps[Pick(std::size(kGaps))];
        }
        // About one shape in ten gets a stray character, possibly at its very end, hence size() +
        // 1. The - 1 leaves out the NUL that ends the string literal. The stray is part of the
        // shape, so later refills carry it too.
        if (Pick(10) == 0) shape_.insert(Pick(shape_.size() + 1), 1, kStray[Pick(std::size(kStray) - 1)]);
        return Fill(shape_);
    }

private:
    // n must be at least 1: with 0 the upper bound n - 1 would wrap round to the largest size_t.
    std::size_t Pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

    // "N" becomes a number, "S" a text literal.
    std::string Fill(const std::string& shape) {
        std::string out;
        for (char c : shape) {
            // Byte 1 marks a number and byte 2 a text literal. Only the shape is scanned, so the
            // \x01 inside one of kTexts reaches the statement unchanged.
            if (c == '\x01') out += kNumbers[Pick(std::size(kNumbers))];
            else if (c == '\x02') out += kTexts[Pick(std::size(kTexts))];
            else out += c;
        }
        return out;
    }

    static constexpr const char* kPieces[] = {
        "SELECT", "select", "TOP", "top \x01", "TOP (\x01)", "DISTINCT", "ALL", "*", "FROM", "WHERE", "AND", "OR",
        "NOT", "INTO", "INTO #tmp", "INTO tmp_x", "ORDER BY", "GROUP BY", "HAVING", "UNION", "INSERT INTO t",
        "VALUES", "UPDATE t SET", "DELETE FROM", "SET NOCOUNT ON", "BEGIN", "END", "CASE", "WHEN", "THEN", "ELSE",
        "IN", "IN ()", "IN (\x01, \x01)", "LIKE", "LIKE \x02", "LIKE 'A*B?'", "IS NULL", "BETWEEN", "AS",
        "[Name]", "[view-DocumentID]", "[a\"b]", "[#tmp]", "[#Parameter]", "[#parameter]", "#tmp", "#t2",
        "\"Quoted\"", "`back`", "#1/31/2024#", "#2024-01-31 10:05:00#", "#1/31/2024 10:05:00 PM#", "#13/45/2024#",
        "#12/1/99#", "t.a", "dbo.Format", "dbo.", "ISNULL(", "IsNull(", "Nz(", "IIF(", "GETDATE()", "Now()",
        "Date()", "Format(", "isnumeric(", "Len(", "UCase(", "LCase(", "Mid(", "CStr(", "CLng(", "CInt(", "CDbl(",
        "CCur(", "LEFT(", "RIGHT(", "SUM(", "(", ")", ")", ",", ";", "&", "& ' ' &", "||", "+", "-", "*", "/",
        "\\", "^", "MOD", "=", "==", "<>", "!=", "<", ">", "<=", ">=", "<<", ">>", "!", "True", "False", "\x01",
        "\x02", "\x01", "\x02", "a", "b1", "DocumentID", "ñandú", "x$", "@v", ":p", "?", "-- note\n", "/* c */",
        "'open", "[open", "\"open", "/* open", "1e5", "1.5e-3", ".5", "12abc", "\x01\x01",
    };
    static constexpr const char* kGaps[] = {" ", " ", " ", "\n", "\t", "  ", "\r\n", ""};
    static constexpr const char* kNumbers[] = {"0", "7", "42", "123456789", "1234567890", "2147483648", "1.25", "007"};
    static constexpr const char* kTexts[] = {"''", "'a'", "'O''Brien'", "'it''s [x] \"y\"'", "'A*B?'", "'ñ'",
                                             "'#1/1/2024#'", "'--'", "'x\x01y'"};
    // The two marks are here as well, and Fill turns them into literals. Neither \x80 nor \xff is
    // valid UTF-8 by itself.
    static constexpr char kStray[] = "\x01\x02'\"[]#`?:@;(),\\\x80\xff\x0b\x0c";

    std::mt19937 rng_;
    std::string shape_;
};

} // namespace

TEST(SqlOldAndNew, EveryStatementTheSuiteAndTheDemoSentGivesTheSameTexts) {
    std::ifstream in(test::SourceDir() / "tests/db/data/sql_statements.txt", std::ios::binary);
    ASSERT_TRUE(in) << "the statement list is missing";
    std::string line;
    std::size_t count = 0;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        ExpectSameEverywhere(Unescape(line));
        ++count;
    }
    // Without this, a list that is empty or cut short would pass with little or nothing compared.
    EXPECT_GT(count, 100u);
}

TEST(SqlOldAndNew, RandomStatementsGiveTheSameTextsAndErrors) {
    // The fixed seed makes one build draw the same statements on each run, so a failure can be
    // repeated.
    RandomStatements random(20261213);
    for (int k = 0; k < 20000; ++k) {
        ExpectSameEverywhere(random.Next());
        if (HasFatalFailure()) return;
    }
}
