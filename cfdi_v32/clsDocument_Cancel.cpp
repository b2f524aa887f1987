// The cancellation exchange of a 3.2 document (core/cancel/CancellationSteps.h): the
// 3.x token signed at the maker's fixed stamping address and posted there.
// Only StatusId 3 is a cancellation, and so is "202 Previamente cancelado"
// (the service cancelled it in an exchange whose answer was lost), whatever
// the document held; "in process" (4) is kept as 4 but is no success the
// driver may count; a key container holding "ERROR" signs nothing. A
// document sent again while its cancellation is in process (or after it was
// cancelled) keeps that state when the service refuses the request or cannot
// be reached: "en espera de aceptación" never turns it into a failure. An
// answer that does not come, or says nothing, leaves the document as it was,
// awaiting the service's word.
#include "cfdi_v32/clsDocument.h"

#include "core/cancel/CancellationSteps.h"

namespace fiscora {

namespace {

const cancel::CancellationProfile& CancelProfile32() {
    static const cancel::CancellationProfile profile = [] {
        cancel::CancellationProfile p{
            "WSCancelar: ",
            CancellationBase::FixedStamping,
            CancellationBase::FixedStamping,
            CancellationBase::FixedStamping,
            kCancellationEndpoints3x,
            &kCancelToken3x,
            &kCancelToken3x,
            kTokenPassLimit,
            false,
            false,
        };
        p.inProcessIsSuccess = false;
        p.withoutAcceptanceRefusesErrorContainer = true;
        return p;
    }();
    return profile;
}

} // namespace

bool clsDocument::WSCancelar() { return cancel::CancelWithoutAcceptance(*this, CancelProfile32()); }

bool clsDocument::WSActualizarEstatusCancelacion() { return cancel::QueryCancellationStatus(*this, CancelProfile32()); }

} // namespace fiscora
