// The 3.3 global-invoice loader (document type 82): the shared run of
// core/load/GlobalLoader.h with what is 3.3's own: no global information and no
// export code, a certificate row without a number fails the document, the
// discount reaches the calculation as the line's rate and amount, exempt
// transfers stay on the lines, and the document's one relation type is read
// from its docDocumentCFD row.
#include "cfdi_v33/clsDocuments33.h"

#include "core/load/GlobalLoader.h"
#include "model/clsCfdiRelacionados33.h"
#include "model/clsDocumentItem33.h"
#include "model/clsDocumentItems33.h"
#include "model/clsPartes33.h"
#include "platform/db/Recordset.h"
#include "platform/engine/DocCalc.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Strings.h"

namespace fiscora {

namespace {

struct Global33Version {
    static void HeaderExtras(Recordset&, clsDocument33&) {}
    static void StampExtras(Recordset& rs, clsDocument33& doc) {
        doc.CfdiRelacionados()->TipoRelacion = Str(rs.Value("CFDTipoRelacion"));
    }
    static void LoadRelatedCfdi(clsDocument33& doc) { clsDocuments33::LoadRelatedCfdi(doc); }
    static void ReceiverExtras(Recordset&, clsDocument33&) {}
    static void LineInputs(IHostEngine& engine, Recordset& rs, DocItem& line) {
        auto number = [&](const char* column) { return engine.GetValue(rs.Value(column)); };
        line.Set("DiscountRate", Variant(number("DiscountPerc")));
        line.Set("DiscountAmount", Variant(number("Quantity") * number("UnitPrice") * number("DiscountPerc")));
    }
    static void ConceptExtras(const DocItem&, clsDocumentItem33&) {}
};

} // namespace

void clsDocuments33::LoadGlobalizeInvoices(std::string& IDs) {
    loader::GlobalProfile profile;
    profile.sales = SalesProfile();
    profile.calculateVersion = "3.3";
    profile.certificateRequired = true;
    loader::RunGlobalLoad<Global33Version>(*this, IDs, profile);
}

} // namespace fiscora
