// The issue date-time at a postal code, from the maker's additional-resources
// service, which the 3.3 road reaches by posting the request to the fixed
// stamping address itself (core/service/AdditionalResources.h).
#include "cfdi_v33/clsDocument33.h"

#include "core/service/AdditionalResources.h"
#include "core/service/ServiceExchange.h"

namespace fiscora {

std::string clsDocument33::GetDateTimeZipCode(std::string& ZipCode) {
    DateTimeRequest request;
    request.zipCode = ZipCode;
    request.issuerRfc = Emisor_RFC;
    request.transport = DateTimeTransport::FixedServicePost;
    request.tokenPassLimit = kTokenPassLimit - 1;
    return RequestDateTimeAtZipCode(request);
}

} // namespace fiscora
