#pragma once
// The host's status window while a loader works: the documents bar counts the
// batch's documents, the lines bar the lines of the document being loaded.
// Each step shows "<n> de <count>: <text>"; a load is never stopped from the
// window. Above 500 lines the lines bar shows the first, every hundredth and
// the last line only.
#include <cstdint>
#include <string>

namespace fiscora {

class IHostEngine;

class LoaderProgress {
public:
    enum class Bar { Documents, Lines };

    // A window that shows nothing.
    LoaderProgress() = default;
    // Opens the bar over `count` steps when `show` is set; otherwise every
    // call does nothing.
    LoaderProgress(IHostEngine& engine, Bar bar, bool show, long count);

    // The next step; `text()` gives its text, asked only when it is shown.
    template <class TextFn>
    void Step(TextFn&& text) {
        if (Advance()) Show(text());
    }
    // Closes the window at the end of a batch.
    void Close();
    // Closes the window after a failure: a failure of its own is dropped, as
    // the failure being reported matters more than the window.
    void CloseAfterFailure();

private:
    bool Advance();  // counts the step; true when it is shown
    void Show(const std::string& text);

    IHostEngine* engine_ = nullptr;  // null when nothing is shown
    bool documents_ = false;
    long count_ = 0;
    long counter_ = 0;
};

} // namespace fiscora
