/*
 * Holds one result-list window per thread and mirrors each step of a run in state_, followed by a
 * Draw call that names what changed. StartRun resets the list, rows and bar values follow, and
 * EndRun turns the stop button into a close button. The button reaches cmdCancel_Click through the
 * callback given to the base class, and the stored caption decides whether it flags the run or
 * destroys the window.
 */
#include "entry/forms/frmStatusCancelUUID.h"

#include "core/common/modMain.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Shell.h"

namespace fiscora {

namespace {
thread_local std::unique_ptr<frmStatusCancelUUID> tStatusCancelWindow;
} // namespace

// The callback captures this and reads cancelCaption_, which is not yet built while the base is
// constructed, so it may run only after construction.
frmStatusCancelUUID::frmStatusCancelUUID() : ProgressWindowFrame([this] { cmdCancel_Click(); }) {
    state_.caption = "Cancelación de CFDI";
    state_.status1 = "CFDI";
}

frmStatusCancelUUID& frmStatusCancelUUID::Instance() {
    if (!tStatusCancelWindow) tStatusCancelWindow.reset(new frmStatusCancelUUID());
    return *tStatusCancelWindow;
}

bool frmStatusCancelUUID::IsLoaded() { return tStatusCancelWindow != nullptr; }

void frmStatusCancelUUID::Unload() {
    // References obtained from Instance dangle after this; the next Instance call builds a new
    // window with no rows.
    if (!tStatusCancelWindow) return;
    tStatusCancelWindow->Close();
    tStatusCancelWindow.reset();
}

void frmStatusCancelUUID::ClearRows() {
    state_.rows.clear();
    Draw(IProgressWindow::Change::RowsCleared);
}

void frmStatusCancelUUID::SetMax(long max) {
    state_.max1 = max;
    state_.value1 = 0;
    Draw(IProgressWindow::Change::Bars);
}

void frmStatusCancelUUID::SetCancelCaption(const std::string& caption) {
    cancelCaption_ = caption;
    // The comparison is exact, ampersand included: any other caption, even "Cerrar", shows the
    // stop button.
    const bool closing = caption == "&Cerrar";
    state_.cancelVisible = !closing;
    state_.closeVisible = closing;
    Draw(IProgressWindow::Change::Buttons);
}

void frmStatusCancelUUID::Show() {
    state_.visible = true;
    Draw(IProgressWindow::Change::Shown);
}

void frmStatusCancelUUID::SetStatus(const std::string& text) {
    state_.status1 = text;
    Draw(IProgressWindow::Change::Labels);
}

void frmStatusCancelUUID::AddRow(const std::string& key, const std::string& text, int image,
                                 const std::string& description, const std::string& tag) {
    // The check comes before the push, so a duplicate key raises with the list unchanged.
    for (const auto& r : state_.rows)
        if (r.key == key) RaiseError(35602, "La clave no es \xC3\xBAnica en la colecci\xC3\xB3n", "frmStatusCancelUUID");
    ProgressRow row;
    row.key = key;
    row.text = text;
    row.image = image;
    row.subItem = description;
    row.tag = tag;
    state_.rows.push_back(std::move(row));
    Draw(IProgressWindow::Change::RowAdded);
}

void frmStatusCancelUUID::SetValue(long value) {
    state_.value1 = value;
    Draw(IProgressWindow::Change::Bars);
}

void frmStatusCancelUUID::StartRun(const std::string& caption, long max) {
    if (!caption.empty()) SetCaption(caption);
    ClearRows();
    SetMax(max);
    // Cleared before the window is shown, so a stop left from the previous run does not end this
    // one.
    Cancelled = false;
    SetCancelCaption("&Cancelar");
    Show();
}

void frmStatusCancelUUID::EndRun() {
    BringToFront();
    SetCancelCaption("&Cerrar");
}

void frmStatusCancelUUID::cmdCancel_Click() {
    if (cancelCaption_ == "&Cerrar") {
        Unload();  // destroys this object: nothing may follow
        return;
    }
    Cancelled = true;
}

std::string frmStatusCancelUUID::ExportPath() { return ComponentFolder() + "/CFDICancelados_Log.txt"; }

void frmStatusCancelUUID::cmdExportToNotepad_Click() {
    ExportRows(ExportPath(), [](const ProgressRow& row) { return row.tag; });
}

} // namespace fiscora
