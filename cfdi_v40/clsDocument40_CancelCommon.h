#pragma once
// What the 4.0 cancellation exchanges take from the versions' shared body
// (core/cancel/CancellationSteps.h): 4.0's own addresses, token templates and rules.
#include "cfdi_v40/clsDocument40.h"
#include "core/cancel/CancellationSteps.h"

namespace fiscora::cancel {

// The 4.0 exchanges: everything at the engine's stamping service
// ("cfdi/Sign", "cfdi/Stamp", "application/xml"); the 4.0 and Retenciones 2.0
// tokens with their reason; the status query records what the service says and takes a
// valid CFDI cancellable with or without acceptance as an answer.
inline const CancellationProfile& Profile40() {
    static const CancellationProfile profile{
        .cancelPrefix = "WSCancelar 4.0: ",
        .withAcceptanceBase = CancellationBase::StampingService40,
        .withoutAcceptanceBase = CancellationBase::StampingService40,
        .queryBase = CancellationBase::StampingService40,
        .endpoints = kCancellationEndpoints40,
        .token = &kCancelToken40,
        .retentionToken = &kRetentionCancelToken20,
        .tokenPassLimit = kTokenPassLimit,
        .statusSendsPaymentId = true,
        .statusKeepsStoredState = false,
    };
    return profile;
}

} // namespace fiscora::cancel
