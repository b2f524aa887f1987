#pragma once
// Room core/output/: what a stamped document gives its host and its
// customer. Its files: written after the stamp and finished after a killed
// run (StampedFiles), fetched again and opened (DocumentFiles); its print
// forms (this header: HTML and PDF, each marked with its stamp by
// PrintedFileMark); and its mail: owed until the server took it, and taken
// by one run (OwedMail), sent with its template's keys filled (DocumentMail,
// MailTemplate). It may include core/common/ only.
//
// The output members every document version shares, as one body over the
// document class: the names of a document's files, its print rows, its HTML
// (the host's report component filling the print format's template from the
// print rows) and its PDF (the host engine's rendering of that HTML). What a
// version does differently stands in its `DocumentOutputProfile`.
//
// The document class gives the fields `NombreArchivoDestino`,
// `RespuestaCFDIFolioFiscal`, `DocumentID`, `FinancialOperationID`,
// `DocumentType` and the members `GetDocumentFileName` and
// `GetDocRecordset`, which its thin members call into here.
#include "core/common/ThreadSettings.h"
#include "core/output/OutputSupport.h"
#include "core/output/PrintedFileMark.h"
#include "core/output/PrintedPageCheck.h"
#include "core/output/PrintedPdfChecks.h"
#include "core/output/StampedFiles.h"
#include "platform/db/Recordset.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace fiscora::output {

// What differs between the versions' output, mail and file members.
struct DocumentOutputProfile {
    // ---- Print rows ----
    // The host's default print view of a sales or retention document when
    // neither the print format nor the module names a query, from the host
    // setting "CFDIAnexo20", the silent mode and the document type.
    std::string (*defaultPrintView)(const std::string& anexo20, bool silent, int32_t documentType) = nullptr;

    // ---- HTML ----
    // 3.2: the module is the document's whenever the record has a
    // DocumentID (the printed id still prefers the payment), and a module
    // of 0 is not looked up again on the payment.
    bool moduleFromDocumentFirst = false;
    // 3.3, 4.0: an empty destination folder falls back to the company's
    // documents folder, else the component's (3.2 has no fallback).
    bool destinationFallback = true;

    // ---- Mail ----
    // 4.0: a customer's branch (docDocumentExtra, the payment's DepotID,
    // orgDepot) gives the address and the name.
    bool branchAddresses = false;
    // 4.0: a template that previews the mail asks for no missing address.
    bool previewSkipsAddressQuestion = false;
    // "Paid" compares the payments with the document's Total in docDocument
    // (4.0) or with the object's own `Total` (3.3).
    bool paidAgainstStoredTotal = false;
    // 4.0 makes a missing HTML before it looks for the PDF; 3.3 only when the
    // PDF itself is missing.
    bool htmlBeforePdfTest = false;
    // The title of the "no se encuentra" message of a missing attachment.
    const char* missingAttachmentTitle = "Enviar por mail";

    // ---- Fetching stamped files again ----
    // The address of the stamped file by UUID, or by the CFD id when the
    // UUID is empty.
    std::string (*stampedFileAddress)(IHostEngine& engine, const std::string& uuid, int32_t cfdId) = nullptr;
    // The file's bytes from the service's answer; nullopt when the service
    // had nothing (the "No se pudo recuperar" message), "" when the answer
    // names no file (ends without a message). Raises on an answer that is
    // not of the service's form.
    std::optional<std::string> (*stampedFileBytes)(const ForeignBytes& answer) = nullptr;
    // The activity-log checkpoints: "WSTimbrar 4.0: ", "WSTimbrar 3.3: ".
    const char* checkpointPrefix = "";
    // 4.0: a Comercio Exterior 2.0 or Carta Porte 3.1 text from the addenda
    // definitions is not an addenda.
    bool complementTextsAreNotAddenda = false;
    // The fetched file is rebuilt under a plain utf-8 declaration (3.3), not
    // for a retention document.
    bool wrapFetchedFile = false;
    // The template engine's answer for the customer's addenda.
    AddendaRequest askAddenda = nullptr;
    // 3.2: without a UUID and a CFD id nothing is asked; a fetched CFDI whose
    // UUID is not the document's is refused; the addenda start tag takes the
    // definition's namespaces; True (and `CFDFileXML`) only when the file was
    // written.
    bool fetchChecksIdentity = false;

    // ---- Opening ----
    // 3.2: a missing file first reads the status and the UUID from the host's
    // stamped-CFD row (the opener sets neither) and names the file again.
    bool openReadsStampFromHost = false;

    // ---- Mail (3.2) ----
    // The recipient of a payment is the customer of the document it pays;
    // no host mail template: the texts come from the company's row, else the
    // host's paid/credit texts, the body wrapped as HTML.
    bool companyMailTexts = false;

    // ---- File-name information ----
    // 4.0: a transfer (44) with its transport carries the issuer as receiver.
    bool transferReceiverIsIssuer = false;
};

