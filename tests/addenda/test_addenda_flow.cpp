// The whole-document flow: choice of the definition, the repeated line block,
// the reserved pair of complements and the per-line complement.
#include "tests/addenda/AddendaFixture.h"

#include "addenda/AddendaDefinitions.h"
#include "platform/runtime/ComError.h"

namespace fiscora::test {

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class AddendaFlow : public AddendaTest {};

// The template's four lines come out as three: the blank one is dropped, the tab before Pedido is
// removed, the ampersand in the value is escaped, and each remaining line ends in CR LF.
TEST_F(AddendaFlow, TemplateWithoutBlockIsResolvedLineByLine) {
    Define(1, 1, "Cliente", "<Addenda>\r\n\t<Pedido numero=\"[NumPedido]\"/>\r\n\r\n</Addenda>");
    Item(11, 1, "NumPedido", 2);
    Value(11, 100, "PO-77 & 5");
    // No module default exists in this test, so the customer's own definition is the one that is
    // used.
    Sql("UPDATE orgCustomer SET AddendaDefinicionID = 1 WHERE BusinessEntityID = 10");
    std::string err;
    EXPECT_EQ(Text(NewEngine(1)->GetAddenda(err)),
              "<Addenda>\r\n<Pedido numero=\"PO-77 &amp; 5\"/>\r\n</Addenda>\r\n");
    EXPECT_EQ(err, "");
}

TEST_F(AddendaFlow, ValuesKeepTheirTextThroughTheWholeDocument) {
    // A value that reads like the segment count or a line block marker is
    // text; the template's own count still counts the template's segments.
    Define(1, 1, "EDI", "UNH+1'\r\nFTX+[Nota]'\r\nUNT+NumCaracteres{'}+1'\r\n<DETAIL>\r\nLIN+[Nota]'\r\n</DETAIL>");
    Item(11, 1, "Nota", 2);
    // The value holds a count marker and a block marker on purpose. If values were put in before
    // the template was cut and counted, either one could be taken for the template's own.
    Value(11, 100, "NumCaracteres{+} <DETAIL> #9");
    Sql("UPDATE orgCustomer SET AddendaDefinicionID = 1 WHERE BusinessEntityID = 10");
    std::string err;
    // Inside the value only the angle brackets change, to entities; the braces, the plus and the #
    // stay as they are.
    const std::string nota = "NumCaracteres{+} &lt;DETAIL&gt; #9";
    // The 6 is one UNH, one FTX, one UNT and three LIN segments, one for each live line of invoice
    // 100: the count covers the repeated block, not its single appearance in the template.
    EXPECT_EQ(Text(NewEngine(1)->GetAddenda(err)),
              "UNH+1'\r\nFTX+" + nota + "'\r\nUNT+6+1'\r\nLIN+" + nota + "'\r\nLIN+" + nota + "'\r\nLIN+" + nota +
                  "'\r\n");
    EXPECT_TRUE(ui->Calls().empty());
}

// The steps build on each other: each check sees the definitions and defaults left by those before
// it, so their order matters.
TEST_F(AddendaFlow, ChoiceOfDefinition) {
    Define(1, 1, "Addenda del cliente", "<A cliente=\"1\"/>");
    Define(2, 2, "Complemento del modulo", "<C modulo=\"1\"/>");
    Define(3, 1, "Addenda del modulo", "<A modulo=\"1\"/>");
    Sql("UPDATE orgCustomer SET AddendaDefinicionID = 1 WHERE BusinessEntityID = 10");
    std::string err;
    // Without module defaults the customer's definition is taken.
    EXPECT_EQ(Text(NewEngine(1)->GetAddenda(err)), "<A cliente=\"1\"/>\r\n");
    // A module default complement of another kind is ignored; the module's
    // default addenda wins over the customer's.
    Sql("INSERT INTO engDRLGridProperties (ModuleID, DefaultComplementoID, DefaultAddendaID) VALUES (7, 2, 3)");
    EXPECT_EQ(Text(NewEngine(1)->GetAddenda(err)), "<A modulo=\"1\"/>\r\n");
    // For complements the module default complement wins.
    EXPECT_EQ(Text(NewEngine(2)->GetAddenda(err)), "<C modulo=\"1\"/>\r\n");
    // Inactive or deleted definitions give Empty.
    Sql("UPDATE engAddendaDefinicion SET Activado = 0 WHERE AddendaDefinicionID = 3");
    // The customer's definition 1 is still active at this point, yet it does not step in: once a
    // module default is chosen, its being inactive ends the search.
    EXPECT_EQ(Text(NewEngine(1)->GetAddenda(err)), "<Empty>");
}

// Covers both ways to find nothing: a customer without a definition, and a complement asked for by
// a name that no definition has. Neither may raise a message.
TEST_F(AddendaFlow, MissingDefinitionGivesEmptyWithoutMessage) {
    std::string err;
    EXPECT_EQ(Text(NewEngine(1)->GetAddenda(err)), "<Empty>");
    std::string name = "No existe";
    EXPECT_EQ(Text(NewEngine(2)->GetComplemento(name, err)), "<Empty>");
    EXPECT_TRUE(ui->Calls().empty());
}

TEST_F(AddendaFlow, DetailBlockRepeatsPerLiveLine) {
    Define(1, 1, "Lineas",
           "<Lineas>\r\n<DETAIL>\r\n   <Linea id=\"[Linea]\" prod=\"[Producto]\"/>\r\n   <Fin/>\r\n</DETAIL>\r\n</Lineas>");
    // The two references have different scopes, so within one block [Linea] is looked up by line
    // and [Producto] by the product of that line.
    Item(11, 1, "Linea", 4);
    Item(12, 1, "Producto", 3);
    for (int line : {1001, 1002, 1003}) Value(11, line, "L" + std::to_string(line));
    Value(12, 501, "TOR");
    Value(12, 502, "TUE");
    Sql("UPDATE orgCustomer SET AddendaDefinicionID = 1 WHERE BusinessEntityID = 10");
    std::string err;
    auto a = NewEngine(1);
    // The first expanded line loses its leading blanks in the join; the others keep theirs.
    EXPECT_EQ(Text(a->GetAddenda(err)),
              "<Lineas>\r\n"
              "<Linea id=\"L1001\" prod=\"TOR\"/>\r\n   <Fin/>\r\n"
              "   <Linea id=\"L1002\" prod=\"TUE\"/>\r\n   <Fin/>\r\n"
              "   <Linea id=\"L1003\" prod=\"TOR\"/>\r\n   <Fin/>\r\n"
              "</Lineas>\r\n");
    // After the expansion the object still stands on the last line it handled, 1003, whose product
    // is 501.
    EXPECT_EQ(a->DocumentItemID, 1003);
    EXPECT_EQ(a->CurrentProductID(), 501);
}

TEST_F(AddendaFlow, GroupedBlockRepeatsPerProductInOrderOfFirstLine) {
    Define(1, 1, "Productos", "<P>\r\n<DETAILGROUPED>\r\n<Prod c=\"[Producto]\"/>\r\n</DETAILGROUPED>\r\n</P>");
    Item(12, 1, "Producto", 3);
    Value(12, 501, "TOR");
    Value(12, 502, "TUE");
    Sql("UPDATE orgCustomer SET AddendaDefinicionID = 1 WHERE BusinessEntityID = 10");
    std::string err;
    EXPECT_EQ(Text(NewEngine(1)->GetAddenda(err)), "<P>\r\n<Prod c=\"TOR\"/>\r\n<Prod c=\"TUE\"/>\r\n</P>\r\n");
}

// Within a batch a template is cut once; every document still gets its own
// expansion, the same as outside a batch, and a template with two blocks
// fails every time.
TEST_F(AddendaFlow, TemplatesCutOncePerBatchExpandAlike) {
    // The item and its values stay for the whole test; the loop below replaces only the definition
    // row, always under id 1.
    Item(12, 1, "Producto", 3);
    Value(12, 501, "TOR");
    Value(12, 502, "TUE");
    Sql("UPDATE orgCustomer SET AddendaDefinicionID = 1 WHERE BusinessEntityID = 10");
    // In order: a block per product, a block per line, and two blocks in one template, which is
    // the case that must fail.
    const char* const templates[] = {
        "<P>\r\n<DETAILGROUPED>\r\n<Prod c=\"[Producto]\"/>\r\n</DETAILGROUPED>\r\n</P>",
        "<P>\r\n\t<DETAIL>\r\n<Prod c=\"[Producto]\"/>\r\n</DETAIL>\r\n</P>",
        "<P>\r\n<DETAIL>\r\n<A/>\r\n</DETAIL>\r\n<DETAIL>\r\n<B/>\r\n</DETAIL>\r\n</P>",
    };
    // Turns a ComError into text starting with "error: ", so a failure can be compared between
    // runs just like a result.
    auto expand = [&](int document) {
        std::string err;
        try {
            return Text(NewEngine(1, document)->GetAddenda(err));
        } catch (const ComError& e) {
            return "error: " + e.Description();
        }
    };
    for (const char* xml : templates) {
        Sql("DELETE FROM engAddendaDefinicion WHERE AddendaDefinicionID = 1");
        Define(1, 1, "Productos", xml);
        // Both reference results are taken before the batch exists. Invoice 101 has no lines, so
        // the two documents need different expansions of the same template.
        const std::string outside100 = expand(100), outside101 = expand(101);
        // For invoice 100 the third template, and no other, must give an error; comparing the
        // pointers is enough because `xml` is taken from this same array.
        EXPECT_EQ(outside100.rfind("error: ", 0) == 0, xml == templates[2]) << outside100;
        // Lives until the end of this turn of the loop, so it is gone before the next template is
        // stored under the same id.
        const AddendaDefinitions::Batch batch;
        // The second pass meets a template that the first has already used. Taking the documents
        // in turn would show lines of one leaking into the other.
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(expand(100), outside100) << xml;
            EXPECT_EQ(expand(101), outside101) << xml;
        }
    }
}

