// Complement insertion and the local-tax complement of the 3.3 document: the
// customer's Comercio Exterior 1.1 and Carta Porte 2.0 definitions expanded
// by the template engine, the implocal text, and the failures with their
// status and text.
#include "tests/v33/V33Fixture.h"

#include <functional>

namespace fiscora::test {
namespace {

// A complete complement with no bracketed field names, so its content does not vary with the
// invoice. Its figures agree with each other: the one stretch of 100 equals TotalDistRec, and the
// one item of 10 kg equals the gross weight. Change them together.
const char* kCartaPorte20Definition =
    "<cartaporte20:CartaPorte xmlns:cartaporte20=\"http://www.sat.gob.mx/CartaPorte20\" Version=\"2.0\" "
    "TranspInternac=\"No\" TotalDistRec=\"100\"><cartaporte20:Ubicaciones><cartaporte20:Ubicacion "
    "TipoUbicacion=\"Origen\" IDUbicacion=\"OR000001\" RFCRemitenteDestinatario=\"EKU9003173C9\" "
    "FechaHoraSalidaLlegada=\"2021-06-15T08:00:00\"><cartaporte20:Domicilio Estado=\"SON\" Pais=\"MEX\" "
    "CodigoPostal=\"86000\"/></cartaporte20:Ubicacion><cartaporte20:Ubicacion TipoUbicacion=\"Destino\" "
    "IDUbicacion=\"DE000002\" RFCRemitenteDestinatario=\"EKU9003173C9\" "
    "FechaHoraSalidaLlegada=\"2021-06-15T18:00:00\" DistanciaRecorrida=\"100\"><cartaporte20:Domicilio "
    "Estado=\"SON\" Pais=\"MEX\" CodigoPostal=\"86000\"/></cartaporte20:Ubicacion></cartaporte20:Ubicaciones>"
    "<cartaporte20:Mercancias PesoBrutoTotal=\"10.000\" UnidadPeso=\"KGM\" NumTotalMercancias=\"1\">"
    "<cartaporte20:Mercancia BienesTransp=\"24112700\" Descripcion=\"Cajas\" Cantidad=\"1\" ClaveUnidad=\"H87\" "
    "PesoEnKg=\"10\"/><cartaporte20:Autotransporte PermSCT=\"TPAF01\" NumPermisoSCT=\"0X2XTXZ0X5X0X3X2X1X0\">"
    "<cartaporte20:IdentificacionVehicular ConfigVehicular=\"VL\" PlacaVM=\"ABC1234\" AnioModeloVM=\"2020\"/>"
    "<cartaporte20:Seguros AseguraRespCivil=\"ASEG\" PolizaRespCivil=\"123456\"/></cartaporte20:Autotransporte>"
    "</cartaporte20:Mercancias><cartaporte20:FiguraTransporte><cartaporte20:TiposFigura TipoFigura=\"01\" "
    "RFCFigura=\"EKU9003173C9\" NumLicencia=\"A1234567\"/></cartaporte20:FiguraTransporte>"
    "</cartaporte20:CartaPorte>";

// Also free of bracketed names. TotalUSD must stay equal to the sum of ValorDolares, here the
// single item of 100.00.
const char* kCce11Definition =
    "<cce11:ComercioExterior xmlns:cce11=\"http://www.sat.gob.mx/ComercioExterior11\" Version=\"1.1\" "
    "TipoOperacion=\"2\" ClaveDePedimento=\"A1\" CertificadoOrigen=\"0\" Incoterm=\"FCA\" Subdivision=\"0\" "
    "TipoCambioUSD=\"19.50\" TotalUSD=\"100.00\"><cce11:Emisor><cce11:Domicilio Calle=\"Av. Siempre Viva\" "
    "Estado=\"SON\" Pais=\"MEX\" CodigoPostal=\"86000\"/></cce11:Emisor><cce11:Receptor><cce11:Domicilio "
    "Calle=\"Main St\" Estado=\"TX\" Pais=\"USA\" CodigoPostal=\"75001\"/></cce11:Receptor><cce11:Mercancias>"
    "<cce11:Mercancia NoIdentificacion=\"P-001\" ValorDolares=\"100.00\"/></cce11:Mercancias>"
    "</cce11:ComercioExterior>";

class V33Complements : public V33HostTest {
protected:
    // Registers the text as an active definition and points customer 10 at it. The rows last for
    // the whole test, so each call takes an id of its own, and the latest call decides which
    // definition the customer has.
    void CustomerComplement(int id, const std::string& xml) {
        std::string quoted;
        for (char c : xml) {
            quoted += c;
            // A quote inside an SQL literal is written twice: a'b goes in as a''b and is stored as
            // a'b.
            if (c == '\'') quoted += '\'';
        }
        Sql("INSERT INTO engAddendaDefinicion (AddendaDefinicionID, NombreModelo, TipoModeloID, XML, Activado) "
            "VALUES (" + std::to_string(id) + ", 'Complemento', 2, '" + quoted + "', 1)");
        Sql("UPDATE orgCustomer SET AddendaDefinicionID = " + std::to_string(id) + " WHERE BusinessEntityID = 10");
    }
};

// Follows the host's order: fill the document, store the text of GetXML in XML, then let
// ObtieneComplemento insert the complement into it. Only the result is validated, against the base
// schema and the complement's together.
TEST_F(V33Complements, CustomerDefinitionsAndLocalTaxesGoIn) {
    struct Case {
        const char* name;
        std::function<void(clsDocument33&)> fill;
        std::string schemas;
        std::string marker;
    };
    const Case cases[] = {
        {"33-complement-cce11",
         [this](clsDocument33& d) {
             CustomerComplement(60, kCce11Definition);
             // The root element has to declare the complement's namespace and schema, so both
             // fields must be filled before GetXML writes it.
             d.xmlns = "xmlns:cce11=\"http://www.sat.gob.mx/ComercioExterior11\"";
             d.xsi = "http://www.sat.gob.mx/ComercioExterior11 "
                     "http://www.sat.gob.mx/sitio_internet/cfd/ComercioExterior11/ComercioExterior11.xsd";
             d.Receptor_RFC = "XEXX010101000";
             d.Receptor_ResidenciaFiscal = "USA";
             d.Receptor_NumRegIdTrib = "123456789";
             d.Receptor_UsoCFDI = "P01";
             V33AddLine(d, V33Line{});
             d.SubTotal = d.Total = 100.0;
         },
         V33CfdSchema("ComercioExterior11/ComercioExterior11.xsd"), "<cce11:ComercioExterior"},
        {"33-complement-carta-porte-20",
         [this](clsDocument33& d) {
             CustomerComplement(61, kCartaPorte20Definition);
             d.DocumentType = 44;
             d.TipoDeComprobante = "T";
             d.Receptor_UsoCFDI = "P01";
             d.xmlns = "xmlns:cartaporte20=\"http://www.sat.gob.mx/CartaPorte20\"";
             d.xsi = "http://www.sat.gob.mx/CartaPorte20 "
                     "http://www.sat.gob.mx/sitio_internet/cfd/CartaPorte/CartaPorte20.xsd";
             V33Line l;
             l.clave = "24112700";
             V33AddLine(d, l);
         },
         V33CfdSchema("CartaPorte/CartaPorte20.xsd"), "<cartaporte20:CartaPorte"},
        {"33-complement-local-taxes",
         [](clsDocument33& d) {
             V33AddTaxedLine(d, V33Line{});
             // A local tax shares the collection of the federal ones and is told apart by
             // SetLocalTax. Customer 10 still points at the Carta Porte definition of the case
             // before, yet the marker looked for is the text set on the document itself.
             auto t = d.ImpuestosTrasladados()->Add(std::string("IDNew"));
             t->SetTaxName("ISH & <hospedaje>");
             t->SetLocalTax(1);
             t->SetLocalRate(0.03);
             t->SetLocalAmount(3.0);
             t->SetImporte(3.0);
             // The local tax counts towards the total although it appears only in the complement.
             d.Total += 3.0;
             // Besides returning the text, the call leaves it in XML and sets xmlns, as the next
             // two checks show. It must therefore run before GetXML, whose result then replaces
             // XML in the loop.
             d.Complemento = d.GetComplemento("ImpuestosLocales");
             EXPECT_EQ(d.XML, d.Complemento);
             EXPECT_EQ(d.xmlns, "xmlns:implocal=\"http://www.sat.gob.mx/implocal\"");
         },
         V33CfdSchema("implocal/implocal.xsd"), "ImpLocTrasladado=\"ISH &amp; &lt;hospedaje&gt;\" TasadeTraslado=\"3.00\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = V33Invoice();
        c.fill(*d);
        d->XML = d->GetXML();
        ASSERT_FALSE(d->XML.empty());
        ASSERT_TRUE(d->ObtieneComplemento()) << d->RespuestaError;
        EXPECT_EQ(d->CFDStatusID, 0);
        EXPECT_NE(d->XML.find(c.marker), std::string::npos) << d->XML;
        EXPECT_TRUE(V33SchemaValid(d->XML, V33CfdSchema("3/cfdv33.xsd") + "|" + c.schemas));
        SaveAndSeal(*d, c.name);
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(V33Complements, Failures) {
    struct Case {
        const char* name;
        std::function<void(clsDocument33&)> fill;
        bool ok;
        // A null pointer marks a case whose outcome is not fixed; only its failure path is
        // checked, and message is then null as well.
        const char* error;    // RespuestaError
        const char* message;  // "title: text" of the one box, or ""
        bool xmlKept;         // the text stays as it was
    };
    const Case cases[] = {
        {"text that does not parse", [](clsDocument33& d) { d.XML = "<cfdi:Comprobante"; }, false,
         "Error al momento de cargar el XML (Anexo 20)", "", true},
        {"retention left alone",
         [](clsDocument33& d) {
             // Retention documents are passed over: even with a complement waiting, the call
             // succeeds and the text stays as it was.
             d.DocumentType = 83;
             d.XML = "<r/>";
             d.Complemento = "<x/>";
         },
         true, "", "", true},
        {"no complement anywhere", [](clsDocument33&) {}, true, "", "", true},
        {"no cfdi:Complemento element",
         [](clsDocument33& d) {
             d.Complemento = "<x/>";
             // Parses well but lacks the cfdi:Complemento element the insertion needs, which is a
             // different error from text that does not parse.
             d.XML = "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\"/>";
         },
         false, "Elemento 'Complemento' no definido en XML base",
         "Generación de Comprobante: Elemento 'Complemento' no definido en XML base", true},
        {"a complement that breaks the text", [](clsDocument33& d) { d.Complemento = "<x>"; }, false,
         "Hubo un problema al integrar el complemento en el XML",
         "Generación de Comprobante: Hubo un problema al integrar el complemento en el XML", false},
        {"a template that fails",
         [this](clsDocument33&) {
             // The definition refers to a name that is not declared anywhere in the test, leaving
             // the result to the template engine.
             Sql("INSERT INTO engAddendaDefinicion (AddendaDefinicionID, NombreModelo, TipoModeloID, XML, "
                 "Activado) VALUES (70, 'Roto', 2, '<a x=\"[NoDeclarada]\"/>', 1)");
             Sql("UPDATE orgCustomer SET AddendaDefinicionID = 70 WHERE BusinessEntityID = 10");
         },
         false, nullptr, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Boxes from the case before would spoil the checks on Messages, so each case starts with
        // none recorded.
        ui->ClearCalls();
        // Clears the link to any definition, so that only a case that sets one itself gets a
        // complement from the customer.
        Sql("UPDATE orgCustomer SET AddendaDefinicionID = 0");
        auto d = V33Invoice();
        V33AddTaxedLine(*d, V33Line{});
        // Comes before fill because several cases replace this text with one of their own.
        d->XML = d->GetXMLCFDI33();
        c.fill(*d);
        // Taken after fill, so "kept" means unchanged by ObtieneComplemento and not equal to what
        // the writer produced.
        const std::string before = d->XML;
        const bool ok = d->ObtieneComplemento();
        if (c.error == nullptr) {
            // The template engine's own error text, shown and recorded, when
            // the engine reports one; a definition it expands is inserted.
            if (!ok) {
                EXPECT_EQ(d->CFDStatusID, -1);
                ASSERT_EQ(Messages().size(), 1u);
                EXPECT_EQ(Messages()[0], "Generación de Comprobante: " + d->RespuestaError);
            }
            // Must skip the checks below: building a std::string from the null message would be
            // undefined.
            continue;
        }
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(d->CFDStatusID, c.ok ? 0 : -1);
        EXPECT_EQ(d->RespuestaError, c.error);
        // An empty message means the failure is reported through RespuestaError and the status
        // alone, with no box, as for text that does not parse.
        if (std::string(c.message).empty())
            EXPECT_TRUE(Messages().empty());
        else
            EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
        // Failing before the insertion leaves the text alone; failing once the complement has gone
        // in, as the unclosed <x> does, empties it.
        if (c.xmlKept)
            EXPECT_EQ(d->XML, before);
        else
            EXPECT_EQ(d->XML, "");
    }
}

TEST_F(V33Complements, LocalTaxText) {
    auto d = V33Invoice();
    // A value the successful call must replace entirely, not extend, and the refused call must not
    // touch.
    d->xsi = "other pair";
    auto t = d->ImpuestosTrasladados()->Add(std::string("IDNew"));
    t->SetTaxName("ISH");
    t->SetLocalTax(1);
    t->SetLocalRate(0.03);
    t->SetLocalAmount(15.0);
    // Carries no local mark, so it must be missing from both the lines and the totals of the
    // complement.
    auto federal = d->ImpuestosTrasladados()->Add(std::string("IDNew"));
    federal->SetImpuesto("002");
    // The name is matched with its case: in lower case it gives an empty text and leaves xsi
    // alone. This has to run before the successful call, which changes xsi.
    EXPECT_EQ(d->GetComplemento("impuestoslocales"), "");
    EXPECT_EQ(d->xsi, "other pair");
    // The rate is written as a percentage, 0.03 becoming 3.00. The single local tax of 15.00 makes
    // the transfer total, and the withholding total is written as 0.00 though there are none.
    EXPECT_EQ(d->GetComplemento("ImpuestosLocales"),
              "<implocal:ImpuestosLocales version=\"1.0\" TotaldeRetenciones=\"0.00\" TotaldeTraslados=\"15.00\">"
              "    <implocal:TrasladosLocales ImpLocTrasladado=\"ISH\" TasadeTraslado=\"3.00\" Importe=\"15.00\"/>"
              "</implocal:ImpuestosLocales>");
    EXPECT_EQ(d->xsi, "http://www.sat.gob.mx/implocal http://www.sat.gob.mx/sitio_internet/cfd/implocal/implocal.xsd");
}

} // namespace
} // namespace fiscora::test
