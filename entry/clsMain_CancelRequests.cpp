// The cancellation requests other taxpayers filed against CFDI the company
// received (orgCFDIToConfirmCancellation): answering the selected ones
// (accept or reject) and refreshing the table from the service's list of
// requests still waiting for the company's answer.
#include "entry/clsMain.h"

#include "cfdi_v40/clsDocument40.h"
#include "cfdi_v40/clsDocument40_CancelCommon.h"
#include "cfdi_v40/clsDocuments40.h"
#include "core/common/ThreadSettings.h"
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

// orgCFDIToConfirmCancellation.ResponseStatusID
constexpr int32_t kRequestPending = 1;
constexpr int32_t kRequestAccepted = 2;
constexpr int32_t kRequestRejected = 3;
constexpr int32_t kRequestGone = 5;

std::string NowText() { return Format(Variant(Now()), "YYYY-MM-DD HH:NN:SS"); }
std::string DateTimeText(DateValue date) { return Format(Variant(date), "YYYY-MM-DD HH:NN:SS"); }

// The service's date of the answer it took or holds for the request: the
// answer's acknowledgement gave it, else the status query tells it (when it
// holds the same answer). False when the service gives none: the host's
// clock never stands in, and the request stays as the host had it.
bool ServiceAnswerDate(clsDocument40& d, bool accepted, std::string& when) {
    if (d.RespuestaDateCancelled.days == 0) {
        const cancel::HeldAnswer held = cancel::AskHeldAnswer(d, cancel::Profile40());
        if (held != (accepted ? cancel::HeldAnswer::Accepted : cancel::HeldAnswer::Rejected)) {
            if (held != cancel::HeldAnswer::Unknown) d.RespuestaError = "la consulta de estado no dice qué respuesta tiene";
            d.RespuestaError = std::string(cancel::kAwaitsServiceText) + ": " + d.RespuestaError;
            return false;
        }
    }
    when = DateTimeText(d.RespuestaDateCancelled);
    return true;
}

struct RequestRow {
    std::string uuid, rfcEmisor, rfcReceptor;
    Variant documentId, total;
};

// The received CFDI as the status query names it, for learning the answer
// the service holds when it says the request was answered before: the
// supplier's RFC and the total of the authority's copy, else of the host's
// document.
void SupplierCfdiOf(IDataLayer& dl, const RequestRow& row, clsDocument40& d) {
    const std::string criteria = "UUID=" + SqlQuote(row.uuid);
    const std::string supplier = Str(dl.DLookup("RFCEmisor", "docDocumentCFDISAT", criteria));
    if (!supplier.empty()) {
        d.Receptor_RFC = supplier;
        d.Total = CDbl(dl.DLookup("Total", "docDocumentCFDISAT", criteria));
    } else if (!row.total.IsNull() && !row.total.IsEmpty()) {
        d.Total = CDbl(row.total);
    }
}

