#include "entry/forms/frmStatusCancelUUID.h"

#include "core/modMain.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Shell.h"

namespace fiscora {

namespace {
thread_local std::unique_ptr<frmStatusCancelUUID> tWindow;
} // namespace

frmStatusCancelUUID::frmStatusCancelUUID() {
    state_.caption = "Cancelación de CFDI";
    state_.status1 = "CFDI";
    view_ = CurrentUI().ProgressWindow();
    if (view_) view_->SetStopHandler([this] { cmdCancel_Click(); });
}

frmStatusCancelUUID& frmStatusCancelUUID::Instance() {
    if (!tWindow) tWindow.reset(new frmStatusCancelUUID());
    return *tWindow;
}

bool frmStatusCancelUUID::IsLoaded() { return tWindow != nullptr; }

void frmStatusCancelUUID::Unload() {
    if (!tWindow) return;
    auto& w = *tWindow;
    w.state_.visible = false;
    w.Draw(IProgressWindow::Change::Closed);
    if (w.view_) w.view_->SetStopHandler({});
    tWindow.reset();
}

void frmStatusCancelUUID::Draw(IProgressWindow::Change change) {
    if (view_) view_->Draw(state_, change);
}

void frmStatusCancelUUID::SetCaption(const std::string& caption) {
    state_.caption = caption;
    Draw(IProgressWindow::Change::Labels);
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
    for (const auto& r : state_.rows)
        if (r.key == key) RaiseError(35602, "Key is not unique in collection", "frmStatusCancelUUID");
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

void frmStatusCancelUUID::BringToFront() { Draw(IProgressWindow::Change::Front); }

void frmStatusCancelUUID::StartRun(const std::string& caption, long max) {
    if (!caption.empty()) SetCaption(caption);
    ClearRows();
    SetMax(max);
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
    if (state_.rows.empty()) {
        MsgBox("No hay nada que exportar", vbInformation, "Exportar a bloc de notas");
        return;
    }
    std::string text;
    for (const auto& r : state_.rows) text += r.tag + "\r\n";
    const std::string path = ExportPath();
    WriteAnsiTextFile(path, text);
    CurrentShell()->Execute("OPEN", path, "", "", 1);
}

} // namespace fiscora
