// The stamp's QR image: decoded again, every pixel is the module of the code
// (4 pixels a module, a white quiet zone of 4 modules), whatever the size of
// the text.
#include "sim/QrCode.h"

#include <gtest/gtest.h>
#include <png.h>
#include <qrencode.h>

#include <memory>
#include <string>
#include <vector>

namespace {

TEST(SimQrCode, DecodesToTheModulesOfTheCode) {
    const std::string cases[] = {
        "https://verificacfdi.facturaelectronica.sat.gob.mx/default.aspx?id=D75706D6-0D08-4C49-850D-A955EEF8E61B"
        "&re=EKU9003173C9&rr=XAXX010101000&tt=1160.00&fe=Lh1PxA==",
        "x",
        "https://verificacfdi.facturaelectronica.sat.gob.mx/verificaccp/default.aspx?IdCCP=CCC00000-0000-0000-0000-"
        "000000000000&FechaOrig=2026-12-12T02%3A14%3A30&FechaTimb=2026-12-12T02%3A15%3A00&extra=" +
            std::string(600, 'Z'),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        std::string png = fiscora::sim::QrCode::Png(text);
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
        image.format = PNG_FORMAT_GRAY;
        std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;

        std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M),
                                                             QRcode_free);
        ASSERT_TRUE(code);
        const int modules = code->width, side = (modules + 8) * 4;
        ASSERT_EQ(image.width, static_cast<unsigned>(side));
        ASSERT_EQ(image.height, static_cast<unsigned>(side));
        int wrong = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                int mx = x / 4 - 4, my = y / 4 - 4;
                bool dark = mx >= 0 && my >= 0 && mx < modules && my < modules && (code->data[my * modules + mx] & 1);
                wrong += pixels[static_cast<size_t>(y) * side + x] != (dark ? 0 : 255);
            }
        EXPECT_EQ(wrong, 0);
    }
}

} // namespace
