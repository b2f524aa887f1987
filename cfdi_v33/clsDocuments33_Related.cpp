// The related CFDI of a loaded 3.3 document: one relation type for all of
// them, stored on the document's own docDocumentCFD row.
#include "cfdi_v33/clsDocuments33.h"

#include "core/ThreadSettings.h"
#include "model/clsCfdiRelacionados33.h"
#include "platform/db/Recordset.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"

namespace fiscora {

namespace {
constexpr long kRelated33Error = vberr::ObjectErrorBase + 0x1602;
} // namespace

void clsDocuments33::LoadRelatedCfdi(clsDocument33& doc) {
    auto engine = RequireQuindleLib();
    auto related = doc.CfdiRelacionados();
    if (engine->GetValue(Variant(related->TipoRelacion)) == 0) return;

    // Every relation names a document the host stamped: one without its CFDI
    // row, or without its UUID, would leave the document without the relation
    // it declares.
    auto dl = engine->DataLayer();
    const std::string id = std::to_string(doc.DocumentID);
    auto rs = dl->GetRecordset(
        "SELECT docDocumentCFDIRelacionados.SourceDocumentID, docDocumentCFD.CFDIFolioFiscal AS UUID"
        " FROM docDocumentCFDIRelacionados LEFT JOIN docDocumentCFD ON docDocumentCFD.DocumentID = "
        "docDocumentCFDIRelacionados.SourceDocumentID"
        " WHERE docDocumentCFDIRelacionados.DocumentID=" + id);
    for (; !rs->Eof(); rs->MoveNext()) {
        const std::string uuid = Str(rs->Value("UUID"));
        if (uuid.empty())
            RaiseError(kRelated33Error, "El documento " + Str(rs->Value("SourceDocumentID")) +
                                            ", relacionado con el documento " + id + ", no tiene folio fiscal (UUID)");
        auto element = related->Add(uuid);
        element->UUID = uuid;
    }
    dl->Dispose(rs);
}

} // namespace fiscora
