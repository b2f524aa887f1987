#pragma once
// Writes that reach the database in one commit instead of one each: a write
// transaction begun when it is made (unless one is open already, which then
// takes them) and committed when it ends. Each statement stays as it would
// be alone: an error in one, or an exception on the way, commits what the
// others wrote, so nothing written is lost by being grouped.
#include "platform/db/Connection.h"

namespace fiscora {

class CommitTogether {
public:
    explicit CommitTogether(ConnectionRef cn);
    ~CommitTogether();
    CommitTogether(const CommitTogether&) = delete;
    CommitTogether& operator=(const CommitTogether&) = delete;

    // Commits now (the destructor then does nothing); raises when the commit fails.
    void Commit();

private:
    ConnectionRef cn_;
    bool open_ = false;
};

} // namespace fiscora
