// The 3.3 gate of a payment receipt (Pagos 1.0): the rules of each payment in
// order and of the documents it pays, the side effects on the receipt, and
// the faults mended on this road.
#include "tests/gate/ForwardingEngine.h"
#include "tests/v33/V33GateFixture.h"

#include "model/clsDoctoRelacionado.h"
#include "model/clsDoctoRelacionados.h"
#include "model/clsPago10.h"
#include "model/clsPagos10.h"

namespace fiscora::test {
namespace {

using D33 = clsDocument33;

// Each UUID has 36 characters, the longest IdDocumento the gate accepts, so adding one character
// is enough to break the upper limit in case R3.
constexpr const char* kGate33PaidUuid = "8B5E1A2C-3D4F-4A6B-9C8D-7E6F5A4B3C2D";
constexpr const char* kGate33SecondUuid = "1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D";
constexpr const char* kGate33ThirdUuid = "2B3C4D5E-6F70-4A7B-8C9D-0E1F2A3B4C5E";

// Adds to the gate fixture the stored documents that receipts pay and helpers to build and reach
// payments. Positions count from 1, and the helpers return the live objects, so a test changes the
// receipt through them directly.
class V33GatePagosTest : public V33GateTest {
protected:
    // The base SetUp has to run first, because the insert uses the database of the fixture.
    void SetUp() override {
        V33GateTest::SetUp();
        // Links the three UUIDs to the stored documents 100, 101 and 102. The gate looks a paid
        // UUID up here and leaves the number it finds in the receipt's DocumentID, which the tests
        // read to see which document was found last.
        Sql(std::string("INSERT INTO docDocumentCFD (DocumentID, CFDIFolioFiscal) VALUES (100, '") + kGate33PaidUuid +
            "'), (101, '" + kGate33SecondUuid + "'), (102, '" + kGate33ThirdUuid + "')");
    }

    // A valid receipt: one transfer in pesos paying one document by instalments.
    Gate33Doc ValidReceipt33() {
        auto d = V33Invoice();
        // Starting from 0 makes the side effect visible: any other number after ValidData was put
        // there by the gate.
        d->DocumentID = 0;
        d->DocumentType = 31;
        // This number appears in the message for a receipt without payments, "No se encontró el
        // pago con ID7".
        d->FinancialOperationID = 7;
        // "P" is what makes the document a receipt for the gate. The document type alone does not
        // decide it, as OrderAndSideEffects shows with type 83.
        d->TipoDeComprobante = "P";
        d->Receptor_UsoCFDI = "P01";
        // The payment has to exist before its paid document, because AddPaid33 without a position
        // uses the last payment in the list.
        AddPayment33(*d);
        AddPaid33(*d, kGate33PaidUuid);
        return d;
    }

