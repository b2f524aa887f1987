// The gate of a payment receipt: the rules of its first payment and of the
// documents that payment pays. Two steps change data on the way: the
// receipt's DocumentID (the paid document found by its UUID) and the
// payment's two account numbers (stored trimmed).
#include "cfdi_v40/clsDocument40.h"

#include "core/ValidationRules.h"
#include "core/modMain.h"
#include "model/clsDoctoRelacionado.h"
#include "model/clsDoctoRelacionados.h"
#include "model/clsPago20.h"
#include "model/clsPagos20.h"
#include "platform/db/Sql.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Strings.h"

#include <cstdio>
#include <memory>

namespace fiscora {

namespace {

// Decides whether a payment receipt may go ahead, giving an empty string to pass or the Spanish
// text of the failure found. ValidatePaymentReceipt walks the paid documents for one shared
// currency, runs the payment table over the first payment, then runs the document table over each
// paid document. Rules are captureless lambdas in tables built once, so everything they read or
// pass on travels in a context object made for the call. Table order matters, since later rules
// rest on what earlier ones have excluded.
std::string ValidationPagosNum(double v) { return CStr(Variant(v)); }

// An amount with two decimals, as the receipt writes it ("-5000.00").
std::string ReceiptBalanceText(double v) {
    // A text longer than 63 characters is cut, not written past the buffer. Rounding can hide a
    // small amount: -0.004 comes out as "-0.00".
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// Holds references only, so the document, engine and payment must outlive it. The account rules'
// test fills accountError and their message lambda reads it, because the shared static table can
// keep no state of a call.
struct ReceiptContext {
    clsDocument40& doc;
    IHostEngine& engine;
    clsPago20& pago;
    std::string accountError;  // the host's message of a refused account
};

// Built anew for each paid document. The payment comes along because rule D6 compares its currency
// with the document's.
struct RelatedContext {
    IHostEngine& engine;
    clsPago20& pago;
    clsDoctoRelacionado& dr;
};

// A lookup whose ID comes out as 0 counts as an unknown currency; the code is quoted before it
// enters the condition.
bool CurrencyUnknown(IHostEngine& engine, const std::string& code) {
    return engine.GetValue(engine.Dlookupvalue("ID", "vwcboAnexo20v33_Moneda", "Clave=" + SqlQuote(code))) == 0.0;
}

// The account is stored trimmed before it is tested; an empty account is not tested.
bool AccountRefused(ReceiptContext& c, std::string& account, bool ordering) {
    // The parameter refers to the payment's own field, so the trimmed text stays there even when
    // the account is then refused.
    account = Trim(account);
    if (account.empty()) return false;
    std::string errorText;
    if (c.engine.ValidateFinancialEntityNumber(account, ordering, c.pago.FormaDePagoP, errorText)) return false;
    // The host's own message wins. Without one the text is built here, such as "La cuenta
    // ordenante no es válida para la forma de pago 03".
    c.accountError = errorText.empty() ? std::string("La cuenta ") + (ordering ? "ordenante" : "beneficiaria") +
                                             " no es válida para la forma de pago " + c.pago.FormaDePagoP
                                       : errorText;
    return true;
}

bool IsSpei(ReceiptContext& c) { return c.engine.GetValue(Variant(c.pago.TipoCadPago)) == 1.0; }

// Emptiness is tested before content, so a missing date (P7) or currency (P10) gets its own
// message before P8 parses the one and P11 looks up the other. P8 turns "2024-05-01T12:00:00" into
// "2024-05-01 12:00:00" for CDate.
const ValidationTable<ReceiptContext>& PaymentRules() {
    using C = ReceiptContext;
    using Msg = std::function<std::string(C&)>;
    static const ValidationTable<C> table = {
        Rule<C>("P3", [](C& c) { return c.doc.Receptor_RFC.empty(); }, "El receptor no tiene un RFC asignado"),
        Rule<C>("P4",
                [](C& c) {
                    const std::string& f = c.pago.FormaDePagoP;
                    const bool bankForm = f == "02" || f == "03" || f == "04" || f == "28" || f == "29";
                    // All three conditions must hold: form "03" with this RFC and no account
                    // fails, while form "01" passes whatever the other two hold.
                    return bankForm && c.pago.RfcEmisorCtaOrd == "XEXX010101000" && c.pago.CtaOrdenante.empty();
                },
                "El nombre de la cuenta ordenante es obligatoria. Es el RFC de la institución bancaria con la cual se "
                "realizo el pago."),
        Rule<C>("P5", [](C& c) { return AccountRefused(c, c.pago.CtaOrdenante, true); },
                Msg([](C& c) { return c.accountError; })),
        Rule<C>("P6", [](C& c) { return AccountRefused(c, c.pago.CtaBeneficiario, false); },
                Msg([](C& c) { return c.accountError; })),
        Rule<C>("P7", [](C& c) { return c.pago.FechaPago.empty(); }, "La fecha de pago es obligatoria"),
        Rule<C>("P8",
                [](C& c) { return CDate(Variant(Replace(c.pago.FechaPago, "T", " "))).days == 0.0; },
                "La fecha de pago es obligatoria"),
        Rule<C>("P9", [](C& c) { return c.engine.GetValue(Variant(c.pago.FormaDePagoP)) == 0.0; },
                "La forma de pago es obligatoria"),
        Rule<C>("P10", [](C& c) { return c.pago.MonedaP.empty(); }, "La moneda es obligatoria"),
        Rule<C>("P11", [](C& c) { return CurrencyUnknown(c.engine, c.pago.MonedaP); },
                Msg([](C& c) { return "La moneda '" + c.pago.MonedaP + "' no está en la lista del SAT"; })),
        Rule<C>("P12", [](C& c) { return c.pago.TipoCambioP == 0.0; }, "El tipo de cambio no puede ser 0"),
        Rule<C>("P13", [](C& c) { return c.pago.TipoCambioP != 1.0 && c.pago.MonedaP == "MXN"; },
                "El tipo de cambio tiene que ser 1 para la moneda 'MXN - Peso Mexicano'"),
        Rule<C>("P14", [](C& c) { return c.pago.Monto == 0.0; }, "El monto total del pago no puede ser 0"),
        Rule<C>("P15",
                [](C& c) { return CountDecimals(c.pago.Monto) > GetCurrencyDecimals(c.pago.MonedaP); },
                Msg([](C& c) {
                    // Names the amount and the limit: with a limit of 2, a Monto of 100.125 has
                    // three decimals and is refused.
                    return "La cantidad de decimales para el 'Monto' (" + ValidationPagosNum(c.pago.Monto) + ") no puede ser más de " +
                           std::to_string(GetCurrencyDecimals(c.pago.MonedaP));
                })),
        Rule<C>("P16a", [](C& c) { return IsSpei(c) && c.pago.CertPago.empty(); },
                "El certificado de pago es obligatorio cuando el tipo de transferencia es SPEI"),
        Rule<C>("P16b", [](C& c) { return IsSpei(c) && c.pago.CadPago.empty(); },
                "La cadena de pago es obligatoria cuando el tipo de transferencia es SPEI"),
        Rule<C>("P16c", [](C& c) { return IsSpei(c) && c.pago.SelloPago.empty(); },
                "El Sello de pago es obligatorio cuando el tipo de transferencia es SPEI"),
    };
    return table;
}

// D1 comes before D2 because an empty id is also shorter than 16 characters and would otherwise
// get the length message. Lengths 16 and 36 themselves pass.
const ValidationTable<RelatedContext>& RelatedDocumentRules() {
    using C = RelatedContext;
    using Msg = std::function<std::string(C&)>;
    static const ValidationTable<C> table = {
        Rule<C>("D1", [](C& c) { return c.dr.IdDocumento.empty(); }, Msg([](C& c) {
                    // The id is empty here, so series and folio identify the document: "A" and
                    // "15" give "No.A15".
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
                    return "El tipo de cambio del documento relacionado: " + ValidationPagosNum(c.dr.TipoCambioDR) +
                           " es obligatorio";
                })),
        Rule<C>("D7", [](C& c) { return CurrencyUnknown(c.engine, c.dr.MonedaDR); },
                Msg([](C& c) { return "La moneda '" + c.dr.MonedaDR + "' no está en la lista del SAT"; })),
        Rule<C>("D8", [](C& c) { return c.dr.MetodoDePagoDR == "PPD" && c.dr.NumParcialidad == 0; },
                Msg([](C& c) {
                    return "El número de parcialidad no puede ser 0 para el documento relacionado con Id '" +
                           c.dr.IdDocumento + "'";
                })),
        // The authority's schema refuses a negative balance: the receipt is
        // never sealed or sent with one.
        Rule<C>("D9", [](C& c) { return c.dr.ImpSaldoInsoluto < 0.0; }, Msg([](C& c) {
                    // The rule tests the stored ImpSaldoInsoluto and does not recompute it;
                    // exactly 0 passes. A previous balance of 1000, a payment of 1200 and a stored
                    // balance of -200 print as "1000.00", "1200.00" and "-200.00".
                    return "El pago deja negativo el saldo del documento relacionado No." + c.dr.Serie + c.dr.Folio +
                           " (Id '" + c.dr.IdDocumento + "'): saldo anterior " + ReceiptBalanceText(c.dr.ImpSaldoAnt) +
                           ", importe pagado " + ReceiptBalanceText(c.dr.ImpPagado) + ", saldo insoluto " +
                           ReceiptBalanceText(c.dr.ImpSaldoInsoluto);
                })),
    };
    return table;
}

} // namespace

// A refusal does not undo the changes to DocumentID or the accounts, so callers can find them
// altered after a failure.
std::string clsDocument40::ValidatePaymentReceipt() {
    auto engine = HostEngine();
    auto pagos = Pagos();
    // Must precede the fetch of item 1 below, which needs at least one payment.
    if (pagos->Count() == 0) return "No se encontró el pago con ID" + std::to_string(FinancialOperationID);
    auto pago = pagos->Item(Variant(int32_t{1}));
    auto related = pago->DoctoRelacionados();

    // One currency for every paid document; the receipt takes the host
    // document of each paid CFDI in turn (the last one stays).
    std::string currency;
    for (const auto& dr : *related) {
        // Leading documents without a currency do not set it: "" then "MXN" passes this loop, and
        // D4 refuses the blank one later. "MXN" then "" stops here as a mix.
        if (currency.empty()) {
            currency = dr->MonedaDR;
        } else if (dr->MonedaDR != currency) {
            return "El CRP no permite mezclar documentos de diferentes monedas al mismo pago";
        }
        // Runs before the id rules, so the UUID may still be empty or of the wrong length.
        DocumentID = CLng(engine->Dlookupvalue("DocumentID", "docDocumentCFD", "CFDIFolioFiscal=" + SqlQuote(dr->IdDocumento)));
    }

    ReceiptContext rc{*this, *engine, *pago, {}};
    std::string message = FirstFailure(PaymentRules(), rc);
    if (!message.empty()) return message;

    // The first document with a failure ends the check; those after it are not examined.
    for (const auto& dr : *related) {
        RelatedContext dc{*engine, *pago, *dr};
        message = FirstFailure(RelatedDocumentRules(), dc);
        if (!message.empty()) return message;
    }
    // With no paid documents both loops are skipped, so this check is what refuses the receipt.
    // Coming last, it lets a payment failure be reported first.
    if (related->Count() == 0) return "El CRP no permite timbrar sin documentos relacionados";
    return {};
}

} // namespace fiscora
