/*
 * Reads the related CFDI of one document with a single left-joined query and returns them as rows
 * in memory. The records are walked once, and the first relation without a UUID stops the read
 * with an error, so a caller gets the full list or none. A document without relations gives an
 * empty vector.
 */
#include "core/load/RelatedCfdi.h"

#include "platform/db/Recordset.h"
#include "platform/engine/IHostEngine.h"

namespace fiscora::loader {

std::vector<RelatedCfdiRow> ReadRelatedCfdi(IHostEngine& engine, int32_t documentId, bool typedOnly,
                                            long errorNumber) {
    auto dl = engine.DataLayer();
    const std::string id = std::to_string(documentId);
    // The relation rows lead: a related document without its CFDI row still
    // gives a row, with a Null UUID.
    auto rs = dl->GetRecordset(
        "SELECT docDocumentCFDIRelacionados.SourceDocumentID, docDocumentCFD.CFDIFolioFiscal AS UUID,"
        " docDocumentCFDIRelacionados.CFDTipoRelacion AS TipoRelacion"
        " FROM docDocumentCFDIRelacionados LEFT JOIN docDocumentCFD ON docDocumentCFD.DocumentID = "
        "docDocumentCFDIRelacionados.SourceDocumentID WHERE " +
        std::string(typedOnly ? "docDocumentCFDIRelacionados.CFDTipoRelacion is not null AND " : "") +
        "docDocumentCFDIRelacionados.DocumentID=" + id);
    std::vector<RelatedCfdiRow> rows;
    for (; !rs->Eof(); rs->MoveNext()) {
        const std::string uuid = Str(rs->Value("UUID"));
        if (uuid.empty()) {
            const std::string source = Str(rs->Value("SourceDocumentID"));
            // The record set is released before raising because RaiseError leaves the function and
            // the Dispose after the loop would not run; `source` already holds the text the
            // message needs.
            dl->Dispose(rs);
            RaiseError(errorNumber, "El documento " + source + ", relacionado con el documento " + id +
                                        ", no tiene folio fiscal (UUID)");
        }
        rows.push_back({uuid, rs->Value("TipoRelacion")});
    }
    dl->Dispose(rs);
    return rows;
}

} // namespace fiscora::loader
