// The gate of an invoice with the foreign-trade complement: product keys, the
// day's dollar rate, tariff fractions and the questions about them, samples,
// transfers, brands and the reliable exporter.
#include "tests/gate/GateFixture.h"

#include "core/common/ThreadSettings.h"

namespace fiscora::test {
namespace {

using D = clsDocument40;

class GateComExtTest : public GateTest {
protected:
    void SetUp() override {
        GateTest::SetUp();
        // The extra fifth decimal is deliberate. To four places this is 20.5123, the rate stored
        // for document 100 below, so the base document raises no question about it.
        Sql("INSERT INTO engCurrencyRate (CurrencyID, RateDate, Rate) VALUES (2, '2025-02-19 00:00:00', 20.51234)");
        // Spain and France carry the union's name with and without the accent, so that both
        // spellings are tried. The United States stands for a country outside it.
        Sql("INSERT INTO engRefCountry (CountryID, Name, CountryCode, ISO3, Agrupacion) VALUES "
            "(840, 'Estados Unidos', 'USA', 'USA', 'TLCAN'), (724, 'España', 'ESP', 'ESP', 'Unión Europea'), "
            "(250, 'Francia', 'FRA', 'FRA', 'Union Europea')");
        // Puts the customer inside the union. The exporter rule goes by this stored country:
        // ValidExport gives the receiver's residence as USA, and the rule still passes.
        Sql("UPDATE orgBusinessEntityMainInfo SET AddressFiscalCountryCode = 'ESP' WHERE BusinessEntityID = 10");
        Sql("INSERT INTO orgBusinessEntity (BusinessEntityID, OfficialName) VALUES (20, 'Destinatario')");
        Sql("INSERT INTO orgBusinessEntityMainInfo (BusinessEntityID, OfficialNumber, AddressFiscalCountryCode) "
            "VALUES (20, 'XEXX010101000', 'FRA')");
        Sql("INSERT INTO orgProductExt (IDExtra, FraccionArancelaria, Marca, Modelo) VALUES "
            "(1, '84713001', 'ACME', 'X1')");
        // The stored line is called 'Computadora' while the catalogue product is 'Producto'. The
        // messages therefore show which text a rule took.
        Sql("INSERT INTO docDocumentItem (DocumentItemID, DocumentID, ProductID, ProductKey, Description, Unit, "
            "Quantity, UnitPrice, Total, CantidadAduana) VALUES (501, 100, 1, 'P-001', 'Computadora', 'Pieza', 1, "
            "100, 100, 1)");
        Sql("INSERT INTO docDocumentExt (IDExtra, TipoCambioUSD) VALUES (100, 20.5123)");
    }

    // Adds the foreign-trade namespaces and complement to the ordinary invoice; without them the
    // gate skips these rules. Nothing is written to the tables, so a second call gives a fresh
    // document over whatever rows the test has left.
    DocRef ValidExport() {
        auto d = ValidInvoice();
        d->xmlns = kCce20Xmlns;
        d->xsi = kCce20Xsi;
        d->CFDIExportacion = "02";
        d->Receptor_ResidenciaFiscal = "USA";
        d->Receptor_NumRegIdTrib = "123456789";
        d->Receptor_RFC = "XEXX010101000";
        d->Complemento = ComercioExterior20Text();
        return d;
    }

