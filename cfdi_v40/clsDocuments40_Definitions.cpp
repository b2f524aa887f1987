// The addenda or complement definition of a loaded document (the module's
// default complement, else its default addenda, else the customer's) and the
// namespaces and schema locations it needs on the root element.
#include "cfdi_v40/clsDocuments40.h"

#include "core/common/BatchLookups.h"
#include "core/load/CustomerDefinition.h"
#include "platform/db/Recordset.h"
#include "platform/engine/IHostEngine.h"

namespace fiscora {

namespace {
// The pair of definitions that id 9999 stands for.
constexpr int32_t kForeignTradeAndTransport = 9999;
} // namespace

void clsDocuments40::ChooseDefinition(loader::SalesBatch& batch, Recordset& row, clsDocument40& doc) {
    IHostEngine& engine = *batch.engine;
    auto dl = engine.DataLayer();
    const std::string active = dl->DBEngine() == 1 ? "True" : "1";
    const int32_t customer = CLng(row.Value("BusinessEntityID"));

    // The namespaces of both definitions of the pair.
    auto addPairNamespaces = [&] {
        auto lookup = [&](const char* column, const char* name) {
            return Str(dl->DLookup(column, "engAddendaDefinicion",
                                   std::string("NombreModelo = '") + name +
                                       "' AND DeletedOn IS NULL AND Activado = " + active));
        };
        const std::string ceXsi = lookup("xsi", "Comercio Exterior 2.0");
        const std::string cpXsi = lookup("xsi", "Carta Porte v3.1");
        const std::string cpXmlns = lookup("xmlns", "Carta Porte v3.1");
        const std::string ceXmlns = lookup("xmlns", "Comercio Exterior 2.0");
        doc.xsi += " " + ceXsi + " " + cpXsi;
        doc.xmlns += " " + ceXmlns + " " + cpXmlns;
    };

    const std::string module =
        Str(BatchLookups::Dlookupvalue(engine, "ModuleID", "docDocument", "DocumentID=" + std::to_string(doc.DocumentID)));
    int32_t id =
        CLng(BatchLookups::Dlookupvalue(engine, "DefaultComplementoID", "engDRLGridProperties", "ModuleID=" + module));
    if (id == 0)
        id = CLng(BatchLookups::Dlookupvalue(engine, "DefaultAddendaID", "engDRLGridProperties", "ModuleID=" + module));
    if (id == 0) {
        id = loader::ActiveCustomerDefinitionId(engine, customer);
        // A customer's pair of complements needs their namespaces however the
        // host keeps the pair's own definition row: without them the
        // complements added later name schemas the document does not declare.
        if (id == kForeignTradeAndTransport) addPairNamespaces();
    }
    doc.AddendaDefinicionID = id;

    if (doc.AddendaDefinicionID == 0) {
        id = loader::CustomerDefinitionId(engine, customer);
        if (id == kForeignTradeAndTransport) addPairNamespaces();
        doc.AddendaDefinicionID = id;
    }

    if (doc.AddendaDefinicionID > 0 && doc.AddendaDefinicionID != kForeignTradeAndTransport)
        AddDefinitionNamespaces(engine, doc, doc.AddendaDefinicionID);
}

void clsDocuments40::AddDefinitionNamespaces(IHostEngine& engine, clsDocument40& doc, int32_t definitionId) {
    loader::AddDefinitionNamespaces(engine, doc, definitionId);
}

} // namespace fiscora