// The requests `where` selects, with the host document that carries each
// UUID and its parties.
std::vector<RequestRow> ConfirmationRequestRows(IDataLayer& dl, const std::string& where) {
    std::vector<RequestRow> rows;
    RecordsetRef rs = dl.GetRecordset(
        std::string("SELECT orgCFDIToConfirmCancellation.ID, orgCFDIToConfirmCancellation.OwnedBusinessEntityID, "
                    "orgCFDIToConfirmCancellation.UUID, docDocument.DocumentID, docDocumentCFD.CFDStatusID, "
                    "docDocumentCFD.CFDCancelledStatusID, docDocumentCFD.CFDCancelApprovalStatusID, "
                    "orgBusinessEntityMainInfo.OfficialNumber AS RFCEmisor, "
                    "orgBusinessEntityMainInfo_1.OfficialNumber AS RFCReceptor, docDocument.DocRecipientID, "
                    "docDocument.Total") +
            " FROM orgCFDIToConfirmCancellation LEFT JOIN (((docDocument RIGHT JOIN docDocumentCFD ON "
            "docDocument.DocumentID = docDocumentCFD.DocumentID) LEFT JOIN orgBusinessEntityMainInfo ON "
            "docDocument.OwnedBusinessEntityID = orgBusinessEntityMainInfo.BusinessEntityID) LEFT JOIN "
            "orgBusinessEntityMainInfo AS orgBusinessEntityMainInfo_1 ON docDocument.BusinessEntityID = "
            "orgBusinessEntityMainInfo_1.BusinessEntityID) ON orgCFDIToConfirmCancellation.UUID = "
            "docDocumentCFD.CFDIFolioFiscal" +
            " WHERE " + where,
        Variant(false), Variant(true));
    for (; !rs->Eof(); rs->MoveNext()) {
        const Variant uuid = rs->Value("UUID");
        if (uuid.IsNull()) RaiseError(94, "Uso no válido de Null (UUID)", "CancelacionAceptarRechazar");
        RequestRow r;
        r.uuid = Str(uuid);
        r.rfcEmisor = Str(rs->Value("RFCEmisor"));
        r.rfcReceptor = Str(rs->Value("RFCReceptor"));
        r.documentId = rs->Value("DocumentID");
        r.total = rs->Value("Total");
        rows.push_back(std::move(r));
    }
    dl.Dispose(rs);
    return rows;
}

// The document an answer, or the question of which answer the service
// holds, is sent for: the received CFDI with the company as its receiver.
void PrepareRequestDocument(IDataLayer& dl, const RequestRow& row, const std::string& company, clsDocument40& d) {
    d.Action = "CANCELAR_OBTENER_RELACIONADOS";
    d.RespuestaCFDIFolioFiscal = row.uuid;
    d.Emisor_RFC = row.rfcEmisor;
    d.Receptor_RFC = row.rfcReceptor;
    if (d.Emisor_RFC.empty()) d.Emisor_RFC = company;
    if (d.Receptor_RFC.empty()) d.Receptor_RFC = d.Emisor_RFC;
    SupplierCfdiOf(dl, row, d);
}

// An acceptance the service holds: the received CFDI is cancelled, on the
// host document that carries its UUID and on the downloaded copy. The host
// document's row takes the state the service holds whole, its approval
// included ("Cancelado con aceptación"): a row left cancelled with its
// approval in process would be asked about by every `status` run, which
// refuses it as cancelled already.
void RecordAcceptedRequest(IHostEngine& engine, const DataLayerRef& dl, const RequestRow& row, const std::string& when) {
    if (engine.GetValue(row.documentId) > 0) {
        const std::string id = std::to_string(CLng(row.documentId));
        HostRecord::SetCancelled(dl, "SELECT CancelledOn, CancelledBy FROM docDocument WHERE DOcumentID=" + id, when,
                                 engine.UserId());
        HostRecord::UpdateFirst(dl,
                                "SELECT CFDCancelledStatusID, CFDCancelApprovalStatusID, CFDCancelStatusError FROM "
                                "docDocumentCFD WHERE DocumentID=" + id,
                                [&](Recordset& rs) {
                                    rs.SetValue("CFDCancelledStatusID", Variant(int32_t{3}));
                                    rs.SetValue("CFDCancelApprovalStatusID",
                                                Variant(int32_t{cancel::ApprovalOfCancellation("Cancelado con aceptación")}));
                                    rs.SetValue("CFDCancelStatusError", Variant::Null());
                                });
    }
    HostRecord::SetSatCopyCancelled(dl, row.uuid, when);
}

// What a failed answer's row adds when the answer may have reached the
// service (its call failed or ran past its time once the signed text was
// posted): the service may hold it, and the refresh asks which it holds.
// An answer refused before it left (no signature, a service that did not
// answer earlier in the run) adds nothing.
constexpr const char* kAnswerCallFailedText = "Error al llamar el Webservice de Aceptación o Rechazo";
std::string AnswerFailureText(const std::string& why) {
    const bool mayBeHeld = why == kAnswerCallFailedText || why.rfind("Tiempo agotado: ", 0) == 0;
    if (!mayBeHeld) return why;
    return why + "; puede que el servicio ya tenga la respuesta: fiscora requests --refresh trae la que tiene";
}

