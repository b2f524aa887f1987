// The collection's date-time query by postal code: the 3.3 request, posted to
// the fixed stamping address, with the issuer's RFC as an argument.
#include "cfdi_v33/clsDocuments33.h"

#include "core/AdditionalResources.h"
#include "core/ServiceExchange.h"

#include <exception>

namespace fiscora {

std::string clsDocuments33::GetDateTimeZipCode(const std::string& Emisor_RFC, const std::string& ZipCode) {
    try {
        DateTimeRequest request;
        request.zipCode = ZipCode;
        request.issuerRfc = Emisor_RFC;
        request.transport = DateTimeTransport::FixedServicePost;
        request.tokenPassLimit = kTokenPassLimit - 1;
        return RequestDateTimeAtZipCode(request);
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace fiscora
