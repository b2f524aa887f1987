// The reader of an existing 3.2 text and the checks of what it read; the
// pre-stamping checks of the 3.2 document.
#include "tests/v32/V32Fixture.h"

#include "platform/runtime/ComError.h"

#include <functional>
#include <stdexcept>

namespace fiscora::test {
namespace {

// A valid voucher cut into the pieces the tests vary. `rootAttributes` and `issuer` are attribute
// lists pasted inside an opening tag, so a change must leave well-formed attributes. `taxes` and
// `complement` are whole elements, so an empty text removes the element. The amounts agree with
// each other: 100.00 plus 16.00 of IVA gives the total of 116.00.
struct VoucherParts {
    std::string rootAttributes = "fecha=\"2014-05-06T10:11:12\" total=\"116.00\" subTotal=\"100.00\" Moneda=\"MXN\" "
                                 "TipoCambio=\"1\" formaDePago=\"PAGO EN UNA SOLA EXHIBICION\"";
    std::string issuer = "rfc=\"EKU9003173C9\" nombre=\"ESCUELA KEMPER URGATE\"";
    std::string taxes =
        "<cfdi:Impuestos totalImpuestosTrasladados=\"16.00\"><cfdi:Traslados>"
        "<cfdi:Traslado impuesto=\"IVA\" tasa=\"16.00\" importe=\"16.00\"/></cfdi:Traslados></cfdi:Impuestos>";
    std::string complement =
        "<cfdi:Complemento><tfd:TimbreFiscalDigital xmlns:tfd=\"http://www.sat.gob.mx/TimbreFiscalDigital\" "
        "version=\"1.0\" UUID=\"AD662D33-6934-459C-A128-BDF0393E0F44\" FechaTimbrado=\"2014-05-06T10:20:00\" "
        "selloCFD=\"abc\" noCertificadoSAT=\"20001000000100003992\" selloSAT=\"def\"/></cfdi:Complemento>";
};

// Joins the pieces around fixed issuer address, receiver and one concept. The namespace, the
// version and the spaces before the attribute lists are written here, so a case replacing
// `rootAttributes` entirely still gives a 3.2 voucher. The receiver carries no address.
std::string Voucher(const VoucherParts& p) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" "
           "version=\"3.2\" " + p.rootAttributes + "><cfdi:Emisor " + p.issuer +
           "><cfdi:DomicilioFiscal calle=\"Reforma\" noExterior=\"1\" colonia=\"Centro\" municipio=\"Hermosillo\" "
           "estado=\"Sonora\" pais=\"Mexico\" codigoPostal=\"83000\"/><cfdi:RegimenFiscal Regimen=\"General\"/>"
           "</cfdi:Emisor><cfdi:Receptor rfc=\"MCI7306249Y1\" nombre=\"MUNICIPIO\"/><cfdi:Conceptos>"
           "<cfdi:Concepto cantidad=\"1\" unidad=\"PIEZA\" descripcion=\"Producto\" valorUnitario=\"100\" "
           "importe=\"100\"/></cfdi:Conceptos>" + p.taxes + p.complement + "</cfdi:Comprobante>";
}

// Adds nothing to the host fixture but the suite name. The tests use its `ui`, which records
// MsgBox calls and gives back queued answers.
class V32ReaderTest : public V32HostTest {};

TEST_F(V32ReaderTest, EdgeCases) {
    using R = cfdi32::XMLDocument;
    struct Case {
        const char* name;
        // Alters the parts before the text is built. The currency cases lean on exact lengths:
        // `Moneda="MXN"` is 12 characters, so replacing 12 swaps the whole attribute, while
        // replacing 3 swaps just the code. They show that "dolar" is recognised whatever its case
        // and becomes USD, but MXP turns into MXN only in capitals.
        std::function<void(VoucherParts&)> change;
        std::function<void(R&)> check;
    } cases[] = {
        {"dates", [](VoucherParts&) {},
         [](R& r) {
             // The text has a T between date and time, and the reader must still arrive at the
             // same moment as the form with a blank. The issue date comes from the root, the
             // stamping date from the complement.
             EXPECT_EQ(r.FechaEmision, CDate(Variant("2014-05-06 10:11:12")));
             EXPECT_EQ(r.FechaTimbrado, CDate(Variant("2014-05-06 10:20:00")));
             EXPECT_EQ(r.UUID, "AD662D33-6934-459C-A128-BDF0393E0F44");
         }},
        {"dollar in any case", [](VoucherParts& p) { p.rootAttributes += " "; p.rootAttributes.replace(p.rootAttributes.find("Moneda=\"MXN\""), 12, "Moneda=\"dolar Americano\""); },
         [](R& r) { EXPECT_EQ(r.Moneda, "USD"); }},
        {"MXP becomes MXN", [](VoucherParts& p) { p.rootAttributes.replace(p.rootAttributes.find("MXN"), 3, "MXP"); },
         [](R& r) { EXPECT_EQ(r.Moneda, "MXN"); }},
        {"mxp stays", [](VoucherParts& p) { p.rootAttributes.replace(p.rootAttributes.find("MXN"), 3, "mxp"); },
         [](R& r) { EXPECT_EQ(r.Moneda, "mxp"); }},
        {"no currency, no rate",
         [](VoucherParts& p) { p.rootAttributes = "fecha=\"2014-05-06T10:11:12\" TOTAL=\"5\" subtotal=\"4\" formaDePago=\"X\""; },
         [](R& r) {
             // With neither currency nor rate in the root, the reader fills in MXN and 1. The
             // amounts of this case are spelled `TOTAL` and `subtotal`, so reading 5 and 4 also
             // proves that attribute names are matched without regard to case.
             EXPECT_EQ(r.Moneda, "MXN");
             EXPECT_EQ(r.Rate, 1.0f);
             EXPECT_EQ(r.Total, 5.0);
             EXPECT_EQ(r.SubTotal, 4.0);
         }},
        {"every withholding summed",
         [](VoucherParts& p) {
             // Two ISR entries must add up, 10 + 9.5 = 19.5, instead of the last one winning. The
             // XYZ entry of 1 belongs to neither named sum, and the total stays at 10.5 + 19.5 =
             // 30, not 31.
             p.taxes = "<cfdi:Impuestos totalImpuestosRetenidos=\"30\"><cfdi:Retenciones>"
                       "<cfdi:Retencion impuesto=\"IVA\" importe=\"10.5\"/><cfdi:Retencion impuesto=\"ISR\" importe=\"10\"/>"
                       "<cfdi:Retencion impuesto=\"ISR\" importe=\"9.5\"/><cfdi:Retencion impuesto=\"XYZ\" importe=\"1\"/>"
                       "</cfdi:Retenciones></cfdi:Impuestos>";
         },
         [](R& r) {
             EXPECT_DOUBLE_EQ(r.IVARetenido, 10.5);
             EXPECT_DOUBLE_EQ(r.ISRRetenido, 19.5);
             EXPECT_DOUBLE_EQ(r.TotalRetention, 30);
         }},
        {"transferred sums by name and rate",
         [](VoucherParts& p) {
             // IVA above zero lands in one sum whatever its rate: 16 + 11 = 27 in `IVA16`. Rate 0
             // has its own sum. The lower-case "iva" of 99 enters no sum, because tax names are
             // compared with their case, yet it is kept as a line, hence the count of 5.
             p.taxes = "<cfdi:Impuestos><cfdi:Traslados><cfdi:Traslado impuesto=\"IVA\" tasa=\"16\" importe=\"16\"/>"
                       "<cfdi:Traslado impuesto=\"IVA\" tasa=\"0\" importe=\"0.5\"/>"
                       "<cfdi:Traslado impuesto=\"IVA\" tasa=\"11\" importe=\"11\"/>"
                       "<cfdi:Traslado impuesto=\"IEPS\" tasa=\"8\" importe=\"8\"/>"
                       "<cfdi:Traslado impuesto=\"iva\" tasa=\"16\" importe=\"99\"/></cfdi:Traslados></cfdi:Impuestos>";
         },
         [](R& r) {
             EXPECT_DOUBLE_EQ(r.IVA16, 27);
             EXPECT_DOUBLE_EQ(r.IVA0, 0.5);
             EXPECT_DOUBLE_EQ(r.IEPS, 8);
             EXPECT_EQ(r.TransferredTaxes()->Count(), 5);
         }},
        {"no stamp", [](VoucherParts& p) { p.complement.clear(); },
         [](R& r) {
             // An unstamped voucher is a normal input: the stamp fields stay at their empty values
             // and no read error is recorded.
             EXPECT_EQ(r.UUID, "");
             EXPECT_EQ(r.FechaTimbrado.days, 0.0);
         }},
        {"issuer without name", [](VoucherParts& p) { p.issuer = "rfc=\"EKU9003173C9\""; },
         [](R& r) {
             // The replacement name is given for the missing issuer name alone; the receiver's
             // name from the text is untouched.
             EXPECT_EQ(r.RazonSocialEmisor, "Sin Razón Social");
             EXPECT_EQ(r.RazonSocialReceptor, "MUNICIPIO");
         }},
        {"certificate of 20 characters", [](VoucherParts& p) { p.rootAttributes += " certificado=\"ABCDEFGHIJKLMNOPQRST\""; },
         [](R& r) { EXPECT_EQ(r.CadenaOriginal, " ABCDEFGHIJKLMNOPQRST"); }},
        {"certificate of 45 characters",
         [](VoucherParts& p) { p.rootAttributes += " certificado=\"ABCDEFGHIJKLMNOPQRSTabcdefghijklmnopqrst12345\""; },
         [](R& r) { EXPECT_EQ(r.CadenaOriginal, " ABCDEFGHIJKLMNOPQRST abcdefghijklmnopqrst 12345"); }},
    };
    for (const auto& c : cases) {
        // Fresh parts and a fresh reader per case, so a change or a sum cannot leak into the next
        // one.
        VoucherParts p;
        c.change(p);
        R r;
        // For the certificate cases the reading cuts the text into runs of 20 with a blank before
        // each run. 20 characters give one run and no trailing blank; 45 give runs of 20, 20 and
        // 5.
        r.LoadXML(Voucher(p));
        EXPECT_EQ(r.ReadError(), "") << c.name;
        c.check(r);
    }
    // The replacements above happen silently; a message box here would mean that some case was
    // treated as a failure.
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
}

// Reading twice with one reader must not accumulate. If the second read kept the earlier state,
// there would be 2 lines, an ISR of 20 and an IVA of 32.
TEST_F(V32ReaderTest, SecondReadStartsFromEmptyLinesAndSums) {
    VoucherParts p;
    p.taxes = "<cfdi:Impuestos><cfdi:Retenciones><cfdi:Retencion impuesto=\"ISR\" importe=\"10\"/></cfdi:Retenciones>"
              "<cfdi:Traslados><cfdi:Traslado impuesto=\"IVA\" tasa=\"16\" importe=\"16\"/></cfdi:Traslados>"
              "</cfdi:Impuestos>";
    cfdi32::XMLDocument r;
    r.LoadXML(Voucher(p));
    r.LoadXML(Voucher(p));
    EXPECT_EQ(r.Lines()->Count(), 1);
    EXPECT_EQ(r.TransferredTaxes()->Count(), 1);
    EXPECT_DOUBLE_EQ(r.ISRRetenido, 10);
    EXPECT_DOUBLE_EQ(r.IVA16, 16);
}

TEST_F(V32ReaderTest, AStoppedReadingIsShownRememberedAndNeverPassed) {
    struct Case {
        const char* name;
        std::string xml;
        const char* shown;
    } cases[] = {
        {"not XML", "<cfdi:Comprobante", "Error al cargar XML"},
        {"no taxes", "", "El XML no tiene el elemento cfdi:Impuestos"},
    };
    // The second text needs `Voucher`, so it is filled in after the table is built. It is
    // well-formed XML that lacks the taxes element, whereas the first text is cut off inside its
    // opening tag.
    VoucherParts noTaxes;
    noTaxes.taxes.clear();
    cases[1].xml = Voucher(noTaxes);
    for (const auto& c : cases) {
        // Clears the previous case's message, so that the count of exactly one below belongs to
        // this reading.
        ui->ClearCalls();
        cfdi32::XMLDocument r;
        r.LoadXML(c.xml);
        auto calls = ui->CallsOf("MsgBox");
        // Stops the test on a wrong count, since `calls[0]` would not exist in an empty list.
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0].text, c.shown);
        EXPECT_EQ(calls[0].title, "LoadXML");
        EXPECT_NE(r.ReadError(), "") << c.name;
        // `rfind` with position 0 can match at the start only, so this is a prefix test. What
        // follows the prefix is left open. A reader that failed to load must give a non-empty
        // result here, as an empty one means that the voucher passed.
        EXPECT_EQ(r.ValidData().rfind("No se pudo leer el XML del comprobante: ", 0), 0u) << r.ValidData();
    }
    // The lines read before the error stay; the defaults did not run.
    cfdi32::XMLDocument r;
    // The issuer and the concepts stand before the taxes in this text, and what they gave is still
    // in the reader after the missing taxes element stopped it.
    r.LoadXML(cases[1].xml);
    EXPECT_EQ(r.Lines()->Count(), 1);
    EXPECT_EQ(r.RazonSocialEmisor, "ESCUELA KEMPER URGATE");
}

