// The status check of one selected document or payment: the service is asked
// where the CFDI stands and the host's records follow its answer (cancelled,
// approval status), with the question to reactivate a record the host marks
// cancelled while the CFDI is still valid.
#include "entry/clsMain.h"

#include "cfdi_v40/clsDocument40.h"
#include "cfdi_v40/clsDocuments40.h"
#include "core/common/ThreadSettings.h"
#include "entry/HostRecord.h"
#include "platform/db/Sql.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"

namespace fiscora {

namespace {

constexpr const char* kTitle = "Validación Estado XML";

// The tables and columns of the two kinds of record.
struct Kind {
    bool payment = false;
    // These strings are pasted into SQL as they stand, so they must keep coming from the fixed
    // values of KindOf and never from input. The total is an SQL expression, not always a column:
    // payments use the literal 0.00.
    std::string table, idColumn, receiverColumn, total;
};

// Type 31 is the payment; any other number, 0 included, is handled as a document.
Kind KindOf(int16_t documentType) {
    if (documentType == 31)
        return {true, "docFinancialOperation", "FinancialOperationID", "docFinancialOperation.RFC", "0.00"};
    return {false, "docDocument", "DocumentID", "docDocumentCFD.RFC", "docDocument.Total"};
}

} // namespace

bool clsMain::ValidateStatusXML() {
    try {
        if (AllIDs.empty()) {
            MsgBox("Tiene que seleccionar un documento para consultar el estado", vbInformation);
            return false;
        }
        // This comes before the number check so that a list such as "15,16" gets this explanation
        // and not a type mismatch error.
        if (AllIDs.find(',') != std::string::npos) {
            MsgBox("No se puede validar el estado de más de un comprobante, por favor seleccione un solo registro.",
                   vbInformation);
            return false;
        }
        auto engine = RequireQuindleLib();
        auto dl = engine->DataLayer();
        const Kind kind = KindOf(
            CInt(engine->Dlookupvalue("DocumentTypeID", "vwOrvanModulesWithCFDI", "ModuleID = " + std::to_string(ModuleID))));
        // The host's selection reaches SQL only as a number.
        if (!IsIdNumber(AllIDs)) RaiseError(vberr::TypeMismatch, "No coinciden los tipos: '" + AllIDs + "' no es un identificador");
        const std::string selectedId = std::to_string(CLng(Variant(Trim(AllIDs))));

        // The row must be stamped (3) and not yet cancelled (anything but 3). Stamped with
        // cancelled status 0 counts, stamped with 3 does not. In SQL a Null cancelled status fails
        // the "<> 3" test too, so such a row is not counted.
        const int16_t stamped = CInt(NullTo(
            dl->ExecuteScalar("SELECT COUNT(*) FROM docDocumentCFD WHERE CFDStatusID = 3 AND CFDCancelledStatusID <> 3 AND " +
                              kind.idColumn + " = " + selectedId),
            Variant(int32_t{0})));
        if (stamped == 0) {
            MsgBox("No se puede validar el comprobante porque no ha sido timbrado o se encuentra cancelado.", vbInformation);
            return false;
        }
        // The set-up waits until the selection is accepted, so the refusals above end without it.
        HostSetUp();

        {
            // The aliases give both kinds of record the same field names, so the code below reads
            // them alike. The joins are inner and deleted records are left out: a record without
            // its CFD row or its owning company's row gives no result at all.
            HostRecord main(dl, "SELECT docDocumentCFD." + kind.idColumn +
                                    " AS ID, orgBusinessEntityMainInfo.OfficialNumber AS RFCEmisor, " + kind.receiverColumn +
                                    " AS RFCReceptor, docDocumentCFD.CFDIFolioFiscal AS UUID, " + kind.total +
                                    " AS Total, docDocumentCFD.CFDCancelledStatusID FROM (" + kind.table +
                                    " INNER JOIN docDocumentCFD ON " + kind.table + "." + kind.idColumn +
                                    " = docDocumentCFD." + kind.idColumn +
                                    ") INNER JOIN orgBusinessEntityMainInfo ON " + kind.table +
                                    ".OwnedBusinessEntityID = orgBusinessEntityMainInfo.BusinessEntityID WHERE " +
                                    kind.table + ".DeletedOn IS NULL AND docDocumentCFD." + kind.idColumn + " = " +
                                    selectedId);
            // Without a row the service is not asked and no message appears; only the list refresh
            // is still requested.
            if (!main->Eof()) {
                const std::string rowId = std::to_string(CLng(main->Value("ID")));
                const Variant uuidValue = main->Value("UUID");
                // The UUID identifies the CFDI to the service, so a Null stops here, before
                // anything is asked or written, and the catch below shows the text.
                if (uuidValue.IsNull()) RaiseError(vberr::InvalidUseOfNull, "Uso no v\xC3\xA1lido de Null: el comprobante no tiene UUID");
                const std::string uuid = Str(uuidValue);

                // A collection of its own keeps this query apart from the entry's kept 4.0 batch
                // collection, whose documents may still wait for a retry.
                auto docs = std::make_shared<clsDocuments40>();
                auto d = docs->Add(uuid);
                d->Action = "CANCELAR_CONSULTAR_ESTADO";
                d->RespuestaCFDIFolioFiscal = uuid;
                d->Emisor_RFC = Str(main->Value("RFCEmisor"));
                d->Receptor_RFC = Str(main->Value("RFCReceptor"));
                d->Total = engine->GetValue(main->Value("Total"));
                // Just one of the two ids is set, which tells the document whether it stands for a
                // payment or a host document.
                if (kind.payment)
                    d->FinancialOperationID = CLng(Variant(selectedId));
                else
                    d->DocumentID = CLng(Variant(selectedId));

                const bool ok = d->WSActualizarEstatusCancelacion();
                // Two codes come back and must not be mixed up: CFDStatusCancelledID decides
                // whether the answer counts as a report, while this approval status picks which
                // host records change.
                const int16_t status = d->CFDCancelApprovalStatusID;
                // The service reported a state only with a valid CFDI (-1 and
                // "Cancelable ...") or with 3, 4 or 5; any other code (0 is the
                // service's own error) is no answer about the CFDI.
                const bool reported = ok && ((d->CFDStatusCancelledID == -1 && d->RespuestaError.rfind("Cancelable", 0) == 0) ||
                                             (d->CFDStatusCancelledID >= 3 && d->CFDStatusCancelledID <= 5));
                // The updates of the approval status share this statement, and each sets just the
                // columns it has to change.
                const std::string cfdStep = "SELECT CFDCancelApprovalStatusID, CFDCancelledStatusID, CFDCancelStatusError "
                                            "FROM docDocumentCFD WHERE " + kind.idColumn + " = " + rowId;
                if (reported) {
                    if (status == 0) {
                        // The filter on CancelledOn finds a row only when the host marks the
                        // record cancelled, so a record both sides hold as valid raises no
                        // question. CancellationReasonID is read for documents only, and the reset
                        // below follows the same split.
                        HostRecord rs(dl, std::string("SELECT CancelledOn, CancelledBy") +
                                              (kind.payment ? "" : ", CancellationReasonID") + " FROM " + kind.table +
                                              " WHERE CancelledOn IS NOT NULL AND " + kind.idColumn + "=" + rowId);
                        // The row test has to come first: the user is asked only when there is
                        // something to reactivate, and a No leaves the record cancelled.
                        if (!rs->Eof() &&
                            MsgBox("El comprobante se encuentra vigente ante el SAT por lo que deberá de reactivar el "
                                   "documento. ¿Desea reactivar el comprobante?",
                                   vbYesNo + vbQuestion, "Atención") == vbYes) {
                            rs->SetValue("CancelledOn", Variant::Null());
                            rs->SetValue("CancelledBy", Variant::Null());
                            if (!kind.payment) rs->SetValue("CancellationReasonID", Variant(int32_t{0}));
                            rs->Update();
                        }
                    } else if (status == 1 || status == 3 || status == 4) {
                        // A date with 0 days means the answer brought none, and the current time
                        // takes its place.
                        const DateValue when = d->RespuestaDateCancelled.days == 0 ? Now() : d->RespuestaDateCancelled;
                        // One text serves the host record and the SAT copy, so both carry the same
                        // moment. In this format NN is the minutes.
                        const std::string date = Format(Variant(when), "YYYY-MM-DD HH:NN:SS");
                        HostRecord::SetCancelled(dl, "SELECT CancelledOn, CancelledBy FROM " + kind.table + " WHERE " +
                                                         kind.idColumn + " = " + rowId,
                                                 date, engine->UserId());
                        // The 3 written as cancelled status is what the count at the top excludes,
                        // so checking this record again ends with the "not stamped or cancelled"
                        // message. The old cancellation error is cleared with it.
                        HostRecord::UpdateFirst(dl, cfdStep, [&](Recordset& rs) {
                            rs.SetValue("CFDCancelApprovalStatusID", Variant(int32_t{status}));
                            rs.SetValue("CFDCancelledStatusID", Variant(int32_t{3}));
                            rs.SetValue("CFDCancelStatusError", Variant::Null());
                        });
                        // The SAT copy is found by UUID, not by the host's row id.
                        HostRecord::SetSatCopyCancelled(dl, uuid, date);
                    } else if (status == 2 || status == 5 || status == 6) {
                        // These codes record the approval status alone: the record is not marked
                        // cancelled and can be checked again later.
                        HostRecord::UpdateFirst(dl, cfdStep, [&](Recordset& rs) {
                            rs.SetValue("CFDCancelApprovalStatusID", Variant(int32_t{status}));
                        });
                    }
                    // The reason and replacing UUID of the request the service holds.
                    if (d->CancellationReasonHeld)
                        HostRecord::UpdateFirst(dl,
                                                "SELECT CFDiCancellationReasonID, CFDiCancellationReplacementFolio "
                                                "FROM docDocumentCFD WHERE " + kind.idColumn + " = " + rowId,
                                                [&](Recordset& rs) {
                                                    // An empty reason or folio is stored as Null, not as
                                                    // an empty string.
                                                    const auto text = [](const std::string& t) {
                                                        return t.empty() ? Variant::Null() : Variant(t);
                                                    };
                                                    rs.SetValue("CFDiCancellationReasonID", text(d->CFDIMotivoCancelacionID));
                                                    rs.SetValue("CFDiCancellationReplacementFolio",
                                                                text(d->CFDIFolioFiscalSustitucion));
                                                });
                    // This runs for every reported status, also those without a branch above. A
                    // stored 2 with a reported 0 becomes 0 here; a row that already holds the
                    // status is left alone by the "<>" condition.
                    dl->ExecuteNonQuery("UPDATE docDocumentCFD SET CFDCancelApprovalStatusID=" + std::to_string(status) +
                                        " WHERE CFDCancelApprovalStatusID <> " + std::to_string(status) + " AND " +
                                        kind.idColumn + " = " + rowId);
                } else {
                    // A failed call changes the host only when it brings status 6, and then only
                    // in that one column.
                    if (!ok && status == 6)
                        HostRecord::UpdateFirst(dl, cfdStep, [](Recordset& rs) {
                            rs.SetValue("CFDCancelApprovalStatusID", Variant(int32_t{6}));
                        });
                    std::string text = d->RespuestaError;
                    // The call worked but named no usable state, so the message gives the code
                    // received in place of the document's error text.
                    if (ok)
                        text = "El servicio no informó el estado del comprobante (StatusId " +
                               std::to_string(d->CFDStatusCancelledID) + ").";
                    // The raw XML of the answer is cut off the message. In "Error 301 -
                    // <ConsultaResult..." the marker is at 9, so the first 10 characters are
                    // shown, "Error 301" and its blank. An empty text shows no box.
                    const size_t marker = text.find(" - <ConsultaResult");
                    if (!text.empty() && marker != std::string::npos)
                        MsgBox(text.substr(0, marker + 1), vbExclamation, kTitle);
                    else if (!text.empty())
                        MsgBox(text, vbExclamation, kTitle);
                }
            }
        }
        // Reached whether or not a row changed; the early refusals and raised errors do not
        // request a refresh.
        Settings().gMustRefreshList = true;
        return false;
    } catch (const ComError& e) {
        MsgBox(e.Description(), vbCritical, "Validar estado de documento");
    } catch (const std::exception& e) {
        MsgBox(e.what(), vbCritical, "Validar estado de documento");
    }
    return false;
}

} // namespace fiscora
