// A stamped 3.2 document's XML fetched again from the maker's fixed stamping
// service, with the customer's addenda put back (core/output/DocumentFiles.h).
#include "cfdi_v32/OutputProfile32.h"
#include "cfdi_v32/clsDocument.h"

#include "core/output/DocumentFiles.h"

namespace fiscora {

bool clsDocument::RetrieveAllFilesFromCorvantaServer() { return output::FetchStampedFiles(*this, OutputProfile32()); }

bool clsDocument::WriteStampedFile(const std::string& stampedText) {
    return output::FetchStampedFiles(*this, OutputProfile32(), &stampedText);
}

} // namespace fiscora
