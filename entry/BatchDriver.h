#pragma once
// The batch loop every CFDI version's drivers share: the interactive driver
// (progress window, events, checkpoints), the silent driver (steps in
// `Trace`) and the multi-payment driver (one merged receipt whose outcome
// every selected payment receives), each a template over the version's
// collection. A small profile says what a version's driver does otherwise.
//
// Guarantees of every driver: a document the loader marked failed is neither
// processed nor saved (its row shows the load's message); one whose stored row
// awaits a stamp answer goes again with its stored sealed text, neither
// checked nor sealed anew (the multi-payment driver only for exactly the
// payments that text covers), or, a payment whose receipt's stamp another of
// its payments records, takes that stamp from the record (core/
// ReceiptStampRecord.h); a stamped document is never stamped again; an error
// that ends a driver clears and releases the collection and the busy flag
// (the error still reaches the caller), so the next call loads its own
// selection; each result row tells its own document's outcome.
#include "addenda/AddendaDefinitions.h"
#include "core/common/DocumentAction.h"
#include "core/common/DocumentName.h"
#include "core/common/DocumentRecord.h"
#include "core/common/SettingsHeld.h"
#include "core/common/ThreadSettings.h"
#include "core/common/modMain.h"
#include "core/output/DocumentMail.h"
#include "core/output/OwedMail.h"
#include "core/output/StampedFiles.h"
#include "core/stamp/ReceiptStampRecord.h"
#include "core/stamp/StampClaim.h"
#include "core/stamp/StampHostRows.h"
#include "core/stamp/StampSteps.h"
#include "core/stamp/StampedHere.h"
#include "core/write/AuthoritySchemas.h"
#include "entry/clsMain.h"
#include "entry/forms/frmProgress.h"
#include "platform/db/CommitTogether.h"
#include "platform/db/Sql.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/UserInterface.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fiscora::batch {

// What one version's driver does otherwise.
struct Profile {
    // Activity-log checkpoints ("Timbrar40 - "); nullptr writes none.
    const char* checkpoint = nullptr;
    // Raises eMessage and eProgress.
    bool events = true;
    // eMessage also after a refusal at the gate or a failed stamp.
    bool refusalMessages = false;
    // The "timbrado con éxito" message only for a status above 0.
    bool stampedMessageNeedsStatus = false;
    // The silent mode also skips the summary, the print-format choice and
    // the actions after stamping.
    bool silentModeQuietsAfterStamp = false;
    // Each stamping outcome is copied to clsMain.CFDStatusID/CFDRespuestaError.
    bool copyOutcomeToEntry = false;
    // An empty selection also releases a collection another operation prepared.
    bool emptySelectionReleases = false;
};

// ---- Helpers that are the same for every version (BatchDriver.cpp) ----
// Whether the activity log takes checkpoint lines, asked once per batch and
// once per document rather than once per line.
void RefreshCheckpointSwitch();
// Documents a batch seals ahead and marks as being sent in one synced
// transaction, so they share one sync before their requests go out. A
// document sealed ahead reads what it would have read in its turn: the
// batch's part is loaded already, and the checks and the seal read nothing
// that an earlier document's stamp changes. The activity log shows the
// checkpoints of a group's seals first, then each document's send.
constexpr std::size_t kMarkGroup = 16;
void Checkpoint(const char* prefix, int n);
std::string CountText(long n, const char* verb);
// The selection as the loaders take it: blanks and one trailing "," dropped.
std::string TidyIds(const std::string& ids);
// A payment receipt whose cancellation went through: the other payments
// stamped in the same receipt (same non-empty UUID) are marked cancelled.
void MarkReceiptPaymentsCancelled(int32_t financialOperationId, int16_t cancelledStatus, const std::string& uuid);
// The print format of the batch for the module of `documentId`; false when
// the user cancelled the choice. `moduleWithoutFormats` keeps a module that
// has none from being asked again.
bool ChoosePrintFormat(int32_t documentId, bool& moduleWithoutFormats);
// Whether the tidy id list names `id`.
bool SelectionHolds(const std::string& ids, int32_t id);
// Why a multi-payment selection may not be stamped because of a receipt sent
// before without an answer ("" when nothing stands in the way). The service
// may already hold that receipt's stamp, so only that receipt may go again
// (its stored sealed text), and only as the receipt of exactly the payments
// it covers: a selection that holds one of them and differs from them would
// stamp the payment a second time in a new receipt, or write the resent
// receipt's stamp onto a payment it does not cover.
std::string AwaitingReceiptRefusal(const std::string& ids);
// The payments a multi-payment receipt of the tidy selection `ids` covers:
// the selected payments the host has, the receipt's own among them.
std::vector<int32_t> ReceiptPayments(const std::string& ids);
// The one stamp the rows of `payments` all record (status 3, one UUID); ""
// when one of them records none or another.
std::string ReceiptStampOnEvery(const std::vector<int32_t>& payments);
// How a receipt of several payments is named on its line and row: `first`
// (the receipt's own payment, "Cobro Cliente P-6891") followed by the series
// and folio of each other payment of `payments` ("…, P-6892").
std::string ReceiptLabel(const std::string& first, const std::vector<int32_t>& payments, int32_t own);
// Marks each of `payments` as sent with `sealedText` and awaiting its answer
// (status 2, no UUID, no error), all in one transaction. False when the
// database refused: nothing is marked and `error` says why.
bool MarkReceiptSent(const std::vector<int32_t>& payments, const std::string& sealedText, std::string& error);

constexpr const char* kFilesCompletedText = "Timbrado anteriormente; archivos completados";
constexpr std::size_t kDocumentsLoadedAtOnce = 50;

template <class Doc>
int32_t ShownId(const Doc& d) { return d.DocumentID != 0 ? d.DocumentID : d.FinancialOperationID; }
template <class Doc>
int32_t RecordId(const Doc& d) { return d.FinancialOperationID >= 1 ? d.FinancialOperationID : d.DocumentID; }
// How every line of a batch names a document to a person: its kind and
// series-folio ("Factura B-2001", "Carta Porte T-1"), its id only when it has
// no folio ("Factura ID6083").
template <class Doc>
std::string DocumentLabel(const Doc& d, int32_t id) {
    std::string series;
    if constexpr (requires { d.Serial; }) series = Trim(d.Serial);
    else series = Trim(d.Serie);
    return DocumentName(DocumentKindName(d.DocumentType, d.DocumentTypeName()), series, d.Folio, id);
}
template <class Doc>
std::string RowKey(const Doc& d) {
    return d.FinancialOperationID >= 1 ? "FO" + std::to_string(d.FinancialOperationID)
                                       : "ID" + std::to_string(d.DocumentID);
}

