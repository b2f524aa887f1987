// The stamping entry and the 4.0 batch drivers (interactive and silent).
#include "entry/clsMain.h"

#include "addenda/AddendaDefinitions.h"
#include "cfdi_v40/clsDocument40.h"
#include "cfdi_v40/clsDocuments40.h"
#include "core/DocumentAction.h"
#include "core/DocumentRecord.h"
#include "core/StampedFiles.h"
#include "core/SealCall.h"
#include "core/modMain.h"
#include "entry/forms/frmDocumentType.h"
#include "entry/forms/frmProgress.h"
#include "platform/db/Sql.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/UserInterface.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace fiscora {

namespace {
constexpr long kNotAvailable = vberr::ObjectErrorBase + 0x1721;

// The driver's checkpoints ask whether the log takes lines once per batch
// and once per document, not once per line.
thread_local bool gCheckpointLogOn = true;
void StampingCheckpointSwitch() { gCheckpointLogOn = ActivityLogTakesLines(); }
void StampingCheckpoint(int n) {
    if (gCheckpointLogOn) LogActivity("Timbrar40 - " + std::to_string(n));
}

// Clears the busy flag and releases the collection when a driver is left by
// an error, so a later call loads its selection afresh.
class BatchGuard {
public:
    explicit BatchGuard(std::shared_ptr<clsDocuments40>& collection) : collection_(collection) {}
    ~BatchGuard() {
        if (std::uncaught_exceptions() > 0) {
            if (collection_) collection_->Clear();
            collection_.reset();
            Settings().gBusy = false;
        }
    }

private:
    std::shared_ptr<clsDocuments40>& collection_;
};

// The documents of the collection, in order (a snapshot, so a document that
// the steps remove from the collection does not move the loop).
std::vector<std::shared_ptr<clsDocument40>> Snapshot(const clsDocuments40& docs) {
    std::vector<std::shared_ptr<clsDocument40>> out;
    for (const auto& d : docs) out.push_back(d);
    return out;
}

void LoadSelection(clsDocuments40& docs, int16_t documentType, std::string& ids) {
    switch (documentType) {
    case 31: docs.LoadFinancialOperations(ids); break;
    case 82: docs.LoadGlobalizeInvoices(ids); break;
    case 83: docs.LoadRetentionDocuments(ids); break;
    default: docs.LoadDocuments(ids); break;
    }
}

// A selection of sales documents is loaded a part at a time as the batch
// goes, so what a batch holds stays the same however many documents it has.
// The ids are taken in ascending order without repeats, the order in which
// the whole selection loads at once. Any other selection, a list that is not
// plain numbers, or a collection the caller filled is taken whole as before.
constexpr std::size_t kDocumentsLoadedAtOnce = 50;

class SelectionParts {
public:
    SelectionParts(clsDocuments40& docs, int16_t documentType, const std::string& ids)
        : docs_(docs), documentType_(documentType) {
        if (docs.Count() > 0) return;
        std::vector<long long> numbers;
        const bool sales = documentType != 31 && documentType != 82 && documentType != 83;
        for (std::size_t start = 0; sales && IsIdList(ids) && start <= ids.size();) {
            std::size_t comma = ids.find(',', start);
            if (comma == std::string::npos) comma = ids.size();
            std::string item = ids.substr(start, comma - start);
            while (!item.empty() && item.front() == ' ') item.erase(0, 1);
            while (!item.empty() && item.back() == ' ') item.pop_back();
            if (item.empty() || item.size() > 12 || item.find_first_not_of("0123456789") != std::string::npos) {
                numbers.clear();
                break;
            }
            numbers.push_back(std::stoll(item));
            start = comma + 1;
        }
        std::sort(numbers.begin(), numbers.end());
        numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
        if (numbers.size() <= kDocumentsLoadedAtOnce) {
            parts_.push_back(ids);
            return;
        }
        for (std::size_t i = 0; i < numbers.size(); i += kDocumentsLoadedAtOnce) {
            std::string part;
            for (std::size_t j = i; j < std::min(numbers.size(), i + kDocumentsLoadedAtOnce); ++j)
                part += (part.empty() ? "" : ",") + std::to_string(numbers[j]);
            parts_.push_back(std::move(part));
        }
        total_ = static_cast<long>(numbers.size());
    }

