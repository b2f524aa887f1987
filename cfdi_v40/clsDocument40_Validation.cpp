// The gate before sealing: ValidData and its general, line, customs-quantity,
// global-invoice and retention checks. The payment receipt rules, the
// Comercio Exterior 2.0 rules and the mandatory addenda fields have their own
// files (clsDocument40_Validation*.cpp).
//
// The rules are tables (core/ValidationRules.h) tested in order; the first
// failure is the result. An error while checking never reads as "valid": the
// document stops with a message saying the check could not be made.
#include "cfdi_v40/clsDocument40.h"

#include "core/ValidationRules.h"
#include "core/modMain.h"
#include "model/clsDocumentItem40.h"
#include "model/clsDocumentItems40.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"

#include <cmath>
#include <memory>

namespace fiscora {

namespace {

std::string ValidationNum(double v) { return CStr(Variant(v)); }

struct GeneralContext {
    clsDocument40& doc;
    IHostEngine& engine;
    double linesSum = 0.0;  // the lines' amounts, rounded to the currency's decimals
    double transferred = 0.0;
    double withheld = 0.0;
};

struct LineContext {
    clsDocument40& doc;
    IHostEngine& engine;
    clsDocumentItem40& line;
};

bool IsForeignResidence(const std::string& r) { return r != "MEX" && !r.empty(); }

const ValidationTable<GeneralContext>& GeneralRules() {
    using C = GeneralContext;
    static const ValidationTable<C> table = {
        Rule<C>("G1", [](C& c) { return c.doc.Fecha.empty(); }, "La fecha del documento es obligatoria"),
        Rule<C>("G2", [](C& c) { return c.doc.NoCertificado.empty(); },
                "Número de certificado obligatorio. Se define en opciones de CFDi"),
        Rule<C>("G3", [](C& c) { return c.doc.DocumentItems()->Count() == 0; },
                "El CFDI debe de tener por lo menos 1 producto o servicio con un valor unitario > 0"),
        Rule<C>("G4",
                [](C& c) {
                    if (c.doc.DocumentType == 82) return false;
                    for (const auto& line : *c.doc.DocumentItems())
                        if (line->ProductID == 0) return true;
                    return false;
                },
                "Todas las partidas con precio unitario <> 0 deben de estar relacionado con un producto dado de alta "
                "en el catálogo."),
        Rule<C>("G5", [](C& c) { return c.doc.SubTotal < 0; }, "No se permite valores negativos para el SubTotal"),
        Rule<C>("G6", [](C& c) { return c.doc.Total < 0; }, "No se permite valores negativos para el Total"),
        Rule<C>("G7", [](C& c) { return c.doc.Descuento < 0; }, "No se permite valores negativos para el Descuento"),
        Rule<C>("G8",
                [](C& c) {
                    // Compared at a micro-unit so that a difference of exactly 0.1 passes
                    // whatever binary rounding the subtraction carries.
                    const double diff = std::fabs(c.linesSum - c.doc.SubTotal);
                    return std::round(diff * 1e6) / 1e6 > 0.1;
                },
                std::function<std::string(C&)>([](C& c) {
                    return "La suma de los importes de conceptos: " + ValidationNum(c.linesSum) +
                           " no corresponde con el Subtotal del documento: " + ValidationNum(c.doc.SubTotal);
                })),
        Rule<C>("G9",
                [](C& c) {
                    const auto& d = c.doc;
                    const double diff =
                        d.Total -
                        (((((d.SubTotal - d.Descuento) + c.transferred) - c.withheld) + d.TotalTrasladosLocal) -
                         d.TotalRetencionesLocal);
                    return c.engine.GetValue(Variant(std::fabs(diff)), Variant(int16_t{4})) != 0.0;
                },
                std::function<std::string(C&)>([](C& c) {
                    const auto& d = c.doc;
                    return "El Total no corresponde a la fórmula SubTotal - Descuento + Impuestos Trasladados - "
                           "Impuestos Retenidos: " +
                           ValidationNum(d.Total) + " = " + ValidationNum(d.SubTotal) + " - " + ValidationNum(d.Descuento) + " + " +
                           ValidationNum(c.transferred) + " - " + ValidationNum(c.withheld);
                })),
        Rule<C>("G10",
                [](C& c) {
                    return c.doc.Moneda != "MXN" && c.doc.Moneda != "XXX" &&
                           (c.doc.TipoCambio == 0.0 || c.doc.TipoCambio == 1.0);
                },
                std::function<std::string(C&)>([](C& c) {
                    return "Debe de existir un tipo de cambio <> 1 para la moneda '" + c.doc.Moneda + "'";
                })),
        Rule<C>("G11", [](C& c) { return c.doc.MetodoPago.empty() && c.doc.DocumentType != 44; },
                "Método de pago no especificada"),
        Rule<C>("G12", [](C& c) { return c.doc.LugarExpedicion.empty(); },
                "Lugar de expedición no especificado (Debe de haber un código postal del emisor en la dirección "
                "fiscal o en la sucursal que factura)"),
        Rule<C>("G13", [](C& c) { return !IsValidRFC(c.doc.Emisor_RFC); }, "RFC Emisor no válido"),
        Rule<C>("G14", [](C& c) { return c.doc.Emisor_RegimenFiscal.empty(); },
                "El régimen fiscal del emisor es obligatorio. Se define en la ficha empresa del emisor."),
        Rule<C>("G15", [](C& c) { return !IsValidRFC(c.doc.Receptor_RFC); }, "RFC Receptor no válido"),
        Rule<C>("G16",
                [](C& c) {
                    return IsForeignResidence(c.doc.Receptor_ResidenciaFiscal) && c.doc.Receptor_NumRegIdTrib.empty();
                },
                "Se tiene que capturar el número de registro fiscal para el receptor extranjero 'NumRegIdTrib'"),
        Rule<C>("G17",
                [](C& c) { return !c.doc.Receptor_NumRegIdTrib.empty() && c.doc.Receptor_ResidenciaFiscal == "MEX"; },
                "La residencia Fiscal 'MEX' no es correcta"),
        Rule<C>("G18",
                [](C& c) { return !c.doc.Receptor_NumRegIdTrib.empty() && c.doc.Receptor_ResidenciaFiscal.empty(); },
                "Se tiene que especificar la residencia Fiscal (Código País)"),
        Rule<C>("G19", [](C& c) { return c.doc.Receptor_UsoCFDI.empty(); },
                "Tiene que especificar el uso que dará a este documento el receptor "),
    };
    return table;
}

// The message of a line without its unit key: what the user has to define
// depends on whether the product has a base unit and whether it is the
// line's unit.
std::string MissingUnitKeyMessage(LineContext& c) {
    const std::string& desc = c.line.Concepto_Description;
    const std::string& unit = c.line.Concepto_Unidad;
    const std::string fichaProducto = "Tiene que especificar una 'clave unidad' en la ficha producto para '" + desc + "'";
    if (unit.empty()) return fichaProducto;
    const std::string base =
        Str(c.engine.DataLayer()->DLookup("Unit", "orgProduct", "ProductID=" + std::to_string(c.line.ProductID)));
    const std::string opciones =
        "Tiene que especificar una 'clave unidad' en las opciones para la unidad '" + unit + "' usada en el producto '" +
        desc + "'";
    if (base.empty()) return opciones + " o definir una unidad base en la ficha producto";
    if (UCase(base) == UCase(unit)) return fichaProducto;
    return opciones;
}

const ValidationTable<LineContext>& LineRules() {
    using C = LineContext;
    using Msg = std::function<std::string(C&)>;
    static const ValidationTable<C> table = {
        Rule<C>("L1",
                [](C& c) {
                    const double q = c.engine.GetValue(Variant(c.line.Concepto_Cantidad), Variant(int16_t{6}));
                    return ValidationNum(q) != c.line.Concepto_Cantidad;
                },
                "El campo Cantidad no puede tener más de 6 decimales"),
        Rule<C>("L2", [](C& c) { return c.line.Concepto_ClaveProdServ.empty(); }, Msg([](C& c) {
                    return "Tiene que especificar una 'clave de producto o servicio' en la ficha producto para '" +
                           c.line.Concepto_Description + "'";
                })),
        Rule<C>("L3", [](C& c) { return c.line.Concepto_ClaveUnidad.empty(); }, Msg(MissingUnitKeyMessage)),
        Rule<C>("L4", [](C& c) { return !(c.line.Concepto_ValorUnitario > 0) && c.doc.DocumentType != 44; },
                Msg([](C& c) {
                    return "El 'Precio unitario' debe de ser mayor a 0 para '" + c.line.Concepto_Description + "'";
                })),
        Rule<C>("L5", [](C& c) { return c.line.Concepto_Importe < 0 && c.doc.DocumentType != 44; }, Msg([](C& c) {
                    return "El importe total de la partida debe de ser >= 0 para '" + c.line.Concepto_Description +
                           "'";
                })),
        Rule<C>("L6", [](C& c) { return c.line.Concepto_DescuentoMonto > c.line.Concepto_Importe; }, Msg([](C& c) {
                    return "El descuento por partida debe de ser <= al total de la partida para '" +
                           c.line.Concepto_Description + "'";
                })),
        Rule<C>("L7",
                [](C& c) {
                    const std::string& p = c.line.Concepto_InformacionAduanera_NumeroPedimento;
                    return !p.empty() && Len(Replace(p, " ", "")) != 15;
                },
                Msg([](C& c) {
                    return "El número de pedimento del producto '" + c.line.Concepto_Description +
                           "' debe de tener 15 dígitos";
                })),
    };
    return table;
}

struct GlobalContext {
    clsDocument40& doc;
};

const ValidationTable<GlobalContext>& GlobalInvoiceRules() {
    using C = GlobalContext;
    static const ValidationTable<C> table = {
        Rule<C>("GI1", [](C& c) { return c.doc.FormaPago == "99"; },
                "La forma de pago debe de ser <> '99' para una factura global"),
        Rule<C>("GI2", [](C& c) { return c.doc.MetodoPago != "PUE"; },
                "El método de pago tiene que ser 'PUE' para una factura global"),
        Rule<C>("GI3", [](C& c) { return c.doc.Receptor_UsoCFDI != "S01"; },
                "El uso de CFDI tiene que ser 'S01' para una factura global"),
        Rule<C>("GI4", [](C& c) { return UCase(c.doc.Receptor_RFC) != "XAXX010101000"; },
                "El RFC del receptor tiene que ser 'XAXX01010100' para una factura global"),
        Rule<C>("GI5",
                [](C& c) {
                    for (const auto& line : *c.doc.DocumentItems())
                        if (UCase(Trim(line->Concepto_Description)) != UCase("Venta")) return true;
                    return false;
                },
                "La descripción de cada partida del documento debe de ser 'Venta' para una factura Global"),
    };
    return table;
}

} // namespace

std::string clsDocument40::ValidData() {
    if (FinancialOperationID > 0) {
        return GuardValidation("la validación del recibo de pago", "", [this] { return ValidatePaymentReceipt(); });
    }
    if (DocumentType == 83) {
        return GuardValidation("la validación de la retención", "", [this] { return ValidateRetention(); });
    }
    return GuardValidation("la validación del documento", "", [this] { return ValidateGeneral(); });
}

std::string clsDocument40::ValidateGeneral() {
    auto engine = HostEngine();

    GeneralContext general{*this, *engine};
    double sum = 0.0;
    for (const auto& line : *DocumentItems()) sum += line->Concepto_Importe;
    general.linesSum = engine->GetValue(Variant(sum), Variant(NumDecimalesMoneda));
    general.transferred = ImpuestosTrasladados()->TotalAmount();
    general.withheld = ImpuestosRetenidos()->TotalAmount();
    std::string message = FirstFailure(GeneralRules(), general);
    if (!message.empty()) return message;

    for (const auto& line : *DocumentItems()) {
        LineContext lc{*this, *engine, *line};
        message = FirstFailure(LineRules(), lc);
        if (!message.empty()) return message;
    }

    message = CheckCustomsQuantities();
    if (!message.empty()) return message;

    if (DocumentType == 82) {
        GlobalContext gc{*this};
        message = FirstFailure(GlobalInvoiceRules(), gc);
        if (!message.empty()) return message;
    }

    if (xmlns.find("xmlns:cce20") != std::string::npos) return ValidateComercioExterior20();
    return {};
}

// Lines of a customer invoice whose quantity is only partly covered by import
// declarations.
std::string clsDocument40::CheckCustomsQuantities() {
    auto engine = HostEngine();
    auto data = engine->DataLayer();
    const std::string sql =
        "SELECT vwCFDCustomDocumentItems.Quantity, Sum(vwCFDCustomDocumentItems.PedimentoCantidad) AS "
        "QuantityPedimento, vwCFDCustomDocumentItems.Description, vwCFDCustomDocumentItems.ProductKey"
        " FROM vwCFDCustomDocumentItems INNER JOIN docDocument ON vwCFDCustomDocumentItems.DocumentID = "
        "docDocument.DocumentID"
        " Where docDocument.DocRecipientID = 1 And docDocument.DocumentTypeID = 5 AND "
        "vwCFDCustomDocumentItems.DocumentID = " +
        std::to_string(DocumentID) +
        " GROUP BY vwCFDCustomDocumentItems.DocumentItemID, vwCFDCustomDocumentItems.Quantity, "
        "vwCFDCustomDocumentItems.Description, vwCFDCustomDocumentItems.ProductKey"
        " HAVING Sum(vwCFDCustomDocumentItems.PedimentoCantidad)>0";
    RecordsetRef rs = data->GetRecordset(sql);
    RecordsetRelease release{*data, rs};
    while (!rs->Eof()) {
        const double covered = engine->GetValue(rs->Value("QuantityPedimento"));
        const double quantity = engine->GetValue(rs->Value("Quantity"));
        if (covered > 0 && covered < quantity) {
            return "Falta asignar pedimento al producto '" + Str(rs->Value("Description")) +
                   "': Cantidad facturada: " + Str(rs->Value("Quantity")) +
                   ", Cantidad con pedimento: " + Str(rs->Value("QuantityPedimento"));
        }
        rs->MoveNext();
    }
    return {};
}

// A retention document is checked against the authority's schemas only.
std::string clsDocument40::ValidateRetention() {
    const std::string f = ComponentFolder();
    const std::string schemas = f + "\\retencionpagov2.xsd|" + f + "\\dividendos.xsd|" + f + "\\intereses.xsd|" + f +
                                "\\pagosaextranjeros.xsd|" + f + "\\enajenaciondeacciones.xsd|" + f +
                                "\\ServiciosPlataformasTecnologicas10.xsd";
    std::string errorText;
    if (HostEngine()->IsValidXml(XML, schemas, errorText)) return {};
    // A refusal without a reason is still a refusal.
    if (errorText.empty()) return "El XML de la retención no cumple con el esquema del SAT";
    return errorText;
}

} // namespace fiscora
