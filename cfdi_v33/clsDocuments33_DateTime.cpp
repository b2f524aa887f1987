// The collection's date-time query by postal code: the document's own 3.3
// request (posted to the fixed stamping address), for the issuer's RFC.
#include "cfdi_v33/clsDocuments33.h"

namespace fiscora {

std::string clsDocuments33::GetDateTimeZipCode(const std::string& Emisor_RFC, const std::string& ZipCode) {
    clsDocument33 asking;
    asking.Emisor_RFC = Emisor_RFC;
    std::string zip = ZipCode;
    return asking.GetDateTimeZipCode(zip);
}

} // namespace fiscora