// Invoice 101 has no lines, so the markers and everything between them vanish without leaving a
// blank line.
TEST_F(AddendaFlow, DocumentWithoutLinesDropsTheBlock) {
    Define(1, 1, "Lineas", "<L>\r\n<DETAIL>\r\n<X/>\r\n</DETAIL>\r\n</L>");
    Sql("UPDATE orgCustomer SET AddendaDefinicionID = 1 WHERE BusinessEntityID = 10");
    std::string err;
    EXPECT_EQ(Text(NewEngine(1, 101)->GetAddenda(err)), "<L>\r\n</L>\r\n");
}

// A definition of kind 4 needs no block markers: the whole template is repeated for each live
// line.
TEST_F(AddendaFlow, LineComplementKindRepeatsWholeTemplatePerLine) {
    Define(4, 4, "Por linea", "<Concepto linea=\"[Linea]\"/>");
    Item(41, 4, "Linea", 4);
    for (int line : {1001, 1002, 1003}) Value(41, line, std::to_string(line - 1000));
    Sql("UPDATE orgCustomer SET AddendaDefinicionID = 4 WHERE BusinessEntityID = 10");
    std::string err;
    EXPECT_EQ(Text(NewEngine(4)->GetAddenda(err)),
              "<Concepto linea=\"1\"/>\r\n<Concepto linea=\"2\"/>\r\n<Concepto linea=\"3\"/>\r\n");
}