// ---- Checks of a read voucher -------------------------------------------------------

void FillReadVoucher(cfdi32::XMLDocument& r) {
    // Fills the fields directly, without any XML, with a voucher that passes the checks. Each case
    // then breaks it in one place, so the message can be traced to that change. The interior
    // numbers are left unset because the checks do not require them.
    r.RFCEmisor = "EKU9003173C9";
    r.DireccionCalle = "Reforma";
    r.DireccionNoExterior = "1";
    r.DireccionColonia = "Centro";
    r.DireccionMunicipio = "Hermosillo";
    r.DireccionEstado = "Sonora";
    r.DireccionCodigoPostal = "83000";
    r.RegimenFiscal = "General";
    r.RazonSocialReceptor = "MUNICIPIO";
    r.RFCReceptor = "MCI7306249Y1";
    // This value brings the receiver's address under the completeness check: with "MEX" a missing
    // colonia raises a question, with "México" it does not.
    r.ReceptorPais = "MEX";
    r.ReceptorCalle = "Palacio";
    r.ReceptorNoExterior = "1";
    r.ReceptorColonia = "Centro";
    r.ReceptorMunicipio = "Cuautitlan";
    r.ReceptorEstado = "Mexico";
    r.ReceptorCodigoPostal = "54800";
    r.Moneda = "MXN";
    r.FormaDePago = "PAGO EN UNA SOLA EXHIBICION";
    // A described line is needed, so that the case adding a blank description fails on the second
    // line and not on an empty list.
    r.Lines()->Add("IDNew")->Description = "Producto";
}

