// A stamped 4.0 document's files after the fact: fetching the stamped XML
// again from the maker's file service, the few fields its file names need,
// and opening its XML, HTML or PDF (made or fetched when missing).
#include "cfdi_v40/OutputSupport.h"
#include "cfdi_v40/clsDocument40.h"

#include "addenda/clsAddenda.h"
#include "core/ThreadSettings.h"
#include "core/modBase64.h"
#include "core/modMain.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlDocument.h"

namespace fiscora {

using output::AsLong;
using output::AsText;

namespace {

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The text without a byte-order mark, leading blanks and its own XML
// declaration, so that exactly one declaration stands in front of it.
std::string WithoutDeclaration(std::string text) {
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return {};
    text.erase(0, start);
    if (text.rfind("<?xml", 0) == 0) {
        std::size_t end = text.find("?>");
        if (end != std::string::npos) {
            text.erase(0, end + 2);
            std::size_t body = text.find_first_not_of(" \t\r\n");
            text.erase(0, body == std::string::npos ? text.size() : body);
        }
    }
    return text;
}

// Whether the bytes are a well-formed XML document with a root element.
bool IsXmlDocument(const std::string& bytes) {
    if (bytes.empty()) return false;
    auto doc = XmlDocument::Create();
    return doc->loadXML(kDeclaration + WithoutDeclaration(bytes)) && doc->documentElement() != nullptr;
}

} // namespace

// ---- Fetching the stamped XML again -------------------------------------------------------

bool clsDocument40::RetrieveAllFilesFromCorvantaServer() {
    auto& s = Settings();
    try {
        auto engine = HostEngine();
        const std::string url = engine->GetUrlAzureBlobsService() +
                                (RespuestaCFDIFolioFiscal.empty() ? "GetById/" + std::to_string(DocumentCFDID)
                                                                  : "GetByUuid/" + RespuestaCFDIFolioFiscal);
        const std::string answer = engine->GetWSResponse(url);
        if (Trim(answer).empty()) {
            if (s.gShowMsg)
                MsgBox("No se pudo recuperar los archivos del servidor", vbInformation, "Error al bajar archivos");
            return false;
        }

        // The stored file is kept when it is a good XML; a missing or damaged one
        // is replaced by the fetched file, which must itself be an XML document.
        const std::string path = s.gDestinationDirectory + GetDocumentFileName("XML");
        const Bytes fetchedBytes = DecodeBase64(answer);
        const std::string fetched(fetchedBytes.begin(), fetchedBytes.end());
        const bool stored = FileExists(path);
        if (!stored || !IsXmlDocument(ReadFileBytes(path))) {
            if (!IsXmlDocument(fetched))
                RaiseError(vberr::ObjectErrorBase + 0x1320, "El archivo que devolvió el servidor no es un XML válido");
            WriteFileBytes(path, fetched);
        }

        XML = kDeclaration + WithoutDeclaration(ReadUtf8TextFile(path));
        businessEntityID = static_cast<int32_t>(CLng(engine->Dlookupvalue("BusinessEntityID", "docDocument",
                                                                          "DocumentID=" + std::to_string(DocumentID))));

        auto addenda = std::make_shared<clsAddenda>();
        addenda->OfficialNumber = Receptor_RFC;
        addenda->businessEntityID = businessEntityID;
        addenda->DocumentID = DocumentID;
        addenda->TipoModeloID = 1;
        std::string addendaError;
        const std::string text = AsText(addenda->GetAddenda(addendaError));

        if (!text.empty() && text.find("cce20") == std::string::npos && text.find("cartaporte31") == std::string::npos) {
            AddendaDefinicionID = static_cast<int32_t>(
                CLng(engine->Dlookupvalue("AddendaDefinicionID", "orgCustomer",
                                          "DeletedOn is Null AND BusinessEntityID=" + std::to_string(businessEntityID) +
                                              " AND OwnedBusinessEntityID=" +
                                              std::to_string(engine->OwnedBusinessEntityID()))));
            xmlns = AsText(engine->DataLayer()->DLookup("xmlns", "engAddendaDefinicion",
                                                        "AddendaDefinicionID=" + std::to_string(AddendaDefinicionID)));
            if (!xmlns.empty()) xmlns = " " + xmlns;
            const std::string element = "<cfdi:Addenda>" + text + "</cfdi:Addenda>";
            if (XML.find("<cfdi:Addenda/>") != std::string::npos) {
                LogActivity("WSTimbrar 4.0: 35");
                XML = Replace(XML, "<cfdi:Addenda/>", element);
            } else if (XML.find("<cfdi:Addenda />") != std::string::npos) {
                LogActivity("WSTimbrar 4.0: 36");
                XML = Replace(XML, "<cfdi:Addenda />", element);
            } else {
                LogActivity("WSTimbrar 4.0: 37");
                XML = Replace(XML, "</cfdi:Complemento>", "</cfdi:Complemento>" + element);
            }
        }
        if (text.empty()) XML = Replace(Replace(XML, "<cfdi:Addenda/>", ""), "<cfdi:Addenda />", "");

        LogActivity("WSTimbrar 4.0:  Guarda XML");
        const std::string name = GetDocumentFileName("XML");
        auto doc = XmlDocument::Create();
        if (doc->loadXML(XML)) {
            if (FolderExists(s.gDestinationDirectory)) doc->save(ResolvePath(s.gDestinationDirectory + name));
            CFDFileXML = s.gDestinationDirectory + name;
        } else if (!text.empty()) {
            // The stored file stays as it is: a text that does not parse never
            // replaces a stamped CFDI.
            MsgBox("El CFDI se recuperó pero no se pudo anexar el Addenda de forma exitosa", vbInformation, "Error");
        }
        return false;
    } catch (const std::exception& e) {
        if (s.gShowMsg) MsgBox(output::ErrorText(e), vbInformation, "Error al bajar archivos");
        return false;
    }
}

// ---- The fields the file names need ------------------------------------------------------------

void clsDocument40::LoadBasicInformation() {
    try {
        auto engine = HostEngine();
        auto data = engine->DataLayer();
        RecordsetRef row;
        if (DocumentID > 0) {
            row = data->GetRecordset("SELECT * FROM docDocument WHERE DocumentID=" + std::to_string(DocumentID));
            RespuestaCFDIFolioFiscal =
                AsText(data->DLookup("CFDIFolioFiscal", "docDOcumentCFD", "DocumentID=" + std::to_string(DocumentID)));
        } else if (FinancialOperationID > 0) {
            row = data->GetRecordset("SELECT * FROM docFinancialOperation WHERE FinancialOperationID=" +
                                     std::to_string(FinancialOperationID));
            RespuestaCFDIFolioFiscal = AsText(data->DLookup("CFDIFolioFiscal", "docDOcumentCFD",
                                                            "FinancialOperationID=" + std::to_string(FinancialOperationID)));
        } else {
            RaiseError(vberr::InvalidProcedureCall, "The document has neither a DocumentID nor a FinancialOperationID");
        }

        auto rfcOf = [&](int32_t entity, std::string& target) {
            auto rs = data->GetRecordset("SELECT * FROM vwOrvanBusinessEntityMainInfoList WHERE ID=" + std::to_string(entity));
            if (!rs->Eof()) target = UCase(Replace(Replace(AsText(rs->Value("OfficialNumber")), "-", ""), " ", ""));
            data->Dispose(rs);
        };

        if (!row->Eof()) {
            Serie = AsText(row->Value("FolioPrefix"));
            Folio = AsText(row->Value(FinancialOperationID > 0 ? "DocumentNumber" : "Folio"));
            rfcOf(engine->OwnedBusinessEntityID(), Emisor_RFC);
            const Variant entity = row->Value("BusinessEntityID");
            if (entity.IsNull()) RaiseError(vberr::InvalidUseOfNull);
            if (CLng(entity) == 0) {
                if (FinancialOperationID > 0) {
                    const int32_t doc = static_cast<int32_t>(
                        CLng(engine->Dlookupvalue("DocumentID", "docDocumentPayment",
                                                  "FinancialOperationID=" + std::to_string(FinancialOperationID))));
                    businessEntityID = static_cast<int32_t>(
                        CLng(engine->Dlookupvalue("BusinessEntityID", "docDocument", "DocumentID=" + std::to_string(doc))));
                } else {
                    businessEntityID = static_cast<int32_t>(CLng(
                        engine->Dlookupvalue("BusinessEntityID", "docDocument", "DocumentID=" + std::to_string(DocumentID))));
                }
                Receptor_RFC = AsText(data->DLookup("OfficialNumber", "orgBusinessEntityMainInfo",
                                                    "BusinessEntityID=" + std::to_string(businessEntityID)));
            } else {
                businessEntityID = static_cast<int32_t>(CLng(entity));
                if (DocumentType == 44 &&
                    engine->GetValue(engine->Dlookupvalue("TransportID", "docTransport",
                                                          "DeletedOn is Null AND DocumentID=" + std::to_string(DocumentID))) > 0)
                    businessEntityID = engine->OwnedBusinessEntityID();
                rfcOf(businessEntityID, Receptor_RFC);
            }
        }
        data->Dispose(row);

        std::string number = Serie + Folio;
        if (Serie.empty() && Folio.empty())
            number = "ID" + std::to_string(DocumentID < 1 ? FinancialOperationID : DocumentID);
        NombreArchivoDestino =
            SafeFileName(Emisor_RFC + "_" + GetTipoDeComprobante() + "_CFDi-" + number + "_" + Receptor_RFC);
    } catch (const std::exception& e) {
        MsgBox(output::ErrorText(e), vbInformation, "Error");
    }
}

// ---- Opening a file ---------------------------------------------------------------------------

bool clsDocument40::OpenDocument(std::string& FileExtension) {
    auto& s = Settings();
    try {
        const std::string folder = s.gDestinationDirectory;
        const std::string name = GetDocumentFileName(FileExtension);
        auto open = [&](const std::string& file) {
            ShellExecuteFile("OPEN", Variant(file), Variant(std::string()), Variant(folder), 1);
            return true;
        };
        if (output::PresentFile(folder + name)) return open(name);

        s.gPrintFormatID = 0;
        if (CFDStatusID != 3) {
            MsgBox("El documento seleccionado debe de estar timbrado.", vbInformation, "Abrir documento");
            return false;
        }
        const std::string kind = UCase(FileExtension);
        if (kind == "HTML") {
            const std::string html = CreateHTML();
            if (!html.empty() && output::PresentFile(html)) return open(name);
            MsgBox("Hubo un problema al generar el archivo", vbInformation, "Abrir documento");
            return false;
        }
        if (kind == "PDF") {
            std::string html = folder + GetDocumentFileName("HTML");
            std::string pdf;
            if (output::PresentFile(html)) {
                pdf = CreatePDF(html);
            } else {
                html = CreateHTML();
                if (!html.empty() && output::PresentFile(html)) pdf = CreatePDF(html);
                else if (!html.empty()) MsgBox("Hubo un problema al generar el archivo", vbInformation, "Abrir documento");
            }
            if (!pdf.empty()) return open(pdf);
            return false;
        }
        if (kind == "XML") {
            if (MsgBox("El archivo XML no se encuentra en la ruta especificada '" + folder + "'.\r\n\r\n" +
                           "¿Desea recuperarlo del servidor de timbrado?",
                       vbYesNo | vbQuestion, "Abrir XML") != vbYes)
                return false;
            RetrieveAllFilesFromCorvantaServer();
            if (output::PresentFile(folder + name)) return open(name);
            MsgBox("Hubo un problema al tratar de recuperar el CFDI", vbInformation, "Abrir documento");
            return false;
        }
        return false;
    } catch (const std::exception& e) {
        MsgBox(output::ErrorText(e), vbInformation, "OpenDocument");
        return false;
    }
}

} // namespace fiscora