    // Lets go of the part before and loads the next part that has any
    // document; false when none is left.
    bool LoadNext() {
        while (next_ < parts_.size()) {
            docs_.Clear();
            LoadSelection(docs_, documentType_, parts_[next_++]);
            if (docs_.Count() > 0) return true;
        }
        return false;
    }
    // The documents of the batch: the ids of a selection loaded in parts,
    // else the collection's.
    long Total() const { return total_ >= 0 ? total_ : docs_.Count(); }

    // The next document of `documents` (the part under way, as `prepare`
    // made it), loading the next part when this one is done; null at the end.
    template <class Prepare>
    std::shared_ptr<clsDocument40> Next(std::vector<std::shared_ptr<clsDocument40>>& documents, Prepare prepare) {
        while (index_ >= documents.size()) {
            documents.clear();
            if (!LoadNext()) return nullptr;
            documents = prepare();
            index_ = 0;
        }
        return documents[index_++];
    }

private:
    clsDocuments40& docs_;
    int16_t documentType_;
    std::vector<std::string> parts_;
    std::size_t next_ = 0;
    std::size_t index_ = 0;
    long total_ = -1;
};

int32_t ShownId(const clsDocument40& d) { return d.DocumentID != 0 ? d.DocumentID : d.FinancialOperationID; }
int32_t RecordId(const clsDocument40& d) { return d.FinancialOperationID >= 1 ? d.FinancialOperationID : d.DocumentID; }
std::string RowKey(const clsDocument40& d) {
    return d.FinancialOperationID >= 1 ? "FO" + std::to_string(d.FinancialOperationID)
                                       : "ID" + std::to_string(d.DocumentID);
}

// A payment receipt whose cancellation went through: the other payments
// stamped in the same receipt (same UUID) are marked cancelled too.
void MarkReceiptPaymentsCancelled(const clsDocument40& d) {
    if (d.FinancialOperationID < 1 || d.CFDStatusCancelledID != 3) return;
    auto dl = RequireQuindleLib()->DataLayer();
    auto rs = dl->GetRecordset("select FinancialOperationID from docDocumentCFD where CFDIFolioFiscal=" +
                               SqlQuote(d.RespuestaCFDIFolioFiscal) + " and CFDCancelledStatusID<>3");
    std::vector<int32_t> others;
    for (; !rs->Eof(); rs->MoveNext()) others.push_back(CLng(rs->Value("FinancialOperationID")));
    dl->Dispose(rs);
    const std::string now = Format(Variant(Now()), "YYYY-MM-DD HH:NN:SS");
    for (int32_t id : others) {
        dl->ExecuteNonQuery("UPDATE docDocumentCFD set CFDCancelledStatusID=3 where FinancialOperationID = " +
                            std::to_string(id));
        dl->ExecuteNonQuery("UPDATE docFinancialOperation set CancelledOn=" + SqlQuote(now) +
                            " where FinancialOperationID = " + std::to_string(id));
    }
}

std::string CountText(long n, const char* verb) {
    const bool plural = n > 1;
    return std::to_string(n) + " documento" + (plural ? "s" : "") + " " + verb + (plural ? "s" : "");
}

// What happened to one document, as its result row shows it.
// A stamped document whose missing files a later run made.
constexpr const char* kFilesCompletedText = "Timbrado anteriormente; archivos completados";

struct Outcome {
    int image = frmProgress::kImageDone;
    std::string text;  // for a done row; failed rows show the document's error
};

// Outcome of the stamping steps: done only when the document was stamped.
Outcome StampOutcome(const clsDocument40& d, bool stamped) {
    Outcome o;
    if (stamped) {
        o.text = "Timbrado";
        return o;
    }
    o.image = d.CFDStatusID == -2 ? frmProgress::kImageConfirmation : frmProgress::kImageFailed;
    return o;
}
} // namespace

std::shared_ptr<clsDocuments40> clsMain::Documents40() {
    if (!documents40_) documents40_ = std::make_shared<clsDocuments40>();
    return documents40_;
}