template <class Docs>
using DocOf = std::remove_cvref_t<decltype(*std::declval<const Docs&>().Item(Variant()))>;
template <class Docs>
using DocList = std::vector<std::shared_ptr<DocOf<Docs>>>;

// The documents of the collection, in order (a snapshot, so a document that
// the steps remove from the collection does not move the loop).
template <class Docs>
DocList<Docs> Snapshot(const Docs& docs) {
    DocList<Docs> out;
    for (const auto& d : docs) out.push_back(d);
    return out;
}

// The loader of the selection by its kind. A collection that has no loader
// of its own for a kind goes through its `Load`, which says so.
template <class Docs>
void LoadSelection(Docs& docs, int16_t documentType, std::string& ids) {
    int16_t type = documentType;
    switch (documentType) {
    case 31:
        if constexpr (requires { docs.LoadFinancialOperations(ids); }) docs.LoadFinancialOperations(ids);
        else docs.Load(type, ids);
        break;
    case 82:
        if constexpr (requires { docs.LoadGlobalizeInvoices(ids); }) docs.LoadGlobalizeInvoices(ids);
        else docs.Load(type, ids);
        break;
    case 83:
        if constexpr (requires { docs.LoadRetentionDocuments(ids); }) docs.LoadRetentionDocuments(ids);
        else docs.Load(type, ids);
        break;
    default: docs.LoadDocuments(ids); break;
    }
}

// Clears the busy flag and releases the collection when a driver is left by
// an error, so a later call loads its selection afresh.
template <class Docs>
class BatchGuard {
public:
    explicit BatchGuard(std::shared_ptr<Docs>& collection) : collection_(collection) {}
    ~BatchGuard() {
        if (std::uncaught_exceptions() > 0) {
            if (collection_) collection_->Clear();
            collection_.reset();
            Settings().gBusy = false;
        }
    }
    BatchGuard(const BatchGuard&) = delete;
    BatchGuard& operator=(const BatchGuard&) = delete;

private:
    std::shared_ptr<Docs>& collection_;
};

// A selection of sales documents is loaded a part at a time as the batch
// goes, so what a batch holds stays the same however many documents it has.
// The ids are taken in ascending order without repeats, the order in which
// the whole selection loads at once. Any other selection, a list that is not
// plain numbers, or a collection the caller filled is taken whole as before.
std::vector<std::string> SplitSalesSelection(int16_t documentType, const std::string& ids, long& total);

template <class Docs>
class SelectionParts {
public:
    SelectionParts(Docs& docs, int16_t documentType, const std::string& ids)
        : docs_(docs), documentType_(documentType) {
        if (docs.Count() > 0) return;
        parts_ = SplitSalesSelection(documentType, ids, total_);
    }

