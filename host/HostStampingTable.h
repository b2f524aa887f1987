#pragma once
// The stamping exchange's own record in the reference host's database: one
// row per document whose send a run took (core/stamp/StampClaim.h), made on every
// open when the database lacks it (an older database, or one a test built).
namespace fiscora {

class SqliteConnection;

class HostStampingTable {
public:
    // Creates docDocumentCFDStamping and its index when missing.
    static void CreateMissing(SqliteConnection& connection);
};

} // namespace fiscora
