// The 4.0 global-invoice loader (document type 82): the shared run of
// core/load/GlobalLoader.h with what is 4.0's own: the global information
// (periodicity, months, year), no export code, the receiver's fiscal data and
// the tax object of each line; the discount reaches the calculation as the
// global discount's rate and amount.
#include "cfdi_v40/clsDocuments40.h"

#include "core/load/GlobalLoader.h"
#include "model/clsDocumentItem40.h"
#include "model/clsDocumentItems40.h"
#include "model/clsPartes33.h"
#include "platform/db/Recordset.h"
#include "platform/engine/DocCalc.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"

namespace fiscora {

struct Global40Version {
    static void HeaderExtras(Recordset& row, clsDocument40& doc) {
        doc.CFDIExportacion.clear();  // a global invoice carries no export code
        // Global information: periodicity and months as stored; the year a 16-bit number.
        doc.Periodicidad_InfoGlobal = Str(row.Value("PeriodicityGlobalInfoID"));
        doc.Meses_InfoGlobal = Str(row.Value("MonthGlobalInfoID"));
        const Variant year = row.Value("YearGlobalInfo");
        if (year.IsNull() || year.IsEmpty() || !IsNumeric(year))
            RaiseError(loader::kGlobalLoaderError,
                       "El documento " + std::to_string(doc.DocumentID) + " no tiene el año de la información global");
        doc.Anio_InfoGlobal = CInt(year);
    }
    static void StampExtras(Recordset&, clsDocument40&) {}
    static void LoadRelatedCfdi(clsDocument40& doc) { clsDocuments40::LoadRelatedCfdi(doc); }
    static void ReceiverExtras(Recordset& rs, clsDocument40& doc) { clsDocuments40::ReadReceiverFiscalData(rs, doc); }
    static void LineInputs(IHostEngine& engine, Recordset& rs, DocItem& line) {
        auto number = [&](const char* column) { return engine.GetValue(rs.Value(column)); };
        line.Set("GlobalDiscountPerc", Variant(number("DiscountPerc")));
        line.Set("GlobalDiscountProduct", Variant(number("Quantity") * number("UnitPrice") * number("DiscountPerc")));
        line.Set("ObjetoImpuesto", Variant(Str(Variant(number("ObjetoImpuesto")))));
    }
    static void ConceptExtras(const DocItem& line, clsDocumentItem40& c) {
        c.Concepto_ObjetoImpuesto = line.Text("ObjetoImpuesto");
    }
};

void clsDocuments40::LoadGlobalizeInvoices(std::string& IDs) {
    loader::GlobalProfile profile;
    profile.calculateVersion = "4.0";
    loader::RunGlobalLoad<Global40Version>(*this, IDs, profile);
}

} // namespace fiscora
