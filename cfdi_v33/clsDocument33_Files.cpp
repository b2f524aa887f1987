// A stamped 3.3 document's files after the fact: fetching the stamped XML
// again from the maker's 3.x file service, the few fields its file names
// need, and opening its XML, HTML or PDF (core/output/DocumentFiles.h).
#include "cfdi_v33/OutputProfile33.h"
#include "cfdi_v33/clsDocument33.h"

#include "core/output/DocumentFiles.h"

namespace fiscora {

bool clsDocument33::RetrieveAllFilesFromCorvantaServer() { return output::FetchStampedFiles(*this, OutputProfile33()); }

bool clsDocument33::WriteStampedFile(const std::string& stampedText) {
    return output::FetchStampedFiles(*this, OutputProfile33(), &stampedText);
}

void clsDocument33::LoadBasicInformation() { output::LoadFileNameInformation(*this, OutputProfile33()); }

bool clsDocument33::OpenDocument(std::string& FileExtension) { return output::OpenDocumentFile(*this, FileExtension); }

} // namespace fiscora
