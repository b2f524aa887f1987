/*
 * Opens, updates and closes the host's status window for a loader, counting every step but showing
 * only some. The engine pointer doubles as the on/off state: it is set only when a window is
 * opened and cleared on closing, so later steps and a second close do nothing.
 */
#include "core/load/LoaderProgress.h"

#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Variant.h"

#include <exception>

namespace fiscora {

namespace {
constexpr const char* kTitle = "Timbrado - Carga de documentos";
} // namespace

LoaderProgress::LoaderProgress(IHostEngine& engine, Bar bar, bool show, long count)
    : documents_(bar == Bar::Documents), count_(count) {
    if (!show) return;
    engine_ = &engine;
    engine.ShowFrmStatusActivity2(kTitle, documents_, documents_ ? "Cargando documentos..." : "Cargando información...",
                                  count, false);
}

bool LoaderProgress::Advance() {
    if (!engine_) return false;
    ++counter_;
    // Of 1234 lines, steps 1, 100, 200 and so on to 1200, then 1234, are shown.
    return documents_ || count_ <= 500 || counter_ == 1 || counter_ % 100 == 0 || counter_ >= count_;
}

void LoaderProgress::Show(const std::string& text) {
    std::string label = std::to_string(counter_) + " de " + std::to_string(count_) + ": " + text;
    bool cancel = false;  // a load is not stopped from the window
    Variant position(static_cast<int32_t>(counter_));
    engine_->UpdateStatusActivity2(label, documents_, position, cancel);
}

void LoaderProgress::Close() {
    if (engine_) engine_->CloseFrmStatusActivity2();
    engine_ = nullptr;
}

void LoaderProgress::CloseAfterFailure() {
    IHostEngine* engine = engine_;
    // Cleared before the call, so a close that throws is not tried again.
    engine_ = nullptr;
    if (!engine) return;
    try {
        engine->CloseFrmStatusActivity2();
    } catch (const std::exception&) {
        // the failure being reported matters more than the window
    }
}

} // namespace fiscora
