/*
 * Runs a question loop on the thread's single window object: Show reads the reasons, restores the
 * earlier choice and asks until Accept agrees, the user dismisses it or the attempts run out. A
 * request to search for a replacing document also uses up an attempt. selected_ is an index into
 * options_, so both are reset at each showing. The public fields hold an accepted answer only
 * while Cancelled is false.
 */
#include "entry/forms/frmCFDiCancellationReason.h"

#include "core/common/ThreadSettings.h"
#include "entry/forms/frmCFDIsParaSustitucion.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Variant.h"

#include <memory>

namespace fiscora {

namespace {
thread_local std::unique_ptr<frmCFDiCancellationReason> tReasonWindow;
// Each warning asks again; a user who keeps answering wrongly is taken as
// having dismissed the window.
constexpr int kMaxAttempts = 20;
} // namespace

frmCFDiCancellationReason& frmCFDiCancellationReason::Instance() {
    if (!tReasonWindow) tReasonWindow = std::make_unique<frmCFDiCancellationReason>();
    return *tReasonWindow;
}

void frmCFDiCancellationReason::Unload() {
    if (tReasonWindow) tReasonWindow->txtUUID.clear();
}

void frmCFDiCancellationReason::Show() {
    // Set before anything can fail, so a dismissal, the last attempt or an error in the query all
    // leave the window cancelled.
    Cancelled = true;
    txtUUID.clear();
    options_.clear();
    auto dl = RequireQuindleLib()->DataLayer();
    RecordsetRef rs = dl->GetRecordset(
        MultipleCFDIsToCancel
            ? "SELECT ID, Value FROM [vwcboCFDiCancellationReason] WHERE ID <> '01' ORDER BY CboOrder"
            : "SELECT ID, Value FROM [vwcboCFDiCancellationReason] ORDER BY CboOrder");
    for (; !rs->Eof(); rs->MoveNext())
        options_.push_back(CancellationReasonOption{Str(rs->Value("ID")), Str(rs->Value("Value"))});
    // The reason chosen last is preselected; before the first use none is:
    // a default would be "01", the one reason that needs a replacing UUID.
    selected_ = -1;
    // SelectEntry makes selected_ non-negative, which ends the loop at the first match. If "01"
    // was kept and the query now leaves it out, no entry has that code: selected_ stays -1 and
    // CancellationReasonID is not touched.
    if (!options_.empty() && !CancellationReasonID.empty()) {
        auto engine = RequireQuindleLib();
        const double wanted = engine->GetValue(Variant(CancellationReasonID));
        for (size_t i = 0; i < options_.size() && selected_ < 0; ++i)
            if (engine->GetValue(Variant(options_[i].code)) == wanted) SelectEntry(static_cast<int>(i));
    }
    dl->Dispose(rs);

    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const CancellationReasonAnswer answer =
            CurrentUI().AskCancellationReason(CancellationReasonPrompt{options_, selected_, txtUUID});
        if (answer.cancelled) return;
        if (answer.searchReplacement) {
            // The user may have changed the reason since the prompt was drawn, so the answer's
            // reason is taken over before the test for "01" below.
            for (size_t i = 0; i < options_.size(); ++i)
                if (options_[i].code == answer.reasonId && static_cast<int>(i) != selected_)
                    SelectEntry(static_cast<int>(i));
            if (selected_ >= 0 && options_[static_cast<size_t>(selected_)].code == "01") {
                // What was typed so far is kept first: a search that ends without a choice leaves
                // it in place for the next prompt.
                txtUUID = answer.replacementUuid;
                AddReplacement();
            }
            continue;
        }
        if (Accept(answer)) return;
    }
}

void frmCFDiCancellationReason::SelectEntry(int index) {
    selected_ = index;
    const std::string& code = options_[static_cast<size_t>(index)].code;
    if (code != "01") txtUUID.clear();
    CancellationReasonID = code;
}

void frmCFDiCancellationReason::AddReplacement() {
    if (selected_ < 0 || options_[static_cast<size_t>(selected_)].code != "01") return;
    frmCFDIsParaSustitucion search;
    search.DocumentTypeID = kReplacementDocumentTypes;
    search.ExcludedUUIDs = CancelledUUIDs;
    search.Show();
    if (!search.Cancelled) txtUUID = search.SelectedUUID();
}

bool frmCFDiCancellationReason::Accept(const CancellationReasonAnswer& answer) {
    const CancellationReasonOption* chosen = nullptr;
    for (const auto& o : options_)
        if (o.code == answer.reasonId) chosen = &o;
    if (!chosen) {
        CancellationReasonID = "0";
        MsgBox("El motivo de la cancelación del CFDi es requerido", vbExclamation, "Aviso");
        return false;
    }
    CancellationReasonID = chosen->code;
    // chosen points into options_, which is contiguous and unchanged here, so the difference is
    // its index: the third entry gives 2.
    selected_ = static_cast<int>(chosen - options_.data());
    // Only the replacement reason carries a replacing UUID.
    txtUUID = chosen->code == "01" ? answer.replacementUuid : std::string();
    if (chosen->code == "01" && txtUUID.empty()) {
        MsgBox("El Folio de sustitución es requerido", vbExclamation, "Aviso");
        return false;
    }
    Cancelled = false;
    return true;
}

} // namespace fiscora
