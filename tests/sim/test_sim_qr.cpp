// The stamp's QR image: decoded again, every pixel is the module of the code
// (4 pixels a module, a white quiet zone of 4 modules), whatever the size of
// the text.
#include "sim/QrCode.h"
#include "sim/SimText.h"
#include "tests/sim/SimTestDocs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Texts of each size class of the code: a stamp's verification address, one
// character, a Carta Porte address with a long tail, and near the largest code.
const std::string kSimQrTexts[] = {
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

TEST(SimQrCode, DecodesToTheModulesOfTheCode) {
    for (const auto& text : kSimQrTexts) {
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_EQ(fiscora::test::PngShowsQrOf(fiscora::sim::QrCode::Png(text), text), "");
    }
}

// The images' bytes as the stamps already issued carry them: a faster way of
// building the rows must give the same file, not only the same pixels (the
// digests are of the files this system's zlib writes).
TEST(SimQrCode, TheImageBytesStayAsIssued) {
    const char* const kSha256[] = {
        "b3d6e0390f37bc65b50e1096fd91f05d706678015338c5ce63dfa5c373f6aa8c",
        "2d5c646ec553222d30017b6ad1eac51af1734da9d3a15b9c9693a2948c437dca",
        "6a7d144febf25d161c9213d785da957f7104e76b0d86f480e19269c29af988b1",
        "b53238824a733771ceb96c0c5115c81c96c6ae05e011fd6534ff041e49c01ada",
    };
    for (size_t i = 0; i < std::size(kSimQrTexts); ++i) {
        SCOPED_TRACE(kSimQrTexts[i].substr(0, 40));
        EXPECT_EQ(fiscora::sim::Sha256Hex(fiscora::sim::QrCode::Png(kSimQrTexts[i])), kSha256[i]);
    }
}

} // namespace
