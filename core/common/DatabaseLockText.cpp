/*
 * Recognises a lock by searching the error text for either of SQLite's two lock phrases,
 * case-sensitively, and replaces the whole text with one Spanish sentence.
 */
#include "core/common/DatabaseLockText.h"

namespace fiscora {

bool IsDatabaseLockError(const std::string& description) {
    return description.find("database is locked") != std::string::npos ||
           description.find("database table is locked") != std::string::npos;
}

std::string NamedDatabaseError(const std::string& description) {
    if (!IsDatabaseLockError(description)) return description;
    return "la base de datos del anfitri\xC3\xB3n est\xC3\xA1 bloqueada por otro proceso";
}

} // namespace fiscora
