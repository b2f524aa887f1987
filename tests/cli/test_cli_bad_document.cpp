// One document of a batch whose data cannot be written as XML, on each
// version's road: it is refused with its field and the character named, and
// the others of the batch go on.
#include "tests/cli/CliFixture.h"

#include <ostream>
#include <string>

namespace fiscora::test {
namespace {

struct BadSeries {
    const char* version;
    const char* stamp;
    const char* field;  // as the version's writer names it
    const char* sql;    // the series as SQLite writes it
    const char* character;
};

std::ostream& operator<<(std::ostream& out, const BadSeries& c) { return out << c.version << " " << c.character; }

class BadDocument : public CliCommand, public ::testing::WithParamInterface<BadSeries> {};

// Three invoices, the first with a series XML cannot carry (a NUL, a byte that
// is no UTF-8): the two others are stamped, the first is refused naming the
// series and the character, and the counts say so.
TEST_P(BadDocument, StopsOnlyItself) {
    const BadSeries& c = GetParam();
    const int32_t bad = Id("A", "1001"), second = Id("A", "1002"), third = Id("B", "2001");
    const std::string ids = std::to_string(bad) + "," + std::to_string(second) + "," + std::to_string(third);
    engine->SaveDefaultValue("CFDIAnexo20", Variant(c.version));
    engine->SaveDefaultValue("CFDIVerAnexo20", Variant(c.version));
    Sql(std::string("UPDATE docDocument SET FolioPrefix = ") + c.sql + " WHERE DocumentID = " + std::to_string(bad));
    EXPECT_EQ(Fiscora(std::string(c.stamp) + " --ids " + ids + Service() + " --out " + out.string()), 1) << output;
    EXPECT_NE(output.find("2 timbrados, 1 no timbrado"), std::string::npos) << output;
    EXPECT_NE(output.find(std::string("El campo ") + c.field + " tiene un car\xC3\xA1" "cter que no puede ir en el XML (" +
                          c.character + ")"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("no procesado"), std::string::npos) << output;
    EXPECT_EQ(Cfd(bad, "CFDIFolioFiscal"), "");
    for (int32_t id : {second, third}) EXPECT_EQ(Cfd(id, "CFDStatusID"), "3") << id;
}

INSTANTIATE_TEST_SUITE_P(
    EachRoad, BadDocument,
    ::testing::Values(BadSeries{"4.0", "stamp", "Serie de cfdi:Comprobante", "'A' || char(0)", "U+0000"},
                      BadSeries{"4.0", "stamp", "Serie de cfdi:Comprobante", "'A' || CAST(x'FF' AS TEXT)", "byte 0xFF"},
                      BadSeries{"3.3", "stamp", "Serie de cfdi:Comprobante", "'A' || char(0)", "U+0000"},
                      BadSeries{"3.2", "stamp --cfdi 3.2", "serie", "'A' || CAST(x'FF' AS TEXT)", "byte 0xFF"},
                      BadSeries{"3.2", "stamp --cfdi 3.2", "serie", "'A' || char(1)", "U+0001"}));

} // namespace
} // namespace fiscora::test
