#pragma once
// A host database's lock as a person reads it: SQLite's own words are
// English and say nothing a person can act on.
#include <string>

namespace fiscora {

// Whether a database error is a lock another connection held past the busy
// time-out.
bool IsDatabaseLockError(const std::string& description);
// A database error named as a person reads it: a locked database is named
// as such, in Spanish, without SQLite's words; any other text is given as
// it stands.
std::string NamedDatabaseError(const std::string& description);

} // namespace fiscora
