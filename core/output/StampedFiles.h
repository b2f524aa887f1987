#pragma once
// A stamped document's files (XML, HTML and, on the interactive road, PDF) and
// the journal that tells a run which ones a killed run left unfinished.
//
// While a run writes the files of a document it has just stamped, the
// destination folder holds a marker "<XML file name>.pending" with the run's
// process id and the record's ids; the run removes it when it is done. A
// marker whose process is gone names a stamped document whose files were never
// finished: the next run over the folder makes the missing ones again, never
// stamping the document a second time. The same for every CFDI version.
#include "core/common/ThreadSettings.h"
#include "core/output/PrintedPageCheck.h"
#include "core/output/PrintedPdfChecks.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fiscora {

class XmlDocument;

// The data-contract namespace of the stamping service's answer records; the
// prefix "ns" stands for it in WrapStampedXml.
inline constexpr const char* kStampServiceDataContractNamespace =
    "http://schemas.datacontract.org/2004/07/Fiscora.Stamping";

// Replaces `doc` by a new document made of an XML declaration
// "version='1.0' encoding='utf-8'" and the first cfdi:Comprobante element of
// the given one (moved out of it); nothing else of the given document (its
// declaration, comments, processing instructions, wrapper elements) is kept.
// Raises when `doc` is null or has no cfdi:Comprobante element; `doc` is then
// unchanged. Not for retention documents, whose root is not cfdi:Comprobante.
// The stamping exchange and the file fetch both write a stamped XML in this
// form.
void WrapStampedXml(std::shared_ptr<XmlDocument>& doc);

// Writes the marker of a document whose files this process is about to
// write, with the CFDI version it was stamped in ("4.0", "3.3", "3.2"), so a
// run finishes only its own version's documents. A folder that cannot take it
// is no error (the files will fail there too).
void MarkFilesPending(const std::string& folder, const std::string& xmlFileName, int32_t documentId,
                      int32_t financialOperationId, const std::string& version = std::string());
// Removes the marker (none is no error).
void ClearFilesPending(const std::string& folder, const std::string& xmlFileName);

// Takes the name of a stamped document's XML file for the document whose
// stamp is `uuid`: true when the file is not there (a placeholder naming the
// document is created at once, so a concurrent run sees the name taken) or
// is this document's (its stamp, its placeholder, or a stamp no other
// document's row holds, as an earlier stamp of its own). False when another
// document's stamped file or placeholder holds the name: its files are never
// written over.
bool TakeStampedFileName(const std::string& path, const std::string& uuid, int32_t documentId,
                         int32_t financialOperationId);
// Removes the document's placeholder when no file replaced it.
void ReleaseStampedFileName(const std::string& path, int32_t documentId, int32_t financialOperationId);
// Releases a taken name's placeholder when it goes out of scope (also when
// an error ends the exchange before the file was written).
struct StampedFileNameHold {
    std::string path;
    int32_t documentId = 0;
    int32_t financialOperationId = 0;
    StampedFileNameHold() = default;
    StampedFileNameHold(const StampedFileNameHold&) = delete;
    StampedFileNameHold& operator=(const StampedFileNameHold&) = delete;
    ~StampedFileNameHold() {
        if (!path.empty()) ReleaseStampedFileName(path, documentId, financialOperationId);
    }
};
// The stem a stamped document's files take when another document's hold
// `stem`: the stem and "_ID" with the host id.
std::string OwnStampedFileStem(const std::string& stem, int32_t documentId, int32_t financialOperationId);

// The records whose markers in `folder` no running process holds: stamped
// documents (DocumentID) or payment receipts (FinancialOperationID) whose files
// a run did not finish.
struct UnfinishedFiles {
    int32_t documentId = 0;
    int32_t financialOperationId = 0;
    std::string version;  // "" in a marker written before markers named it
};
std::vector<UnfinishedFiles> FindUnfinishedFiles(const std::string& folder);

// Whether the file is there with something in it.
bool StampedFilePresent(const std::string& path);

// What is missing of a stamped document's files in `folder` ("" when nothing),
// by their file names; the silent road makes no PDF, so it lacks none;
// with `noPrintFormat` a missing HTML says that the batch has no print format,
// and the refusal of its print (a form of another version, a page that did
// not show the document) says why.
std::string MissingStampedFilesText(const std::string& folder, const std::string& xmlName,
                                    const std::string& htmlName, const std::string& pdfName, bool silent,
                                    bool noPrintFormat);