// The company's RFC, the receiver of the requests.
std::string RequestsCompanyRfc(IHostEngine& engine, IDataLayer& dl) {
    return Str(dl.DLookup("OfficialNumber", "orgBusinessEntityMainInfo",
                          "BusinessEntityID=" + std::to_string(engine.OwnedBusinessEntityID())));
}

} // namespace

bool clsMain::CancelacionAceptar() { return CancelacionAceptarRechazar(true); }

bool clsMain::CancelacionRechazar() { return CancelacionAceptarRechazar(false); }

bool clsMain::CancelacionAceptarRechazar(bool Value) {
    const std::string title = Value ? "Aceptar solicitud de cancelación" : "Rechazar solicitud de cancelación";
    if (AllIDs.empty()) {
        MsgBox("No hay ningún CFDI seleccionado", vbInformation, title);
        return false;
    }
    bool started = false;
    try {
        if (!IsIdList(AllIDs))
            RaiseError(5, "La lista de solicitudes no es válida: " + AllIDs, "CancelacionAceptarRechazar");
        auto engine = RequireQuindleLib();
        auto dl = engine->DataLayer();
        HostSetUp();
        cancel::RegisterRunSecrets(*engine, CSDPassword);

        const std::vector<RequestRow> rows =
            ConfirmationRequestRows(*dl, "orgCFDIToConfirmCancellation.ID in(" + AllIDs + ")");

        long answered = 0, handled = 0;
        if (!rows.empty()) {
            auto& window = frmStatusCancelUUID::Instance();
            window.StartRun(title, static_cast<long>(rows.size()));
            started = true;
            auto docs = std::make_shared<clsDocuments40>();
            const std::string company = RequestsCompanyRfc(*engine, *dl);
            for (const auto& row : rows) {
                if (window.Cancelled) {
                    if (MsgBox("Está seguro de cancelar el proceso?", vbQuestion + vbYesNo, title) == vbYes) break;
                    window.Cancelled = false;
                }
                window.SetStatus(row.uuid);
                DoEvents();
                auto d = docs->Add(row.uuid);
                PrepareRequestDocument(*dl, row, company, *d);
                bool value = Value, learnt = false;
                std::string when;
                // The member's exchange, told apart when the service held an answer already.
                if (cancel::AcceptOrRejectRequest(*d, cancel::Profile40(), value, &learnt) &&
                    ServiceAnswerDate(*d, value, when)) {
                    // The service took the answer, or holds one given before
                    // (`value` then says which): only now do the host rows
                    // follow it, as the service holds it, on its date.
                    if (value) RecordAcceptedRequest(*engine, dl, row, when);
                    HostRecord::UpdateFirst(
                        dl,
                        "SELECT ResponseStatusID, ResponseDateTime FROM orgCFDIToConfirmCancellation WHERE UUID=" +
                            SqlQuote(row.uuid),
                        [&](Recordset& rs) {
                            rs.SetValue("ResponseStatusID", Variant(value ? kRequestAccepted : kRequestRejected));
                            rs.SetValue("ResponseDateTime", Variant(when));
                        });
                    ++answered;
                    if (value == Value && !learnt) {
                        const std::string text = value ? "Aceptación exitosa" : "Rechazo exitoso";
                        window.AddRow(row.uuid, row.uuid, frmStatusCancelUUID::kImageDone, text,
                                      "v " + row.uuid + " (" + text + ")");
                    } else {
                        // The service holds an answer given before (the other
                        // one, or this one by another run): the rows follow
                        // it, and this run gave no answer. The same answer
                        // stands as asked; the other is a failure. (A
                        // request is never sent twice unasked, so an answer
                        // of this run is never heard back as one held
                        // before: the web client does not resend it.)
                        const std::string text = value ? "Ya se había aceptado" : "Ya se había rechazado";
                        const bool asAsked = value == Value;
                        window.AddRow(row.uuid, row.uuid,
                                      asAsked ? frmStatusCancelUUID::kImageDone : frmStatusCancelUUID::kImageFailed,
                                      text, (asAsked ? "v " : "x ") + row.uuid + " (" + text + ")");
                    }
                } else {
                    const std::string why = AnswerFailureText(d->RespuestaError);
                    window.AddRow(row.uuid, row.uuid, frmStatusCancelUUID::kImageFailed, why,
                                  "x " + row.uuid + " (" + why + ")");
                }
                window.SetValue(++handled);
            }
        }
        if (frmStatusCancelUUID::IsLoaded()) frmStatusCancelUUID::Instance().EndRun();
        if (answered > 0) Settings().gMustRefreshList = true;
    } catch (const std::exception& e) {
        MsgBox(e.what(), vbInformation, "CancelacionAceptarRechazar");
        // The rows shown so far stay; the window's button closes it again.
        if (started && frmStatusCancelUUID::IsLoaded()) frmStatusCancelUUID::Instance().EndRun();
    }
    return false;
}

