#pragma once
// Room core/check/: the gate a loaded document passes before it is sealed.
// The rules of every kind of document (this header), their engine
// (ValidationRules) and the mandatory fields of a customer's addenda
// (AddendaMandatoryFields). It may include core/common/ only.
//
// The gate before sealing, shared by the CFDI 3.3 and 4.0 documents: the
// dispatch of `ValidData` (payment receipt, retention document, any other
// document), the header, line, customs-quantity and global-invoice rules, the
// payment receipt rules and the foreign-trade (Comercio Exterior) rules. The
// rules are tables of core/check/ValidationRules.h over the document class; what a
// version does differently is its `GateProfile`.
//
// Every road runs under GuardValidation: a check that raised stops the
// document with "No se pudo completar ..." after one message box; it never
// reads as "valid".
//
// The templates read the document's public fields and collections by name,
// so the version's document, line and payment classes are complete where
// they are instantiated (the version's own validation file).
#include "core/check/ValidationRules.h"
#include "core/common/ThreadSettings.h"
#include "core/common/modMain.h"
#include "platform/db/Sql.h"
#include "platform/engine/IDataLayer.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace fiscora {

// What the gate of one CFDI version does differently.
struct GateProfile {
    // The word of the total rule's message ("fórmula" in 4.0, "formula" in 3.3).
    const char* totalFormulaWord;
    // The message of an issuer without tax regime.
    const char* missingRegimeMessage;
    // True: the foreign tax id is required only for residences "USA" and
    // "CAN" (3.3); false: for every residence other than "MEX" (4.0).
    bool taxIdOnlyForUsaAndCanada;
    // True: a line amount of 0 fails the amount rule too (3.3).
    bool zeroLineAmountFails;
    // The use of CFDI a global invoice must declare ("S01", "P01").
    const char* globalInvoiceUse;
    // The namespace declaration that marks the foreign-trade complement
    // ("xmlns:cce20") and the prefix of its messages ("CCE 2.0: ").
    const char* foreignTradeNamespace;
    const char* foreignTradePrefix;
    // True: a document that is no transfer must go to the generic foreign
    // receiver "XEXX010101000" (Comercio Exterior 1.1).
    bool foreignTradeNeedsForeignReceiver;
    // True: every payment of a receipt is checked with its related documents;
    // false: the first payment only.
    bool everyPayment;
    // The authority's schemas of a retention document, file names beside the
    // component.
    std::vector<std::string> retentionSchemaFiles;
};

// ---- Non-template pieces (core/check/DocumentGate.cpp) -------------------------------------

// A number as the messages show it (the ordinary double-to-text conversion).
std::string GateNumberText(double value);
// An amount with two decimals ("-5000.00").
std::string GateAmountText(double value);
// Lines of a customer invoice whose quantity is only partly covered by import
// declarations: the message of the first, or "".
std::string GateCustomsQuantities(int32_t documentId);
// The retention document's XML against the profile's schemas: "" or the
// validator's reason (a refusal without a reason has a message of its own).
std::string GateRetentionDocument(const std::string& xml, const GateProfile& profile);
// Whether the currency code is missing from the authority's catalogue.
bool GateCurrencyUnknown(IHostEngine& engine, const std::string& code);
// Trims the account and asks the host whether it suits the payment form; on
// a refusal `error` receives the host's reason (or a message of its own when
// the host gave none) and the result is true. An empty account is not asked.
bool GateAccountRefused(IHostEngine& engine, std::string& account, bool ordering, const std::string& paymentForm,
                        std::string& error);
// A Yes/No question of the foreign-trade checks; the silent road asks nothing
// and answers No.
bool GateForeignTradeQuestion(const std::string& prompt);
// The day's dollar rate kept with the document (docDocumentExt.TipoCambioUSD):
// written when the stored rate is 0, offered when it differs.
void GateDayDollarRate(int32_t documentId, const std::string& fecha);
// The reliable exporter number only when the receiver and every addressee
// are in the European Union: "" or the message (with the profile's prefix).
// A party whose country is unknown counts as outside the union.
std::string GateReliableExporter(int32_t documentId, const GateProfile& profile);

