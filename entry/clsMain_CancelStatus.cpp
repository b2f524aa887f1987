// The update of the cancellations still in process: the service is asked
// where each one stands and the host rows follow its answer.
#include "entry/clsMain.h"

#include "cfdi_v32/clsDocument.h"
#include "cfdi_v32/clsDocuments.h"
#include "cfdi_v33/clsDocument33.h"
#include "cfdi_v33/clsDocuments33.h"
#include "cfdi_v40/clsDocument40.h"
#include "cfdi_v40/clsDocuments40.h"
#include "core/cancel/CancellationSteps.h"
#include "core/cancel/KnownRequest.h"
#include "core/common/ThreadSettings.h"
#include "entry/CancellationRoads.h"
#include "entry/HostRecord.h"
#include "entry/forms/frmStatusCancelUUID.h"
#include "platform/db/Sql.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/UserInterface.h"

#include "core/stamp/StampClaim.h"

#include <algorithm>
#include <optional>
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

// What a valid CFDI's row says: how the service said it can be cancelled
// ("Cancelable sin aceptación" as much as "con"), the approval's own words
// only where the service named neither.
std::string ValidCfdiText(const std::string& serviceSaid) {
    if (serviceSaid == "Cancelable con aceptación" || serviceSaid == "Cancelable sin aceptación")
        return "CFDI " + serviceSaid;
    return ApprovalText(0);
}

Variant StatusNullIfEmpty(const std::string& text) { return text.empty() ? Variant::Null() : Variant(text); }

// What made a "no request" final for a marked row, told on its line.
std::string EndedMarkWords(const cancel::SettleVerdict& settled) {
    return settled.ended.empty() ? std::string() : "; es definitiva: " + settled.ended;
}

struct InProcessRow {
    // The document's id, or its payment's for a payment receipt.
    int32_t documentId = 0;
    bool payment = false;
    std::string uuid, rfcEmisor, rfcReceptor, version;
    Variant cfdStatusId, cancelledStatusId, approvalStatusId, recipientId, total, documentType;
    // The row says a request may be at the service unanswered (its mark),
    // and when it left (zero when the mark dates none).
    bool awaiting = false;
    std::string mark;
    cancel::RequestDeparture leftOn;
    // What the row held from the service's earlier word when the marked
    // request left: a word about that request is no answer to the new one.
    cancel::KnownRequest known;

    // The criteria of its CFDI row and of the row that holds its cancellation date.
    std::string CfdCriteria() const {
        return (payment ? "FinancialOperationID=" : "DocumentID=") + std::to_string(documentId);
    }
    std::string CancelledOnSql() const {
        return payment ? "SELECT CancelledOn, CancelledBy FROM docFinancialOperation WHERE FinancialOperationID=" +
                             std::to_string(documentId)
                       : "SELECT CancelledOn, CancelledBy FROM docDOcument WHERE DOcumentID=" + std::to_string(documentId);
    }
};

// What the service said of one document down its version's road.
struct ServiceWord {
    bool ok = false;
    int status = 0;        // the approval status of its word
    DateValue cancelled;   // the service's date of the cancellation
    DateValue requested;   // the service's date of the request
    bool reasonHeld = false;
    int64_t answeredAt = 0; // the service's date of its answer (zero: none)
    // The service knows no CFDI of the expression the stamped XML gave.
    bool unknownToService = false;
    std::string reason, replacement, error;
};