    // Reads the column back through the engine, so it shows what the gate saved and not a value
    // held by the document.
    double StoredRate() { return CDbl(engine->DLookup("TipoCambioUSD", "docDocumentExt", "IDExtra=100")); }
    // Counts the boxes since the last ClearCalls, not since the last ValidData, so a test with
    // several steps must clear the list or expect the sum.
    size_t Questions() const { return ui->CallsOf("MsgBox").size(); }
};

TEST_F(GateComExtTest, EveryForeignTradeRuleGivesItsOwnMessage) {
    // Functions that use the document break the object in memory; those that ignore it break a
    // row. A brand of two blanks counts as no brand, and that case is mended by removing the
    // model, since the rule only forbids a model without a brand.
    const std::vector<GateCase> cases = {
        {"product key", [this](D& d) { Line(d)->Concepto_NoIdentificacion = ""; },
         "CCE 2.0: Algunos productos no tienen clave producto ",
         [this](D& d) { Line(d)->Concepto_NoIdentificacion = "P-001"; }},
        {"customs quantity",
         [this](D&) { Sql("UPDATE docDocumentItem SET CantidadAduana = 0 WHERE DocumentItemID = 501"); },
         "CCE 2.0: La 'cantidad aduana' no puede ser 0 para el producto 'Computadora'",
         [this](D&) { Sql("UPDATE docDocumentItem SET CantidadAduana = 1 WHERE DocumentItemID = 501"); }},
        {"samples take the whole discount",
         [this](D& d) {
             // The stored code has ten digits and the message names its first eight, 98010001, so
             // the case also shows that the longer form is recognised.
             Sql("UPDATE orgProductExt SET FraccionArancelaria = '9801000199' WHERE IDExtra = 1");
             // Just under the limit: 99.99 must be refused, and the mend to 100 must pass.
             Line(d)->Concepto_DescuentoTasa = 99.99;
         },
         "CCE 2.0: Cuando se usa la fracción arancelaria 98010001 para muestrarios, se tiene que aplicar un "
         "descuento de 100% al producto",
         [this](D& d) { Line(d)->Concepto_DescuentoTasa = 100; }},
        {"no discount in a transfer",
         [this](D& d) {
             // The type is changed in the stored document, not in the object. The mend only takes
             // the discount away, so the row is still of type 44 when the case ends.
             Sql("UPDATE docDocument SET DocumentTypeID = 44 WHERE DocumentID = 100");
             Line(d)->Concepto_DescuentoTasa = 5;
         },
         "CCE 2.0: El Producto 'Producto' tiene descuento. No puede haber descuento en Traslados",
         [this](D& d) { Line(d)->Concepto_DescuentoTasa = 0; }},
        {"model without brand", [this](D&) { Sql("UPDATE orgProductExt SET Marca = '  ' WHERE IDExtra = 1"); },
         "CCE 2.0: No se puede tener un modelo o un submodelo sin asignar una marca para el producto 'Computadora'",
         [this](D&) { Sql("UPDATE orgProductExt SET Modelo = NULL WHERE IDExtra = 1"); }},
        {"reliable exporter outside the union",
         [this](D&) {
             // An exporter number and an addressee are both needed here. The customer is in Spain,
             // so the refusal can only come from addressee 20, whose country the next statement
             // moves out of the union.
             Sql("UPDATE docDocumentExt SET NumeroExportadorConfiable = 'EXP-1', DestinatarioID1 = 20 "
                 "WHERE IDExtra = 100");
             Sql("UPDATE orgBusinessEntityMainInfo SET AddressFiscalCountryCode = 'USA' WHERE BusinessEntityID = 20");
         },
         "CCE 2.0: No se tiene que llenar el número de exportador confiable ya que tanto el receptor como los "
         "destinatarios deben de ser de la unión europea",
         [this](D&) {
             Sql("UPDATE orgBusinessEntityMainInfo SET AddressFiscalCountryCode = 'FRA' WHERE BusinessEntityID = 20");
         }},
    };
    // Each case starts from the stored product and document as set up.
    RunCases(cases, [this] {
        // Needed because the mends do not put the rows back: the samples case leaves its tariff
        // code, the brand case leaves the model NULL and the transfer case leaves type 44.
        // Exporter data and countries are not reset here, so a case that changes them must come
        // last or mend them itself.
        Sql("UPDATE orgProductExt SET FraccionArancelaria = '84713001', Marca = 'ACME', Modelo = 'X1' "
            "WHERE IDExtra = 1");
        Sql("UPDATE docDocument SET DocumentTypeID = 5 WHERE DocumentID = 100");
        return ValidExport();
    });
    // The rates agree and the product has a tariff fraction, so the whole table must run without a
    // single box.
    EXPECT_EQ(Questions(), 0u);
}

TEST_F(GateComExtTest, OnlyDocumentsWithTheComplementAreChecked) {
    auto d = ValidInvoice();
    Line(*d)->Concepto_NoIdentificacion = "";
    // With the empty key above, this makes two things the gate would act on in an export. Here
    // there must be no message, and the 0 must stay instead of being replaced by the day's rate.
    Sql("UPDATE docDocumentExt SET TipoCambioUSD = 0 WHERE IDExtra = 100");
    EXPECT_EQ(d->ValidData(), "");
    EXPECT_EQ(StoredRate(), 0.0);
}

TEST_F(GateComExtTest, ReliableExporterNeedsEveryPartyInTheUnion) {
    // The setups are plain statements and are not undone, so they add up: the last case runs with
    // customer 10 still in the USA. Keep this in mind when adding or reordering cases.
    struct Case {
        const char* name;
        const char* setup;
        bool passes;
    };
    const Case cases[] = {
        {"receiver in the union, no addressees", "UPDATE docDocumentExt SET NumeroExportadorConfiable = 'EXP-1'", true},
        {"grouping written without accent",
         "UPDATE orgBusinessEntityMainInfo SET AddressFiscalCountryCode = 'FRA' WHERE BusinessEntityID = 10", true},
        {"receiver outside the union",
         "UPDATE orgBusinessEntityMainInfo SET AddressFiscalCountryCode = 'USA' WHERE BusinessEntityID = 10", false},
        {"no receiver", "UPDATE docDocument SET BusinessEntityID = 0 WHERE DocumentID = 100", false},
    };
    Sql("UPDATE docDocumentExt SET NumeroExportadorConfiable = 'EXP-1' WHERE IDExtra = 100");
    for (const auto& c : cases) {
        Sql(c.setup);
        auto d = ValidExport();
        // Compares only whether there is a message; its wording is checked in the table test
        // above.
        EXPECT_EQ(d->ValidData().empty(), c.passes) << c.name;
    }
}

// An addressee whose country is unknown is outside the union, whatever
// party was looked up before it.
TEST_F(GateComExtTest, ReliableExporterAddresseeWithoutCountryIsOutsideTheUnion) {
    Sql("INSERT INTO orgBusinessEntity (BusinessEntityID, OfficialName) VALUES (21, 'Sin pais')");
    Sql("INSERT INTO orgBusinessEntityMainInfo (BusinessEntityID, OfficialNumber) VALUES (21, 'XEXX010101000')");
    // The order matters: addressee 20 in France is read before 21, so a country carried over from
    // the first would let the second pass.
    Sql("UPDATE docDocumentExt SET NumeroExportadorConfiable = 'EXP-1', DestinatarioID1 = 20, DestinatarioID2 = 21 "
        "WHERE IDExtra = 100");
    EXPECT_EQ(ValidExport()->ValidData(),
              "CCE 2.0: No se tiene que llenar el número de exportador confiable ya que tanto el receptor como los "
              "destinatarios deben de ser de la unión europea");
    // With addressee 21 gone the same rows pass, which shows that it alone caused the refusal.
    Sql("UPDATE docDocumentExt SET DestinatarioID2 = NULL WHERE IDExtra = 100");
    EXPECT_EQ(ValidExport()->ValidData(), "");
}

TEST_F(GateComExtTest, DayRateReplacesTheStoredRate) {
    // No stored rate: the day's rate (to four decimals) without a question.
    Sql("UPDATE docDocumentExt SET TipoCambioUSD = 0 WHERE IDExtra = 100");
    EXPECT_EQ(ValidExport()->ValidData(), "");
    // The day's rate 20.51234 has been cut to four decimals and saved to the row by the gate
    // itself.
    EXPECT_DOUBLE_EQ(StoredRate(), 20.5123);
    EXPECT_EQ(Questions(), 0u);

    // A different stored rate: asked; No keeps it, Yes replaces it.
    Sql("UPDATE docDocumentExt SET TipoCambioUSD = 19 WHERE IDExtra = 100");
    // Answers are queued before the call, because the gate asks while ValidData is running.
    ui->QueueMsgBoxAnswer(vbNo);
    // Answering No is not a refusal: the document passes and keeps its 19.
    EXPECT_EQ(ValidExport()->ValidData(), "");
    EXPECT_DOUBLE_EQ(StoredRate(), 19.0);
    ASSERT_EQ(Questions(), 1u);
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].title, "Validación Comercio Exterior");
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].text,
              "El tipo de cambio válido para la fecha del 19-feb-25 es '20.5123'. ¿Desea cambiarla por este valor?");
    ui->QueueMsgBoxAnswer(vbYes);
    EXPECT_EQ(ValidExport()->ValidData(), "");
    EXPECT_DOUBLE_EQ(StoredRate(), 20.5123);

    // The same rate, or no rate for the day: nothing asked or changed.
    ui->ClearCalls();
    // The stored rate is now 20.5123 and the day's is 20.51234. They must be compared after
    // rounding, or this call would ask again.
    EXPECT_EQ(ValidExport()->ValidData(), "");
    // With no rate for the day there is nothing to offer, so a stored 19 stays and passes.
    Sql("DELETE FROM engCurrencyRate");
    Sql("UPDATE docDocumentExt SET TipoCambioUSD = 19 WHERE IDExtra = 100");
    EXPECT_EQ(ValidExport()->ValidData(), "");
    EXPECT_DOUBLE_EQ(StoredRate(), 19.0);
    EXPECT_EQ(Questions(), 0u);
}

