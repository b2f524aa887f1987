// Several payments of one customer stamped as one receipt: the selection is
// checked (none stamped yet, one counterpart), the user confirms, the merged
// receipt goes through the 4.0 driver, and its outcome is saved under every
// selected payment.
#include "entry/clsMain.h"

#include "cfdi_v40/clsDocuments40.h"
#include "core/ThreadSettings.h"
#include "platform/db/Recordset.h"
#include "platform/db/Sql.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"

#include <vector>

namespace fiscora {

namespace {

// The stamp row of the first payment copied under each other payment.
void CopyOutcome(IDataLayer& dl, const std::string& first, const std::vector<std::string>& others) {
    auto rs = dl.GetRecordset("SELECT * FROM docDocumentCFD WHERE FinancialOperationID=" + first);
    if (rs->Eof()) {
        dl.Dispose(rs);
        return;
    }
    auto fields = rs->GetFields();
    for (const auto& id : others) {
        std::string columns, values;
        for (long i = 0; i < fields->Count(); ++i) {
            auto f = fields->Item(static_cast<std::size_t>(i));
            if (f->Name() == "DocumentCFDID") continue;
            columns += (columns.empty() ? "" : ", ") + f->Name();
            const Variant v = f->Value();
            std::string value;
            if (f->Name() == "FinancialOperationID") value = id;
            else if (v.IsNull() || v.IsEmpty()) value = "NULL";
            else if (v.IsString()) value = SqlQuote(v.AsString());
            else value = SqlQuote(Str(v));
            values += (values.empty() ? "" : ", ") + value;
        }
        dl.ExecuteNonQuery("DELETE FROM docDocumentCFD WHERE FinancialOperationID=" + id);
        dl.ExecuteNonQuery("INSERT INTO docDocumentCFD (" + columns + ") VALUES (" + values + ")");
    }
    dl.Dispose(rs);
}

} // namespace

bool clsMain::TimbrarNPagos() {
    DocumentType = 31;
    ShowProgress = true;
    return TimbrarNPagos40();
}

bool clsMain::TimbrarNPagos40() {
    ThreadSettings& s = Settings();
    std::string ids = Trim(AllIDs);
    if (!ids.empty() && ids.back() == ',') ids.pop_back();
    if (ids.empty() || !IsIdList(ids)) {
        ErrorDescription = "La selección de cobros no es válida";
        return false;
    }
    auto engine = RequireQuindleLib();
    auto dl = engine->DataLayer();

    const long stamped = CLng(Variant(engine->GetValue(dl->ExecuteScalar(
        "SELECT Count(*) FROM docDocumentCFD WHERE CFDStatusID = 3 AND FinancialOperationID IN (" + ids + ")"))));
    if (stamped > 0) {
        MsgBox("Uno o más de los cobros seleccionados ya está timbrado", vbInformation, "Timbrar pagos");
        s.gBusy = false;
        return false;
    }
    const long entities = CLng(Variant(engine->GetValue(dl->ExecuteScalar(
        "SELECT Count(DISTINCT BusinessEntityID) FROM docFinancialOperation WHERE FinancialOperationID IN (" + ids + ")"))));
    if (entities > 1) {
        MsgBox("Los cobros seleccionados deben ser de un solo cliente", vbInformation, "Timbrar pagos");
        s.gBusy = false;
        return false;
    }
    if (MsgBox("¿Desea timbrar los cobros seleccionados en un solo comprobante?", vbYesNo + vbQuestion,
               "Timbrar pagos") != vbYes) {
        s.gBusy = false;
        return false;
    }

    auto docs = Documents40();
    if (docs->Count() == 0) docs->LoadFinancialOperationNPagos(ids);
    AllIDs = ids;
    s.gMustRefreshList = true;
    if (docs->Count() == 0) {
        s.gBusy = false;
        return true;
    }
    const std::string first = std::to_string(docs->Item(Variant(int32_t{1}))->FinancialOperationID);
    const bool result = Timbrar40();

    // Every selected payment carries the receipt's outcome.
    std::vector<std::string> others;
    for (const auto& id : Split(ids, ","))
        if (Trim(id) != first) others.push_back(Trim(id));
    CopyOutcome(*dl, first, others);
    s.gMustRefreshList = true;
    s.gBusy = false;
    return result;
}

} // namespace fiscora
