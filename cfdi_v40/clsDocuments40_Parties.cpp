// Related CFDI (a relation type per related document), issuer, receiver and
// date of issue of a loaded 4.0 document, over the shared bodies of
// core/load/SalesLoader.h.
#include "cfdi_v40/clsDocuments40.h"

#include "core/common/ThreadSettings.h"
#include "core/load/RelatedCfdi.h"
#include "model/clsCfdiRelacionados40.h"
#include "platform/db/Recordset.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Strings.h"

namespace fiscora {

void clsDocuments40::LoadRelatedCfdi(clsDocument40& doc) {
    // The method takes no engine, so it asks RequireQuindleLib for one.
    for (const auto& row : loader::ReadRelatedCfdi(*RequireQuindleLib(), doc.DocumentID, true)) {
        auto related = doc.CfdiRelacionados()->Add(row.uuid);
        related->UUID = row.uuid;
        // The relation type is stored on each related document, not once for the whole CFDI, so
        // one document can carry several types.
        related->TipoRelacion = Trim(Str(row.relation));
    }
}

void clsDocuments40::LoadIssuer(clsDocument40& doc, int32_t ownedBusinessEntityId, const LoaderProfile& profile) {
    loader::LoadIssuer(doc, ownedBusinessEntityId, profile);
}

// Shared by LoadReceiver below and the sales loader's ReceiverExtras hook, so the row from either
// path must carry both columns read here.
void clsDocuments40::ReadReceiverFiscalData(Recordset& rs, clsDocument40& doc) {
    doc.DomicilioFiscalReceptor = Str(rs.Value("AddressFiscalZipCode"));
    doc.RegimenFiscalReceptor = Left(Str(rs.Value("CompanyTypeName")), 3);
}

void clsDocuments40::LoadReceiver(clsDocument40& doc, int32_t businessEntityId) {
    // The shared body reads the receiver and hands its row to this callback for the 4.0 fields.
    // The lambda holds doc by reference, so it must not outlive this call.
    loader::LoadReceiver(doc, businessEntityId, [&](Recordset& rs) { ReadReceiverFiscalData(rs, doc); });
}

std::string clsDocuments40::IssueDate(const Variant& dateDocument, const std::string& timeOfIssue) {
    return loader::IssueDate(dateDocument, timeOfIssue);
}

std::string clsDocuments40::ReissueDate(const Variant& dateDocument, const std::string& answer) {
    return loader::ReissueDate(dateDocument, answer);
}

} // namespace fiscora
