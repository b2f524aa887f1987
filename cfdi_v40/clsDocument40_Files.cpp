// A stamped 4.0 document's files after the fact: fetching the stamped XML
// again from the maker's blobs service, the few fields its file names need,
// and opening its XML, HTML or PDF (core/output/DocumentFiles.h).
#include "cfdi_v40/OutputProfile40.h"
#include "cfdi_v40/clsDocument40.h"

#include "core/output/DocumentFiles.h"

namespace fiscora {

bool clsDocument40::RetrieveAllFilesFromCorvantaServer() { return output::FetchStampedFiles(*this, OutputProfile40()); }

bool clsDocument40::WriteStampedFile(const std::string& stampedText) {
    return output::FetchStampedFiles(*this, OutputProfile40(), &stampedText);
}

void clsDocument40::LoadBasicInformation() { output::LoadFileNameInformation(*this, OutputProfile40()); }

bool clsDocument40::OpenDocument(std::string& FileExtension) { return output::OpenDocumentFile(*this, FileExtension); }

} // namespace fiscora
