#pragma once
// A write of what the host must hold before a request leaves (its mark, the
// service's word on the request before it): one synced write transaction
// on the CFDI row of the document, so a power cut right after it cannot
// leave the request out without the record.
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fiscora::cancel {

// Runs "UPDATE docDocumentCFD SET <sets>" on the row of the document (its
// payment's FinancialOperationID, else its DocumentID) holding `uuid`, with
// `condition` ("" none) added to its WHERE, in a synced write transaction.
// `values` bind the `?` of `sets`, then of `condition` after the UUID's.
// A document without a host row has nothing to write. False, with the
// host's reason in `why`, when the write fails.
// Runs `writes` over the host's data layer in one synced write transaction
// (rolled back when a write throws). False, with the host's reason in
// `why`, when it fails.
bool InSyncedWrite(IHostEngine& engine, const std::function<void(IDataLayer&)>& writes, std::string& why);

bool UpdateCfdRowSynced(IHostEngine& engine, int32_t documentId, int32_t financialOperationId,
                        const std::string& uuid, const std::string& sets, std::vector<Variant> setValues,
                        const std::string& condition, const std::vector<Variant>& conditionValues, std::string& why);

} // namespace fiscora::cancel
