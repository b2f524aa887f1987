// The 3.2 document record: objects created on first read, the RFC fallback to
// the read XML, the choice of action, the document-kind names, field access
// by name and the classes created by name.
#include "tests/v32/V32Fixture.h"

#include "core/common/ThreadSettings.h"
#include "entry/ComponentClasses.h"
#include "model/clsBankAccounts.h"
#include "model/clsDeduccionesDocumentItems.h"
#include "model/clsDocumentDiscounts.h"
#include "model/clsDocumentItems.h"
#include "model/clsHorasExtrasDocumentItems.h"
#include "model/clsIncapacidadesDocumentItems.h"
#include "model/clsPercepcionesDocumentItems.h"
#include "platform/runtime/CallByName.h"

#include <map>
#include <utility>
#include <vector>

namespace fiscora::test {
namespace {

// The getters create their collection when first asked and must hand out that same object
// afterwards; otherwise lines added through one call would be lost to the next. Setting null
// discards the collection, and the next read builds an empty one.
TEST(V32Record, CollectionsAreCreatedOnFirstReadAndKept) {
    clsDocument d;
    auto items = d.DocumentItems();
    ASSERT_TRUE(items);
    EXPECT_EQ(d.DocumentItems(), items);
    d.SetDocumentItems(nullptr);
    // `items` still holds the discarded collection here, so the new one cannot reuse its address
    // and the inequality below is a real proof.
    auto fresh = d.DocumentItems();
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, items);
    EXPECT_EQ(fresh->Count(), 0);
    // Both sides read the getter anew. A getter that built an object per call would give two
    // different ones and fail.
    EXPECT_EQ(d.DocumentDiscounts(), d.DocumentDiscounts());
    EXPECT_EQ(d.BankAccounts(), d.BankAccounts());
    EXPECT_EQ(d.PercepcionesDocumentItems(), d.PercepcionesDocumentItems());
    EXPECT_EQ(d.DeduccionesDocumentItems(), d.DeduccionesDocumentItems());
    EXPECT_EQ(d.IncapacidadesDocumentItems(), d.IncapacidadesDocumentItems());
    EXPECT_EQ(d.HorasExtrasDocumentItems(), d.HorasExtrasDocumentItems());
    // The cancellation date starts as an Empty variant, neither Null nor a date. The table of
    // `SetAction` below relies on that state meaning that no cancellation was asked for.
    EXPECT_TRUE(d.CancelledOn.IsEmpty());
}

// The payment loader adds to the document's tax collections without setting them.
TEST(V32Record, TaxCollectionsReadOnANewDocumentAreKept) {
    clsDocument d;
    // Adds through the getter's result without keeping it. The entry survives only if the document
    // stored the collection that it created for this call; a temporary one would leave the counts
    // below at 0.
    d.ImpuestosTrasladados()->Add("IDNew")->SetTaxName("IVA");
    d.ImpuestosRetenidos()->Add("IDNew")->SetTaxName("ISR");
    EXPECT_EQ(d.ImpuestosTrasladados()->Count(), 1);
    EXPECT_EQ(d.ImpuestosRetenidos()->Count(), 1);
    // Guards against both getters answering from one shared collection, which the counts alone
    // would reveal less plainly.
    EXPECT_NE(d.ImpuestosTrasladados(), d.ImpuestosRetenidos());
}

// The RFC getters look at the stored text first and, while that is empty, at the reader held by
// the document. The stored getters give the first source alone, so a caller can tell a value of
// the document from a borrowed one.
TEST(V32Record, RfcFallsBackToTheReadXmlWhileNothingIsStored) {
    clsDocument d;
    EXPECT_EQ(d.RFCEmisor(), "");
    // Asking for the reader creates it, and later calls return the same one. That is why values
    // set through `reader` are visible to the document.
    auto reader = d.XMLDocument();
    ASSERT_TRUE(reader);
    EXPECT_EQ(d.XMLDocument(), reader);
    reader->RFCEmisor = "EKU9003173C9";
    reader->RFCReceptor = "XAXX010101000";
    EXPECT_EQ(d.RFCEmisor(), "EKU9003173C9");
    EXPECT_EQ(d.RFCReceptor(), "XAXX010101000");
    // A stored receiver RFC now hides the one in the reader. The issuer was never stored, so its
    // stored text remains empty although `RFCEmisor` has just answered with a value: the fallback
    // does not copy.
    d.SetRFCReceptor("MCI7306249Y1");
    EXPECT_EQ(d.RFCReceptor(), "MCI7306249Y1");
    EXPECT_EQ(d.StoredRFCEmisor(), "");
    // Storing an empty text is the same as storing nothing, so the reader's RFC comes through
    // again.
    d.SetRFCReceptor("");
    EXPECT_EQ(d.RFCReceptor(), "XAXX010101000");
    EXPECT_EQ(d.StoredRFCReceptor(), "");
}

// An action that is already filled in is left alone, and with software type 1 none is chosen.
// Otherwise status 3 separates stamped documents from the rest: statuses 2 and -1 lead to TIMBRAR,
// while 3 leads to a cancellation or to nothing left to do.
TEST(V32Record, SetActionChoosesOnlyWhileEmpty) {
    struct Case {
        const char* preset;
        int16_t softwareType;
        int16_t status;
        int16_t cancelled;
        // Takes one of three states: Empty, Null or a date. For status 3 with cancel status 0, a
        // date such as 45000.0 asks for cancellation, while Empty and Null do not. Cancel status
        // -1 asks for it even with Null, and cancel status 3 reports that the cancellation is
        // already stamped.
        Variant cancelledOn;
        const char* expected;
    } cases[] = {
        {"CANCELAR", 0, 0, 0, Variant(), "CANCELAR"},
        {"", 1, 3, 0, Variant(), ""},
        {"", 0, 3, 3, Variant(), "NADA_YA_ESTA_TIMBRADA_LA_CANCELACION"},
        {"", 0, 3, -1, Variant::Null(), "CANCELAR"},
        {"", 0, 3, 0, Variant::Null(), "NADA_YA_ESTA_TIMBRADO"},
        {"", 0, 3, 0, Variant(DateValue{45000.0}), "CANCELAR"},
        // A cancellation date nobody set means "not cancelled": a stamping
        // batch never cancels such a document.
        {"", 0, 3, 0, Variant(), "NADA_YA_ESTA_TIMBRADO"},
        {"", 0, 2, 0, Variant(), "TIMBRAR"},
        {"", 0, -1, 0, Variant(), "TIMBRAR"},
    };
    for (const auto& c : cases) {
        // This setting lives outside the document, so it must be in place before `SetAction` reads
        // it and is written anew for each case.
        Settings().gSoftwareType = c.softwareType;
        clsDocument d;
        d.Action = c.preset;
        d.CFDStatusID = c.status;
        d.CFDStatusCancelledID = c.cancelled;
        d.CancelledOn = c.cancelledOn;
        d.SetAction();
        EXPECT_EQ(d.Action, c.expected) << c.status << "/" << c.cancelled;
    }
    // Puts the shared setting back to 0, so that tests running later in the same thread do not
    // inherit a case's value.
    Settings().gSoftwareType = 0;
}

// Two texts belong to a type number: one for display and one as a keyword. Several numbers share a
// pair: 0, 5 and 83 are Factura, 9 and 13 Arrendamiento, 10 and 12 Donativo. Neighbours may
// differ, as 82 is Factura Global.
TEST(V32Record, DocumentKindNames) {
    struct {
        int32_t type;
        const char* name;
        // The keyword cannot be made from the name by changing case and blanks. The display name
        // "Recibo de Donativo" is singular, but its keyword ends in DONATIVOS, so both must be
        // listed.
        const char* keyword;
    } cases[] = {
        {0, "Factura", "FACTURA"},
        {5, "Factura", "FACTURA"},
        {83, "Factura", "FACTURA"},
        {6, "Nota de Crédito", "NOTA_DE_CREDITO"},
        {7, "Nota de Cargo", "NOTA_DE_CARGO"},
        {8, "Recibo de Honorarios", "RECIBO_DE_HONORARIOS"},
        {9, "Recibo de Arrendamiento", "RECIBO_DE_ARRENDAMIENTO"},
        {13, "Recibo de Arrendamiento", "RECIBO_DE_ARRENDAMIENTO"},
        {10, "Recibo de Donativo", "RECIBO_DE_DONATIVOS"},
        {12, "Recibo de Donativo", "RECIBO_DE_DONATIVOS"},
        {11, "Recibo de Nómina", "RECIBO_DE_NOMINA"},
        {31, "Cobro Cliente", "COBRO_CLIENTE"},
        {44, "Carta Porte", "CARTA_PORTE"},
        {82, "Factura Global", "FACTURA_GLOBAL"},
    };
    for (const auto& c : cases) {
        clsDocument d;
        d.DocumentType = c.type;
        EXPECT_EQ(d.DocumentTypeName(), c.name) << c.type;
        EXPECT_EQ(d.GetTipoDeComprobante(), c.keyword) << c.type;
    }
}

// `Value` looks a field up by name without regard to case and returns it in the field's own type.
// It also answers a few names that are not plain fields: the RFCs with their fallback, and two
// payroll sums.
TEST(V32Record, ValueByNameGivesTheFieldWithItsType) {
    auto ui = std::make_shared<ScriptedUserInterface>();
    ScopedUserInterface scope(ui);
    clsDocument d;
    d.Serial = "A";
    d.NoCertificado = "30001000000300023708";
    d.MostrarDireccionEntrega = -1;
    d.TotalesTipoDeCambioVenta = 17.5;
    // An amount kept as text must come back as the text "116.00", with its zeros, and not as the
    // number 116.
    d.TotalesTotal = "116.00";
    d.FormOfPaymentPartialities = true;
    // These four texts feed the sums. 1000.50 + 200 gives the number 1200.5, where joining the
    // texts would give "1000.50200". For the deductions, 150 plus an empty text gives 150, so
    // empty counts as zero.
    d.TotalPercepcionesGravado = "1000.50";
    d.TotalPercepcionesExento = "200";
    d.TotalDeduccionesGravado = "150";
    d.TotalDeduccionesExento = "";
    // The receiver's RFC is placed in the reader and not stored, so reading it by name must go
    // through the same fallback as the getter.
    d.XMLDocument()->RFCReceptor = "XAXX010101000";
    // The expected variant fixes the type as well as the value. `EmisorDomicilioFiscalLocalidad`
    // is a special case: the name is known, so no message appears, but its answer is Empty.
    struct {
        const char* name;
        Variant expected;
    } cases[] = {
        {"Serial", Variant("A")},
        {"serial", Variant("A")},
        {"SERIAL", Variant("A")},
        {"NOCERTIFICADO", Variant("30001000000300023708")},
        {"MostrarDireccionEntrega", Variant(int16_t{-1})},
        {"TotalesTipoDeCambioVenta", Variant(17.5)},
        {"TotalesTotal", Variant("116.00")},
        {"FormOfPaymentPartialities", Variant(true)},
        {"RFCReceptor", Variant("XAXX010101000")},
        {"EmisorDomicilioFiscalLocalidad", Variant()},
        // The sum of the two amounts, not the two texts run together.
        {"TotalPercepcionesGravadoExento", Variant(1200.5)},
        {"TotalDeducciones", Variant(150.0)},
    };
    for (const auto& c : cases) {
        const Variant v = d.Value(c.name);
        // The type is compared separately, so the test does not depend on how variant equality
        // treats a number and a text that look alike.
        EXPECT_EQ(v.Type(), c.expected.Type()) << c.name;
        EXPECT_EQ(v, c.expected) << c.name;
    }
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());