// Where a document's stamped files are, as the run's settings name them now.
struct StampedFileNames {
    std::string folder;
    std::string xml;
    std::string html;
    std::string pdf;
    bool noPrintFormat = false;
};
template <class Doc>
StampedFileNames StampedFileNamesOf(Doc& d) {
    return {Settings().gDestinationDirectory, d.GetDocumentFileName("XML"), d.GetDocumentFileName("HTML"),
            d.GetDocumentFileName("PDF"), Settings().gPrintFormatID < 1};
}
inline std::string MissingStampedFilesText(const StampedFileNames& names, bool silent) {
    return MissingStampedFilesText(names.folder, names.xml, names.html, names.pdf, silent, names.noPrintFormat);
}
template <class Doc>
std::string MissingStampedFiles(Doc& d, bool silent) {
    return MissingStampedFilesText(StampedFileNamesOf(d), silent);
}

// ---- A stamped record's files, finished from its record -------------------

// What a record's CFDI row says of its stamp: its status, its UUID and what
// `CFDFileXML` holds (the path of the stamped XML file, or, until the file is
// written, the stamped text itself).
struct StampedRecord {
    bool found = false;
    int32_t status = 0;
    std::string uuid;
    std::string stored;
};
StampedRecord ReadStampedRecord(int32_t documentId, int32_t financialOperationId);
// Whether what `CFDFileXML` holds is a text (stamped or sealed) rather than a path.
bool IsRecordText(const std::string& stored);
// Whether the text is a stamped CFDI of `uuid` (never for an empty UUID).
bool TextHoldsStamp(const std::string& text, const std::string& uuid);
// Whether the file is a stamped CFDI of `uuid`: a placeholder, another
// document's stamp or a broken file is not.
bool FileHoldsStamp(const std::string& path, const std::string& uuid);
// The UUID of the stamped CFDI a file holds ("" for a placeholder, a broken
// file or a CFDI without a stamp).
std::string FileStampUuid(const std::string& path);
// The stamped XML file a record's row names, when it is there and holds the
// row's stamp; "" otherwise (the row holds a text, or names a file that is
// gone, broken or another document's).
std::string StoredStampedXmlFile(int32_t documentId, int32_t financialOperationId);

// Records the path of the document's stamped XML file in its stamped CFDI row
// (nothing else of the row changes) when the file holds the row's stamp: a
// row never names a placeholder or another document's file. False when the
// row was left as it was (not stamped, or the file not its stamp).
bool RecordStampedXmlFile(int32_t documentId, int32_t financialOperationId, const std::string& path);

// Removes the markers of a record's unfinished files from `folder` under each
// of `xmlFileNames`, unless a running process other than this one holds the
// marker (it is writing them now).
void ClearFinishedMarkers(const std::string& folder, const std::vector<std::string>& xmlFileNames);

// The printed forms a caller of `FinishStampedFiles` wants besides the XML,
// which is always finished: the HTML, the PDF (made from the HTML, so it
// brings the HTML).
enum StampedPrintForms : unsigned { kStampedHtml = 1, kStampedPdf = 2, kStampedPrintForms = 3 };

// The files of a stamped record as `FinishStampedFiles` leaves them: the full
// path of each one that stands ("" for one that could not be had).
struct StampedFilePaths {
    std::string xml;
    std::string html;
    std::string pdf;
    bool made = false;      // a file that was missing was made by this call
    bool recorded = false;  // the row names the XML now (it held the stamped text or another path)
    bool refused = false;   // a printed form asked for stands not: its print was refused
};

