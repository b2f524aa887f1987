// The collection's date-time query by postal code: the same request as the
// document's own query, with the issuer's RFC as an argument.
#include "cfdi_v40/clsDocuments40.h"

#include "core/service/AdditionalResources.h"

#include <exception>

namespace fiscora {

std::string clsDocuments40::GetDateTimeZipCode(const std::string& Emisor_RFC, const std::string& ZipCode) {
    try {
        DateTimeRequest request;
        request.zipCode = ZipCode;
        request.issuerRfc = Emisor_RFC;
        return RequestDateTimeAtZipCode(request);
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace fiscora
