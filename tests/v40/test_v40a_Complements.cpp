// Transfers with Carta Porte 3.1, complement insertion (template
// complements, local taxes, Comercio Exterior 2.0) and the failures of the
// insertion, on the reference host.
#include "tests/v40/V40Fixture.h"

#include "model/clsPartes33.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNodeList.h"

namespace fiscora::test {
namespace {

// The tests follow the two steps a host takes: GetXML writes the voucher with an empty
// cfdi:Complemento element, the test stores that text in XML, and ObtieneComplemento then places
// the complement inside the element. CustomerComplement registers a complement definition for the
// host documents, while the document's own Complemento field holds text attached to that document
// alone.
class V40aComplements : public V40HostTest {
protected:
    // A transfer of the company to itself with one line of goods.
    std::shared_ptr<clsDocument40> Transfer(const std::string& clave = "24112700") {
        auto d = HostInvoice();
        d->DocumentType = 44;
        d->TipoDeComprobante = "T";
        // MXN here and use G03 below are starting values that the transfer writer replaces, so the
        // tests can tell a rule that ran from a value that was already right.
        d->Moneda = "MXN";
        // The issuer is copied at this moment. A test that changes Emisor_Nombre afterwards alters
        // the issuer only, and the receiver keeps the fixture's name.
        d->Receptor_RFC = d->Emisor_RFC;
        d->Receptor_Nombre = d->Emisor_Nombre;
        d->DomicilioFiscalReceptor = "26015";
        d->RegimenFiscalReceptor = "601";
        d->Receptor_UsoCFDI = "G03";
        // The root element has to declare the complement's prefix before the insertion.
        // InsertionFailures shows what happens to a document whose complement uses an undeclared
        // one.
        d->xmlns = kCartaPorte31Xmlns;
        d->xsi = kCartaPorte31Xsi;
        ItemSpec s;
        s.clave = clave;
        s.objetoImp = "01";
        // A transfer carries no value, so price and amount start at zero. The writer still puts
        // 0.000001 as the unit price.
        s.valorUnitario = 0;
        s.importe = 0;
        s.descripcion = "Traslado de mercancía";
        AddItem(*d, s);
        return d;
    }
    // The definition holds an expression instead of finished complement text. The text itself
    // arrives through the transport's GetFunction answer, which a test can script before it calls
    // ObtieneComplemento.
    void CartaPorteDefinition() { CustomerComplement(50, "Carta Porte v3.1", "ObtenerCadena{TransportV3.XMLComplemento}"); }
};

TEST_F(V40aComplements, TransferWithCartaPorteValidates) {
    CartaPorteDefinition();
    auto d = Transfer();
    // Set after Transfer() has copied the issuer into the receiver, so the special characters
    // appear in the issuer's name only.
    d->Emisor_Nombre = "KEMPER & HIJOS <SUR>";
    auto rel = d->CfdiRelacionados()->Add("r");
    rel->TipoRelacion = "04";
    rel->UUID = "11111111-1111-4111-8111-111111111111";
    // GetXML also leaves a serialisation in XML. Assigning the returned text makes
    // ObtieneComplemento work on exactly what the caller received.
    d->XML = d->GetXML();
    ASSERT_FALSE(d->XML.empty()) << ::testing::PrintToString(Messages());
    // The loaded currency was MXN. A transfer without foreign trade is written with XXX, and XXX
    // takes no exchange rate.
    EXPECT_NE(d->XML.find("Moneda=\"XXX\""), std::string::npos);
    EXPECT_EQ(d->XML.find("TipoCambio"), std::string::npos);
    EXPECT_NE(d->XML.find("UsoCFDI=\"S01\""), std::string::npos);
    // Unlike the escaped names, the new use is stored in the record as well as in the text.
    EXPECT_EQ(d->Receptor_UsoCFDI, "S01");
    // The zero price becomes 0.000001, yet the subtotal stays a bare 0 without decimals.
    EXPECT_NE(d->XML.find("ValorUnitario=\"0.000001\""), std::string::npos);
    EXPECT_NE(d->XML.find("SubTotal=\"0\""), std::string::npos);
    // Names are escaped in the text only; the record keeps them as loaded.
    EXPECT_NE(d->XML.find("Nombre=\"KEMPER &amp; HIJOS &lt;SUR&gt;\""), std::string::npos);
    EXPECT_EQ(d->Emisor_Nombre, "KEMPER & HIJOS <SUR>");
    ASSERT_TRUE(d->ObtieneComplemento()) << d->RespuestaError;
    SaveCase("transfer_carta_porte", d->XML);
    // The schema list is joined with a bar. The complement's schema is needed because the text now
    // contains the inserted element.
    EXPECT_TRUE(IsSchemaValid(d->XML, Cfdi40Schemas() + "|" + CartaPorte31Schema()));
    auto dom = XmlDocument::Create();
    ASSERT_TRUE(dom->loadXML(d->XML));
    auto cp = dom->selectSingleNode("/cfdi:Comprobante/cfdi:Complemento/cartaporte31:CartaPorte");
    ASSERT_TRUE(cp);
    // Only the prefix is checked here. GivenCartaPorteIdentifierIsKept compares a whole
    // identifier.
    EXPECT_EQ(Str(cp->getAttribute("IdCCP")).substr(0, 3), "CCC");
    // A transfer with a transport concept keeps its identification guides.
    EXPECT_EQ(CountOf(d->XML, "GuiasIdentificacion "), 2u);
    EXPECT_TRUE(Messages().empty()) << ::testing::PrintToString(Messages());
}

TEST_F(V40aComplements, IdentificationGuidesStayOnlyOnTransfersOfTransportGoods) {
    CartaPorteDefinition();
    // Guides survive when both conditions hold: the voucher is T and the concept's code is one of
    // the transport codes. Row three fails on the code, row four on the voucher, and either
    // failure removes both guides.
    struct Case {
        const char* voucher;
        const char* clave;
        size_t guides;
    } cases[] = {{"T", "24112700", 2}, {"T", "31181701", 2}, {"T", "01010101", 0}, {"I", "31181701", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.voucher) + " " + c.clave);
        auto d = Transfer(c.clave);
        // DocumentType stays 44 in each row, so rows two and four differ in the voucher letter
        // alone.
        d->TipoDeComprobante = c.voucher;
        d->XML = d->GetXML();
        ASSERT_TRUE(d->ObtieneComplemento()) << d->RespuestaError;
        // The trailing blank in the search text limits the count to opening tags with attributes,
        // since a closing tag has no blank after the name.
        EXPECT_EQ(CountOf(d->XML, "GuiasIdentificacion "), c.guides);
        // Both goods lines remain in each row, which shows that only the guides inside them are
        // taken out.
        EXPECT_EQ(CountOf(d->XML, "<cartaporte31:Mercancia "), 2u);
    }
}

TEST_F(V40aComplements, GivenCartaPorteIdentifierIsKept) {
    const std::string id = "CCC12345-ABCD-4ABC-ABCD-123456789ABC";
    // The scripted answer has to be in place before ObtieneComplemento, because the definition's
    // expression is resolved during the insertion.
    transport->Answer("GetFunction", Variant(CartaPorte31Text(id)));
    CartaPorteDefinition();
    auto d = Transfer();
    d->XML = d->GetXML();
    ASSERT_TRUE(d->ObtieneComplemento());
    EXPECT_NE(d->XML.find("IdCCP=\"" + id + "\""), std::string::npos);
}

TEST_F(V40aComplements, TransferRulesForCurrencyAndReceiverUse) {
    // Without a Carta Porte definition the loaded use stays.
    auto plain = Transfer();
    // The literal is split after \xB1 because a hexadecimal escape takes as many hex digits as
    // follow, and the letter a is one. The later \xB1o needs no split, as o is not a hex digit.
    plain->Receptor_RFC = "\xC3\xB1" "a\xC3\xB1o850101a12";
    const std::string plainXml = plain->GetXML();
    // The two rules are independent: without the definition the use stays G03, but the currency
    // still turns into XXX.
    EXPECT_EQ(plain->Receptor_UsoCFDI, "G03");
    EXPECT_EQ(plain->Moneda, "XXX");
    // The RFC is upper-cased letter by letter, Ñ included.
    EXPECT_NE(plainXml.find("Rfc=\"&#209;A&#209;O850101A12\""), std::string::npos) << plainXml;
    // A Comercio Exterior 2.0 customer keeps its currency and exchange rate.
    CustomerComplement(60, "Comercio Exterior 2.0", ComercioExterior20Text());
    auto cce = Transfer();
    cce->Moneda = "USD";
    cce->TipoCambio = 17.25;
    // The foreign trade namespace is added behind the Carta Porte one with a separating blank, so
    // the document declares both.
    cce->xmlns += std::string(" ") + kCce20Xmlns;
    const std::string xml = cce->GetXML();
    // The two attributes are searched as one text, which also fixes their order and that nothing
    // stands between them.
    EXPECT_NE(xml.find("Moneda=\"USD\" TipoCambio=\"17.25\""), std::string::npos) << xml;
}

TEST_F(V40aComplements, TransferAmountsCarryAtMostSixDecimals) {
    // Amounts the host supplies with more decimals than the schema takes.
    auto d = Transfer();
    // Nine and eight decimals are more than the six that the writer may use, so the cap decides
    // the result and not these settings.
    d->NumDecimalesPUnitario = 9;
    d->NumDecimalesConceptos = 8;
    auto line = d->DocumentItems()->Item(Variant(int32_t{1}));
    // Rounded at the sixth decimal, 1.123456789 gives 1.123457 and the amount 0.12345678 gives
    // 0.123457.
    line->Concepto_ValorUnitario = 1.123456789;
    line->Concepto_Importe = 0.12345678;
    // This discount is below half of 0.000001, so it rounds to zero. The attribute is still
    // written, as 0.00.
    line->Concepto_DescuentoMonto = 0.00000049;
    const std::string xml = d->GetXML();
    EXPECT_NE(xml.find("ValorUnitario=\"1.123457\" Importe=\"0.123457\" Descuento=\"0.00\""), std::string::npos)
        << xml;
    // No complement has been inserted at this point, so the base schemas are enough.
    EXPECT_TRUE(IsSchemaValid(xml, Cfdi40Schemas()));
}

TEST_F(V40aComplements, InvoiceWithComercioExterior20Validates) {
    // Here the definition carries the complement text itself, so the insertion does not depend on
    // an expression being resolved.
    CustomerComplement(60, "Comercio Exterior 2.0", ComercioExterior20Text());
    auto d = HostInvoice();
    d->Receptor_RFC = "XEXX010101000";
    d->Receptor_Nombre = "ACME & Co.";
    d->RegimenFiscalReceptor = "616";
    d->Receptor_ResidenciaFiscal = "USA";
    d->Receptor_NumRegIdTrib = "123456789";
    d->Receptor_UsoCFDI = "S01";
    d->Moneda = "USD";
    d->TipoCambio = 17.25;
    d->CFDIExportacion = "02";
    // The assignment replaces any namespaces the fixture set, leaving the foreign trade
    // declaration as the one this document adds to the root.
    d->xmlns = kCce20Xmlns;
    d->xsi = kCce20Xsi;
    ItemSpec a;
    a.unidad = "Pieza";
    auto first = AddTaxedItem(*d, a);
    first->Concepto_InformacionAduanera_NumeroPedimento = "21  47  3807  8003832";  // not written with cce20
    ItemSpec b;
    b.noIdentificacion = "P-002";
    b.importe = 100.5;
    b.valorUnitario = 100.5;
    AddTaxedItem(*d, b);
    d->XML = d->GetXML();
    ASSERT_TRUE(d->ObtieneComplemento()) << d->RespuestaError;
    SaveCase("invoice_comercio_exterior20", d->XML);
    EXPECT_TRUE(IsSchemaValid(d->XML, Cfdi40Schemas() + "|" + ComercioExterior20Schema()));
    // The search runs after the insertion and covers the whole voucher, although the first line
    // was given a customs number.
    EXPECT_EQ(d->XML.find("InformacionAduanera"), std::string::npos);
}

TEST_F(V40aComplements, LocalTaxComplement) {
    auto d = HostInvoice();
    ItemSpec s;
    s.importe = 1000;
    s.valorUnitario = 1000;
    AddTaxedItem(*d, s);
    AddLocalTax(*d->ImpuestosTrasladados(), "ISH & <Hospedaje>", 0.03, 30);
    AddLocalTax(*d->ImpuestosRetenidos(), "Cedular", 0.01, 10);
    // AddTaxedItem has brought the total to 1160, which is 1000 plus 160 of federal tax. The local
    // taxes add 30 and withhold 10, so the total rises by 20 to 1180.
    d->Total += 20;
    // This call has to come before GetXML. Besides returning the text it adds the implocal
    // namespace to the document, and GetXML writes those declarations into the root.
    d->Complemento = d->GetComplemento("ImpuestosLocales");
    // Rates are written as percentages with two decimals, so 0.03 becomes 3.00 and 0.01 becomes
    // 1.00. The comparison is exact, including the four blanks before each element.
    EXPECT_EQ(d->Complemento,
              "<implocal:ImpuestosLocales version=\"1.0\" TotaldeRetenciones=\"10.00\" TotaldeTraslados=\"30.00\">"
              "    <implocal:TrasladosLocales ImpLocTrasladado=\"ISH &amp; &lt;Hospedaje&gt;\" TasadeTraslado=\"3.00\" "
              "Importe=\"30.00\"/>    <implocal:RetencionesLocales ImpLocRetenido=\"Cedular\" "
              "TasadeRetencion=\"1.00\" Importe=\"10.00\"/></implocal:ImpuestosLocales>");
    EXPECT_NE(d->xmlns.find("xmlns:implocal=\"http://www.sat.gob.mx/implocal\""), std::string::npos);
    d->XML = d->GetXML();
    ASSERT_TRUE(d->ObtieneComplemento()) << d->RespuestaError;
    SaveCase("invoice_local_taxes", d->XML);
    EXPECT_TRUE(IsSchemaValid(d->XML, Cfdi40Schemas() + "|" + ImpLocalSchema()));
    // The local taxes stay out of the federal taxes and their totals.
    EXPECT_NE(d->XML.find("<cfdi:Impuestos TotalImpuestosTrasladados=\"160.00\">"), std::string::npos) << d->XML;
    // The complement's own total is named TotaldeRetenciones, so this search cannot meet it and
    // looks at the federal taxes only.
    EXPECT_EQ(d->XML.find("TotalImpuestosRetenidos"), std::string::npos);
    // The complement's namespace joins those already declared.
    auto other = NewInvoice();
    other->xmlns = kCce20Xmlns;
    other->xsi = kCce20Xsi;
    // The returned text is ignored, because only the effect on xmlns and xsi matters here.
    other->GetComplemento("ImpuestosLocales");
    EXPECT_NE(other->xmlns.find(kCce20Xmlns), std::string::npos);
    EXPECT_NE(other->xsi.find(kCce20Xsi), std::string::npos);
    EXPECT_NE(other->xsi.find("implocal.xsd"), std::string::npos);
    // Only the exact name answers.
    auto none = NewInvoice();
    // The name is compared with its case. A name that does not match gives an empty text and
    // leaves both namespace fields untouched.
    EXPECT_EQ(none->GetComplemento("impuestoslocales"), "");
    EXPECT_EQ(none->GetComplemento("Otro"), "");
    EXPECT_TRUE(none->xmlns.empty());
    EXPECT_TRUE(none->xsi.empty());
}

TEST_F(V40aComplements, GlobalInvoiceTakesTheLocalTaxComplementOnce) {
    auto d = HostInvoice();
    d->DocumentType = 82;
    d->Receptor_RFC = "XAXX010101000";
    d->RegimenFiscalReceptor = "616";
    d->DomicilioFiscalReceptor = "86000";
    d->Receptor_UsoCFDI = "S01";
    d->Periodicidad_InfoGlobal = "04";
    d->Meses_InfoGlobal = "02";
    d->Anio_InfoGlobal = 2025;
    AddTaxedItem(*d, ItemSpec{});
    AddLocalTax(*d->ImpuestosTrasladados(), "ISH", 0.03, 3);
    d->Complemento = d->GetComplemento("ImpuestosLocales");
    // The same text is now offered twice, by the document and by the customer's definition. For
    // type 82 only one copy may reach the voucher.
    CustomerComplement(70, "Impuestos locales", d->Complemento);
    d->XML = d->GetXML();
    ASSERT_TRUE(d->ObtieneComplemento()) << d->RespuestaError;
    SaveCase("global_invoice_local_taxes", d->XML);
    EXPECT_EQ(CountOf(d->XML, "<implocal:ImpuestosLocales"), 1u);
    EXPECT_TRUE(IsSchemaValid(d->XML, Cfdi40Schemas() + "|" + ImpLocalSchema()));
    // Any other document joins both texts.
    auto invoice = HostInvoice();
    AddTaxedItem(*invoice, ItemSpec{});
    invoice->Complemento = "<a:x xmlns:a=\"urn:a\"/>";
    // The borrowed xmlns declares the implocal prefix used by the customer's complement, whose
    // definition is still registered. The a prefix needs nothing, as its element declares it.
    invoice->xmlns = d->xmlns;
    invoice->XML = invoice->GetXML();
    ASSERT_TRUE(invoice->ObtieneComplemento()) << invoice->RespuestaError;
    // The document's own complement comes first and the customer's follows inside the same
    // element.
    EXPECT_NE(invoice->XML.find("<cfdi:Complemento><a:x xmlns:a=\"urn:a\"/><implocal:ImpuestosLocales"),
              std::string::npos)
        << invoice->XML;
}

TEST_F(V40aComplements, InsertionOutcomes) {
    {
        SCOPED_TRACE("no complement at all");
        auto d = HostInvoice();
        AddTaxedItem(*d, ItemSpec{});
        d->XML = d->GetXML();
        ASSERT_TRUE(d->ObtieneComplemento());
        // With nothing to insert the call still succeeds, and the empty element changes from the
        // self-closed form to a start and end tag.
        EXPECT_NE(d->XML.find("<cfdi:Complemento></cfdi:Complemento>"), std::string::npos);
        // A second call inserts nothing more.
        ASSERT_TRUE(d->ObtieneComplemento());
        EXPECT_EQ(CountOf(d->XML, "<cfdi:Complemento>"), 1u);
    }
    {
        SCOPED_TRACE("sent without an answer");
        auto d = HostInvoice();
        d->Complemento = "<a:x xmlns:a=\"urn:a\"/>";
        d->XML = d->GetXML();
        // With this status the call reports success without inserting anything: the element stays
        // self-closed although the document has a complement.
        d->CFDStatusID = 2;
        ASSERT_TRUE(d->ObtieneComplemento());
        EXPECT_NE(d->XML.find("<cfdi:Complemento/>"), std::string::npos);
        EXPECT_EQ(d->CFDStatusID, 2);
    }
    {
        SCOPED_TRACE("retention document");
        auto d = HostInvoice();
        d->DocumentType = 83;
        // The three blanks before the closing slash would be lost if the text were parsed and
        // written again, so the equal text below shows that type 83 is left alone.
        d->XML = "<retenciones:Retenciones xmlns:retenciones=\"urn:r\"   />";
        ASSERT_TRUE(d->ObtieneComplemento());
        EXPECT_EQ(d->XML, "<retenciones:Retenciones xmlns:retenciones=\"urn:r\"   />");
    }
    EXPECT_TRUE(Messages().empty()) << ::testing::PrintToString(Messages());
}

TEST_F(V40aComplements, InsertionFailures) {
    {
        SCOPED_TRACE("not XML");
        auto d = HostInvoice();
        // Text that cannot be parsed sets the status and the error but shows no message, and XML
        // keeps what it held.
        d->XML = "<cfdi:Comprobante";
        EXPECT_FALSE(d->ObtieneComplemento());
        EXPECT_EQ(d->CFDStatusID, -1);
        EXPECT_EQ(d->RespuestaError, "Error al momento de cargar el XML (Anexo 20)");
        EXPECT_EQ(d->XML, "<cfdi:Comprobante");
        EXPECT_TRUE(Messages().empty());
    }
    {
        SCOPED_TRACE("no complement element");
        auto d = HostInvoice();
        d->XML = "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\"/>";
        EXPECT_FALSE(d->ObtieneComplemento());
        EXPECT_EQ(d->CFDStatusID, -1);
        EXPECT_EQ(d->XML, "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\"/>");
        // A failure always leaves its reason: without the engine's text, the message shown.
        EXPECT_EQ(d->RespuestaError, "Elemento 'Complemento' no definido en XML base");
        ASSERT_EQ(Messages().size(), 1u);
        EXPECT_EQ(Messages()[0], "Generación de Comprobante: Elemento 'Complemento' no definido en XML base");
        // Clearing the recorded calls lets the next block count its own messages from zero.
        ui->ClearCalls();
    }
    {
        SCOPED_TRACE("undeclared prefix");
        auto d = HostInvoice();
        // The document declares no implocal namespace, so the joined text cannot be parsed. In
        // this case XML is emptied, while the two failures above keep their text.
        d->Complemento = "<implocal:ImpuestosLocales/>";
        d->XML = d->GetXML();
        EXPECT_FALSE(d->ObtieneComplemento());
        EXPECT_EQ(d->CFDStatusID, -1);
        EXPECT_TRUE(d->XML.empty());
        EXPECT_EQ(d->RespuestaError, "Hubo un problema al integrar el complemento en el XML");
        ASSERT_EQ(Messages().size(), 1u);
        EXPECT_EQ(Messages()[0], "Generación de Comprobante: Hubo un problema al integrar el complemento en el XML");
        ui->ClearCalls();
    }
    {
        SCOPED_TRACE("host document unknown to the host");
        auto d = HostInvoice();
        // This block stands last because the dropped table would also be gone for anything that
        // followed in the same test.
        Sql("DROP TABLE docDocument");
        d->XML = d->GetXML();
        EXPECT_FALSE(d->ObtieneComplemento());
        EXPECT_EQ(d->CFDStatusID, -1);
        EXPECT_EQ(d->RespuestaError, "Error al anexar Complemento");
        ASSERT_EQ(ui->CallsOf("MsgBox").size(), 1u);
        EXPECT_EQ(ui->CallsOf("MsgBox")[0].title, "Error al agregar información del Complemento");
    }
}

TEST_F(V40aComplements, TextThatDoesNotParseIsReportedAndNotStored) {
    auto d = HostInvoice();
    auto it = AddTaxedItem(*d, ItemSpec{});
    // The concept complement goes into the voucher as raw markup, so one unclosed tag keeps the
    // whole document from parsing.
    it->Concepto_ComplementoConcepto = "<iedu:instEducativas";
    d->XML = "previous";
    EXPECT_EQ(d->GetXML(), "");
    // GetXML stores its serialisation only after the text has parsed, so the earlier value
    // survives the failure.
    EXPECT_EQ(d->XML, "previous");
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], "CFDI: No se pudo cargar el XML para generar el CFDI");
    auto transfer = HostInvoice();
    // A transfer with broken concept markup ends the same way, with an empty return.
    transfer->DocumentType = 44;
    transfer->TipoDeComprobante = "T";
    AddItem(*transfer, ItemSpec{})->Concepto_ComplementoConcepto = "<x";
    EXPECT_EQ(transfer->GetXML(), "");
}

TEST_F(V40aComplements, ProgressWindowAboveOneHundredConcepts) {
    for (int n : {100, 101}) {
        SCOPED_TRACE(n);
        auto d = HostInvoice();
        for (int i = 0; i < n; ++i) {
            ItemSpec s;
            s.objetoImp = "01";
            AddItem(*d, s);
        }
        // The engine outlives both rounds of the loop, so the updates are compared as a difference
        // from this starting count.
        const long before = engine->Progress().updates;
        ASSERT_FALSE(d->GetXMLCFDI40().empty());
        // The limit is strict: 100 concepts cause no update and 101 cause two. The window is
        // hidden again when the writer returns.
        EXPECT_EQ(engine->Progress().updates - before, n == 101 ? 2 : 0);
        EXPECT_FALSE(engine->Progress().visible);
        if (n == 101) {
            EXPECT_EQ(engine->Progress().title, "Timbrado Factura No.1001 - Generación del XML");
        }
    }
}

} // namespace
} // namespace fiscora::test
