#pragma once
// What the modeless progress and result windows share: the state the thread's
// user interface draws (IProgressWindow), whose stop button comes back to the
// window, the caption, bringing it to the front, the drawing of its close and
// the export of its list to a text file opened for the user.
#include "platform/runtime/UserInterface.h"

#include <functional>
#include <memory>
#include <string>

namespace fiscora {

class ProgressWindowFrame {
public:
    ProgressWindowFrame(const ProgressWindowFrame&) = delete;
    ProgressWindowFrame& operator=(const ProgressWindowFrame&) = delete;

    const ProgressState& State() const { return state_; }
    void SetCaption(const std::string& caption);
    void BringToFront();

protected:
    // Attaches the view of this thread's user interface; its stop button calls `onStop`.
    explicit ProgressWindowFrame(std::function<void()> onStop);
    ~ProgressWindowFrame() = default;

    void Draw(IProgressWindow::Change change);
    // Hidden, drawn closed and the stop button let go: the step before the window is destroyed.
    void Close();
    // The rows, one `line` each ending in CR LF, written (ANSI) to `path` and
    // opened; with no rows only the message "No hay nada que exportar".
    void ExportRows(const std::string& path, const std::function<std::string(const ProgressRow&)>& line);

    ProgressState state_;

private:
    std::shared_ptr<IProgressWindow> view_;
};

} // namespace fiscora
