#pragma once
// The unique index of the sales documents' UUIDs (uxDocumentCFDFolioFiscal:
// one sales document per UUID; a payment receipt's UUID stands on every
// payment it covers) on a database made before it: made when the host opens
// the database, unless the database already holds one UUID on several sales
// documents. Then the index cannot be made: the host keeps those UUIDs in a
// note of its own (table engSchemaUnmade, made for the purpose), names the
// documents that hold them on every open, and tries the index again only when
// none of the noted UUIDs stands on two sales documents any more. So an open
// reads a handful of rows by their keys, never the whole history, however
// many rows the years have left. Stamping goes on without the index: the
// stamping exchange records a UUID only while no other sales document holds
// it.
#include <string>
#include <vector>

namespace fiscora {

class SqliteConnection;

class HostSchemaUuidIndex {
public:
    static constexpr const char* kIndexName = "uxDocumentCFDFolioFiscal";
    static constexpr const char* kNoteTable = "engSchemaUnmade";
    // Makes the index when the database lacks it and may have it. The lines
    // that tell why it could not be made (Spanish, each line a message of its
    // own: the index, then each UUID with the documents that hold it: id,
    // series and folio); none when the index stands or was made, or when the
    // database has no sales documents' stamps.
    static std::vector<std::string> Ensure(SqliteConnection& connection);
};

} // namespace fiscora
