// The 3.2 class's small remote services: the QR text converted by the
// maker's tools service, the guard against cancelling a paid document, the
// stamp and cancellation state refreshed from the maker's remote copy of the
// stamped CFDs, and the backup of a document's files to the file service.
#include "cfdi_v32/clsDocument.h"

#include "core/cancel/StampedCfdi.h"
#include "core/common/RunSecrets.h"
#include "core/common/ThreadSettings.h"
#include "core/common/modBase64.h"
#include "core/common/modMain.h"
#include "core/output/OutputSupport.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"

namespace fiscora {

namespace {

// The text of the answer's node at `path`; raises when the answer is no XML
// or lacks the node.
ForeignBytes AnswerNodeText32(const ForeignBytes& answer, const std::string& path) {
    auto dom = XmlDocument::Create();
    if (!dom->loadXML(answer.BytesToParse())) {
        const auto& error = dom->parseError();
        // The parser's reason quotes the text it choked on.
        RaiseError(error.errorCode != 0 ? error.errorCode : kXmlDomError, ServiceWords(error.reason));
    }
    XmlNodeRef node = dom->selectSingleNode(path);
    if (!node) RaiseError(vberr::ObjectVariableNotSet, "La respuesta del servicio no contiene " + path);
    return ForeignBytes::Received(node->text());
}

// A remote date ("2012-03-02T14:05:09") as a date.
Variant RemoteDate32(const std::string& text) { return Variant(CDate(Variant(Replace(text, "T", " ")))); }

} // namespace

std::string clsDocument::GetQRCode() {
    try {
        Variant total(TotalesTotal);
        std::string amount = TotalesTotal;
        if (IsNumeric(total)) amount = Format(Variant(CDbl(total)), "0000000000.000000");
        const std::string qr = "?re=" + RFCEmisor() + "&rr=" + RFCReceptor() + "&tt=" + amount +
                               "&id=" + RespuestaCFDIFolioFiscal;
        WriteActivityLog("QR=" + qr);
        const std::string base64 = EncodeBase64(Utf8ToWindows1252Bytes(qr));
        WriteActivityLog("QRBase64=" + base64);
        // "+", "/" and "=" of the Base64 travel escaped, so the text arrives whole.
        const ForeignBytes answer = RequireQuindleLib()->AskService(
            RemoteQueryBaseUrl() + "SecurityService.svc?stringToConvert=" + UrlEncode(base64));
        // The text the service made of the QR's data: drawn as the QR image.
        return std::string(AnswerNodeText32(answer, "/string").BytesToParse());
    } catch (const std::exception& e) {
        MsgBox(output::ErrorText(e), vbInformation, "Error al generar el c\xC3\xB3" "digo bidimensional");
        return {};
    }
}

bool clsDocument::CanCancel() {
    if (Settings().gSoftwareType != 9) return true;
    Variant paid;
    if (DocumentType == 5)
        paid = LookupField("Paid", "bainvoices", "InvoiceID=" + std::to_string(DocumentID));
    else if (DocumentType == 8 || DocumentType == 9)
        paid = LookupField("Paid", "baHonoraryNotes", "HonoraryNoteID=" + std::to_string(DocumentID));
    else
        return true;
    if (CDbl(NormalizeNumber(paid)) > 0) {
        MsgBox("No se puede cancelar este documento porque tiene cobros asociados", vbInformation, "Validaci\xC3\xB3n CFDI");
        return false;
    }
    return true;
}

void clsDocument::RetrieveServerStatus() {
    RecordsetRef rs =
        QueryRemoteDatabase("CFD2", "SELECT * FROM [docDocumentCFD] WHERE DocumentCFDID=" + std::to_string(DocumentCFDID));
    try {
        if (!rs->Eof()) {
            Variant status(output::AsText(rs->Value("CFDStatusID")));
            if (CDbl(NormalizeNumber(status)) == 3) {
                CFDStatusID = 3;
                Folio = output::AsText(rs->Value("CFDFolio"));
                DateDocument = CDate(RemoteDate32(output::AsText(rs->Value("DateDocument"))));
                const std::string cancelled = output::AsText(rs->Value("DateCancelled"));
                if (!cancelled.empty()) {
                    Variant cancelledStatus(output::AsText(rs->Value("CFDStatusCancelledID")));
                    CFDStatusCancelledID = static_cast<int16_t>(CDbl(NormalizeNumber(cancelledStatus)));
                    CancelledOn = RemoteDate32(cancelled);
                }
                Variant pac(output::AsText(rs->Value("PAC")));
                PAC = static_cast<int16_t>(CDbl(NormalizeNumber(pac)));
                // The loader rebuilt the text unsealed: the stored stamped CFDI stays.
                if (const std::string stored = cancel::StampedXmlOfRow(*RequireQuindleLib(), DocumentID, FinancialOperationID);
                    !stored.empty())
                    CFDFileXML = stored;
                Save();
            }
        }
    } catch (...) {
        rs->Close();
        throw;
    }
    rs->Close();
}

bool clsDocument::UploadDocumentFormats(int32_t DocumentCFDID_, const std::string& DocumentHtml,
                                        const std::string& DocumentXml, const std::string& DocumentPdf) {
    const char* title = "Error al momento de respaldar los archivos en el servidor";
    try {
        auto request = XmlDocument::Create();
        request->loadXML("<DocumentFormatUpdateRequest><DocumentCfdId/><DocumentHtml/><DocumentXml/><DocumentPdf/>"
                         "</DocumentFormatUpdateRequest>");
        request->selectSingleNode("/DocumentFormatUpdateRequest/DocumentCfdId")->setText(std::to_string(DocumentCFDID_));
        request->selectSingleNode("/DocumentFormatUpdateRequest/DocumentHtml")->setText(DocumentHtml);
        request->selectSingleNode("/DocumentFormatUpdateRequest/DocumentXml")->setText(DocumentXml);
        request->selectSingleNode("/DocumentFormatUpdateRequest/DocumentPdf")->setText(DocumentPdf);
        std::string body = request->xml();
        const ForeignBytes answer = RequireQuindleLib()->AskService(
            FileBackupServiceUrl() + "ElectronicInvoicingRestService.svc/Document/Format/Update", body, "");
        if (answer.Empty()) {
            if (Settings().gShowMsg)
                MsgBox("Hubo un problema al respaldar los archivos en el servidor", vbInformation, title);
            return false;
        }
        return AnswerNodeText32(answer, "/boolean").Equals("true");
    } catch (const std::exception& e) {
        MsgBox(output::ErrorText(e), vbInformation, title);
        return false;
    }
}

Bytes clsDocument::ReadBinaryFile(const std::string& FilePath) {
    const std::string bytes = ReadFileBytes(FilePath);
    return Bytes(bytes.begin(), bytes.end());
}

} // namespace fiscora
