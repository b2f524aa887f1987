#include "entry/forms/frmCFDiCancellationReason.h"

#include "core/ThreadSettings.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Variant.h"

#include <memory>

namespace fiscora {

namespace {
thread_local std::unique_ptr<frmCFDiCancellationReason> tWindow;
// Each warning asks again; a user who keeps answering wrongly is taken as
// having dismissed the window.
constexpr int kMaxAttempts = 20;
} // namespace

frmCFDiCancellationReason& frmCFDiCancellationReason::Instance() {
    if (!tWindow) tWindow = std::make_unique<frmCFDiCancellationReason>();
    return *tWindow;
}

void frmCFDiCancellationReason::Unload() {
    if (tWindow) tWindow->txtUUID.clear();
}

void frmCFDiCancellationReason::Show() {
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
    dl->Dispose(rs);

    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const CancellationReasonAnswer answer = CurrentUI().ChooseCancellationReason(options_);
        if (answer.cancelled) return;
        if (Accept(answer)) return;
    }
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
