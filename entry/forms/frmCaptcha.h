#pragma once
// The confirmation-key window: shows the confirmation page the stamping
// service answered (its content through the host engine's GetWebContent) and
// takes the text the user reads on it. Modal; the caller sets `URL`, calls
// `Show`, reads `Cancelled` and, when false, `txtCaptcha`. The window stores
// nothing itself.
#include <string>

namespace fiscora {

class frmCaptcha {
public:
    bool Cancelled = true;
    std::string URL;
    std::string txtCaptcha;

    void Show();
};

} // namespace fiscora
