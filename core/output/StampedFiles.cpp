/*
 * Claims file names for stamped documents, tracks the making of their files and tells later which
 * files and stamps are really there. A name is held by a placeholder until the XML is written,
 * while a marker beside it records the process at work, so that another run can find what a dead
 * process left. The functions over the docDocumentCFD row tie that record to its file: a stored
 * path counts only when the file carries the row's UUID. Most file errors become a plain answer
 * such as false or an empty string, while database errors are not caught here.
 */
#include "core/output/StampedFiles.h"

#include "core/common/CfdRowKey.h"
#include "core/common/modMain.h"
#include "core/output/DocumentFiles.h"
#include "core/output/PrintedPageCheck.h"
#include "core/output/PrintedPdfChecks.h"
#include "platform/db/Sql.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"
#include "platform/xml/XmlDocument.h"

#include <cctype>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace fiscora {

namespace {

// MarkFilesPending, ClearFilesPending, ClearFinishedMarkers and the folder scan of
// FindUnfinishedFiles all rely on this one suffix; markers already on disk under another suffix
// would no longer be found.
constexpr const char* kPendingSuffix = ".pending";

std::string PendingMarkerPath(const std::string& folder, const std::string& xmlFileName) {
    return folder + xmlFileName + kPendingSuffix;
}

// The text of "Key=value" on its own line of the marker's text; "" when none.
std::string PendingMarkerText(const std::string& text, const std::string& key) {
    // The "=" is part of the match, so a key that is only the beginning of another does not match
    // it. The first matching line wins: "DocumentID=12" read with the key "DocumentID" gives "12".
    for (const std::string& line : Split(Replace(text, "\r", ""), "\n"))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}
// Its number; 0 when none.
long PendingMarkerValue(const std::string& text, const std::string& key) {
    return std::atol(PendingMarkerText(text, key).c_str());
}

// The placeholder that takes a stamped XML file's name until the file is written.
std::string StampedNamePlaceholder(int32_t documentId, int32_t financialOperationId) {
    // This text is compared byte for byte by the two functions that take and release a name, and
    // its opening words are how another document's placeholder is recognised. A change here must
    // be made in TakeStampedFileName too.
    return "<!-- DocumentID=" + std::to_string(documentId) + " FinancialOperationID=" +
           std::to_string(financialOperationId) + " -->";
}

} // namespace

// Answers whether the document may write its XML under this name. Creating the file and claiming
// it are one step; only when the file already exists does its content decide, first as a
// placeholder, then by the UUID in it, and last by the database rows holding that UUID.
bool TakeStampedFileName(const std::string& path, const std::string& uuid, int32_t documentId,
                         int32_t financialOperationId) {
    const std::string resolved = ResolvePath(path);
    const std::string placeholder = StampedNamePlaceholder(documentId, financialOperationId);
    switch (CreateNewFile(resolved, placeholder)) {
    case NewFileResult::Created:
        return true;
    case NewFileResult::NotMade:   // a folder that cannot take the file is no concern here: the file fails there too
        return true;
    case NewFileResult::NotWritten:
        return false;
    case NewFileResult::Exists:
        break;
    }
    std::string text;
    try {
        text = ReadFileBytes(resolved);
    } catch (const std::exception&) {
        return false;
    }
    // The document's own placeholder, from an earlier call, still counts as its claim, so asking
    // twice gives the same answer. Any other placeholder belongs to a document whose XML is not
    // written yet.
    if (text == placeholder) return true;
    if (text.rfind("<!-- DocumentID=", 0) == 0) return false;
    // The leading blank keeps a longer attribute name that ends in UUID from matching. The
    // searched text is 7 characters long, hence the at + 7 where the value begins. A file without
    // such an attribute holds no stamp to protect, so its name may be used.
    const std::size_t at = text.find(" UUID=\"");
    if (at == std::string::npos) return true;
    const std::string held = text.substr(at + 7, text.find('"', at + 7) - (at + 7));
    if (UCase(held) == UCase(Trim(uuid))) return true;
    // Another stamp: the name is another document's when another row holds it.
    auto data = RequireQuindleLib()->DataLayer();
    RecordsetRef rs = data->GetRecordset(
        "SELECT DocumentID, FinancialOperationID FROM docDocumentCFD WHERE CFDIFolioFiscal = " + SqlQuote(held));
    bool another = false;
    // Several rows may hold the UUID, and one of another record is enough to refuse the name. For
    // document 15, a row with DocumentID 12 gives false; with no row at all the name is free to
    // take. A payment is compared by its FinancialOperationID instead.
    for (; !rs->Eof() && !another; rs->MoveNext())
        another = financialOperationId > 0 ? CLng(rs->Value("FinancialOperationID")) != financialOperationId
                                           : CLng(rs->Value("DocumentID")) != documentId;
    data->Dispose(rs);
    return !another;
}

