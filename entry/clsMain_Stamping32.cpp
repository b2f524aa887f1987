// The 3.2 batch driver over the 3.2 collection. It keeps the 3.2 step order
// (print format before the documents, the complement before the checks, the
// XML reader's own check) and shares the batch helpers of entry/BatchDriver.h:
// checkpoints, the window's set-up and end, the print-format choice, the row
// key and the count texts.
#include "entry/clsMain.h"

#include "cfdi_v32/XMLDocument.h"
#include "cfdi_v32/clsDocument.h"
#include "cfdi_v32/clsDocuments.h"
#include "core/common/DocumentAction.h"
#include "core/common/modMain.h"
#include "core/output/OwedMail.h"
#include "core/stamp/StampClaim.h"
#include "core/stamp/StampedHere.h"
#include "entry/BatchDriver.h"
#include "entry/CancelRestamp.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/UserInterface.h"

#include <exception>

namespace fiscora {

namespace {
constexpr const char* kCheckpoint32 = "Timbrar32 - ";

int32_t Shown32(const clsDocument& d) { return d.FinancialOperationID >= 1 ? d.FinancialOperationID : d.DocumentID; }

// One document down its action; the text its row shows when it did not fail.
std::string Process32Document(clsMain& m, clsDocument& d, long& stamped, long& cancelled) {
    frmProgress& window = frmProgress::Instance();
    const bool show = m.ShowProgress;
    if (d.Action == kActionTimbrar) {
        if (show) {
            window.SetCaption("Timbrando");
            window.SetStatus2("Validando");
            window.SetStatusBar2Value(1);
        }
        // A document the loader could not build is neither sealed, sent nor
        // saved: its row keeps the load's message.
        if (d.LoadFailed) return {};
        // The document's send, once taken, stays this run's through its save.
        const StampClaim::Scope ownsTheDocument;
        // One sent before without an answer goes again with its stored sealed
        // text: it is neither checked nor sealed anew (a check that fails now
        // would write over the state of a text the service may have stamped).
        const bool resending = d.AwaitsStampAnswer();
        bool ok = resending || (HostRowsNameOneToStamp(d) && d.ObtieneComplemento());
        if (ok && !resending) {
            std::string error = d.ValidData();
            if (error.empty()) error = d.XMLDocument()->ValidData();
            if (error.empty()) error = d.CheckAddendaMandatoryFieldsOK();
            if (!error.empty()) {
                d.CFDStatusID = -1;
                d.RespuestaError = error;
                ok = false;
            }
        }
        if (ok && !resending) {
            if (show) {
                window.SetStatus2("Sellando");
                window.SetStatusBar2Value(2);
            }
            ok = d.Sellar();
        }
        d.RefusedBeforeSend = !ok && !resending;
        if (ok) {
            if (show) {
                window.SetStatus2("Timbrando");
                window.SetStatusBar2Value(3);
            }
            const output::MailOwedOnRecordScope mailOwed(Settings().gEmailFiles);
            ok = d.WSTimbrar();
        }
        std::string text;
        // Stamped by another run since the batch loaded it: the exchange took
        // the stamp from its row and sent nothing; no count, print or mail of it.
        const bool stampedElsewhere = ok && !StampRecordedHere(StampKey::Of(d.DocumentID, d.FinancialOperationID));
        if (ok && !stampedElsewhere) {
            text = batch::StampedRowText(d);
            ++stamped;
            if (show) window.SetSummary(1, batch::CountText(stamped, "timbrado"));
            if (window.Visible()) window.BringToFront();
            d.ExecuteActionsAfterProcess();
            text += output::MailFailureRowText(output::TakeMailFailure(), text);
        }
        if (show) {
            window.SetStatus2("Guardando");
            window.SetStatusBar2Value(5);
        }
        d.Save();
        if (stampedElsewhere) return batch::NothingToDo(d).text;
        return text;
    }
    if (d.Action == kActionCancelar) {
        if (show) window.SetCaption("Cancelando");
        // A document the loader could not build is never cancelled from its
        // half-read data: the exchange sends nothing and the save writes
        // nothing for it (cancel::LoadedWhole, the shared save), its row
        // keeps the load's message.
        std::string text;
        if (d.WSCancelar()) {
            text = "Cancelación exitosa";
            ++cancelled;
            if (show) window.SetSummary(2, batch::CountText(cancelled, "cancelado"));
        } else if (d.CFDStatusCancelledID == 4 && !d.CancellationAwaitsService) {
            // Neither done nor failed: the row says so, never a blank "done".
            text = "Cancelación en proceso";
        }
        // The loader rebuilt the text unsealed: the stored stamped CFDI stays.
        const std::string stored = cancelrestamp::StoredStampedXml(d);
        if (!stored.empty()) d.CFDFileXML = stored;
        d.Save();
        return text;
    }
    // A stamped document is never stamped again, but the files a killed run
    // did not finish are made, as on the other versions' roads.
    if (d.Action == kActionNadaYaEstaTimbradaLaCancelacion || d.Action == kActionNadaYaEstaTimbrado)
        return batch::NothingToDo(d).text;
    return {};
}

// The result row of one document: each row tells its own document's outcome.
void Row32(clsDocument& d, const std::string& doneText, long position) {
    frmProgress& window = frmProgress::Instance();
    window.SetStatusBar1Value(position);
    const int16_t status = d.Action == kActionCancelar ? d.CFDStatusCancelledID : d.CFDStatusID;
    // A request that awaits the service's word is no outcome, whatever state
    // the host held: a cancellation's, or a stamp's text sent without an
    // answer (status 2, its row saying what it awaits). A stamp that did not
    // come (a document left as it was, status 0) is no outcome either.
    const bool failed = status == -1 || d.LoadFailed || (d.Action == kActionCancelar && d.CancellationAwaitsService) ||
                        (d.Action == kActionTimbrar && (status == 2 || status == 0));
    ProgressRow row;
    row.key = batch::RowKey(d);
    row.text = batch::DocumentLabel(d, Shown32(d));
    row.image = failed ? frmProgress::kImageFailed : frmProgress::kImageDone;
    row.subItem = failed || doneText.empty() ? d.RespuestaError : doneText;
    row.toolTip = d.RespuestaError;
    window.AddRow(row);
}

void RemoveFinished32(clsDocuments& docs, const std::shared_ptr<clsDocument>& done) {
    const auto present = docs.NewEnum();
    for (std::size_t i = 0; i < present.size(); ++i)
        if (present[i] == done) {
            docs.Remove(Variant(static_cast<int32_t>(i + 1)));
            return;
        }
}
} // namespace

std::shared_ptr<clsDocuments> clsMain::Documents32() {
    if (!documents32_) documents32_ = std::make_shared<clsDocuments>();
    return documents32_;
}

bool clsMain::Timbrar32() {
    ThreadSettings& s = Settings();
    auto log = [](int n) { batch::Checkpoint(kCheckpoint32, n); };
    bool result = false;
    auto finish = [&]() { return batch::ReleaseBatch(documents32_, result); };
    // The template engine's definition rows are read once for the whole batch,
    // as in the other versions' drivers, not again for every document.
    const AddendaDefinitions::Batch definitionsOfTheBatch;
    try {
        s.gBusy = true;
        s.gStopRequest = false;
        batch::RefreshCheckpointSwitch();
        log(1);
        frmProgress::Instance().ClearRows();
        log(2);
        if (AllIDs.empty()) {
            s.gBusy = false;
            return false;
        }
        log(3);
        log(4);
        log(5);
        if (!OrvanVerificarVigenciaCertificado()) return finish();
        log(6);
        clsDocuments& docs = *Documents32();
        if (docs.Count() == 0) {
            int16_t type = DocumentType;
            std::string ids = AllIDs;
            docs.Load(type, ids, Variant(static_cast<int32_t>(SoftwareType())), true);
        }
        log(7);
        if (docs.Count() < 1) {
            result = true;
            return finish();
        }
        log(8);
        if (!CargarDatosCertificados()) return finish();
        SetDestinationDirectory();
        log(9);
        if ((SoftwareType() == 9 || SoftwareType() == 10) && !CheckVariables("Timbrar")) {
            MsgBox(ErrorDescription, vbInformation, "Validación de Timbrado");
            return finish();
        }
        log(10);
        const auto documents = docs.NewEnum();
        for (const auto& d : documents) {
            d->DocumentType = DocumentType;
            if (d->Action.empty()) d->SetAction("");
        }
        log(11);
        if (!documents.empty() && documents.front()->Action == kActionTimbrar && SoftwareType() == 10) {
            // A module without print formats makes the batch's format 0.
            s.gPrintFormatID = 0;
            bool noFormats = false;
            if (!batch::ChoosePrintFormat(documents.front()->DocumentID, noFormats)) return finish();
        }
        log(12);
        const long total = docs.Count();
        if (ShowProgress) batch::ShowBatchWindow(total);
        log(13);
        SetActionsAfterProcess(AllIDs);
        log(14);
        long position = 0, stamped = 0, cancelled = 0;
        frmProgress& window = frmProgress::Instance();
        for (const auto& dp : documents) {
            clsDocument& d = *dp;
            ++position;
            window.SetStatus1(batch::DocumentLabel(d, d.DocumentID) + " (" +
                              std::to_string(position) + "/" + std::to_string(total) + ")");
            window.SetStatus2("");
            window.SetStatusBar2Value(0);
            DoEvents();
            const std::string text = Process32Document(*this, d, stamped, cancelled);
            // A finished document leaves the kept collection, so a retry after
            // an error never seals or sends it again.
            RemoveFinished32(docs, dp);
            if (!ShowProgress) continue;
            Row32(d, text, position);
            if (s.gStopRequest) {
                if (MsgBox("¿Está seguro de querer parar el proceso?", vbQuestion + vbYesNo, "Cancelar timbrado") ==
                    vbYes)
                    return finish();
                s.gStopRequest = false;
            }
            DoEvents();
        }
        if (ShowProgress) batch::FinishBatchWindow();
        docs.Clear();
        result = true;
        return finish();
    } catch (const ComError& e) {
        ErrorDescription = e.Description();
    } catch (const std::exception& e) {
        ErrorDescription = e.what();
    }
    s.gBusy = false;
    MsgBox(ErrorDescription, vbInformation, "TIMBRAR");
    return false;
}

} // namespace fiscora

