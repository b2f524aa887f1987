// The gate of a payment receipt: the rules of its first payment and of the
// documents it pays.
#include "tests/gate/ForwardingEngine.h"
#include "tests/gate/GateFixture.h"

#include "model/clsDoctoRelacionado.h"
#include "model/clsDoctoRelacionados.h"
#include "model/clsPago20.h"
#include "model/clsPagos20.h"

namespace fiscora::test {
namespace {

using D = clsDocument40;

// Checks what ValidData answers for a payment receipt. Tests start from ValidReceipt, a receipt
// that passes, then change a few fields and compare the returned message, where an empty string
// means valid. The two UUIDs below are stored as host documents in SetUp, so the lookup by UUID
// can write a DocumentID back into the receipt. One table covers the messages rule by rule; the
// tests after it cover which rule speaks first, what a check leaves changed in the receipt, and
// what happens when the check itself fails.
constexpr const char* kPaidUuid = "8B5E1A2C-3D4F-4A6B-9C8D-7E6F5A4B3C2D";
constexpr const char* kSecondUuid = "1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D";

// The helpers that reach into a receipt are static and take the document, so the case lambdas can
// call them without capturing the fixture.
class GatePaymentTest : public GateTest {
protected:
    void SetUp() override {
        GateTest::SetUp();
        // These rows tie kPaidUuid to document 100 and kSecondUuid to 101. OrderAndSideEffects
        // reads 101 back to tell which paid document was looked up last.
        Sql(std::string("INSERT INTO docDocumentCFD (DocumentID, CFDIFolioFiscal) VALUES (100, '") + kPaidUuid +
            "'), (101, '" + kSecondUuid + "')");
    }

    // A valid receipt: one transfer in pesos paying one document by instalments.
    DocRef ValidReceipt() {
        auto d = HostInvoice();
        // Cleared so that a DocumentID other than 0 after ValidData can have come from nowhere but
        // the lookup of the paid UUID.
        d->DocumentID = 0;
        d->DocumentType = 31;
        // This alone makes the document a receipt for the rules: OrderAndSideEffects changes
        // DocumentType and the receipt still passes.
        d->FinancialOperationID = 1;
        d->TipoDeComprobante = "P";
        auto p = d->Pagos()->Add(std::string("P1"), std::string());
        p->FechaPago = "2025-02-19T10:00:00";
        p->FormaDePagoP = "03";
        p->MonedaP = "MXN";
        p->TipoCambioP = 1;
        p->Monto = 116;
        // Both accounts fit payment form 03: 10 digits for the ordering one, 18 for the
        // beneficiary. The formats differ: the table has 16 digits accepted as an ordering account
        // and refused as a beneficiary one.
        p->CtaOrdenante = "0123456789";
        p->CtaBeneficiario = "012345678901234567";
        AddPaid(*d, kPaidUuid);
        return d;
    }