TEST_F(AddendaFlow, ReservedPairJoinsComercioExteriorAndCartaPorte) {
    Define(20, 2, "Comercio Exterior 2.0", "<cce20:ComercioExterior/>");
    Define(21, 2, "Carta Porte v3.1", "<cartaporte31:CartaPorte/>");
    // No definition has the id 9999; as the customer's choice it selects the two complements
    // above, joined with Comercio Exterior first.
    Sql("UPDATE orgCustomer SET AddendaDefinicionID = 9999 WHERE BusinessEntityID = 10");
    std::string err;
    EXPECT_EQ(Text(NewEngine(2)->GetAddenda(err)), "<cce20:ComercioExterior/>\r\n<cartaporte31:CartaPorte/>\r\n");
    // A missing one of the two contributes nothing.
    Sql("UPDATE engAddendaDefinicion SET DeletedOn = '2024-01-01' WHERE AddendaDefinicionID = 21");
    EXPECT_EQ(Text(NewEngine(2)->GetAddenda(err)), "<cce20:ComercioExterior/>\r\n");
}

TEST_F(AddendaFlow, LineComplementResolvesLineReferences) {
    Define(40, 4, "Pedimento por linea", "");
    Item(41, 40, "Pedimento", 4);
    Value(41, 1001, "21  47  3807  8003832");
    Value(41, 1002, "21  47  3807  8003999");
    // With document 0 there is no invoice to look at, so the line's own id must be enough to find
    // its values.
    auto a = NewEngine(4, 0);
    int32_t definition = 40;
    // The stored definition has an empty template, so the output can only come from the text
    // passed in; the definition supplies just the items.
    std::string tpl = "<iedu:instEducativas/>\r\n<Pedimento n=\"[Pedimento]\"/>";
    std::string err;
    a->DocumentItemID = 1001;
    EXPECT_EQ(Text(a->GetComplementoConcepto(definition, tpl, err)),
              "<iedu:instEducativas/>\r\n<Pedimento n=\"21  47  3807  8003832\"/>\r\n");
    // The same object moves to another line and must return that line's value, not the one it
    // found before.
    a->DocumentItemID = 1002;
    EXPECT_EQ(Text(a->GetComplementoConcepto(definition, tpl, err)),
              "<iedu:instEducativas/>\r\n<Pedimento n=\"21  47  3807  8003999\"/>\r\n");
    std::string empty;
    // An empty template gives an empty string and not Empty, which Text() would have shown as
    // "<Empty>".
    EXPECT_EQ(Text(a->GetComplementoConcepto(definition, empty, err)), "");
}

