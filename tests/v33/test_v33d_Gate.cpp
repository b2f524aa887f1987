// The 3.3 gate before sealing: the header rules, the line rules, the unit-key
// messages, the customs quantities, the global invoice, the retention
// document against the Retenciones 1.0 schemas, and the checks that cannot be
// made.
#include "tests/gate/ForwardingEngine.h"
#include "tests/v33/V33GateFixture.h"

#include "model/clsDocumentItemRetention.h"
#include "platform/runtime/Strings.h"

namespace fiscora::test {
namespace {

using D33 = clsDocument33;

// A case holds a change that breaks one rule, the exact message expected, and a second change that
// makes the document acceptable again. The second change need not undo the first: case 10 keeps
// USD and gives it a rate, and case 16 CAN moves on to GBR. When a message in the gate changes,
// its text must change here too, down to its spelling and trailing spaces.
TEST_F(V33GateTest, EveryHeaderRuleGivesItsOwnMessage) {
    // The lambdas of case 3 capture by value, so they share this slot through an outer pointer:
    // the first puts the line list in it and the last takes the same list out. Capturing the inner
    // pointer directly would give each lambda its own copy, and the list could not be handed over.
    auto saved = std::make_shared<std::shared_ptr<clsDocumentItems33>>();
    // Cases 8 and 9 show the sums. The single line amounts to 100, so a SubTotal of 100.11 is 0.11
    // away and is refused. With SubTotal 100, discount 0, transferred tax 16 and no withheld tax
    // the Total must be 116, so 117.5 is refused. The messages print numbers without padding
    // zeros, as in 100 and 117.5.
    const std::vector<Gate33Case> cases = {
        {"1", [](D33& d) { d.Fecha = ""; }, "La fecha del documento es obligatoria",
         [](D33& d) { d.Fecha = "2021-06-15T08:32:29"; }},
        {"2", [](D33& d) { d.NoCertificado = ""; }, "Número de certificado obligatorio. Se define en opciones de CFDi",
         [](D33& d) { d.NoCertificado = kV33NoCertificado; }},
        {"3",
         [saved](D33& d) {
             *saved = d.DocumentItems();
             // An empty list is set here, not a null one. The original list survives in the shared
             // slot, so the last lambda brings back the same line with its price and product.
             d.SetDocumentItems(std::make_shared<clsDocumentItems33>());
         },
         "El CFDI debe de tener por lo menos 1 producto o servicio con un valor unitario > 0",
         [saved](D33& d) { d.SetDocumentItems(*saved); }},
        {"4", [](D33& d) { Line33(d)->ProductID = 0; },
         "Todas las partidas con precio unitario <> 0 deben de estar relacionado con un producto dado de alta en el "
         "catálogo.",
         [](D33& d) { Line33(d)->ProductID = 1; }},
        {"5", [](D33& d) { d.SubTotal = -1; }, "No se permite valores negativos para el SubTotal",
         [](D33& d) { d.SubTotal = 100; }},
        {"6", [](D33& d) { d.Total = -1; }, "No se permite valores negativos para el Total",
         [](D33& d) { d.Total = 116; }},
        {"7", [](D33& d) { d.Descuento = -1; }, "No se permite valores negativos para el Descuento",
         [](D33& d) { d.Descuento = 0; }},
        {"8", [](D33& d) { d.SubTotal = 100.11; },
         "La suma de los importes de conceptos: 100 no corresponde con el Subtotal del documento: 100.11",
         [](D33& d) { d.SubTotal = 100; }},
        {"9", [](D33& d) { d.Total = 117.5; },
         "El Total no corresponde a la formula SubTotal - Descuento + Impuestos Trasladados - Impuestos Retenidos: "
         "117.5 = 100 - 0 + 16 - 0",
         [](D33& d) { d.Total = 116; }},
        {"10",
         [](D33& d) {
             // A foreign currency with rate 1 is what the rule refuses. Afterwards the currency
             // stays USD and just the rate moves to 19.95, which shows that the rate was at fault
             // and not the currency.
             d.Moneda = "USD";
             d.TipoCambio = 1;
         },
         "Debe de existir un tipo de cambio <> 1 para la moneda 'USD'", [](D33& d) { d.TipoCambio = 19.95; }},
        {"11", [](D33& d) { d.MetodoPago = ""; }, "Método de pago no especificada",
         [](D33& d) { d.MetodoPago = "PPD"; }},
        {"12", [](D33& d) { d.LugarExpedicion = ""; },
         "Lugar de expedición no especificado (Debe de haber un código postal del emisor en la dirección fiscal o en "
         "la sucursal que factura)",
         [](D33& d) { d.LugarExpedicion = "86000"; }},
        {"13", [](D33& d) { d.Emisor_RFC = "EKU90031"; }, "RFC Emisor no válido",
         [](D33& d) { d.Emisor_RFC = "EKU9003173C9"; }},
        {"14", [](D33& d) { d.Emisor_RegimenFiscal = ""; },
         "El régimen fiscale del emisor es obligaorio. Se define en la fiha empresa del emisor.",
         [](D33& d) { d.Emisor_RegimenFiscal = "601"; }},
        {"15", [](D33& d) { d.Receptor_RFC = "MCI7306249"; }, "RFC Receptor no válido",
         [](D33& d) { d.Receptor_RFC = "MCI7306249Y1"; }},
        {"16 USA", [](D33& d) { d.Receptor_ResidenciaFiscal = "USA"; },
         "Se tiene que capturar el número de registro fiscal para el receptor extranjero 'NumRegIdTrib'",
         [](D33& d) { d.Receptor_NumRegIdTrib = "123456789"; }},
        {"16 CAN", [](D33& d) { d.Receptor_ResidenciaFiscal = "CAN"; },
         "Se tiene que capturar el número de registro fiscal para el receptor extranjero 'NumRegIdTrib'",
         [](D33& d) { d.Receptor_ResidenciaFiscal = "GBR"; }},
        {"17",
         [](D33& d) {
             // The tax id has to be filled in, because the complaint is about a residence that
             // cannot go with it. With the same id, USA is accepted. Case 18 tests the opposite
             // gap, an id without a residence.
             d.Receptor_ResidenciaFiscal = "MEX";
             d.Receptor_NumRegIdTrib = "123456789";
         },
         "La residencia Fiscal 'MEX' no es correcta", [](D33& d) { d.Receptor_ResidenciaFiscal = "USA"; }},
        {"18", [](D33& d) { d.Receptor_NumRegIdTrib = "123456789"; },
         "Se tiene que especificar la residencia Fiscal (Código País)",
         [](D33& d) { d.Receptor_ResidenciaFiscal = "CAN"; }},
        {"19", [](D33& d) { d.Receptor_UsoCFDI = ""; },
         "Tiene que especificar el uso que dará a este documento el receptor ",
         [](D33& d) { d.Receptor_UsoCFDI = "G03"; }},
    };
    // The runner gets a function that builds the invoice, not a finished invoice, so the cases do
    // not have to start from a document that earlier cases changed.
    RunGate33Cases(cases, [this] { return ValidInvoice33(); });
}

// The cases change the first line, and add a second one with SecondLine33 when a rule has to be
// seen on a line with another amount. The line's description appears in the messages, so
// 'Producto', 'Regalo' and 'Ajuste' tell which line was refused.
TEST_F(V33GateTest, EveryLineRuleGivesItsOwnMessage) {
    // The quantity is checked as text. "1.0000001" has seven decimals and is refused, "1.000001"
    // has six and passes, and "1.50" is refused with the same message until its trailing zero
    // goes. A discount may equal the line amount (100 of 100) but not exceed it (100.01). For the
    // customs number the digits count and the spaces do not: 2 + 2 + 4 + 7 = 15 passes even with a
    // double space, and an empty number passes too.
    const std::vector<Gate33Case> cases = {
        {"20.1 seven decimals", [](D33& d) { Line33(d)->Concepto_Cantidad = "1.0000001"; },
         "El campo Cantidad no puede tener más de 6 decimales",
         [](D33& d) { Line33(d)->Concepto_Cantidad = "1.000001"; }},
        {"20.1 trailing zero", [](D33& d) { Line33(d)->Concepto_Cantidad = "1.50"; },
         "El campo Cantidad no puede tener más de 6 decimales", [](D33& d) { Line33(d)->Concepto_Cantidad = "1.5"; }},
        {"20.2", [](D33& d) { Line33(d)->Concepto_ClaveProdServ = ""; },
         "Tiene que especificar una 'clave de producto o servicio' en la ficha producto para 'Producto'",
         [](D33& d) { Line33(d)->Concepto_ClaveProdServ = "01010101"; }},
        {"20.4", [](D33& d) { Line33(d)->Concepto_ValorUnitario = 0; },
         "El 'Precio unitario' debe de ser mayor a 0 para 'Producto'",
         [](D33& d) { Line33(d)->Concepto_ValorUnitario = 100; }},
        // 3.3 refuses a line amount of 0 as well as a negative one.
        {"20.5 zero", [](D33& d) { SecondLine33(d, "Regalo", 0); },
         "El importe total de la partida debe de ser >= 0 para 'Regalo'",
         [](D33& d) {
             // The smallest positive amount is enough to satisfy the rule. The header follows it,
             // 100 + 0.01 = 100.01 and 100.01 + 16 = 116.01, so that no sum rule answers in place
             // of the line rule.
             Line33(d, 2)->Concepto_Importe = 0.01;
             d.SubTotal = 100.01;
             d.Total = 116.01;
         }},
        {"20.5 negative",
         [](D33& d) {
             SecondLine33(d, "Ajuste", -0.05);
             Line33(d)->Concepto_Importe = 100.05;
             d.SubTotal = 100;
             d.Total = 116;
         },
         "El importe total de la partida debe de ser >= 0 para 'Ajuste'",
         [](D33& d) { d.DocumentItems()->Remove(Variant(int32_t{2})); }},
        {"20.6", [](D33& d) { Line33(d)->Concepto_DescuentoMonto = 100.01; },
         "El descuento por partida debe de ser <= al total de la partida para 'Producto'",
         [](D33& d) { Line33(d)->Concepto_DescuentoMonto = 100; }},
        {"20.7 fourteen digits",
         [](D33& d) { Line33(d)->Concepto_InformacionAduanera_NumeroPedimento = "21 47 3807 100356"; },
         "El número de pedimento del producto 'Producto' debe de tener 15 dígitos",
         [](D33& d) { Line33(d)->Concepto_InformacionAduanera_NumeroPedimento = "21  47 3807 1003568"; }},
        {"20.7 sixteen digits",
         [](D33& d) { Line33(d)->Concepto_InformacionAduanera_NumeroPedimento = "21 47 3807 10035689"; },
         "El número de pedimento del producto 'Producto' debe de tener 15 dígitos",
         [](D33& d) { Line33(d)->Concepto_InformacionAduanera_NumeroPedimento = ""; }},
    };
    RunGate33Cases(cases, [this] { return ValidInvoice33(); });
}

// Rule 20.3 always fails; its message follows the line's unit and the
// product's base unit (compared without regard to case).
TEST_F(V33GateTest, MissingUnitKeyMessages) {
    // unit is the text on the document line, while baseUnit is written to the product's row in the
    // database. The message depends on how the two compare.
    struct Case {
        const char* unit;
        const char* baseUnit;  // nullptr: the product has none
        const char* message;
    };
    // With no unit on the line, or one equal to the base unit, the user is sent to the product's
    // own record. With a different unit the user is sent to the options for that unit. If the
    // product has no base unit, the text also offers to define one, so the second message is the
    // fourth with an ending added, and comparing just its beginning would confuse them.
    const Case cases[] = {
        {"", "Pieza", "Tiene que especificar una 'clave unidad' en la ficha producto para 'Producto'"},
        {"Pieza", nullptr,
         "Tiene que especificar una 'clave unidad' en las opciones para la unidad 'Pieza' usada en el producto "
         "'Producto' o definir una unidad base en la ficha producto"},
        {"Pieza", "PIEZA", "Tiene que especificar una 'clave unidad' en la ficha producto para 'Producto'"},
        {"Pieza", "Caja",
         "Tiene que especificar una 'clave unidad' en las opciones para la unidad 'Pieza' usada en el producto "
         "'Producto'"},
    };
    for (const auto& c : cases) {
        // A null base unit has to become the bare word NULL, since a quoted 'NULL' would be a unit
        // with that name. The row keeps its value from one case to the next, so the update runs
        // for each case before the document is checked.
        Sql(std::string("UPDATE orgProduct SET Unit = ") + (c.baseUnit ? "'" + std::string(c.baseUnit) + "'" : "NULL") +
            " WHERE ProductID = 1");
        auto d = ValidInvoice33();
        // The empty key makes the rule fail in all the cases. The unit set next just chooses the
        // wording.
        Line33(*d)->Concepto_ClaveUnidad = "";
        Line33(*d)->Concepto_Unidad = c.unit;
        EXPECT_EQ(d->ValidData(), c.message) << c.unit << " / " << (c.baseUnit ? c.baseUnit : "no base unit");
    }
}

// An empty expected message means that the document passes. These cases fix how far a value may
// stray, which values are exempt, and which failure is reported when several are present.
TEST_F(V33GateTest, BoundariesAndOrder) {
    struct Case {
        const char* name;
        std::function<void(D33&)> change;
        std::string message;
    };
    // The two sums have different tolerances. Lines adding up to 100.05 pass against a SubTotal of
    // 100.10, while the Total may be off by 0.00004 but not by 0.0001. Local taxes join the
    // formula: 100 + 16 + 3 = 119. An empty currency without a rate is refused like a foreign one,
    // yet XXX needs no rate.
    const std::vector<Case> cases = {
        {"sum off by 0.05 passes", [](D33& d) { SecondLine33(d, "Segundo", 0.05); d.SubTotal = 100.10; d.Total = 116.10; }, ""},
        {"sum off by 0.15 fails",
         [](D33& d) {
             // The lines add up to 100.05, which is 0.15 short of 100.20. The Total is kept at
             // 100.20 + 16 = 116.20, so the difference between lines and SubTotal is the one thing
             // wrong.
             SecondLine33(d, "Segundo", 0.05);
             d.SubTotal = 100.20;
             d.Total = 116.20;
         },
         "La suma de los importes de conceptos: 100.05 no corresponde con el Subtotal del documento: 100.2"},
        {"total off by 0.00004 passes", [](D33& d) { d.Total = 116.00004; }, ""},
        {"total off by 0.0001 fails", [](D33& d) { d.Total = 116.0001; },
         "El Total no corresponde a la formula SubTotal - Descuento + Impuestos Trasladados - Impuestos Retenidos: "
         "116.0001 = 100 - 0 + 16 - 0"},
        {"empty currency without rate", [](D33& d) { d.Moneda = ""; d.TipoCambio = 0; },
         "Debe de existir un tipo de cambio <> 1 para la moneda ''"},
        {"XXX without rate passes", [](D33& d) { d.Moneda = "XXX"; d.TipoCambio = 0; }, ""},
        // Only the United States and Canada need the foreign tax id in 3.3.
        {"a residence of another country passes rule 16", [](D33& d) { d.Receptor_ResidenciaFiscal = "GBR"; }, ""},
        {"transfer: no payment method, price and amount 0",
         [](D33& d) {
             // Type 44 lifts several rules at once. On the invoice used elsewhere, an empty
             // payment method fails rule 11, a price of 0 fails rule 20.4 and an amount of 0 fails
             // rule 20.5, but here they pass together.
             d.DocumentType = 44;
             d.MetodoPago = "";
             SecondLine33(d, "Traslado", 0)->Concepto_ValorUnitario = 0;
         },
         ""},
        {"local taxes take part in the total", [](D33& d) { d.TotalTrasladosLocal = 3; d.Total = 119; }, ""},
        {"the date before everything", [](D33& d) { d.Fecha = ""; d.NoCertificado = ""; d.SetDocumentItems(nullptr); },
         "La fecha del documento es obligatoria"},
        {"the first failing line only",
         [](D33& d) {
             // Both lines are broken: the second lacks its product key (rule 20.2) and the first
             // has price 0 (rule 20.4). The expected answer is the first line's, although its rule
             // has the higher number, so a line goes through its rules before the next line is
             // looked at. Running one rule over all the lines first would report 'Segundo'
             // instead.
             SecondLine33(d, "Segundo", 0.05)->Concepto_ClaveProdServ = "";
             // The header is kept exact, 100 + 0.05 = 100.05 and 100.05 + 16 = 116.05, which
             // leaves the two line failures as the only ones.
             d.SubTotal = 100.05;
             d.Total = 116.05;
             Line33(d)->Concepto_ValorUnitario = 0;
         },
         "El 'Precio unitario' debe de ser mayor a 0 para 'Producto'"},
    };
    for (const auto& c : cases) {
        // These cases have no restoring step, so a new invoice is built for each one and a change
        // cannot leak into the next.
        auto d = ValidInvoice33();
        c.change(*d);
        EXPECT_EQ(d->ValidData(), c.message) << c.name;
    }
}

TEST_F(V33GateTest, CustomsQuantitiesMustBeCoveredByImports) {
    // The check works from the stored rows and not from the lines in memory: the expected message
    // names 'Tornillo', the description in this row, where the invoice's own line says 'Producto'.
    // The row bills 10 pieces.
    Sql("INSERT INTO docDocumentItem (DocumentItemID, DocumentID, ProductID, ProductKey, Description, Quantity, "
        "UnitPrice, Total) VALUES (501, 100, 1, 'P-001', 'Tornillo', 10, 10, 100)");
    Sql("INSERT INTO docProductImport (ProductImportID, ProductImportNumber) VALUES (1, '21 47 3807 1003568')");
    // The import row is tied to item 501 and covers 6 of its 10 pieces, so 4 are still without a
    // customs number and the document is refused.
    Sql("INSERT INTO docProductImportDocumentDetail (ProductImportID, DocumentItemID, Quantity) VALUES (1, 501, 6)");
    auto d = ValidInvoice33();
    EXPECT_EQ(d->ValidData(),
              "Falta asignar pedimento al producto 'Tornillo': Cantidad facturada: 10, Cantidad con pedimento: 6");
    // A second row for the same item and import is added to the first: 6 + 4 = 10 covers the
    // billed quantity. The same document object now passes, so the quantities are read again on
    // each call and are not remembered from the refusal.
    Sql("INSERT INTO docProductImportDocumentDetail (ProductImportID, DocumentItemID, Quantity) VALUES (1, 501, 4)");
    EXPECT_EQ(d->ValidData(), "");
    // Now 6 + 4 + 2 = 12 pieces are covered against 10 billed. The rule asks for enough coverage
    // and sets no upper limit.
    Sql("INSERT INTO docProductImportDocumentDetail (ProductImportID, DocumentItemID, Quantity) VALUES (1, 501, 2)");
    EXPECT_EQ(d->ValidData(), "") << "more than billed passes";
}

TEST_F(V33GateTest, EveryGlobalInvoiceRuleGivesItsOwnMessage) {
    // Builds the valid starting point of the global cases. Payment form and method stay as
    // ValidInvoice33 leaves them, so the cases on those two fields start from values the gate
    // accepts.
    auto make = [this] {
        auto d = ValidInvoice33();
        // Type 82 is what brings in the global invoice rules, on top of the ordinary ones that the
        // other tests cover.
        d->DocumentType = 82;
        d->Receptor_RFC = "xaxx010101000";  // compared in upper case
        d->Receptor_UsoCFDI = "P01";
        // Spaces around the word and its case do not matter, so this counts as 'Venta', and so
        // does 'VENTA' in case 22.5. A different word such as 'Ventas' is refused.
        Line33(*d)->Concepto_Description = "  venta ";
        Line33(*d)->ProductID = 0;  // a global invoice's lines need no product
        return d;
    };
    const std::vector<Gate33Case> cases = {
        {"22.1", [](D33& d) { d.FormaPago = "99"; }, "La forma de pago debe de ser <> '99' para una factura global",
         [](D33& d) { d.FormaPago = "03"; }},
        {"22.2", [](D33& d) { d.MetodoPago = "PPD"; }, "El método de pago tiene que ser 'PUE' para una factura global",
         [](D33& d) { d.MetodoPago = "PUE"; }},
        {"22.3", [](D33& d) { d.Receptor_UsoCFDI = "S01"; },
         "El uso de CFDI tiene que ser 'P01' para una factura global", [](D33& d) { d.Receptor_UsoCFDI = "P01"; }},
        {"22.4", [](D33& d) { d.Receptor_RFC = "MCI7306249Y1"; },
         "El RFC del receptor tiene que ser 'XAXX01010100' para una factura global",
         [](D33& d) { d.Receptor_RFC = "XAXX010101000"; }},
        {"22.5", [](D33& d) { Line33(d)->Concepto_Description = "Ventas"; },
         "La descripción de cada partida del documento debe de ser 'Venta' para una factura Global",
         [](D33& d) { Line33(d)->Concepto_Description = "VENTA"; }},
        {"22.1 before the others",
         [](D33& d) {
             // Three rules are broken together, and the expected message belongs to the payment
             // form, which is checked first.
             d.FormaPago = "99";
             d.MetodoPago = "PPD";
             d.Receptor_UsoCFDI = "G03";
         },
         "La forma de pago debe de ser <> '99' para una factura global",
         [](D33& d) {
             // All three fields have to be put right. Restoring just the payment form would bring
             // out the next message, the one about 'PUE'.
             d.FormaPago = "01";
             d.MetodoPago = "PUE";
             d.Receptor_UsoCFDI = "P01";
         }},
    };
    RunGate33Cases(cases, make);
}

// The documents of the writers' own tables pass the gate once their lines
// name catalogue products (as the loaders fill them).
TEST_F(V33GateTest, WrittenDocumentsPass) {
    // No expected message is stored, because these documents must all pass.
    struct Case {
        const char* name;
        std::function<void(clsDocument33&)> build;
    };
    const std::vector<Case> cases = {
        {"two taxed lines",
         [](D33& d) {
             V33AddTaxedLine(d, V33Line{});
             V33Line l;
             // The second line differs from the first in key and amount, so the sums have to be
             // made from both lines and cannot come out right by counting one of them twice.
             l.noIdentificacion = "P-002";
             l.valorUnitario = l.importe = 50.5;
             V33AddTaxedLine(d, l);
         }},
        {"dollars",
         [](D33& d) {
             // The rate goes with the currency, since rule 10 refuses USD with a rate of 1.
             d.Moneda = "USD";
             d.TipoCambio = 19.95;
             V33AddTaxedLine(d, V33Line{});
         }},
        {"global invoice",
         [](D33& d) {
             // The global invoice needs this receiver RFC, the use P01 and the description 'Venta'
             // on its line. Leaving one of them out would meet rule 22.3, 22.4 or 22.5.
             d.DocumentType = 82;
             d.Receptor_RFC = "XAXX010101000";
             d.Receptor_UsoCFDI = "P01";
             V33Line l;
             l.descripcion = "Venta";
             V33AddTaxedLine(d, l);
         }},
    };
    for (const auto& c : cases) {
        auto d = V33Invoice();
        c.build(*d);
        int32_t product = 1;
        // Lines get the products 1, 2 and so on, because rule 4 refuses a priced line whose
        // ProductID is 0. The number just has to differ from 0 for that rule.
        for (const auto& line : *d->DocumentItems()) line->ProductID = product++;
        // GetXML runs before ValidData, so the gate judges the document as the writer leaves it.
        // An empty XML ends the test here, because a pass from the gate would then say nothing
        // about a written document.
        ASSERT_FALSE(d->GetXML().empty()) << c.name;
        EXPECT_EQ(d->ValidData(), "") << c.name;
    }
}

// ---- Retention documents ----------------------------------------------------------

std::shared_ptr<clsDocument33> Gate33Retention() {
    // Builds a retention document that the writer can turn into XML. It fills fields and does not
    // set XML, which the caller has to do, because that text is what the gate checks for this
    // type.
    auto d = V33Invoice();
    // Type 83 leads ValidData to the schema check in place of the sales rules. This holds as long
    // as TipoDeComprobante is not "P", which makes the document a payment receipt.
    d->DocumentType = 83;
    d->TipoDeComprobante = "R";
    d->Fecha = "2021-06-15T08:32:29-06:00";
    d->RetentionComplementTypeID = 14;
    // This ID is looked up in the dividend types, where the schema test stores '01' for it. That
    // code is what appears in the XML as CveTipDivOUtil.
    d->DividendTypeID = 1;
    d->SocietyTypeID = 1;
    d->Receptor_Nacionalidad = "Nacional";
    d->RetentionStartPeriodID = 1;
    d->RetentionEndPeriodID = 6;
    d->RetentionExerciseID = 2021;
    // The amounts agree with each other: the whole 1000 is taxed, and the Total of 75 equals the
    // tax withheld on the one retention line below.
    d->RetentionTotalAmountOperations = 1000.0;
    d->RetentionTotalTaxed = 1000.0;
    d->Total = 75.0;
    auto l = d->DocumentItemsRetention()->Add("IDNew");
    l->BaseTaxAmount = 500.0;
    l->TaxWithheld = 75.0;
    l->RetentionPaymentTypeID = "1";
    l->RetentionTaxTypeID = "01";
    return d;
}

TEST_F(V33GateTest, RetentionDocumentIsCheckedAgainstTheSchemas) {
    // The two rows answer the IDs that Gate33Retention uses, payment type 1 and dividend type 1,
    // and supply the texts and codes for the XML.
    Sql("INSERT INTO vwcboRetentionPaymentTypes (ID, Value) VALUES (1, 'Pago definitivo')");
    Sql("INSERT INTO vwcboRetentionDividendTypes (ID, Custom1, Name) VALUES (1, '01', 'Dividendos')");
    auto d = Gate33Retention();
    // The gate reads the XML property, so the written text has to be stored there first. Later
    // changes to the fields do not alter that text.
    d->XML = d->GetXML();
    ASSERT_FALSE(d->XML.empty());
    // The untouched text is kept so that each altered version starts from valid XML and contains a
    // single error.
    const std::string written = d->XML;
    // Only the schemas decide: the sales rules are not looked at.
    d->NoCertificado = "";
    EXPECT_EQ(d->ValidData(), "");

    // A value the complement's schema refuses: the validator's reason.
    d->XML = Replace(written, "CveTipDivOUtil=\"01\"", "CveTipDivOUtil=\"99\"");
    // Makes sure the replacement found its attribute. If the writer changed its spacing or quotes,
    // the text would stay valid, and this line points to the cause before the message is examined.
    ASSERT_NE(d->XML, written);
    std::string message = d->ValidData();
    // The attribute's name is searched for and not a full sentence, because the wording is the
    // validator's own.
    EXPECT_NE(message.find("CveTipDivOUtil"), std::string::npos) << message;
    // A version the main schema does not know.
    d->XML = Replace(written, "Version=\"1.0\"", "Version=\"9.9\"");
    message = d->ValidData();
    EXPECT_NE(message.find("Version"), std::string::npos) << message;

    // The valid text passes again after two refusals, so the answer follows the XML held now and
    // nothing remains from the earlier checks.
    d->XML = written;
    EXPECT_EQ(d->ValidData(), "");
    // A refusal by the schema is a normal answer. A message box is kept for checks that could not
    // be carried out.
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
}

// ---- Checks that cannot be made -------------------------------------------------------

// A check that raised stops the document with "No se pudo completar ..."
// after one message box, never "" as if it were valid; a refusal without a
// reason is still a refusal.
TEST_F(V33GateTest, ChecksThatCannotBeMadeStopTheDocument) {
    // run plays the whole scenario and returns the gate's answer. messageStart is just the
    // beginning of that answer, since the reason of a failed query comes from the database, and
    // boxes is the number of message boxes expected.
    struct Case {
        const char* name;
        std::function<std::string()> run;
        std::string messageStart;
        size_t boxes;
    };
    const std::vector<Case> cases = {
        {"failing query",
         [this] {
             // Without this view the query raises an error during validation. The view stays
             // dropped for the cases that follow in this test, which is harmless for the retention
             // case but matters when another case is added after it.
             Sql("DROP VIEW vwCFDCustomDocumentItems");
             return ValidInvoice33()->ValidData();
         },
         "No se pudo completar la validación del documento: ", 1},
        {"retention refused without a reason",
         [this] {
             // The substitute is built over the fixture's engine and replaces isValidXml alone.
             // The function returns false and leaves its string untouched, which is how a refusal
             // without a reason looks to the gate.
             auto tampered = std::make_shared<ForwardingEngine>(engine);
             tampered->isValidXml = [](std::string&) { return false; };
             Settings().gQuindleLib = tampered;
             auto d = Gate33Retention();
             d->XML = "<retenciones:Retenciones/>";
             // The answer is stored before returning because the shared settings must get the
             // fixture's engine back first. Otherwise later code would go on using the refusing
             // one.
             const std::string m = d->ValidData();
             Settings().gQuindleLib = engine;
             return m;
         },
         "El XML de la retención no cumple con el esquema del SAT", 0},
    };
    for (const auto& c : cases) {
        // Boxes from an earlier case are cleared so that the count below belongs to this case
        // alone.
        ui->ClearCalls();
        const std::string message = c.run();
        // Searching backwards from position 0 can match at the very start or nowhere, so a result
        // of 0 means that the message begins with the expected text.
        EXPECT_EQ(message.rfind(c.messageStart, 0), 0u) << c.name << ": " << message;
        EXPECT_EQ(ui->CallsOf("MsgBox").size(), c.boxes) << c.name;
        // With one box, its text must be the reason that follows the fixed beginning of the
        // message, so the user and the caller learn the same thing. The condition also keeps index
        // 0 from being read when no box was shown.
        if (c.boxes == 1) {
            const auto box = ui->CallsOf("MsgBox")[0];
            EXPECT_EQ(message, c.messageStart + box.text) << c.name;
            EXPECT_EQ(box.icon, vbInformation) << c.name;
        }
    }
}

// ValidData and CheckAddendaMandatoryFieldsOK answer by name.
TEST_F(V33GateTest, MembersByName) {
    auto d = ValidInvoice33();
    // InvokeMember takes an argument list even for members without arguments, so one empty list
    // serves the calls below.
    std::vector<Variant> none;
    EXPECT_EQ(Str(d->InvokeMember("ValidData", vbcall::Method, none)), "");
    d->Fecha = "";
    // The lower-case name reaches the same member, and the second call sees the date emptied in
    // between.
    EXPECT_EQ(Str(d->InvokeMember("validdata", vbcall::Method, none)), "La fecha del documento es obligatoria");
    d->Receptor_RFC = "";
    // The date is still empty, yet the answer is about the RFC. This member makes its own check
    // and does not go through the rules of ValidData first.
    EXPECT_EQ(Str(d->InvokeMember("CheckAddendaMandatoryFieldsOK", vbcall::Method, none)), "El RFC no existe.");
}

} // namespace
} // namespace fiscora::test