// ---- File names ------------------------------------------------------------------

// `GetDocumentFileName`: the UUID (host setting "CFDNameUseUUID" 1 and the
// UUID known) or the target name, ".", the extension lower-cased in place.
// Series, folio, RFC and UUID are host and service data: every character a
// file name cannot hold becomes "-" (so "/" still does) and the name stays
// in its folder.
template <class Doc>
std::string DocumentFileName(Doc& doc, std::string& extension) {
    doc.NombreArchivoDestino = SafeFileName(doc.NombreArchivoDestino);
    extension = LCase(SafeFileName(extension));
    std::string base = doc.NombreArchivoDestino;
    if (!doc.RespuestaCFDIFolioFiscal.empty()) {
        auto engine = RequireQuindleLib();
        if (engine->GetValue(engine->GetDefaultValue("CFDNameUseUUID")) == 1.0)
            return SafeFileName(doc.RespuestaCFDIFolioFiscal) + "." + extension;
    }
    // A stamped document whose files took a name of their own, because
    // another document's held this one, is found by the XML file its row names.
    if (!base.empty()) {
        const std::string own = OwnStampedFileStem(base, doc.DocumentID, doc.FinancialOperationID) + ".xml";
        const std::string& stored = doc.CFDFileXML;
        if (stored.size() > own.size() && stored.compare(stored.size() - own.size(), own.size(), own) == 0 &&
            (stored[stored.size() - own.size() - 1] == '/' || stored[stored.size() - own.size() - 1] == '\\'))
            base = OwnStampedFileStem(base, doc.DocumentID, doc.FinancialOperationID);
    }
    return base + "." + extension;
}

// ---- Print rows --------------------------------------------------------------------

// The print query of a document: the format's, else the module's, else the
// payment view or the profile's default view. A name that could close the
// brackets it stands between in SQL is refused (raises).
std::string ChoosePrintQuery(IHostEngine& engine, const DocumentOutputProfile& profile, int32_t moduleId,
                             int32_t printFormatId, bool payment, int32_t documentType);
// The print rows of that query for the id: a "-DocumentID" query through the
// data layer's parameter, else filtered by [ID] and ordered by LineNumber
// when the query has it. Errors are shown ("GetDocRecordset") and give null.
RecordsetRef OpenPrintRows(const DocumentOutputProfile& profile, int32_t moduleId, int32_t printFormatId, int32_t id,
                           bool payment, int32_t documentType);

template <class Doc>
RecordsetRef DocumentPrintRows(Doc& doc, const DocumentOutputProfile& profile, int32_t moduleId,
                               int32_t printFormatId, int32_t id) {
    return OpenPrintRows(profile, moduleId, printFormatId, id, doc.FinancialOperationID > 0, doc.DocumentType);
}

// ---- HTML and PDF -----------------------------------------------------------------

// The first steps of both HTML makers: the module of the record, the print
// format of the batch (asked once; the silent maker never asks), the
// template (with the logo) and the destination folder. Without a format no
// HTML is made.
struct HtmlPreparation {
    bool formatChosen = false;
    int32_t moduleId = 0;
    std::string templatePath;
    std::string formName;  // the format's template file as the host names it
};
HtmlPreparation PrepareDocumentHtml(int32_t documentId, int32_t financialOperationId, bool silent,
                                    const DocumentOutputProfile* profile = nullptr);
// Step 8: the template must be a file; false (with the interactive
// maker's message) when it is not.
bool CheckHtmlTemplate(const std::string& templatePath, bool silent);
// Steps 10-12: the host's report component renders the rows into the path.
void RenderDocumentHtml(const RecordsetRef& rows, const std::string& templatePath, const std::string& outputPath,
                        bool silent);

// A stamped document's print is its own (core/output/PrintedPageCheck.h):
// before the render, why the form may not print it (another version or
// kind); after, why the page written at `outputPath` cannot be the document
// (its markup lacks a value: the page is then kept under its refused name,
// `KeepRefusedPage`); and once printed to its PDF, why the PDF does not show
// the document to a person (the PDF is then kept under its refused name and
// its HTML removed). Each reason is kept for the path
// (`PrintRefusalOf`); "" when it may go. A PDF whose page cannot be read
// keeps its files, unmarked, and the reason (`UncheckedPrintOf`). The stamped text is the XML beside the page, else the one the
// record names (`stored`: a path or the text; else its stamped row's path),
// else `xmlText`; the UUID the page must show is the document's.
struct StampedPrint {
    PrintedFacts facts;
    std::string formName;
    std::string outputPath;
};
StampedPrint StampedPrintOf(const std::string& formName, const std::string& outputPath, const std::string& uuid,
                            const std::string& stored, const std::string& xmlText, int32_t documentId,
                            int32_t financialOperationId);