// Only CR LF separates lines. With bare line feeds the template counts as a single line, so its
// inner breaks stay and one CR LF is added at the end.
TEST_F(AddendaFlow, LinesEndingInBareLineFeedAreOneLine) {
    Define(1, 1, "LF", "<A>\n<B/>\n</A>");
    Sql("UPDATE orgCustomer SET AddendaDefinicionID = 1 WHERE BusinessEntityID = 10");
    std::string err;
    EXPECT_EQ(Text(NewEngine(1)->GetAddenda(err)), "<A>\n<B/>\n</A>\r\n");
}

TEST_F(AddendaFlow, CartaPorteValuesFillQueries) {
    Define(30, 2, "Carta Porte", "");
    Item(61, 30, "CartaPorte_AutotransporteID", 2);
    Value(61, 100, "7");
    auto a = NewEngine(2);
    int32_t def = 30;
    std::string none;
    std::string err;
    a->GetComplementoConcepto(def, none, err);  // sets the current definition
    // [Otro] is not an item of the definition, so it stays in the query untouched, while the known
    // reference is replaced by its bare value 7.
    std::string q = "SELECT Placa FROM Vehiculos WHERE ID = [CartaPorte_AutotransporteID] AND X = [Otro]";
    EXPECT_EQ(Text(a->ReplaceConsignmentNoteReference(q)),
              "SELECT Placa FROM Vehiculos WHERE ID = 7 AND X = [Otro]");
}

// 32767 is the largest signed 16-bit number, so ids 40001 and 40002 would not survive being held
// in that type.
TEST_F(AddendaFlow, DefinitionItemIdsAbove32767) {
    // Item ids are the database's own keys: a large one resolves like any other.
    Define(31, 2, "Carta Porte grande", "");
    Item(40001, 31, "CartaPorte_AutotransporteID", 2);
    Value(40001, 100, "9");
    Item(40002, 31, "Pedido", 2);
    Value(40002, 100, "PO-40002");
    auto a = NewEngine(2);
    int32_t def = 31;
    std::string tpl = "<P n=\"[Pedido]\"/>";
    std::string err;
    // This expansion also makes 31 the current definition, which the two lookups after it rely on.
    EXPECT_EQ(Text(a->GetComplementoConcepto(def, tpl, err)), "<P n=\"PO-40002\"/>\r\n");
    // The vehicle id is the value stored for CartaPorte_AutotransporteID on document 100, here the
    // text "9" read as a number.
    EXPECT_EQ(a->VehicleID(), 9);
    std::string q = "SELECT Placa FROM Vehiculos WHERE ID = [CartaPorte_AutotransporteID]";
    EXPECT_EQ(Text(a->ReplaceConsignmentNoteReference(q)), "SELECT Placa FROM Vehiculos WHERE ID = 9");
    EXPECT_TRUE(ui->Calls().empty());
}

} // namespace fiscora::test