bool clsMain::Timbrar33() {
    RaiseError(kNotAvailable, "El timbrado de CFDI 3.3 no está disponible en esta versión; configure \"CFDIAnexo20\" "
                              "con \"4.0\"");
}

bool clsMain::Timbrar(const std::string& Action) {
    // Errors end the driver and give False; their text stays for the caller.
    try {
        DeleteActivityLog();
    } catch (const ComError&) {
    }
    try {
        auto engine = RequireQuindleLib();
        const std::string version = Str(engine->GetDefaultValue("CFDIAnexo20"));
        if (version == "3.3") return Action == "TIMBRAR" ? Timbrar33() : Timbrar40();
        if (Str(engine->GetDefaultValue("CFDIAnexo20")) == "4.0") return Timbrar40();
        ErrorDescription = "La versión de CFDI configurada en \"CFDIAnexo20\" ('" + version + "') no se puede timbrar";
        return false;
    } catch (const ComError& e) {
        ErrorDescription = e.Description();
    } catch (const std::exception& e) {
        ErrorDescription = e.what();
    }
    Settings().gBusy = false;
    return false;
}

bool clsMain::Timbrar40() {
    const AddendaDefinitions::Batch definitionsOfTheBatch;
    ThreadSettings& s = Settings();
    BatchGuard guard(documents40_);
    s.gBusy = true;
    bool result = false;
    s.gStopRequest = false;
    StampingCheckpointSwitch();
    StampingCheckpoint(1);
    frmProgress& window = frmProgress::Instance();
    window.ClearRows();
    StampingCheckpoint(2);
    if (AllIDs.empty()) {
        s.gBusy = false;
        return false;
    }
    auto finish = [&]() {
        documents40_.reset();
        Settings().gBusy = false;
        return result;
    };
    auto message = [this](const std::string& text) {
        if (eMessage) eMessage(text);
    };
    StampingCheckpoint(3);
    StampingCheckpoint(4);
    StampingCheckpoint(5);
    if (!OrvanVerificarVigenciaCertificado()) return finish();
    StampingCheckpoint(6);
    message("Fiscora - Cargando Documentos...");
    auto docs = Documents40();
    SelectionParts parts(*docs, DocumentType, AllIDs);
    parts.LoadNext();
    StampingCheckpoint(7);
    if (docs->Count() < 1) {
        result = true;
        return finish();
    }
    s.gPrintFormatID = 0;
    StampingCheckpoint(8);
    if (!CargarDatosCertificados()) return finish();
    StampingCheckpoint(9);
    SetDestinationDirectory();
    StampingCheckpoint(10);
    if (!CheckVariables("Timbrar") && !SDKMode()) {
        MsgBox(ErrorDescription, vbInformation, "Validación de Timbrado");
        return finish();
    }
    StampingCheckpoint(11);
    auto prepare = [&] {
        auto loaded = Snapshot(*docs);
        for (const auto& d : loaded) {
            d->DocumentType = DocumentType;
            if (d->Action.empty()) d->SetAction("");
        }
        return loaded;
    };
    auto documents = prepare();
    // The print format is asked for the module of the batch's first document.
    const int32_t firstDocumentId = documents.front()->DocumentID;
    StampingCheckpoint(12);
    const long total = parts.Total();
    if (ShowProgress) {
        window.SetStatusBar1(total, 0);
        window.SetStatus1("Preparando...");
        window.SetStatusBar2(4, 0);
        window.SetStatus2("");
        window.Show();
        window.BringToFront();
        DoEvents();
    }
    StampingCheckpoint(13);
    SetActionsAfterProcess(AllIDs);
    StampingCheckpoint(14);

    long position = 0, stampedCount = 0, cancelledCount = 0;
    bool moduleWithoutFormats = false;
    while (const auto dp = parts.Next(documents, prepare)) {
        clsDocument40& d = *dp;
        StampingCheckpointSwitch();
        StampingCheckpoint(15);
        ++position;
        int32_t currentId = ShownId(d);
        SetCurrentDocumentID(currentId);
        const std::string name = d.DocumentTypeName() + " ID" + std::to_string(currentId);
        window.SetStatus1(name + " (" + std::to_string(position) + "/" + std::to_string(total) + ")");
        window.SetStatus2("");
        window.SetStatusBar2Value(0);
        if (eProgress) eProgress(name, position, total);
        DoEvents();
        StampingCheckpoint(16);

        Outcome outcome;
        if (d.Action == kActionTimbrar) {
            StampingCheckpoint(17);
            bool stamped = false;
            if (ShowProgress) {
                window.SetCaption("Timbrando");
                window.SetStatus2("Validando");
                window.SetStatusBar2Value(1);
            }
            // A document that did not load whole is not stamped: its row
            // keeps the load message. One sent before without an answer goes
            // again with its stored sealed text, so it is neither checked nor
            // sealed anew (a failure there would erase that state).
            bool failed = d.LoadFailed;
            const bool resending = !failed && d.AwaitsStampAnswer();
            std::string check;
            if (!failed && !resending) {
                message("Validando Documento...");
                check = d.ValidData();
                if (!check.empty()) {
                    d.CFDStatusID = -1;
                    d.RespuestaError = check;
                    failed = true;
                }
            }
            if (!failed && !resending && !d.ObtieneComplemento()) failed = true;
            if (!failed && !resending) {
                StampingCheckpoint(18);
                StampingCheckpoint(19);
                if (d.AddendaDefinicionID > 0) {
                    check = d.CheckAddendaMandatoryFieldsOK();
                    if (!check.empty()) {
                        d.CFDStatusID = -1;
                        d.RespuestaError = check;
                        failed = true;
                    }
                }
            }
            if (!failed && !resending) {
                StampingCheckpoint(20);
                if (ShowProgress) {
                    window.SetStatus2("Sellando");
                    window.SetStatusBar2Value(2);
                }
                StampingCheckpoint(21);
                message("Sellando...");
                if (!d.Sellar()) failed = true;
            }
            if (!failed) {
                StampingCheckpoint(22);
                if (ShowProgress) {
                    window.SetStatus2("Timbrando");
                    window.SetStatusBar2Value(3);
                }
                StampingCheckpoint(23);
                message("Timbrando documento...");
                if (!d.WSTimbrar()) {
                    if (d.CFDStatusID == 0) d.CFDStatusID = -1;
                    if (d.RespuestaError.empty()) d.RespuestaError = "Error al timbrar";
                } else {
                    stamped = true;
                    bool runAfterProcess = true;
                    StampingCheckpoint(24);
                    if (d.CFDStatusID > 0)
                        message("Documento con ID#" + std::to_string(d.DocumentID) + " timbrado con éxito!");
                    ++stampedCount;
                    if (!SDKMode()) {
                        if (ShowProgress) window.SetSummary(1, CountText(stampedCount, "timbrado"));
                        if (window.Visible()) window.BringToFront();
                    }
                    StampingCheckpoint(25);
                    if (!SDKMode() && s.gPrintFormatID == 0 && !moduleWithoutFormats) {
                        // The print format of the batch, chosen once.
                        auto engine = RequireQuindleLib();
                        const int32_t firstId = firstDocumentId != 0 ? firstDocumentId : d.DocumentID;
                        const int32_t module = CLng(engine->Dlookupvalue("ModuleID", "docDocument",
                                                                         "DocumentID=" + std::to_string(firstId)));
                        const std::string criteria = "ModuleID=" + std::to_string(module);
                        const int32_t formats = CLng(
                            engine->Dlookupvalue("Count(PrintFormatID) as NbrDocs", "engModulePrintFormat", criteria));
                        // A module without print formats is not asked again in this batch.
                        if (formats == 0) moduleWithoutFormats = true;
                        if (formats == 1) {
                            s.gPrintFormatID = CLng(engine->Dlookupvalue("PrintFormatID", "engModulePrintFormat", criteria));
                        } else if (formats > 1) {
                            frmDocumentType choice;
                            choice.ModuleID = module;
                            choice.Show();
                            if (choice.Cancelled)
                                runAfterProcess = false;
                            else
                                s.gPrintFormatID = choice.PrintFormatID;
                        }
                    }
                    if (!SDKMode() && runAfterProcess) d.ExecuteActionsAfterProcess();
                    message("Respuesta: Timbrado");
                }
            }
            CFDStatusID = d.CFDStatusID;
            CFDRespuestaError = d.RespuestaError;
            if (ShowProgress) {
                window.SetStatus2("Guardando");
                window.SetStatusBar2Value(5);
            }
            if (!d.LoadFailed) d.Save();
            currentId = RecordId(d);
            outcome = StampOutcome(d, stamped);
        } else if (d.Action == kActionCancelar) {
            if (ShowProgress) window.SetCaption("Cancelando");
            d.CFDIMotivoCancelacionID = CFDiCancellationReasonID;
            d.CFDIFolioFiscalSustitucion = CFDiCancellationReplacementFolio;
            const bool accepted = d.WSCancelar();
            bool counted = true;
            if (accepted && d.CFDStatusCancelledID == 3) {
                outcome.text = "Cancelación exitosa";
                ++cancelledCount;
            } else if (accepted && d.CFDStatusCancelledID == 4) {
                outcome.text = "Cancelación en proceso";
            } else if (!accepted && d.CFDStatusCancelledID == 6) {
                outcome.text = "No Cancelable";
                d.CFDStatusCancelledID = 0;
            } else {
                counted = false;
            }
            if (counted && ShowProgress) window.SetSummary(2, CountText(cancelledCount, "cancelado"));
            d.Save();
            currentId = RecordId(d);
            MarkReceiptPaymentsCancelled(d);
            outcome.image = (d.CFDCancelApprovalStatusID == 6 || d.CFDStatusCancelledID == -1)
                                ? frmProgress::kImageFailed
                                : frmProgress::kImageDone;
            // A row tells this document's own outcome, never an earlier one's.
            if (outcome.text.empty()) outcome.text = d.RespuestaError;
        } else if (d.Action == kActionNadaYaEstaTimbradaLaCancelacion) {
            d.CFDStatusID = 3;
            d.RespuestaError = "El documento esta cancelado y ya fue timbrada la cancelación";
            outcome.text = d.RespuestaError;
        } else if (d.Action == kActionNadaYaEstaTimbrado) {
            // Never stamped again; the files a killed run did not finish are made.
            if (CompleteStampedFiles(d, false)) {
                outcome.text = kFilesCompletedText;
            } else {
                d.CFDStatusID = -1;
                d.RespuestaError = "El Documento ya fue timbrado anteriormente";
                outcome.image = frmProgress::kImageFailed;
            }
        } else {
            // An action this driver does not know: nothing was done.
            outcome.image = frmProgress::kImageFailed;
            if (d.RespuestaError.empty()) d.RespuestaError = "Acción desconocida: '" + d.Action + "'";
        }

        if (ShowProgress) {
            window.SetStatusBar1Value(position);
            ProgressRow row;
            row.key = RowKey(d);
            row.text = d.DocumentTypeName() + " ID" + std::to_string(currentId);
            row.image = outcome.image;
            row.tag = d.ResponseValue;
            row.subItem = outcome.image == frmProgress::kImageDone ? outcome.text : d.RespuestaError;
            row.toolTip = d.RespuestaError;
            window.AddRow(row);
            if (s.gStopRequest &&
                MsgBox("¿Esta seguro de querer parar el proceso?", vbQuestion + vbYesNo, "Cancelar timbrado") == vbYes)
                return finish();
            DoEvents();
        }
        if (!keepFinishedDocumentTexts_) ReleaseFinishedDocumentTexts(d);
    }
    if (ShowProgress) {
        window.SetStatus1("Terminado");
        window.SetStatus2("");
        window.SetStatusBar2Value(0);
        window.ShowEndButtons();
        window.BringToFront();
    }
    docs->Clear();
    result = true;
    return finish();
}

