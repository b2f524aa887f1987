// Opening the XML, PDF or HTML of the selected documents, whatever CFDI
// version each was stamped in: a light document of the record's own version
// finds, makes or fetches its file.
#include "entry/clsMain.h"

#include "cfdi_v32/clsDocument.h"
#include "cfdi_v32/clsDocuments.h"
#include "cfdi_v33/clsDocument33.h"
#include "cfdi_v33/clsDocuments33.h"
#include "cfdi_v40/clsDocument40.h"
#include "cfdi_v40/clsDocuments40.h"
#include "core/common/modMain.h"
#include "platform/db/Sql.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/UserInterface.h"

#include <exception>
#include <memory>
#include <set>
#include <string>

namespace fiscora {

namespace {
// One stamped record of the version's collection opened; false and the id
// added to `notStamped` for one that is not stamped. The same id twice in a
// selection is opened once.
template <class Docs>
void OpenRecordOfVersion(std::shared_ptr<Docs>& docs, std::set<std::string>& seen, int32_t id, int16_t documentType,
                         int16_t status, std::string& fileExtension, bool& result, std::string& notStamped) {
    // The same text serves as the duplicate check, the collection key and the entry in the
    // not-stamped list, for example "ID57".
    const std::string key = "ID" + std::to_string(id);
    if (!seen.insert(key).second) return;
    // The collection is created when the first record of its version turns up. The pointer is
    // passed by reference, so the caller keeps it and later rows add to the same collection.
    if (!docs) docs = std::make_shared<Docs>();
    auto d = docs->Add(key);
    // The id goes into the field that matches the column the caller's query selected:
    // FinancialOperationID for type 31, DocumentID for the others.
    if (documentType == 31) d->FinancialOperationID = id;
    else d->DocumentID = id;
    d->DocumentType = documentType;
    d->CFDStatusID = status;
    // Identity, type and status are filled in before the load. The status is tested after it, so a
    // value the load sets would take precedence over the one from the row.
    d->LoadBasicInformation();
    if (d->CFDStatusID == 3) result = d->OpenDocument(fileExtension);
    else notStamped += key + ",";
}
} // namespace

// Opens each stamped document of the selection in the requested format by one of two routes. Type
// 11 is loaded as a whole collection that brings its own status; other types are queried first,
// and each row goes to the collection of its version. Both routes gather the unstamped ids for a
// single message at the end. The result stays false when nothing stamped was opened.
bool clsMain::AbrirDocumento(std::string& FileExtension) {
    bool result = false;
    std::string notStamped;
    try {
        if (!CheckVariables("AbrirDocumento")) return false;
        // The selection goes into SQL only as a list of whole numbers.
        if (!IsIdList(AllIDs)) {
            // This check stands ahead of both routes because AllIDs is later concatenated
            // unchanged into the IN list of the query. Moving it below the query would let
            // arbitrary text into the SQL.
            ErrorDescription = "La selección de documentos no es válida: " + AllIDs;
            return false;
        }
        SetDestinationDirectory();
        if (DocumentType == 11) {
            clsDocuments payroll;
            int16_t type = DocumentType;
            std::string ids = AllIDs;
            payroll.Load(type, ids, Variant(static_cast<int32_t>(SoftwareType())), true);
            for (const auto& d : payroll.NewEnum()) {
                if (d->CFDStatusID == 3) result = d->OpenDocument(FileExtension);
                else
                    notStamped += "ID" + std::to_string(d->FinancialOperationID >= 1 ? d->FinancialOperationID
                                                                                     : d->DocumentID) + ",";
            }
        } else {
            auto dl = RequireQuindleLib()->DataLayer();
            // Both queries name their id column ID, so the loop reads one field whichever column
            // was selected.
            const std::string sql =
                DocumentType == 31
                    ? "SELECT FinancialOperationID as ID, CFDStatusID, Anexo20Ver FROM docDocumentCFD WHERE "
                      "FinancialoperationID in(" + AllIDs + ")"
                    : "SELECT DocumentID as ID, CFDStatusID, Anexo20Ver FROM docDocumentCFD WHERE DocumentID in(" +
                          AllIDs + ")";
            auto rs = dl->GetRecordset(sql);
            std::shared_ptr<clsDocuments> docs32;
            std::shared_ptr<clsDocuments33> docs33;
            std::shared_ptr<clsDocuments40> docs40;
            // One set per version, so duplicates are dropped only within a version: id 57 twice as
            // 3.3 and once as 4.0 is opened twice, once through each collection.
            std::set<std::string> seen32, seen33, seen40;
            for (; !rs->Eof(); rs->MoveNext()) {
                const std::string version = Str(rs->Value("Anexo20Ver"));
                const int32_t id = CLng(rs->Value("ID"));
                // A null status becomes 0 before the conversion, so the record enters as not
                // stamped.
                const int16_t status = static_cast<int16_t>(CLng(NullTo(rs->Value("CFDStatusID"), Variant(int32_t{0}))));
                // Versions 3.3 and 4.0 are matched by exact text; any other value, an empty one
                // included, falls to clsDocuments.
                if (version == "3.3")
                    OpenRecordOfVersion(docs33, seen33, id, DocumentType, status, FileExtension, result, notStamped);
                else if (version == "4.0")
                    OpenRecordOfVersion(docs40, seen40, id, DocumentType, status, FileExtension, result, notStamped);
                else
                    OpenRecordOfVersion(docs32, seen32, id, DocumentType, status, FileExtension, result, notStamped);
            }
            dl->Dispose(rs);
        }
        if (!notStamped.empty()) {
            // Every entry was added with a comma after it, so the last character is always the one
            // to drop.
            notStamped.pop_back();
            MsgBox("Algunos documentos no se abrieron porque no han sido timbrado:\r\n" + notStamped, vbInformation,
                   "Abrir documento");
        }
        return result;
    } catch (const ComError& e) {
        MsgBox(e.Description(), vbInformation, "Generación de archivo");
    } catch (const std::exception& e) {
        MsgBox(e.what(), vbInformation, "Generación de archivo");
    }
    // Reached after an error has been shown. It returns the result as it stood when the exception
    // struck, and the list of unstamped documents is not shown in that case.
    return result;
}

} // namespace fiscora