bool clsMain::CancelacionConsultarEstado(bool showMessages) {
    auto list = std::make_shared<clsDocuments40>();
    ErrorDescription.clear();
    try {
        cancel::RegisterRunSecrets(*RequireQuindleLib(), CSDPassword);
    } catch (const std::exception&) {
        // no host engine: the exchange below says so
    }
    if (!list->ObtenerCFDICanceladosPorProveedores()) {
        // The list was not had: nothing is written, and the person is told
        // why (an exchange that failed without a text of its own says so).
        const std::string why = !list->RespuestaError.empty()
                                    ? list->RespuestaError
                                    : "No se obtuvo del servicio la lista de solicitudes de cancelación pendientes";
        ErrorDescription = "La lista de solicitudes no se actualizó: " + why;
        if (showMessages) MsgBox(why, vbInformation, "Consultar Estado");
        return false;
    }
    auto engine = RequireQuindleLib();
    auto dl = engine->DataLayer();
    const std::string owned = std::to_string(engine->OwnedBusinessEntityID());
    long updated = 0, added = 0;
    ErrorDescription.clear();

    // Requests the service no longer lists are asked about: the host records
    // the answer the service holds (an acceptance 2, a rejection 3), and a
    // request it holds no answer of the company for is no longer pending
    // (5); an answer the host recorded stays unless the service holds
    // another. A request the service says nothing about stays as it is and
    // is named: it awaits the service's word.
    std::vector<std::pair<std::string, int32_t>> gone;
    {
        RecordsetRef rs = dl->GetRecordset(
            "SELECT UUID, ResponseStatusID FROM orgCFDIToConfirmCancellation WHERE ResponseStatusID in(1,3) AND "
            "OwnedBusinessEntityID=" + owned,
            Variant(false));
        for (; !rs->Eof(); rs->MoveNext()) {
            const std::string uuid = Str(rs->Value("UUID"));
            if (!list->Item(Variant(uuid))) gone.emplace_back(uuid, static_cast<int32_t>(engine->GetValue(rs->Value("ResponseStatusID"))));
        }
        dl->Dispose(rs);
    }
    std::vector<std::string> unanswered;
    if (!gone.empty()) {
        const std::string company = RequestsCompanyRfc(*engine, *dl);
        auto docs = std::make_shared<clsDocuments40>();
        for (const auto& [uuid, recorded] : gone) {
            const std::vector<RequestRow> rows =
                ConfirmationRequestRows(*dl, "orgCFDIToConfirmCancellation.UUID=" + SqlQuote(uuid));
            if (rows.empty()) continue;
            auto d = docs->Add(uuid);
            PrepareRequestDocument(*dl, rows.front(), company, *d);
            // An answer is dated as the service dates it; a request no
            // longer pending without one, when the host learnt it.
            std::string when = NowText();
            int32_t held = recorded;
            switch (cancel::AskHeldAnswer(*d, cancel::Profile40())) {
            case cancel::HeldAnswer::Accepted:
                held = kRequestAccepted;
                when = DateTimeText(d->RespuestaDateCancelled);
                RecordAcceptedRequest(*engine, dl, rows.front(), when);
                break;
            case cancel::HeldAnswer::Rejected:
                held = kRequestRejected;
                when = DateTimeText(d->RespuestaDateCancelled);
                break;
            case cancel::HeldAnswer::None:
                // No answer of the company is held: a request still recorded
                // pending is no longer pending (on the service's date when
                // its 72 hours ended it); an answer the host recorded from
                // the service's word (a rejection) stays.
                if (recorded == kRequestPending) held = kRequestGone;
                if (d->RespuestaDateCancelled.days != 0) when = DateTimeText(d->RespuestaDateCancelled);
                break;
            case cancel::HeldAnswer::Unknown:
                unanswered.push_back(uuid + ": " + std::string(cancel::kAwaitsServiceText) + " (" + d->RespuestaError + ")");
                continue;
            }
            if (held == recorded) continue;
            ++updated;
            HostRecord::UpdateFirst(
                dl, "SELECT ResponseStatusID, ResponseDateTime FROM orgCFDIToConfirmCancellation WHERE UUID=" + SqlQuote(uuid),
                [&](Recordset& rs) {
                    rs.SetValue("ResponseStatusID", Variant(held));
                    rs.SetValue("ResponseDateTime", Variant(when));
                });
        }
    }
    // Listed requests: new ones added, the others pending again.
    for (const auto& element : *list) {
        const std::string uuid = element->RespuestaCFDIFolioFiscal;
        RecordsetRef rs =
            dl->GetRecordset("SELECT * FROM orgCFDIToConfirmCancellation WHERE UUID=" + SqlQuote(uuid), Variant(false));
        if (rs->Eof()) {
            rs->AddNew();
            rs->SetValue("OwnedBusinessEntityID", Variant(int32_t{engine->OwnedBusinessEntityID()}));
            rs->SetValue("UUID", Variant(uuid));
            rs->SetValue("ResponseStatusID", Variant(kRequestPending));
            rs->SetValue("CreatedOn", Variant(NowText()));
            rs->SetValue("CreatedBy", Variant(int32_t{engine->UserId()}));
            rs->Update();
            ++added;
        } else if (engine->GetValue(rs->Value("ResponseStatusID")) != kRequestPending) {
            rs->SetValue("ResponseStatusID", Variant(kRequestPending));
            rs->Update();
            ++updated;
        }
        dl->Dispose(rs);
    }

    // Entries of the list that are no UUID: nothing of them was kept, each
    // named on its own line.
    const std::vector<std::string>& refused = list->RefusedEntries;
    std::string text;
    if (updated == 0 && added == 0 && unanswered.empty() && refused.empty()) {
        text = "No hubo cambios";
    } else {
        text = "Resultado:\r\n\r\n";
        if (updated == 1) text += "  1 documento actualizado\r\n";
        if (updated > 1) text += "  " + std::to_string(updated) + " documentos actualizados\r\n";
        if (added == 1) text += "  1 nuevo documento\r\n";
        if (added > 1) text += "  " + std::to_string(added) + " nuevos documentos\r\n";
        if (!unanswered.empty()) {
            text += "  " + std::to_string(unanswered.size()) +
                    (unanswered.size() == 1 ? " solicitud sin respuesta del servicio, se conserva como estaba:\r\n"
                                            : " solicitudes sin respuesta del servicio, se conservan como estaban:\r\n");
            for (const auto& line : unanswered) text += "    " + line + "\r\n";
        }
        for (const auto& line : refused) text += "  " + line + "\r\n";
    }
    // The requests whose answer the service did not give, for the caller.
    for (const auto& line : unanswered) ErrorDescription += (ErrorDescription.empty() ? "" : "\n") + line;
    for (const auto& line : refused) ErrorDescription += (ErrorDescription.empty() ? "" : "\n") + line;
    if (showMessages) MsgBox(text, vbInformation, "Consultar Estado");
    Settings().gMustRefreshList = true;
    return false;
}

int16_t clsMain::GetStatusCFDI(std::string& UUID) {
    (void)UUID;
    return 0;
}

} // namespace fiscora
