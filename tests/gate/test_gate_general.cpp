// The general road of the gate (invoices, notes, transfers), its line rules,
// the customs quantities, the global invoice and the retention document.
#include "tests/gate/ForwardingEngine.h"
#include "tests/gate/GateFixture.h"

#include "model/clsDocumentItemRetention.h"
#include "model/clsDocumentItemRetentions.h"
#include "platform/runtime/Strings.h"

namespace fiscora::test {
namespace {

using D = clsDocument40;

// A row holds a name, a change that breaks one rule, the exact message expected and a change that
// satisfies the rule again. The second change need not restore the old value: G10 stays in dollars
// and gets the rate 17.25, G16 keeps the residence USA and gains the missing registration number.
TEST_F(GateTest, EveryGeneralRuleGivesItsOwnMessage) {
    // The two G3 lambdas capture by value, so each holds its own copy of what it captures. The
    // outer pointer gives both copies one shared slot: the breaking lambda stores the collection
    // in it and the mending one reads it back. A plain captured shared_ptr would leave the second
    // lambda with nothing to restore.
    auto saved = std::make_shared<std::shared_ptr<clsDocumentItems40>>();
    const std::vector<GateCase> cases = {
        {"G1", [](D& d) { d.Fecha = ""; }, "La fecha del documento es obligatoria",
         [](D& d) { d.Fecha = "2025-02-19T08:32:29"; }},
        {"G2", [](D& d) { d.NoCertificado = ""; }, "Número de certificado obligatorio. Se define en opciones de CFDi",
         [](D& d) { d.NoCertificado = "30001000000500003416"; }},
        {"G3",
         [saved](D& d) {
             *saved = d.DocumentItems();
             // The original collection must already be in the slot here. Swapping in an empty one,
             // rather than deleting the line, lets the mend bring back the same line with its
             // product and amounts untouched.
             d.SetDocumentItems(std::make_shared<clsDocumentItems40>());
         },
         "El CFDI debe de tener por lo menos 1 producto o servicio con un valor unitario > 0",
         [saved](D& d) { d.SetDocumentItems(*saved); }},
        {"G4", [this](D& d) { Line(d)->ProductID = 0; },
         "Todas las partidas con precio unitario <> 0 deben de estar relacionado con un producto dado de alta en el "
         "catálogo.",
         [this](D& d) { Line(d)->ProductID = 1; }},
        {"G5", [](D& d) { d.SubTotal = -1; }, "No se permite valores negativos para el SubTotal",
         [](D& d) { d.SubTotal = 100; }},
        {"G6", [](D& d) { d.Total = -1; }, "No se permite valores negativos para el Total", [](D& d) { d.Total = 116; }},
        {"G7", [](D& d) { d.Descuento = -1; }, "No se permite valores negativos para el Descuento",
         [](D& d) { d.Descuento = 0; }},
        {"G8", [](D& d) { d.SubTotal = 100.11; },
         "La suma de los importes de conceptos: 100 no corresponde con el Subtotal del documento: 100.11",
         [](D& d) { d.SubTotal = 100; }},
        {"G9", [](D& d) { d.Total = 117.5; },
         "El Total no corresponde a la fórmula SubTotal - Descuento + Impuestos Trasladados - Impuestos Retenidos: "
         "117.5 = 100 - 0 + 16 - 0",
         [](D& d) { d.Total = 116; }},
        {"G10",
         [](D& d) {
             // Both fields are set because the rule looks at the pair: a rate of 1 is refused only
             // in combination with a foreign currency.
             d.Moneda = "USD";
             d.TipoCambio = 1;
         },
         "Debe de existir un tipo de cambio <> 1 para la moneda 'USD'", [](D& d) { d.TipoCambio = 17.25; }},
        {"G11", [](D& d) { d.MetodoPago = ""; }, "Método de pago no especificada", [](D& d) { d.MetodoPago = "PPD"; }},
        {"G12", [](D& d) { d.LugarExpedicion = ""; },
         "Lugar de expedición no especificado (Debe de haber un código postal del emisor en la dirección fiscal o en "
         "la sucursal que factura)",
         [](D& d) { d.LugarExpedicion = "86000"; }},
        {"G13", [](D& d) { d.Emisor_RFC = "EKU90031"; }, "RFC Emisor no válido",
         [](D& d) { d.Emisor_RFC = "EKU9003173C9"; }},
        {"G14", [](D& d) { d.Emisor_RegimenFiscal = ""; },
         "El régimen fiscal del emisor es obligatorio. Se define en la ficha empresa del emisor.",
         [](D& d) { d.Emisor_RegimenFiscal = "601"; }},
        {"G15", [](D& d) { d.Receptor_RFC = "MCI7306249"; }, "RFC Receptor no válido",
         [](D& d) { d.Receptor_RFC = "MCI7306249Y1"; }},
        {"G16", [](D& d) { d.Receptor_ResidenciaFiscal = "USA"; },
         "Se tiene que capturar el número de registro fiscal para el receptor extranjero 'NumRegIdTrib'",
         [](D& d) { d.Receptor_NumRegIdTrib = "123456789"; }},
        {"G17",
         [](D& d) {
             // The registration number is filled in so that G16, which refuses a residence without
             // a number, cannot answer first. What remains to refuse is the country code itself.
             d.Receptor_ResidenciaFiscal = "MEX";
             d.Receptor_NumRegIdTrib = "123456789";
         },
         "La residencia Fiscal 'MEX' no es correcta", [](D& d) { d.Receptor_ResidenciaFiscal = "USA"; }},
        {"G18", [](D& d) { d.Receptor_NumRegIdTrib = "123456789"; },
         "Se tiene que especificar la residencia Fiscal (Código País)",
         [](D& d) { d.Receptor_ResidenciaFiscal = "CAN"; }},
        {"G19", [](D& d) { d.Receptor_UsoCFDI = ""; },
         "Tiene que especificar el uso que dará a este documento el receptor ", [](D& d) { d.Receptor_UsoCFDI = "G01"; }},
    };
    // A maker is handed over instead of a finished document, so a case can start from a new
    // invoice and not from what an earlier row left behind.
    RunCases(cases, [this] { return ValidInvoice(); });
}

// The quantity in L1 is text, so its decimals count exactly as written: "1.0000001" has seven and
// is refused, "1.000001" has six and is accepted. The other messages quote the line's description,
// which is how the user finds the line at fault.
TEST_F(GateTest, EveryLineRuleGivesItsOwnMessage) {
    const std::vector<GateCase> cases = {
        {"L1 seven decimals", [this](D& d) { Line(d)->Concepto_Cantidad = "1.0000001"; },
         "El campo Cantidad no puede tener más de 6 decimales",
         [this](D& d) { Line(d)->Concepto_Cantidad = "1.000001"; }},
        {"L2", [this](D& d) { Line(d)->Concepto_ClaveProdServ = ""; },
         "Tiene que especificar una 'clave de producto o servicio' en la ficha producto para 'Producto'",
         [this](D& d) { Line(d)->Concepto_ClaveProdServ = "01010101"; }},
        {"L3 without unit",
         [this](D& d) {
             // With the unit name cleared too, the message points to the product record only. If
             // the name stays, the wording depends on the product's base unit, as
             // MissingUnitKeyMessageFollowsTheProductsBaseUnit shows. The mend sets the key alone,
             // so the name is not needed for the line to pass.
             Line(d)->Concepto_ClaveUnidad = "";
             Line(d)->Concepto_Unidad = "";
         },
         "Tiene que especificar una 'clave unidad' en la ficha producto para 'Producto'",
         [this](D& d) { Line(d)->Concepto_ClaveUnidad = "H87"; }},
        {"L4", [this](D& d) { Line(d)->Concepto_ValorUnitario = 0; },
         "El 'Precio unitario' debe de ser mayor a 0 para 'Producto'",
         [this](D& d) { Line(d)->Concepto_ValorUnitario = 100; }},
        // A negative line needs a second line that keeps the sum equal to the subtotal.
        {"L5",
         [](D& d) {
             // The amounts are 100.05 and -0.05, which still add up to the subtotal of 100.
             // Without that balance the header's sum rule (G8) would speak before the line rule is
             // reached.
             auto it = AddItem(d, {.descripcion = "Ajuste", .valorUnitario = 1, .importe = -0.05});
             // The new line has a price of 1, so it needs a catalogue product; otherwise the
             // product rule (G4) could give its message in place of L5's.
             it->ProductID = 2;
             d.DocumentItems()->Item(Variant(int32_t{1}))->Concepto_Importe = 100.05;
         },
         "El importe total de la partida debe de ser >= 0 para 'Ajuste'",
         [](D& d) {
             // Zero is the lowest amount the rule accepts. Both lines change together so that 100
             // + 0 again equals the subtotal. Items are numbered from 1, and number 2 is the added
             // 'Ajuste'.
             d.DocumentItems()->Item(Variant(int32_t{2}))->Concepto_Importe = 0;
             d.DocumentItems()->Item(Variant(int32_t{1}))->Concepto_Importe = 100;
         }},
        {"L6", [this](D& d) { Line(d)->Concepto_DescuentoMonto = 100.01; },
         "El descuento por partida debe de ser <= al total de la partida para 'Producto'",
         [this](D& d) { Line(d)->Concepto_DescuentoMonto = 100; }},
        {"L7 fourteen digits", [this](D& d) { Line(d)->Concepto_InformacionAduanera_NumeroPedimento = "21 47 3807 100356"; },
         "El número de pedimento del producto 'Producto' debe de tener 15 dígitos",
         [this](D& d) { Line(d)->Concepto_InformacionAduanera_NumeroPedimento = "21  47 3807 1003568"; }},
    };
    RunCases(cases, [this] { return ValidInvoice(); });
}

// The unit message tells the user where the unit key is missing: the product's
// base unit decides (compared without regard to case).
TEST_F(GateTest, MissingUnitKeyMessageFollowsTheProductsBaseUnit) {
    // The invoice line's own unit is 'Pieza'. The three rows cover a product without a base unit,
    // one whose base unit differs from it only in case, and one with another unit altogether.
    struct Case {
        const char* baseUnit;  // nullptr: the product has none
        const char* message;
    };
    const Case cases[] = {
        {nullptr,
         "Tiene que especificar una 'clave unidad' en las opciones para la unidad 'Pieza' usada en el producto "
         "'Producto' o definir una unidad base en la ficha producto"},
        {"PIEZA", "Tiene que especificar una 'clave unidad' en la ficha producto para 'Producto'"},
        {"Caja",
         "Tiene que especificar una 'clave unidad' en las opciones para la unidad 'Pieza' usada en el producto "
         "'Producto'"},
    };
    for (const auto& c : cases) {
        // A null base unit is written as an unquoted NULL, since the quoted text 'NULL' would be a
        // unit of that name. Each pass overwrites the same product row, and the row has to be in
        // place before ValidData runs.
        Sql(std::string("UPDATE orgProduct SET Unit = ") + (c.baseUnit ? "'" + std::string(c.baseUnit) + "'" : "NULL") +
            " WHERE ProductID = 1");
        auto d = ValidInvoice();
        // Only the key is cleared. The unit name must stay, because the message quotes it and it
        // is what the base unit is compared with.
        Line(*d)->Concepto_ClaveUnidad = "";
        EXPECT_EQ(d->ValidData(), c.message) << (c.baseUnit ? c.baseUnit : "no base unit");
    }
}

// An empty expected message means that the document passes. The rows sit on the edge of a rule or
// on a kind of document that is exempt from it.
TEST_F(GateTest, BoundariesOfTheGeneralRules) {
    struct Case {
        const char* name;
        std::function<void(D&)> change;
        std::string message;
    };
    // The first row moves the Total along with the SubTotal, 100.1 - 0 + 16 = 116.1, so only the
    // difference of 0.1 between lines and subtotal is tested. G8 shows the other side of the edge,
    // where 100.11 is refused.
    const std::vector<Case> cases = {
        {"sum off by exactly 0.1 passes", [](D& d) { d.SubTotal = 100.1; d.Total = 116.1; }, ""},
        {"sum off by 0.1 on a larger amount passes",
         [this](D& d) {
             // In binary floating point 1000.1 - 1000 comes out slightly above 0.1, while 100.1 -
             // 100 comes out slightly below it. A plain comparison of doubles with 0.1 would
             // therefore accept the previous row and refuse this one. The taxes stay at 16, hence
             // a total of 1016.1.
             Line(d)->Concepto_Importe = 1000;
             Line(d)->Concepto_ValorUnitario = 1000;
             d.SubTotal = 1000.1;
             d.Total = 1016.1;
         },
         ""},
        {"XXX without a rate passes", [](D& d) { d.Moneda = "XXX"; d.TipoCambio = 0; }, ""},
        {"lower-case mxn is a foreign currency", [](D& d) { d.Moneda = "mxn"; },
         "Debe de existir un tipo de cambio <> 1 para la moneda 'mxn'"},
        {"six decimals pass", [this](D& d) { Line(d)->Concepto_Cantidad = "1.000001"; }, ""},
        {"a line of amount 0 passes the amount rule",
         [](D& d) {
             // The price is 1 and only the amount is 0: a price of 0 would meet the unit price
             // rule (L4) instead. The sum of the lines stays at 100.
             auto it = AddItem(d, {.descripcion = "Regalo", .valorUnitario = 1, .importe = 0});
             it->ProductID = 2;
         },
         ""},
        {"transfer: no payment method, price and amount 0",
         [](D& d) {
             // Type 44 lifts two rules that stop an ordinary invoice: the missing payment method
             // (G11) and the unit price of 0 (L4).
             d.DocumentType = 44;
             d.MetodoPago = "";
             auto it = AddItem(d, {.descripcion = "Traslado", .valorUnitario = 0, .importe = 0});
             it->ProductID = 2;
         },
         ""},
        {"local taxes take part in the total",
         [](D& d) {
             // The formula has to count the local taxes as well: 100 - 0 + 16 + 3 = 119. If they
             // were left out, 119 would be compared with 116 and refused.
             d.TotalTrasladosLocal = 3;
             d.Total = 119;
         },
         ""},
    };
    for (const auto& c : cases) {
        auto d = ValidInvoice();
        c.change(*d);
        EXPECT_EQ(d->ValidData(), c.message) << c.name;
    }
}

TEST_F(GateTest, FirstFailureWins) {
    // A header rule before any line rule, the first line before the second,
    // and within a line its rules in order.
    auto d = ValidInvoice();
    // The line lacks its product key and the header lacks the use of the document. The header's
    // message must come back although the line was broken first.
    Line(*d)->Concepto_ClaveProdServ = "";
    d->Receptor_UsoCFDI = "";
    EXPECT_EQ(d->ValidData(), "Tiene que especificar el uso que dará a este documento el receptor ");

    d = ValidInvoice();
    // The second line breaks the product key rule, which comes earliest within a line, and the
    // first line breaks the two later ones, unit and price. The expected answer is the first
    // line's unit message, so the check finishes one line before it starts the next. Going rule by
    // rule over all lines would name 'Segundo'. The amount of 0 keeps the sum at 100.
    auto second = AddItem(*d, {.descripcion = "Segundo", .valorUnitario = 1, .importe = 0});
    second->ProductID = 2;
    second->Concepto_ClaveProdServ = "";
    Line(*d)->Concepto_ValorUnitario = 0;
    Line(*d)->Concepto_ClaveUnidad = "";
    Line(*d)->Concepto_Unidad = "";
    EXPECT_EQ(d->ValidData(), "Tiene que especificar una 'clave unidad' en la ficha producto para 'Producto'");

    // The product rule is tested before the negative amounts.
    d = ValidInvoice();
    Line(*d)->ProductID = 0;
    d->SubTotal = -5;
    EXPECT_EQ(d->ValidData(),
              "Todas las partidas con precio unitario <> 0 deben de estar relacionado con un producto dado de alta en el "
              "catálogo.");
}

// The invoiced quantity and the quantities assigned to imports are compared from database rows.
// That is why the same document object can be validated three times with different answers while
// only the tables change.
TEST_F(GateTest, CustomsQuantitiesMustBeCoveredByImports) {
    Sql("INSERT INTO docDocumentItem (DocumentItemID, DocumentID, ProductID, ProductKey, Description, Quantity, "
        "UnitPrice, Total) VALUES (501, 100, 1, 'P-001', 'Tornillo', 10, 10, 100)");
    Sql("INSERT INTO docProductImport (ProductImportID, ProductImportNumber) VALUES (1, '21 47 3807 1003568')");
    // Only 4 of the 10 invoiced pieces are assigned to an import, and the message reports both
    // figures.
    Sql("INSERT INTO docProductImportDocumentDetail (ProductImportID, DocumentItemID, Quantity) VALUES (1, 501, 4)");
    auto d = ValidInvoice();
    EXPECT_EQ(d->ValidData(), "Falta asignar pedimento al producto 'Tornillo': Cantidad facturada: 10, Cantidad con "
                              "pedimento: 4");
    // A supplier document is not checked.
    Sql("UPDATE docDocument SET DocRecipientID = 2 WHERE DocumentID = 100");
    EXPECT_EQ(d->ValidData(), "");
    // The recipient type has to go back to 1 before the last check. With 2 the quantities are not
    // looked at, and the final pass would prove nothing about the second import.
    Sql("UPDATE docDocument SET DocRecipientID = 1 WHERE DocumentID = 100");
    // Mended: the second import covers the rest.
    Sql("INSERT INTO docProductImportDocumentDetail (ProductImportID, DocumentItemID, Quantity) VALUES (1, 501, 6)");
    // The two assignments to the same item are added up: 4 + 6 = 10 covers the invoiced quantity
    // exactly.
    EXPECT_EQ(d->ValidData(), "");
}

TEST_F(GateTest, EveryGlobalInvoiceRuleGivesItsOwnMessage) {
    // The base document uses loose spellings on purpose, so that a case which leaves these fields
    // alone also shows that they are accepted.
    auto make = [this] {
        auto d = ValidInvoice();
        d->DocumentType = 82;
        d->Receptor_RFC = "xaxx010101000";  // compared in upper case
        d->Receptor_UsoCFDI = "S01";
        // Surrounding blanks and letter case do not matter in the comparison with 'Venta'; a
        // different word such as "Ventas" in GI5 does.
        Line(*d)->Concepto_Description = "  venta ";
        Line(*d)->ProductID = 0;  // a global invoice's lines need no product
        return d;
    };
    const std::vector<GateCase> cases = {
        {"GI1", [](D& d) { d.FormaPago = "99"; }, "La forma de pago debe de ser <> '99' para una factura global",
         [](D& d) { d.FormaPago = "03"; }},
        {"GI2", [](D& d) { d.MetodoPago = "PPD"; }, "El método de pago tiene que ser 'PUE' para una factura global",
         [](D& d) { d.MetodoPago = "PUE"; }},
        {"GI3", [](D& d) { d.Receptor_UsoCFDI = "G03"; }, "El uso de CFDI tiene que ser 'S01' para una factura global",
         [](D& d) { d.Receptor_UsoCFDI = "S01"; }},
        {"GI4", [](D& d) { d.Receptor_RFC = "MCI7306249Y1"; },
         "El RFC del receptor tiene que ser 'XAXX01010100' para una factura global",
         [](D& d) { d.Receptor_RFC = "XAXX010101000"; }},
        {"GI5", [this](D& d) { Line(d)->Concepto_Description = "Ventas"; },
         "La descripción de cada partida del documento debe de ser 'Venta' para una factura Global",
         [this](D& d) { Line(d)->Concepto_Description = "Venta"; }},
    };
    RunCases(cases, make);
}

TEST_F(GateTest, RetentionDocumentIsCheckedAgainstTheSchemas) {
    // Built from an empty document rather than ValidInvoice, because a retention keeps its lines
    // in a collection of its own and is judged by its XML.
    auto d = std::make_shared<clsDocument40>();
    d->DocumentType = 83;
    d->DocumentID = 7001;
    d->Fecha = "2025-03-05T09:07:02";
    d->LugarExpedicion = "86000";
    d->Folio = "R7001";
    d->NoCertificado = "30001000000500003416";
    d->RetentionComplementTypeID = 5;  // no complement of its own
    d->RetentionStartPeriodID = 1;
    d->RetentionEndPeriodID = 12;
    d->RetentionExerciseID = 2025;
    d->RetentionTotalAmountOperations = 10000;
    d->RetentionTotalTaxed = 10000;
    d->Total = 1000;
    d->Emisor_RFC = "EKU9003173C9";
    d->Emisor_Nombre = "ESCUELA KEMPER URGATE";
    d->Emisor_RegimenFiscal = "601";
    d->Receptor_Nacionalidad = "Nacional";
    d->Receptor_RFC = "MCI7306249Y1";
    d->Receptor_Nombre = "MUNICIPIO DE CUAUTITLAN IZCALLI";
    d->DomicilioFiscalReceptor = "54800";
    auto line = d->DocumentItemsRetention()->Add(std::string("IDNew"));
    // The line's base of 10000 and tax of 1000 match the totals set in the header above.
    line->BaseTaxAmount = 10000;
    line->TaxWithheld = 1000;
    line->RetentionPaymentTypeID = "01";
    line->RetentionTaxTypeID = "1";
    // ValidData judges the text stored in XML, so the written document has to be stored there
    // first. The steps below change this field alone and get a different answer.
    d->XML = d->GetXML();
    ASSERT_FALSE(d->XML.empty());
    const std::string written = d->XML;
    EXPECT_EQ(d->ValidData(), "");

    // Broken: a version the schema does not know; the validator's reason is the message.
    d->XML = Replace(written, "Version=\"2.0\"", "Version=\"9.9\"");
    // The rest of the wording belongs to the schema validator, so only the name of the offending
    // attribute is looked for.
    const std::string message = d->ValidData();
    EXPECT_NE(message, "");
    EXPECT_NE(message.find("Version"), std::string::npos) << message;

    d->XML = written;
    EXPECT_EQ(d->ValidData(), "");
}

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

// The documents the writers' own tests build pass the gate once their lines
// name catalogue products (as the loaders fill them).
TEST_F(GateTest, WritersDocumentsPassTheGate) {
    // build turns the common starting invoice into one kind of document. It leaves the product
    // numbers out, since the loop below assigns them.
    struct Case {
        const char* name;
        std::function<void(clsDocument40&)> build;
    };
    const std::vector<Case> cases = {
        {"invoice with two taxed lines",
         [](clsDocument40& d) {
             AddTaxedItem(d, {});
             AddTaxedItem(d, {.noIdentificacion = "P-002", .descripcion = "Segundo", .valorUnitario = 50.5,
                              .importe = 50.5});
         }},
        {"parts, customs number and discount",
         [](clsDocument40& d) {
             // The customs number has 2 + 2 + 4 + 7 = 15 digits, which the gate requires. The
             // discount of 1 stays within the line's amount of 10.125.
             auto it = AddTaxedItem(d, {.valorUnitario = 10.125, .importe = 10.125, .descuento = 1});
             it->Concepto_InformacionAduanera_NumeroPedimento = "21  47  3807  8003832";
             AddTaxedItem(d, {.noIdentificacion = "P-002"});
             // The header has to follow the line's discount by hand: the total formula subtracts
             // Descuento, so the Total drops by the same 1.
             d.Descuento = 1;
             d.Total -= 1;
         }},
        {"dollars",
         [](clsDocument40& d) {
             d.Moneda = "USD";
             d.TipoCambio = 17.25;
             AddTaxedItem(d, {});
         }},
        {"credit note",
         [](clsDocument40& d) {
             d.DocumentType = 6;
             d.TipoDeComprobante = "E";
             AddTaxedItem(d, {});
         }},
        {"foreign receiver",
         [](clsDocument40& d) {
             d.Receptor_RFC = "XEXX010101000";
             // Residence and registration number go together; either one alone is refused, as G16
             // and G18 show.
             d.Receptor_ResidenciaFiscal = "USA";
             d.Receptor_NumRegIdTrib = "123456789";
             d.Receptor_UsoCFDI = "S01";
             AddTaxedItem(d, {});
         }},
        {"global invoice",
         [](clsDocument40& d) {
             d.DocumentType = 82;
             d.Receptor_RFC = "XAXX010101000";
             d.Receptor_UsoCFDI = "S01";
             d.Periodicidad_InfoGlobal = "01";
             d.Meses_InfoGlobal = "02";
             d.Anio_InfoGlobal = 2025;
             // The description is part of the rule here: any line of a global invoice must read
             // 'Venta'.
             AddTaxedItem(d, {.descripcion = "Venta"});
         }},
        {"transfer with Carta Porte",
         [](clsDocument40& d) {
             d.DocumentType = 44;
             d.TipoDeComprobante = "T";
             d.MetodoPago = "";
             d.FormaPago = "";
             // XXX goes through with a rate of 0, where another foreign currency would need a real
             // exchange rate.
             d.Moneda = "XXX";
             d.TipoCambio = 0;
             AddItem(d, {.valorUnitario = 0, .importe = 0});
             // The only line amounts to 0, so subtotal and total must be 0 as well for the sum and
             // the total formula to hold.
             d.SubTotal = 0;
             d.Total = 0;
         }},
    };
    for (const auto& c : cases) {
        auto d = HostInvoice();
        c.build(*d);
        int32_t product = 1;
        // Lines are numbered 1, 2 and so on as product numbers, after build has added them all. A
        // priced line left at 0 would be stopped by the product rule.
        for (const auto& line : *d->DocumentItems()) line->ProductID = product++;
        // An empty XML ends the whole test here, so the remaining kinds are not tried after such a
        // failure.
        ASSERT_FALSE(d->GetXML().empty()) << c.name;
        EXPECT_EQ(d->ValidData(), "") << c.name;
    }
}

// A query the database refuses cannot tell whether the document is valid:
// the document stops with a message (and the error is shown once) instead
// of going on to be sealed.
TEST_F(GateTest, AnErrorWhileCheckingStopsTheDocument) {
    // Removing a view that the check reads makes its query fail while the document itself stays
    // valid, so the message can only come from the error.
    Sql("DROP VIEW vwCFDCustomDocumentItems");
    const std::string message = ValidInvoice()->ValidData();
    // rfind with position 0 tests that the message starts with this text. What follows is the
    // error's own wording and is left open.
    EXPECT_EQ(message.rfind("No se pudo completar la validación del documento: ", 0), 0u) << message;
    EXPECT_EQ(ui->CallsOf("MsgBox").size(), 1u);
}

} // namespace
} // namespace fiscora::test


namespace fiscora::test {
namespace {

// A schema check that refuses without a reason does not let the retention
// document through.
TEST_F(GateTest, RetentionRefusedWithoutReasonStillStops) {
    auto tampered = std::make_shared<ForwardingEngine>(engine);
    // The replacement returns false and leaves the reason string untouched, so ValidData has to
    // supply a message of its own. An empty message would mean that the document passes.
    tampered->isValidXml = [](std::string&) { return false; };
    Settings().gQuindleLib = tampered;
    auto d = std::make_shared<clsDocument40>();
    d->DocumentType = 83;
    // The type and some XML are enough, because the replaced check never looks at the content.
    d->XML = "<retenciones:Retenciones/>";
    EXPECT_EQ(d->ValidData(), "El XML de la retención no cumple con el esquema del SAT");
    // The regular engine goes back into the settings so that nothing running later meets the one
    // that refuses everything.
    Settings().gQuindleLib = engine;
}

} // namespace
} // namespace fiscora::test