TEST_F(GateComExtTest, ProductWithoutTariffFractionIsAskedAbout) {
    Sql("UPDATE orgProductExt SET FraccionArancelaria = NULL WHERE IDExtra = 1");

    // No: the document stops; the line keeps its unit.
    ui->QueueMsgBoxAnswer(vbNo);
    auto d = ValidExport();
    EXPECT_EQ(d->ValidData(), "CCE 2.0: Algunos productos no tienen fracción arancelaria ");
    ASSERT_EQ(Questions(), 1u);
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].text, "El producto 'Computadora' no tiene fracción arancelaria. ¿Desea continuar?");
    // A refused document must be left as it was, so the mark "99" may be set only after a Yes.
    EXPECT_EQ(Line(*d)->Concepto_Unidad, "Pieza");

    // Yes: the line takes unit "99" and the text is written again with it.
    ui->QueueMsgBoxAnswer(vbYes);
    // The row still has no fraction, so the question comes again for the new document; the earlier
    // answer is not remembered.
    d = ValidExport();
    EXPECT_EQ(d->ValidData(), "");
    EXPECT_EQ(Line(*d)->Concepto_Unidad, "99");
    EXPECT_NE(d->XML.find("Unidad=\"99\""), std::string::npos) << d->XML;

    // A service (product type 4) is marked without a question.
    ui->ClearCalls();
    Sql("UPDATE orgProduct SET ProductTypeID = 4 WHERE ProductID = 1");
    d = ValidExport();
    EXPECT_EQ(d->ValidData(), "");
    EXPECT_EQ(Line(*d)->Concepto_Unidad, "99");
    EXPECT_EQ(Questions(), 0u);
}