    static std::shared_ptr<clsPago10> AddPayment33(D33& d) {
        // The key comes from the current count, so the first payment is P1 and the second P2. The
        // tests reach payments by position and not by this key.
        auto p = d.Pagos()->Add(std::string("P") + std::to_string(d.Pagos()->Count() + 1), std::string());
        p->FechaPago = "2021-06-15T10:00:00";
        p->FormaDePagoP = "03";
        p->MonedaP = "MXN";
        // The peso must have a rate of exactly 1; case P11 refuses 1.0001.
        p->TipoCambioP = 1;
        p->Monto = 116;
        // The two accounts have lengths accepted for payment form 03, 10 digits here and 18 for
        // the beneficiary. The rules differ by side: case P3 accepts 16 digits for the ordering
        // account, while P4 refuses 16 for the beneficiary.
        p->CtaOrdenante = "0123456789";
        p->CtaBeneficiario = "012345678901234567";
        return p;
    }
    static std::shared_ptr<clsDoctoRelacionado> AddPaid33(D33& d, const std::string& uuid, int payment = 0) {
        // Position 0 is free to mean "the last payment" because real positions start at 1. The
        // receipt must already have a payment, or the count would lead to position 0 itself.
        auto pago = payment == 0 ? Pago33(d, d.Pagos()->Count()) : Pago33(d, payment);
        auto dr = pago->DoctoRelacionados()->Add(std::string("DR"), std::string());
        dr->IdDocumento = uuid;
        dr->Serie = "A";
        dr->Folio = "1001";
        dr->MonedaDR = "MXN";
        // With PPD the instalment number must not be 0. Case R8 is satisfied by changing this
        // method to PUE and leaving the number at 0.
        dr->MetodoDePagoDR = "PPD";
        dr->NumParcialidad = 1;
        // The three amounts agree: 116 owed before, 116 paid, 0 left.
        dr->ImpSaldoAnt = 116;
        dr->ImpPagado = 116;
        dr->ImpSaldoInsoluto = 0;
        return dr;
    }
    static std::shared_ptr<clsPago10> Pago33(D33& d, int position = 1) {
        // The number is given as an int32_t inside the Variant so that the item is asked for by
        // position and not by a text key.
        return d.Pagos()->Item(Variant(int32_t{position}));
    }
    static std::shared_ptr<clsDoctoRelacionado> Paid33(D33& d, int position = 1, int payment = 1) {
        // The first number is the document within its payment and the second is the payment, so
        // Paid33(d, 1, 2) is the first document of the second payment.
        return Pago33(d, payment)->DoctoRelacionados()->Item(Variant(int32_t{position}));
    }
};

// The cases follow the order in which the gate applies its rules, payment first and paid documents
// after. Where a change would also upset an earlier rule, the case fills in or empties other
// fields so that the intended rule is the one that answers.
TEST_F(V33GatePagosTest, EveryReceiptRuleGivesItsOwnMessage) {
    // Shared by two lambdas that capture it by value: one stores the payments here and the other
    // puts them back.
    auto savedPagos = std::make_shared<std::shared_ptr<clsPagos10>>();
    // The limits sit just beside each other. A Monto of 100.125 has three decimals and is refused,
    // while 100.13 passes. An IdDocumento of 15 characters is too short and 16 are enough; 36 are
    // allowed and 37 are not. A date of 1899-12-30, the zero of the old date type, counts as no
    // date at all.
    const std::vector<Gate33Case> cases = {
        {"no payment",
         [savedPagos](D33& d) {
             *savedPagos = d.Pagos();
             d.SetPagos(std::make_shared<clsPagos10>());
         },
         "No se encontró el pago con ID7", [savedPagos](D33& d) { d.SetPagos(*savedPagos); }},
        {"mixed currencies", [](D33& d) { AddPaid33(d, kGate33SecondUuid)->MonedaDR = "USD"; },
         "El CRP no permite mezclar documentos de diferentes monedas al mismo pago",
         [](D33& d) { Paid33(d, 2)->MonedaDR = "MXN"; }},
        {"P1", [](D33& d) { d.Receptor_RFC = ""; }, "El receptor no tiene un RFC asignado",
         [](D33& d) { d.Receptor_RFC = "MCI7306249Y1"; }},
        {"P2",
         [](D33& d) {
             // Naming the bank's RFC makes the ordering account compulsory for form 03. The RFC
             // stays in place afterwards, and filling in the account is enough. With form 01 the
             // same RFC needs no account, as OrderAndSideEffects shows.
             Pago33(d)->RfcEmisorCtaOrd = "XEXX010101000";
             Pago33(d)->CtaOrdenante = "";
         },
         "El nombre de la cuenta ordenante es obligatoria. Es el RFC de la institución bancaria con la cual se "
         "realizo el pago.",
         [](D33& d) { Pago33(d)->CtaOrdenante = "0123456789"; }},
        {"P3", [](D33& d) { Pago33(d)->CtaOrdenante = "12345"; },
         "La cuenta ordenante no tiene el formato que pide la forma de pago 03.",
         [](D33& d) { Pago33(d)->CtaOrdenante = "1234567890123456"; }},
        {"P4", [](D33& d) { Pago33(d)->CtaBeneficiario = "1234567890123456"; },
         "La cuenta beneficiaria no tiene el formato que pide la forma de pago 03.",
         [](D33& d) { Pago33(d)->CtaBeneficiario = "1234567890"; }},
        {"P5", [](D33& d) { Pago33(d)->FechaPago = ""; }, "La fecha de pago es obligatoria",
         [](D33& d) { Pago33(d)->FechaPago = "2021-06-16T09:00:00"; }},
        {"P6", [](D33& d) { Pago33(d)->FechaPago = "1899-12-30T00:00:00"; }, "La fecha de pago es obligatoria",
         [](D33& d) { Pago33(d)->FechaPago = "2021-06-16T09:00:00"; }},
        {"P7",
         [](D33& d) {
             // The accounts are emptied as well, because their format is checked against the
             // payment form before the form itself is required. With accounts left in, an earlier
             // rule could answer instead.
             Pago33(d)->FormaDePagoP = "";
             Pago33(d)->CtaOrdenante = "";
             Pago33(d)->CtaBeneficiario = "";
         },
         "La forma de pago es obligatoria", [](D33& d) { Pago33(d)->FormaDePagoP = "01"; }},
        {"P8", [](D33& d) { Pago33(d)->MonedaP = ""; }, "La moneda es obligatoria",
         [](D33& d) { Pago33(d)->MonedaP = "MXN"; }},
        {"P9", [](D33& d) { Pago33(d)->MonedaP = "ZZZ"; }, "La moneda 'ZZZ' no está en la lista del SAT",
         [](D33& d) { Pago33(d)->MonedaP = "MXN"; }},
        {"P10", [](D33& d) { Pago33(d)->TipoCambioP = 0; }, "El tipo de cambio no puede ser 0",
         [](D33& d) { Pago33(d)->TipoCambioP = 1; }},
        {"P11", [](D33& d) { Pago33(d)->TipoCambioP = 1.0001; },
         "El tipo de cambio tiene que ser 1 para la moneda 'MXN - Peso Mexicano'",
         [](D33& d) { Pago33(d)->TipoCambioP = 1; }},
        {"P12", [](D33& d) { Pago33(d)->Monto = 0; }, "El monto total del pago no puede ser 0",
         [](D33& d) { Pago33(d)->Monto = 116; }},
        {"P13", [](D33& d) { Pago33(d)->Monto = 100.125; },
         "La cantidad de decimales para el 'Monto' (100.125) no puede ser más de 2",
         [](D33& d) { Pago33(d)->Monto = 100.13; }},
        {"P14",
         [](D33& d) {
             // Chain type "01" requires certificate, chain and seal together. This case leaves out
             // the certificate and the next two leave out the chain and the seal, so each message
             // is seen alone. Type "02" asks for none of them.
             Pago33(d)->TipoCadPago = "01";
             Pago33(d)->CadPago = "cadena";
             Pago33(d)->SelloPago = "sello";
         },
         "El certificado de pago es obligatorio cuando el tipo de transferencia es SPEI",
         [](D33& d) { Pago33(d)->CertPago = "certificado"; }},
        {"P15",
         [](D33& d) {
             Pago33(d)->TipoCadPago = "01";
             Pago33(d)->CertPago = "certificado";
             Pago33(d)->SelloPago = "sello";
         },
         "La cadena de pago es obligatoria cuando el tipo de transferencia es SPEI",
         [](D33& d) { Pago33(d)->CadPago = "cadena"; }},
        {"P16",
         [](D33& d) {
             Pago33(d)->TipoCadPago = "01";
             Pago33(d)->CertPago = "certificado";
             Pago33(d)->CadPago = "cadena";
         },
         "El Sello de pago es obligatorio cuando el tipo de transferencia es SPEI",
         [](D33& d) { Pago33(d)->SelloPago = "sello"; }},
        {"R1", [](D33& d) { Paid33(d)->IdDocumento = ""; }, "El documento relacionado No.A1001 debe de estar timbrado",
         [](D33& d) { Paid33(d)->IdDocumento = kGate33PaidUuid; }},
        {"R2", [](D33& d) { Paid33(d)->IdDocumento = "123456789012345"; },
         "El Id de documento relacionado '123456789012345' debe de tener por lo menos 16 caracteres",
         [](D33& d) { Paid33(d)->IdDocumento = "1234567890123456"; }},
        {"R3", [](D33& d) { Paid33(d)->IdDocumento = std::string(kGate33PaidUuid) + "0"; },
         std::string("El Id de documento relacionado '") + kGate33PaidUuid + "0' no puede tener más de 36 caracteres",
         [](D33& d) { Paid33(d)->IdDocumento = kGate33PaidUuid; }},
        {"R4", [](D33& d) { Paid33(d)->MonedaDR = ""; }, "La moneda de los documentos relacionados es obligatoria",
         [](D33& d) { Paid33(d)->MonedaDR = "MXN"; }},
        {"R5", [](D33& d) { Paid33(d)->MonedaDR = "XXX"; },
         "La moneda de los documentos relacionados no puede tener la clave 'XXX'",
         [](D33& d) { Paid33(d)->MonedaDR = "MXN"; }},
        {"R6", [](D33& d) { Paid33(d)->MonedaDR = "USD"; },
         "El tipo de cambio del documento relacionado: 0 es obligatorio",
         [](D33& d) { Paid33(d)->TipoCambioDR = 0.05; }},
        {"R7",
         [](D33& d) {
             // The rate is needed to get as far as the currency list. The payment is in pesos, so
             // a different currency with rate 0 would stop at R6. The rate of 1 then remains valid
             // when the currency becomes USD.
             Paid33(d)->MonedaDR = "ZZZ";
             Paid33(d)->TipoCambioDR = 1;
         },
         "La moneda 'ZZZ' no está en la lista del SAT", [](D33& d) { Paid33(d)->MonedaDR = "USD"; }},
        {"R8", [](D33& d) { Paid33(d)->NumParcialidad = 0; },
         std::string("El número de parcialidad no puede ser 0 para el documento relacionado con Id '") +
             kGate33PaidUuid + "'",
         [](D33& d) { Paid33(d)->MetodoDePagoDR = "PUE"; }},
        {"negative balance",
         [](D33& d) {
             // 100 owed minus 116 paid leaves -16, so the three amounts are consistent and the
             // negative balance itself is what is refused. The message shows them with two
             // decimals, unlike the sums of the invoice gate.
             Paid33(d)->ImpSaldoAnt = 100;
             Paid33(d)->ImpSaldoInsoluto = -16;
         },
         std::string("El pago deja negativo el saldo del documento relacionado No.A1001 (Id '") + kGate33PaidUuid +
             "'): saldo anterior 100.00, importe pagado 116.00, saldo insoluto -16.00",
         [](D33& d) {
             Paid33(d)->ImpSaldoAnt = 116;
             Paid33(d)->ImpSaldoInsoluto = 0;
         }},
        {"no paid document", [](D33& d) { Pago33(d)->DoctoRelacionados()->Remove(Variant(int32_t{1})); },
         "El CRP no permite timbrar sin documentos relacionados", [](D33& d) { AddPaid33(d, kGate33PaidUuid); }},
    };
    RunGate33Cases(cases, [this] { return ValidReceipt33(); });
}

// A receipt of several payments (the multi-payment road): every payment is
// checked in order with its own paid documents; the first failure ends it.
TEST_F(V33GatePagosTest, EveryPaymentIsChecked) {
    // The second payment gets its own paid document because AddPaid33 picks the payment added
    // last. Each case starts from a new receipt of this kind.
    auto twoPayments = [this] {
        auto d = ValidReceipt33();
        AddPayment33(*d);
        AddPaid33(*d, kGate33SecondUuid);
        return d;
    };
    // Apart from the last case, the first payment stays valid, so the messages can come only from
    // a check that goes on to the second. Where a document is added, the 2 is passed to AddPaid33
    // to say plainly which payment receives it.
    const std::vector<Gate33Case> cases = {
        {"second payment without currency", [](D33& d) { Pago33(d, 2)->MonedaP = ""; }, "La moneda es obligatoria",
         [](D33& d) { Pago33(d, 2)->MonedaP = "MXN"; }},
        {"second payment's paid document", [](D33& d) { Paid33(d, 1, 2)->NumParcialidad = 0; },
         std::string("El número de parcialidad no puede ser 0 para el documento relacionado con Id '") +
             kGate33SecondUuid + "'",
         [](D33& d) { Paid33(d, 1, 2)->NumParcialidad = 2; }},
        {"second payment mixes currencies", [](D33& d) { AddPaid33(d, kGate33ThirdUuid, 2)->MonedaDR = "USD"; },
         "El CRP no permite mezclar documentos de diferentes monedas al mismo pago",
         [](D33& d) { Paid33(d, 2, 2)->MonedaDR = "MXN"; }},
        {"second payment pays nothing", [](D33& d) { Pago33(d, 2)->DoctoRelacionados()->Remove(Variant(int32_t{1})); },
         "El CRP no permite timbrar sin documentos relacionados",
         [](D33& d) { AddPaid33(d, kGate33SecondUuid, 2); }},
        // The first payment's failure is reported before the second's.
        {"first before second",
         [](D33& d) {
             // The second payment fails the currency rule and the first fails the amount rule.
             // Within one payment the currency is checked before the amount, so getting the amount
             // message shows that the first payment is finished before the second begins.
             Pago33(d, 2)->MonedaP = "";
             Pago33(d, 1)->Monto = 0;
         },
         "El monto total del pago no puede ser 0",
         [](D33& d) {
             // Both payments are put right, since restoring the first alone would bring out the
             // currency message of the second.
             Pago33(d, 2)->MonedaP = "MXN";
             Pago33(d, 1)->Monto = 116;
         }},
    };
    RunGate33Cases(cases, twoPayments);

    // Each payment's documents in one currency; the payments may differ.
    auto d = twoPayments();
    // The second payment and its document both move to dollars. The document's own rate can stay
    // unset, because one is needed only when its currency differs from the payment's.
    Pago33(*d, 2)->MonedaP = "USD";
    Pago33(*d, 2)->TipoCambioP = 19.95;
    Paid33(*d, 1, 2)->MonedaDR = "USD";
    EXPECT_EQ(d->ValidData(), "");
    // The receipt keeps the host document of the first payment's last paid CFDI.
    EXPECT_EQ(d->DocumentID, 100);
}

TEST_F(V33GatePagosTest, OrderAndSideEffects) {
    // Mixed currencies are reported before a missing receiver RFC.
    auto d = ValidReceipt33();
    // Two failures are present, and the one expected below comes from the currency comparison,
    // which runs before the receiver is looked at.
    d->Receptor_RFC = "";
    AddPaid33(*d, kGate33SecondUuid)->MonedaDR = "USD";
    EXPECT_EQ(d->ValidData(), "El CRP no permite mezclar documentos de diferentes monedas al mismo pago");

    // An empty first currency: the next document's becomes the reference.
    d = ValidReceipt33();
    // If the empty currency were taken as the reference, the two USD documents would count as a
    // mixture. The expected answer is the missing currency instead, so the comparison accepted
    // them and the later rule spoke.
    Paid33(*d)->MonedaDR = "";
    AddPaid33(*d, kGate33SecondUuid)->MonedaDR = "USD";
    AddPaid33(*d, kGate33ThirdUuid)->MonedaDR = "USD";
    EXPECT_EQ(d->ValidData(), "La moneda de los documentos relacionados es obligatoria");

    // After a pass the receipt holds the host document of the last paid CFDI.
    d = ValidReceipt33();
    // The second UUID is stored for document 101 and the first for 100. Ending with 101 shows that
    // a later paid document replaces the number set by an earlier one.
    AddPaid33(*d, kGate33SecondUuid);
    EXPECT_EQ(d->ValidData(), "");
    EXPECT_EQ(d->DocumentID, 101);

    // Accounts are stored trimmed, also when a later rule fails.
    d = ValidReceipt33();
    // The gate writes the trimmed text back into the payment. Without the spaces the accounts have
    // 10 and 18 digits and pass the format rules, so the check reaches the amount.
    Pago33(*d)->CtaOrdenante = "  0123456789 ";
    Pago33(*d)->CtaBeneficiario = " 012345678901234567";
    // The amount forces a failure after the account rules, to show that the trimming is not undone
    // when the receipt is refused.
    Pago33(*d)->Monto = 0;
    EXPECT_EQ(d->ValidData(), "El monto total del pago no puede ser 0");
    EXPECT_EQ(Pago33(*d)->CtaOrdenante, "0123456789");
    EXPECT_EQ(Pago33(*d)->CtaBeneficiario, "012345678901234567");

    // Cash with no accounts; a paid document in the payment's currency needs no rate.
    d = ValidReceipt33();
    // Form 01 accepts empty accounts even though the bank's RFC is filled in, a combination that
    // case P2 refuses for form 03.
    Pago33(*d)->FormaDePagoP = "01";
    Pago33(*d)->RfcEmisorCtaOrd = "XEXX010101000";
    Pago33(*d)->CtaOrdenante = "";
    Pago33(*d)->CtaBeneficiario = "";
    Paid33(*d)->TipoCambioDR = 0;
    EXPECT_EQ(d->ValidData(), "");

    // Dollars at 19.95 and a non-SPEI chain type without its data pass.
    d = ValidReceipt33();
    // The payment is in dollars and the paid document stays in pesos, so the document needs a rate
    // of its own. 0.05 is about 1 / 19.95, and any rate other than 0 satisfies that rule.
    Pago33(*d)->MonedaP = "USD";
    Pago33(*d)->TipoCambioP = 19.95;
    Pago33(*d)->TipoCadPago = "02";
    Paid33(*d)->TipoCambioDR = 0.05;
    EXPECT_EQ(d->ValidData(), "");

    // A receipt is a receipt whatever its document type.
    d = ValidReceipt33();
    // Type 83 would send a document to the retention check, but this one has "P" as its
    // TipoDeComprobante, and that is decided first.
    d->DocumentType = 83;
    EXPECT_EQ(d->ValidData(), "");
}

// Texts of the receipt reach SQL quoted: a quote in a UUID or a currency code
// is data, never SQL, and never an error that stops the check.
TEST_F(V33GatePagosTest, QuotesReachTheLookupsQuoted) {
    auto d = ValidReceipt33();
    // The text has 27 characters, between the limits of 16 and 36, so it gets past the length
    // rules and reaches the lookup.
    Paid33(*d)->IdDocumento = "ABCDEF0123456789' OR '1'='1";
    EXPECT_EQ(d->ValidData(), "");
    // No stored UUID equals this text, so the number stays 0. Had the part after the quote acted
    // as a condition, it would have matched the stored rows and left one of their numbers here.
    EXPECT_EQ(d->DocumentID, 0);

    d = ValidReceipt33();
    Pago33(*d)->MonedaP = "MX'N";
    // The message shows the code with its single quote, as it was entered. Doubling the quote
    // belongs to the SQL text and must not reach the user.
    EXPECT_EQ(d->ValidData(), "La moneda 'MX'N' no está en la lista del SAT");
    d = ValidReceipt33();
    Paid33(*d)->MonedaDR = "MX'N";
    // A rate is given so that the check goes past R6 and reaches the currency lookup.
    Paid33(*d)->TipoCambioDR = 1;
    EXPECT_EQ(d->ValidData(), "La moneda 'MX'N' no está en la lista del SAT");
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
}

// A receipt the Pagos 1.0 writer writes from the fields the gate passed is
// valid against the authority's schemas.
TEST_F(V33GatePagosTest, AReceiptThatPassesIsWrittenValid) {
    // The writer needs more stored data than the gate does. Currency 3 is the peso, and both the
    // financial operation 7 and the paid document 100 refer to it below.
    Sql("INSERT INTO engCurrency (CurrencyID, Code, Name) VALUES (3, 'MXN', 'Peso')");
    Sql("INSERT INTO docFinancialOperation (FinancialOperationID, OwnedBusinessEntityID, BusinessEntityID, "
        "DateOperation, CurrencyID) VALUES (7, 1, 10, '2021-06-15 10:00:00', 3)");
    Sql("UPDATE docDocument SET CurrencyID = 3 WHERE DocumentID = 100");
    auto d = ValidReceipt33();
    // The header of a payment receipt carries no payment form or method and uses currency XXX
    // without a rate, since the real values stand in the payment itself.
    d->FormaPago.clear();
    d->MetodoPago.clear();
    d->Moneda = "XXX";
    d->TipoCambio = 0;
    // A receipt has one fixed line with price and amount 0. An invoice would be refused for it by
    // rules 20.4 and 20.5, but the gate of the receipt does not apply them.
    V33Line l;
    l.clave = "84111506";
    l.noIdentificacion = "";
    l.claveUnidad = "ACT";
    l.unidad = "";
    l.descripcion = "Pago";
    l.valorUnitario = 0;
    l.importe = 0;
    V33AddLine(*d, l);
    // The payment gets the same operation number as the receipt, 7, which is the row inserted
    // above.
    Pago33(*d)->FinancialOperationID = 7;
    auto dr = Paid33(*d);
    // These flags make the writer put the three balances in the XML, where the search below
    // expects them with two decimals, including the 0.00.
    dr->ImpSaldoAntRequerido = dr->ImpPagadoRequerido = dr->ImpSaldoInsolutoRequerido = true;
    // The gate runs before the writer, so the XML is made from the receipt as the gate leaves it,
    // with the number of the paid document already set. If the gate refuses, there is no point in
    // judging the XML.
    ASSERT_EQ(d->ValidData(), "");
    const std::string xml = d->GetXMLPago();
    // Both schemas are given, joined by a bar, because the receipt's main part and its Pagos
    // complement are defined in separate files.
    EXPECT_TRUE(V33SchemaValid(xml, V33CfdSchema("3/cfdv33.xsd") + "|" + V33CfdSchema("Pagos/Pagos10.xsd")));
    EXPECT_NE(xml.find("ImpSaldoAnt=\"116.00\" ImpPagado=\"116.00\" ImpSaldoInsoluto=\"0.00\""), std::string::npos)
        << xml;
    WriteFileBytes(OutputDir("cfdi33") / "33-gate-pago10-passed.xml", xml);
}

// A check that cannot be made stops the receipt; a host that refuses an
// account without saying why still stops it.
TEST_F(V33GatePagosTest, FaultsStopTheReceipt) {
    auto d = ValidReceipt33();
    // This text is neither empty nor the zero date, so the rule for a missing date does not catch
    // it. Converting it raises an error, which has to end as a refusal with one message box and
    // not as a pass.
    Pago33(*d)->FechaPago = "no es fecha";
    std::string message = d->ValidData();
    EXPECT_EQ(message.rfind("No se pudo completar la validación del recibo de pago: ", 0), 0u) << message;
    EXPECT_EQ(ui->CallsOf("MsgBox").size(), 1u);

    // The substitute refuses any account handed to it and gives no text, so the gate has to supply
    // its own message with the payment form in it.
    auto tampered = std::make_shared<ForwardingEngine>(engine);
    tampered->validateAccount = [](std::string&) { return false; };
    Settings().gQuindleLib = tampered;
    d = ValidReceipt33();
    EXPECT_EQ(d->ValidData(), "La cuenta ordenante no es válida para la forma de pago 03");
    // An empty ordering account is not put to the engine, so the check moves on and the
    // beneficiary's account is the one refused.
    Pago33(*d)->CtaOrdenante = "";
    EXPECT_EQ(d->ValidData(), "La cuenta beneficiaria no es válida para la forma de pago 03");
    // The settings are shared, so the fixture's engine is put back before the test ends.
    Settings().gQuindleLib = engine;
}

} // namespace
} // namespace fiscora::test
