#pragma once
// The result list of the cancellation and status roads: modeless, one per
// host thread, kept with its rows after a run until the user closes it. A run
// clears it, sets the bar's maximum, shows it, adds one row per document and
// ends with the close button; between documents the run reads `Cancelled`
// (the stop button pressed during a yield).
//
// The state is drawn by the thread's user interface the same way as the
// batch progress window (the stop button comes back through it).
#include "entry/forms/ProgressWindowFrame.h"

#include <memory>
#include <string>

namespace fiscora {

class frmStatusCancelUUID : public ProgressWindowFrame {
public:
    static constexpr int kImageFailed = 1;  // red cross
    static constexpr int kImageDone = 2;    // green tick
    static constexpr int kImageInForce = 3; // blue tick
    // Shown only, on the console's table: a row whose document nothing
    // cancelled (the service holds no request, "No Cancelable", the receiver
    // rejected it) stays live, neither done nor to confirm.
    static constexpr int kImageLive = 6;

    // This thread's window, loaded on first use.
    static frmStatusCancelUUID& Instance();
    static bool IsLoaded();
    static void Unload();

    // The stop request of the run in progress.
    bool Cancelled = false;

    const std::string& Caption() const { return state_.caption; }
    // The caption of the right-hand button: "&Cancelar" during a run, "&Cerrar" after.
    const std::string& CancelCaption() const { return cancelCaption_; }

    // ---- What a run uses, in this order (SetCaption first) ----
    void ClearRows();
    void SetMax(long max);
    void SetCancelCaption(const std::string& caption);
    void Show();
    void SetStatus(const std::string& text);  // lblStatus
    // Raises when the key is already in the list.
    void AddRow(const std::string& key, const std::string& text, int image, const std::string& description,
                const std::string& tag);
    void SetValue(long value);
    // The start of a run (rows emptied, maximum, stop request cleared,
    // "&Cancelar", shown) and its end (front, "&Cerrar").
    void StartRun(const std::string& caption, long max);
    void EndRun();

    // ---- The window's handlers ----
    void cmdCancel_Click();
    void cmdExportToNotepad_Click();
    // "CFDICancelados_Log.txt" in the component's folder.
    static std::string ExportPath();

private:
    frmStatusCancelUUID();

    std::string cancelCaption_ = "&Cancelar";
};

} // namespace fiscora