namespace fiscora {

void clsMain::CargarXMLPorTimbrar(const std::string& RutaXML, int32_t DocumentID, const std::string& NombreArchivoDestino) {
    // Without a host document the stamp would be saved into a row that is
    // no document's (every payment's row has DocumentID 0).
    if (DocumentID <= 0)
        RaiseError(5, "El documento del XML por timbrar no es válido: " + std::to_string(DocumentID),
                   "CargarXMLPorTimbrar");
    auto docs = Documents32();
    auto d = docs->Add("IDNew");
    d->XML = RutaXML;
    d->XMLDocument()->LoadXML(d->XML);
    // The XML's own Conceptos are the document's lines: the pre-stamping
    // check counts them, so a ready XML with lines is stamped and one
    // without is refused as any other document without lines.
    d->SetDocumentItems(d->XMLDocument()->Lines());
    d->DocumentID = DocumentID;
    // The host document's stored status and stamp: one already stamped is
    // never stamped again.
    clsDocuments::LoadStoredCfd(*RequireQuindleLib(), *d);
    d->Referencia = std::to_string(CFDIBusinessEntityID()) + "." + std::to_string(DocumentType) + "." +
                    std::to_string(DocumentID);
    if (!NombreArchivoDestino.empty()) {
        d->NombreArchivoDestino = NombreArchivoDestino;
    } else {
        // "ID" and the host id stand for an empty series and folio, so two
        // ready XML of the same parties do not share a name.
        const std::string serialFolio =
            d->Serial.empty() && d->Folio.empty() ? "ID" + std::to_string(DocumentID) : d->Serial + d->Folio;
        d->NombreArchivoDestino =
            d->RFCEmisor() + "_" + std::to_string(DocumentType) + "_CFDi-" + serialFolio + "_" + d->RFCReceptor();
    }
}

} // namespace fiscora
