// The related CFDI of a loaded 3.3 document: one relation type for all of
// them, stored on the document's own docDocumentCFD row.
#include "cfdi_v33/clsDocuments33.h"

#include "core/common/ThreadSettings.h"
#include "core/load/RelatedCfdi.h"
#include "model/clsCfdiRelacionados33.h"
#include "platform/engine/IHostEngine.h"

namespace fiscora {

void clsDocuments33::LoadRelatedCfdi(clsDocument33& doc) {
    auto engine = RequireQuindleLib();
    auto related = doc.CfdiRelacionados();
    if (engine->GetValue(Variant(related->TipoRelacion)) == 0) return;
    for (const auto& row : loader::ReadRelatedCfdi(*engine, doc.DocumentID, false))
        related->Add(row.uuid)->UUID = row.uuid;
}

} // namespace fiscora