    // Lets go of the part before and loads the next part that has any
    // document; false when none is left.
    bool LoadNext() {
        while (next_ < parts_.size()) {
            docs_.Clear();
            // A part's documents load as one step: the settings their
            // loaders and calculators read are looked at once.
            const SettingsHeld settingsOfThePart;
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
    std::shared_ptr<DocOf<Docs>> Next(DocList<Docs>& documents, Prepare prepare) {
        while (index_ >= documents.size()) {
            documents.clear();
            if (!LoadNext()) return nullptr;
            documents = prepare();
            index_ = 0;
        }
        return documents[index_++];
    }

    // Up to `n` documents of the part under way after the one `Next` gave.
    std::vector<std::shared_ptr<DocOf<Docs>>> Following(const DocList<Docs>& documents, std::size_t n) const {
        std::vector<std::shared_ptr<DocOf<Docs>>> after;
        for (std::size_t i = index_; i < documents.size() && after.size() < n; ++i) after.push_back(documents[i]);
        return after;
    }

private:
    Docs& docs_;
    int16_t documentType_;
    std::vector<std::string> parts_;
    std::size_t next_ = 0;
    std::size_t index_ = 0;
    long total_ = -1;
};

// What happened to one document, as its result row shows it.
struct Outcome {
    int image = frmProgress::kImageDone;
    std::string text;  // for a done row; failed rows show the document's error
    int32_t shownId = 0;
    std::string label;  // the row's name when not the document's own (a receipt of several payments)
    // A stamped document whose page is checked beside the road: its text,
    // told once the check's verdict is taken (`text` is empty until then).
    std::function<std::string()> toldAfterCheck;
};

// The two "nothing" actions of the interactive drivers: never saved; a
// stamped document is never stamped again, but the files a killed run did not
// finish are made.
template <class Doc>
Outcome NothingToDo(Doc& d, bool silent = false) {
    Outcome outcome;
    outcome.shownId = ShownId(d);
    // The stamp the loader read may be another row's (a payment's row under
    // the document's id, or one of two rows of its key): the rows are named,
    // nothing is settled or made of them.
    if (!HostRowsNameOneToStamp(d)) {
        outcome.image = frmProgress::kImageFailed;
        return outcome;
    }
    // A run stopped after the stamp's record left its send awaiting.
    StampClaim::SettleRecorded(StampKey::Of(d.DocumentID, d.FinancialOperationID));
    if (d.Action == kActionNadaYaEstaTimbradaLaCancelacion) {
        d.CFDStatusID = 3;
        d.RespuestaError = "El documento esta cancelado y ya fue timbrada la cancelación";
        outcome.text = d.RespuestaError;
    } else if (CompleteStampedFiles(d, silent)) {
        outcome.text = kFilesCompletedText;
    } else {
        d.CFDStatusID = -1;
        d.RespuestaError = kAlreadyStampedError;
        outcome.image = frmProgress::kImageFailed;
    }
    return outcome;
}

// The text of a stamped document's row: "Timbrado", and the files the
// document lacks (the stamp stands; the person sees what is missing).
template <class Doc>
std::string StampedRowText(Doc& d) {
    const std::string missing = MissingStampedFiles(d, false);
    std::string text = missing.empty() ? std::string("Timbrado") : "Timbrado; " + missing;
    // A complement the seal's schema check could not judge here is said so.
    text += NotCheckedHereClause(d.ComplementsNotCheckedHere);
    return text;
}

// The checks before sealing, the same on every road: the host's rows name
// one row to stamp, the document's own checks, its complement, the
// customer's mandatory addenda fields. `refused`
// is told the text of a refusal with the prefix the road shows ("Respuesta: "
// after the checks, "Respuesta:" after the addenda fields); `beforeAddenda`
// runs once the complement is in. True when the document may be sealed.
template <class Doc, class Refused, class BeforeAddenda>
bool PassesGate(Doc& d, Refused refused, BeforeAddenda beforeAddenda) {
    if (!HostRowsNameOneToStamp(d)) {
        refused("Respuesta: " + d.RespuestaError);
        return false;
    }
    std::string check = d.ValidData();
    if (!check.empty()) {
        d.CFDStatusID = -1;
        d.RespuestaError = check;
        refused("Respuesta: " + d.RespuestaError);
        return false;
    }
    if (!d.ObtieneComplemento()) return false;
    beforeAddenda();
    if (d.AddendaDefinicionID > 0) {
        check = d.CheckAddendaMandatoryFieldsOK();
        if (!check.empty()) {
            d.CFDStatusID = -1;
            d.RespuestaError = check;
            refused("Respuesta:" + d.RespuestaError);
            return false;
        }
    }
    return true;
}

// Ends a driver: the collection released, the busy flag cleared.
template <class Docs>
bool ReleaseBatch(std::shared_ptr<Docs>& slot, bool result) {
    slot.reset();
    Settings().gBusy = false;
    return result;
}

// What a document's checks and seal left: failed (its error set), going with
// a text sent before (neither checked nor sealed anew), or sealed.
struct PreparedStamp {
    bool failed = false;
    bool resending = false;
    // Sealed ahead with its batch's group: its events wait for its turn.
    bool ahead = false;
};

// A document sealed ahead with its batch's group, and the messages its
// checks and seal had for its turn.
template <class Docs>
struct SealedAhead {
    const DocOf<Docs>* doc = nullptr;
    PreparedStamp prepared;
    std::vector<std::string> messages;
};

// Seals ahead `first` and the sales documents to stamp that follow it in the
// part under way (up to kMarkGroup), each by `prepareOne(doc, messages)`, and
// marks those sealed as being sent in one synced transaction. The caller
// sends them in order under `hold`, which lets go (and unmarks) any it does
// not send. Empty when `first` has no document to stamp after it.
template <class Docs, class PrepareOne>
std::deque<SealedAhead<Docs>> SealGroupAhead(const SelectionParts<Docs>& parts, const DocList<Docs>& documents,
                                             const std::shared_ptr<DocOf<Docs>>& first,
                                             std::optional<StampClaim::Scope>& hold, PrepareOne prepareOne) {
    std::deque<SealedAhead<Docs>> ahead;
    if (first->Action != kActionTimbrar || first->FinancialOperationID > 0) return ahead;
    std::vector<std::shared_ptr<DocOf<Docs>>> group{first};
    for (const auto& next : parts.Following(documents, kMarkGroup - 1)) {
        if (next->Action != kActionTimbrar || next->FinancialOperationID > 0) break;
        group.push_back(next);
    }
    if (group.size() < 2) return ahead;
    hold.emplace();
    std::vector<StampClaim::GroupSend> sends;
    for (const auto& member : group) {
        SetCurrentDocumentID(ShownId(*member));
        SealedAhead<Docs> a;
        a.doc = member.get();
        a.prepared = prepareOne(*member, a.messages);
        a.prepared.ahead = true;
        if (!a.prepared.failed && !a.prepared.resending)
            sends.push_back({StampKey::Of(member->DocumentID, member->FinancialOperationID), member->XML});
        ahead.push_back(std::move(a));
    }
    StampClaim::MarkGroupSending(sends);
    return ahead;
}

// The interactive road of one batch: the documents' steps, their result rows
// and the stop question. Shared by the batch and the multi-payment drivers.
template <class Docs>
class InteractiveRoad {
public:
    using Doc = DocOf<Docs>;
    InteractiveRoad(clsMain& main, const Profile& profile, int32_t firstDocumentId)
        : main_(main), profile_(profile), firstDocumentId_(firstDocumentId) {}

    void Log(int n) const { Checkpoint(profile_.checkpoint, n); }
    void Message(const std::string& text) const {
        if (profile_.events && main_.eMessage) main_.eMessage(text);
    }

    // The document header: labels, progress event, one yield.
    void Header(Doc& d, long position, long total, const std::string& label = {}) {
        RefreshCheckpointSwitch();
        Log(15);
        frmProgress& window = frmProgress::Instance();
        const int32_t shown = ShownId(d);
        SetCurrentDocumentID(shown);
        const std::string name = label.empty() ? DocumentLabel(d, shown) : label;
        window.SetStatus1(name + " (" + std::to_string(position) + "/" + std::to_string(total) + ")");
        window.SetStatus2("");
        window.SetStatusBar2Value(0);
        if (profile_.events && main_.eProgress) main_.eProgress(name, position, total);
        DoEvents();
        Log(16);
    }

    // The stamping steps of one document, ending with its save. `beforeSend`
    // runs once the document is sealed, before its first request goes out
    // (the multi-payment driver marks the receipt's payments there); false
    // fails the document unsent, its error set. `afterSave` runs after the
    // save (the multi-payment hand-over).
    template <class BeforeSend, class AfterSave>
    Outcome Stamp(Doc& d, BeforeSend beforeSend, AfterSave afterSave) {
        const PreparedStamp prepared = Prepare(d, beforeSend);
        return Send(d, prepared, afterSave);
    }

    // The checks and the seal of one document; nothing goes out. With
    // `messages`, the document is sealed ahead with its batch's group: its
    // events wait there for its turn and the window is left alone.
    template <class BeforeSend>
    PreparedStamp Prepare(Doc& d, BeforeSend beforeSend, std::vector<std::string>* messages = nullptr) {
        const SettingsHeld settingsOfTheStep;
        frmProgress& window = frmProgress::Instance();
        const bool show = main_.ShowProgress && !messages;
        auto say = [&](const std::string& text) {
            if (messages)
                messages->push_back(text);
            else
                Message(text);
        };
        Log(17);
        if (show) {
            window.SetCaption("Timbrando");
            window.SetStatus2("Validando");
            window.SetStatusBar2Value(1);
        }
        // A document that did not load whole is not stamped: its row keeps
        // the load message. One sent before without an answer goes again with
        // its stored sealed text, so it is neither checked nor sealed anew (a
        // failure there would erase that state).
        PreparedStamp p;
        p.ahead = messages != nullptr;
        p.failed = d.LoadFailed;
        p.resending = !p.failed && d.AwaitsStampAnswer();
        if (!p.failed && !p.resending) {
            say("Validando Documento...");
            p.failed = !PassesGate(
                d,
                [&](const std::string& text) {
                    if (profile_.refusalMessages) say(text);
                },
                [&] {
                    Log(18);
                    Log(19);
                });
        }
        if (!p.failed && !p.resending) {
            Log(20);
            if (show) {
                window.SetStatus2("Sellando");
                window.SetStatusBar2Value(2);
            }
            Log(21);
            say("Sellando...");
            if (!d.Sellar()) p.failed = true;
            if (!p.failed && !beforeSend(d)) p.failed = true;
        }
        d.RefusedBeforeSend = p.failed && !d.LoadFailed;
        return p;
    }

    // The send of a prepared document, its answer, the actions after
    // stamping and its save. A document of a group is let go with the
    // outcome's save (the group's scope holds it until then).
    template <class AfterSave>
    Outcome Send(Doc& d, const PreparedStamp& prepared, AfterSave afterSave) {
        Outcome outcome;
        outcome.shownId = ShownId(d);
        bool stamped = false;
        // Stamped by another run since the batch loaded it: the exchange took
        // the stamp from its row and sent nothing.
        bool stampedElsewhere = false;
        std::string mailFailure;
        SendAndSave(d, prepared, afterSave, outcome, stamped, stampedElsewhere, mailFailure);
        // The outcome is committed: what is told of it reads files and makes
        // those another run left unmade, never while this run holds the
        // write lock.
        if (stampedElsewhere) {
            // Told as a document loaded stamped is: stamped before this run.
            const Outcome before = NothingToDo(d);
            outcome.image = before.image;
            outcome.text = before.text;
        } else if (stamped) {
            // What is told reads the file names' settings several times: once here.
            const SettingsHeld settingsOfTheTelling;
            // The stamp stands; a mail that did not go is owed and said so,
            // its mark with the same reason as the row (one the lock kept
            // from being written when the mail failed is written now).
            if (!mailFailure.empty() && mailFailure != output::kMailTakenElsewhere) try {
                    auto data = RequireQuindleLib()->DataLayer();
                    const CommitTogether oneMark(data->cn());
                    output::ForgetOwedMail(*data, d.DocumentID, d.FinancialOperationID, output::kMailNotTried);
                    output::MarkMailOwed(*data, d.DocumentID, d.FinancialOperationID, mailFailure);
                } catch (const std::exception&) {
                }
            auto told = [&d, mailFailure] {
                const std::string stampedText = StampedRowText(d);
                return stampedText + output::MailFailureRowText(mailFailure, stampedText);
            };
            // A page still checked beside the road is told with its verdict.
            if (output::PrintedPdfCheckOpen(Settings().gDestinationDirectory + d.GetDocumentFileName("HTML")))
                outcome.toldAfterCheck = told;
            else
                outcome.text = told();
        } else {
            outcome.image = d.CFDStatusID == -2 ? frmProgress::kImageConfirmation : frmProgress::kImageFailed;
        }
        return outcome;
    }

private:
    // The send, the answer, the actions after stamping, and the outcome's
    // save with the letting go of the document in one commit that only writes.
    template <class AfterSave>
    void SendAndSave(Doc& d, const PreparedStamp& prepared, AfterSave afterSave, Outcome& outcome, bool& stamped,
                     bool& stampedElsewhere, std::string& mailFailure) {
        const SettingsHeld settingsOfTheStep;
        // The outcome's save and the letting go of the document are one
        // commit (made after the scope below lets go).
        std::optional<CommitTogether> outcomeCommit;
        // The document's send, once the exchange takes it, stays this run's
        // through the save of its outcome.
        const StampClaim::Scope ownsTheDocument;
        ThreadSettings& s = Settings();
        frmProgress& window = frmProgress::Instance();
        const bool show = main_.ShowProgress;
        const bool quiet = profile_.silentModeQuietsAfterStamp && main_.SDKMode();
        const bool failed = prepared.failed;
        if (show && prepared.ahead) window.SetCaption("Timbrando");
        if (!failed) {
            Log(22);
            if (show) {
                window.SetStatus2("Timbrando");
                window.SetStatusBar2Value(3);
            }
            Log(23);
            Message("Timbrando documento...");
            bool answered = false;
            {
                const output::MailOwedOnRecordScope mailOwed(!quiet && s.gEmailFiles);
                answered = d.WSTimbrar();
            }
            if (!answered) {
                // A stop heard before anything left keeps the document unprocessed.
                if (d.CFDStatusID == 0 && d.RespuestaError != kStoppedUnsentText) d.CFDStatusID = -1;
                if (d.RespuestaError.empty()) d.RespuestaError = "Error al timbrar";
                if (profile_.refusalMessages) Message("Resupuesta: " + d.RespuestaError);
            } else if (!StampRecordedHere(StampKey::Of(d.DocumentID, d.FinancialOperationID))) {
                // Nothing of it is this run's: no count, no print or mail.
                stampedElsewhere = true;
            } else {
                stamped = true;
                bool runAfterProcess = true;
                Log(24);
                if (!profile_.stampedMessageNeedsStatus || d.CFDStatusID > 0)
                    Message("Documento con ID#" + std::to_string(d.DocumentID) + " timbrado con éxito!");
                ++stampedCount_;
                if (!quiet) {
                    if (show) window.SetSummary(1, CountText(stampedCount_, "timbrado"));
                    if (window.Visible()) window.BringToFront();
                }
                Log(25);
                if (!quiet && s.gPrintFormatID == 0 && !moduleWithoutFormats_) {
                    const int32_t firstId = firstDocumentId_ != 0 ? firstDocumentId_ : d.DocumentID;
                    runAfterProcess = ChoosePrintFormat(firstId, moduleWithoutFormats_);
                }
                if (!quiet && runAfterProcess) {
                    // The row names the stamped files before a mail goes out:
                    // a run that dies in the mail leaves it owed (marked before
                    // the attempt) beside files the next run finds.
                    if (s.gEmailFiles && !d.LoadFailed) d.Save();
                    d.ExecuteActionsAfterProcess();
                    mailFailure = output::TakeMailFailure();
                } else if (!quiet && s.gEmailFiles) {
                    // The actions after stamping declined: no mail is owed.
                    auto data = RequireQuindleLib()->DataLayer();
                    output::ForgetOwedMail(*data, d.DocumentID, d.FinancialOperationID, output::kMailNotTried);
                }
                Message("Respuesta: Timbrado");
            }
        }
        if (profile_.copyOutcomeToEntry) {
            main_.CFDStatusID = d.CFDStatusID;
            main_.CFDRespuestaError = d.RespuestaError;
        }
        if (show) {
            window.SetStatus2("Guardando");
            window.SetStatusBar2Value(5);
        }
        if (!d.LoadFailed) {
            outcomeCommit.emplace(RequireQuindleLib()->DataLayer()->cn());
            d.Save();
            outcome.shownId = RecordId(d);
            afterSave(d);
        }
        if (prepared.ahead) StampClaim::Release({StampKey::Of(d.DocumentID, d.FinancialOperationID)});
    }

public:
    Outcome Cancel(Doc& d) {
        Outcome outcome;
        if (main_.ShowProgress) frmProgress::Instance().SetCaption("Cancelando");
        // A 4.0 or 3.3 document asks with the entry's reason (3.2 carries none).
        if constexpr (requires { d.CFDIMotivoCancelacionID; }) {
            d.CFDIMotivoCancelacionID = main_.CFDiCancellationReasonID;
            d.CFDIFolioFiscalSustitucion = main_.CFDiCancellationReplacementFolio;
        }
        const bool accepted = d.WSCancelar();
        bool counted = true;
        if (accepted && d.CFDStatusCancelledID == 3) {
            outcome.text = "Cancelación exitosa";
            ++cancelledCount_;
        } else if (accepted && d.CFDStatusCancelledID == 4) {
            outcome.text = "Cancelación en proceso";
        } else if (!accepted && d.CFDStatusCancelledID == 6) {
            outcome.text = "No Cancelable";
            d.CFDStatusCancelledID = 0;
        } else {
            counted = false;
        }
        if (counted && main_.ShowProgress) frmProgress::Instance().SetSummary(2, CountText(cancelledCount_, "cancelado"));
        d.Save();
        outcome.shownId = RecordId(d);
        MarkReceiptPaymentsCancelled(d.FinancialOperationID, d.CFDStatusCancelledID, d.RespuestaCFDIFolioFiscal);
        // A request that awaits the service's word is no outcome, whatever
        // state the host held; nor is a document that did not load (nothing
        // was sent for it, its row keeps the load's message).
        outcome.image = (d.CFDCancelApprovalStatusID == 6 || d.CFDStatusCancelledID == -1 ||
                         d.CancellationAwaitsService || d.LoadFailed)
                            ? frmProgress::kImageFailed
                            : frmProgress::kImageDone;
        // A row tells this document's own outcome, never an earlier one's.
        if (outcome.text.empty()) outcome.text = d.RespuestaError;
        return outcome;
    }

    Outcome Nothing(Doc& d) { return NothingToDo(d); }

    // The document's result row and the stop question; false when the person asked to stop (with
    // `mayAsk` false the question waits for a later row).
    bool Row(Doc& d, Outcome outcome, long position, bool mayAsk = true) {
        if (outcome.toldAfterCheck) outcome.text = outcome.toldAfterCheck();
        if (!main_.ShowProgress) return true;
        frmProgress& window = frmProgress::Instance();
        window.SetStatusBar1Value(position);
        ProgressRow row;
        row.key = RowKey(d);
        row.text = outcome.label.empty() ? DocumentLabel(d, outcome.shownId) : outcome.label;
        row.image = outcome.image;
        row.tag = d.ResponseValue;
        row.subItem = outcome.image == frmProgress::kImageDone ? outcome.text : d.RespuestaError;
        row.toolTip = d.RespuestaError;
        window.AddRow(row);
        if (mayAsk && Settings().gStopRequest &&
            (ConsoleUserInterface::TerminationAsked() ||
             MsgBox("¿Está seguro de querer parar el proceso?", vbQuestion + vbYesNo, "Cancelar timbrado") == vbYes))
            return false;
        DoEvents();
        return true;
    }

private:
    clsMain& main_;
    const Profile& profile_;
    int32_t firstDocumentId_;
    long stampedCount_ = 0;
    long cancelledCount_ = 0;
    bool moduleWithoutFormats_ = false;
};

// Shows the window for a batch of `total` documents.
void ShowBatchWindow(long total);
// The window's end of a batch that ran to its end.
void FinishBatchWindow();

// The interactive batch driver: load (unless the collection holds documents),
// set-up checks, each document down its road, a result row each.
template <class Docs>
bool RunBatch(clsMain& m, std::shared_ptr<Docs>& slot, const Profile& profile) {
    const AddendaDefinitions::Batch definitionsOfTheBatch;
    ThreadSettings& s = Settings();
    BatchGuard<Docs> guard(slot);
    s.gBusy = true;
    bool result = false;
    s.gStopRequest = false;
    RefreshCheckpointSwitch();
    auto log = [&](int n) { Checkpoint(profile.checkpoint, n); };
    log(1);
    frmProgress::Instance().ClearRows();
    log(2);
    if (m.AllIDs.empty()) {
        if (profile.emptySelectionReleases) slot.reset();
        s.gBusy = false;
        return false;
    }
    auto finish = [&]() { return ReleaseBatch(slot, result); };
    log(3);
    log(4);
    log(5);
    if (!m.OrvanVerificarVigenciaCertificado()) return finish();
    log(6);
    if (profile.events && m.eMessage) m.eMessage("Fiscora - Cargando Documentos...");
    if (!slot) slot = std::make_shared<Docs>();
    Docs& docs = *slot;
    SelectionParts<Docs> parts(docs, m.DocumentType, m.AllIDs);
    parts.LoadNext();
    log(7);
    if (docs.Count() < 1) {
        result = true;
        return finish();
    }
    s.gPrintFormatID = 0;
    log(8);
    if (!m.CargarDatosCertificados()) return finish();
    log(9);
    m.SetDestinationDirectory();
    log(10);
    if (!m.CheckVariables("Timbrar") && !m.SDKMode()) {
        MsgBox(m.ErrorDescription, vbInformation, "Validación de Timbrado");
        return finish();
    }
    log(11);
    auto prepare = [&] {
        auto loaded = Snapshot(docs);
        for (const auto& d : loaded) {
            d->DocumentType = m.DocumentType;
            if (d->Action.empty()) d->SetAction("");
        }
        return loaded;
    };
    auto documents = prepare();
    // The print format is asked for the module of the batch's first document.
    InteractiveRoad<Docs> road(m, profile, documents.front()->DocumentID);
    log(12);
    const long total = parts.Total();
    if (m.ShowProgress) ShowBatchWindow(total);
    log(13);
    SetActionsAfterProcess(m.AllIDs);
    log(14);

    // Documents sealed ahead with their group, in the order they are sent;
    // the group's hold keeps each until its outcome is saved.
    std::deque<SealedAhead<Docs>> ahead;
    std::optional<StampClaim::Scope> groupHold;
    const auto noBeforeSend = [](auto&) { return true; };
    // A stamped document's printed page is read on a thread beside the road
    // while the road takes the next document (the reading's verdict is taken
    // in order, core/output/PrintedPdfChecks.h). Such a document's row waits:
    // it is told after the next document went its way, or as the road ends.
    // Rows keep the documents' order.
    struct Untold {
        std::shared_ptr<DocOf<Docs>> doc;
        Outcome outcome;
        long position = 0;
    };
    std::optional<Untold> untold;
    const output::PrintedPdfChecksBeside checksBeside;
    auto tell = [&](Untold& u, bool mayAsk) {
        const bool goOn = road.Row(*u.doc, std::move(u.outcome), u.position, mayAsk);
        ReleaseFinishedDocumentTexts(*u.doc);
        return goOn;
    };
    long position = 0;
    while (const auto dp = parts.Next(documents, prepare)) {
        auto& d = *dp;
        // A stop asked for stops after the document in course: its row, and
        // the question, come before the next document begins.
        if (untold) {
            DoEvents();
            if (Settings().gStopRequest) {
                const bool goOn = tell(*untold, true);
                untold.reset();
                if (!goOn) return finish();
            }
        }
        if (ahead.empty()) {
            groupHold.reset();
            ahead = SealGroupAhead(parts, documents, dp, groupHold, [&](auto& member, std::vector<std::string>& messages) {
                return road.Prepare(member, noBeforeSend, &messages);
            });
        }
        road.Header(d, ++position, total);
        Outcome outcome;
        if (!ahead.empty() && ahead.front().doc == &d) {
            const SealedAhead<Docs> a = std::move(ahead.front());
            ahead.pop_front();
            for (const auto& text : a.messages) road.Message(text);
            outcome = road.Send(d, a.prepared, [](auto&) {});
        } else if (d.Action == kActionTimbrar) {
            outcome = road.Stamp(d, noBeforeSend, [](auto&) {});
        } else if (d.Action == kActionCancelar) {
            outcome = road.Cancel(d);
        } else if (d.Action == kActionNadaYaEstaTimbradaLaCancelacion || d.Action == kActionNadaYaEstaTimbrado) {
            outcome = road.Nothing(d);
        } else {
            // An action this driver does not know: nothing was done.
            outcome.image = frmProgress::kImageFailed;
            outcome.shownId = ShownId(d);
            if (d.RespuestaError.empty()) d.RespuestaError = "Acción desconocida: '" + d.Action + "'";
        }
        Untold current{dp, std::move(outcome), position};
        if (untold) {
            const bool goOn = tell(*untold, true);
            untold.reset();
            // Asked to stop: the document that went its way meanwhile is told too.
            if (!goOn) {
                tell(current, false);
                return finish();
            }
        }
        if (current.outcome.toldAfterCheck) {
            untold = std::move(current);
            continue;
        }
        if (!tell(current, true)) return finish();
    }
    if (untold) {
        const bool goOn = tell(*untold, true);
        untold.reset();
        if (!goOn) return finish();
    }
    groupHold.reset();
    if (m.ShowProgress) FinishBatchWindow();
    docs.Clear();
    result = true;
    return finish();
}

// The silent batch driver: no window, no event, no question; the text of
// each step in `Trace`. `Action` presets the action of the documents that
// have none, but a stamped document is never stamped again.
template <class Docs>
bool RunSilentBatch(clsMain& m, std::shared_ptr<Docs>& slot, const std::string& Action) {
    const AddendaDefinitions::Batch definitionsOfTheBatch;
    ThreadSettings& s = Settings();
    BatchGuard<Docs> guard(slot);
    s.gBusy = true;
    bool result = false;
    s.gStopRequest = false;
    // The collection stays for a later call.
    if (m.AllIDs.empty()) {
        s.gBusy = false;
        return false;
    }
    auto finish = [&]() { return ReleaseBatch(slot, result); };
    m.Trace = "Cargando documentos...";
    if (!slot) slot = std::make_shared<Docs>();
    Docs& docs = *slot;
    SelectionParts<Docs> parts(docs, m.DocumentType, m.AllIDs);
    parts.LoadNext();
    if (docs.Count() < 1) {
        result = true;
        return finish();
    }
    s.gPrintFormatID = 0;
    m.Trace = "SDKCargarDatosCertificados ...";
    if (!m.SDKCargarDatosCertificados()) return finish();
    m.Trace = "SetDestinationDirectory ...";
    m.SetDestinationDirectory();
    m.Trace = "CheckVariables('Timbrar') ...";
    if (!m.CheckVariables("Timbrar") && !m.SDKMode()) {
        m.Trace = "Error al validar CheckVariables";
        return finish();
    }
    auto prepare = [&] {
        auto loaded = Snapshot(docs);
        for (const auto& d : loaded) {
            d->DocumentType = m.DocumentType;
            if (d->Action.empty() && !Action.empty())
                d->Action = (Action == kActionTimbrar && d->CFDStatusID == 3) ? kActionNadaYaEstaTimbrado : Action;
            if (d->Action.empty()) d->SetAction("");
        }
        return loaded;
    };
    auto documents = prepare();
    m.Trace = "SetActionsAfterProcess...";
    SetActionsAfterProcess(m.AllIDs);

    // The checks and the seal; with `messages`, sealed ahead with its group:
    // its steps' texts wait for its turn.
    auto prepareOne = [&](DocOf<Docs>& d, std::vector<std::string>* messages) {
        const SettingsHeld settingsOfTheStep;
        auto say = [&](const std::string& text) {
            if (messages)
                messages->push_back(text);
            else
                m.Trace = text;
        };
        PreparedStamp p;
        p.failed = d.LoadFailed;
        p.resending = !p.failed && d.AwaitsStampAnswer();
        if (p.failed) say("Respuesta: " + d.RespuestaError);
        if (!p.failed && !p.resending) {
            say("Validando Documento...");
            p.failed = !PassesGate(d, say, [] {});
        }
        if (!p.failed && !p.resending) {
            say("Sellando...");
            if (!d.SDKSellar()) p.failed = true;
        }
        d.RefusedBeforeSend = p.failed && !d.LoadFailed;
        return p;
    };
    // Documents sealed ahead with their group, in the order they are sent.
    std::deque<SealedAhead<Docs>> ahead;
    std::optional<StampClaim::Scope> groupHold;
    while (const auto dp = parts.Next(documents, prepare)) {
        auto& d = *dp;
        if (ahead.empty()) {
            groupHold.reset();
            ahead = SealGroupAhead(parts, documents, dp, groupHold,
                                   [&](auto& member, std::vector<std::string>& messages) {
                                       return prepareOne(member, &messages);
                                   });
        }
        const int32_t currentId = ShownId(d);
        SetCurrentDocumentID(currentId);
        m.Trace = DocumentLabel(d, currentId);
        if (d.Action == kActionTimbrar) {
            const SettingsHeld settingsOfTheStep;
            std::optional<CommitTogether> outcomeCommit;
            const StampClaim::Scope ownsTheDocument;
            PreparedStamp prepared;
            if (!ahead.empty() && ahead.front().doc == &d) {
                prepared = ahead.front().prepared;
                for (const auto& text : ahead.front().messages) m.Trace = text;
                ahead.pop_front();
            } else {
                prepared = prepareOne(d, nullptr);
            }
            if (!prepared.failed) {
                m.Trace = "Timbrando documento...";
                if (d.SDKWSTimbrar()) {
                    // Another run may have stamped it since the batch loaded it.
                    m.Trace = "Documento con ID#" + std::to_string(d.DocumentID) +
                              (StampRecordedHere(StampKey::Of(d.DocumentID, d.FinancialOperationID))
                                   ? " timbrado con éxito!"
                                   : " ya estaba timbrado");
                } else {
                    if (d.CFDStatusID == 0 && d.RespuestaError != kStoppedUnsentText) d.CFDStatusID = -1;
                    if (d.RespuestaError.empty()) d.RespuestaError = "Error al timbrar";
                    m.Trace = d.RespuestaError;
                }
            }
            // Told at the run's end even when the save below cannot reach the row.
            if (!StampRecordedHere(StampKey::Of(d.DocumentID, d.FinancialOperationID)) && !d.RespuestaError.empty())
                NoteStampFailureHere(StampKey::Of(d.DocumentID, d.FinancialOperationID), d.RespuestaError);
            if (!d.LoadFailed) {
                outcomeCommit.emplace(RequireQuindleLib()->DataLayer()->cn());
                d.Save();
            }
            // A document of a group is let go with its outcome's save.
            if (prepared.ahead) StampClaim::Release({StampKey::Of(d.DocumentID, d.FinancialOperationID)});
        } else if (d.Action == kActionCancelar) {
            // The document cancels with the reason and replacement it holds;
            // one that did not load is sent nothing and its trace says why.
            if (d.LoadFailed) m.Trace = "Respuesta: " + d.RespuestaError;
            if (!d.WSCancelar() && d.CFDStatusCancelledID == 6) d.CFDStatusCancelledID = 0;
            d.Save();
            MarkReceiptPaymentsCancelled(d.FinancialOperationID, d.CFDStatusCancelledID, d.RespuestaCFDIFolioFiscal);
        } else if (d.Action == kActionNadaYaEstaTimbradaLaCancelacion || d.Action == kActionNadaYaEstaTimbrado) {
            const Outcome nothing = NothingToDo(d, true);
            if (nothing.image == frmProgress::kImageFailed && IsHostRowsRefusal(d.RespuestaError)) {
                m.Trace = d.RespuestaError;
                // Told at the run's end: the rows it names keep no word of it.
                NoteStampFailureHere(StampKey::Of(d.DocumentID, d.FinancialOperationID), d.RespuestaError);
            } else if (nothing.image != frmProgress::kImageFailed && d.Action == kActionNadaYaEstaTimbrado) {
                m.Trace = nothing.text;
            }
        }
        ReleaseFinishedDocumentTexts(d);
        // A Ctrl-C or SIGTERM stops after the document in course; what its
        // group marked and did not send is let go as the driver ends.
        if (ConsoleUserInterface::InterruptPending()) {
            s.gStopRequest = true;
            return finish();
        }
    }
    groupHold.reset();
    docs.Clear();
    result = true;
    return finish();
}

// The multi-payment driver: several selected payments of one customer as one
// receipt. Refuses a selection that cannot make one receipt, asks, has the
// collection merge the receipt, takes it down the stamping road and hands
// its outcome to every other selected payment. A collection that holds no
// multi-payment loader answers that the road is not available.
template <class Docs>
bool RunPaymentsBatch(clsMain& m, std::shared_ptr<Docs>& slot, const char* checkpoint) {
    // The receipt's road: no events, no checkpoint, the silent mode read nowhere.
    static constexpr Profile profile{.checkpoint = nullptr, .events = false};
    // A version whose collection cannot merge payments yet is refused before
    // anything is asked or loaded.
    if constexpr (!requires(Docs& c, std::string& ids) { c.LoadFinancialOperationNPagos(ids); }) {
        m.ErrorDescription = "El timbrado de varios cobros en un solo CFDI no está disponible para esta versión";
        return false;
    }
    const AddendaDefinitions::Batch definitionsOfTheBatch;
    ThreadSettings& s = Settings();
    BatchGuard<Docs> guard(slot);
    s.gBusy = true;
    s.gStopRequest = false;
    auto log = [&](int n) { LogActivity(std::string(checkpoint) + std::to_string(n)); };
    log(1);
    frmProgress::Instance().ClearRows();
    log(2);
    const std::string ids = TidyIds(m.AllIDs);
    if (ids.empty()) {
        s.gBusy = false;
        return false;
    }
    auto leave = [&](bool result) { return ReleaseBatch(slot, result); };
    // A selection that cannot make one receipt is refused before anything is
    // loaded: the collection stays as it was, for the call that prepared it.
    auto refuse = [&] {
        s.gBusy = false;
        return false;
    };
    log(3);
    if (!m.OrvanVerificarVigenciaCertificado()) return leave(false);
    // The selection goes into SQL only as a list of whole numbers.
    if (!IsIdList(ids)) {
        m.ErrorDescription = "La selección de cobros no es válida: " + m.AllIDs;
        return refuse();
    }
    // The receipt's payments are this run's, all or none, before anything of
    // them is looked at: a payment another run is stamping (alone or in
    // another receipt) stops the selection, and none of them can go into
    // another receipt while this one is under way.
    const StampClaim::Scope ownsTheReceipt;
    const std::vector<int32_t> covered = ReceiptPayments(ids);
    {
        std::vector<StampKey> keys;
        for (int32_t id : covered) keys.push_back(StampKey::Of(0, id));
        if (const std::string held = StampClaim::TakeReceipt(keys); !held.empty()) {
            m.ErrorDescription = held;
            MsgBox(held, vbInformation, "Timbrado");
            return refuse();
        }
    }
    // A run stopped once the receipt's stamp was recorded on some of its
    // payments left the others awaiting the text that stamp answered: they
    // get it from the record, nothing is sent. When that finishes the
    // receipt of exactly this selection, the run is done.
    bool recordedNow = false;
    for (int32_t id : covered)
        if (RecordReceiptStampFromAnotherPayment(StampKey::Of(0, id)) == ReceiptStampFromRecord::Recorded)
            recordedNow = true;
    if (const std::string uuid = recordedNow ? ReceiptStampOnEvery(covered) : std::string(); !uuid.empty()) {
        std::string list;
        for (int32_t id : covered) list += (list.empty() ? "" : ",") + std::to_string(id);
        MsgBox("El recibo de los cobros " + list + " ya estaba timbrado (UUID " + uuid +
                   "); su timbre se registró en los cobros que esperaban la respuesta, sin enviarlo de nuevo",
               vbInformation, "Timbrado");
        s.gMustRefreshList = true;
        return leave(true);
    }
    // The receipt's record goes on every payment's one row: a payment whose
    // rows name no one row is refused before anything is sealed or sent,
    // under its own name, its rows named (whatever they say of a stamp).
    {
        std::string rows;
        for (int32_t id : covered)
            if (std::string refusal = StampHostRowsRefusal(StampKey::Of(0, id)); !refusal.empty())
                rows += (rows.empty() ? "" : "; ") + StampKey::Of(0, id).Name() + ": " + refusal;
        if (!rows.empty()) {
            m.ErrorDescription = rows;
            MsgBox(rows, vbInformation, "Timbrado");
            return refuse();
        }
    }
    auto engine = RequireQuindleLib();
    auto dl = engine->DataLayer();
    // None of the selected payments may be stamped already.
    if (engine->GetValue(engine->Dlookupvalue("FinancialOperationID", "docDocumentCFD",
                                              "CFDStatusID=3 AND FinancialOperationID in (" + ids + ")")) > 0) {
        MsgBox(ids.find(',') != std::string::npos ? "Uno o varios documentos ya han sido timbrado"
                                                  : "El documento seleccionado ya ha sido timbrado",
               vbInformation, "Timbrado");
        return refuse();
    }
    // Nor wait for the answer of a receipt other than this selection's.
    if (const std::string awaiting = AwaitingReceiptRefusal(ids); !awaiting.empty()) {
        MsgBox(awaiting, vbInformation, "Timbrado");
        return refuse();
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
            return refuse();
        }
    }
    if (MsgBox("¿Está seguro de querer timbrar los cobros seleccionados?", vbQuestion + vbYesNo, "Timbrar pagos") !=
        vbYes)
        return refuse();

    if (!slot) slot = std::make_shared<Docs>();
    Docs& docs = *slot;
    if (docs.Count() == 0) {
        std::string selection = ids;
        if constexpr (requires { docs.LoadFinancialOperationNPagos(selection); })
            docs.LoadFinancialOperationNPagos(selection);
    }
    if (docs.Count() == 0) {
        s.gMustRefreshList = true;
        return leave(true);
    }
    s.gPrintFormatID = 0;
    if (!m.CargarDatosCertificados()) return leave(false);
    m.SetDestinationDirectory();
    // A failed check is shown also in silent mode.
    if (!m.CheckVariables("Timbrar")) {
        MsgBox(m.ErrorDescription, vbInformation, "Validación de Timbrado");
        return leave(false);
    }
    auto documents = Snapshot(docs);
    for (const auto& d : documents) {
        d->DocumentType = m.DocumentType;
        if (d->Action.empty()) d->SetAction("");
    }
    // Only the first document, the merged receipt, is processed: the bar
    // counts that one receipt.
    if (m.ShowProgress) ShowBatchWindow(1);
    SetActionsAfterProcess(ids);

    auto& d = *documents.front();
    InteractiveRoad<Docs> road(m, profile, d.DocumentID);
    // The receipt is named by every payment it covers, not its first alone.
    const std::string label = ReceiptLabel(DocumentLabel(d, ShownId(d)), covered, d.FinancialOperationID);
    road.Header(d, 1, 1, label);
    Outcome outcome;
    outcome.shownId = ShownId(d);
    if (d.Action == kActionTimbrar) {
        // Every other selected payment carries the receipt's outcome, whatever
        // it was, but only a receipt of this selection hands anything over
        // (a prepared collection may hold another operation's document).
        // Before the receipt goes out, all its payments stand as sent with
        // it: a run killed while the service stamps leaves each of them
        // awaiting that receipt, never free to go into another one.
        outcome = road.Stamp(
            d,
            [&](auto& receipt) {
                if (!SelectionHolds(ids, receipt.FinancialOperationID)) return true;
                if (MarkReceiptSent(covered, receipt.XML, receipt.RespuestaError)) return true;
                receipt.CFDStatusID = -1;
                return false;
            },
            [&](auto& receipt) {
                if (!SelectionHolds(ids, receipt.FinancialOperationID)) return;
                const int32_t own = receipt.FinancialOperationID;
                for (int32_t id : covered) {
                    if (id == own) continue;
                    receipt.FinancialOperationID = id;
                    receipt.Save();
                    if (receipt.CFDStatusID != 3) continue;
                    // Only once its row holds the stamp does the payment stop
                    // awaiting the receipt's answer (a save that did not go
                    // through leaves it to the next run, which finds the
                    // stamp on the receipt's other payments).
                    if (!ReceiptStampOnEvery({id}).empty()) {
                        StampClaim::Settle(StampKey::Of(0, id), true);
                        if (StampRecordedHere(StampKey::Of(0, own))) NoteStampRecordedHere(StampKey::Of(0, id));
                        if (StampMadeByOwnRequest(StampKey::Of(0, own))) NoteStampMadeByOwnRequest(StampKey::Of(0, id));
                    }
                    StampStep("record");
                }
            });
    } else if (d.Action == kActionNadaYaEstaTimbradaLaCancelacion || d.Action == kActionNadaYaEstaTimbrado) {
        outcome = road.Nothing(d);
    }
    outcome.label = label;
    if (!road.Row(d, outcome, 1)) return leave(false);
    ReleaseFinishedDocumentTexts(d);
    if (m.ShowProgress) FinishBatchWindow();
    docs.Clear();
    s.gMustRefreshList = true;
    return leave(true);
}

} // namespace fiscora::batch
