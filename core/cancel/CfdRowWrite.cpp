/*
 * Runs database writes as one transaction on the engine's connection and reports a std::exception
 * as false, with its text in why. The row update builds its statement and values, then hands them
 * to that wrapper as a callback.
 */
#include "core/cancel/CfdRowWrite.h"

#include "platform/db/Connection.h"

namespace fiscora::cancel {

// With a null connection the writes still run, but without a transaction. An exception not derived
// from std::exception is rolled back too, yet leaves this function instead of becoming false.
bool InSyncedWrite(IHostEngine& engine, const std::function<void(IDataLayer&)>& writes, std::string& why) {
    try {
        auto data = engine.DataLayer();
        ConnectionRef cn = data->cn();
        if (cn) cn->BeginWriteTrans(true);
        try {
            writes(*data);
            if (cn) cn->CommitTrans();
        } catch (...) {
            try {
                if (cn) cn->RollbackTrans();
            } catch (...) {
                // the write's own failure is the one told
            }
            throw;
        }
    } catch (const std::exception& e) {
        why = e.what();
        return false;
    }
    return true;
}

bool UpdateCfdRowSynced(IHostEngine& engine, int32_t documentId, int32_t financialOperationId,
                        const std::string& uuid, const std::string& sets, std::vector<Variant> setValues,
                        const std::string& condition, const std::vector<Variant>& conditionValues, std::string& why) {
    if (documentId <= 0 && financialOperationId <= 0) return true;
    // The operation wins when both ids are positive: 7 and 12 give "FinancialOperationID = 12".
    const std::string key = financialOperationId > 0 ? "FinancialOperationID = " + std::to_string(financialOperationId)
                                                     : "DocumentID = " + std::to_string(documentId);
    // Values must follow the placeholders' order in the statement: those in sets, the UUID, then
    // the condition's.
    std::vector<Variant> values = std::move(setValues);
    values.emplace_back(uuid);
    values.insert(values.end(), conditionValues.begin(), conditionValues.end());
    return InSyncedWrite(
        engine,
        [&](IDataLayer& data) {
            data.ExecuteNonQueryWithValues("UPDATE docDocumentCFD SET " + sets + " WHERE " + key +
                                               " AND CFDIFolioFiscal = ?" + (condition.empty() ? "" : " AND " + condition),
                                           values);
        },
        why);
}

} // namespace fiscora::cancel
