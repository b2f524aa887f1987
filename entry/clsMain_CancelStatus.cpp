// The update of the cancellations still in process: the service is asked
// where each one stands and the host rows follow its answer.
#include "entry/clsMain.h"

#include "cfdi_v40/clsDocument40.h"
#include "cfdi_v40/clsDocuments40.h"
#include "core/cancel/CancellationSteps.h"
#include "core/common/ThreadSettings.h"
#include "entry/CancellationRoads.h"
#include "entry/HostRecord.h"
#include "entry/forms/frmStatusCancelUUID.h"
#include "platform/db/Sql.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/UserInterface.h"

#include <vector>

namespace fiscora {

namespace {

// The approval status as the result list describes it ("" above 6).
std::string ApprovalText(int status) {
    switch (status) {
    case 0: return "CFDI Cancelable con aceptación";
    case 1: return "Cancelación sin aceptación";
    case 2: return "En proceso";
    case 3: return "Cancelado con aceptación";
    case 4: return "Cancelado por plazo vencido";
    case 5: return "Rechazada por el cliente";
    case 6: return "No Cancelable";
    default: return {};
    }
}

bool IsCancelledStatus(int status) { return status == 1 || status == 3 || status == 4; }

Variant StatusNullIfEmpty(const std::string& text) { return text.empty() ? Variant::Null() : Variant(text); }

struct InProcessRow {
    int32_t documentId = 0;
    std::string uuid, rfcEmisor, rfcReceptor, version;
    Variant cfdStatusId, cancelledStatusId, approvalStatusId, recipientId, total;
    // The row says a request may be at the service unanswered.
    bool awaiting = false;
};

} // namespace

// The company's documents whose cancellation the service may hold while the
// host does not know its word: in process (awaiting the receiver), or a
// request that went out and whose answer never came (a lost answer, a run
// killed while it was out), as `status` selects them.
std::string FollowedCancellationsWhere() {
    // The texts that begin so, as a range the index on the error takes.
    const std::string from = cancel::kAwaitsServiceText;
    std::string to = from;
    to.back() = static_cast<char>(to.back() + 1);
    return "docDocument.DeletedOn IS NULL AND docDocument.DocRecipientID = 1 AND "
           "(docDocumentCFD.CFDCancelApprovalStatusID = 2 OR (docDocumentCFD.CFDCancelStatusError >= " +
           SqlQuote(from) + " AND docDocumentCFD.CFDCancelStatusError < " + SqlQuote(to) +
           " AND COALESCE(docDocumentCFD.CFDCancelledStatusID, 0) <> 3))";
}

namespace {

} // namespace

bool clsMain::ActualizarEstatusCancelacion() {
    const char* kTitle = "Actualizar estatus de cancelación";
    try {
        auto engine = RequireQuindleLib();
        auto dl = engine->DataLayer();
        AllIDs.clear();
        {
            RecordsetRef rs = dl->GetRecordset(
                "SELECT docDocumentCFD.DocumentID FROM docDocumentCFD inner join docDocument on "
                "docDocument.DocumentID=docDocumentCFD.DocumentID WHERE " + FollowedCancellationsWhere());
            for (; !rs->Eof(); rs->MoveNext()) {
                if (!AllIDs.empty()) AllIDs += ",";
                AllIDs += std::to_string(CLng(rs->Value("DocumentID")));
            }
            dl->Dispose(rs);
        }
        if (AllIDs.empty()) {
            MsgBox("No hay ningún CFDI en Proceso", vbInformation, kTitle);
            return false;
        }
        HostSetUp();

        std::vector<InProcessRow> rows;
        {
            RecordsetRef rs = dl->GetRecordset(
                std::string("SELECT docDocument.DocumentID, docDocumentCFD.CFDIFolioFiscal as UUID, "
                            "docDocumentCFD.CFDStatusID, docDocumentCFD.CFDCancelledStatusID, "
                            "docDocumentCFD.CFDCancelApprovalStatusID, orgBusinessEntityMainInfo.OfficialNumber AS "
                            "RFCEmisor, orgBusinessEntityMainInfo_1.OfficialNumber AS RFCReceptor, "
                            "docDocument.DocRecipientID, docDocument.Total, docDocumentCFD.Anexo20Ver, "
                            "docDocumentCFD.CFDCancelStatusError") +
                    " FROM ((docDocument LEFT JOIN docDocumentCFD ON docDocument.DocumentID = "
                    "docDocumentCFD.DocumentID) LEFT JOIN orgBusinessEntityMainInfo ON "
                    "docDocument.OwnedBusinessEntityID = orgBusinessEntityMainInfo.BusinessEntityID) LEFT JOIN "
                    "orgBusinessEntityMainInfo AS orgBusinessEntityMainInfo_1 ON docDocument.BusinessEntityID = "
                    "orgBusinessEntityMainInfo_1.BusinessEntityID" +
                    " WHERE docDocument.DocumentID in(" + AllIDs + ")",
                Variant(false), Variant(true));
            for (; !rs->Eof(); rs->MoveNext()) {
                InProcessRow r;
                r.documentId = CLng(rs->Value("DocumentID"));
                r.uuid = Str(rs->Value("UUID"));
                r.rfcEmisor = Str(rs->Value("RFCEmisor"));
                r.rfcReceptor = Str(rs->Value("RFCReceptor"));
                r.cfdStatusId = rs->Value("CFDStatusID");
                r.cancelledStatusId = rs->Value("CFDCancelledStatusID");
                r.approvalStatusId = rs->Value("CFDCancelApprovalStatusID");
                r.recipientId = rs->Value("DocRecipientID");
                r.total = rs->Value("Total");
                r.version = Trim(Str(rs->Value("Anexo20Ver")));
                r.awaiting = Str(rs->Value("CFDCancelStatusError")).rfind(cancel::kAwaitsServiceText, 0) == 0;
                rows.push_back(std::move(r));
            }
            dl->Dispose(rs);
        }
        if (rows.empty()) return false;

        auto& window = frmStatusCancelUUID::Instance();
        window.StartRun("Actualización de estatus de cancelación con aceptación", static_cast<long>(rows.size()));
        std::shared_ptr<clsDocuments40> docs;
        long handled = 0;
        const auto fail = [&](const std::string& key, const std::string& text, const std::string& why) {
            window.AddRow(key, text, frmStatusCancelUUID::kImageFailed, why, "x " + text + " (" + why + ")");
        };
        for (const auto& row : rows) {
            if (window.Cancelled) {
                if (MsgBox("Está seguro de cancelar el proceso?", vbQuestion + vbYesNo, kTitle) == vbYes) break;
                window.Cancelled = false;
            }
            const std::string id = std::to_string(row.documentId);
            if (row.uuid.empty()) {
                window.SetStatus("Documento ID" + id);
                DoEvents();
                fail("ID" + id, "Documento ID" + id, "Documento sin Folio fiscal");
            } else if (engine->GetValue(row.cfdStatusId) != 3) {
                fail(row.uuid, row.uuid, "El documento tiene que estar timbrado");
            } else if (engine->GetValue(row.cancelledStatusId) == 3) {
                fail(row.uuid, row.uuid, "El documento ya está cancelado");
            } else if (engine->GetValue(row.recipientId) != 1) {
                fail(row.uuid, row.uuid, "El documento tiene que ser de tipo cliente");
            } else {
                window.SetStatus(row.uuid);
                DoEvents();
                if (!docs) docs = std::make_shared<clsDocuments40>();
                auto d = docs->Add(row.uuid);
                d->Action = "CANCELAR_CONSULTAR_ESTADO";
                d->RespuestaCFDIFolioFiscal = row.uuid;
                d->Emisor_RFC = row.rfcEmisor;
                d->Receptor_RFC = row.rfcReceptor;
                d->Total = engine->GetValue(row.total);
                const bool ok = d->WSActualizarEstatusCancelacion();
                const int status = d->CFDCancelApprovalStatusID;
                const auto writeApproval = [&](int value, bool full) {
                    HostRecord::UpdateFirst(dl,
                                            "SELECT CFDCancelApprovalStatusID, CFDCancelledStatusID, "
                                            "CFDCancelStatusError FROM docDocumentCFD WHERE DocumentID=" + id,
                                            [&](Recordset& rs) {
                                                rs.SetValue("CFDCancelApprovalStatusID", Variant(int32_t{value}));
                                                if (full) {
                                                    rs.SetValue("CFDCancelledStatusID", Variant(int32_t{3}));
                                                    rs.SetValue("CFDCancelStatusError", Variant::Null());
                                                }
                                            });
                };
                if (ok && IsCancelledStatus(status) && d->RespuestaDateCancelled.days == 0) {
                    // A cancellation the service does not date is not recorded
                    // on the host's clock: the request stays in process.
                    fail(row.uuid, row.uuid,
                         std::string(cancel::kAwaitsServiceText) + ": la consulta de estado no da la fecha de la cancelación");
                } else if (ok && status >= 0) {
                    if (IsCancelledStatus(status)) {
                        // The service confirmed the cancellation: its date goes to the host.
                        const std::string date = Format(Variant(d->RespuestaDateCancelled), "YYYY-MM-DD HH:NN:SS");
                        HostRecord::SetCancelled(
                            dl, "SELECT CancelledOn, CancelledBy FROM docDOcument WHERE DOcumentID=" + id, date,
                            engine->UserId());
                        writeApproval(status, true);
                        HostRecord::SetSatCopyCancelled(dl, row.uuid, date);
                    } else if (status != 0) {
                        writeApproval(status, false);
                    }
                    if (status != CLng(row.approvalStatusId))
                        dl->ExecuteNonQuery("UPDATE docDocumentCFD SET CFDCancelApprovalStatusID=" +
                                            std::to_string(status) + " WHERE DocumentID=" + id);
                    // The request the service holds: in process as the row's
                    // version stores it (3.2: 4; 3.3 and 4.0: 0), dated when
                    // the service took it, however late the host learns it.
                    HostRecord::UpdateFirst(
                        dl, "SELECT CFDCancelledStatusID, CFDCancelRequestedOn FROM docDocumentCFD WHERE DocumentID=" + id,
                        [&](Recordset& rs) {
                            if (status == 2)
                                rs.SetValue("CFDCancelledStatusID", Variant(int32_t{row.version == "3.2" ? 4 : 0}));
                            if (status != 0 && d->CFDCancelRequestedOn.days != 0)
                                rs.SetValue("CFDCancelRequestedOn",
                                            Variant(Format(Variant(d->CFDCancelRequestedOn), "YYYY-MM-DD HH:NN:SS")));
                        });
                    // The service answered: the request no longer awaits its
                    // word, and the reason and replacing UUID it holds are the host's.
                    HostRecord::UpdateFirst(
                        dl,
                        "SELECT CFDCancelStatusError, CFDiCancellationReasonID, CFDiCancellationReplacementFolio "
                        "FROM docDocumentCFD WHERE DocumentID=" + id,
                        [&](Recordset& rs) {
                            if (Str(rs.Value("CFDCancelStatusError")).rfind(cancel::kAwaitsServiceText, 0) == 0)
                                rs.SetValue("CFDCancelStatusError", Variant::Null());
                            if (d->CancellationReasonHeld) {
                                rs.SetValue("CFDiCancellationReasonID", StatusNullIfEmpty(d->CFDIMotivoCancelacionID));
                                rs.SetValue("CFDiCancellationReplacementFolio",
                                            StatusNullIfEmpty(d->CFDIFolioFiscalSustitucion));
                            }
                        });
                    Settings().gMustRefreshList = true;
                    // A request the service never got leaves the document as it was, and is told so.
                    const std::string text = status == 0 && row.awaiting
                                                 ? "El servicio no tiene solicitud de cancelación: " + ApprovalText(status)
                                                 : ApprovalText(status);
                    window.AddRow(row.uuid, row.uuid,
                                  status == 0 ? frmStatusCancelUUID::kImageInForce : frmStatusCancelUUID::kImageDone,
                                  text, "v " + row.uuid + " (" + text + ")");
                } else {
                    if (!ok && status == 6) writeApproval(6, false);
                    fail(row.uuid, row.uuid, d->RespuestaError);
                }
            }
            window.SetValue(++handled);
        }
        window.EndRun();
        return false;
    } catch (const ComError& e) {
        MsgBox(e.Description(), vbInformation, "ActualizarEstatusCancelacion");
    } catch (const std::exception& e) {
        MsgBox(e.what(), vbInformation, "ActualizarEstatusCancelacion");
    }
    return false;
}

} // namespace fiscora