void ReleaseStampedFileName(const std::string& path, int32_t documentId, int32_t financialOperationId) {
    const std::string resolved = ResolvePath(path);
    try {
        // Only an untouched placeholder of this same record is removed. Once the XML has been
        // written over it, or when another record holds the name, the content differs and the file
        // stays.
        if (ReadFileBytes(resolved) != StampedNamePlaceholder(documentId, financialOperationId)) return;
    } catch (const std::exception&) {
        return;
    }
    std::error_code ec;
    std::filesystem::remove(resolved, ec);
}

std::string OwnStampedFileStem(const std::string& stem, int32_t documentId, int32_t financialOperationId) {
    // The record's number makes the name its own: stem "A1" with document 42 gives "A1_ID42", and
    // with document 0 and operation 7 it gives "A1_ID7".
    return stem + "_ID" + std::to_string(documentId > 0 ? documentId : financialOperationId);
}

// Writes the marker as "Key=value" lines, the form PendingMarkerText reads back. A marker that
// cannot be written is passed over, so the files are still made, but FindUnfinishedFiles will not
// report them if the process dies.
void MarkFilesPending(const std::string& folder, const std::string& xmlFileName, int32_t documentId,
                      int32_t financialOperationId, const std::string& version) {
    try {
        WriteFileBytes(PendingMarkerPath(folder, xmlFileName),
                       "Process=" + std::to_string(::getpid()) + "\nDocumentID=" + std::to_string(documentId) +
                           "\nFinancialOperationID=" + std::to_string(financialOperationId) + "\n" +
                           (version.empty() ? std::string() : "Version=" + version + "\n"));
    } catch (const std::exception&) {
    }
}

void ClearFilesPending(const std::string& folder, const std::string& xmlFileName) {
    std::error_code ec;
    std::filesystem::remove(ResolvePath(PendingMarkerPath(folder, xmlFileName)), ec);
}

// Lists the records whose files a process that is now gone left unfinished. It only reads: the
// markers stay until someone clears them, so a second call reports the same records. An unreadable
// folder gives an empty list.
std::vector<UnfinishedFiles> FindUnfinishedFiles(const std::string& folder) {
    std::vector<UnfinishedFiles> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(ResolvePath(folder), ec);
    if (ec) return out;
    const std::string suffix = kPendingSuffix;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        // A name that is nothing but the suffix has no XML name before it and is skipped.
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::string text;
        try {
            text = ReadFileBytes(it->path().string());
        } catch (const std::exception&) {
            continue;
        }
        const long process = PendingMarkerValue(text, "Process");
        // A marker without a process number cannot be judged, and one of a running process is work
        // still under way; neither is reported.
        if (process <= 0 || !IsProcessGone(process)) continue;
        UnfinishedFiles u;
        u.documentId = static_cast<int32_t>(PendingMarkerValue(text, "DocumentID"));
        u.financialOperationId = static_cast<int32_t>(PendingMarkerValue(text, "FinancialOperationID"));
        u.version = PendingMarkerText(text, "Version");
        if (u.documentId > 0 || u.financialOperationId > 0) out.push_back(u);
    }
    return out;
}

bool StampedFilePresent(const std::string& path) {
    std::error_code ec;
    const std::string p = ResolvePath(path);
    // One look at the file: the size of anything but a regular file is an error.
    const auto size = std::filesystem::file_size(p, ec);
    // An empty file counts as absent. Only the size is looked at here; whether the content carries
    // the right stamp is for FileHoldsStamp.
    return !ec && size > 0;
}

