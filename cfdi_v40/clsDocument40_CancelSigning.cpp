// Signing any XML text through the maker's services with the owned company's
// CSD (core/cancel/CancellationSteps.h).
#include "cfdi_v40/clsDocument40_CancelCommon.h"

namespace fiscora {

std::string clsDocument40::SignXML(std::string& XMLToSign) {
    return cancel::SignWithCompanyKey(*this, cancel::Profile40(), XMLToSign);
}

} // namespace fiscora
