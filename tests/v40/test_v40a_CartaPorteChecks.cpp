// The transfer writer's checks of the customer's complement definition and
// the concept pieces that depend on the declared complements.
#include "tests/v40/V40Fixture.h"

#include "model/clsPartes33.h"
#include "platform/xml/XmlDocument.h"

namespace fiscora::test {
namespace {

// Adds to the host fixture a transfer document that both tests start from; each test then sets up
// the tables or the concept data it needs before calling GetXML.
class V40aCartaPorteChecks : public V40HostTest {
protected:
    // Issuer and receiver are the same party and the item carries zero amounts. The use is loaded
    // as G03 on purpose: a test can then tell whether GetXML replaced it with S01 or left it
    // alone.
    std::shared_ptr<clsDocument40> SelfTransfer() {
        auto d = HostInvoice();
        d->DocumentType = 44;
        d->TipoDeComprobante = "T";
        d->Receptor_RFC = d->Emisor_RFC;
        d->Receptor_Nombre = d->Emisor_Nombre;
        d->DomicilioFiscalReceptor = "26015";
        d->RegimenFiscalReceptor = "601";
        d->Receptor_UsoCFDI = "G03";
        ItemSpec s;
        s.clave = "24112700";
        s.objetoImp = "01";
        s.valorUnitario = 0;
        s.importe = 0;
        AddItem(*d, s);
        return d;
    }
};

// The three blocks share one database and depend on their order: the first inserts the row of
// module 7, the second points that row at definition 51, and the third drops the table while the
// row still names 51. Each block builds a new document, because GetXML may change the use on the
// one it is given.
TEST_F(V40aCartaPorteChecks, DefinitionOfTheCustomerOrOfTheModule) {
    {
        SCOPED_TRACE("no definition anywhere: no query, no message");
        Sql("INSERT INTO engDRLGridProperties (ModuleID, DefaultComplementoID) VALUES (7, 0)");
        // With the definitions table out of the way, a query of it would fail
        // and be reported: the empty messages show that none ran.
        Sql("ALTER TABLE engAddendaDefinicion RENAME TO engAddendaDefinicionAparte");
        auto d = SelfTransfer();
        ASSERT_FALSE(d->GetXML().empty());
        // The table needs its own name back before the next block inserts into it.
        Sql("ALTER TABLE engAddendaDefinicionAparte RENAME TO engAddendaDefinicion");
        EXPECT_EQ(d->Receptor_UsoCFDI, "G03");
        EXPECT_TRUE(Messages().empty()) << ::testing::PrintToString(Messages());
    }
    {
        SCOPED_TRACE("the module's default definition is a Carta Porte one");
        Sql("INSERT INTO engAddendaDefinicion (AddendaDefinicionID, NombreModelo, TipoModeloID, XML, Activado) "
            "VALUES (51, 'CP', 2, 'x ObtenerCadena{Transport.XMLComplemento} y', 1)");
        // Replacing the 0 with 51 is what makes the module have a default; the same document that
        // kept G03 above now ends with S01.
        Sql("UPDATE engDRLGridProperties SET DefaultComplementoID = 51 WHERE ModuleID = 7");
        auto d = SelfTransfer();
        ASSERT_FALSE(d->GetXML().empty());
        EXPECT_EQ(d->Receptor_UsoCFDI, "S01");
        EXPECT_TRUE(Messages().empty()) << ::testing::PrintToString(Messages());
    }
    {
        SCOPED_TRACE("the check fails: message, the text goes on with the loaded use");
        // With 51 still set as the default there is a definition to look up, so the missing table
        // makes the query fail instead of being skipped.
        Sql("DROP TABLE engAddendaDefinicion");
        auto d = SelfTransfer();
        ASSERT_FALSE(d->GetXML().empty());
        EXPECT_EQ(d->Receptor_UsoCFDI, "G03");
        // A failed check does not stop the writer: the currency still ends as XXX and the XML is
        // still produced.
        EXPECT_EQ(d->Moneda, "XXX");
        // The currency check reports its own failure first.
        ASSERT_EQ(Messages().size(), 2u) << ::testing::PrintToString(Messages());
        // The size is asserted first so that these indexes exist. A total of two also means that
        // neither check reports its failure twice.
        EXPECT_EQ(Messages()[0], "Aviso: Error al verificar existencia de complemento de comercio exterior en documento");
        EXPECT_EQ(Messages()[1], "Aviso: Error al verificar existencia de complemento de carta porte en documento");
    }
}

// Covers which concept pieces reach the text when the transfer declares the kCce20Xmlns namespace,
// and how related documents are gathered under their relation type.
TEST_F(V40aCartaPorteChecks, ConceptPiecesAndRelatedGroups) {
    auto d = SelfTransfer();
    d->xmlns = kCce20Xmlns;
    auto it = d->DocumentItems()->Item(Variant(int32_t{1}));
    // This number and the predial one below are filled in so that their absence from the XML comes
    // from the writer's choice and not from empty data.
    it->Concepto_InformacionAduanera_NumeroPedimento = "21  47  3807  8003832";
    it->Concepto_CuentaPredial_Numero = "15956011002";
    auto part = it->Partes()->Add("1");
    part->ClaveProdServ = "01010101";
    part->Cantidad = "1";
    part->Description = "Sin valor";
    // Count is read before Add for the key and after it for the UUID, so both give the same
    // number: the first pass adds key "1" with "U1". Type 04 comes back after 01 to show that
    // equal types are joined even when they are not adjacent.
    for (const char* t : {"04", "01", "04"}) {
        auto r = d->CfdiRelacionados()->Add(std::to_string(d->CfdiRelacionados()->Count() + 1));
        r->TipoRelacion = t;
        r->UUID = "U" + std::to_string(d->CfdiRelacionados()->Count());
    }
    const std::string xml = d->GetXML();
    ASSERT_FALSE(xml.empty());
    EXPECT_EQ(xml.find("InformacionAduanera"), std::string::npos);
    EXPECT_EQ(xml.find("CuentaPredial"), std::string::npos);
    // The part is still written, and closes at once because it has no children.
    EXPECT_NE(xml.find("Descripcion=\"Sin valor\"/>"), std::string::npos) << xml;
    // Groups follow the first appearance of their type, 04 with U1 and U3, then 01 with U2. The
    // double spaces before the attributes belong to the expected text.
    EXPECT_NE(xml.find("<cfdi:CfdiRelacionados  TipoRelacion=\"04\"><cfdi:CfdiRelacionado  UUID=\"U1\"/>"
                       "<cfdi:CfdiRelacionado  UUID=\"U3\"/></cfdi:CfdiRelacionados><cfdi:CfdiRelacionados  "
                       "TipoRelacion=\"01\"><cfdi:CfdiRelacionado  UUID=\"U2\"/></cfdi:CfdiRelacionados>"),
              std::string::npos)
        << xml;
    // A second call must give the same text, so whatever the first one changes in the document
    // must not show in the output.
    EXPECT_EQ(d->GetXML(), xml);
}

} // namespace
} // namespace fiscora::test
