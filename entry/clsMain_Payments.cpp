// Several payments of one customer stamped as one receipt. The entry takes
// its settings from the host engine and chooses the driver by the version
// the host names; the 4.0 driver checks the selection (none stamped yet, one
// customer), confirms, has the merged receipt stamped by the 4.0 batch driver
// and saves its outcome under every selected payment.
#include "entry/clsMain.h"

#include "cfdi_v40/clsDocument40.h"
#include "cfdi_v40/clsDocuments40.h"
#include "core/DocumentAction.h"
#include "core/ThreadSettings.h"
#include "core/modMain.h"
#include "entry/forms/frmProgress.h"
#include "platform/db/Recordset.h"
#include "platform/db/Sql.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"

#include <vector>

namespace fiscora {

namespace {

void PaymentsCheckpoint(int n) { LogActivity("TimbrarNPagos40 - " + std::to_string(n)); }

// The selection as the loaders take it: blanks and a final "," dropped.
std::string TidyIds(const std::string& ids) {
    std::string out = Trim(ids);
    if (!out.empty() && out.back() == ',') out.pop_back();
    return Trim(out);
}

} // namespace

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
    if (Str(engine->GetDefaultValue("CFDIAnexo20")) == "3.3") {
        ErrorDescription = "El timbrado de varios cobros en un solo CFDI 3.3 no está disponible en esta versión; "
                           "configure \"CFDIAnexo20\" con \"4.0\"";
        return false;
    }
    const std::string version = Str(engine->GetDefaultValue("CFDIAnexo20"));
    if (version != "4.0") {
        ErrorDescription = "La versión de CFDI configurada en \"CFDIAnexo20\" ('" + version + "') no se puede timbrar";
        return false;
    }

    // The selection goes into SQL only as a list of whole numbers.
    const std::string ids = TidyIds(AllIDs);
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

bool clsMain::TimbrarNPagos40() {
    ThreadSettings& s = Settings();
    s.gBusy = true;
    s.gStopRequest = false;
    PaymentsCheckpoint(1);
    frmProgress::Instance().ClearRows();
    PaymentsCheckpoint(2);
    const std::string ids = TidyIds(AllIDs);
    if (ids.empty()) {
        s.gBusy = false;
        return false;
    }
    auto leave = [&](bool result) {
        documents40_.reset();
        s.gBusy = false;
        return result;
    };
    PaymentsCheckpoint(3);
    if (!OrvanVerificarVigenciaCertificado()) return leave(false);
    if (!IsIdList(ids)) {
        ErrorDescription = "La selección de cobros no es válida: " + AllIDs;
        return leave(false);
    }
    auto engine = RequireQuindleLib();
    auto dl = engine->DataLayer();

    // None of the selected payments may be stamped already.
    if (engine->GetValue(engine->Dlookupvalue("FinancialOperationID", "docDocumentCFD",
                                              "CFDStatusID=3 AND FinancialOperationID in (" + ids + ")")) > 0) {
        MsgBox(ids.find(',') != std::string::npos ? "Uno o varios documentos ya han sido timbrado"
                                                  : "El documento seleccionado ya ha sido timbrado",
               vbInformation, "Timbrado");
        return leave(false);
    }
    // All of one customer: payments without one before the first customer
    // are passed over; after it, any other value (0 included) refuses.
    {
        int32_t reference = 0;
        auto rs = dl->GetRecordset("SELECT BusinessEntityID FROM docFinancialOperation WHERE FinancialOperationID in(" +
                                   ids + ")");
        bool mixed = false;
        for (; !rs->Eof() && !mixed; rs->MoveNext()) {
            const int32_t entity = CLng(Variant(engine->GetValue(rs->Value("BusinessEntityID"))));
            if (reference == 0) reference = entity;
            else if (entity != reference) mixed = true;
        }
        dl->Dispose(rs);
        if (mixed) {
            MsgBox("Los pagos deben de ser todos del mismo cliente para poder timbrar", vbInformation, "Validación");
            return leave(false);
        }
    }
    if (MsgBox("¿Está seguro de querer timbrar los cobros seleccionados?", vbQuestion + vbYesNo, "Timbrar pagos") !=
        vbYes)
        return leave(false);

    auto docs = Documents40();
    if (docs->Count() == 0) {
        std::string selection = ids;
        docs->LoadFinancialOperationNPagos(selection);
    }
    if (docs->Count() == 0) {
        s.gMustRefreshList = true;
        return leave(true);
    }
    // Only the first receipt is stamped: the loader leaves one, or (after an
    // error it reported) receipts that were never merged.
    while (docs->Count() > 1) docs->Remove(Variant(int32_t{2}));

    // Set-up before the batch: a failed check is shown also in silent mode.
    s.gPrintFormatID = 0;
    if (!CargarDatosCertificados()) return leave(false);
    SetDestinationDirectory();
    if (!CheckVariables("Timbrar")) {
        MsgBox(ErrorDescription, vbInformation, "Validación de Timbrado");
        return leave(false);
    }

    auto receipt = docs->Item(Variant(int32_t{1}));
    const int32_t own = receipt->FinancialOperationID;
    if (receipt->Action.empty()) {
        receipt->DocumentType = DocumentType;
        receipt->SetAction("");
    }
    const bool stamping = receipt->Action == kActionTimbrar;
    AllIDs = ids;
    // The receipt is saved again below for every other payment, texts and all.
    keepFinishedDocumentTexts_ = true;
    bool result = false;
    try {
        result = Timbrar40();
    } catch (...) {
        keepFinishedDocumentTexts_ = false;
        throw;
    }
    keepFinishedDocumentTexts_ = false;

    // Every other selected payment carries the receipt's outcome, whatever it was.
    if (stamping) {
        auto rs = dl->GetRecordset("SELECT FinancialOperationID FROM docFinancialOperation WHERE FinancialOperationID in(" +
                                   ids + ") AND FinancialOperationID<>" + std::to_string(own));
        std::vector<int32_t> others;
        for (; !rs->Eof(); rs->MoveNext()) others.push_back(CLng(rs->Value("FinancialOperationID")));
        dl->Dispose(rs);
        for (int32_t id : others) {
            receipt->FinancialOperationID = id;
            receipt->Save();
        }
    }
    // A user who stopped the batch gets no refresh.
    if (result) s.gMustRefreshList = true;
    return leave(result);
}

} // namespace fiscora
