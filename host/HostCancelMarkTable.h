#pragma once
// The cancellation mark's own record in the reference host's database: for
// the latest request that left for a document's UUID and awaits the
// service's word, what it asked (reason, replacing UUID) and when it left,
// by this host's clock and by the service's, each in a field of its own;
// and, per workstation, when that workstation first saw the mark, on its
// own clock. Made on every open when the database lacks it.
namespace fiscora {

class SqliteConnection;

class HostCancelMarkTable {
public:
    // Creates docDocumentCFDCancelMark and docDocumentCFDCancelSight when missing.
    static void CreateMissing(SqliteConnection& connection);
};

} // namespace fiscora