// ---- Rule tables over the document class ---------------------------------------------

template <class Doc>
using GateLineOf = typename std::decay_t<decltype(*std::declval<Doc&>().DocumentItems())>::element_type;

template <class Doc>
struct GateGeneralContext {
    Doc& doc;
    IHostEngine& engine;
    const GateProfile& profile;
    double linesSum = 0.0;  // the lines' amounts, rounded to the currency's decimals
    double transferred = 0.0;
    double withheld = 0.0;
};

template <class Doc>
struct GateLineContext {
    Doc& doc;
    IHostEngine& engine;
    const GateProfile& profile;
    GateLineOf<Doc>& line;
};

template <class Doc>
const ValidationTable<GateGeneralContext<Doc>>& GateGeneralRules() {
    using C = GateGeneralContext<Doc>;
    using Msg = std::function<std::string(C&)>;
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
                Msg([](C& c) {
                    return "La suma de los importes de conceptos: " + GateNumberText(c.linesSum) +
                           " no corresponde con el Subtotal del documento: " + GateNumberText(c.doc.SubTotal);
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
                Msg([](C& c) {
                    const auto& d = c.doc;
                    return std::string("El Total no corresponde a la ") + c.profile.totalFormulaWord +
                           " SubTotal - Descuento + Impuestos Trasladados - Impuestos Retenidos: " +
                           GateNumberText(d.Total) + " = " + GateNumberText(d.SubTotal) + " - " +
                           GateNumberText(d.Descuento) + " + " + GateNumberText(c.transferred) + " - " +
                           GateNumberText(c.withheld);
                })),
        Rule<C>("G10",
                [](C& c) {
                    return c.doc.Moneda != "MXN" && c.doc.Moneda != "XXX" &&
                           (c.doc.TipoCambio == 0.0 || c.doc.TipoCambio == 1.0);
                },
                Msg([](C& c) { return "Debe de existir un tipo de cambio <> 1 para la moneda '" + c.doc.Moneda + "'"; })),
        Rule<C>("G11", [](C& c) { return c.doc.MetodoPago.empty() && c.doc.DocumentType != 44; },
                "Método de pago no especificada"),
        Rule<C>("G12", [](C& c) { return c.doc.LugarExpedicion.empty(); },
                "Lugar de expedición no especificado (Debe de haber un código postal del emisor en la dirección "
                "fiscal o en la sucursal que factura)"),
        Rule<C>("G13", [](C& c) { return !IsValidRFC(c.doc.Emisor_RFC); }, "RFC Emisor no válido"),
        Rule<C>("G14", [](C& c) { return c.doc.Emisor_RegimenFiscal.empty(); },
                Msg([](C& c) { return std::string(c.profile.missingRegimeMessage); })),
        Rule<C>("G15", [](C& c) { return !IsValidRFC(c.doc.Receptor_RFC); }, "RFC Receptor no válido"),
        Rule<C>("G16",
                [](C& c) {
                    const std::string& r = c.doc.Receptor_ResidenciaFiscal;
                    const bool foreign = c.profile.taxIdOnlyForUsaAndCanada ? (r == "USA" || r == "CAN")
                                                                            : (r != "MEX" && !r.empty());
                    return foreign && c.doc.Receptor_NumRegIdTrib.empty();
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
template <class Doc>
std::string GateMissingUnitKeyMessage(GateLineContext<Doc>& c) {
    const std::string& desc = c.line.Concepto_Description;
    const std::string& unit = c.line.Concepto_Unidad;
    const std::string fichaProducto = "Tiene que especificar una 'clave unidad' en la ficha producto para '" + desc + "'";
    if (unit.empty()) return fichaProducto;
    const std::string base =
        Str(c.engine.DataLayer()->DLookup("Unit", "orgProduct", "ProductID=" + std::to_string(c.line.ProductID)));
    const std::string opciones = "Tiene que especificar una 'clave unidad' en las opciones para la unidad '" + unit +
                                 "' usada en el producto '" + desc + "'";
    if (base.empty()) return opciones + " o definir una unidad base en la ficha producto";
    if (UCase(base) == UCase(unit)) return fichaProducto;
    return opciones;
}

template <class Doc>
const ValidationTable<GateLineContext<Doc>>& GateLineRules() {
    using C = GateLineContext<Doc>;
    using Msg = std::function<std::string(C&)>;
    static const ValidationTable<C> table = {
        Rule<C>("L1",
                [](C& c) {
                    const double q = c.engine.GetValue(Variant(c.line.Concepto_Cantidad), Variant(int16_t{6}));
                    return GateNumberText(q) != c.line.Concepto_Cantidad;
                },
                "El campo Cantidad no puede tener más de 6 decimales"),
        Rule<C>("L2", [](C& c) { return c.line.Concepto_ClaveProdServ.empty(); }, Msg([](C& c) {
                    return "Tiene que especificar una 'clave de producto o servicio' en la ficha producto para '" +
                           c.line.Concepto_Description + "'";
                })),
        Rule<C>("L3", [](C& c) { return c.line.Concepto_ClaveUnidad.empty(); }, Msg(GateMissingUnitKeyMessage<Doc>)),
        Rule<C>("L4", [](C& c) { return !(c.line.Concepto_ValorUnitario > 0) && c.doc.DocumentType != 44; },
                Msg([](C& c) {
                    return "El 'Precio unitario' debe de ser mayor a 0 para '" + c.line.Concepto_Description + "'";
                })),
        Rule<C>("L5",
                [](C& c) {
                    const double amount = c.line.Concepto_Importe;
                    const bool fails = c.profile.zeroLineAmountFails ? amount <= 0 : amount < 0;
                    return fails && c.doc.DocumentType != 44;
                },
                Msg([](C& c) {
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

template <class Doc>
struct GateGlobalContext {
    Doc& doc;
    const GateProfile& profile;
};

template <class Doc>
const ValidationTable<GateGlobalContext<Doc>>& GateGlobalInvoiceRules() {
    using C = GateGlobalContext<Doc>;
    using Msg = std::function<std::string(C&)>;
    static const ValidationTable<C> table = {
        Rule<C>("GI1", [](C& c) { return c.doc.FormaPago == "99"; },
                "La forma de pago debe de ser <> '99' para una factura global"),
        Rule<C>("GI2", [](C& c) { return c.doc.MetodoPago != "PUE"; },
                "El método de pago tiene que ser 'PUE' para una factura global"),
        Rule<C>("GI3", [](C& c) { return c.doc.Receptor_UsoCFDI != c.profile.globalInvoiceUse; }, Msg([](C& c) {
                    return std::string("El uso de CFDI tiene que ser '") + c.profile.globalInvoiceUse +
                           "' para una factura global";
                })),
        Rule<C>("GI4", [](C& c) { return UCase(c.doc.Receptor_RFC) != "XAXX010101000"; },
                "El RFC del receptor tiene que ser 'XAXX01010100' para una factura global"),
        Rule<C>("GI5",
                [](C& c) {
                    for (const auto& line : *c.doc.DocumentItems())
                        if (UCase(Trim(line->Concepto_Description)) != "VENTA") return true;
                    return false;
                },
                "La descripción de cada partida del documento debe de ser 'Venta' para una factura Global"),
    };
    return table;
}

// ---- Foreign trade ---------------------------------------------------------------------

// The foreign-trade checks of a document whose complement definition declares
// the profile's namespace: product keys, the day's dollar rate, tariff
// fractions (a product without one is asked about once; its line takes unit
// "99" and the XML is written again), customs quantities, samples, transfers
// without discounts, brands, the foreign receiver (where the profile asks)
// and the reliable exporter.
template <class Doc>
std::string GateForeignTrade(Doc& doc, const GateProfile& profile) {
    auto engine = RequireQuindleLib();
    auto data = engine->DataLayer();
    const std::string id = std::to_string(doc.DocumentID);
    const std::string prefix = profile.foreignTradePrefix;
    auto lines = doc.DocumentItems();

    const bool transfer =
        engine->GetValue(engine->Dlookupvalue("DocumentTypeID", "docDocument", "DocumentID=" + id)) == 44.0;

    for (const auto& line : *lines)
        if (line->Concepto_NoIdentificacion.empty()) return prefix + "Algunos productos no tienen clave producto ";

    GateDayDollarRate(doc.DocumentID, doc.Fecha);

    const std::string sql =
        "SELECT docDocumentItem.DocumentItemID, docDocumentItem.CantidadAduana, orgProductExt.FraccionArancelaria, "
        "docDocumentItem.Description, docDocumentItem.Unit, orgProduct.ProductTypeID, docDocumentItem.ProductKey, "
        "orgProductExt.Submodelo, orgProductExt.Marca, orgProductExt.Modelo"
        " FROM (docDocumentItem LEFT JOIN orgProductExt ON docDocumentItem.ProductID = orgProductExt.IDExtra) "
        "INNER JOIN orgProduct ON docDocumentItem.ProductID = orgProduct.ProductID"
        " WHERE docDocumentItem.DeletedOn is Null AND docDocumentItem.DocumentID=" +
        id;
    {
        RecordsetRef rs = data->GetRecordset(sql);
        RecordsetRelease release{*data, rs};
        std::set<std::string> acceptedWithoutFraction;
        while (!rs->Eof()) {
            const std::string desc = Str(rs->Value("Description"));
            const std::string productKey = Str(rs->Value("ProductKey"));
            const std::string fractionText = Str(rs->Value("FraccionArancelaria"));
            // A fraction that is not a number cannot be checked: CDbl raises.
            double fraction = 0.0;
            if (!fractionText.empty() && CDbl(Variant(fractionText)) != 0.0)
                fraction = engine->GetValue(Variant(Left(fractionText, 8)));

            if (fraction == 0.0) {
                bool mark = engine->GetValue(rs->Value("ProductTypeID")) == 4.0;
                if (!mark) {
                    const std::string askedKey = CaseFoldKey(productKey) + "\n" + desc;
                    mark = acceptedWithoutFraction.count(askedKey) > 0;
                    if (!mark) {
                        if (!GateForeignTradeQuestion("El producto '" + desc +
                                                      "' no tiene fracción arancelaria. ¿Desea continuar?"))
                            return prefix + "Algunos productos no tienen fracción arancelaria ";
                        acceptedWithoutFraction.insert(askedKey);
                        mark = true;
                    }
                }
                // The line of the row gets unit "99" and the text is written again.
                const int32_t itemId = CLng(rs->Value("DocumentItemID"));
                for (const auto& line : *lines) {
                    if (line->DocumentItemID != itemId) continue;
                    if (line->Concepto_Unidad != "99") {
                        line->Concepto_Unidad = "99";
                        const std::string rewritten = doc.GetXML();
                        if (rewritten.empty())
                            throw ComError(5, "No se pudo volver a generar el XML del documento", "ValidData");
                        doc.XML = rewritten;
                    }
                    break;
                }
            } else {
                if (engine->GetValue(rs->Value("CantidadAduana")) == 0.0)
                    return prefix + "La 'cantidad aduana' no puede ser 0 para el producto '" + desc + "'";
                if (fraction == 98010001.0) {
                    for (const auto& line : *lines)
                        if (line->Concepto_NoIdentificacion == productKey && line->Concepto_DescuentoTasa != 100.0)
                            return prefix +
                                   "Cuando se usa la fracción arancelaria 98010001 para muestrarios, se tiene que "
                                   "aplicar un descuento de 100% al producto";
                }
            }

            if (transfer) {
                for (const auto& line : *lines)
                    if (line->Concepto_NoIdentificacion == productKey && line->Concepto_DescuentoTasa != 0.0)
                        return prefix + "El Producto '" + line->Concepto_Description +
                               "' tiene descuento. No puede haber descuento en Traslados";
            }

            const std::string brand = Trim(Str(rs->Value("Marca")));
            const std::string model = Trim(Str(rs->Value("Modelo")));
            const std::string submodel = Trim(Str(rs->Value("Submodelo")));
            if (brand.empty() && (!model.empty() || !submodel.empty()))
                return prefix + "No se puede tener un modelo o un submodelo sin asignar una marca para el producto '" +
                       desc + "'";
            rs->MoveNext();
        }
    }

    if (profile.foreignTradeNeedsForeignReceiver && !transfer && doc.Receptor_RFC != "XEXX010101000")
        return prefix + "Cuando el CFDI no es de traslado el cliente tiene que ser extranjero";

    return GateReliableExporter(doc.DocumentID, profile);
}

// ---- Payment receipts ----------------------------------------------------------------

template <class Doc, class Pago>
struct GateReceiptContext {
    Doc& doc;
    IHostEngine& engine;
    Pago& pago;
    std::string accountError;  // the host's message of a refused account
};

template <class Pago>
using GateRelatedOf = typename std::decay_t<decltype(*std::declval<Pago&>().DoctoRelacionados())>::element_type;

template <class Pago>
struct GateRelatedContext {
    IHostEngine& engine;
    Pago& pago;
    GateRelatedOf<Pago>& dr;
};

template <class Doc, class Pago>
const ValidationTable<GateReceiptContext<Doc, Pago>>& GatePaymentRules() {
    using C = GateReceiptContext<Doc, Pago>;
    using Msg = std::function<std::string(C&)>;
    static const ValidationTable<C> table = {
        Rule<C>("P3", [](C& c) { return c.doc.Receptor_RFC.empty(); }, "El receptor no tiene un RFC asignado"),
        Rule<C>("P4",
                [](C& c) {
                    const std::string& f = c.pago.FormaDePagoP;
                    const bool bankForm = f == "02" || f == "03" || f == "04" || f == "28" || f == "29";
                    return bankForm && c.pago.RfcEmisorCtaOrd == "XEXX010101000" && c.pago.CtaOrdenante.empty();
                },
                "El nombre de la cuenta ordenante es obligatoria. Es el RFC de la institución bancaria con la cual se "
                "realizo el pago."),
        Rule<C>("P5",
                [](C& c) {
                    return GateAccountRefused(c.engine, c.pago.CtaOrdenante, true, c.pago.FormaDePagoP, c.accountError);
                },
                Msg([](C& c) { return c.accountError; })),
        Rule<C>("P6",
                [](C& c) {
                    return GateAccountRefused(c.engine, c.pago.CtaBeneficiario, false, c.pago.FormaDePagoP,
                                              c.accountError);
                },
                Msg([](C& c) { return c.accountError; })),
        Rule<C>("P7", [](C& c) { return c.pago.FechaPago.empty(); }, "La fecha de pago es obligatoria"),
        Rule<C>("P8", [](C& c) { return CDate(Variant(Replace(c.pago.FechaPago, "T", " "))).days == 0.0; },
                "La fecha de pago es obligatoria"),
        Rule<C>("P9", [](C& c) { return c.engine.GetValue(Variant(c.pago.FormaDePagoP)) == 0.0; },
                "La forma de pago es obligatoria"),
        Rule<C>("P10", [](C& c) { return c.pago.MonedaP.empty(); }, "La moneda es obligatoria"),
        Rule<C>("P11", [](C& c) { return GateCurrencyUnknown(c.engine, c.pago.MonedaP); },
                Msg([](C& c) { return "La moneda '" + c.pago.MonedaP + "' no está en la lista del SAT"; })),
        Rule<C>("P12", [](C& c) { return c.pago.TipoCambioP == 0.0; }, "El tipo de cambio no puede ser 0"),
        Rule<C>("P13", [](C& c) { return c.pago.TipoCambioP != 1.0 && c.pago.MonedaP == "MXN"; },
                "El tipo de cambio tiene que ser 1 para la moneda 'MXN - Peso Mexicano'"),
        Rule<C>("P14", [](C& c) { return c.pago.Monto == 0.0; }, "El monto total del pago no puede ser 0"),
        Rule<C>("P15", [](C& c) { return CountDecimals(c.pago.Monto) > GetCurrencyDecimals(c.pago.MonedaP); },
                Msg([](C& c) {
                    return "La cantidad de decimales para el 'Monto' (" + GateNumberText(c.pago.Monto) +
                           ") no puede ser más de " + std::to_string(GetCurrencyDecimals(c.pago.MonedaP));
                })),
        Rule<C>("P16a",
                [](C& c) { return c.engine.GetValue(Variant(c.pago.TipoCadPago)) == 1.0 && c.pago.CertPago.empty(); },
                "El certificado de pago es obligatorio cuando el tipo de transferencia es SPEI"),
        Rule<C>("P16b",
                [](C& c) { return c.engine.GetValue(Variant(c.pago.TipoCadPago)) == 1.0 && c.pago.CadPago.empty(); },
                "La cadena de pago es obligatoria cuando el tipo de transferencia es SPEI"),
        Rule<C>("P16c",
                [](C& c) { return c.engine.GetValue(Variant(c.pago.TipoCadPago)) == 1.0 && c.pago.SelloPago.empty(); },
                "El Sello de pago es obligatorio cuando el tipo de transferencia es SPEI"),
    };
    return table;
}

template <class Pago>
const ValidationTable<GateRelatedContext<Pago>>& GateRelatedDocumentRules() {
    using C = GateRelatedContext<Pago>;
    using Msg = std::function<std::string(C&)>;
    static const ValidationTable<C> table = {
        Rule<C>("D1", [](C& c) { return c.dr.IdDocumento.empty(); }, Msg([](C& c) {
                    return "El documento relacionado No." + c.dr.Serie + c.dr.Folio + " debe de estar timbrado";
                })),
        Rule<C>("D2", [](C& c) { return Len(c.dr.IdDocumento) < 16; }, Msg([](C& c) {
                    return "El Id de documento relacionado '" + c.dr.IdDocumento +
                           "' debe de tener por lo menos 16 caracteres";
                })),
        Rule<C>("D3", [](C& c) { return Len(c.dr.IdDocumento) > 36; }, Msg([](C& c) {
                    return "El Id de documento relacionado '" + c.dr.IdDocumento +
                           "' no puede tener más de 36 caracteres";
                })),
        Rule<C>("D4", [](C& c) { return c.dr.MonedaDR.empty(); },
                "La moneda de los documentos relacionados es obligatoria"),
        Rule<C>("D5", [](C& c) { return c.dr.MonedaDR == "XXX"; },
                "La moneda de los documentos relacionados no puede tener la clave 'XXX'"),
        Rule<C>("D6", [](C& c) { return c.dr.MonedaDR != c.pago.MonedaP && c.dr.TipoCambioDR == 0.0; },
                Msg([](C& c) {
                    return "El tipo de cambio del documento relacionado: " + GateNumberText(c.dr.TipoCambioDR) +
                           " es obligatorio";
                })),
        Rule<C>("D7", [](C& c) { return GateCurrencyUnknown(c.engine, c.dr.MonedaDR); },
                Msg([](C& c) { return "La moneda '" + c.dr.MonedaDR + "' no está en la lista del SAT"; })),
        Rule<C>("D8", [](C& c) { return c.dr.MetodoDePagoDR == "PPD" && c.dr.NumParcialidad == 0; }, Msg([](C& c) {
                    return "El número de parcialidad no puede ser 0 para el documento relacionado con Id '" +
                           c.dr.IdDocumento + "'";
                })),
        // The authority's schemas refuse a negative balance: the receipt is
        // never sealed or sent with one.
        Rule<C>("D9", [](C& c) { return c.dr.ImpSaldoInsoluto < 0.0; }, Msg([](C& c) {
                    return "El pago deja negativo el saldo del documento relacionado No." + c.dr.Serie + c.dr.Folio +
                           " (Id '" + c.dr.IdDocumento + "'): saldo anterior " + GateAmountText(c.dr.ImpSaldoAnt) +
                           ", importe pagado " + GateAmountText(c.dr.ImpPagado) + ", saldo insoluto " +
                           GateAmountText(c.dr.ImpSaldoInsoluto);
                })),
    };
    return table;
}

// The rules of a payment receipt: for each payment checked (the first, or
// every one in order when the profile says so) one currency for its paid
// documents, the payment's rules, then each paid document's rules; the first
// failure ends the check. The receipt's DocumentID becomes the host document
// of the first payment's last paid CFDI (the payment records after a stamp
// rely on it); the payment's accounts are stored trimmed.
template <class Doc>
std::string GatePaymentReceipt(Doc& doc, const GateProfile& profile) {
    auto engine = RequireQuindleLib();
    const auto payments = doc.Pagos()->NewEnum();
    if (payments.empty()) return "No se encontró el pago con ID" + std::to_string(doc.FinancialOperationID);
    using Pago = typename std::decay_t<decltype(*payments.front())>;

    const std::size_t checked = profile.everyPayment ? payments.size() : 1;
    for (std::size_t i = 0; i < checked; ++i) {
        Pago& pago = *payments[i];
        const auto related = pago.DoctoRelacionados()->NewEnum();

        std::string currency;
        for (const auto& dr : related) {
            if (currency.empty()) {
                currency = dr->MonedaDR;
            } else if (dr->MonedaDR != currency) {
                return "El CRP no permite mezclar documentos de diferentes monedas al mismo pago";
            }
            if (i == 0)
                doc.DocumentID = CLng(engine->Dlookupvalue("DocumentID", "docDocumentCFD",
                                                           "CFDIFolioFiscal=" + SqlQuote(dr->IdDocumento)));
        }

        GateReceiptContext<Doc, Pago> rc{doc, *engine, pago, {}};
        std::string message = FirstFailure(GatePaymentRules<Doc, Pago>(), rc);
        if (!message.empty()) return message;

        for (const auto& dr : related) {
            GateRelatedContext<Pago> dc{*engine, pago, *dr};
            message = FirstFailure(GateRelatedDocumentRules<Pago>(), dc);
            if (!message.empty()) return message;
        }
        if (related.empty()) return "El CRP no permite timbrar sin documentos relacionados";
    }
    return {};
}

// ---- The whole gate --------------------------------------------------------------------

// The rules of a document that is neither a payment receipt nor a retention
// document: header, lines in order, customs quantities, global invoice and,
// when its definition declares it, foreign trade.
template <class Doc>
std::string GateGeneralDocument(Doc& doc, const GateProfile& profile) {
    auto engine = RequireQuindleLib();

    GateGeneralContext<Doc> general{doc, *engine, profile};
    double sum = 0.0;
    for (const auto& line : *doc.DocumentItems()) sum += line->Concepto_Importe;
    general.linesSum = engine->GetValue(Variant(sum), Variant(doc.NumDecimalesMoneda));
    general.transferred = doc.ImpuestosTrasladados()->TotalAmount();
    general.withheld = doc.ImpuestosRetenidos()->TotalAmount();
    std::string message = FirstFailure(GateGeneralRules<Doc>(), general);
    if (!message.empty()) return message;

    for (const auto& line : *doc.DocumentItems()) {
        GateLineContext<Doc> lc{doc, *engine, profile, *line};
        message = FirstFailure(GateLineRules<Doc>(), lc);
        if (!message.empty()) return message;
    }

    message = GateCustomsQuantities(doc.DocumentID);
    if (!message.empty()) return message;

    if (doc.DocumentType == 82) {
        GateGlobalContext<Doc> gc{doc, profile};
        message = FirstFailure(GateGlobalInvoiceRules<Doc>(), gc);
        if (!message.empty()) return message;
    }

    if (doc.xmlns.find(profile.foreignTradeNamespace) != std::string::npos) return GateForeignTrade(doc, profile);
    return {};
}

// `ValidData`: the message of the first rule the document breaks, "" when it
// may be sealed. A payment receipt (FinancialOperationID above 0), a
// retention document (type 83) and any other document take their own roads.
template <class Doc>
std::string GateValidData(Doc& doc, const GateProfile& profile) {
    if (doc.FinancialOperationID > 0)
        return GuardValidation("la validación del recibo de pago", "",
                               [&doc, &profile] { return GatePaymentReceipt(doc, profile); });
    if (doc.DocumentType == 83)
        return GuardValidation("la validación de la retención", "",
                               [&doc, &profile] { return GateRetentionDocument(doc.XML, profile); });
    return GuardValidation("la validación del documento", "",
                           [&doc, &profile] { return GateGeneralDocument(doc, profile); });
}

} // namespace fiscora