// Asks the service's status query about the row's CFDI through the
// document class of the version the row was stamped in: its address,
// request and reading of the answer are that version's.
template <class Docs>
ServiceWord AskDownItsRoad(Docs& docs, const InProcessRow& row, IHostEngine& engine) {
    auto d = docs.Add((row.payment ? "FO" : "ID") + std::to_string(row.documentId));
    d->Action = "CANCELAR_CONSULTAR_ESTADO";
    d->RespuestaCFDIFolioFiscal = row.uuid;
    d->DocumentID = row.payment ? 0 : row.documentId;
    d->FinancialOperationID = row.payment ? row.documentId : 0;
    d->DocumentType = row.payment ? 31 : static_cast<int32_t>(engine.GetValue(row.documentType));
    // The host row's parties and total: the query's expression names the
    // CFDI as the row's stamped text holds it (cancel::StatusExpressionOf),
    // these only where the row keeps no stamped CFDI of this UUID.
    if constexpr (requires { d->Emisor_RFC; }) {
        d->Emisor_RFC = row.rfcEmisor;
        d->Receptor_RFC = row.rfcReceptor;
        d->Total = IsNumeric(row.total) ? CDbl(row.total) : 0.0;
    } else {
        d->SetRFCEmisor(row.rfcEmisor);
        d->SetRFCReceptor(row.rfcReceptor);
        d->TotalesTotal = Str(row.total);
    }
    ServiceWord w;
    w.ok = d->WSActualizarEstatusCancelacion();
    w.answeredAt = engine.LastAnswerDate();
    // "Not found" is the service's word only for the CFDI as stamped.
    w.unknownToService = !w.ok && d->CancellationUnknownToService;
    if constexpr (requires { d->CFDCancelApprovalStatusID; })
        w.status = d->CFDCancelApprovalStatusID;
    else
        w.status = d->CancellationApprovalHeld;
    w.cancelled = d->RespuestaDateCancelled;
    w.requested = d->CFDCancelRequestedOn;
    if constexpr (requires { d->CancellationReasonHeld; }) {
        w.reasonHeld = d->CancellationReasonHeld;
        w.reason = d->CFDIMotivoCancelacionID;
        w.replacement = d->CFDIFolioFiscalSustitucion;
    }
    w.error = d->RespuestaError;
    return w;
}

// The row's cancellation state that a word of "no request in process"
// undoes: in process (4), or a failure (-1) an earlier version wrote over
// the mark of a request whose answer never came.
bool LeftInProcessOrFailed(Recordset& rs, const InProcessRow& row) {
    if (IsNull(rs.Value("CFDCancelledStatusID"))) return false;
    const long state = CLng(rs.Value("CFDCancelledStatusID"));
    return state == 4 || (state == -1 && row.awaiting);
}

// The run's hold of the row's document while it asks and records: the
// claim the stamp side and the cancellation take, so a request another live
// run has out keeps its mark (`refusal` says so); a dead run's is taken over.
struct RowOwner {
    explicit RowOwner(const InProcessRow& row) {
        const StampKey key = StampKey::Of(row.payment ? 0 : row.documentId, row.payment ? row.documentId : 0);
        hold.emplace(key);
        if (!hold->Refusal().empty()) {
            // Not asked by this run: its end counts it as the other run's
            // (a lock or a failure of the host is told as itself).
            if (cancel::RefusedByAnotherRun(key, hold->Refusal())) cancel::NoteRequestHeldElsewhere(key);
            refusal = StampClaim::HeldElsewhere(key)
                          ? "La solicitud de cancelación está en curso en otra ejecución; se consultará cuando termine"
                          : hold->Refusal();
        }
    }
    std::optional<StampClaim::Hold> hold;
    std::string refusal;
};

} // namespace

