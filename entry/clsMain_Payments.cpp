// Several payments of one customer stamped as one receipt. The entry takes
// its settings from the host engine and chooses the driver by the version
// the host names; both versions' drivers are the shared multi-payment run of
// entry/BatchDriver.h.
#include "entry/clsMain.h"

#include "cfdi_v33/clsDocument33.h"
#include "cfdi_v33/clsDocuments33.h"
#include "cfdi_v40/clsDocument40.h"
#include "cfdi_v40/clsDocuments40.h"
#include "core/common/modMain.h"
#include "entry/BatchDriver.h"
#include "platform/db/Sql.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/UserInterface.h"

namespace fiscora {

bool clsMain::TimbrarNPagos() {
    try {
        DeleteActivityLog();
    } catch (const ComError&) {
    }
    HostSetUp();
    SoftwareType(10);
    DocumentType = 31;
    ShowProgress = true;

    auto engine = RequireQuindleLib();
    const std::string version = Str(engine->GetDefaultValue("CFDIAnexo20"));
    if (version == "3.3") return TimbrarNPagos33();
    if (version != "4.0") {
        ErrorDescription = "La versión de CFDI configurada en \"CFDIAnexo20\" ('" + version + "') no se puede timbrar";
        return false;
    }

    // The selection goes into SQL only as a list of whole numbers.
    const std::string ids = batch::TidyIds(AllIDs);
    if (!ids.empty()) {
        if (!IsIdList(ids)) {
            ErrorDescription = "La selección de cobros no es válida: " + AllIDs;
            return false;
        }
        const double pue = engine->GetValue(engine->DataLayer()->ExecuteScalar(
            "SELECT count(docDocumentPayment.DocumentID) FROM docDocumentPayment LEFT JOIN docDocumentCFD on "
            "docDocumentCFD.DocumentID = docDocumentPayment.DocumentID  WHERE docDocumentPayment.Amount>0 AND "
            "docDocumentPayment.DeletedOn Is Null AND docDocumentCFD.MetodoPago = 'PUE' AND "
            "docDocumentPayment.FinancialOperationID In (" + ids + ")"));
        if (pue > 0 &&
            MsgBox("El cobro incluye documento con método de pago PUE, se generará el REP pero estos serán excluidos "
                   "en el XML ¿Desea continuar?",
                   vbYesNo, "Validar método pago PUE") == vbNo)
            return false;
    }
    return TimbrarNPagos40();
}

bool clsMain::TimbrarNPagos40() { return batch::RunPaymentsBatch(*this, documents40_, "TimbrarNPagos40 - "); }

bool clsMain::TimbrarNPagos33() { return batch::RunPaymentsBatch(*this, documents33_, "TimbrarNPagos33 - "); }

} // namespace fiscora