    // Names the list leaves out are shown as passed.
    for (const char* name : {"DocumentID", "", " Serial", "XML", "DocumentItems"}) {
        // Removes the message of the previous name, so that one call is counted per name.
        ui->ClearCalls();
        // An unknown name gives Empty without throwing, and the message box is what sets it apart
        // from a known name with no value. Names are not trimmed, so " Serial" is unknown although
        // "Serial" is not. `DocumentItems` is a collection of the document, yet it is unknown here
        // too.
        EXPECT_TRUE(d.Value(name).IsEmpty()) << name;
        auto calls = ui->CallsOf("MsgBox");
        ASSERT_EQ(calls.size(), 1u) << name;
        // The name appears between the quotes just as it was passed, which includes the leading
        // blank of " Serial" and nothing at all for the empty name.
        EXPECT_EQ(calls[0].text, std::string("Campo '") + name + "' no encontrado");
    }
}

// Every name the layout templates may give `Value`, with its field's value
// and type: a name dropped from the record's list, or answered from another
// field, shows here. Each field holds a value of its own.
TEST(V32Record, ValueAnswersEveryTemplateNameWithItsField) {
    // Installed before any lookup, because a name missing from the record's list shows itself
    // through a message box. The last check of the test depends on this recorder.
    auto ui = std::make_shared<ScriptedUserInterface>();
    ScopedUserInterface scope(ui);
    using D = clsDocument;
    // Pairs a template name with a pointer to the member that should answer it. The test writes
    // through the pointer and reads through the name, so a lookup wired to a neighbouring field is
    // found. A new text field offered to templates needs an entry here. The certificate number
    // appears under two spellings for the same member.
    const std::vector<std::pair<const char*, std::string D::*>> texts = {
        {"Cliente", &D::Cliente}, {"TipoDeComprobante", &D::TipoDeComprobante},
        {"RazonSocialEmisor", &D::RazonSocialEmisor}, {"Serial", &D::Serial}, {"Folio", &D::Folio},
        {"NumeroInterno", &D::NumeroInterno}, {"LugarExpedicion", &D::LugarExpedicion},
        {"NumCtaPago", &D::NumCtaPago}, {"EmisorDomicilioFiscalCalle", &D::EmisorDomicilioFiscalCalle},
        {"EmisorDomicilioFiscalNumeroExterior", &D::EmisorDomicilioFiscalNumeroExterior},
        {"EmisorDomicilioFiscalNumeroInterior", &D::EmisorDomicilioFiscalNumeroInterior},
        {"EmisorDomicilioFiscalColonia", &D::EmisorDomicilioFiscalColonia},
        {"EmisorDomicilioFiscalCodigoColonia", &D::EmisorDomicilioFiscalCodigoColonia},
        {"EmisorDomicilioFiscalMunicipio", &D::EmisorDomicilioFiscalMunicipio},
        {"EmisorDomicilioFiscalCodigoMunicipio", &D::EmisorDomicilioFiscalCodigoMunicipio},
        {"EmisorDomicilioFiscalEstado", &D::EmisorDomicilioFiscalEstado},
        {"EmisorDomicilioFiscalCodigoEstado", &D::EmisorDomicilioFiscalCodigoEstado},
        {"EmisorDomicilioFiscalPais", &D::EmisorDomicilioFiscalPais},
        {"EmisorDomicilioFiscalCodigoPais", &D::EmisorDomicilioFiscalCodigoPais},
        {"EmisorDomicilioFiscalCodigoPostal", &D::EmisorDomicilioFiscalCodigoPostal},
        {"EmisorDomicilioEmisionCalle", &D::EmisorDomicilioEmisionCalle},
        {"EmisorDomicilioEmisionNumeroExterior", &D::EmisorDomicilioEmisionNumeroExterior},
        {"EmisorDomicilioEmisionNumeroInterior", &D::EmisorDomicilioEmisionNumeroInterior},
        {"EmisorDomicilioEmisionColonia", &D::EmisorDomicilioEmisionColonia},
        {"EmisorDomicilioEmisionCodigoColonia", &D::EmisorDomicilioEmisionCodigoColonia},
        {"EmisorDomicilioEmisionMunicipio", &D::EmisorDomicilioEmisionMunicipio},
        {"EmisorDomicilioEmisionCodigoMunicipio", &D::EmisorDomicilioEmisionCodigoMunicipio},
        {"EmisorDomicilioEmisionEstado", &D::EmisorDomicilioEmisionEstado},
        {"EmisorDomicilioEmisionCodigoEstado", &D::EmisorDomicilioEmisionCodigoEstado},
        {"EmisorDomicilioEmisionPais", &D::EmisorDomicilioEmisionPais},
        {"EmisorDomicilioEmisionCodigoPais", &D::EmisorDomicilioEmisionCodigoPais},
        {"EmisorDomicilioEmisionCodigoPostal", &D::EmisorDomicilioEmisionCodigoPostal},
        {"EmisorRegimenFiscal", &D::EmisorRegimenFiscal}, {"CdgPaisReceptor", &D::CdgPaisReceptor},
        {"NombreReceptor", &D::NombreReceptor}, {"ReceptorDomicilioFiscalCalle", &D::ReceptorDomicilioFiscalCalle},
        {"ReceptorDomicilioFiscalNumeroExterior", &D::ReceptorDomicilioFiscalNumeroExterior},
        {"ReceptorDomicilioFiscalNumeroInterior", &D::ReceptorDomicilioFiscalNumeroInterior},
        {"ReceptorDomicilioFiscalColonia", &D::ReceptorDomicilioFiscalColonia},
        {"ReceptorDomicilioFiscalCodigoColonia", &D::ReceptorDomicilioFiscalCodigoColonia},
        {"ReceptorDomicilioFiscalMunicipio", &D::ReceptorDomicilioFiscalMunicipio},
        {"ReceptorDomicilioFiscalCodigoMunicipio", &D::ReceptorDomicilioFiscalCodigoMunicipio},
        {"ReceptorDomicilioFiscalEstado", &D::ReceptorDomicilioFiscalEstado},
        {"ReceptorDomicilioFiscalCodigoEstado", &D::ReceptorDomicilioFiscalCodigoEstado},
        {"ReceptorDomicilioFiscalPais", &D::ReceptorDomicilioFiscalPais},
        {"ReceptorDomicilioFiscalCodigoPais", &D::ReceptorDomicilioFiscalCodigoPais},
        {"ReceptorDomicilioFiscalCodigoPostal", &D::ReceptorDomicilioFiscalCodigoPostal},
        {"ReceptorDomicilioFiscalLocalidad", &D::ReceptorDomicilioFiscalLocalidad},
        {"TotalesMoneda", &D::TotalesMoneda}, {"TotalesSubTotalBruto", &D::TotalesSubTotalBruto},
        {"TotalesSubTotal", &D::TotalesSubTotal}, {"TotalesDescuentoMonto", &D::TotalesDescuentoMonto},
        {"TotalDescuentoServicio", &D::TotalDescuentoServicio}, {"TotalesTotal", &D::TotalesTotal},
        {"TotalesTotalEnLetra", &D::TotalesTotalEnLetra},
        {"TotalesTotalEnLetraWalmart", &D::TotalesTotalEnLetraWalmart},
        {"TotalesFormaDePago", &D::TotalesFormaDePago},
        {"ComprobanteExTextoDeCabecera", &D::ComprobanteExTextoDeCabecera}, {"Sucursal", &D::Sucursal},
        {"ComprobanteExVendedor", &D::ComprobanteExVendedor},
        {"ComprobanteExNumeroOrdenDeVenta", &D::ComprobanteExNumeroOrdenDeVenta},
        {"ComprobanteExTerminosDePago", &D::ComprobanteExTerminosDePago},
        {"ComprobanteExTextoDePie", &D::ComprobanteExTextoDePie},
        {"ComprobanteExEmailContacto1", &D::ComprobanteExEmailContacto1},
        {"ComprobanteExContactoDeCobranzaNombre", &D::ComprobanteExContactoDeCobranzaNombre},
        {"ComprobanteExContactoDeCobranzaEmail", &D::ComprobanteExContactoDeCobranzaEmail},
        {"ComprobanteExMetodoDePago", &D::ComprobanteExMetodoDePago},
        {"ComprobanteExSenderID", &D::ComprobanteExSenderID},
        {"ComprobanteExReceiverID", &D::ComprobanteExReceiverID},
        {"ComprobanteExFechaOrdenDeCompra", &D::ComprobanteExFechaOrdenDeCompra},
        {"ComprobanteExDivision", &D::ComprobanteExDivision},
        {"ComprobanteExNumeroDeProveedor", &D::ComprobanteExNumeroDeProveedor},
        {"ComprobanteExNumeroOrdenDeCompra", &D::ComprobanteExNumeroOrdenDeCompra},
        {"ComprobanteExLugarDeEntregaEntradaNumero", &D::ComprobanteExLugarDeEntregaEntradaNumero},
        {"ComprobanteExLugarDeEntregaRemisionNumero", &D::ComprobanteExLugarDeEntregaRemisionNumero},
        {"ComprobanteExEmailCobranza", &D::ComprobanteExEmailCobranza}, {"GLNExpedicion", &D::GLNExpedicion},
        {"ComprobanteExDatosDeEmbarqueLugarNombre", &D::ComprobanteExDatosDeEmbarqueLugarNombre},
        {"GLNPrincipal", &D::GLNPrincipal}, {"GLNEntrega", &D::GLNEntrega},
        {"ComprobanteExSubAddenda1", &D::ComprobanteExSubAddenda1},
        {"ComprobanteExDatosDeEmbarqueLugarCodigo", &D::ComprobanteExDatosDeEmbarqueLugarCodigo},
        {"ComprobanteExDatosDeEmbarqueLugarCodigo2", &D::ComprobanteExDatosDeEmbarqueLugarCodigo2},
        {"ComprobanteExDatosDeEmbarqueRemisionNumero", &D::ComprobanteExDatosDeEmbarqueRemisionNumero},
        {"ComprobanteExDatosDeEmbarqueRemisionFecha", &D::ComprobanteExDatosDeEmbarqueRemisionFecha},
        {"ComprobanteExDatosDeEmbarqueCita", &D::ComprobanteExDatosDeEmbarqueCita},
        {"ComprobanteExDatosDeEmbarqueFechaDeEntrega", &D::ComprobanteExDatosDeEmbarqueFechaDeEntrega},
        {"ComprobanteExSorianaTipoBulto", &D::ComprobanteExSorianaTipoBulto},
        {"ComprobanteExSorianaCantidadBultos", &D::ComprobanteExSorianaCantidadBultos},
        {"ComprobanteExDomicilioEmbarqueCalle", &D::ComprobanteExDomicilioEmbarqueCalle},
        {"ComprobanteExDomicilioEmbarqueNumeroExterior", &D::ComprobanteExDomicilioEmbarqueNumeroExterior},
        {"ComprobanteExDomicilioEmbarqueNumeroInterior", &D::ComprobanteExDomicilioEmbarqueNumeroInterior},
        {"ComprobanteExDomicilioEmbarqueColonia", &D::ComprobanteExDomicilioEmbarqueColonia},
        {"ComprobanteExDomicilioEmbarqueMunicipio", &D::ComprobanteExDomicilioEmbarqueMunicipio},
        {"ComprobanteExDomicilioEmbarqueEstado", &D::ComprobanteExDomicilioEmbarqueEstado},
        {"ComprobanteExDomicilioEmbarquePais", &D::ComprobanteExDomicilioEmbarquePais},
        {"ComprobanteExDomicilioEmbarqueCodigoPostal", &D::ComprobanteExDomicilioEmbarqueCodigoPostal},
        {"noCertificado", &D::NoCertificado}, {"NoCertificado", &D::NoCertificado},
        {"FechaExpedicion", &D::FechaExpedicion}, {"TipoDeComprobanteSAT", &D::TipoDeComprobanteSAT},
        {"AddendaPepsiCoIdSolicitudPago", &D::AddendaPepsiCoIdSolicitudPago},
        {"AddendaPepsiCoIdRecepcion", &D::AddendaPepsiCoIdRecepcion},
        {"AddendaPepsiCoReferencia", &D::AddendaPepsiCoReferencia},
        {"TotalImpuestosRetenidos", &D::TotalImpuestosRetenidos},
        {"TotalImpuestosTrasladados", &D::TotalImpuestosTrasladados}, {"MetodoDePago", &D::MetodoDePago},
        {"SubTotal", &D::SubTotal}, {"Descuento", &D::Descuento}, {"TipoDeCambio", &D::TipoDeCambio},
        {"Moneda", &D::Moneda}, {"Total", &D::Total}, {"ConceptoCantidad", &D::ConceptoCantidad},
        {"ConceptoUnidadDeMedida", &D::ConceptoUnidadDeMedida}, {"ConceptoCodigo", &D::ConceptoCodigo},
        {"ConceptoDescription", &D::ConceptoDescription}, {"TotalPercepciones", &D::TotalPercepciones},
        {"TotalIncapacidades", &D::TotalIncapacidades}, {"TotalHorasExtras", &D::TotalHorasExtras},
        {"EmisorRegistroPatronal", &D::EmisorRegistroPatronal}, {"ReceptorNumEmpleado", &D::ReceptorNumEmpleado},
        {"ReceptorCURP", &D::ReceptorCURP}, {"ReceptorTipoRegimen", &D::ReceptorTipoRegimen},
        {"ReceptorNumSeguridadSocial", &D::ReceptorNumSeguridadSocial}, {"FechaPago", &D::FechaPago},
        {"FechaInicial", &D::FechaInicial}, {"FechaFinal", &D::FechaFinal}, {"NumDiasPagados", &D::NumDiasPagados},
        {"Departamento", &D::Departamento}, {"CLABE", &D::CLABE}, {"Banco", &D::Banco},
        {"FechaIngreso", &D::FechaIngreso}, {"Antiguedad", &D::Antiguedad}, {"Puesto", &D::Puesto},
        {"TipoContrato", &D::TipoContrato}, {"TipoJornada", &D::TipoJornada},
        {"PeriodicidadPago", &D::PeriodicidadPago}, {"SalarioBaseCotApor", &D::SalarioBaseCotApor},
        {"RiesgoPuesto", &D::RiesgoPuesto}, {"SalarioDiarioIntegrado", &D::SalarioDiarioIntegrado},
        {"TotalPercepcionesGravado", &D::TotalPercepcionesGravado},
        {"TotalPercepcionesExento", &D::TotalPercepcionesExento},
        {"TotalDeduccionesGravado", &D::TotalDeduccionesGravado},
        {"TotalDeduccionesExento", &D::TotalDeduccionesExento}, {"Custom1", &D::Custom1}, {"Custom2", &D::Custom2},
        {"Custom3", &D::Custom3}, {"Custom4", &D::Custom4}, {"Custom5", &D::Custom5}, {"Custom6", &D::Custom6},
        {"Custom7", &D::Custom7}, {"Custom8", &D::Custom8}, {"Custom9", &D::Custom9}, {"Custom10", &D::Custom10},
    };
    // The same pairing for fields of type double. They stand apart because the pointer type
    // differs and because their answers must come back as numbers, not as text.
    const std::vector<std::pair<const char*, double D::*>> numbers = {
        {"TotalesTipoDeCambioVenta", &D::TotalesTipoDeCambioVenta},
        {"TotalesImpuestoIVABase0", &D::TotalesImpuestoIVABase0},
        {"TotalesImpuestoIVAMonto0", &D::TotalesImpuestoIVAMonto0},
        {"TotalesImpuestoIVABase11", &D::TotalesImpuestoIVABase11},
        {"TotalesImpuestoIVAMonto11", &D::TotalesImpuestoIVAMonto11},
        {"TotalesImpuestoIVABase16", &D::TotalesImpuestoIVABase16},
        {"TotalesImpuestoIVAMonto16", &D::TotalesImpuestoIVAMonto16},
        {"TotalesImpuestoIVARetenidoBase7_3", &D::TotalesImpuestoIVARetenidoBase7_3},
        {"TotalesImpuestoIVARetenidoMonto7_3", &D::TotalesImpuestoIVARetenidoMonto7_3},
        {"TotalesImpuestoIVARetenidoBase10_6", &D::TotalesImpuestoIVARetenidoBase10_6},
        {"TotalesImpuestoIVARetenidoMonto10_6", &D::TotalesImpuestoIVARetenidoMonto10_6},
        {"TotalesImpuestoIVARetenidoBase11", &D::TotalesImpuestoIVARetenidoBase11},
        {"TotalesImpuestoIVARetenidoMonto11", &D::TotalesImpuestoIVARetenidoMonto11},
        {"TotalesImpuestoIVARetenidoBase16", &D::TotalesImpuestoIVARetenidoBase16},
        {"TotalesImpuestoIVARetenidoMonto16", &D::TotalesImpuestoIVARetenidoMonto16},
        {"TotalesImpuestoIVARetenidoBase4", &D::TotalesImpuestoIVARetenidoBase4},
        {"TotalesImpuestoIVARetenidoMonto4", &D::TotalesImpuestoIVARetenidoMonto4},
        {"TotalesImpuestoIVARetenidoBase5", &D::TotalesImpuestoIVARetenidoBase5},
        {"TotalesImpuestoIVARetenidoMonto5", &D::TotalesImpuestoIVARetenidoMonto5},
        {"TotalesImpuestoIVARetenidoBase10", &D::TotalesImpuestoIVARetenidoBase10},
        {"TotalesImpuestoIVARetenidoMonto10", &D::TotalesImpuestoIVARetenidoMonto10},
        {"TotalesImpuestoISRRetenidoBase10", &D::TotalesImpuestoISRRetenidoBase10},
        {"TotalesImpuestoISRRetenidoMonto10", &D::TotalesImpuestoISRRetenidoMonto10},
        {"TotalesImpuestoISRRetenidoBase16", &D::TotalesImpuestoISRRetenidoBase16},
        {"TotalesImpuestoISRRetenidoMonto16", &D::TotalesImpuestoISRRetenidoMonto16},
        {"TotalesImpuestoIEPSBase", &D::TotalesImpuestoIEPSBase},
        {"TotalesImpuestoIEPSTasa", &D::TotalesImpuestoIEPSTasa},
        {"TotalesImpuestoIEPSMonto", &D::TotalesImpuestoIEPSMonto},
        {"TotalesImpuestoRetenidoLocalBase", &D::TotalesImpuestoRetenidoLocalBase},
        {"TotalesImpuestoRetenidoLocalTasa", &D::TotalesImpuestoRetenidoLocalTasa},
        {"TotalesImpuestoRetenidoLocalMonto", &D::TotalesImpuestoRetenidoLocalMonto},
        {"TotalesImpuestoTrasladoLocalBase", &D::TotalesImpuestoTrasladoLocalBase},
        {"TotalesImpuestoTrasladoLocalTasa", &D::TotalesImpuestoTrasladoLocalTasa},
        {"TotalesImpuestoTrasladoLocalMonto", &D::TotalesImpuestoTrasladoLocalMonto},
        {"TotalTrasladosFederales", &D::TotalTrasladosFederales}, {"TotalIVATrasladado", &D::TotalIVATrasladado},
        {"TotalIEPSTrasladado", &D::TotalIEPSTrasladado},
        {"TotalImpuestoRetenidoLocal", &D::TotalImpuestoRetenidoLocal},
        {"TotalImpuestoTrasladoLocal", &D::TotalImpuestoTrasladoLocal},
        {"TotalRetencionesFederales", &D::TotalRetencionesFederales}, {"TotalISRRetenido", &D::TotalISRRetenido},
        {"TotalIVARetenido", &D::TotalIVARetenido},
    };
    // The 16-bit fields. They must keep that width in the variant, so the expected values are cast
    // to `int16_t` further down; a plain int would give another variant type.
    const std::vector<std::pair<const char*, int16_t D::*>> smallNumbers = {
        {"EmisorDomicilioFiscal", &D::EmisorDomicilioFiscal},
        {"FormOfPaymentPartialityNbr", &D::FormOfPaymentPartialityNbr},
        {"FormOfPaymentPartialityTotal", &D::FormOfPaymentPartialityTotal},
        {"MostrarDireccionEntrega", &D::MostrarDireccionEntrega}, {"CantidadCuentas", &D::CantidadCuentas},
        {"CountImpuestosTrasladados", &D::CountImpuestosTrasladados},
    };
    // Texts of their own where a value counts: one certificate number under
    // two names, and the payroll amounts the two sums read.
    const std::map<std::string, std::string> fixedTexts = {
        {"noCertificado", "30001000000300023708"}, {"NoCertificado", "30001000000300023708"},
        {"TotalPercepcionesGravado", "1000.50"},   {"TotalPercepcionesExento", "200"},
        {"TotalDeduccionesGravado", "150"},        {"TotalDeduccionesExento", "25.5"},
    };
    // Gives the text for entry i: the fixed one if the name has it, otherwise "valor " and the
    // index, so `Cliente` at index 0 holds "valor 0". Both the filling and the checking call it,
    // which keeps the two in step. Without the fixed text, the two certificate names would write
    // different values into one member, and the first would fail its check.
    auto textOf = [&](std::size_t i) {
        const auto fixed = fixedTexts.find(texts[i].first);
        return fixed != fixedTexts.end() ? fixed->second : "valor " + std::to_string(i);
    };
    clsDocument d;
    // All fields are written before any is read. If two names were wired to one field, at least
    // one of them would then show a value that belongs to the other.
    for (std::size_t i = 0; i < texts.size(); ++i) d.*texts[i].second = textOf(i);
    // Numbers run 1000.25, 1001.25 and so on. A quarter is exact in binary, so the comparison
    // needs no tolerance, and the fraction would expose a field cut down to an integer.
    for (std::size_t i = 0; i < numbers.size(); ++i) d.*numbers[i].second = 1000.25 + static_cast<double>(i);
    // Counts down from -1 to -6 for the six entries, so these values differ from one another and
    // from the positive doubles above.
    for (std::size_t i = 0; i < smallNumbers.size(); ++i) d.*smallNumbers[i].second = static_cast<int16_t>(-1 - i);
    d.FormOfPaymentPartialities = true;
    // The RFCs are stored through their setters and have no entry in the tables, since reading
    // them involves the fallback and not a bare member.
    d.SetRFCEmisor("EKU9003173C9");
    d.SetRFCReceptor("XAXX010101000");

    // Compares type and value for one name and reports the name on failure, which is needed to
    // find the culprit among so many entries.
    auto expect = [&](const char* name, const Variant& expected) {
        const Variant v = d.Value(name);
        EXPECT_EQ(v.Type(), expected.Type()) << name;
        EXPECT_EQ(v, expected) << name;
    };
    // The payroll amounts are checked here as texts, for example "1000.50", although the sums
    // further down read the same fields as numbers.
    for (std::size_t i = 0; i < texts.size(); ++i) expect(texts[i].first, Variant(textOf(i)));
    for (std::size_t i = 0; i < numbers.size(); ++i) expect(numbers[i].first, Variant(1000.25 + static_cast<double>(i)));
    for (std::size_t i = 0; i < smallNumbers.size(); ++i)
        expect(smallNumbers[i].first, Variant(static_cast<int16_t>(-1 - i)));
    // The remaining names have no table: a lone boolean, the two RFCs, the name that answers Empty
    // and the two sums.
    expect("FormOfPaymentPartialities", Variant(true));
    expect("RFCEmisor", Variant("EKU9003173C9"));
    expect("RFCReceptor", Variant("XAXX010101000"));
    expect("EmisorDomicilioFiscalLocalidad", Variant());
    // Worked from the fixed texts: 1000.50 + 200 = 1200.5 for the perceptions, and 150 + 25.5 =
    // 175.5 for the deductions. Both come back as doubles.
    expect("TotalPercepcionesGravadoExento", Variant(1200.5));
    expect("TotalDeducciones", Variant(175.5));
    // A single unknown name among those read would have left a message here, even where its Empty
    // answer matched the expected one, as it would for `EmisorDomicilioFiscalLocalidad`.
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
}

