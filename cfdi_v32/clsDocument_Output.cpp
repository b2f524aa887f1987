// The print rows, HTML and PDF of a 3.2 document (core/output/DocumentOutput.h),
// with the profile of the 3.2 output members.
#include "cfdi_v32/OutputProfile32.h"
#include "cfdi_v32/clsDocument.h"

#include "addenda/ComplementRequest.h"
#include "core/output/DocumentFiles.h"

namespace fiscora {

namespace {

// The host's default print view of a 3.2 document carries no version.
std::string DefaultPrintView32(const std::string&, bool, int32_t) { return "vwOrvanDocDocumentPrint-DocumentID"; }

} // namespace

// The profile is built on the first call and kept in a function-local static, so later calls
// return a reference to the same object. That lasting lifetime is what lets CreateHTML below pass
// its address.
const output::DocumentOutputProfile& OutputProfile32() {
    static const output::DocumentOutputProfile profile = [] {
        output::DocumentOutputProfile p;
        p.defaultPrintView = DefaultPrintView32;
        p.moduleFromDocumentFirst = true;
        p.destinationFallback = false;
        // This function and the one on the next line are the same pair that StampProfile32 puts in
        // its stampedFile. A change made here alone would leave stamping and output with different
        // ways to the stamped file.
        p.stampedFileAddress = output::FixedServiceStampedFileAddress;
        p.stampedFileBytes = output::ResultDocumentXmlBytes;
        p.checkpointPrefix = "WSTimbrar 3.2: ";
        p.complementTextsAreNotAddenda = false;
        p.wrapFetchedFile = true;
        p.askAddenda = AskAddendaTemplate;
        p.fetchChecksIdentity = true;
        p.openReadsStampFromHost = true;
        p.companyMailTexts = true;
        p.htmlBeforePdfTest = true;
        p.missingAttachmentTitle = "";
        return p;
    }();
    return profile;
}

// The three numbers go on unchanged. What is particular to 3.2 comes from the profile alone.
RecordsetRef clsDocument::GetDocRecordset(int32_t ModuleID, int32_t PrintFormatID, int32_t ID) {
    return output::DocumentPrintRows(*this, OutputProfile32(), ModuleID, PrintFormatID, ID);
}

// CreateHTML hands over the 3.2 profile by pointer, whereas CreatePDF below passes none.
std::string clsDocument::CreateHTML() { return output::MakeDocumentHtml(*this, false, &OutputProfile32()); }

std::string clsDocument::CreatePDF(std::string& HTMLPath) { return output::MakeDocumentPdf(*this, HTMLPath, false); }

} // namespace fiscora