TEST_F(V32ReaderTest, ChecksOfTheReadVoucher) {
    using R = cfdi32::XMLDocument;
    struct Case {
        // The breaks also mark where blank and empty differ. A line description of three spaces is
        // refused, while a payment form of one space is accepted. An RFC can be present and still
        // be refused, as with the 9 characters of "EKU900317".
        std::function<void(R&)> brk;
        const char* message;
    } cases[] = {
        {[](R& r) { r.RFCEmisor.clear(); }, "Tiene que especificar el RFC de esta empresa (Emisor)"},
        {[](R& r) { r.RFCEmisor = "EKU900317"; }, "El RFC de la empresa emisora no es válido"},
        {[](R& r) { r.DireccionCalle.clear(); }, "El emisor no tiene calle especificada"},
        {[](R& r) { r.DireccionNoExterior.clear(); }, "El emisor no tiene número exterior"},
        {[](R& r) { r.DireccionColonia.clear(); }, "El emisor no tiene colonia"},
        {[](R& r) { r.DireccionMunicipio.clear(); }, "El emisor no tiene municipio"},
        {[](R& r) { r.DireccionEstado.clear(); }, "El emisor no tiene estado"},
        {[](R& r) { r.DireccionCodigoPostal.clear(); }, "El emisor no tiene código postal"},
        {[](R& r) { r.RegimenFiscal.clear(); }, "Tiene que especificar el régimen fiscal"},
        {[](R& r) { r.RazonSocialReceptor.clear(); }, "El cliente no tiene razón social"},
        {[](R& r) { r.RFCReceptor.clear(); }, "El cliente no tiene R.F.C."},
        {[](R& r) { r.RFCReceptor = "XYZ"; }, "El RFC del receptor no es válido"},
        {[](R& r) { r.Moneda.clear(); }, "El documento no tiene divisa especificada"},
        {[](R& r) { r.Lines()->Add("IDNew")->Description = "   "; },
         "No puede haber partidas sin descripción en el detalle del comprobante"},
        {[](R& r) { r.FormaDePago.clear(); }, "El documento no tiene forma de pago"},
        {[](R& r) { r.DireccionNoInterior.clear(); r.ReceptorNoInterior.clear(); r.FormaDePago = " "; }, ""},
        {[](R& r) { r.ReceptorPais = "México"; r.ReceptorColonia.clear(); }, ""},
    };
    for (const auto& c : cases) {
        R r;
        FillReadVoucher(r);
        c.brk(r);
        EXPECT_EQ(r.ValidData(), c.message);
    }
    // These cases are decided without asking the user, including the last one with its incomplete
    // foreign-spelled address.
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
    // An untouched reader lacks nearly everything, and the result names just the first failure,
    // the issuer's RFC.
    EXPECT_EQ(R().ValidData(), "Tiene que especificar el RFC de esta empresa (Emisor)");
}

