// The names of a 3.2 document's files, the header data a stamped document
// needs to find them again, and its XML file (core/output/DocumentOutput.h and
// core/output/DocumentFiles.h give the rules every version shares).
#include "cfdi_v32/OutputProfile32.h"
#include "cfdi_v32/clsDocument.h"

#include "core/output/DocumentFiles.h"
#include "core/output/DocumentOutput.h"

namespace fiscora {

// Forwards the naming and opening of a document's files to the shared output functions, while
// loading the header row and writing the XML work on the object's own fields here.
// LoadBasicInformation fills Folio, DocumentType and NombreArchivoDestino from the database, and
// SaveXMLFile writes the XML member under the name GetDocumentFileName gives for "XML". Loading
// shows its errors in a message box, whereas saving raises them to the caller.
std::string clsDocument::GetDocumentFileName(std::string& FileExtension) {
    return output::DocumentFileName(*this, FileExtension);
}

void clsDocument::LoadBasicInformation() {
    try {
        auto engine = RequireQuindleLib();
        auto data = engine->DataLayer();
        // A DocumentID of zero or less means the row is read from docFinancialOperation, so
        // FinancialOperationID must then be positive.
        const bool payment = DocumentID <= 0;
        if (DocumentID <= 0 && FinancialOperationID <= 0)
            RaiseError(vberr::InvalidProcedureCall, "El documento no tiene DocumentID ni FinancialOperationID");
        RecordsetRef row = payment ? data->GetRecordset("SELECT * FROM docFinancialOperation WHERE FinancialOperationID=" +
                                                        std::to_string(FinancialOperationID))
                                   : data->GetRecordset("SELECT * FROM docDocument WHERE DocumentID=" +
                                                        std::to_string(DocumentID));
        std::string series, issuer, receiver;
        // When no row is found, Folio and DocumentType keep their earlier values, and the target
        // name is built with empty series, issuer and receiver.
        if (!row->Eof()) {
            series = output::AsText(row->Value("FolioPrefix"));
            // A payment's number is its DocumentNumber: the host keeps no
            // Folio there.
            Folio = output::AsText(row->Value(payment ? "DocumentNumber" : "Folio"));
            DocumentType = static_cast<int32_t>(CLng(row->Value("DocumentTypeID")));
            output::ReadNormalisedRfc(*engine, engine->OwnedBusinessEntityID(), issuer);
            output::ReadNormalisedRfc(*engine, static_cast<int32_t>(CLng(row->Value("BusinessEntityID"))), receiver);
        }
        data->Dispose(row);
        NombreArchivoDestino =
            TargetFileName(issuer, GetTipoDeComprobante(), series, Folio,
                           FinancialOperationID > 0 ? FinancialOperationID : DocumentID, receiver);
    } catch (const std::exception& e) {
        // The error stops here: a caller gets no sign of it and may find fields only partly
        // filled.
        MsgBox(output::ErrorText(e), vbInformation, "Error");
    }
}

bool clsDocument::OpenDocument(std::string& FileExtension) {
    return output::OpenDocumentFile(*this, FileExtension, &OutputProfile32());
}

void clsDocument::SaveXMLFile() {
    const std::string path = Settings().gDestinationDirectory + GetDocumentFileName("XML");
    auto dom = XmlDocument::Create();
    // Parsing comes before saving, so malformed XML raises an error and no file is written.
    if (!dom->loadXML(XML)) {
        const auto& error = dom->parseError();
        RaiseError(error.errorCode != 0 ? error.errorCode : vberr::InvalidProcedureCall,
                   "El XML del documento no tiene una estructura v\xC3\xA1lida: " + error.reason, "SaveXMLFile");
    }
    dom->save(path);
}

} // namespace fiscora
