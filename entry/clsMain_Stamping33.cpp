// The 3.3 batch drivers (interactive and silent), the shared loop of
// entry/BatchDriver.h over the 3.3 collection.
#include "entry/clsMain.h"

#include "cfdi_v33/clsDocument33.h"
#include "cfdi_v33/clsDocuments33.h"
#include "entry/BatchDriver.h"

namespace fiscora {

namespace {
// The 3.3 driver tells the host of refusals and failed stamps through its
// events, copies nothing to the entry, and its silent mode touches only the
// set-up check.
constexpr batch::Profile kBatchProfile33{.checkpoint = "Timbrar33 - ",
                                         .events = true,
                                         .refusalMessages = true,
                                         .stampedMessageNeedsStatus = false,
                                         .silentModeQuietsAfterStamp = false,
                                         .copyOutcomeToEntry = false,
                                         .emptySelectionReleases = true};
} // namespace

std::shared_ptr<clsDocuments33> clsMain::Documents33() {
    if (!documents33_) documents33_ = std::make_shared<clsDocuments33>();
    return documents33_;
}

bool clsMain::Timbrar33() { return batch::RunBatch(*this, documents33_, kBatchProfile33); }

bool clsMain::SDKTimbrar33(const std::string& Action) { return batch::RunSilentBatch(*this, documents33_, Action); }

} // namespace fiscora
