/*
 * Composes, reads and writes the cancellation text on a CFDI's host row, for the templates that
 * run the exchange. MarkRequestOut reads the row's present text before its mark replaces it,
 * because that text is what it writes back if a stop is heard before the request leaves.
 */
#include "core/cancel/CancellationRequest.h"

namespace fiscora::cancel {

void ReportCancellationUse(IHostEngine& engine) {
    try {
        engine.TriggerAnalytics("CancelacionCFDI.html");
    } catch (const std::exception&) {
        // a report the host does not take changes nothing
    }
}

std::string RequestOutText(const std::string& reason, const std::string& replacement, const RequestDeparture& leftOn) {
    // Reason "02" without a replacement gives "(motivo 02)"; an empty reason gives "(sin motivo)".
    std::string asked = reason.empty() ? std::string("sin motivo") : "motivo " + reason;
    if (!replacement.empty()) asked += ", Folio Sustitución " + replacement;
    return TagMarkText(std::string(kAwaitsServiceText) + ": la solicitud (" + asked + ") " + DepartureWords(leftOn) +
                           " y no se conoce su respuesta",
                       leftOn.request);
}

std::string RecordedCancelText(IHostEngine& engine, int32_t documentId, int32_t financialOperationId) {
    if (documentId <= 0 && financialOperationId <= 0) return {};
    try {
        // The payment's id wins when both are positive: document 12 with operation 7 looks up
        // "FinancialOperationID = 7".
        return Str(engine.DataLayer()->DLookup(
            "CFDCancelStatusError", "docDocumentCFD",
            financialOperationId > 0 ? "FinancialOperationID = " + std::to_string(financialOperationId)
                                     : "DocumentID = " + std::to_string(documentId)));
    } catch (const std::exception&) {
        // A failed lookup reads the same as a row without text, so callers cannot tell them apart.
        return {};
    }
}

bool RecordRequestOut(IHostEngine& engine, int32_t documentId, int32_t financialOperationId, const std::string& uuid,
                      const std::string& text, std::string& why) {
    return WriteCancelText(engine, documentId, financialOperationId, uuid, text, nullptr, why);
}

} // namespace fiscora::cancel
