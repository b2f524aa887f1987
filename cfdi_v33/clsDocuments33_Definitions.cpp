// The addenda or complement definition of a loaded 3.3 document without
// local taxes (a document with them carries the local-tax complement's
// namespaces): the customer's active definition, else the document module's
// default complement.
#include "cfdi_v33/clsDocuments33.h"

#include "platform/db/Recordset.h"
#include "platform/engine/IHostEngine.h"

namespace fiscora {

void clsDocuments33::ChooseDefinition(loader::SalesBatch& batch, Recordset& row, clsDocument33& doc,
                                      bool hasLocalTaxes) {
    if (hasLocalTaxes) return;
    IHostEngine& engine = *batch.engine;
    auto dl = engine.DataLayer();
    auto rs = dl->GetRecordset(
        "SELECT orgCustomer.AddendaDefinicionID  FROM orgCustomer INNER JOIN engAddendaDefinicion ON "
        "engAddendaDefinicion.AddendaDefinicionID = orgCustomer.AddendaDefinicionID  WHERE "
        "orgCustomer.BusinessEntityID = " + std::to_string(CLng(row.Value("BusinessEntityID"))) +
            " AND orgcustomer.OwnedBusinessEntityID = " + std::to_string(engine.OwnedBusinessEntityID()) +
            " AND engAddendaDefinicion.DeletedOn IS NULL AND engAddendaDefinicion.Activado = " +
            (dl->DBEngine() == 1 ? "True" : "1"),
        Variant(true));
    doc.AddendaDefinicionID = rs->Eof() ? 0 : CLng(Variant(engine.GetValue(rs->Value("AddendaDefinicionID"))));
    dl->Dispose(rs);

    if (doc.AddendaDefinicionID == 0) {
        const Variant module =
            engine.Dlookupvalue("ModuleID", "docDocument", "DocumentID=" + std::to_string(doc.DocumentID));
        doc.AddendaDefinicionID = CLng(Variant(engine.GetValue(engine.Dlookupvalue(
            "DefaultComplementoID", "engDRLGridProperties", "ModuleID=" + std::to_string(CLng(Variant(engine.GetValue(module))))))));
    }
    if (doc.AddendaDefinicionID > 0) {
        const std::string criteria = "AddendaDefinicionID=" + std::to_string(doc.AddendaDefinicionID);
        doc.xsi = Str(dl->DLookup("xsi", "engAddendaDefinicion", criteria));
        doc.xmlns = Str(dl->DLookup("xmlns", "engAddendaDefinicion", criteria));
    }
}

} // namespace fiscora
