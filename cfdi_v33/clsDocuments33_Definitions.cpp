// The addenda or complement definition of a loaded 3.3 document without
// local taxes (a document with them carries the local-tax complement's
// namespaces): the customer's active definition, else the document module's
// default complement.
#include "cfdi_v33/clsDocuments33.h"

#include "core/load/CustomerDefinition.h"
#include "platform/db/Recordset.h"
#include "platform/engine/IHostEngine.h"

namespace fiscora {

void clsDocuments33::ChooseDefinition(loader::SalesBatch& batch, Recordset& row, clsDocument33& doc,
                                      bool hasLocalTaxes) {
    if (hasLocalTaxes) return;
    IHostEngine& engine = *batch.engine;
    doc.AddendaDefinicionID = loader::ActiveCustomerDefinitionId(engine, CLng(row.Value("BusinessEntityID")));

    if (doc.AddendaDefinicionID == 0) {
        const Variant module =
            engine.Dlookupvalue("ModuleID", "docDocument", "DocumentID=" + std::to_string(doc.DocumentID));
        doc.AddendaDefinicionID = CLng(Variant(engine.GetValue(engine.Dlookupvalue(
            "DefaultComplementoID", "engDRLGridProperties", "ModuleID=" + std::to_string(CLng(Variant(engine.GetValue(module))))))));
    }
    if (doc.AddendaDefinicionID > 0) loader::SetDefinitionNamespaces(engine, doc, doc.AddendaDefinicionID);
}

} // namespace fiscora