// The one road that finishes a stamped record's files, for every CFDI
// version, wherever the record was stamped (the stamping drivers for a
// document stamped before, the mail step before it attaches, opening a
// file): its stamped XML, then the printed forms asked for beside it, under
// the XML's name.
//
// The record decides, never a file name: the XML is the file the row names
// when that file holds the row's stamp. A file the row names that is missing
// or broken (not another document's stamp) is made again where the row says,
// while its folder is there; else the XML is written under the document's
// name in the destination folder (the run's: `--out`, else the company's).
// It is written from the stamped text the row keeps (with the customer's
// addenda, as a fetched file gets them), else fetched again from the file
// service. A name another document's stamped file or placeholder holds is not
// taken (the document's own name with "_ID" and its host id is, as the
// stamping exchange does), and a placeholder is never taken for the XML. The
// row then names the XML file, once the file holds its stamp. The HTML and PDF
// are made beside the XML when missing (`silent`: the silent road's HTML
// maker), never without it; a PDF there that no check has passed (a run
// killed while it read the page) is read first (`ReadUnreadPdf`), and made
// again when refused. The markers a killed run left for the record go.
// A record that is not stamped is left alone (nothing stands), and so is the
// document when no XML could be had (its `CFDFileXML` keeps the stamped
// text, which a later save of the document writes back).
//
// The document gives `DocumentID`, `FinancialOperationID`,
// `RespuestaCFDIFolioFiscal`, `NombreArchivoDestino`, `CFDFileXML` and the
// members `GetDocumentFileName`, `WriteStampedFile` (the stamped text into its
// XML file), `RetrieveAllFilesFromCorvantaServer`, `CreateHTML` (and
// `SDKCreateHTML` where the class has it) and `CreatePDF`; the document's
// names and `CFDFileXML` are left pointing at the files.
template <class Doc>
StampedFilePaths FinishStampedFiles(Doc& d, unsigned printForms = kStampedPrintForms, bool silent = false) {
    // The files are judged as they stand once every print check of the
    // road has its verdict.
    output::SettlePrintedPdfChecks();
    StampedFilePaths out;
    const StampedRecord record = ReadStampedRecord(d.DocumentID, d.FinancialOperationID);
    if (record.status != 3 || record.uuid.empty()) return out;
    auto& s = Settings();
    const std::string runFolder = s.gDestinationDirectory;
    d.RespuestaCFDIFolioFiscal = record.uuid;
    const std::string keptName = d.NombreArchivoDestino;
    const std::string keptStored = d.CFDFileXML;
    // The document's own name, also when the stamping exchange of this run
    // left it holding the name of its own ("_ID"): that one is made from it.
    std::string baseName = keptName;
    if (const std::string own = OwnStampedFileStem(std::string(), d.DocumentID, d.FinancialOperationID);
        baseName.size() > own.size() && baseName.compare(baseName.size() - own.size(), own.size(), own) == 0)
        baseName.resize(baseName.size() - own.size());
    // The folder the makers and the fetch write in is the run's again
    // whatever ends this call.
    struct RunFolderBack {
        std::string& slot;
        std::string saved;
        ~RunFolderBack() { slot = saved; }
    } back{s.gDestinationDirectory, s.gDestinationDirectory};
    // The names a run may have given the XML: the document's, its own with
    // "_ID" (another document held the first), and the one the row names.
    std::vector<std::string> names;
    {
        d.CFDFileXML.clear();
        d.NombreArchivoDestino = baseName;
        names.push_back(d.GetDocumentFileName("XML"));
        d.NombreArchivoDestino = OwnStampedFileStem(baseName, d.DocumentID, d.FinancialOperationID);
        names.push_back(d.GetDocumentFileName("XML"));
        d.NombreArchivoDestino = keptName;
        d.CFDFileXML = keptStored;
    }
    auto splitPath = [](const std::string& path) {
        const std::size_t cut = path.find_last_of("\\/");
        return cut == std::string::npos ? std::make_pair(std::string(), path)
                                        : std::make_pair(path.substr(0, cut + 1), path.substr(cut + 1));
    };

    std::string xmlPath;
    const bool rowNamesFile = !IsRecordText(record.stored) && !Trim(record.stored).empty();
    if (rowNamesFile && FileHoldsStamp(record.stored, record.uuid)) xmlPath = record.stored;
    if (xmlPath.empty()) {
        if (IsRecordText(d.CFDFileXML)) d.CFDFileXML.clear();
        // A name is this document's to write under when it is free or holds
        // this document's placeholder or stamp; a stamp of any other UUID
        // under it is never written over.
        auto take = [&](const std::string& path) {
            if (!TakeStampedFileName(path, record.uuid, d.DocumentID, d.FinancialOperationID)) return false;
            const std::string held = FileStampUuid(path);
            if (held.empty() || UCase(held) == UCase(record.uuid)) return true;
            ReleaseStampedFileName(path, d.DocumentID, d.FinancialOperationID);
            return false;
        };
        // The XML written (from the kept text, else fetched) under the name
        // taken, in the folder the makers are pointed at.
        auto writeAt = [&](const std::string& folder, const std::string& path) {
            StampedFileNameHold hold;
            hold.path = path;
            hold.documentId = d.DocumentID;
            hold.financialOperationId = d.FinancialOperationID;
            s.gDestinationDirectory = folder;
            if (!FileHoldsStamp(path, record.uuid)) {
                if (TextHoldsStamp(record.stored, record.uuid)) d.WriteStampedFile(record.stored);
                if (!FileHoldsStamp(path, record.uuid)) d.RetrieveAllFilesFromCorvantaServer();
                out.made = FileHoldsStamp(path, record.uuid) || out.made;
            }
            s.gDestinationDirectory = runFolder;
            return FileHoldsStamp(path, record.uuid);
        };
        // Where the row says, when its file there is missing or broken and
        // the name is one of the document's own (a row never has a file of
        // another name written over).
        if (rowNamesFile && FileStampUuid(record.stored).empty()) {
            const auto [folder, file] = splitPath(record.stored);
            const bool ownName = file == names[0] || file == names[1];
            if (!folder.empty() && ownName && FolderExists(folder)) {
                d.NombreArchivoDestino =
                    file == names[0] ? baseName : OwnStampedFileStem(baseName, d.DocumentID, d.FinancialOperationID);
                d.CFDFileXML.clear();
                if (take(record.stored) && writeAt(folder, record.stored)) xmlPath = record.stored;
                d.NombreArchivoDestino = keptName;
                d.CFDFileXML = keptStored;
            }
        }
        // Else under the document's name in the run's folder.
        if (xmlPath.empty()) {
            d.NombreArchivoDestino = baseName;
            std::string name = d.GetDocumentFileName("XML");
            bool taken = take(runFolder + name);
            if (!taken) {
                d.NombreArchivoDestino = OwnStampedFileStem(baseName, d.DocumentID, d.FinancialOperationID);
                name = d.GetDocumentFileName("XML");
                taken = take(runFolder + name);
            }
            if (taken && writeAt(runFolder, runFolder + name)) xmlPath = runFolder + name;
        }
    }
    if (xmlPath.empty()) {
        // Nothing stands: the document is left as it came (a save writes its
        // stamped text back, never an empty path).
        d.NombreArchivoDestino = keptName;
        d.CFDFileXML = keptStored;
        return out;
    }
    if (record.stored != xmlPath)
        out.recorded = RecordStampedXmlFile(d.DocumentID, d.FinancialOperationID, xmlPath);
    d.CFDFileXML = xmlPath;
    out.xml = xmlPath;
    const auto [folder, file] = splitPath(xmlPath);
    names.push_back(file);

    // The printed forms beside the XML, under its name.
    {
        s.gDestinationDirectory = folder;
        const std::size_t dot = file.rfind('.');
        d.NombreArchivoDestino = dot == std::string::npos ? file : file.substr(0, dot);
        const std::string htmlPath = folder + d.GetDocumentFileName("HTML");
        const std::string pdfPath = folder + d.GetDocumentFileName("PDF");
        // A PDF no check has passed (a run killed while it read the page) is
        // read before it stands as the document's: refused, it is made again
        // below; accepted, it is completed.
        if ((printForms & kStampedPdf) != 0 &&
            output::ReadUnreadPdf(htmlPath, pdfPath, record.uuid, xmlPath, d.DocumentID, d.FinancialOperationID) ==
                output::UnreadPdf::Accepted)
            out.made = true;
        if (printForms != 0 && !StampedFilePresent(htmlPath) &&
            ((printForms & kStampedHtml) != 0 || !StampedFilePresent(pdfPath))) {
            std::string html;
            if constexpr (requires { d.SDKCreateHTML(); })
                html = silent ? d.SDKCreateHTML() : d.CreateHTML();
            else
                html = d.CreateHTML();
            out.made = (!html.empty() && StampedFilePresent(htmlPath)) || out.made;
        }
        if ((printForms & kStampedPdf) != 0 && StampedFilePresent(htmlPath) && !StampedFilePresent(pdfPath)) {
            std::string html = htmlPath;
            out.made = (!d.CreatePDF(html).empty() && StampedFilePresent(pdfPath)) || out.made;
        }
        if (StampedFilePresent(htmlPath)) out.html = htmlPath;
        if (StampedFilePresent(pdfPath)) out.pdf = pdfPath;
        out.refused = (((printForms & kStampedHtml) != 0 && out.html.empty()) ||
                       ((printForms & kStampedPdf) != 0 && out.pdf.empty())) &&
                      !output::PrintRefusalOf(htmlPath).empty();
        s.gDestinationDirectory = runFolder;
    }
    ClearFinishedMarkers(runFolder, names);
    if (folder != runFolder) ClearFinishedMarkers(folder, names);
    return out;
}

// The stamping drivers' road for a document stamped before: its files
// finished (the silent road makes no PDF). True when this call completed
// them: a missing file made, or the row made to name its XML, and no print
// of them refused (a page refused leaves them incomplete, whatever was made).
template <class Document>
bool CompleteStampedFiles(Document& d, bool silent) {
    const StampedFilePaths files =
        FinishStampedFiles(d, silent ? unsigned{kStampedHtml} : unsigned{kStampedPrintForms}, silent);
    return (files.made || files.recorded) && !files.refused;
}

} // namespace fiscora
