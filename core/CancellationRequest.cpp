#include "core/CancellationRequest.h"

namespace fiscora::cancel {

void ReportCancellationUse(IHostEngine& engine) {
    try {
        engine.TriggerAnalytics("CancelacionCFDI.html");
    } catch (const std::exception&) {
        // a report the host does not take changes nothing
    }
}

} // namespace fiscora::cancel
