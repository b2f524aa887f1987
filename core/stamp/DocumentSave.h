#pragma once
// What the documents' `Save` of every CFDI version share: the write rules of
// the docDocumentCFD columns, the date texts, the zero-UUID replacement of
// payment receipts and the payment links in docDocumentPayment kept in line
// with the CFDI outcome.
#include "core/common/BatchLookups.h"
#include "core/common/DatabaseLockText.h"
#include "core/common/DocumentParties.h"
#include "core/common/RunSecrets.h"
#include "core/common/ThreadSettings.h"
#include "core/stamp/StampClaim.h"
#include "core/stamp/StampHostRows.h"
#include "platform/db/Recordset.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"
#include "platform/runtime/Variant.h"

#include <exception>

#include <cstdint>
#include <map>
#include <string>

namespace fiscora {

class IHostEngine;

namespace save {

// "YYYY-MM-DD HH:NN:SS".
std::string DateText(DateValue d);
// The text, or Null for "".
Variant NullForEmpty(const std::string& text);

inline constexpr const char* kZeroUuid = "00000000-0000-0000-0000-000000000000";
// "00000000" and the rest of a new GUID (upper case), in the UUID layout.
std::string ZeroUuidReplacement();

// The column rules of a CFDI row being written.
class CfdRow {
public:
    explicit CfdRow(Recordset& rs) : rs_(rs) {}
    // Written on every call.
    void Always(const std::string& column, const Variant& value);
    // Written when the row is new or holds another value: a key left as it
    // stands is not named in the row's UPDATE, so the host's triggers on a
    // row moving to another record are not compiled into the stamp's writes.
    void WhenChanged(const std::string& column, const Variant& value);
    // Written only when the text is not empty.
    void WhenGiven(const std::string& column, const std::string& text);
    // Written only while the stored value is Null or ""; then the text or Null.
    void WhileEmpty(const std::string& column, const std::string& text);
    // Written when the stored text (Null as "") differs or is empty; then the text or Null.
    void WhenDifferent(const std::string& column, const std::string& text);
    // Whether the row holds a stamp other than `uuid` (compared without
    // regard to case).
    bool HoldsAnotherStamp(const std::string& uuid) const {
        if (!Has("CFDIFolioFiscal")) return false;
        const std::string stored = Trim(Stored("CFDIFolioFiscal"));
        return !stored.empty() && UCase(stored) != UCase(Trim(uuid));
    }
    // Whether the row has the column (compared without regard to case): an
    // older host database lacks some, and those are skipped.
    bool Has(const std::string& column) const;
    // Written only when the row has the column.
    void WhenPresent(const std::string& column, const Variant& value) {
        if (Has(column)) Always(column, value);
    }
    // Whether the row already holds a stamp recorded as a version other than
    // `version`.
    bool StampedAsAnotherVersion(const std::string& version) const {
        if (!Has("Anexo20Ver") || !Has("CFDIFolioFiscal")) return false;
        const std::string stored = Stored("Anexo20Ver");
        return !stored.empty() && stored != version && !Stored("CFDIFolioFiscal").empty();
    }

private:
    std::string Stored(const std::string& column) const;
    Recordset& rs_;
};

// The deletion reason written on the applications of a cancelled document.
inline constexpr const char* kPaymentDeletedReason =
    "Fiscora.clsDocument33.Save Desasoci\xC3\xB3n por cancelaci\xC3\xB3n de documento";

struct PaymentLinks {
    int32_t documentId = 0;
    int32_t financialOperationId = 0;  // > 0: a payment receipt
    int16_t cfdStatusId = 0;
    int16_t cfdStatusCancelledId = 0;
    // docDocumentPayment row id -> partiality number the stamped receipt
    // carries, for rows the host left at 0.
    std::map<int32_t, int16_t> partialities;
    // 3.2: a cancelled receipt only refreshes the paid state; a stamped one
    // marks no applications.
    bool cancelledPaymentOnlyRefreshes = false;
};

// A cancelled document's applications are marked deleted and the paid state
// of each document concerned refreshed; a cancelled payment receipt releases
// the applications that carry its id; a stamped receipt whose record carries
// a DocumentID marks the applications of the documents it pays; a stamped
// receipt writes the partiality numbers it carries where the host has none.
// Errors reach the caller.
void SavePaymentLinks(IHostEngine& engine, const PaymentLinks& links);

// What differs between the versions' saves.
struct SaveProfile {
    // The version written to Anexo20Ver.
    const char* version = "4.0";
    // On the document road a save other than the record of this run's stamp
    // writes the version only while the column is empty (4.0: a document
    // first stamped as 3.3 keeps its version); the record of a stamp always
    // writes the version stamped.
    bool versionWhileEmptyOnDocumentRoad = false;
    // A payment receipt answered with the zero UUID stores a fresh one (4.0).
    bool replaceZeroUuid = false;
    // The payment road's RFC column: the object's receiver RFC (3.3) or the
    // lookup of its business entity (4.0).
    bool paymentRfcFromReceiver = false;
    // 3.2: the host's document row carries the outcome too (date, series and
    // folio, and the status columns a host database has), with its
    // cancellation date as the service gave it (seconds included); the
    // document road writes the CFDI row's status columns only where the row
    // has them; there is no place of issue nor approval status, the request's
    // date is the service's where it gave one, and a cancellation in process
    // is stored as it stands.
    bool hostRowCarriesOutcome = false;
    // 3.2: a cancelled payment receipt only refreshes the paid state of the
    // documents it paid (no AltID release) and a stamped one marks nothing.
    bool cancelledPaymentOnlyRefreshes = false;
};

// The values of the cancellation mark on the host's own row, in `on` and
// `by`: a confirmed cancellation (`cancelledOn` not zero) gives its date as
// `mask` writes it and the user; otherwise a row without a date gets Null
// and `clearedBy`. False when the row keeps what it holds (a date it holds
// stays: a cancellation in process or one the host recorded).
bool CancellationMarkValues(IHostEngine& engine, Recordset& rs, DateValue cancelledOn, const Variant& clearedBy,
                            const char* mask, Variant& on, Variant& by);
// A date the host stored (a date, or a text that reads as one); zero otherwise.
DateValue StoredDate(const Variant& value);

// The cancellation mark on the host's own row (docDocument or
// docFinancialOperation): a confirmed cancellation writes its date and the
// user; otherwise a row without a date gets Null and `clearedBy` (Null for a
// document, 0 for a payment), and a date the row holds (a cancellation in
// process or one the host recorded) stays.
void WriteCancellationMark(IHostEngine& engine, Recordset& rs, DateValue cancelledOn, const Variant& clearedBy);

// The text the CFDI row keeps for the cancellation: a failure's, or why the
// request awaits the service's word (a state the host held then stays).
template <class Doc>
std::string CancellationErrorText(const Doc& d) {
    if (d.RespuestaError.empty()) return {};
    if (d.CFDStatusCancelledID == -1) return d.RespuestaError;
    if constexpr (requires { d.CancellationAwaitsService; }) {
        if (d.CancellationAwaitsService) return d.RespuestaError;
    }
    return {};
}

// Whether an approval status goes with the cancellation state a run
// recorded: a cancellation (1 without acceptance, 3 accepted, 4 by the
// receiver's time) or a request in process (2). The rows whose save writes
// no approval otherwise (a payment receipt's, a 3.2 document's) take it
// then, so a rejection recorded before never stays over a cancellation.
inline bool ApprovalGoesWithState(int16_t cancelledState, int16_t approval) {
    return (cancelledState == 3 && (approval == 1 || approval == 3 || approval == 4)) ||
           (cancelledState == 4 && approval == 2);
}

// The 3.2 host document row: the cancellation mark (to the second; the
// service's date, else the date the document was loaded with), the issue
// date when the service gave one, series and folio (when the document knows
// them), and the status columns the host database has.
template <class Doc>
void WriteHostRowOutcome32(IHostEngine& engine, Recordset& rs, Doc& d) {
    CfdRow row(rs);
    DateValue cancelledOn = d.RespuestaDateCancelled;
    if (cancelledOn.days == 0) cancelledOn = StoredDate(d.CancelledOn);
    Variant on, by;
    if (CancellationMarkValues(engine, rs, cancelledOn, Variant::Null(), "yyyy-mm-dd hh:nn:ss", on, by)) {
        row.Always("CancelledOn", on);
        row.Always("CancelledBy", by);
    }
    if (d.RespuestaDateDocument.days != 0) row.Always("DateDocument", Variant(d.RespuestaDateDocument));
    // The host's columns are NOT NULL: an empty series stays empty. A
    // document that knows no folio (a ready text handed over without series
    // or folio) leaves the host's as they are: it has none to record.
    if (!d.Serial.empty() || !d.Folio.empty()) {
        row.Always("FolioPrefix", Variant(d.Serial));
        row.Always("Folio", Variant(d.Folio));
    }
    const std::string statusError =
        (!d.RespuestaError.empty() && d.CFDStatusID == -1) ? d.RespuestaError : std::string();
    const std::string cancelError = CancellationErrorText(d);
    row.WhenPresent("CFDDocumentID", Variant(d.DocumentCFDID));
    row.WhenPresent("CFDStatusID", Variant(int32_t{d.CFDStatusID}));
    row.WhenPresent("CFDStatusError", NullForEmpty(statusError));
    row.WhenPresent("MustBeSynchronized", Variant(int32_t{-1}));
    if (row.Has("CFDStatusCancelledID"))
        row.Always("CFDStatusCancelledID", Variant(int32_t{d.CFDStatusCancelledID}));
    else
        row.WhenPresent("CFDCancelledStatusID", Variant(int32_t{d.CFDStatusCancelledID}));
    row.WhenPresent("CFDCancelStatusError", NullForEmpty(cancelError));
    rs.Update();
}


// The save of a document refused before anything of it left (its checks or
// its seal): the CFDI row gets the failure's status and words alone (a new
// row its keys too), and no column that claims a CFDI (no stored text,
// version, seal, chain or stamp); a 3.2 host row its status columns alone. A
// row that records a stamp keeps it whole. Errors reach the caller.
template <class Doc>
void SaveRefusalBeforeSend(Doc& d, const SaveProfile& profile) {
    const bool payment = d.FinancialOperationID > 0;
    auto engine = RequireQuindleLib();
    auto data = engine->DataLayer();
    const std::string statusError = (!d.RespuestaError.empty() && d.CFDStatusID < 0) ? d.RespuestaError : "";
    RecordsetRef rs = data->GetRecordset(
        payment ? "SELECT * FROM docDocumentCFD WHERE FinancialOperationID=" + std::to_string(d.FinancialOperationID)
                : "SELECT * FROM docDocumentCFD WHERE DocumentID=" + std::to_string(d.DocumentID),
        Variant(false));
    const bool newRow = rs->Eof();
    const bool keepsStamp = !newRow && !rs->Value("CFDStatusID").IsNull() && CLng(rs->Value("CFDStatusID")) == 3 &&
                            !Trim(Str(rs->Value("CFDIFolioFiscal"))).empty();
    if (!keepsStamp) {
        if (newRow) rs->AddNew();
        CfdRow row(*rs);
        row.WhenChanged("DocumentID", Variant(int32_t{payment ? 0 : d.DocumentID}));
        row.WhenChanged("FinancialOperationID", Variant(int32_t{payment ? d.FinancialOperationID : 0}));
        row.WhenPresent("CFDStatusID", Variant(int32_t{d.CFDStatusID}));
        row.WhenPresent("CFDStatusError", NullForEmpty(statusError));
        rs->Update();
    }
    if (payment)
        rs->Close();
    else
        data->Dispose(rs);
    if (keepsStamp || payment || !profile.hostRowCarriesOutcome) return;
    RecordsetRef host =
        data->GetRecordset("SELECT * FROM docDocument WHERE DocumentID=" + std::to_string(d.DocumentID), Variant(false));
    if (!host->Eof()) {
        CfdRow row(*host);
        row.WhenPresent("CFDStatusID", Variant(int32_t{d.CFDStatusID}));
        row.WhenPresent("CFDStatusError", NullForEmpty(statusError));
        host->Update();
    }
    data->Dispose(host);
}

// While above zero on this thread, a save's error reaches its caller instead
// of being shown: the stamp's record is one whole, which the caller undoes
// and names when any part of it is refused.
inline thread_local int tSaveErrorsReachCaller = 0;

// `Save` of a 3.3 or 4.0 document: the cancellation mark on the host's own
// row, the document's CFDI row in docDocumentCFD by the column rules, then
// the payment links. A record with neither id writes nothing (it would take
// the row of every payment receipt, DocumentID 0). The 4.0-only columns are
// written by a document class that has their fields. Errors are shown
// ("Guardando documento"); rows already updated stay.
template <class Doc>
void SaveDocumentOutcome(Doc& d, const SaveProfile& profile) {
    try {
        // A document its loader could not build whole has no outcome of its
        // own to write: its rows stay as they were (its error is told on its
        // line), whichever road took it.
        if (d.LoadFailed) return;
        // Nor does one its cancellation refused before anything of it left.
        if constexpr (requires { d.CancellationRefused; })
            if (d.CancellationRefused) return;
        const bool payment = d.FinancialOperationID > 0;
        if (!payment && d.DocumentID == 0) return;
        // Another run owns the document's send (or took it over since): its
        // outcome is that run's to write, and this run has none.
        const StampKey key = StampKey::Of(d.DocumentID, d.FinancialOperationID);
        if (!StampClaim::StillOwns(key)) return;
        // Rows that name no one row of this record (two of its key, or
        // another record's row under its id) are the host's to mend: a save
        // that brings no stamp nor cancellation of it (a refusal, a failure,
        // a text that awaits its answer) writes none of them, nor re-keys
        // another record's row to this one.
        if (d.CFDStatusID != 3 && !StampHostRowsRefusal(key).empty()) return;
        if constexpr (requires { d.RefusedBeforeSend; }) {
            if (d.RefusedBeforeSend && d.CFDStatusID != 3) {
                SaveRefusalBeforeSend(d, profile);
                return;
            }
        }
        auto engine = RequireQuindleLib();
        auto data = engine->DataLayer();

        // ---- The host's own row ----
        if (!payment) {
            RecordsetRef rs = data->GetRecordset("SELECT * FROM docDocument WHERE DocumentID=" +
                                                     std::to_string(d.DocumentID),
                                                 Variant(false));
            if (!rs->Eof()) {
                d.businessEntityID = CLng(rs->Value("BusinessEntityID"));
                if constexpr (requires { d.Serial; d.CancelledOn; }) {
                    if (profile.hostRowCarriesOutcome)
                        WriteHostRowOutcome32(*engine, *rs, d);
                    else
                        WriteCancellationMark(*engine, *rs, d.RespuestaDateCancelled, Variant::Null());
                } else {
                    WriteCancellationMark(*engine, *rs, d.RespuestaDateCancelled, Variant::Null());
                }
            }
            data->Dispose(rs);
        } else {
            RecordsetRef rs = data->GetRecordset("SELECT * FROM docFinancialOperation WHERE FinancialOperationID=" +
                                                     std::to_string(d.FinancialOperationID),
                                                 Variant(false));
            if (!rs->Eof()) WriteCancellationMark(*engine, *rs, d.RespuestaDateCancelled, Variant(int32_t{0}));
            rs->Close();
        }

        // ---- The CFDI row ----
        RecordsetRef rs = data->GetRecordset(
            payment ? "SELECT * FROM docDocumentCFD WHERE FinancialOperationID=" + std::to_string(d.FinancialOperationID)
                    : "SELECT * FROM docDocumentCFD WHERE DocumentID=" + std::to_string(d.DocumentID),
            Variant(false));
        const bool newRow = rs->Eof();
        if (newRow) rs->AddNew();
        CfdRow row(*rs);
        const Variant rfc = payment && profile.paymentRfcFromReceiver ? Variant(ReceiverRfcOf(d))
                                    : BatchLookups::DLookup(*engine, "OfficialNumber", "orgBusinessEntityMainInfo",
                                                            "BusinessEntityID=" + std::to_string(d.businessEntityID));
        const std::string statusError =
            (!d.RespuestaError.empty() && d.CFDStatusID < 0) ? d.RespuestaError : std::string();
        const std::string cancelError = CancellationErrorText(d);
        // The record of the stamp this run has just had: the row says the
        // version stamped, whatever a pending row said before (the UUID's
        // claim on the row, made in the same transaction, is that stamp's).
        const bool recordsStamp = d.CFDStatusID == 3 && StampClaim::RecordingStampOf(key) &&
                                  !row.HoldsAnotherStamp(d.RespuestaCFDIFolioFiscal);
        // A row stamped as another version (a 3.3 receipt cancelled after the
        // host moved to 4.0) keeps that version and its stamped CFDI: this
        // version's loader rebuilt an unsealed text of its own.
        const bool stampedAsAnotherVersion = !recordsStamp && row.StampedAsAnotherVersion(profile.version);
        // A stamp the row records is never turned back by a save that carries
        // none (a run that did not make it, or that failed after another run
        // recorded it): its status, error and stamped text stay.
        const bool keepsStamp = !newRow && d.CFDStatusID != 3 && !rs->Value("CFDStatusID").IsNull() &&
                                CLng(rs->Value("CFDStatusID")) == 3 &&
                                !Trim(Str(rs->Value("CFDIFolioFiscal"))).empty();
        row.WhenChanged("DocumentID", Variant(int32_t{payment ? 0 : d.DocumentID}));
        row.WhenChanged("FinancialOperationID", Variant(int32_t{payment ? d.FinancialOperationID : 0}));
        if (!stampedAsAnotherVersion) {
            if (!payment && profile.versionWhileEmptyOnDocumentRoad && !recordsStamp)
                row.WhileEmpty("Anexo20Ver", profile.version);
            else
                row.Always("Anexo20Ver", Variant(std::string(profile.version)));
        }
        if (!payment && profile.hostRowCarriesOutcome) {
            // An older host database lacks some of these columns.
            row.WhenPresent("CFDDocumentID", Variant(d.DocumentCFDID));
            if (!stampedAsAnotherVersion && !keepsStamp) row.WhenPresent("CFDFileXML", NullForEmpty(d.CFDFileXML));
            if (!keepsStamp) {
                row.WhenPresent("CFDStatusID", Variant(int32_t{d.CFDStatusID}));
                row.WhenPresent("CFDStatusError", NullForEmpty(statusError));
            }
            if (row.Has("CFDStatusCancelledID"))
                row.Always("CFDStatusCancelledID", Variant(int32_t{d.CFDStatusCancelledID}));
            else
                row.WhenPresent("CFDCancelledStatusID", Variant(int32_t{d.CFDStatusCancelledID}));
            row.WhenPresent("CFDCancelStatusError", NullForEmpty(cancelError));
            row.WhenPresent("TipoComprobanteID", Variant(int32_t{1}));
            if (row.Has("RFC")) row.Always("RFC", rfc);
        } else {
            row.Always("CFDDocumentID", Variant(d.DocumentCFDID));
            if (!stampedAsAnotherVersion && !keepsStamp) row.Always("CFDFileXML", NullForEmpty(d.CFDFileXML));
            if (!keepsStamp) {
                row.Always("CFDStatusID", Variant(int32_t{d.CFDStatusID}));
                row.Always("CFDStatusError", NullForEmpty(statusError));
            }
            // A document's cancellation in process (4) is stored as 0 (3.3,
            // 4.0); a receipt's stays 4.
            row.Always("CFDCancelledStatusID",
                       Variant(int32_t{!payment && !profile.hostRowCarriesOutcome && d.CFDStatusCancelledID == 4
                                           ? int16_t{0}
                                           : d.CFDStatusCancelledID}));
            row.Always("CFDCancelStatusError", NullForEmpty(cancelError));
            row.Always("TipoComprobanteID", Variant(int32_t{1}));
            row.Always("RFC", rfc);
        }
        row.WhenGiven("CFDSello", d.RespuestaCFDSello);
        row.WhenGiven("CFDCadenaOriginal", payment ? d.RespuestaCFDICadenaOriginal : d.RespuestaCFDCadenaOriginal);
        row.WhenGiven("CFDCertificado", d.RespuestaCFDCertificado);
        row.WhileEmpty("CFDAprobacion", d.RespuestaCFDAprobacion);
        if (payment && profile.replaceZeroUuid && d.RespuestaCFDIFolioFiscal == kZeroUuid)
            row.Always("CFDIFolioFiscal", Variant(ZeroUuidReplacement()));
        else
            row.WhileEmpty("CFDIFolioFiscal", d.RespuestaCFDIFolioFiscal);
        row.WhileEmpty("CFDIFechaCertificacion", d.RespuestaCFDIFechaCertificacion);
        row.WhileEmpty("CFDINumSerieCertificadoSAT", d.RespuestaCFDINumSerieCertificadoSAT);
        row.WhileEmpty("CFDINumSerieCertificadoEmisor", d.RespuestaCFDINumSerieCertificadoEmisor);
        row.WhileEmpty("CFDISelloDigitalSAT", d.RespuestaCFDISelloDigitalSAT);
        row.WhileEmpty("CFDISelloDigitalEmisor", d.RespuestaCFDISelloDigitalEmisor);
        row.WhenDifferent("CFDICadenaOriginalCFDI", d.RespuestaCFDICadenaOriginal);
        row.WhileEmpty("CFDITimbreImage", d.RespuestaCFDITimbreImage);
        row.WhenGiven("CFDIFechaExpedicion", d.RespuestaCFDIFechaExpedicion);
        row.Always("PAC", Variant(int32_t{d.PAC}));
        if constexpr (requires { d.CFDCancelRequestedOn; d.CFDCancelApprovalStatusID; }) {
            // A receipt stores the place of issue as it stands ("" stays "").
            row.Always("LugarExpedicion", payment ? Variant(d.LugarExpedicion) : NullForEmpty(d.LugarExpedicion));
            // The request's date is the service's date of the request the
            // document holds (a new request after a rejection brings its
            // own); a receipt's too, which carries one only where this run
            // had the service's word.
            if (d.CFDCancelRequestedOn.days != 0)
                row.Always("CFDCancelRequestedOn", Variant(DateText(d.CFDCancelRequestedOn)));
            // The loader read it as the row held it, and a run that did not
            // get the service's word writes back what it read.
            if (!payment || ApprovalGoesWithState(d.CFDStatusCancelledID, d.CFDCancelApprovalStatusID))
                row.Always("CFDCancelApprovalStatusID", Variant(int32_t{d.CFDCancelApprovalStatusID}));
        } else if constexpr (requires { d.CFDCancelRequestedOn; }) {
            // 3.2: the service's date of a request it took (in process, or
            // cancelled on it); a run without the service's word writes none.
            if (d.CFDCancelRequestedOn.days != 0)
                row.WhenPresent("CFDCancelRequestedOn", Variant(DateText(d.CFDCancelRequestedOn)));
            if constexpr (requires { d.CancellationApprovalHeld; })
                if (ApprovalGoesWithState(d.CFDStatusCancelledID, d.CancellationApprovalHeld))
                    row.WhenPresent("CFDCancelApprovalStatusID", Variant(int32_t{d.CancellationApprovalHeld}));
        }
        if constexpr (requires {
                          d.CFDIExportacion;
                          d.CFDIMotivoCancelacionID;
                          d.CFDIFolioFiscalSustitucion;
                          d.RespuestaCCPQRImage;
                          d.RespuestaCCPFolioFiscal;
                      }) {
            row.Always("ExportID", NullForEmpty(d.CFDIExportacion));
            row.WhileEmpty("CCPQRImage", d.RespuestaCCPQRImage);
            row.WhileEmpty("CCPFolioFiscal", d.RespuestaCCPFolioFiscal);
        }
        // The reason and replacing UUID the service holds (4.0 and 3.3), once
        // it said them; never the run's own choice, whatever the outcome.
        if constexpr (requires {
                          d.CancellationReasonHeld;
                          d.CFDIMotivoCancelacionID;
                          d.CFDIFolioFiscalSustitucion;
                      }) {
            if (d.CancellationReasonHeld) {
                row.Always("CFDiCancellationReasonID", NullForEmpty(d.CFDIMotivoCancelacionID));
                row.Always("CFDiCancellationReplacementFolio", NullForEmpty(d.CFDIFolioFiscalSustitucion));
            }
        }
        rs->Update();
        if (payment)
            rs->Close();
        else
            data->Dispose(rs);

        // ---- Payment links ----
        PaymentLinks links;
        links.documentId = d.DocumentID;
        links.financialOperationId = d.FinancialOperationID;
        links.cfdStatusId = d.CFDStatusID;
        links.cfdStatusCancelledId = d.CFDStatusCancelledID;
        links.cancelledPaymentOnlyRefreshes = profile.cancelledPaymentOnlyRefreshes;
        if constexpr (requires { d.PartialitiesToStore; }) links.partialities = d.PartialitiesToStore;
        SavePaymentLinks(*engine, links);
    } catch (const ComError& e) {
        if (tSaveErrorsReachCaller > 0) throw;
        MsgBox(NamedDatabaseError(e.Description()), vbInformation, "Guardando documento");
    } catch (const std::exception& e) {
        if (tSaveErrorsReachCaller > 0) throw;
        MsgBox(e.what(), vbInformation, "Guardando documento");
    }
}

} // namespace save
} // namespace fiscora