namespace {

// The CFDI rows whose cancellation the service may hold while the host does
// not know its word. Two kinds, each taken by an index:
// - in process (awaiting the receiver: approval 2, or 4 on a row that keeps
//   its request in process so, a 3.2 document's or a receipt's, whose save
//   writes no approval), of a live document of the company's (the
//   approval's index, the partial one on the state in process);
// - a request that went out and whose answer never came (a lost answer, a
//   run killed while it was out): its mark, followed whatever the host did
//   to the document since (deleted, re-keyed), by its UUID (the partial
//   index on the error text, as a range of the texts that begin so; the
//   key's terms are kept off their own indexes, which every row shares).
std::string MarkedCfdCondition() {
    const std::string from = cancel::kAwaitsServiceText;
    std::string to = from;
    to.back() = static_cast<char>(to.back() + 1);
    return "docDocumentCFD.CFDCancelStatusError >= " + SqlQuote(from) + " AND docDocumentCFD.CFDCancelStatusError < " +
           SqlQuote(to) + " AND COALESCE(docDocumentCFD.CFDCancelledStatusID, 0) <> 3";
}
std::string InProcessCfdCondition() {
    return "(docDocumentCFD.CFDCancelApprovalStatusID = 2 OR docDocumentCFD.CFDCancelledStatusID = 4) AND NOT "
           "COALESCE((" + MarkedCfdCondition() + "), 0)";
}

// The four selections `status` reads, each "FROM ... WHERE ..." with its
// columns of the document (DocumentID or FinancialOperationID first).
struct FollowedSelection {
    bool payment;
    std::string columns; // of the document or the payment, before the CFDI row's
    std::string from;    // the tables, joined
    std::string where;
};

std::vector<FollowedSelection> FollowedSelections(bool withParties) {
    const auto parties = [withParties](const std::string& owner) {
        if (!withParties) return std::string();
        return " LEFT JOIN orgBusinessEntityMainInfo ON " + owner +
               ".OwnedBusinessEntityID = orgBusinessEntityMainInfo.BusinessEntityID LEFT JOIN "
               "orgBusinessEntityMainInfo AS orgBusinessEntityMainInfo_1 ON " + owner +
               ".BusinessEntityID = orgBusinessEntityMainInfo_1.BusinessEntityID";
    };
    const std::string documentColumns = "docDocumentCFD.DocumentID, docDocument.DocRecipientID, docDocument.Total, "
                                        "docDocument.DocumentTypeID";
    const std::string receiptColumns = "docDocumentCFD.FinancialOperationID";
    return {
        {false, documentColumns,
         "docDocumentCFD INNER JOIN docDocument ON docDocument.DocumentID = docDocumentCFD.DocumentID" +
             parties("docDocument"),
         "docDocument.DeletedOn IS NULL AND docDocument.DocRecipientID = 1 AND " + InProcessCfdCondition()},
        {false, documentColumns,
         "docDocumentCFD LEFT JOIN docDocument ON docDocument.DocumentID = docDocumentCFD.DocumentID" +
             parties("docDocument"),
         MarkedCfdCondition() + " AND +docDocumentCFD.FinancialOperationID = 0 AND +docDocumentCFD.DocumentID > 0"},
        {true, receiptColumns,
         "docDocumentCFD INNER JOIN docFinancialOperation ON docFinancialOperation.FinancialOperationID = "
         "docDocumentCFD.FinancialOperationID" + parties("docFinancialOperation"),
         "docDocumentCFD.FinancialOperationID > 0 AND docFinancialOperation.DeletedOn IS NULL AND " +
             InProcessCfdCondition()},
        {true, receiptColumns,
         "docDocumentCFD LEFT JOIN docFinancialOperation ON docFinancialOperation.FinancialOperationID = "
         "docDocumentCFD.FinancialOperationID" + parties("docFinancialOperation"),
         MarkedCfdCondition() + " AND +docDocumentCFD.FinancialOperationID > 0"},
    };
}

// The window's title by what the run asks: the receiver's answer to
// requests in process, the service's word on requests whose answer never
// came, or both.
std::string StatusRunTitle(const std::vector<InProcessRow>& rows) {
    const auto awaiting = std::count_if(rows.begin(), rows.end(), [](const InProcessRow& r) { return r.awaiting; });
    const std::string title = "Actualización de estatus de cancelación";
    if (awaiting == 0) return title + " con aceptación";
    if (static_cast<size_t>(awaiting) == rows.size()) return title + ": solicitudes sin respuesta del servicio";
    return title + ": con aceptación y solicitudes sin respuesta del servicio";
}

} // namespace

std::string FollowedCancellationsWhere() {
    const std::vector<FollowedSelection> all = FollowedSelections(false);
    return "((" + all[0].where + ") OR (" + all[1].where + "))";
}

std::string FollowedReceiptsWhere() {
    const std::vector<FollowedSelection> all = FollowedSelections(false);
    return "((" + all[2].where + ") OR (" + all[3].where + "))";
}

long FollowedCancellationsCount(IHostEngine& engine) {
    auto dl = engine.DataLayer();
    long count = 0;
    for (const FollowedSelection& s : FollowedSelections(false))
        count += CLng(dl->ExecuteScalar("SELECT COUNT(*) FROM " + s.from + " WHERE " + s.where));
    return count;
}