std::string RefuseFormOf(const StampedPrint& print, const std::string& templatePath);
// The print this thread's last page stood for, kept for the PDF printed from
// that page: its facts and its form are the page's, so they are not read
// again. `KeptPagePrint` gives it only for the same page and stamp (null
// otherwise); a page begun anew forgets it.
void KeepPagePrint(const StampedPrint& print, const std::string& uuid);
const StampedPrint* KeptPagePrint(const std::string& htmlPath, const std::string& uuid);
void ForgetPagePrint();
std::string RefusePageOf(const StampedPrint& print);
// The form's name for a page printed before this run made it: the batch's
// print format's template file ("" when none is chosen).
std::string BatchFormName();

// `CreateHTML` / `SDKCreateHTML`: the full path of the HTML written, or ""
// when none was made. The interactive maker shows its errors ("CreateHTML").
template <class Doc>
std::string MakeDocumentHtml(Doc& doc, bool silent, const DocumentOutputProfile* profile = nullptr) {
    try {
        ForgetPagePrint();
        const HtmlPreparation prep = PrepareDocumentHtml(doc.DocumentID, doc.FinancialOperationID, silent, profile);
        if (!prep.formatChosen) return {};
        const std::string outputPath = Settings().gDestinationDirectory + doc.GetDocumentFileName("HTML");
        if (!CheckHtmlTemplate(prep.templatePath, silent)) return {};
        // A stamped document is printed only by a form of its version, and
        // its page only stands when it shows the document.
        const bool stamped = !doc.RespuestaCFDIFolioFiscal.empty();
        StampedPrint print;
        if (stamped) {
            std::string xmlText;
            if constexpr (requires { doc.XML; }) xmlText = doc.XML;
            print = StampedPrintOf(prep.formName, outputPath, doc.RespuestaCFDIFolioFiscal, doc.CFDFileXML, xmlText,
                                   doc.DocumentID, doc.FinancialOperationID);
            if (!RefuseFormOf(print, prep.templatePath).empty()) return {};
        }
        const int32_t id = doc.FinancialOperationID > 0 ? doc.FinancialOperationID : doc.DocumentID;
        RecordsetRef rows = doc.GetDocRecordset(prep.moduleId, Settings().gPrintFormatID, id);
        RenderDocumentHtml(rows, prep.templatePath, outputPath, silent);
        if (stamped) {
            if (!RefusePageOf(print).empty()) return {};
            // A stamped document's HTML carries the mark of its stamp.
            MarkPrintedHtml(outputPath, doc.RespuestaCFDIFolioFiscal, prep.formName);
            KeepPagePrint(print, doc.RespuestaCFDIFolioFiscal);
        }
        return outputPath;
    } catch (const std::exception& e) {
        if (!silent) MsgBox(ErrorText(e), vbInformation, "CreateHTML");
        return {};
    }
}

// `CreatePDF` / `SDKCreatePDF`: the engine's rendering of the HTML into the
// document's PDF in the current destination folder; its full path, or ""
// when the engine did not write it. The interactive maker shows an error
// ("CreatePDF"); the silent one shows nothing.
template <class Doc>
std::string MakeDocumentPdf(Doc& doc, const std::string& htmlPath, bool silent) {
    try {
        const std::string pdfPath = Settings().gDestinationDirectory + doc.GetDocumentFileName("PDF");
        auto engine = RequireQuindleLib();
        const bool made = silent ? engine->SDKCreatePDF(htmlPath, pdfPath, std::string())
                                 : engine->CreatePDF(htmlPath, pdfPath);
        // The printed page is what a person gets: its PDF, whichever renderer
        // drew it, must show the document. Its check marks the PDF with the
        // stamp its HTML was made from (none when that HTML is of another
        // stamp, or of none, or when the page could not be checked); beside a
        // batch road the check runs while the road goes on, and the PDF
        // carries no mark until its verdict is taken.
        if (made && !doc.RespuestaCFDIFolioFiscal.empty()) {
            StampedPrint print;
            if (const StampedPrint* page = KeptPagePrint(htmlPath, doc.RespuestaCFDIFolioFiscal)) {
                print = *page;
            } else {
                std::string xmlText;
                if constexpr (requires { doc.XML; }) xmlText = doc.XML;
                print = StampedPrintOf(BatchFormName(), htmlPath, doc.RespuestaCFDIFolioFiscal, doc.CFDFileXML,
                                       xmlText, doc.DocumentID, doc.FinancialOperationID);
            }
            if (PdfCheckBeside::Now())
                BeginPrintedPdfCheck(print, pdfPath, doc.RespuestaCFDIFolioFiscal);
            else if (!CheckPrintedPdf(print, pdfPath, doc.RespuestaCFDIFolioFiscal).empty())
                return {};
        }
        return made ? pdfPath : std::string();
    } catch (const std::exception& e) {
        if (!silent) MsgBox(ErrorText(e), vbInformation, "CreatePDF");
        return {};
    }
}

} // namespace fiscora::output
