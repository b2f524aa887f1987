// Signing any XML text through the maker's services with the owned company's
// CSD (core/cancel/CancellationSteps.h).
#include "cfdi_v33/CancellationProfile33.h"

namespace fiscora {

std::string clsDocument33::SignXML(std::string& XMLToSign) {
    return cancel::SignWithCompanyKey(*this, cancel::Profile33(), XMLToSign);
}

} // namespace fiscora