    // Adds a paid document to the first payment and returns it, so that a case can spoil one field
    // in the same expression. TipoCambioDR is left at 0, which passes while the currency is MXN; a
    // case that changes the currency has to think of the rate too. Serie and Folio together give
    // the "No.A1001" of the messages.
    static std::shared_ptr<clsDoctoRelacionado> AddPaid(D& d, const std::string& uuid) {
        auto dr = Pago(d)->DoctoRelacionados()->Add(std::string("DR"), std::string());
        dr->IdDocumento = uuid;
        dr->Serie = "A";
        dr->Folio = "1001";
        dr->MonedaDR = "MXN";
        dr->MetodoDePagoDR = "PPD";
        // 0 is refused here because the method is PPD. The repair of case D8 leaves the 0 and
        // changes the method to PUE instead.
        dr->NumParcialidad = 1;
        return dr;
    }
    // Positions count from 1, for payments and for paid documents alike.
    static std::shared_ptr<clsPago20> Pago(D& d) { return d.Pagos()->Item(Variant(int32_t{1})); }
    static std::shared_ptr<clsDoctoRelacionado> Paid(D& d, int position = 1) {
        return Pago(d)->DoctoRelacionados()->Item(Variant(int32_t{position}));
    }
};

TEST_F(GatePaymentTest, EveryReceiptRuleGivesItsOwnMessage) {
    // A slot on the heap that the breaking and the repairing lambda share. Each lambda holds its
    // own copy of what it captures, so with a plain shared_ptr the repair would not see the
    // payments the break had stored.
    auto savedPagos = std::make_shared<std::shared_ptr<clsPagos20>>();
    // A case is a name, a change that breaks the receipt, the message expected and a change that
    // makes it valid again, not always by the old value. Several values sit right at a limit: D2
    // has 15 characters against a minimum of 16, D3 has 37 against a maximum of 36, and the amount
    // 116.125 has one decimal too many where 116.13 passes.
    const std::vector<GateCase> cases = {
        {"no payment",
         [savedPagos](D& d) {
             *savedPagos = d.Pagos();
             d.SetPagos(std::make_shared<clsPagos20>());
         },
         "No se encontró el pago con ID1", [savedPagos](D& d) { d.SetPagos(*savedPagos); }},
        {"mixed currencies", [](D& d) { AddPaid(d, kSecondUuid)->MonedaDR = "USD"; },
         "El CRP no permite mezclar documentos de diferentes monedas al mismo pago",
         [](D& d) { Paid(d, 2)->MonedaDR = "MXN"; }},
        {"receiver", [](D& d) { d.Receptor_RFC = ""; }, "El receptor no tiene un RFC asignado",
         [](D& d) { d.Receptor_RFC = "MCI7306249Y1"; }},
        {"foreign ordering bank",
         [](D& d) {
             // Both changes are needed: a blank ordering account on its own is accepted, as the
             // last test of the file shows, and it is the foreign RFC that makes it obligatory.
             Pago(d)->RfcEmisorCtaOrd = "XEXX010101000";
             Pago(d)->CtaOrdenante = "";
         },
         "El nombre de la cuenta ordenante es obligatoria. Es el RFC de la institución bancaria con la cual se "
         "realizo el pago.",
         [](D& d) { Pago(d)->CtaOrdenante = "0123456789"; }},
        {"ordering account", [](D& d) { Pago(d)->CtaOrdenante = "12345"; },
         "La cuenta ordenante no tiene el formato que pide la forma de pago 03.",
         [](D& d) { Pago(d)->CtaOrdenante = "1234567890123456"; }},
        {"beneficiary account", [](D& d) { Pago(d)->CtaBeneficiario = "1234567890123456"; },
         "La cuenta beneficiaria no tiene el formato que pide la forma de pago 03.",
         [](D& d) { Pago(d)->CtaBeneficiario = "1234567890"; }},
        {"payment date", [](D& d) { Pago(d)->FechaPago = ""; }, "La fecha de pago es obligatoria",
         [](D& d) { Pago(d)->FechaPago = "2025-02-20T09:00:00"; }},
        {"payment date zero", [](D& d) { Pago(d)->FechaPago = "1899-12-30T00:00:00"; },
         "La fecha de pago es obligatoria", [](D& d) { Pago(d)->FechaPago = "2025-02-20T09:00:00"; }},
        {"payment form",
         [](D& d) {
             // The accounts go blank along with the form so that the missing form is all that is
             // wrong. The repair picks form 01, which accepts blank accounts.
             Pago(d)->FormaDePagoP = "";
             Pago(d)->CtaOrdenante = "";
             Pago(d)->CtaBeneficiario = "";
         },
         "La forma de pago es obligatoria", [](D& d) { Pago(d)->FormaDePagoP = "01"; }},
        {"currency", [](D& d) { Pago(d)->MonedaP = ""; }, "La moneda es obligatoria",
         [](D& d) { Pago(d)->MonedaP = "MXN"; }},
        {"currency in the catalogue", [](D& d) { Pago(d)->MonedaP = "ZZZ"; },
         "La moneda 'ZZZ' no está en la lista del SAT", [](D& d) { Pago(d)->MonedaP = "MXN"; }},
        {"rate 0", [](D& d) { Pago(d)->TipoCambioP = 0; }, "El tipo de cambio no puede ser 0",
         [](D& d) { Pago(d)->TipoCambioP = 1; }},
        {"rate of pesos", [](D& d) { Pago(d)->TipoCambioP = 1.5; },
         "El tipo de cambio tiene que ser 1 para la moneda 'MXN - Peso Mexicano'",
         [](D& d) { Pago(d)->TipoCambioP = 1; }},
        {"amount 0", [](D& d) { Pago(d)->Monto = 0; }, "El monto total del pago no puede ser 0",
         [](D& d) { Pago(d)->Monto = 116; }},
        {"amount decimals", [](D& d) { Pago(d)->Monto = 116.125; },
         "La cantidad de decimales para el 'Monto' (116.125) no puede ser más de 2",
         [](D& d) { Pago(d)->Monto = 116.13; }},
        {"SPEI certificate",
         [](D& d) {
             // Type 01 asks for a certificate, a chain and a seal. This case and the next two each
             // fill two of them and leave out the one the message must name.
             Pago(d)->TipoCadPago = "01";
             Pago(d)->CadPago = "cadena";
             Pago(d)->SelloPago = "sello";
         },
         "El certificado de pago es obligatorio cuando el tipo de transferencia es SPEI",
         [](D& d) { Pago(d)->CertPago = "certificado"; }},
        {"SPEI chain",
         [](D& d) {
             Pago(d)->TipoCadPago = "01";
             Pago(d)->CertPago = "certificado";
             Pago(d)->SelloPago = "sello";
         },
         "La cadena de pago es obligatoria cuando el tipo de transferencia es SPEI",
         [](D& d) { Pago(d)->CadPago = "cadena"; }},
        {"SPEI seal",
         [](D& d) {
             Pago(d)->TipoCadPago = "01";
             Pago(d)->CertPago = "certificado";
             Pago(d)->CadPago = "cadena";
         },
         "El Sello de pago es obligatorio cuando el tipo de transferencia es SPEI",
         [](D& d) { Pago(d)->SelloPago = "sello"; }},
        {"D1", [](D& d) { Paid(d)->IdDocumento = ""; }, "El documento relacionado No.A1001 debe de estar timbrado",
         [](D& d) { Paid(d)->IdDocumento = kPaidUuid; }},
        {"D2", [](D& d) { Paid(d)->IdDocumento = "123456789012345"; },
         "El Id de documento relacionado '123456789012345' debe de tener por lo menos 16 caracteres",
         [](D& d) { Paid(d)->IdDocumento = "1234567890123456"; }},
        {"D3", [](D& d) { Paid(d)->IdDocumento = std::string(kPaidUuid) + "0"; },
         std::string("El Id de documento relacionado '") + kPaidUuid + "0' no puede tener más de 36 caracteres",
         [](D& d) { Paid(d)->IdDocumento = kPaidUuid; }},
        {"D4", [](D& d) { Paid(d)->MonedaDR = ""; }, "La moneda de los documentos relacionados es obligatoria",
         [](D& d) { Paid(d)->MonedaDR = "MXN"; }},
        {"D5", [](D& d) { Paid(d)->MonedaDR = "XXX"; },
         "La moneda de los documentos relacionados no puede tener la clave 'XXX'",
         [](D& d) { Paid(d)->MonedaDR = "MXN"; }},
        {"D6", [](D& d) { Paid(d)->MonedaDR = "USD"; },
         "El tipo de cambio del documento relacionado: 0 es obligatorio", [](D& d) { Paid(d)->TipoCambioDR = 0.058; }},
        {"D7",
         [](D& d) {
             Paid(d)->MonedaDR = "ZZZ";
             // Without a rate the document would also break the rule of D6, a foreign currency
             // with rate 0. The repair to USD relies on this rate as well.
             Paid(d)->TipoCambioDR = 1;
         },
         "La moneda 'ZZZ' no está en la lista del SAT", [](D& d) { Paid(d)->MonedaDR = "USD"; }},
        {"D8", [](D& d) { Paid(d)->NumParcialidad = 0; },
         std::string("El número de parcialidad no puede ser 0 para el documento relacionado con Id '") + kPaidUuid +
             "'",
         [](D& d) { Paid(d)->MetodoDePagoDR = "PUE"; }},
        {"D9 negative balance",
         [](D& d) {
             // The three amounts agree with each other, 0 - 5000 = -5000, so it is the negative
             // balance that is refused and not the arithmetic.
             Paid(d)->ImpSaldoAnt = 0;
             Paid(d)->ImpPagado = 5000;
             Paid(d)->ImpSaldoInsoluto = -5000;
         },
         std::string("El pago deja negativo el saldo del documento relacionado No.A1001 (Id '") + kPaidUuid +
             "'): saldo anterior 0.00, importe pagado 5000.00, saldo insoluto -5000.00",
         [](D& d) {
             // ImpPagado stays at 5000, so 5000 - 5000 = 0: a document paid off in full is valid.
             Paid(d)->ImpSaldoAnt = 5000;
             Paid(d)->ImpSaldoInsoluto = 0;
         }},
        {"no paid document", [](D& d) { Pago(d)->DoctoRelacionados()->Remove(Variant(int32_t{1})); },
         "El CRP no permite timbrar sin documentos relacionados", [](D& d) { AddPaid(d, kPaidUuid); }},
    };
    // ValidReceipt is not static, hence the captured this. RunCases is given the way to build a
    // receipt, not one receipt.
    RunCases(cases, [this] { return ValidReceipt(); });
}

TEST_F(GatePaymentTest, OrderAndSideEffects) {
    // Mixed currencies are reported before a missing receiver RFC.
    auto d = ValidReceipt();
    d->Receptor_RFC = "";
    // The added document also has no exchange rate, so three rules are broken at once. The one
    // message expected puts the currency mix ahead of the missing rate as well.
    AddPaid(*d, kSecondUuid)->MonedaDR = "USD";
    EXPECT_EQ(d->ValidData(), "El CRP no permite mezclar documentos de diferentes monedas al mismo pago");

    // After a pass the receipt holds the host document of the last paid CFDI.
    d = ValidReceipt();
    AddPaid(*d, kSecondUuid);
    EXPECT_EQ(d->ValidData(), "");
    // The receipt started with 0 and pays 100's document first and 101's second: each lookup
    // overwrites the one before.
    EXPECT_EQ(d->DocumentID, 101);

    // Accounts are stored trimmed, also when a later rule fails.
    d = ValidReceipt();
    Pago(*d)->CtaOrdenante = "  0123456789 ";
    // The zero amount makes a rule after the account check fail, which shows that the trimmed
    // account is written back before the whole receipt is known to be valid.
    Pago(*d)->Monto = 0;
    EXPECT_EQ(d->ValidData(), "El monto total del pago no puede ser 0");
    EXPECT_EQ(Pago(*d)->CtaOrdenante, "0123456789");

    // The foreign ordering bank rule applies only to the bank payment forms.
    d = ValidReceipt();
    Pago(*d)->FormaDePagoP = "01";
    // The same RFC and blank account are refused under form 03 in the table above.
    Pago(*d)->RfcEmisorCtaOrd = "XEXX010101000";
    Pago(*d)->CtaOrdenante = "";
    Pago(*d)->CtaBeneficiario = "";
    EXPECT_EQ(d->ValidData(), "");

    // A receipt with a financial operation is a receipt whatever its document type.
    d = ValidReceipt();
    d->DocumentType = 83;
    EXPECT_EQ(d->ValidData(), "");
}

// The paid CFDI's UUID is data: quoted into the lookup, never run as SQL.
TEST_F(GatePaymentTest, PaidUuidIsQuotedIntoTheLookup) {
    auto d = ValidReceipt();
    // 27 characters long, so it meets the 16 to 36 length rule and does reach the lookup.
    Paid(*d)->IdDocumento = "ABCDEF0123456789' OR '1'='1";
    EXPECT_EQ(d->ValidData(), "");
    // Had the quote ended the literal, the condition would hold for any row and a stored
    // DocumentID would appear here. 0 means that no row matched, which is not an error for the
    // receipt.
    EXPECT_EQ(d->DocumentID, 0);
}

// A payment date that is not a date cannot be checked: the receipt stops
// with a message instead of going on as valid.
TEST_F(GatePaymentTest, AnErrorWhileCheckingStopsTheReceipt) {
    auto d = ValidReceipt();
    // Not blank, so the rule of the missing date does not catch it and the failure comes from
    // reading it as a date.
    Pago(*d)->FechaPago = "no es fecha";
    const std::string message = d->ValidData();
    // rfind from position 0 tests how the message begins; what follows that opening is left free.
    // The user must also be told, in exactly one box.
    EXPECT_EQ(message.rfind("No se pudo completar la validación del recibo de pago", 0), 0u) << message;
    EXPECT_EQ(ui->CallsOf("MsgBox").size(), 1u);
}

} // namespace
} // namespace fiscora::test


namespace fiscora::test {
namespace {

// A host that refuses an account without a message: the receipt still stops.
TEST_F(GatePaymentTest, AnAccountRefusedWithoutMessageStillStopsTheReceipt) {
    auto tampered = std::make_shared<ForwardingEngine>(engine);
    // Returns false and leaves its string argument untouched, so ValidData has to supply a text of
    // its own.
    tampered->validateAccount = [](std::string&) { return false; };
    Settings().gQuindleLib = tampered;
    auto d = ValidReceipt();
    EXPECT_EQ(d->ValidData(), "La cuenta ordenante no es válida para la forma de pago 03");
    // A blank ordering account is not put to the check, so the same refusal now falls on the
    // beneficiary account.
    Pago(*d)->CtaOrdenante = "";
    EXPECT_EQ(d->ValidData(), "La cuenta beneficiaria no es válida para la forma de pago 03");
    // Puts the fixture's engine back in Settings. The checks above are EXPECT and not ASSERT, so a
    // failed comparison still gets this far.
    Settings().gQuindleLib = engine;
}

} // namespace
} // namespace fiscora::test
