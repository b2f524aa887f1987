// The 3.3 gate of a document with the Comercio Exterior 1.1 complement:
// product keys, the day's dollar rate and its question, tariff fractions and
// the unit "99" rebuild, customs quantities, samples, transfers, brands, the
// foreign receiver and the reliable exporter; the silent road asks nothing.
#include "tests/v33/V33GateFixture.h"

namespace fiscora::test {
namespace {

using D33 = clsDocument33;

// ValidExport33 puts this declaration on the document, and the gate's foreign trade rules depend
// on it. OnlyTheDeclaredComplementIsChecked leaves it out and expects those rules to stay quiet.
constexpr const char* kGate33Cce11Xmlns = "xmlns:cce11=\"http://www.sat.gob.mx/ComercioExterior11\"";
// The namespace and its schema address form one schemaLocation pair, so the space that ends the
// first literal must stay: adjacent literals are joined with nothing between them.
constexpr const char* kGate33Cce11Xsi =
    "http://www.sat.gob.mx/ComercioExterior11 "
    "http://www.sat.gob.mx/sitio_internet/cfd/ComercioExterior11/ComercioExterior11.xsd";
// The complement as it is stored for a customer, joined from several literals into one element.
// The spaces at the ends of the pieces keep the attributes apart. It declares cce11 itself, so the
// element can be read on its own.
constexpr const char* kGate33Cce11Definition =
    "<cce11:ComercioExterior xmlns:cce11=\"http://www.sat.gob.mx/ComercioExterior11\" Version=\"1.1\" "
    "TipoOperacion=\"2\" ClaveDePedimento=\"A1\" CertificadoOrigen=\"0\" Incoterm=\"FCA\" Subdivision=\"0\" "
    "TipoCambioUSD=\"19.95\" TotalUSD=\"100.00\"><cce11:Emisor><cce11:Domicilio Calle=\"Av. Siempre Viva\" "
    "Estado=\"SON\" Pais=\"MEX\" CodigoPostal=\"86000\"/></cce11:Emisor><cce11:Receptor><cce11:Domicilio "
    "Calle=\"Main St\" Estado=\"TX\" Pais=\"USA\" CodigoPostal=\"75001\"/></cce11:Receptor><cce11:Mercancias>"
    "<cce11:Mercancia NoIdentificacion=\"P-001\" ValorDolares=\"100.00\"/></cce11:Mercancias>"
    "</cce11:ComercioExterior>";

// The rows seeded here and the document from ValidExport33 together pass the gate without a
// message or a box. A test then breaks one thing, in the tables or in the document, so a failure
// points to one rule. Changes to one side do not reach the other by themselves: a test that adds a
// line adds both the row and the document line.
class V33GateComExtTest : public V33GateTest {
protected:
    // The base set-up has to run first, because the UPDATE of entity 10 below needs a row that
    // already exists.
    void SetUp() override {
        V33GateTest::SetUp();
        // The fifth decimal is deliberate: rounding 19.95126 to four decimals gives 19.9513, while
        // cutting it off would give 19.9512, so the expected rate tells the two apart.
        Sql("INSERT INTO engCurrencyRate (CurrencyID, RateDate, Rate) VALUES (2, '2021-06-15 00:00:00', 19.95126)");
        // Spain's grouping is written with an accent and France's without, and both have to count
        // as the European Union. The United States belongs to another grouping and serves as the
        // country outside it.
        Sql("INSERT INTO engRefCountry (CountryID, Name, CountryCode, ISO3, Agrupacion) VALUES "
            "(840, 'Estados Unidos', 'USA', 'USA', 'TLCAN'), (724, 'España', 'ESP', 'ESP', 'Unión Europea'), "
            "(250, 'Francia', 'FRA', 'FRA', 'Union Europea')");
        // Entity 10 is the document's customer. With Spain as its country the reliable exporter
        // cases start from a receiver inside the union.
        Sql("UPDATE orgBusinessEntityMainInfo SET AddressFiscalCountryCode = 'ESP' WHERE BusinessEntityID = 10");
        Sql("INSERT INTO orgBusinessEntity (BusinessEntityID, OfficialName) VALUES (20, 'Destinatario'), "
            "(21, 'Sin pais')");
        // Entity 20 is an addressee inside the union; entity 21 has a NULL country code, which the
        // exporter rule has to treat as outside it.
        Sql("INSERT INTO orgBusinessEntityMainInfo (BusinessEntityID, OfficialNumber, AddressFiscalCountryCode) "
            "VALUES (20, 'XEXX010101000', 'FRA'), (21, 'XEXX010101000', NULL)");
        Sql("INSERT INTO orgProductExt (IDExtra, FraccionArancelaria, Marca, Modelo) VALUES "
            "(1, '84713001', 'ACME', 'X1')");
        // The messages on customs quantity, brand and tariff fraction are expected to name
        // 'Computadora', the Description of this row. The transfer discount message is expected to
        // name 'Producto' instead, so the two texts should not be merged.
        Sql("INSERT INTO docDocumentItem (DocumentItemID, DocumentID, ProductID, ProductKey, Description, Unit, "
            "Quantity, UnitPrice, Total, CantidadAduana) VALUES (501, 100, 1, 'P-001', 'Computadora', 'Pieza', 1, "
            "100, 100, 1)");
        // This equals the day's rate after rounding (19.95126 becomes 19.9513), so the gate has no
        // reason to ask about it and tests on other rules can expect zero boxes.
        Sql("INSERT INTO docDocumentExt (IDExtra, TipoCambioUSD) VALUES (100, 19.9513)");
    }

