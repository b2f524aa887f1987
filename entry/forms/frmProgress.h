#pragma once
// The batch progress and result window: modeless, one per host thread,
// created on first use and kept (with its rows) after the batch until the
// user closes it. The drivers set its labels, bars and buttons and add one
// result row per document; its own handlers export the list, open a record in
// the host, copy a stamped XML and take a confirmation key for a stamp the
// service answered with a confirmation request.
//
// The state lives here; the thread's user interface draws it
// (IProgressWindow) and hands the stop button back (Ctrl-C on the console).
#include "entry/forms/ProgressWindowFrame.h"

#include <memory>
#include <string>

namespace fiscora {

class frmProgress : public ProgressWindowFrame {
public:
    // Row images.
    static constexpr int kImageFailed = 1;
    static constexpr int kImageDone = 2;
    static constexpr int kImageConfirmation = 3;
    // Shown only by the command's result table, never set by a driver: a
    // document whose text awaits the service's answer, one another run holds.
    static constexpr int kImageAwaiting = 4;
    static constexpr int kImageHeldElsewhere = 5;
    // The same image ("EN PROCESO") for a cancellation the receiver is to answer.
    static constexpr int kImageInProcess = kImageHeldElsewhere;
    // Shown only by the command's result table: a document a stop kept the
    // run from processing (nothing of it sealed or sent), which is no error.
    static constexpr int kImageNotProcessed = 7;

    // This thread's window, loaded (its columns added, the user interface's
    // drawing attached) when it is not loaded.
    static frmProgress& Instance();
    static bool IsLoaded();
    // Unloads this thread's window (the close button, or the host closing it).
    static void Unload();

    // ---- What the drivers use ----
    bool Visible() const { return state_.visible; }
    void SetStatus1(const std::string& text);
    void SetStatus2(const std::string& text);
    void SetStatusBar1(long max, long value);
    void SetStatusBar1Value(long value);
    void SetStatusBar2(long max, long value);
    void SetStatusBar2Value(long value);
    // Items 1 and 2 of the summary label.
    void SetSummary(int item, const std::string& text);
    void ClearRows();
    void AddRow(const ProgressRow& row);
    // The end of a batch: the close button takes the stop button's place.
    void ShowEndButtons();
    // Shown without blocking.
    void Show();

    // ---- The window's own handlers ----
    // The selected row, 1-based; 0 = none.
    void SelectRow(long index) { selected_ = index; }
    long SelectedRow() const { return selected_; }
    void cmdCancelProcess_Click();
    void cmdCerrar_Click();
    void lv_ItemClick();
    void cmdConfirmarCFDI_Click();
    void cmdExportToNotepad_Click();
    void cmdOpenDocument_Click();
    void lv_DblClick();

    // The exported result list: "CFDI_Log.txt" in the component's folder.
    static std::string ExportPath();

private:
    frmProgress();
    const ProgressRow* Selected() const;
    // "FinancialOperationID=77" / "DocumentID=1250" for the row's key.
    static std::string Criteria(const ProgressRow& row);

    long selected_ = 0;
};

} // namespace fiscora
