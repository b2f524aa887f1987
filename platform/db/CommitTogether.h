#pragma once
// Writes that reach the database in one commit instead of one each: a write
// transaction begun when it is made (unless one is open already, which then
// takes them) and committed when it ends.
//
// Grouped (the default): each statement stays as it would be alone: an
// error in one, or an exception on the way, commits what the others wrote,
// so nothing written is lost by being grouped.
//
// All or nothing: the writes are one record. Nothing of them is kept unless
// Commit is reached; an error or an exception on the way undoes them all
// (inside a caller's transaction, only these writes: they are a savepoint of
// it).
//
// SQLite may roll the whole transaction back by itself (a full disk, an I/O
// error, a trigger's ROLLBACK): what was written before is then gone, and a
// statement run after it would stand alone. The statement that met it
// raises; Commit then raises too instead of reporting a commit, whatever the
// mode, so the caller hears that the group's writes were lost. An
// all-or-nothing caller stops at the statement's error, so nothing of its
// record stands.
#include "platform/db/Connection.h"

namespace fiscora {

class CommitTogether {
public:
    enum class Mode { Grouped, AllOrNothing };

    explicit CommitTogether(ConnectionRef cn, Mode mode = Mode::Grouped);
    ~CommitTogether();
    CommitTogether(const CommitTogether&) = delete;
    CommitTogether& operator=(const CommitTogether&) = delete;

    // Commits now (the destructor then does nothing); raises when the commit
    // fails or the database rolled the transaction back on its own.
    void Commit();
    // Undoes what was written under it (all or nothing; grouped writes are
    // committed instead, as they would be alone). Never raises.
    void Rollback();

private:
    ConnectionRef cn_;
    Mode mode_;
    bool open_ = false;
    // A savepoint in the caller's transaction (all or nothing inside one).
    bool savepoint_ = false;
};

} // namespace fiscora