bool clsMain::ActualizarEstatusCancelacion() {
    const char* kTitle = "Actualizar estatus de cancelación";
    try {
        auto engine = RequireQuindleLib();
        auto dl = engine->DataLayer();
        // The documents first, then the payment receipts (keyed by their payment).
        std::vector<InProcessRow> rows;
        const std::string fields =
            "docDocumentCFD.CFDIFolioFiscal as UUID, docDocumentCFD.CFDStatusID, "
            "docDocumentCFD.CFDCancelledStatusID, docDocumentCFD.CFDCancelApprovalStatusID, "
            "orgBusinessEntityMainInfo.OfficialNumber AS RFCEmisor, orgBusinessEntityMainInfo_1.OfficialNumber AS "
            "RFCReceptor, docDocumentCFD.Anexo20Ver, docDocumentCFD.CFDCancelStatusError, "
            "docDocumentCFD.CFDCancelRequestedOn, docDocumentCFD.CFDiCancellationReasonID";
        const auto read = [&](const std::string& sql, bool payment) {
            RecordsetRef rs = dl->GetRecordset(sql, Variant(false), Variant(true));
            for (; !rs->Eof(); rs->MoveNext()) {
                InProcessRow r;
                r.payment = payment;
                r.documentId = CLng(rs->Value(payment ? "FinancialOperationID" : "DocumentID"));
                r.uuid = Str(rs->Value("UUID"));
                r.rfcEmisor = Str(rs->Value("RFCEmisor"));
                r.rfcReceptor = Str(rs->Value("RFCReceptor"));
                r.cfdStatusId = rs->Value("CFDStatusID");
                r.cancelledStatusId = rs->Value("CFDCancelledStatusID");
                r.approvalStatusId = rs->Value("CFDCancelApprovalStatusID");
                // A payment receipt is the company's to its customer, its CFDI total 0.
                r.recipientId = payment ? Variant(int32_t{1}) : rs->Value("DocRecipientID");
                r.total = payment ? Variant(0.0) : rs->Value("Total");
                r.documentType = payment ? Variant(int32_t{31}) : rs->Value("DocumentTypeID");
                r.version = Trim(Str(rs->Value("Anexo20Ver")));
                const std::string mark = Str(rs->Value("CFDCancelStatusError"));
                r.awaiting = mark.rfind(cancel::kAwaitsServiceText, 0) == 0;
                if (r.awaiting) {
                    r.mark = mark;
                    r.leftOn = cancel::ReadCancelMark(*engine, payment ? 0 : r.documentId, payment ? r.documentId : 0,
                                                      r.uuid, &mark)
                                   .departure;
                }
                r.known = cancel::KnownRequestFrom(r.approvalStatusId, rs->Value("CFDCancelRequestedOn"),
                                                   rs->Value("CFDiCancellationReasonID"));
                rows.push_back(std::move(r));
            }
            dl->Dispose(rs);
        };
        for (const FollowedSelection& s : FollowedSelections(true))
            read("SELECT " + s.columns + ", " + fields + " FROM " + s.from + " WHERE " + s.where, s.payment);
        // The documents asked about, as the host reads them back (a
        // receipt's payment id is of another table and is left out).
        AllIDs.clear();
        for (const InProcessRow& r : rows)
            if (!r.payment) AllIDs += (AllIDs.empty() ? "" : ",") + std::to_string(r.documentId);
        if (rows.empty()) {
            MsgBox("No hay ningún CFDI en Proceso", vbInformation, kTitle);
            return false;
        }
        HostSetUp();
        cancel::RegisterRunSecrets(*RequireQuindleLib(), CSDPassword);

        auto& window = frmStatusCancelUUID::Instance();
        window.StartRun(StatusRunTitle(rows), static_cast<long>(rows.size()));
        // One collection per road, made when a document of it comes.
        std::shared_ptr<clsDocuments40> docs40;
        std::shared_ptr<clsDocuments33> docs33;
        std::shared_ptr<clsDocuments> docs32;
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
            const std::string where = row.CfdCriteria();
            const std::string named = (row.payment ? "Cobro ID" : "Documento ID") + id;
            if (row.uuid.empty()) {
                window.SetStatus(named);
                DoEvents();
                fail((row.payment ? "FO" : "ID") + id, named, "Documento sin Folio fiscal");
            } else if (engine->GetValue(row.cfdStatusId) != 3) {
                fail(row.uuid, row.uuid, "El documento tiene que estar timbrado");
            } else if (engine->GetValue(row.cancelledStatusId) == 3) {
                fail(row.uuid, row.uuid, "El documento ya está cancelado");
            } else if (!row.awaiting && engine->GetValue(row.recipientId) != 1) {
                fail(row.uuid, row.uuid, "El documento tiene que ser de tipo cliente");
            } else if (const RowOwner owner(row); !owner.refusal.empty()) {
                // A request another live run has out is that run's: its mark
                // stays, and the run after it ends follows it.
                window.AddRow(row.uuid, row.uuid, frmStatusCancelUUID::kImageInForce, owner.refusal,
                              "- " + row.uuid + " (" + owner.refusal + ")");
            } else {
                window.SetStatus(row.uuid);
                DoEvents();
                ServiceWord word;
                if (row.version == "3.2") {
                    if (!docs32) docs32 = std::make_shared<clsDocuments>();
                    word = AskDownItsRoad(*docs32, row, *engine);
                } else if (row.version == "3.3") {
                    if (!docs33) docs33 = std::make_shared<clsDocuments33>();
                    word = AskDownItsRoad(*docs33, row, *engine);
                } else {
                    if (!docs40) docs40 = std::make_shared<clsDocuments40>();
                    word = AskDownItsRoad(*docs40, row, *engine);
                }
                const bool ok = word.ok;
                const int status = word.status;
                const auto writeApproval = [&](int value, bool full) {
                    HostRecord::UpdateFirst(dl,
                                            "SELECT CFDCancelApprovalStatusID, CFDCancelledStatusID, "
                                            "CFDCancelStatusError FROM docDocumentCFD WHERE " + where,
                                            [&](Recordset& rs) {
                                                rs.SetValue("CFDCancelApprovalStatusID", Variant(int32_t{value}));
                                                if (full) {
                                                    rs.SetValue("CFDCancelledStatusID", Variant(int32_t{3}));
                                                    rs.SetValue("CFDCancelStatusError", Variant::Null());
                                                }
                                            });
                };
                // The service holds no request for a row whose request may
                // still be acting there: it registers one some time after it
                // takes it, so this is no proof yet. The row keeps its mark
                // and the service is asked again once the request settles.
                const bool noRequest = (ok && status == 0) || (!ok && (status == 6 || word.unknownToService));
                // Nor is its word about the request the row knew before the
                // marked one left (rejected, or in process): that is no
                // answer to the new request.
                const cancel::HeldRequestWord held{status, word.requested, word.reasonHeld, word.reason, word.replacement};
                const bool earlierWord = ok && row.awaiting && cancel::WordIsAboutKnownRequest(row.known, held);
                // A mark that dates no request counts from now, and one the
                // service never dated from the date of this answer: this run,
                // its first reader, dates it so. Only the service's clock
                // ends it; this machine's, hours off, never moves it.
                // Each dated answer is read against the clocks the count began with.
                cancel::RequestDeparture leftOn = row.leftOn;
                if (row.awaiting)
                    leftOn = cancel::DateMarkOnFirstSight(*engine, row.payment ? 0 : row.documentId,
                                                          row.payment ? row.documentId : 0, row.uuid, row.leftOn,
                                                          cancel::CountedServiceDate(*engine, word.answeredAt));
                const cancel::SettleVerdict settled =
                    (noRequest || earlierWord) && row.awaiting
                        ? cancel::JudgeRequestSettled(*engine, leftOn, word.answeredAt)
                        : cancel::SettleVerdict{false, {}, {}};
                if ((noRequest || earlierWord) && row.awaiting && settled.mayStillAct) {
                    const std::string said = earlierWord ? cancel::KnownRequestWords(held)
                                             : ok        ? ValidCfdiText(word.error)
                                             : status == 6 ? ApprovalText(6)
                                                           : word.error;
                    fail(row.uuid, row.uuid,
                         std::string(cancel::kAwaitsServiceText) + ": " +
                             cancel::NotShownYetWords(*engine, leftOn, word.answeredAt) + " (responde '" + said +
                             "')");
                } else if (ok && IsCancelledStatus(status) && word.cancelled.days == 0) {
                    // A cancellation the service does not date is not recorded
                    // on the host's clock: the request stays in process.
                    fail(row.uuid, row.uuid,
                         std::string(cancel::kAwaitsServiceText) + ": la consulta de estado no da la fecha de la cancelación");
                } else if (ok && status >= 0) {
                    if (IsCancelledStatus(status)) {
                        // The service confirmed the cancellation: its date goes to the host.
                        const std::string date = Format(Variant(word.cancelled), "YYYY-MM-DD HH:NN:SS");
                        HostRecord::SetCancelled(dl, row.CancelledOnSql(), date, engine->UserId());
                        writeApproval(status, true);
                        HostRecord::SetSatCopyCancelled(dl, row.uuid, date);
                    } else if (status != 0) {
                        writeApproval(status, false);
                    }
                    if (status != CLng(row.approvalStatusId))
                        dl->ExecuteNonQuery("UPDATE docDocumentCFD SET CFDCancelApprovalStatusID=" +
                                            std::to_string(status) + " WHERE " + where);
                    // The request the service holds: in process as the row's
                    // version stores it (3.2: 4; 3.3 and 4.0: 0), dated when
                    // the service took it, however late the host learns it.
                    HostRecord::UpdateFirst(
                        dl, "SELECT CFDCancelledStatusID, CFDCancelRequestedOn FROM docDocumentCFD WHERE " + where,
                        [&](Recordset& rs) {
                            if (status == 2)
                                rs.SetValue("CFDCancelledStatusID", Variant(int32_t{row.version == "3.2" ? 4 : 0}));
                            else if (!IsCancelledStatus(status) && LeftInProcessOrFailed(rs, row))
                                // The service holds no request in process (refused by
                                // the receiver, or none at all): nor does the host.
                                rs.SetValue("CFDCancelledStatusID", Variant(int32_t{0}));
                            if (status != 0 && word.requested.days != 0)
                                rs.SetValue("CFDCancelRequestedOn",
                                            Variant(Format(Variant(word.requested), "YYYY-MM-DD HH:NN:SS")));
                        });
                    // The service answered: the request no longer awaits its
                    // word, and the reason and replacing UUID it holds are the host's.
                    HostRecord::UpdateFirst(
                        dl,
                        "SELECT CFDCancelStatusError, CFDiCancellationReasonID, CFDiCancellationReplacementFolio "
                        "FROM docDocumentCFD WHERE " + where,
                        [&](Recordset& rs) {
                            if (Str(rs.Value("CFDCancelStatusError")).rfind(cancel::kAwaitsServiceText, 0) == 0)
                                rs.SetValue("CFDCancelStatusError", Variant::Null());
                            if (word.reasonHeld) {
                                rs.SetValue("CFDiCancellationReasonID", StatusNullIfEmpty(word.reason));
                                rs.SetValue("CFDiCancellationReplacementFolio", StatusNullIfEmpty(word.replacement));
                            }
                        });
                    Settings().gMustRefreshList = true;
                    // A request the service never got leaves the document as it was, and is told so.
                    const std::string said = status == 0 ? ValidCfdiText(word.error) : ApprovalText(status);
                    const std::string text =
                        status == 0 && row.awaiting
                            ? "El servicio no tiene solicitud de cancelación: " + said + EndedMarkWords(settled)
                            : said;
                    window.AddRow(row.uuid, row.uuid,
                                  status == 0 ? frmStatusCancelUUID::kImageInForce : frmStatusCancelUUID::kImageDone,
                                  text, "v " + row.uuid + " (" + text + ")");
                } else if (!ok && (status == 6 || word.unknownToService)) {
                    // The service holds no request: "No Cancelable" (stored
                    // as such), or no CFDI of that expression at all. Nothing
                    // is left to follow: the mark clears and the row keeps
                    // the state it had before the request.
                    if (status == 6) writeApproval(6, false);
                    HostRecord::UpdateFirst(
                        dl,
                        "SELECT CFDCancelledStatusID, CFDCancelApprovalStatusID, CFDCancelStatusError FROM "
                        "docDocumentCFD WHERE " + where,
                        [&](Recordset& rs) {
                            if (LeftInProcessOrFailed(rs, row)) rs.SetValue("CFDCancelledStatusID", Variant(int32_t{0}));
                            if (status != 6 && !IsNull(rs.Value("CFDCancelApprovalStatusID")) &&
                                CLng(rs.Value("CFDCancelApprovalStatusID")) == 2)
                                rs.SetValue("CFDCancelApprovalStatusID", Variant(int32_t{0}));
                            if (Str(rs.Value("CFDCancelStatusError")).rfind(cancel::kAwaitsServiceText, 0) == 0)
                                rs.SetValue("CFDCancelStatusError", Variant::Null());
                        });
                    Settings().gMustRefreshList = true;
                    const std::string said = status == 6 ? ApprovalText(6) : word.error;
                    if (row.awaiting) {
                        const std::string text =
                            "El servicio no tiene solicitud de cancelación: " + said + EndedMarkWords(settled);
                        window.AddRow(row.uuid, row.uuid, frmStatusCancelUUID::kImageDone, text,
                                      "v " + row.uuid + " (" + text + ")");
                    } else {
                        fail(row.uuid, row.uuid, said);
                    }
                } else {
                    fail(row.uuid, row.uuid, word.error);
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
