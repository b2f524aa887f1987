// The stored stamp data of a host document (its docDocumentCFD row): status,
// the stamp's texts, use, payment method and form, confirmation key and the
// XML stored when the document was sent. Every loader reads it the same way.
#include "cfdi_v40/clsDocuments40.h"

#include "core/ThreadSettings.h"
#include "core/modMain.h"
#include "platform/db/Recordset.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Format.h"

namespace fiscora {

void clsDocuments40::ReadStampColumns(clsDocument40& doc, Recordset& rs) { loader::ReadStampColumns(doc, rs); }

void clsDocuments40::LoadStoredStampData(clsDocument40& doc, int32_t documentId) {
    auto engine = RequireQuindleLib();
    auto dl = engine->DataLayer();
    const std::string id = std::to_string(documentId);
    auto rs = dl->GetRecordset("SELECT * FROM docDocumentCFD WHERE DocumentID=" + id);
    if (!rs->Eof()) {
        ReadStampColumns(doc, *rs);
        doc.NumeroInterno = documentId;
        doc.Receptor_UsoCFDI = Str(rs->Value("ReceptorUsoCFDI"));
        doc.MetodoPago = Str(rs->Value("MetodoPago"));

        // The payment form through the engine: "99" when none, one digit gains its zero.
        // (A form the row does not hold is empty, whatever the engine's look-up
        // answers for a missing value.)
        const bool none = Str(rs->Value("FormaPago")).empty();
        const std::string form =
            none ? std::string() : Str(engine->Dlookupvalue("FormaPago", "docDocumentCFD", "DocumentID=" + id));
        if (form.empty()) doc.FormaPago = "99";
        else if (IsNumeric(Variant(form))) doc.FormaPago = Format(Variant(CDbl(Variant(form))), "00");
        else doc.FormaPago = form;

        doc.Confirmacion = Str(rs->Value("CFDClaveConfirmacion"));
        doc.CFDFileXML = Str(rs->Value("CFDFileXML"));
    }
    dl->Dispose(rs);
}

} // namespace fiscora
