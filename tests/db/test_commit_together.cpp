// CommitTogether over a real SQLite database: a statement's failure and a
// whole transaction rolled back by SQLite (a trigger's ROLLBACK stands for a
// full disk or an I/O error, which end the same way) in each mode.
#include "platform/db/CommitTogether.h"
#include "platform/db/SqliteConnection.h"
#include "platform/runtime/ComError.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace fiscora;

namespace {

class CommitTogetherTest : public ::testing::Test {
protected:
    void SetUp() override {
        cn = SqliteConnection::Open(":memory:");
        // 'refused' fails its own statement; 'lost' makes SQLite roll the
        // whole transaction back.
        cn->RunScript(R"(
            CREATE TABLE t (Name TEXT);
            CREATE TRIGGER tRefuse BEFORE INSERT ON t WHEN NEW.Name = 'refused'
                BEGIN SELECT RAISE(ABORT, 'host rule refuses the save'); END;
            CREATE TRIGGER tLose BEFORE INSERT ON t WHEN NEW.Name = 'lost'
                BEGIN SELECT RAISE(ROLLBACK, 'disk full'); END;
        )");
    }
    void Insert(const std::string& name) { cn->Execute("INSERT INTO t (Name) VALUES ('" + name + "')"); }
    long Count() {
        auto rs = cn->OpenRecordset("SELECT COUNT(*) AS n FROM t");
        return CLng(rs->Value("n"));
    }
    std::shared_ptr<SqliteConnection> cn;
};

TEST_F(CommitTogetherTest, GroupedKeepsEachStatementAsAloneWhenOneFails) {
    {
        CommitTogether together(cn);
        Insert("a");
        EXPECT_THROW(Insert("refused"), ComError);
        Insert("b");
    }
    EXPECT_EQ(Count(), 2);
    EXPECT_FALSE(cn->InTransaction());
}

TEST_F(CommitTogetherTest, AllOrNothingKeepsNothingWhenOneFails) {
    try {
        CommitTogether record(cn, CommitTogether::Mode::AllOrNothing);
        Insert("a");
        Insert("refused");
        record.Commit();
        FAIL() << "the refusal reaches the caller";
    } catch (const ComError&) {
    }
    EXPECT_EQ(Count(), 0);
    EXPECT_FALSE(cn->InTransaction());
    // An exception of another kind on the way undoes it as well; a record
    // that reaches its commit keeps everything.
    try {
        CommitTogether record(cn, CommitTogether::Mode::AllOrNothing);
        Insert("a");
        throw std::runtime_error("on the way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(Count(), 0);
    {
        CommitTogether record(cn, CommitTogether::Mode::AllOrNothing);
        Insert("a");
        Insert("b");
        record.Commit();
    }
    EXPECT_EQ(Count(), 2);
}

TEST_F(CommitTogetherTest, AllOrNothingInsideTheCallersTransactionUndoesOnlyItsOwn) {
    cn->BeginTrans();
    Insert("caller");
    {
        CommitTogether record(cn, CommitTogether::Mode::AllOrNothing);
        Insert("a");
        EXPECT_THROW(Insert("refused"), ComError);
        record.Rollback();
    }
    ASSERT_TRUE(cn->InTransaction());
    cn->CommitTrans();
    EXPECT_EQ(Count(), 1);
}

TEST_F(CommitTogetherTest, ATransactionSqliteRolledBackIsNeverReportedCommitted) {
    for (const auto mode : {CommitTogether::Mode::Grouped, CommitTogether::Mode::AllOrNothing}) {
        SCOPED_TRACE(mode == CommitTogether::Mode::Grouped ? "grouped" : "all or nothing");
        cn->Execute("DELETE FROM t");
        CommitTogether together(cn, mode);
        Insert("a");
        EXPECT_THROW(Insert("lost"), ComError);
        EXPECT_FALSE(cn->InTransaction());
        // The caller hears that the writes before were lost.
        EXPECT_THROW(together.Commit(), ComError);
        EXPECT_EQ(Count(), 0);
    }
}

} // namespace