// The silent road shows nothing: it keeps the stored rate and stops a
// document whose product has no tariff fraction.
TEST_F(GateComExtTest, SilentRoadAsksNothing) {
    // The setting outlives the document, so GateTest sets it back to false in TearDown.
    Settings().gSDKMode = true;
    Sql("UPDATE docDocumentExt SET TipoCambioUSD = 19 WHERE IDExtra = 100");
    EXPECT_EQ(ValidExport()->ValidData(), "");
    EXPECT_DOUBLE_EQ(StoredRate(), 19.0);

    Sql("UPDATE orgProductExt SET FraccionArancelaria = NULL WHERE IDExtra = 1");
    // The same message as after a No, although nobody was asked.
    EXPECT_EQ(ValidExport()->ValidData(), "CCE 2.0: Algunos productos no tienen fracción arancelaria ");
    EXPECT_EQ(Questions(), 0u);
}

// The same product on several lines is asked about once.
TEST_F(GateComExtTest, EachProductIsAskedAboutOnce) {
    // An empty text counts as a missing fraction just as NULL does in the test above.
    Sql("UPDATE orgProductExt SET FraccionArancelaria = '' WHERE IDExtra = 1");
    Sql("INSERT INTO docDocumentItem (DocumentItemID, DocumentID, ProductID, ProductKey, Description, Unit, "
        "Quantity, UnitPrice, Total, CantidadAduana) VALUES (502, 100, 1, 'P-001', 'Computadora', 'Pieza', 1, "
        "100, 100, 1)");
    auto d = ValidExport();
    // The second line must exist in memory as well as in the table, tied by item number 502;
    // otherwise there would be no second line to mark.
    auto second = AddTaxedItem(*d, {});
    second->ProductID = 1;
    second->DocumentItemID = 502;
    EXPECT_EQ(d->ValidData(), "");
    EXPECT_EQ(Questions(), 1u);
    // One answer covers the product: the second line gets the mark too, without a question of its
    // own.
    EXPECT_EQ(Line(*d, 2)->Concepto_Unidad, "99");
}

// A tariff fraction that is not a number cannot be checked: the document stops.
TEST_F(GateComExtTest, AnErrorWhileCheckingStopsTheDocument) {
    Sql("UPDATE orgProductExt SET FraccionArancelaria = 'ABC' WHERE IDExtra = 1");
    const std::string message = ValidExport()->ValidData();
    // Checks only how the message begins, since the rest may carry the error's own text. The
    // failure must come back as a message and not as an exception, or the test would end before
    // this line.
    EXPECT_EQ(message.rfind("No se pudo completar la validación del documento", 0), 0u) << message;
}

} // namespace
} // namespace fiscora::test