TEST_F(V32ReaderTest, IncompleteReceiverAddressIsAsked) {
    struct Case {
        int answer;
        const char* result;
    } cases[] = {{vbYes, ""}, {vbNo, "Dirección del receptor incompleta"}};
    for (const auto& c : cases) {
        ui->ClearCalls();
        // The answer has to be queued before `ValidData`, which asks during the call. Yes lets the
        // incomplete address pass; No turns it into the error text.
        ui->QueueMsgBoxAnswer(c.answer);
        cfdi32::XMLDocument r;
        FillReadVoucher(r);
        r.ReceptorColonia.clear();
        EXPECT_EQ(r.ValidData(), c.result);
        auto calls = ui->CallsOf("MsgBox");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].text, "¿La dirección del receptor es incompleta, desea continuar?");
        EXPECT_EQ(calls[0].title, "Validación");
    }
}

// A user interface whose question fails: the check could not be made.
class FailingQuestion : public ScriptedUserInterface {
public:
    // Throws for prompts that open with "¿" and hands other messages to the scripted interface, so
    // just the question fails and a plain notice would still be recorded.
    int MsgBox(const MsgBoxRequest& request) override {
        if (request.prompt.rfind("¿", 0) == 0) throw ComError(5, "sin ventana");
        return ScriptedUserInterface::MsgBox(request);
    }
};

