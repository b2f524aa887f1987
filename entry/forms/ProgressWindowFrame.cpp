/*
 * Keeps one state object and hands it, with a tag for what changed, to the view taken from the
 * thread's user interface. When there is no view, the state still changes and only the drawing is
 * skipped.
 */
#include "entry/forms/ProgressWindowFrame.h"

#include "platform/runtime/Files.h"
#include "platform/runtime/Shell.h"

#include <utility>

namespace fiscora {

ProgressWindowFrame::ProgressWindowFrame(std::function<void()> onStop) {
    view_ = CurrentUI().ProgressWindow();
    if (view_) view_->SetStopHandler(std::move(onStop));
}

void ProgressWindowFrame::Draw(IProgressWindow::Change change) {
    if (view_) view_->Draw(state_, change);
}

void ProgressWindowFrame::SetCaption(const std::string& caption) {
    state_.caption = caption;
    Draw(IProgressWindow::Change::Labels);
}

void ProgressWindowFrame::BringToFront() { Draw(IProgressWindow::Change::Front); }

void ProgressWindowFrame::Close() {
    state_.visible = false;
    Draw(IProgressWindow::Change::Closed);
    // The view is shared and may outlive this window, so its handler, which can hold a pointer to
    // the derived window, is dropped here.
    if (view_) view_->SetStopHandler({});
}

void ProgressWindowFrame::ExportRows(const std::string& path,
                                     const std::function<std::string(const ProgressRow&)>& line) {
    if (state_.rows.empty()) {
        MsgBox("No hay nada que exportar", vbInformation, "Exportar a bloc de notas");
        return;
    }
    std::string text;
    for (const auto& row : state_.rows) text += line(row) + "\r\n";
    WriteAnsiTextFile(path, text);
    CurrentShell()->Execute("OPEN", path, "", "", 1);
}

} // namespace fiscora
