// The 3.3 sales loader: the shared run of core/load/SalesLoader.h with what is
// 3.3's own: "CONTADO" for a document without payment terms, exempt
// transfers left to the lines, the document's one relation type read from
// its docDocumentCFD row, no receiver's fiscal data, none of the 4.0 line
// inputs, and the 3.3 choice of definition.
#include "cfdi_v33/clsDocuments33.h"

#include "model/clsCfdiRelacionados33.h"
#include "model/clsDocumentItem33.h"
#include "model/clsDocumentItems33.h"
#include "model/clsDocumentTaxLocals.h"
#include "model/clsPartes33.h"
#include "platform/db/Recordset.h"
#include "platform/runtime/Strings.h"

namespace fiscora {

namespace {

// The 3.3 hooks of the shared sales loader.
struct Sales33Version {
    using LocalTaxes = clsDocumentTaxLocals;

    static void HeaderExtras(loader::SalesBatch&, Recordset&, clsDocument33&) {}
    static void StampExtras(Recordset& rs, clsDocument33& doc) {
        doc.CfdiRelacionados()->TipoRelacion = Str(rs.Value("CFDTipoRelacion"));
    }
    static void LoadRelatedCfdi(clsDocument33& doc) { clsDocuments33::LoadRelatedCfdi(doc); }
    static void ReceiverExtras(Recordset&, clsDocument33&) {}
    static void LineInputs(IHostEngine&, Recordset&, DocItem&) {}
    static void ConceptExtras(loader::SalesBatch&, clsDocument33&, const DocItem&, clsDocumentItem33&) {}
    static void ChooseDefinition(loader::SalesBatch& batch, Recordset& row, clsDocument33& doc, bool hasLocalTaxes) {
        clsDocuments33::ChooseDefinition(batch, row, doc, hasLocalTaxes);
    }
};

} // namespace

loader::LoaderProfile clsDocuments33::SalesProfile() {
    loader::LoaderProfile profile;
    profile.calcVersion = "3.3";
    profile.regimeView = "vwcboAnexo20v33_RegimenFiscal";
    profile.regimeRequired = false;
    profile.termsWhenNone = "CONTADO";
    profile.dropExemptTransfers = true;
    profile.storedXmlMustParse = true;
    return profile;
}

void clsDocuments33::LoadDocuments(std::string& IDs) {
    loader::SalesBatch batch;
    batch.profile = SalesProfile();
    batch.dateTimeAt = [this](const std::string& rfc, const std::string& zip) { return GetDateTimeZipCode(rfc, zip); };
    loader::RunSalesLoad<Sales33Version>(*this, IDs, batch);
}

} // namespace fiscora
