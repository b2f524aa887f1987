// The definitions of the demo database expanded against its invoices.
#include "tests/addenda/AddendaDemoFixture.h"

#include "addenda/clsAddenda.h"
#include "model/clsDocumentItem.h"
#include "model/clsDocumentItem33.h"
#include "model/clsDocumentItem40.h"
#include "platform/runtime/Format.h"

#include <gtest/gtest.h>

#include <functional>

namespace fiscora::test {

// Compares the whole expanded text, so line order, number formats and line ends all count.
TEST_F(AddendaDemo, RetailAddendaWithRepeatedLines) {
    clsAddenda a;
    a.DocumentID = 2;  // invoice A-1002 of INDUSTRIAS DEL NORTE
    a.businessEntityID = 4;
    a.TipoModeloID = 1;
    std::string err;
    // The total is read from the database and formatted with two decimals, so the expectation
    // follows the demo invoice instead of repeating its amount.
    const std::string total = Format(Variant(engine->Dlookupvalue("Total", "docDocument", "DocumentID=2")), "0.00");
    EXPECT_EQ(Str(a.GetAddenda(err)),
              "<in:Pedido xmlns:in=\"http://www.example.com/addenda/industriasnorte\" numero=\"PO-88231\" "
              "proveedor=\"PRV-0457\" fecha=\"2024-05-03\">\r\n"
              "<in:Partida linea=\"1\" articulo=\"IN-CUR-01\" cantidad=\"2.00\"/>\r\n"
              "<in:Partida linea=\"2\" articulo=\"IN-LIB-01\" cantidad=\"10.00\"/>\r\n"
              "<in:Total importe=\"" + total + "\"/>\r\n"
              "</in:Pedido>\r\n");
    // A successful expansion must show the user nothing.
    EXPECT_TRUE(ui->Calls().empty());
}

// Checks the start, some attributes and the end of the output instead of the full text; the whole
// output is printed when one of the first three checks fails.
TEST_F(AddendaDemo, ComercioExteriorThroughTheReservedPair) {
    clsAddenda a;
    a.DocumentID = 3;  // invoice A-1003 in dollars
    a.businessEntityID = 7;  // its customer, abroad
    a.TipoModeloID = 2;
    std::string err;
    const std::string out = Str(a.GetAddenda(err));
    // rfind with position 0 can only match at the start, so this asks whether the output begins
    // with the element.
    EXPECT_EQ(out.rfind("<cce20:ComercioExterior ", 0), 0u) << out;
    EXPECT_NE(out.find("Incoterm=\"FOB\" TipoCambioUSD=\"16.979\""), std::string::npos) << out;
    EXPECT_NE(out.find("<cce20:Mercancia NoIdentificacion=\"LIB-001\" FraccionArancelaria=\"4901990100\""),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("</cce20:ComercioExterior>\r\n"), std::string::npos);
}

TEST_F(AddendaDemo, PerLineComplementThroughTheLineClasses) {
    // The line and its product are looked up, so the test does not depend on the ids that the demo
    // data received.
    const int32_t firstLine = CLng(engine->Dlookupvalue("Min(DocumentItemID)", "docDocumentItem", "DocumentID=1"));
    const int32_t product = CLng(engine->Dlookupvalue("ProductID", "docDocumentItem",
                                                      "DocumentItemID=" + std::to_string(firstLine)));
    // Stores three values under the key of this one line: items 9, 10 and 11 supply nombreAlumno,
    // CURP and nivelEducativo in the text expected below.
    engine->DataLayer()->ExecuteNonQuery(
        "INSERT INTO orgAddendaValor (ID, AddendaDefinicionItemID, Valor) VALUES (" + std::to_string(firstLine) +
        ", 9, 'María Pérez & Hijos'), (" + std::to_string(firstLine) + ", 10, 'PEMM000101MDFRRRA1'), (" +
        std::to_string(firstLine) + ", 11, 'Primaria')");
    const std::string tpl = Str(engine->DLookup("XML", "engAddendaDefinicion", "AddendaDefinicionID=3"));
    // The ampersand of the stored name must come out as &amp;. The autRVOE value is not among the
    // three stored above, so it has to come from the demo data.
    const std::string expected =
        "<iedu:instEducativas xmlns:iedu=\"http://www.sat.gob.mx/iedu\" version=\"1.0\" "
        "nombreAlumno=\"María Pérez &amp; Hijos\" CURP=\"PEMM000101MDFRRRA1\" nivelEducativo=\"Primaria\" "
        "autRVOE=\"20231234\"/>\r\n";
    // Each version's line class asks the engine for its own line: the values
    // captured for the first line come out for it and not for another line.
    clsDocumentItem40 line40;
    // The three objects live through the whole loop and are captured by reference, so a second
    // call on the same object must follow its new DocumentItemID and not the line before.
    clsDocumentItem33 line33;
    clsDocumentItem line32;
    // Wraps the call to each line class in one signature, so a single loop can run the same checks
    // on all three.
    struct Case { const char* name; std::function<std::string(int32_t)> complement; };
    const Case cases[] = {
        {"4.0", [&](int32_t id) { line40.DocumentItemID = id; line40.ProductID = product;
                                  return line40.GetComplementoConcepto(3, tpl); }},
        {"3.3", [&](int32_t id) { line33.DocumentItemID = id; line33.ProductID = product;
                                  return line33.GetComplementoConcepto(3, tpl); }},
        {"3.2", [&](int32_t id) { line32.DocumentItemID = id; line32.ProductID = product;
                                  return line32.GetComplementoConcepto(3, tpl); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.complement(firstLine), expected) << c.name;
        // An id 1000 higher has no values from this test, while the product stays the same.
        // Finding the CURP here would mean that the value was taken by product or left over from
        // the call before.
        EXPECT_EQ(c.complement(firstLine + 1000).find("PEMM000101MDFRRRA1"), std::string::npos) << c.name;
    }
}

} // namespace fiscora::test
