// The 3.3 document record: its fields by name in the order of the interface,
// objects created on first read, field access by name, document-kind
// keywords and the attribute builder the writers share.
#include "cfdi_v33/clsDocument33.h"
#include "core/common/DocumentRecord.h"
#include "entry/ComponentClasses.h"
#include "model/clsCfdiRelacionados33.h"
#include "model/clsDocumentItemRetentions.h"
#include "model/clsDocumentItems33.h"
#include "model/clsPagos10.h"
#include "model/clsPagos20.h"
#include "platform/runtime/CallByName.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/UserInterface.h"

#include <gtest/gtest.h>

#include <memory>

namespace fiscora::test {
namespace {

// Checks the 3.3 document from two sides, through its C++ members and by name through
// InvokeMember, and expects both to show the same state. Get and Let wrap the by-name calls, and
// the tables feed them Variants and compare what returns. The remaining tests cover the objects
// made on first read, the Value lookup with its message box, the keyword for a document type, the
// attribute builder and creation by class name. Each test makes its own documents, so none relies
// on another having run.
Variant Get(clsDocument33& d, const std::string& name) {
    std::vector<Variant> none;
    return d.InvokeMember(name, vbcall::Get, none);
}
// The value travels as the only argument. A name the class does not have, or a value that cannot
// be turned into the field's type, comes back as a ComError.
void Let(clsDocument33& d, const std::string& name, const Variant& v) {
    std::vector<Variant> args{v};
    d.InvokeMember(name, vbcall::Let, args);
}

// Every public field of the interface, in its order, with a value of its
// type: written by name, read back by name with that type.
TEST(V33Record, FieldsByNameInInterfaceOrder) {
    // One sample value for each type. 70000 does not fit in 16 bits, so an int32 field that was
    // narrowed on the way would fail the comparison, and 1.25 is exact in binary, so it can be
    // compared for equality.
    const Variant text("x"), i16(int16_t{7}), i32(int32_t{70000}), dbl(1.25), yes(true);
    // The half must survive the round trip, so a date cut down to whole days would fail.
    const Variant date(DateValue{45000.5});
    const struct {
        const char* name;
        Variant value;
    } fields[] = {
        {"Key", text}, {"Action", text}, {"XML", text}, {"DocumentID", i32}, {"businessEntityID", i32},
        {"FinancialOperationID", i32}, {"DocumentCFDID", i32}, {"NumeroInterno", i32}, {"CFDStatusID", i16},
        {"CFDStatusCancelledID", i16}, {"PAC", i16}, {"TipoDeComprobante", text},
        {"TipoDeComprobanteNombre", text}, {"DocumentType", i32}, {"CancelledOn", date},
        {"AddendaDefinicionID", i32}, {"CFDCancelApprovalStatusID", i16}, {"CFDCancelRequestedOn", date},
        {"CFDIMotivoCancelacionID", text}, {"CFDIFolioFiscalSustitucion", text},
        {"Serie", text}, {"Folio", text}, {"Fecha", text}, {"Sello", text}, {"FormaPago", text},
        {"NoCertificado", text}, {"Certificado", text}, {"CondicionesDePago", text}, {"SubTotal", dbl},
        {"Descuento", dbl}, {"Moneda", text}, {"TipoCambio", dbl}, {"Total", dbl}, {"MetodoPago", text},
        {"LugarExpedicion", text}, {"Confirmacion", text}, {"NumDecimalesPUnitario", i16},
        {"NumDecimalesMoneda", i16}, {"NumDecimalesConceptos", i16}, {"TotalRetencionesLocal", dbl},
        {"TotalTrasladosLocal", dbl}, {"Emisor_RFC", text}, {"Emisor_Nombre", text},
        {"Emisor_RegimenFiscal", text}, {"Emisor_CURP", text}, {"Receptor_RFC", text}, {"Receptor_Nombre", text},
        {"Receptor_ResidenciaFiscal", text}, {"Receptor_NumRegIdTrib", text}, {"Receptor_UsoCFDI", text},
        {"Receptor_CURP", text}, {"Receptor_Nacionalidad", text}, {"RespuestaCFDSello", text},
        {"RespuestaCFDCadenaOriginal", text}, {"RespuestaCFDCertificado", text}, {"RespuestaCFDAprobacion", text},
        {"RespuestaCFDIFolioFiscal", text}, {"RespuestaCFDIFechaCertificacion", text},
        {"RespuestaCFDINumSerieCertificadoSAT", text}, {"RespuestaCFDINumSerieCertificadoEmisor", text},
        {"RespuestaCFDISelloDigitalSAT", text}, {"RespuestaCFDISelloDigitalEmisor", text},
        {"RespuestaCFDICadenaOriginal", text}, {"RespuestaCFDITimbreImage", text},
        {"RespuestaCFDIFechaExpedicion", text}, {"RespuestaError", text}, {"NombreArchivoDestino", text},
        {"RespuestaDateCancelled", date}, {"RetentionComplementTypeID", i16}, {"RetentionStartPeriodID", i16},
        {"RetentionEndPeriodID", i16}, {"RetentionExerciseID", i16}, {"RetentionTotalAmountOperations", dbl},
        {"RetentionTotalTaxed", dbl}, {"RetentionTotalExempt", dbl}, {"IsPaymentBeneficiary", yes},
        {"ForeignCountryResidenceID", i16}, {"ForeignTaxpayerTypeID", i32}, {"ForeignPaymentDescription", text},
        {"RFCLegalRepresentative", text}, {"CURPLegalRepresentative", text},
        {"OfficialNameLegalRepresentative", text}, {"LegalRepresentativeTaxpayerTypeID", i32},
        {"PaymentDescriptionLegalRepresentative", text}, {"DividendTypeID", i32},
        {"NationalDividendRetention", dbl}, {"ForeignDividendRetention", dbl},
        {"ForeignDividendRetentionOverDividends", dbl}, {"SocietyTypeID", i16}, {"NationalCreditableISR", dbl},
        {"NationalCumulativeDividend", dbl}, {"ForeignCumulativeDividend", dbl},
        {"ShareholdersCommissionPct", dbl}, {"InterestComeFromFinancialSystem", yes},
        {"InterestWithdrawnInPeriod", yes}, {"InterestCorrespondDerivativeFinancialOperations", yes},
        {"TotalNominalInterest", dbl}, {"AmountRealInterest", dbl}, {"LossFromInterestEarned", dbl},
        {"ResponseValue", text}, {"CFDFileXML", text}, {"xsi", text}, {"xmlns", text}, {"Complemento", text},
    };
    // One document takes the whole table, which is why DocumentType still holds 70000 when the
    // refused text is tried at the end.
    clsDocument33 d;
    for (const auto& f : fields) {
        SCOPED_TRACE(f.name);
        Let(d, f.name, f.value);
        const Variant back = Get(d, f.name);
        // Compared on its own, so that a 16-bit 7 that returns as a wider number is caught
        // whatever the equality of two Variants allows.
        EXPECT_EQ(back.Type(), f.value.Type());
        EXPECT_EQ(back, f.value);
    }
    // The 4.0-only fields are not part of the 3.3 interface.
    for (const char* name : {"CFDIExportacion", "DomicilioFiscalReceptor", "RespuestaCCPFolioFiscal",
                             "RetentionComplementRetentionID", "ComplementRetentionItems"}) {
        std::vector<Variant> none;
        // A name outside the interface raises an error here, unlike in Value, which returns Empty
        // and shows a message.
        EXPECT_THROW(d.InvokeMember(name, vbcall::Get, none), ComError) << name;
    }
    // A text where a number belongs is refused and leaves the field as it was.
    EXPECT_THROW(Let(d, "DocumentType", Variant("abc")), ComError);
    EXPECT_EQ(d.DocumentType, 70000);
}

TEST(V33Record, ObjectFieldsAreCreatedOnFirstReadAndKept) {
    clsDocument33 d;
    auto items = d.DocumentItems();
    ASSERT_TRUE(items);
    EXPECT_EQ(items->Count(), 0);
    // The getter must hand out the same object on each read; a new one each time would lose the
    // lines added through an earlier read.
    EXPECT_EQ(d.DocumentItems(), items);
    EXPECT_EQ(d.ImpuestosTrasladados(), d.ImpuestosTrasladados());
    // The two tax collections are the same kind of object, so this guards against both getters
    // sharing one field.
    EXPECT_NE(d.ImpuestosTrasladados(), d.ImpuestosRetenidos());
    EXPECT_EQ(d.CfdiRelacionados(), d.CfdiRelacionados());
    EXPECT_EQ(d.Pagos(), d.Pagos());
    EXPECT_EQ(d.DocumentItemsRetention(), d.DocumentItemsRetention());
    // Pagos20 is never created by the class.
    EXPECT_FALSE(d.Pagos20());
    // Read by name, the absent object arrives as Nothing, and reading it has not created one.
    EXPECT_TRUE(Get(d, "Pagos20").IsNothing());
    // By name: the same objects; Nothing discards, the next read makes a fresh one.
    EXPECT_EQ(Get(d, "DocumentItems").AsObject(), items);
    std::vector<Variant> nothing{Variant(ObjectRef())};
    d.InvokeMember("DocumentItems", vbcall::Set, nothing);
    auto fresh = d.DocumentItems();
    // The local variable still holds the discarded collection, so its address cannot have been
    // reused and the comparison is reliable.
    EXPECT_NE(fresh, items);
    // An object of another class is a type mismatch.
    std::vector<Variant> wrong{Variant(ObjectRef(std::make_shared<clsPagos20>()))};
    EXPECT_THROW(d.InvokeMember("Pagos", vbcall::Set, wrong), ComError);
    // The same argument that Pagos refused is accepted here, which shows that the refusal was
    // about the object's class and not about how it was passed.
    d.InvokeMember("Pagos20", vbcall::Set, wrong);
    EXPECT_TRUE(d.Pagos20());
    // A date that was never assigned reads as Empty, not as a zero date.
    EXPECT_TRUE(d.CancelledOn.IsEmpty());
}

TEST(V33Record, ValueByName) {
    auto ui = std::make_shared<ScriptedUserInterface>();
    // Must be in place before the first call to Value, since unknown names are reported through
    // this interface.
    ScopedUserInterface scope(ui);
    clsDocument33 d;
    d.Serie = "B";
    d.SubTotal = 12.5;
    d.TipoCambio = 17.25;
    d.Receptor_UsoCFDI = "G03";
    d.Emisor_Nombre = "A&B";
    EXPECT_EQ(d.Value("serie"), Variant("B"));
    EXPECT_EQ(d.Value("SERIE"), Variant("B"));
    // Numbers come back as numbers, not as text.
    EXPECT_EQ(d.Value("SubTotal"), Variant(12.5));
    EXPECT_EQ(d.Value("tipocambio"), Variant(17.25));
    EXPECT_EQ(d.Value("Receptor_UsoCFDI"), Variant("G03"));
    EXPECT_EQ(d.Value("Emisor_Nombre"), Variant("A&B"));
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
    // Unknown to 3.3: the 4.0 names, other fields, a known name with a blank.
    for (const char* name : {"CFDIExportacion", "DomicilioFiscalReceptor", "Key", "Serie "}) {
        // Key is a field that InvokeMember can read, yet Value does not find it: the lookup has a
        // narrower list of names. It ignores case but does not trim, so "Serie " is unknown while
        // "SERIE" is found.
        EXPECT_TRUE(d.Value(name).IsEmpty()) << name;
    }
    auto calls = ui->CallsOf("MsgBox");
    // One box for each unknown name, in the order of the loop; the assertion also protects the
    // indexing below.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].text, "Campo 'CFDIExportacion' no encontrado");
    EXPECT_EQ(calls[3].text, "Campo 'Serie ' no encontrado");
    EXPECT_EQ(calls[3].title, "");
    // By name too.
    std::vector<Variant> arg{Variant("folio")};
    d.Folio = "77";
    // The by-name route reaches the same lookup: "folio" in lower case finds the Folio set just
    // above.
    EXPECT_EQ(d.InvokeMember("Value", vbcall::Method, arg), Variant("77"));
}

// Several types share a keyword, such as 9 and 13 for RECIBO_DE_ARRENDAMIENTO or 10 and 12 for
// RECIBO_DE_DONATIVOS, so the type cannot be worked back from the word.
TEST(V33Record, DocumentKindKeywords) {
    const struct {
        int32_t type;
        const char* keyword;
    } cases[] = {{0, "FACTURA"},
                 {1, "FACTURA"},
                 {5, "FACTURA"},
                 {84, "FACTURA"},
                 {6, "NOTA_DE_CREDITO"},
                 {7, "NOTA_DE_CARGO"},
                 {8, "RECIBO_DE_HONORARIOS"},
                 {9, "RECIBO_DE_ARRENDAMIENTO"},
                 {13, "RECIBO_DE_ARRENDAMIENTO"},
                 {10, "RECIBO_DE_DONATIVOS"},
                 {12, "RECIBO_DE_DONATIVOS"},
                 {11, "RECIBO_DE_NOMINA"},
                 {31, "COBRO_CLIENTE"},
                 {44, "CARTA_PORTE"},
                 {82, "FACTURA_GLOBAL"},
                 {83, "RETENCION"}};
    // Reused for all cases, so the keyword has to follow the current DocumentType on each call and
    // may not be kept from an earlier one.
    clsDocument33 d;
    for (const auto& c : cases) {
        d.DocumentType = c.type;
        EXPECT_EQ(d.GetTipoDeComprobante(), c.keyword) << c.type;
        std::vector<Variant> none;
        EXPECT_EQ(d.InvokeMember("GetTipoDeComprobante", vbcall::Method, none), Variant(c.keyword));
    }
}

// The attribute builder of every writer: values written raw by the writers
// are escaped here exactly once.
TEST(V33Record, AttributeBuilder) {
    // The result starts with a blank, so attributes can be appended one after another. Only the
    // pair CR LF is removed: "A\r\nB" gives AB, while a lone CR or LF stays. Empty or all-blank
    // text gives no attribute, but "\r\n" alone still gives N="", so that test sees the text
    // before the pair is taken out. Blanks around other text are kept. An ampersand that already
    // begins &amp; is not escaped again, so "A&B" and "A&amp;B" give the same output.
    const struct {
        Variant value;
        bool emit;
        const char* expected;
    } cases[] = {
        {Variant("AB"), true, " N=\"AB\""},
        {Variant("A\r\nB"), true, " N=\"AB\""},
        {Variant("\r\n"), true, " N=\"\""},
        {Variant("A\rB\nC"), true, " N=\"A\rB\nC\""},
        {Variant(" A "), true, " N=\" A \""},
        {Variant("   "), true, ""},
        {Variant(""), true, ""},
        {Variant("AB"), false, ""},
        {Variant(1.0), true, " N=\"1\""},
        {Variant(19.5), true, " N=\"19.5\""},
        {Variant("A&B"), true, " N=\"A&amp;B\""},
        {Variant("A&amp;B"), true, " N=\"A&amp;B\""},
        {Variant("1\" X=\"2"), true, " N=\"1&quot; X=&quot;2\""},
        {Variant("<a>"), true, " N=\"&lt;a&gt;\""},
    };
    for (const auto& c : cases) EXPECT_EQ(BuildDocumentAttribute("N", c.value, c.emit), c.expected) << Str(c.value);
}

TEST(V33Record, CreatableByName) {
    // The class must be registered before CreateObject can find it by name.
    RegisterComponentClasses();
    auto obj = CreateObject("Fiscora.clsDocument33");
    // The cast gives null for an object of another class, and the assertion then stops the test
    // before the pointer is used.
    auto doc = std::dynamic_pointer_cast<clsDocument33>(obj);
    ASSERT_TRUE(doc);
    // The type name comes without the "Fiscora." prefix that creation needs.
    EXPECT_EQ(doc->TypeName(), "clsDocument33");
    std::vector<Variant> none;
    EXPECT_THROW(doc->InvokeMember("NoSuchMember", vbcall::Method, none), ComError);
}

} // namespace
} // namespace fiscora::test