bool clsMain::SDKTimbrar40(const std::string& Action) {
    const AddendaDefinitions::Batch definitionsOfTheBatch;
    ThreadSettings& s = Settings();
    BatchGuard guard(documents40_);
    s.gBusy = true;
    bool result = false;
    s.gStopRequest = false;
    if (AllIDs.empty()) {
        s.gBusy = false;
        return false;
    }
    auto finish = [&]() {
        documents40_.reset();
        Settings().gBusy = false;
        return result;
    };
    Trace = "Cargando documentos...";
    auto docs = Documents40();
    SelectionParts parts(*docs, DocumentType, AllIDs);
    parts.LoadNext();
    if (docs->Count() < 1) {
        result = true;
        return finish();
    }
    s.gPrintFormatID = 0;
    Trace = "SDKCargarDatosCertificados ...";
    if (!SDKCargarDatosCertificados()) return finish();
    Trace = "SetDestinationDirectory ...";
    SetDestinationDirectory();
    Trace = "CheckVariables('Timbrar') ...";
    if (!CheckVariables("Timbrar") && !SDKMode()) {
        Trace = "Error al validar CheckVariables";
        return finish();
    }
    auto prepare = [&] {
        auto loaded = Snapshot(*docs);
        for (const auto& d : loaded) {
            d->DocumentType = DocumentType;
            if (d->Action.empty() && !Action.empty()) {
                // The preset never stamps a document a second time.
                d->Action = (Action == kActionTimbrar && d->CFDStatusID == 3) ? kActionNadaYaEstaTimbrado : Action;
            }
            if (d->Action.empty()) d->SetAction("");
        }
        return loaded;
    };
    auto documents = prepare();
    Trace = "SetActionsAfterProcess...";
    SetActionsAfterProcess(AllIDs);

    while (const auto dp = parts.Next(documents, prepare)) {
        clsDocument40& d = *dp;
        const int32_t currentId = ShownId(d);
        SetCurrentDocumentID(currentId);
        Trace = d.DocumentTypeName() + " ID" + std::to_string(currentId);
        if (d.Action == kActionTimbrar) {
            // Same rules as the interactive driver: a document that did not
            // load is left alone, one awaiting an answer is sent again as stored.
            bool failed = d.LoadFailed;
            const bool resending = !failed && d.AwaitsStampAnswer();
            if (failed) Trace = "Respuesta: " + d.RespuestaError;
            std::string check;
            if (!failed && !resending) {
                Trace = "Validando Documento...";
                check = d.ValidData();
                if (!check.empty()) {
                    d.CFDStatusID = -1;
                    d.RespuestaError = check;
                    Trace = "Respuesta: " + d.RespuestaError;
                    failed = true;
                }
            }
            if (!failed && !resending && !d.ObtieneComplemento()) failed = true;
            if (!failed && !resending && d.AddendaDefinicionID > 0) {
                check = d.CheckAddendaMandatoryFieldsOK();
                if (!check.empty()) {
                    d.CFDStatusID = -1;
                    d.RespuestaError = check;
                    Trace = "Respuesta:" + d.RespuestaError;
                    failed = true;
                }
            }
            if (!failed && !resending) {
                Trace = "Sellando...";
                if (!d.SDKSellar()) failed = true;
            }
            if (!failed) {
                Trace = "Timbrando documento...";
                if (d.SDKWSTimbrar()) {
                    Trace = "Documento con ID#" + std::to_string(d.DocumentID) + " timbrado con éxito!";
                } else {
                    if (d.CFDStatusID == 0) d.CFDStatusID = -1;
                    if (d.RespuestaError.empty()) d.RespuestaError = "Error al timbrar";
                    Trace = d.RespuestaError;
                }
            }
            if (!d.LoadFailed) d.Save();
        } else if (d.Action == kActionCancelar) {
            // The document cancels with the reason and replacement it holds.
            if (!d.WSCancelar() && d.CFDStatusCancelledID == 6) d.CFDStatusCancelledID = 0;
            d.Save();
            MarkReceiptPaymentsCancelled(d);
        } else if (d.Action == kActionNadaYaEstaTimbradaLaCancelacion) {
            d.CFDStatusID = 3;
            d.RespuestaError = "El documento esta cancelado y ya fue timbrada la cancelación";
        } else if (d.Action == kActionNadaYaEstaTimbrado) {
            if (CompleteStampedFiles(d, true)) {
                Trace = kFilesCompletedText;
            } else {
                d.CFDStatusID = -1;
                d.RespuestaError = "El Documento ya fue timbrado anteriormente";
            }
        }
        ReleaseFinishedDocumentTexts(d);
    }
    docs->Clear();
    result = true;
    return finish();
}

} // namespace fiscora