    // Builds a new document on each call, so changes made by an earlier ValidData do not carry
    // over; changes in the tables do. The fiscal residence here is USA although entity 10 is
    // stored with ESP. The exporter cases still pass with this document, which shows that the rule
    // goes by the stored country code.
    Gate33Doc ValidExport33() {
        auto d = ValidInvoice33();
        d->xmlns = kGate33Cce11Xmlns;
        d->xsi = kGate33Cce11Xsi;
        d->Receptor_RFC = "XEXX010101000";
        d->Receptor_ResidenciaFiscal = "USA";
        d->Receptor_NumRegIdTrib = "123456789";
        d->Receptor_UsoCFDI = "P01";
        return d;
    }

    // Reads the column from the database again, so an assertion sees what ValidData really stored
    // and not a value held by the document.
    double StoredRate33() { return CDbl(engine->DLookup("TipoCambioUSD", "docDocumentExt", "IDExtra=100")); }
    // The count adds up over the whole test until ClearCalls empties the record, so a second
    // question in the same test is expected as 2, not 1.
    size_t Boxes33() const { return ui->CallsOf("MsgBox").size(); }
};

TEST_F(V33GateComExtTest, EveryForeignTradeRuleGivesItsOwnMessage) {
    // Each case holds a name, a step that breaks the rule, the exact message and a step that
    // satisfies it. The last step need not restore the old value: the brand case blanks the brand
    // with two spaces, then passes by removing the model.
    const std::vector<Gate33Case> cases = {
        {"2 product key", [](D33& d) { Line33(d)->Concepto_NoIdentificacion = ""; },
         "CCE 1.1: Algunos productos no tienen clave producto ",
         [](D33& d) { Line33(d)->Concepto_NoIdentificacion = "P-001"; }},
        {"4.3 customs quantity",
         [this](D33&) { Sql("UPDATE docDocumentItem SET CantidadAduana = 0 WHERE DocumentItemID = 501"); },
         "CCE 1.1: La 'cantidad aduana' no puede ser 0 para el producto 'Computadora'",
         [this](D33&) { Sql("UPDATE docDocumentItem SET CantidadAduana = 1 WHERE DocumentItemID = 501"); }},
        {"4.3 samples take the whole discount",
         [this](D33& d) {
             // The discount of 99.9 sits just below the limit, so a nearly full discount is shown
             // to fail and exactly 100 to pass.
             Sql("UPDATE orgProductExt SET FraccionArancelaria = '98010001' WHERE IDExtra = 1");
             Line33(d)->Concepto_DescuentoTasa = 99.9;
         },
         "CCE 1.1: Cuando se usa la fracción arancelaria 98010001 para muestrarios, se tiene que aplicar un "
         "descuento de 100% al producto",
         [](D33& d) { Line33(d)->Concepto_DescuentoTasa = 100; }},
        {"4.4 no discount in a transfer",
         [this](D33& d) {
             // The mending step clears the discount but leaves the type at 44, so the document
             // then passes as a transfer and not because it became an invoice again.
             Sql("UPDATE docDocument SET DocumentTypeID = 44 WHERE DocumentID = 100");
             Line33(d)->Concepto_DescuentoTasa = 5;
         },
         "CCE 1.1: El Producto 'Producto' tiene descuento. No puede haber descuento en Traslados",
         [](D33& d) { Line33(d)->Concepto_DescuentoTasa = 0; }},
        {"4.5 model without brand", [this](D33&) { Sql("UPDATE orgProductExt SET Marca = '  ' WHERE IDExtra = 1"); },
         "CCE 1.1: No se puede tener un modelo o un submodelo sin asignar una marca para el producto 'Computadora'",
         [this](D33&) { Sql("UPDATE orgProductExt SET Modelo = NULL WHERE IDExtra = 1"); }},
        {"5 foreign customer", [](D33& d) { d.Receptor_RFC = "MCI7306249Y1"; },
         "CCE 1.1: Cuando el CFDI no es de traslado el cliente tiene que ser extranjero",
         [](D33& d) { d.Receptor_RFC = "XEXX010101000"; }},
        {"6 reliable exporter outside the union",
         [this](D33&) {
             // The receiver stays in Spain, so addressee 20, moved to the USA by the next
             // statement, is the one party outside the union.
             Sql("UPDATE docDocumentExt SET NumeroExportadorConfiable = 'EXP-1', DestinatarioID1 = 20 "
                 "WHERE IDExtra = 100");
             Sql("UPDATE orgBusinessEntityMainInfo SET AddressFiscalCountryCode = 'USA' WHERE BusinessEntityID = 20");
         },
         "CCE 1.1: No se tiene que llenar el número de exportador confiable ya que tanto el receptor como los "
         "destinatarios deben de ser de la unión europea",
         [this](D33&) {
             // This has to put France back by hand, because the shared reset below does not touch
             // orgBusinessEntityMainInfo.
             Sql("UPDATE orgBusinessEntityMainInfo SET AddressFiscalCountryCode = 'FRA' WHERE BusinessEntityID = 20");
         }},
    };
    // The reset restores the product, the document type and the exporter fields, then hands over a
    // new document. It leaves docDocumentItem and the entities' countries alone, so a case that
    // changes those must restore them in its own mending step.
    RunGate33Cases(cases, [this] {
        Sql("UPDATE orgProductExt SET FraccionArancelaria = '84713001', Marca = 'ACME', Modelo = 'X1' "
            "WHERE IDExtra = 1");
        Sql("UPDATE docDocument SET DocumentTypeID = 5 WHERE DocumentID = 100");
        Sql("UPDATE docDocumentExt SET NumeroExportadorConfiable = NULL, DestinatarioID1 = NULL WHERE IDExtra = 100");
        return ValidExport33();
    });
    // A broken rule is reported through the returned text, not in a box, and the matching stored
    // rate raises no question.
    EXPECT_EQ(Boxes33(), 0u);
}

TEST_F(V33GateComExtTest, OnlyTheDeclaredComplementIsChecked) {
    // Without cce11 (a 2.0 declaration among them) nothing here runs or changes.
    Sql("UPDATE docDocumentExt SET TipoCambioUSD = 0 WHERE IDExtra = 100");
    // The empty product key would fail the first rule and the zero rate would be filled in if the
    // gate ran, so an empty result together with an unchanged rate shows that it did not.
    for (const char* xmlns : {"", "xmlns:cce20=\"http://www.sat.gob.mx/ComercioExterior20\""}) {
        auto d = ValidInvoice33();
        d->xmlns = xmlns;
        Line33(*d)->Concepto_NoIdentificacion = "";
        EXPECT_EQ(d->ValidData(), "") << xmlns;
    }
    EXPECT_EQ(StoredRate33(), 0.0);

    // A transfer never needs the generic foreign receiver; no row of
    // docDocumentExt leaves the rate alone and asks for no exporter.
    Sql("UPDATE docDocument SET DocumentTypeID = 44 WHERE DocumentID = 100");
    Sql("DELETE FROM docDocumentExt");
    auto d = ValidExport33();
    // The same RFC fails rule 5 in the first test; here document type 44 is what lets it through.
    d->Receptor_RFC = "MCI7306249Y1";
    EXPECT_EQ(d->ValidData(), "");
    EXPECT_EQ(Boxes33(), 0u);
}

TEST_F(V33GateComExtTest, DayRateReplacesTheStoredRate) {
    // No stored rate: the day's rate (to four decimals) without a question.
    Sql("UPDATE docDocumentExt SET TipoCambioUSD = 0 WHERE IDExtra = 100");
    EXPECT_EQ(ValidExport33()->ValidData(), "");
    EXPECT_DOUBLE_EQ(StoredRate33(), 19.9513);
    EXPECT_EQ(Boxes33(), 0u);

    // A different stored rate: asked once per validation; No keeps it, Yes replaces it.
    Sql("UPDATE docDocumentExt SET TipoCambioUSD = 19.5 WHERE IDExtra = 100");
    // The answer is queued before ValidData runs, because the question comes up inside that call.
    ui->QueueMsgBoxAnswer(vbNo);
    EXPECT_EQ(ValidExport33()->ValidData(), "");
    EXPECT_DOUBLE_EQ(StoredRate33(), 19.5);
    // This is an ASSERT because the next line reads element 0, which must not happen on an empty
    // list.
    ASSERT_EQ(Boxes33(), 1u);
    const auto box = ui->CallsOf("MsgBox")[0];
    EXPECT_EQ(box.title, "Validación Comercio Exterior");
    EXPECT_EQ(box.text,
              "El tipo de cambio válido para la fecha del 15-jun-21 es '19.9513'. ¿Desea cambiarla por este valor?");
    EXPECT_EQ(box.buttons, vbYesNo);
    EXPECT_EQ(box.icon, vbQuestion);
    // The earlier No left 19.5 in the table, so the same question comes up again without setting
    // the rate a second time.
    ui->QueueMsgBoxAnswer(vbYes);
    EXPECT_EQ(ValidExport33()->ValidData(), "");
    EXPECT_DOUBLE_EQ(StoredRate33(), 19.9513);
    EXPECT_EQ(Boxes33(), 2u);

    // No rate for the day: nothing asked or changed.
    ui->ClearCalls();
    // With a rate for the day, a stored 19.5 would lead to the question tested above. Removing the
    // rate row is what makes the difference here.
    Sql("DELETE FROM engCurrencyRate");
    Sql("UPDATE docDocumentExt SET TipoCambioUSD = 19.5 WHERE IDExtra = 100");
    EXPECT_EQ(ValidExport33()->ValidData(), "");
    EXPECT_DOUBLE_EQ(StoredRate33(), 19.5);
    EXPECT_EQ(Boxes33(), 0u);
}

// A product without tariff fraction: asked about (No stops the document); Yes
// or a service gives its line unit "99" and the XML is written again. With
// the customer's complement inserted the rebuilt text is a valid CFDI 3.3
// with Comercio Exterior 1.1, left under test-output/cfdi33/.
TEST_F(V33GateComExtTest, ProductWithoutTariffFraction) {
    // NULL stands for a missing fraction here; EachProductIsAskedAboutOnce uses an empty string,
    // and both have to count as missing.
    Sql("UPDATE orgProductExt SET FraccionArancelaria = NULL WHERE IDExtra = 1");
    std::string quoted;
    // Doubles single quotes so the definition can stand inside an SQL literal. The present text
    // has none and passes unchanged; the loop matters once an apostrophe is added to it.
    for (char c : std::string(kGate33Cce11Definition)) {
        quoted += c;
        if (c == '\'') quoted += '\'';
    }
    Sql("INSERT INTO engAddendaDefinicion (AddendaDefinicionID, NombreModelo, TipoModeloID, XML, Activado) "
        "VALUES (60, 'Comercio Exterior 1.1', 2, '" + quoted + "', 1)");
    // Ties definition 60 to the customer, which is where ObtieneComplemento gets the complement
    // inserted further down.
    Sql("UPDATE orgCustomer SET AddendaDefinicionID = 60 WHERE BusinessEntityID = 10");

    ui->QueueMsgBoxAnswer(vbNo);
    auto d = ValidExport33();
    EXPECT_EQ(d->ValidData(), "CCE 1.1: Algunos productos no tienen fracción arancelaria ");
    ASSERT_EQ(Boxes33(), 1u);
    const auto box = ui->CallsOf("MsgBox")[0];
    EXPECT_EQ(box.text, "El producto 'Computadora' no tiene fracción arancelaria. ¿Desea continuar?");
    EXPECT_EQ(box.title, "Validación Comercio Exterior");
    EXPECT_EQ(box.buttons, vbYesNo);
    EXPECT_EQ(box.icon, vbQuestion);
    // A refusal must leave the line as it was; the unit changes after a Yes or for a service.
    EXPECT_EQ(Line33(*d)->Concepto_Unidad, "Pieza");

    ui->QueueMsgBoxAnswer(vbYes);
    d = ValidExport33();
    // The XML is generated while the line still has its old unit. Finding Unidad="99" in it
    // afterwards therefore proves that ValidData wrote the text again.
    d->XML = d->GetXML();
    EXPECT_EQ(d->ValidData(), "");
    EXPECT_EQ(Line33(*d)->Concepto_Unidad, "99");
    EXPECT_NE(d->XML.find("Unidad=\"99\""), std::string::npos) << d->XML;
    // The complement goes in after ValidData has rebuilt the XML, so the schema check below sees
    // the final text with both the new unit and the complement.
    ASSERT_TRUE(d->ObtieneComplemento()) << d->RespuestaError;
    EXPECT_NE(d->XML.find("<cce11:ComercioExterior"), std::string::npos);
    // The two schemas are passed in one string separated by a bar, one for the CFDI and one for
    // the complement, since the text has elements from both namespaces.
    EXPECT_TRUE(V33SchemaValid(d->XML, V33CfdSchema("3/cfdv33.xsd") + "|" +
                                           V33CfdSchema("ComercioExterior11/ComercioExterior11.xsd")));
    SaveAndSeal(*d, "33-gate-cce11-unit-99");

    // A line already in unit "99" is not written again; a service (product
    // type 4) is marked without a question.
    ui->ClearCalls();
    Sql("UPDATE orgProduct SET ProductTypeID = 4 WHERE ProductID = 1");
    d = ValidExport33();
    Line33(*d)->Concepto_Unidad = "99";
    // The word is a marker and not XML: any rewrite would replace it, so finding it intact shows
    // that a line already in unit "99" triggers none.
    d->XML = "kept";
    EXPECT_EQ(d->ValidData(), "");
    EXPECT_EQ(d->XML, "kept");
    d = ValidExport33();
    EXPECT_EQ(d->ValidData(), "");
    EXPECT_EQ(Line33(*d)->Concepto_Unidad, "99");
    EXPECT_EQ(Boxes33(), 0u);
}

// The same product on several lines is asked about once.
TEST_F(V33GateComExtTest, EachProductIsAskedAboutOnce) {
    Sql("UPDATE orgProductExt SET FraccionArancelaria = '' WHERE IDExtra = 1");
    // Row 502 repeats product 1 under another line ID, so the two lines differ by line and share
    // the product that the question is about.
    Sql("INSERT INTO docDocumentItem (DocumentItemID, DocumentID, ProductID, ProductKey, Description, Unit, "
        "Quantity, UnitPrice, Total, CantidadAduana) VALUES (502, 100, 1, 'P-001', 'Computadora', 'Pieza', 1, "
        "100, 100, 1)");
    auto d = ValidExport33();
    auto second = V33AddTaxedLine(*d, V33Line{});
    second->ProductID = 1;
    second->DocumentItemID = 502;
    // One answer is queued for two lines. The single Yes has to cover both, and both must end in
    // unit "99".
    ui->QueueMsgBoxAnswer(vbYes);
    EXPECT_EQ(d->ValidData(), "");
    EXPECT_EQ(Boxes33(), 1u);
    EXPECT_EQ(Line33(*d, 1)->Concepto_Unidad, "99");
    EXPECT_EQ(Line33(*d, 2)->Concepto_Unidad, "99");
}

// The silent road shows nothing: it keeps the stored rate and stops a
// document whose product has no tariff fraction.
TEST_F(V33GateComExtTest, SilentRoadAsksNothing) {
    // The same stored 19.5 leads to a question in DayRateReplacesTheStoredRate; with gSDKMode on
    // it is kept, as if the answer were No.
    Settings().gSDKMode = true;
    Sql("UPDATE docDocumentExt SET TipoCambioUSD = 19.5 WHERE IDExtra = 100");
    EXPECT_EQ(ValidExport33()->ValidData(), "");
    EXPECT_DOUBLE_EQ(StoredRate33(), 19.5);

    // The outcome matches a No to the tariff fraction question, but without the box.
    Sql("UPDATE orgProductExt SET FraccionArancelaria = NULL WHERE IDExtra = 1");
    EXPECT_EQ(ValidExport33()->ValidData(), "CCE 1.1: Algunos productos no tienen fracción arancelaria ");
    EXPECT_EQ(Boxes33(), 0u);
}

// The reliable exporter needs the receiver and every addressee in the
// European Union; a party whose country is unknown (no country code) counts
// as outside it, and a country code with a quote reaches SQL quoted.
TEST_F(V33GateComExtTest, ReliableExporterNeedsEveryPartyInTheUnion) {
    struct Case {
        const char* name;
        // These statements run in order after the common reset, so a case lists just what differs
        // from a receiver in Spain without addressees.
        std::vector<std::string> setup;
        bool passes;
    };
    // An addressee in slot 2 with slot 1 empty, and a bad one in slot 3 after a good one in slot
    // 1, show that the check neither stops at an empty slot nor at the first good party. In SQL
    // 'ES''P' stores ES'P, which matches no country, so the expected result is the exporter
    // message and not a query error.
    const std::vector<Case> cases = {
        {"receiver in the union, no addressees", {}, true},
        {"grouping without accent",
         {"UPDATE orgBusinessEntityMainInfo SET AddressFiscalCountryCode = 'FRA' WHERE BusinessEntityID = 10"}, true},
        {"addressee in the union", {"UPDATE docDocumentExt SET DestinatarioID2 = 20"}, true},
        {"addressee without a country", {"UPDATE docDocumentExt SET DestinatarioID1 = 21"}, false},
        {"addressee without a country after one in the union",
         {"UPDATE docDocumentExt SET DestinatarioID1 = 20, DestinatarioID3 = 21"}, false},
        {"receiver without a country",
         {"UPDATE orgBusinessEntityMainInfo SET AddressFiscalCountryCode = NULL WHERE BusinessEntityID = 10"}, false},
        {"receiver outside the union",
         {"UPDATE orgBusinessEntityMainInfo SET AddressFiscalCountryCode = 'USA' WHERE BusinessEntityID = 10"}, false},
        {"country code with a quote",
         {"UPDATE orgBusinessEntityMainInfo SET AddressFiscalCountryCode = 'ES''P' WHERE BusinessEntityID = 10"}, false},
        {"no receiver", {"UPDATE docDocument SET BusinessEntityID = 0 WHERE DocumentID = 100"}, false},
    };
    for (const auto& c : cases) {
        // The exporter number switches the rule on. All three addressee slots are cleared as well,
        // so nothing from the previous case remains.
        Sql("UPDATE docDocumentExt SET NumeroExportadorConfiable = 'EXP-1', DestinatarioID1 = NULL, "
            "DestinatarioID2 = NULL, DestinatarioID3 = NULL WHERE IDExtra = 100");
        Sql("UPDATE orgBusinessEntityMainInfo SET AddressFiscalCountryCode = 'ESP' WHERE BusinessEntityID = 10");
        Sql("UPDATE docDocument SET BusinessEntityID = 10 WHERE DocumentID = 100");
        for (const auto& s : c.setup) Sql(s);
        const std::string message = ValidExport33()->ValidData();
        EXPECT_EQ(message.empty(), c.passes) << c.name << ": " << message;
        if (!c.passes) {
            // Searching backwards from position 0 can match at the very start alone, so this
            // compares the beginning of the message and ignores the rest.
            EXPECT_EQ(message.rfind("CCE 1.1: No se tiene que llenar el número de exportador confiable", 0), 0u)
                << c.name;
        }
    }
    EXPECT_EQ(Boxes33(), 0u);
}

// A tariff fraction that is not a number cannot be checked: the document
// stops after one message box.
TEST_F(V33GateComExtTest, AFractionThatIsNoNumberStopsTheDocument) {
    Sql("UPDATE orgProductExt SET FraccionArancelaria = 'ABC' WHERE IDExtra = 1");
    const std::string message = ValidExport33()->ValidData();
    // Just the fixed beginning is compared, because the text after it comes from the error that
    // was raised.
    EXPECT_EQ(message.rfind("No se pudo completar la validación del documento: ", 0), 0u) << message;
    EXPECT_EQ(Boxes33(), 1u);
}

} // namespace
} // namespace fiscora::test
