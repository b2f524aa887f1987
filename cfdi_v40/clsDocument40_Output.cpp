// The names of a 4.0 document's files, its print rows, and its HTML and PDF
// (core/output/DocumentOutput.h), with the profile of the 4.0 output members.
#include "cfdi_v40/OutputProfile40.h"
#include "cfdi_v40/clsDocument40.h"

#include "addenda/ComplementRequest.h"
#include "core/common/modBase64.h"
#include "platform/runtime/Strings.h"

namespace fiscora {

namespace {

// Supplies what is particular to 4.0 in the shared output routines: the default print view, the
// address of a stamped file, the decoding of the answer, and a set of switches. OutputProfile40
// gathers these in one profile, which GetDocRecordset hands on together with the document. The
// HTML, PDF and file name members call the shared routines with the document alone.
std::string DefaultPrintView40(const std::string& anexo20, bool, int32_t documentType) {
    // Type 83 has views of its own only for "3.3" and "4.0"; with another anexo20 value it shares
    // the general view with the other types.
    if (documentType == 83)
        return anexo20 == "3.3"   ? "vwOrvanDocDocumentRetentionPrint33-DocumentID"
               : anexo20 == "4.0" ? "vwOrvanDocDocumentRetentionPrint40-DocumentID"
                                  : "vwOrvanDocDocumentPrint-DocumentID";
    return anexo20 == "3.3"   ? "vwOrvanDocDocumentPrint33-DocumentID"
           : anexo20 == "4.0" ? "vwOrvanDocDocumentPrint40-DocumentID"
                              : "vwOrvanDocDocumentPrint-DocumentID";
}

// The blobs service: GetByUuid/<UUID> or GetById/<CFD id>, the file in plain Base64.
std::string BlobsStampedFileAddress(IHostEngine& engine, const std::string& uuid, int32_t cfdId) {
    // The UUID wins when there is one; the CFD id is used only without it, so an empty UUID and id
    // 15 give "GetById/15".
    return engine.GetUrlAzureBlobsService() + (uuid.empty() ? "GetById/" + std::to_string(cfdId) : "GetByUuid/" + uuid);
}

std::optional<std::string> BlobsStampedFileBytes(const ForeignBytes& answer) {
    // The stamped file, checked by the caller to be the document's own.
    const std::string base64(answer.BytesToParse());
    // A blank answer becomes nullopt, which the caller can tell apart from a file with content.
    if (Trim(base64).empty()) return std::nullopt;
    const Bytes bytes = DecodeBase64(base64);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

const output::DocumentOutputProfile& OutputProfile40() {
    // The profile is built once, on the first call, and later calls return a reference to the same
    // constant object.
    static const output::DocumentOutputProfile profile = [] {
        output::DocumentOutputProfile p;
        p.defaultPrintView = DefaultPrintView40;
        p.branchAddresses = true;
        p.previewSkipsAddressQuestion = true;
        p.paidAgainstStoredTotal = true;
        p.htmlBeforePdfTest = true;
        p.missingAttachmentTitle = "Enviar por mail";
        p.stampedFileAddress = BlobsStampedFileAddress;
        p.stampedFileBytes = BlobsStampedFileBytes;
        p.checkpointPrefix = "WSTimbrar 4.0: ";
        p.complementTextsAreNotAddenda = true;
        p.wrapFetchedFile = false;
        p.askAddenda = AskAddendaTemplate;
        p.transferReceiverIsIssuer = true;
        return p;
    }();
    return profile;
}

std::string clsDocument40::GetDocumentFileName(std::string& FileExtension) {
    return output::DocumentFileName(*this, FileExtension);
}

RecordsetRef clsDocument40::GetDocRecordset(int32_t ModuleID, int32_t PrintFormatID, int32_t ID) {
    return output::DocumentPrintRows(*this, OutputProfile40(), ModuleID, PrintFormatID, ID);
}

std::string clsDocument40::CreateHTML() { return output::MakeDocumentHtml(*this, false); }

std::string clsDocument40::SDKCreateHTML() { return output::MakeDocumentHtml(*this, true); }

std::string clsDocument40::CreatePDF(std::string& HTMLPath) { return output::MakeDocumentPdf(*this, HTMLPath, false); }

} // namespace fiscora
