// Related CFDI (a relation type per related document), issuer, receiver and
// date of issue of a loaded 4.0 document, over the shared bodies of
// core/SalesLoader.h.
#include "cfdi_v40/clsDocuments40.h"

#include "core/ThreadSettings.h"
#include "model/clsCfdiRelacionados40.h"
#include "platform/db/Recordset.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"

namespace fiscora {

namespace {
constexpr long kRelatedError = vberr::ObjectErrorBase + 0x1602;
} // namespace

void clsDocuments40::LoadRelatedCfdi(clsDocument40& doc) {
    auto dl = RequireQuindleLib()->DataLayer();
    auto rs = dl->GetRecordset(
        "SELECT docDocumentCFD.CFDIFolioFiscal AS UUID , docDocumentCFDIRelacionados.CFDTipoRelacion AS TipoRelacion"
        " FROM docDocumentCFD INNER JOIN docDocumentCFDIRelacionados ON docDocumentCFD.DocumentID = "
        "docDocumentCFDIRelacionados.SourceDocumentID"
        " WHERE docDocumentCFDIRelacionados.CFDTipoRelacion is not null AND docDocumentCFDIRelacionados.DocumentID=" +
        std::to_string(doc.DocumentID));
    for (; !rs->Eof(); rs->MoveNext()) {
        const std::string uuid = Str(rs->Value("UUID"));
        // A relation to a document that has no stamp would name no CFDI.
        if (uuid.empty())
            RaiseError(kRelatedError, "El documento relacionado con el documento " + std::to_string(doc.DocumentID) +
                                          " no tiene folio fiscal (UUID)");
        auto related = doc.CfdiRelacionados()->Add(uuid);
        related->UUID = uuid;
        related->TipoRelacion = Trim(Str(rs->Value("TipoRelacion")));
    }
    dl->Dispose(rs);
}

void clsDocuments40::LoadIssuer(clsDocument40& doc, int32_t ownedBusinessEntityId, const LoaderProfile& profile) {
    loader::LoadIssuer(doc, ownedBusinessEntityId, profile);
}

void clsDocuments40::ReadReceiverFiscalData(Recordset& rs, clsDocument40& doc) {
    doc.DomicilioFiscalReceptor = Str(rs.Value("AddressFiscalZipCode"));
    doc.RegimenFiscalReceptor = Left(Str(rs.Value("CompanyTypeName")), 3);
}

void clsDocuments40::LoadReceiver(clsDocument40& doc, int32_t businessEntityId) {
    loader::LoadReceiver(doc, businessEntityId, [&](Recordset& rs) { ReadReceiverFiscalData(rs, doc); });
}

std::string clsDocuments40::IssueDate(const Variant& dateDocument, const std::string& timeOfIssue) {
    return loader::IssueDate(dateDocument, timeOfIssue);
}

std::string clsDocuments40::ReissueDate(const Variant& dateDocument, const std::string& answer) {
    return loader::ReissueDate(dateDocument, answer);
}

} // namespace fiscora
