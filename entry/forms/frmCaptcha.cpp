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
    auto load = [engine, url]() -> std::string { return url.empty() ? std::string() : engine->GetWebContent(url); };
    ConfirmationKeyAnswer a = CurrentUI().AskConfirmationKey(URL, load);
    if (a.cancelled) return;
    Cancelled = false;
    txtCaptcha = a.text;
}

} // namespace fiscora
