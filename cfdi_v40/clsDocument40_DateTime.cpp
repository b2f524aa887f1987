// The issue date-time at a postal code, from the maker's additional-resources
// service: an inner DateRequest (the postal code) in Base64 inside a
// VentaroAdditionalResourcesRequest (issuer, software, token), answered in JSON.
#include "cfdi_v40/clsDocument40.h"

#include "core/service/AdditionalResources.h"

namespace fiscora {

std::string clsDocument40::GetDateTimeZipCode(std::string& ZipCode) {
    DateTimeRequest request;
    request.zipCode = ZipCode;
    request.issuerRfc = Emisor_RFC;
    return RequestDateTimeAtZipCode(request);
}

} // namespace fiscora