// Builds the Spanish phrase naming the absent files, or an empty string when none is. Settling the
// open check must come first, because a refused page loses its HTML and PDF when its verdict is
// taken. A silent run does not count the PDF.
std::string MissingStampedFilesText(const std::string& folder, const std::string& xmlName,
                                    const std::string& htmlName, const std::string& pdfName, bool silent,
                                    bool noPrintFormat) {
    // What a print check beside the road still reads is not yet known.
    output::SettlePrintedPdfChecksThrough(folder + htmlName);
    std::vector<std::string> missing;
    if (!StampedFilePresent(folder + xmlName)) missing.push_back("el XML");
    const bool withoutHtml = !StampedFilePresent(folder + htmlName);
    if (withoutHtml) missing.push_back("el HTML");
    if (!silent && !StampedFilePresent(folder + pdfName)) missing.push_back("el PDF");
    if (missing.empty()) return {};
    std::string text = missing.size() == 1 ? "falta " : "faltan ";
    // With all three absent this gives "faltan el XML, el HTML y el PDF"; with two, only " y "
    // joins them.
    for (std::size_t i = 0; i < missing.size(); ++i)
        text += (i == 0 ? "" : i + 1 == missing.size() ? " y " : ", ") + missing[i];
    // The reason is added only when the HTML itself is absent, and a missing print format takes
    // precedence over a noted refusal.
    if (withoutHtml && noPrintFormat) text += " (sin formato de impresi\xC3\xB3n)";
    else if (const std::string refused = output::PrintRefusalOf(folder + htmlName); withoutHtml && !refused.empty())
        text += " (" + refused + ")";
    return text;
}

namespace {

// A record's own CFDI row: a document's has its DocumentID and no payment, a
// payment receipt's its FinancialOperationID and no document.
std::string StampedRecordRow(int32_t documentId, int32_t financialOperationId) {
    return OwnCfdRowWhere(documentId, financialOperationId);
}

} // namespace

StampedRecord ReadStampedRecord(int32_t documentId, int32_t financialOperationId) {
    StampedRecord record;
    if (documentId <= 0 && financialOperationId <= 0) return record;
    auto data = RequireQuindleLib()->DataLayer();
    // A record may have several rows: one with status 3 comes before any other, and among equals
    // the highest DocumentCFDID wins. Only that first row is read.
    auto rs = data->GetRecordset("SELECT CFDStatusID, CFDIFolioFiscal, CFDFileXML FROM docDocumentCFD WHERE " +
                                 StampedRecordRow(documentId, financialOperationId) +
                                 " ORDER BY CASE WHEN CFDStatusID = 3 THEN 0 ELSE 1 END, DocumentCFDID DESC");
    if (!rs->Eof()) {
        record.found = true;
        const Variant status = rs->Value("CFDStatusID");
        const Variant uuid = rs->Value("CFDIFolioFiscal");
        const Variant stored = rs->Value("CFDFileXML");
        record.status = status.IsNull() ? 0 : static_cast<int32_t>(CLng(status));
        record.uuid = uuid.IsNull() ? std::string() : Trim(Str(uuid));
        record.stored = stored.IsNull() ? std::string() : Str(stored);
    }
    data->Dispose(rs);
    return record;
}

bool IsRecordText(const std::string& stored) {
    // CFDFileXML may hold either the XML itself or a path to it, and this tells them apart by the
    // first character after an optional 3-byte UTF-8 mark and blanks. An empty string is not
    // record text.
    std::size_t at = stored.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    while (at < stored.size() && std::isspace(static_cast<unsigned char>(stored[at]))) ++at;
    return at < stored.size() && stored[at] == '<';
}

bool TextHoldsStamp(const std::string& text, const std::string& uuid) {
    const std::string wanted = UCase(Trim(uuid));
    // An empty UUID matches nothing; without this test, a text whose stamp yields no UUID would
    // equal it. Letter case is ignored in the comparison.
    if (wanted.empty() || text.find("TimbreFiscalDigital") == std::string::npos) return false;
    return UCase(Trim(output::StampUuidOf(text))) == wanted;
}

