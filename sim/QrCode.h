#pragma once
// QR codes as PNG images (libqrencode, zlib).
#include <string>

namespace fiscora::sim {

class QrCode {
public:
    // The PNG bytes of the QR code of `text` (error correction M, 4 pixels a
    // module, a quiet zone of 4 modules). Raises std::runtime_error on failure.
    static std::string Png(const std::string& text);
};

} // namespace fiscora::sim
