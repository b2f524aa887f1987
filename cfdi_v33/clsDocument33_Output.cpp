// The names of a 3.3 document's files, its print rows, and its HTML and PDF
// (core/output/DocumentOutput.h), with the profile of the 3.3 output members.
#include "cfdi_v33/OutputProfile33.h"
#include "cfdi_v33/clsDocument33.h"

#include "addenda/ComplementRequest.h"
#include "core/output/DocumentFiles.h"

namespace fiscora {

namespace {

// The host's default 3.3 print views; a 3.3 document printed while the host
// is on 4.0 takes the 4.0 view in the silent mode only.
std::string DefaultPrintView33(const std::string& anexo20, bool silent, int32_t documentType) {
    // The comparison is exact text, and the silent flag plays no part while the host is on 3.3.
    if (anexo20 == "3.3")
        return documentType == 83 ? "vwOrvanDocDocumentRetentionPrint33-DocumentID"
                                  : "vwOrvanDocDocumentPrint33-DocumentID";
    // Retentions keep their 3.3 view even here: "4.0", silent, type 83 gives the RetentionPrint33
    // view, while type 44 gives Print40.
    if (anexo20 == "4.0" && silent)
        return documentType == 83 ? "vwOrvanDocDocumentRetentionPrint33-DocumentID"
                                  : "vwOrvanDocDocumentPrint40-DocumentID";
    // An interactive run on a 4.0 host ends here, as does any other version text, and type 83 then
    // gets no view of its own.
    return "vwOrvanDocDocumentPrint-DocumentID";
}

} // namespace

// The file fetching and mailing members use this same profile, so a changed value reaches them as
// well as the print rows. It is built once, on the first call, and the returned reference stays
// valid afterwards.
const output::DocumentOutputProfile& OutputProfile33() {
    static const output::DocumentOutputProfile profile = [] {
        output::DocumentOutputProfile p;
        p.defaultPrintView = DefaultPrintView33;
        p.branchAddresses = false;
        p.previewSkipsAddressQuestion = false;
        p.paidAgainstStoredTotal = false;
        p.htmlBeforePdfTest = false;
        p.missingAttachmentTitle = "Fiscora";
        // StampProfile33 names the same address and bytes functions; keep the two in step, or a
        // file fetched again could come from elsewhere than at stamping.
        p.stampedFileAddress = output::FixedServiceStampedFileAddress;
        p.stampedFileBytes = output::ResultDocumentXmlBytes;
        p.checkpointPrefix = "WSTimbrar 3.3: ";
        p.complementTextsAreNotAddenda = false;
        p.wrapFetchedFile = true;
        p.askAddenda = AskAddendaTemplate;
        p.transferReceiverIsIssuer = false;
        return p;
    }();
    return profile;
}

std::string clsDocument33::GetDocumentFileName(std::string& FileExtension) {
    return output::DocumentFileName(*this, FileExtension);
}

RecordsetRef clsDocument33::GetDocRecordset(int32_t ModuleID, int32_t PrintFormatID, int32_t ID) {
    return output::DocumentPrintRows(*this, OutputProfile33(), ModuleID, PrintFormatID, ID);
}

// Only the flag separates this from SDKCreateHTML, so a change in the shared body affects both.
std::string clsDocument33::CreateHTML() { return output::MakeDocumentHtml(*this, false); }

std::string clsDocument33::SDKCreateHTML() { return output::MakeDocumentHtml(*this, true); }

std::string clsDocument33::CreatePDF(std::string& HTMLPath) { return output::MakeDocumentPdf(*this, HTMLPath, false); }

std::string clsDocument33::SDKCreatePDF(std::string& HTMLPath) {
    return output::MakeDocumentPdf(*this, HTMLPath, true);
}

} // namespace fiscora
