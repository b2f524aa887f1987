#pragma once
// What the 3.3 cancellation exchanges take from the versions' shared body
// (core/cancel/CancellationSteps.h): 3.3's own addresses, token templates and rules.
#include "cfdi_v33/clsDocument33.h"
#include "core/cancel/CancellationSteps.h"

namespace fiscora::cancel {

// The 3.3 exchanges post "text/xml" to ".../ElectronicInvoicingRestService.svc/Sign"
// and ".../Document/Process": under the base the host setting "Cancelacion"
// chooses, except the cancellation without acceptance, which always goes to
// the maker's fixed stamping address. The CFDI's token is 4.0's, which
// carries the reason and replacing UUID (the authority refuses a 3.3
// cancellation without a reason); the retention token with acceptance is the
// 3.x one in its own namespace. A token that arrives on the 100000th pass is
// a time-out. The status query sends the document's
// own id, and never lets an answer that says nothing, or a refused query,
// overwrite the stored cancellation state.
inline const CancellationProfile& Profile33() {
    static const CancellationProfile profile{
        .cancelPrefix = "WSCancelar 3.3: ",
        .withAcceptanceBase = CancellationBase::ChosenBySetting,
        .withoutAcceptanceBase = CancellationBase::FixedStamping,
        .queryBase = CancellationBase::ChosenBySetting,
        .endpoints = kCancellationEndpoints3x,
        .token = &kCancelToken40,
        .retentionToken = &kRetentionCancelToken3x,
        .tokenPassLimit = kTokenPassLimit - 1,
        .statusSendsPaymentId = false,
        .statusKeepsStoredState = true,
    };
    return profile;
}

} // namespace fiscora::cancel
