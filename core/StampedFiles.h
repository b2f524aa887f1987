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
#include "core/ThreadSettings.h"
#include "platform/runtime/Files.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fiscora {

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
// with `noPrintFormat` a missing HTML says that the batch has no print format.
std::string MissingStampedFilesText(const std::string& folder, const std::string& xmlName,
                                    const std::string& htmlName, const std::string& pdfName, bool silent,
                                    bool noPrintFormat);
template <class Doc>
std::string MissingStampedFiles(Doc& d, bool silent) {
    return MissingStampedFilesText(Settings().gDestinationDirectory, d.GetDocumentFileName("XML"),
                                   d.GetDocumentFileName("HTML"), d.GetDocumentFileName("PDF"), silent,
                                   Settings().gPrintFormatID < 1);
}

// Records the path of the document's stamped XML file in its stamped CFDI row
// (nothing else of the row changes; a row that is not stamped is left alone).
void RecordStampedXmlFile(int32_t documentId, int32_t financialOperationId, const std::string& path);

// Makes the files of a stamped document that are missing from the
// destination folder: the XML fetched again from the file service (with the
// customer's addenda), the HTML, and the PDF unless `silent` (the silent road
// makes none); its row then names the XML file. The document's marker is
// removed after the attempt. True when a missing file was made.
template <class Document>
bool CompleteStampedFiles(Document& d, bool silent) {
    const std::string folder = Settings().gDestinationDirectory;
    const std::string xmlName = d.GetDocumentFileName("XML");
    const std::string xmlPath = folder + xmlName;
    std::string htmlPath = folder + d.GetDocumentFileName("HTML");
    const std::string pdfPath = folder + d.GetDocumentFileName("PDF");
    bool made = false;
    if (!StampedFilePresent(xmlPath)) {
        d.RetrieveAllFilesFromCorvantaServer();
        made = StampedFilePresent(xmlPath);
    }
    if (StampedFilePresent(xmlPath)) {
        // The row names its file, as the stamping road leaves it.
        if (d.CFDFileXML != xmlPath) {
            RecordStampedXmlFile(d.DocumentID, d.FinancialOperationID, xmlPath);
            d.CFDFileXML = xmlPath;
        }
        if (!StampedFilePresent(htmlPath)) {
            std::string html;
            if constexpr (requires { d.SDKCreateHTML(); })
                html = silent ? d.SDKCreateHTML() : d.CreateHTML();
            else
                html = d.CreateHTML();
            made = made || (!html.empty() && StampedFilePresent(htmlPath));
        }
        if (!silent && StampedFilePresent(htmlPath) && !StampedFilePresent(pdfPath))
            made = !d.CreatePDF(htmlPath).empty() || made;
    }
    ClearFilesPending(folder, xmlName);
    return made;
}

} // namespace fiscora
