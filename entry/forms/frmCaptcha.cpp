#include "entry/forms/frmCaptcha.h"

#include "core/common/ThreadSettings.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/UserInterface.h"

namespace fiscora {

void frmCaptcha::Show() {
    Cancelled = true;
    txtCaptcha.clear();
    auto engine = RequireQuindleLib();
    const std::string url = URL;
    // Without an address there is no page to show; the user may still type.
    auto load = [engine, url]() -> ForeignBytes { return url.empty() ? ForeignBytes() : engine->FetchPage(url); };
    ConfirmationKeyAnswer a = CurrentUI().AskConfirmationKey(URL, load);
    if (a.cancelled) return;
    Cancelled = false;
    txtCaptcha = a.text;
}

} // namespace fiscora
