// The stamp's QR image: decoded again, every pixel is the module of the code
// (4 pixels a module, a white quiet zone of 4 modules), whatever the size of
// the text.
#include "sim/QrCode.h"
#include "tests/sim/SimTestDocs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SimQrCode, DecodesToTheModulesOfTheCode) {
    const std::string cases[] = {
        "https://verificacfdi.facturaelectronica.sat.gob.mx/default.aspx?id=D75706D6-0D08-4C49-850D-A955EEF8E61B"
        "&re=EKU9003173C9&rr=XAXX010101000&tt=1160.00&fe=Lh1PxA==",
        "x",
        "https://verificacfdi.facturaelectronica.sat.gob.mx/verificaccp/default.aspx?IdCCP=CCC00000-0000-0000-0000-"
        "000000000000&FechaOrig=2026-12-12T02%3A14%3A30&FechaTimb=2026-12-12T02%3A15%3A00&extra=" +
            std::string(600, 'Z'),
        // Near the largest code: a module row's pixels are longer than one
        // back-reference can copy.
        std::string(2200, 'q'),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_EQ(fiscora::test::PngShowsQrOf(fiscora::sim::QrCode::Png(text), text), "");
    }
}

} // namespace
