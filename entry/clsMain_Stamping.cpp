// The stamping entry and the 4.0 batch drivers (interactive and silent); the
// loop itself is the shared one of entry/BatchDriver.h.
#include "entry/clsMain.h"

#include "cfdi_v40/clsDocument40.h"
#include "cfdi_v40/clsDocuments40.h"
#include "core/common/modMain.h"
#include "entry/BatchDriver.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"

#include <exception>

namespace fiscora {

namespace {
// The 4.0 driver copies each outcome to the entry, and its silent mode also
// quiets what follows a stamp.
constexpr batch::Profile kBatchProfile40{.checkpoint = "Timbrar40 - ",
                                         .events = true,
                                         .refusalMessages = false,
                                         .stampedMessageNeedsStatus = true,
                                         .silentModeQuietsAfterStamp = true,
                                         .copyOutcomeToEntry = true,
                                         .emptySelectionReleases = false};
} // namespace

std::shared_ptr<clsDocuments40> clsMain::Documents40() {
    if (!documents40_) documents40_ = std::make_shared<clsDocuments40>();
    return documents40_;
}

bool clsMain::Timbrar(const std::string& Action) {
    return RunDriver([this, &Action] {
        const std::string version = Str(RequireQuindleLib()->GetDefaultValue("CFDIAnexo20"));
        if (version == "3.3") return Action == "TIMBRAR" ? Timbrar33() : Timbrar40();
        if (version == "4.0") return Timbrar40();
        ErrorDescription = "La versión de CFDI configurada en \"CFDIAnexo20\" ('" + version + "') no se puede timbrar";
        return false;
    });
}

bool clsMain::RunDriver(const std::function<bool()>& driver) {
    // Errors end the driver and give False; their text stays for the caller.
    try {
        DeleteActivityLog();
    } catch (const ComError&) {
    }
    try {
        return driver();
    } catch (const ComError& e) {
        ErrorDescription = e.Description();
    } catch (const std::exception& e) {
        ErrorDescription = e.what();
    }
    Settings().gBusy = false;
    return false;
}

bool clsMain::Timbrar40() { return batch::RunBatch(*this, documents40_, kBatchProfile40); }

bool clsMain::SDKTimbrar40(const std::string& Action) { return batch::RunSilentBatch(*this, documents40_, Action); }

} // namespace fiscora