// Goes through the same record by late binding: the object is created from a class name, and its
// members are reached by text with a call kind of Let, Get, Set or Method.
TEST(V32Record, CreatedAndCalledByName) {
    // Makes the component classes known by name, so it has to run before the first `CreateObject`.
    RegisterComponentClasses();
    ObjectRef doc = CreateObject("Fiscora.clsDocument");
    // Type 6 is written as a 32-bit integer, the type of the field. The two method calls below
    // then answer with the pair that the table of kind names lists for 6.
    InvokeByName(doc, "DocumentType", vbcall::Let, {Variant(int32_t{6})});
    InvokeByName(doc, "RFCEmisor", vbcall::Let, {Variant("EKU9003173C9")});
    InvokeByName(doc, "TotalesSubTotal", vbcall::Let, {Variant("100.00")});
    EXPECT_EQ(InvokeByName(doc, "GetTipoDeComprobante", vbcall::Method), Variant("NOTA_DE_CREDITO"));
    EXPECT_EQ(InvokeByName(doc, "DocumentTypeName", vbcall::Method), Variant("Nota de Crédito"));
    // Member names are matched without regard to case, as in `Value`, so "rfcemisor" finds what
    // was written as "RFCEmisor".
    EXPECT_EQ(InvokeByName(doc, "rfcemisor", vbcall::Get), Variant("EKU9003173C9"));
    // One lookup by name inside another: the outer call finds the method `Value`, which in turn
    // finds the field. The text "100.00" passes through both without becoming a number.
    EXPECT_EQ(InvokeByName(doc, "Value", vbcall::Method, {Variant("TotalesSubTotal")}), Variant("100.00"));
    Variant items = InvokeByName(doc, "DocumentItems", vbcall::Get);
    ASSERT_TRUE(items.IsObject());
    // The variant carries a general object reference; the cast shows that the object behind it is
    // the real collection class.
    EXPECT_TRUE(std::dynamic_pointer_cast<clsDocumentItems>(items.AsObject()));
    // Setting the lines to a collection of another class must raise an error. If it were accepted,
    // later code would treat bank accounts as document lines.
    EXPECT_THROW(InvokeByName(doc, "DocumentItems", vbcall::Set, {Variant(ObjectRef(std::make_shared<clsBankAccounts>()))}),
                 ComError);

    ObjectRef reader = CreateObject("Fiscora.XMLDocument");
    // A new reader has no currency yet. MXN is filled in while reading an XML, not when the object
    // is created.
    EXPECT_EQ(InvokeByName(reader, "Moneda", vbcall::Get), Variant(""));
    // Hands the document a reader made outside it, in place of the one it would create when first
    // asked.
    InvokeByName(doc, "XMLDocument", vbcall::Set, {Variant(reader)});
    // Written after the reader was attached. The document sees the change because it holds that
    // same object and not a copy, and because no receiver RFC was stored on the document itself,
    // so the getter falls back to the reader.
    InvokeByName(reader, "RFCReceptor", vbcall::Let, {Variant("XAXX010101000")});
    EXPECT_EQ(InvokeByName(doc, "RFCReceptor", vbcall::Get), Variant("XAXX010101000"));
}

} // namespace
} // namespace fiscora::test
