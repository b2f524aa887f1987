/*
 * Finds which addenda definition applies to a customer of the issuing company, and reads the
 * namespace texts of a definition. The plain lookups go through BatchLookups, while the check for
 * an active definition runs its own joined query on the data layer.
 */
#include "core/load/CustomerDefinition.h"

#include "core/common/BatchLookups.h"
#include "platform/db/Recordset.h"
#include "platform/engine/IHostEngine.h"

namespace fiscora::loader {

int32_t CustomerDefinitionId(IHostEngine& engine, int32_t customerId) {
    return CLng(Variant(engine.GetValue(BatchLookups::Dlookupvalue(
        engine, "AddendaDefinicionID", "orgCustomer",
        "BusinessEntityID=" + std::to_string(customerId) +
            " AND OwnedBusinessEntityID=" + std::to_string(engine.OwnedBusinessEntityID())))));
}

int32_t ActiveCustomerDefinitionId(IHostEngine& engine, int32_t customerId) {
    auto dl = engine.DataLayer();
    auto rs = dl->GetRecordset(
        "SELECT orgCustomer.AddendaDefinicionID  FROM orgCustomer INNER JOIN engAddendaDefinicion ON "
        "engAddendaDefinicion.AddendaDefinicionID = orgCustomer.AddendaDefinicionID  WHERE "
        "orgCustomer.BusinessEntityID = " + std::to_string(customerId) +
            " AND orgcustomer.OwnedBusinessEntityID = " + std::to_string(engine.OwnedBusinessEntityID()) +
            " AND engAddendaDefinicion.DeletedOn IS NULL AND engAddendaDefinicion.Activado = " +
            (dl->DBEngine() == 1 ? "True" : "1"),
        Variant(true));
    // The inner join yields no row when the customer names no definition, or one that is deleted
    // or switched off, and each case gives 0. The value is read before the recordset is disposed.
    const int32_t id = rs->Eof() ? 0 : CLng(Variant(engine.GetValue(rs->Value("AddendaDefinicionID"))));
    dl->Dispose(rs);
    return id;
}

DefinitionNamespaces ReadDefinitionNamespaces(IHostEngine& engine, int32_t definitionId) {
    const std::string criteria = "AddendaDefinicionID=" + std::to_string(definitionId);
    // The order must match the fields of DefinitionNamespaces: both are strings, so a swap would
    // still compile.
    return {Str(BatchLookups::DLookup(engine, "xsi", "engAddendaDefinicion", criteria)),
            Str(BatchLookups::DLookup(engine, "xmlns", "engAddendaDefinicion", criteria))};
}

} // namespace fiscora::loader