bool FileHoldsStamp(const std::string& path, const std::string& uuid) {
    // XML text passed in place of a path is turned away before the file system is asked about it.
    if (Trim(uuid).empty() || path.empty() || IsRecordText(path) || !StampedFilePresent(path)) return false;
    try {
        return TextHoldsStamp(output::DeclaredXmlText(ReadFileBytes(ResolvePath(path))), uuid);
    } catch (const std::exception&) {
        return false;
    }
}

std::string FileStampUuid(const std::string& path) {
    if (path.empty() || IsRecordText(path) || !StampedFilePresent(path)) return {};
    try {
        const std::string text = output::DeclaredXmlText(ReadFileBytes(ResolvePath(path)));
        if (text.find("TimbreFiscalDigital") == std::string::npos) return {};
        return Trim(output::StampUuidOf(text));
    } catch (const std::exception&) {
        return {};
    }
}

std::string StoredStampedXmlFile(int32_t documentId, int32_t financialOperationId) {
    const StampedRecord record = ReadStampedRecord(documentId, financialOperationId);
    // The path is returned only while its file still carries the row's UUID, so a moved, replaced
    // or unreadable file gives an empty string, as does a row holding the XML text itself.
    if (record.status != 3 || IsRecordText(record.stored) || !FileHoldsStamp(record.stored, record.uuid)) return {};
    return record.stored;
}

bool RecordStampedXmlFile(int32_t documentId, int32_t financialOperationId, const std::string& path) {
    auto data = RequireQuindleLib()->DataLayer();
    auto rs = data->GetRecordset("SELECT DocumentCFDID, CFDFileXML, CFDStatusID, CFDIFolioFiscal FROM docDocumentCFD WHERE " +
                                     StampedRecordRow(documentId, financialOperationId) + " AND CFDStatusID = 3",
                                 Variant(false));
    bool recorded = false;
    if (!rs->Eof()) {
        const Variant uuid = rs->Value("CFDIFolioFiscal");
        // The file is checked against the UUID of the row being changed, so the row cannot be
        // pointed at another document's XML. False means nothing was written: no row with status
        // 3, no UUID, or a file without that stamp.
        if (!uuid.IsNull() && FileHoldsStamp(path, Str(uuid))) {
            rs->SetValue("CFDFileXML", Variant(path));
            rs->Update();
            recorded = true;
        }
    }
    data->Dispose(rs);
    return recorded;
}

void ClearFinishedMarkers(const std::string& folder, const std::vector<std::string>& xmlFileNames) {
    for (const std::string& name : xmlFileNames) {
        const std::string marker = ResolvePath(PendingMarkerPath(folder, name));
        std::string text;
        try {
            text = ReadFileBytes(marker);
        } catch (const std::exception&) {
            continue;
        }
        const long process = PendingMarkerValue(text, "Process");
        // A marker naming another process that still runs is left to it. This process's own
        // markers go, as do those of dead processes and those without a usable number, which
        // FindUnfinishedFiles would skip.
        if (process > 0 && process != static_cast<long>(::getpid()) && !IsProcessGone(process)) continue;
        std::error_code ec;
        std::filesystem::remove(marker, ec);
    }
}

// Replaces the caller's document with a new one holding just an XML declaration and the
// cfdi:Comprobante element, dropping whatever the service wrapped around it. The element is looked
// up before anything is moved, so when it is absent the error leaves the caller's pointer on the
// old document.
void WrapStampedXml(std::shared_ptr<XmlDocument>& doc) {
    if (!doc) RaiseError(vberr::ObjectVariableNotSet);
    doc->setProperty("SelectionNamespaces",
                     Variant(std::string("xmlns:ns='") + kStampServiceDataContractNamespace + "'"));
    auto wrapped = XmlDocument::Create();
    wrapped->appendChild(wrapped->createProcessingInstruction("xml", "version='1.0' encoding='utf-8'"));
    XmlNodeRef comprobante = doc->selectSingleNode("//cfdi:Comprobante");
    if (!comprobante) {
        RaiseError(kXmlDomError, "El XML timbrado no contiene el elemento cfdi:Comprobante.", "WrapStampedXml");
    }
    // Appending a node of another document moves it out of that one.
    wrapped->appendChild(comprobante);
    doc = wrapped;
}

} // namespace fiscora
