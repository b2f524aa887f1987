// One document of a batch whose data cannot be written as XML, on each
// version's road: it is refused with its field and the character named, and
// the others of the batch go on.
#include "tests/cli/CliFixture.h"

#include <string>
#include <vector>

namespace fiscora::test {
namespace {

class BadDocument : public CliCommand {};

// Three invoices, the first with a series XML cannot carry (a NUL, a byte that
// is no UTF-8): the two others are stamped, the first is refused naming the
// series and the character, and the counts say so. Each road's run leaves the
// invoices unstamped again for the next.
TEST_F(BadDocument, ADocumentXmlCannotCarryStopsOnlyItself) {
    const int32_t bad = Id("A", "1001"), second = Id("A", "1002"), third = Id("A", "1003");
    const std::string ids = std::to_string(bad) + "," + std::to_string(second) + "," + std::to_string(third);
    struct Road {
        const char* version;
        std::string stamp;
        std::string field;  // as the version's writer names it
    };
    const std::vector<Road> roads = {
        {"4.0", "stamp", "Serie de cfdi:Comprobante"},
        {"3.3", "stamp", "Serie de cfdi:Comprobante"},
        {"3.2", "stamp --cfdi 3.2", "serie"},
    };
    struct Series {
        const char* sql;  // the series as SQLite writes it
        const char* character;
    };
    const std::vector<Series> series = {{"'A' || char(0)", "U+0000"}, {"'A' || CAST(x'FF' AS TEXT)", "byte 0xFF"}};
    for (const Road& road : roads) {
        for (const Series& s : series) {
            SCOPED_TRACE(std::string(road.version) + " " + s.character);
            engine->SaveDefaultValue("CFDIAnexo20", Variant(road.version));
            engine->SaveDefaultValue("CFDIVerAnexo20", Variant(road.version));
            Sql(std::string("UPDATE docDocument SET FolioPrefix = ") + s.sql +
                " WHERE DocumentID = " + std::to_string(bad));
            EXPECT_EQ(Fiscora(road.stamp + " --ids " + ids + Service() + " --out " + out.string()), 1) << output;
            EXPECT_NE(output.find("2 timbrados, 1 no timbrado"), std::string::npos) << output;
            EXPECT_NE(output.find("El campo " + road.field + " tiene un car\xC3\xA1" "cter que no puede ir en el XML (" +
                                  s.character + ")"),
                      std::string::npos)
                << output;
            EXPECT_EQ(output.find("no procesado"), std::string::npos) << output;
            EXPECT_EQ(Cfd(bad, "CFDIFolioFiscal"), "");
            for (int32_t id : {second, third}) EXPECT_EQ(Cfd(id, "CFDStatusID"), "3") << id;
            // Unstamped again, the series as it was.
            Sql("DELETE FROM docDocumentCFD WHERE DocumentID IN (" + ids + ")");
            Sql("UPDATE docDocument SET FolioPrefix = 'A' WHERE DocumentID = " + std::to_string(bad));
        }
    }
}

} // namespace
} // namespace fiscora::test
