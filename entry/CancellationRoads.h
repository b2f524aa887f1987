#pragma once
// Which road each selected document's cancellation goes down: the CFDI
// version its row was stamped in (Anexo20Ver) and its own document type,
// never what a caller's flag says.
#include <cstdint>
#include <string>
#include <vector>

namespace fiscora {

class IHostEngine;

// The documents of one version and type, as a selection ("12,34").
struct CancellationRoad {
    std::string version;  // "4.0", "3.3", "3.2"; "" for rows not stamped in any
    std::string ids;
};

// The selection `ids` (FinancialOperationID with type 31) split by road, in
// the order the drivers run them without losing each other's result rows
// (3.2 first: its driver clears the result list), each id once. A row
// without a version keeps `unstampedVersion`; ids the host lacks are left
// out.
std::vector<CancellationRoad> CancellationRoadsOf(IHostEngine& engine, const std::string& ids, int type,
                                                  const std::string& unstampedVersion);

// A document's stored CFDI version ("" when its row holds none).
std::string StoredCfdiVersion(IHostEngine& engine, int type, int32_t id);
// A document's own type from docDocument (0 when it has none).
int16_t StoredDocumentType(IHostEngine& engine, int32_t id);

// The condition on docDocument and docDocumentCFD of the company's
// documents `status` asks the service about: a cancellation in process
// (awaiting the receiver), or a request that may be at the service with no
// word of it on the host (its answer lost, or its run killed while it was out).
std::string FollowedCancellationsWhere();
// The same of the payment receipts, on docDocumentCFD (keyed by its
// FinancialOperationID) and docFinancialOperation.
std::string FollowedReceiptsWhere();
// How many CFDI rows `status` asks about (documents and payment receipts).
long FollowedCancellationsCount(IHostEngine& engine);

} // namespace fiscora