TEST_F(V32ReaderTest, AnErrorInsideTheChecksNeverPasses) {
    // Takes the place of the fixture's interface and must be set before `ValidData` asks its
    // question. The missing colonia below is what makes it ask.
    ScopedUserInterface scope(std::make_shared<FailingQuestion>());
    cfdi32::XMLDocument r;
    FillReadVoucher(r);
    r.ReceptorColonia.clear();
    // The exception becomes a non-empty result that carries its text, "sin ventana". Letting it
    // count as an empty result would pass a voucher whose check was never finished.
    EXPECT_EQ(r.ValidData(), "No se pudo completar la revisión del XML del comprobante: sin ventana");
}

// ---- Pre-stamping checks of the document ----------------------------------------------

TEST(V32Checks, DocumentAndPayrollRules) {
    // A positive `EmployeeID` selects the payroll rules, which demand no lines; -3 or an unset one
    // is judged as an invoice, which does. An empty CLABE is accepted, but a filled one must be 18
    // digits. The letter, point, sign and exponent cases are all 18 characters long, so length
    // alone cannot catch them.
    struct Case {
        const char* name;
        // Two cases break two things at once to fix the order of the checks: the CLABE is judged
        // before the pay frequency, and the pay frequency before the employee number.
        std::function<void(clsDocument&)> fill;
        const char* message;
    } cases[] = {
        {"invoice without lines", [](clsDocument&) {}, "El CFDI no tiene partidas"},
        {"invoice with a line", [](clsDocument& d) { d.DocumentItems()->Add("IDNew"); }, ""},
        {"negative employee is not payroll", [](clsDocument& d) { d.EmployeeID = -3; }, "El CFDI no tiene partidas"},
        {"payroll without lines or CLABE", [](clsDocument& d) { d.EmployeeID = 1; }, ""},
        {"17 digits", [](clsDocument& d) { d.EmployeeID = 1; d.CLABE = "01218000123456789"; d.PeriodicidadPago.clear(); },
         "La CLABE debe de ser numérico de 18 caracteres"},
        {"19 digits", [](clsDocument& d) { d.EmployeeID = 1; d.CLABE = "0121800012345678912"; },
         "La CLABE debe de ser numérico de 18 caracteres"},
        {"a letter", [](clsDocument& d) { d.EmployeeID = 1; d.CLABE = "01218000123456789A"; },
         "La CLABE debe de ser numérico de 18 caracteres"},
        {"a point reads as a number but is no CLABE", [](clsDocument& d) { d.EmployeeID = 1; d.CLABE = "0121800012345678.9"; },
         "La CLABE debe de ser numérico de 18 caracteres"},
        {"a sign", [](clsDocument& d) { d.EmployeeID = 1; d.CLABE = "-12180001234567891"; },
         "La CLABE debe de ser numérico de 18 caracteres"},
        {"an exponent", [](clsDocument& d) { d.EmployeeID = 1; d.CLABE = "1218000123456789E1"; },
         "La CLABE debe de ser numérico de 18 caracteres"},
        {"18 digits", [](clsDocument& d) { d.EmployeeID = 1; d.CLABE = "012180001234567891"; }, ""},
        {"no pay frequency", [](clsDocument& d) { d.EmployeeID = 1; d.PeriodicidadPago.clear(); d.ReceptorNumEmpleado.clear(); },
         "Periodicidad de pago no especificada en la ficha empleado"},
        {"no employee number", [](clsDocument& d) { d.EmployeeID = 1; d.ReceptorNumEmpleado.clear(); },
         "Número de empleado no especificado en la ficha empleado"},
        {"a blank employee number", [](clsDocument& d) { d.EmployeeID = 1; d.ReceptorNumEmpleado = " "; }, ""},
    };
    for (const auto& c : cases) {
        clsDocument d;
        // Set before `fill`, so payroll cases start with both required texts and a case can clear
        // them again. A single blank as employee number passes, since just the empty text is
        // refused.
        d.PeriodicidadPago = "Quincenal";
        d.ReceptorNumEmpleado = "120";
        c.fill(d);
        EXPECT_EQ(d.ValidData(), c.message) << c.name;
    }
}

} // namespace
} // namespace fiscora::test
