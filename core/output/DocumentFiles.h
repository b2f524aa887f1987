#pragma once
// A stamped document's files after the fact, as one body over the document
// class of every version: fetching the stamped XML again from the maker's
// file service, the few fields its file names need, and opening its XML,
// HTML or PDF (made or fetched when missing). The differences (the service's
// address and answer, checkpoints, addenda rules) stand in the version's
// `DocumentOutputProfile`.
#include "core/common/DocumentName.h"
#include "core/common/modBase64.h"
#include "core/common/modMain.h"
#include "core/output/DocumentOutput.h"
#include "core/output/StampedFiles.h"
#include "platform/runtime/ComError.h"
#include "platform/xml/XmlDocument.h"

#include <memory>

namespace fiscora::output {

// Step 6 of the fetch: the stored file is kept when it is a good XML (of the
// stamp `uuid`, when one is given: a placeholder or another document's stamp
// under the name is no file of this document); a missing or damaged one is
// replaced by the fetched bytes, which must themselves be an XML document
// (raises otherwise).
void KeepOrReplaceStampedFile(const std::string& path, const std::string& fetched, const std::string& uuid = {});
// The customer's addenda placed into a fetched stamped text, or the empty
// placeholders removed when there is none; the checkpoints 35, 36, 37 name
// the placement.
void PlaceFetchedAddenda(std::string& xml, const std::string& addenda, const std::string& checkpointPrefix,
                         const std::string& startTagAttributes = {});

// `RetrieveAllFilesFromCorvantaServer`: False in every case; the stamped
// file, when the service has it, stands under the document's XML name in the
// destination folder and `XML` / `CFDFileXML` follow it. A text that does
// not parse never replaces a stamped file. Errors are shown only with
// `ShowMsg` ("Error al bajar archivos").
// The UUID of a stamped CFDI's text ("" when it carries no stamp).
std::string StampUuidOf(const std::string& text);

// `RetrieveAllFilesFromCorvantaServer`: the stamped file, when the service
// has it, stands under the document's XML name in the destination folder and
// `XML` / `CFDFileXML` follow it. A text that does not parse never replaces a
// stamped file, and a CFDI of another UUID than the document's is refused. False
// in every case, except with `fetchChecksIdentity`: True when the file was
// written. Errors are shown only with `ShowMsg` ("Error al bajar archivos").
// With `recordText` (the stamped text the document's record keeps) nothing is
// asked of the service: that text is the file's (`WriteStampedFile`).
template <class Doc>
bool FetchStampedFiles(Doc& doc, const DocumentOutputProfile& profile, const std::string* recordText = nullptr) {
    auto& s = Settings();
    try {
        auto engine = RequireQuindleLib();
        auto nothing = [&s]() {
            if (s.gShowMsg)
                MsgBox("No se pudo recuperar los archivos del servidor", vbInformation, "Error al bajar archivos");
            return false;
        };
        // Without a UUID or a CFD id there is nothing the service could name.
        if (!recordText && profile.fetchChecksIdentity && doc.RespuestaCFDIFolioFiscal.empty() &&
            doc.DocumentCFDID <= 0)
            return nothing();
        std::optional<std::string> fetched;
        if (recordText) {
            fetched = *recordText;
        } else {
            const ForeignBytes answer = engine->AskService(
                profile.stampedFileAddress(*engine, doc.RespuestaCFDIFolioFiscal, doc.DocumentCFDID));
            fetched = profile.stampedFileBytes(answer);
        }
        if (!fetched) return nothing();
        if (fetched->empty()) return false;
        // Another document's CFDI never stands under this one's name.
        if (!doc.RespuestaCFDIFolioFiscal.empty() &&
            UCase(Trim(StampUuidOf(DeclaredXmlText(*fetched)))) != UCase(Trim(doc.RespuestaCFDIFolioFiscal)))
            RaiseError(vberr::ObjectErrorBase + 0x1321,
                       "El CFDI que devolvi\xC3\xB3 el servidor no es el del documento (UUID " +
                           doc.RespuestaCFDIFolioFiscal + ")");

        const std::string path = s.gDestinationDirectory + doc.GetDocumentFileName("XML");
        KeepOrReplaceStampedFile(path, *fetched, doc.RespuestaCFDIFolioFiscal);

        doc.XML = kStampedFileDeclaration + WithoutXmlDeclaration(DeclaredXmlText(ReadFileBytes(path)));
        doc.businessEntityID = static_cast<int32_t>(CLng(engine->Dlookupvalue(
            "BusinessEntityID", "docDocument", "DocumentID=" + std::to_string(doc.DocumentID))));

        std::string receiver;
        if constexpr (requires { doc.Receptor_RFC; })
            receiver = doc.Receptor_RFC;
        else
            receiver = doc.RFCReceptor();
        const std::string text = profile.askAddenda(receiver, doc.businessEntityID, doc.DocumentID);
        const bool isAddenda = !text.empty() && !(profile.complementTextsAreNotAddenda &&
                                                  (text.find("cce20") != std::string::npos ||
                                                   text.find("cartaporte31") != std::string::npos));
        if (isAddenda) {
            const int32_t definition = static_cast<int32_t>(
                CLng(engine->Dlookupvalue("AddendaDefinicionID", "orgCustomer",
                                          "DeletedOn is Null AND BusinessEntityID=" + std::to_string(doc.businessEntityID) +
                                              " AND OwnedBusinessEntityID=" +
                                              std::to_string(engine->OwnedBusinessEntityID()))));
            if constexpr (requires { doc.AddendaDefinicionID; }) doc.AddendaDefinicionID = definition;
            doc.xmlns = AsText(engine->DataLayer()->DLookup("xmlns", "engAddendaDefinicion",
                                                            "AddendaDefinicionID=" + std::to_string(definition)));
            if (!doc.xmlns.empty()) doc.xmlns = " " + doc.xmlns;
            PlaceFetchedAddenda(doc.XML, text, profile.checkpointPrefix,
                                profile.fetchChecksIdentity ? doc.xmlns : std::string());
        } else if (text.empty()) {
            PlaceFetchedAddenda(doc.XML, text, profile.checkpointPrefix);
        }

        LogActivity(std::string(profile.checkpointPrefix) + " Guarda XML");
        const std::string name = doc.GetDocumentFileName("XML");
        auto dom = XmlDocument::Create();
        bool written = false;
        if (dom->loadXML(doc.XML)) {
            if (profile.wrapFetchedFile && doc.DocumentType != 83) WrapStampedXml(dom);
            if (FolderExists(s.gDestinationDirectory)) {
                dom->save(ResolvePath(s.gDestinationDirectory + name));
                written = true;
            }
            if (written || !profile.fetchChecksIdentity) doc.CFDFileXML = s.gDestinationDirectory + name;
        } else if (!text.empty()) {
            // The stored file stays as it is: a text that does not parse never
            // replaces a stamped CFDI.
            MsgBox("El CFDI se recuper\xC3\xB3 pero no se pudo anexar el Addenda de forma exitosa", vbInformation, "Error");
        }
        return profile.fetchChecksIdentity && written;
    } catch (const std::exception& e) {
        if (s.gShowMsg) MsgBox(ErrorText(e), vbInformation, "Error al bajar archivos");
        return false;
    }
}

// The RFC of a business entity as the file names use it: from the list
// view, without "-" and blanks, in upper case; `target` unchanged when the
// entity has no row.
void ReadNormalisedRfc(IHostEngine& engine, int32_t entity, std::string& target);

// `LoadBasicInformation`: the UUID, series, folio and RFCs of a stamped
// document or payment from the host, and its target file name. Errors are
// shown ("Error").
template <class Doc>
void LoadFileNameInformation(Doc& doc, const DocumentOutputProfile& profile) {
    try {
        auto engine = RequireQuindleLib();
        auto data = engine->DataLayer();
        RecordsetRef row;
        if (doc.DocumentID > 0) {
            row = data->GetRecordset("SELECT * FROM docDocument WHERE DocumentID=" + std::to_string(doc.DocumentID));
            doc.RespuestaCFDIFolioFiscal = AsText(
                data->DLookup("CFDIFolioFiscal", "docDOcumentCFD", "DocumentID=" + std::to_string(doc.DocumentID)));
        } else if (doc.FinancialOperationID > 0) {
            row = data->GetRecordset("SELECT * FROM docFinancialOperation WHERE FinancialOperationID=" +
                                     std::to_string(doc.FinancialOperationID));
            doc.RespuestaCFDIFolioFiscal =
                AsText(data->DLookup("CFDIFolioFiscal", "docDOcumentCFD",
                                     "FinancialOperationID=" + std::to_string(doc.FinancialOperationID)));
        } else {
            RaiseError(vberr::InvalidProcedureCall, "El documento no tiene DocumentID ni FinancialOperationID");
        }

        if (!row->Eof()) {
            doc.Serie = AsText(row->Value("FolioPrefix"));
            doc.Folio = AsText(row->Value(doc.FinancialOperationID > 0 ? "DocumentNumber" : "Folio"));
            ReadNormalisedRfc(*engine, engine->OwnedBusinessEntityID(), doc.Emisor_RFC);
            const Variant entity = row->Value("BusinessEntityID");
            if (entity.IsNull()) RaiseError(vberr::InvalidUseOfNull);
            if (CLng(entity) == 0) {
                if (doc.FinancialOperationID > 0) {
                    const int32_t paid = static_cast<int32_t>(
                        CLng(engine->Dlookupvalue("DocumentID", "docDocumentPayment",
                                                  "FinancialOperationID=" + std::to_string(doc.FinancialOperationID))));
                    doc.businessEntityID = static_cast<int32_t>(CLng(
                        engine->Dlookupvalue("BusinessEntityID", "docDocument", "DocumentID=" + std::to_string(paid))));
                } else {
                    doc.businessEntityID = static_cast<int32_t>(CLng(engine->Dlookupvalue(
                        "BusinessEntityID", "docDocument", "DocumentID=" + std::to_string(doc.DocumentID))));
                }
                doc.Receptor_RFC = AsText(data->DLookup("OfficialNumber", "orgBusinessEntityMainInfo",
                                                        "BusinessEntityID=" + std::to_string(doc.businessEntityID)));
            } else {
                int32_t receiver = static_cast<int32_t>(CLng(entity));
                if (profile.transferReceiverIsIssuer) {
                    doc.businessEntityID = receiver;
                    if (doc.DocumentType == 44 &&
                        engine->GetValue(engine->Dlookupvalue("TransportID", "docTransport",
                                                              "DeletedOn is Null AND DocumentID=" +
                                                                  std::to_string(doc.DocumentID))) > 0)
                        receiver = doc.businessEntityID = engine->OwnedBusinessEntityID();
                }
                ReadNormalisedRfc(*engine, receiver, doc.Receptor_RFC);
            }
        }
        data->Dispose(row);

        doc.NombreArchivoDestino =
            TargetFileName(doc.Emisor_RFC, doc.GetTipoDeComprobante(), doc.Serie, doc.Folio,
                           doc.DocumentID < 1 ? doc.FinancialOperationID : doc.DocumentID, doc.Receptor_RFC);
    } catch (const std::exception& e) {
        MsgBox(ErrorText(e), vbInformation, "Error");
    }
}

// `OpenDocument(FileExtension)`: hands the document's file to the shell,
// making the HTML or PDF or fetching the XML first when it is missing and
// the document is stamped. Errors are shown ("OpenDocument").
template <class Doc>
bool OpenDocumentFile(Doc& doc, std::string& FileExtension, const DocumentOutputProfile* profile = nullptr) {
    auto& s = Settings();
    // The record's own files first: where its row says its stamped XML is
    // (a file that holds its stamp), the printed forms beside it under the
    // XML's name, made there when missing; else the destination folder.
    struct DestinationBack {
        std::string& slot;
        std::string saved;
        ~DestinationBack() { slot = saved; }
    } back{s.gDestinationDirectory, s.gDestinationDirectory};
    try {
        if (const std::string stored = StoredStampedXmlFile(doc.DocumentID, doc.FinancialOperationID); !stored.empty()) {
            const std::size_t cut = stored.find_last_of("\\/");
            const std::size_t dot = stored.rfind('.');
            if (cut != std::string::npos && dot != std::string::npos && dot > cut) {
                s.gDestinationDirectory = stored.substr(0, cut + 1);
                doc.NombreArchivoDestino = stored.substr(cut + 1, dot - cut - 1);
                doc.CFDFileXML = stored;
            }
        }
        const std::string folder = s.gDestinationDirectory;
        std::string name = doc.GetDocumentFileName(FileExtension);
        auto open = [&folder](const std::string& file) {
            ShellExecuteFile("OPEN", Variant(file), Variant(std::string()), Variant(folder), 1);
            return true;
        };
        if (PresentFile(folder + name)) {
            const std::string asked = UCase(FileExtension);
            const StampedRecord record = asked == "XML" || asked == "PDF"
                                             ? ReadStampedRecord(doc.DocumentID, doc.FinancialOperationID)
                                             : StampedRecord{};
            if (asked == "PDF") {
                // A page no check has passed is read before it is opened; a
                // refused one is made again below.
                if (record.status != 3 || record.uuid.empty() ||
                    ReadUnreadPdf(folder + doc.GetDocumentFileName("HTML"), folder + name, record.uuid,
                                  doc.CFDFileXML, doc.DocumentID, doc.FinancialOperationID) != UnreadPdf::Refused)
                    return open(name);
            } else if (record.status != 3 || record.uuid.empty() || FileHoldsStamp(folder + name, record.uuid)) {
                // A stamped record's XML is its stamp's file: a placeholder or
                // another document's file under its name is not opened for it.
                return open(name);
            }
        }

        s.gPrintFormatID = 0;
        if (profile && profile->openReadsStampFromHost) {
            auto engine = RequireQuindleLib();
            const std::string criteria = doc.DocumentID < 1
                                             ? "FinancialOperationID=" + std::to_string(doc.FinancialOperationID)
                                             : "DocumentID=" + std::to_string(doc.DocumentID);
            doc.CFDStatusID = static_cast<int16_t>(
                engine->GetValue(engine->Dlookupvalue("CFDStatusID", "docDocumentCFD", criteria)));
            doc.RespuestaCFDIFolioFiscal =
                AsText(engine->DataLayer()->DLookup("CFDIFolioFiscal", "docDocumentCFD", criteria));
            // With "CFDNameUseUUID" the name follows the UUID just read, so the
            // file made or fetched below is the one handed to the shell.
            name = doc.GetDocumentFileName(FileExtension);
        }
        if (doc.CFDStatusID != 3) {
            MsgBox("El documento seleccionado debe de estar timbrado.", vbInformation, "Abrir documento");
            return false;
        }
        const std::string kind = UCase(FileExtension);
        if (kind == "HTML") {
            const std::string html = doc.CreateHTML();
            if (!html.empty() && PresentFile(html)) return open(name);
            MsgBox("Hubo un problema al generar el archivo", vbInformation, "Abrir documento");
            return false;
        }
        if (kind == "PDF") {
            std::string html = folder + doc.GetDocumentFileName("HTML");
            std::string pdf;
            if (PresentFile(html)) {
                pdf = doc.CreatePDF(html);
            } else {
                html = doc.CreateHTML();
                if (!html.empty() && PresentFile(html))
                    pdf = doc.CreatePDF(html);
                else if (!html.empty())
                    MsgBox("Hubo un problema al generar el archivo", vbInformation, "Abrir documento");
            }
            if (!pdf.empty()) return open(pdf);
            return false;
        }
        if (kind == "XML") {
            // Written from the stamped text the record keeps, without asking;
            // else fetched again when the user says so. Either way through
            // the road that finishes a record's files: the document's own
            // name (never a twin's file), and its row then names the file.
            const StampedRecord record = ReadStampedRecord(doc.DocumentID, doc.FinancialOperationID);
            if (!TextHoldsStamp(record.stored, record.uuid) &&
                MsgBox("El archivo XML no se encuentra en la ruta especificada '" + folder + "'.\r\n\r\n" +
                           "¿Desea recuperarlo del servidor de timbrado?",
                       vbYesNo | vbQuestion, "Abrir XML") != vbYes)
                return false;
            if (record.status == 3 && !record.uuid.empty()) {
                const StampedFilePaths files = FinishStampedFiles(doc, 0);
                if (!files.xml.empty()) {
                    const std::size_t cut = files.xml.find_last_of("\\/");
                    ShellExecuteFile("OPEN", Variant(files.xml.substr(cut + 1)), Variant(std::string()),
                                     Variant(files.xml.substr(0, cut + 1)), 1);
                    return true;
                }
            } else {
                doc.RetrieveAllFilesFromCorvantaServer();
                if (PresentFile(folder + name)) return open(name);
            }
            MsgBox("Hubo un problema al tratar de recuperar el CFDI", vbInformation, "Abrir documento");
            return false;
        }
        return false;
    } catch (const std::exception& e) {
        MsgBox(ErrorText(e), vbInformation, "OpenDocument");
        return false;
    }
}

} // namespace fiscora::output

namespace fiscora::output {

// The 3.x file service (3.3 and 3.2): the fixed stamping address followed by
// "ElectronicInvoicingRestService.svc/Document/Format/GetByUUID/" and the
// UUID, or ".../Format/Get/" and the CFD id.
std::string FixedServiceStampedFileAddress(IHostEngine& engine, const std::string& uuid, int32_t cfdId);
// Its answer: an XML whose first node holds the Base64 of an ANSI text
// "<Result><DocumentXml>Base64 of the file</DocumentXml></Result>".
std::optional<std::string> ResultDocumentXmlBytes(const ForeignBytes& answer);

} // namespace fiscora::output
