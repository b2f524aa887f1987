// The 3.2 document record: objects created on first read, the RFC fallback to
// the read XML, the choice of action, the document-kind names, field access
// by name and the classes created by name.
#include "tests/v32/V32Fixture.h"

#include "core/ThreadSettings.h"
#include "entry/ComponentClasses.h"
#include "model/clsBankAccounts.h"
#include "model/clsDeduccionesDocumentItems.h"
#include "model/clsDocumentDiscounts.h"
#include "model/clsDocumentItems.h"
#include "model/clsHorasExtrasDocumentItems.h"
#include "model/clsIncapacidadesDocumentItems.h"
#include "model/clsPercepcionesDocumentItems.h"
#include "platform/runtime/CallByName.h"

namespace fiscora::test {
namespace {

TEST(V32Record, CollectionsAreCreatedOnFirstReadAndKept) {
    clsDocument d;
    auto items = d.DocumentItems();
    ASSERT_TRUE(items);
    EXPECT_EQ(d.DocumentItems(), items);
    d.SetDocumentItems(nullptr);
    auto fresh = d.DocumentItems();
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, items);
    EXPECT_EQ(fresh->Count(), 0);
    EXPECT_EQ(d.DocumentDiscounts(), d.DocumentDiscounts());
    EXPECT_EQ(d.BankAccounts(), d.BankAccounts());
    EXPECT_EQ(d.PercepcionesDocumentItems(), d.PercepcionesDocumentItems());
    EXPECT_EQ(d.DeduccionesDocumentItems(), d.DeduccionesDocumentItems());
    EXPECT_EQ(d.IncapacidadesDocumentItems(), d.IncapacidadesDocumentItems());
    EXPECT_EQ(d.HorasExtrasDocumentItems(), d.HorasExtrasDocumentItems());
    EXPECT_TRUE(d.CancelledOn.IsEmpty());
}

// The payment loader adds to the document's tax collections without setting them.
TEST(V32Record, TaxCollectionsReadOnANewDocumentAreKept) {
    clsDocument d;
    d.ImpuestosTrasladados()->Add("IDNew")->SetTaxName("IVA");
    d.ImpuestosRetenidos()->Add("IDNew")->SetTaxName("ISR");
    EXPECT_EQ(d.ImpuestosTrasladados()->Count(), 1);
    EXPECT_EQ(d.ImpuestosRetenidos()->Count(), 1);
    EXPECT_NE(d.ImpuestosTrasladados(), d.ImpuestosRetenidos());
}

TEST(V32Record, RfcFallsBackToTheReadXmlWhileNothingIsStored) {
    clsDocument d;
    EXPECT_EQ(d.RFCEmisor(), "");
    auto reader = d.XMLDocument();
    ASSERT_TRUE(reader);
    EXPECT_EQ(d.XMLDocument(), reader);
    reader->RFCEmisor = "EKU9003173C9";
    reader->RFCReceptor = "XAXX010101000";
    EXPECT_EQ(d.RFCEmisor(), "EKU9003173C9");
    EXPECT_EQ(d.RFCReceptor(), "XAXX010101000");
    d.SetRFCReceptor("MCI7306249Y1");
    EXPECT_EQ(d.RFCReceptor(), "MCI7306249Y1");
    EXPECT_EQ(d.StoredRFCEmisor(), "");
    d.SetRFCReceptor("");
    EXPECT_EQ(d.RFCReceptor(), "XAXX010101000");
    EXPECT_EQ(d.StoredRFCReceptor(), "");
}

TEST(V32Record, SetActionChoosesOnlyWhileEmpty) {
    struct Case {
        const char* preset;
        int16_t softwareType;
        int16_t status;
        int16_t cancelled;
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
        Settings().gSoftwareType = c.softwareType;
        clsDocument d;
        d.Action = c.preset;
        d.CFDStatusID = c.status;
        d.CFDStatusCancelledID = c.cancelled;
        d.CancelledOn = c.cancelledOn;
        d.SetAction();
        EXPECT_EQ(d.Action, c.expected) << c.status << "/" << c.cancelled;
    }
    Settings().gSoftwareType = 0;
}

TEST(V32Record, DocumentKindNames) {
    struct {
        int32_t type;
        const char* name;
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

TEST(V32Record, ValueByNameGivesTheFieldWithItsType) {
    auto ui = std::make_shared<ScriptedUserInterface>();
    ScopedUserInterface scope(ui);
    clsDocument d;
    d.Serial = "A";
    d.NoCertificado = "30001000000300023708";
    d.MostrarDireccionEntrega = -1;
    d.TotalesTipoDeCambioVenta = 17.5;
    d.TotalesTotal = "116.00";
    d.FormOfPaymentPartialities = true;
    d.TotalPercepcionesGravado = "1000.50";
    d.TotalPercepcionesExento = "200";
    d.TotalDeduccionesGravado = "150";
    d.TotalDeduccionesExento = "";
    d.XMLDocument()->RFCReceptor = "XAXX010101000";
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
        EXPECT_EQ(v.Type(), c.expected.Type()) << c.name;
        EXPECT_EQ(v, c.expected) << c.name;
    }
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());

    // Names the list leaves out are shown as passed.
    for (const char* name : {"DocumentID", "", " Serial", "XML", "DocumentItems"}) {
        ui->ClearCalls();
        EXPECT_TRUE(d.Value(name).IsEmpty()) << name;
        auto calls = ui->CallsOf("MsgBox");
        ASSERT_EQ(calls.size(), 1u) << name;
        EXPECT_EQ(calls[0].text, std::string("Campo '") + name + "' no encontrado");
    }
}

TEST(V32Record, CreatedAndCalledByName) {
    RegisterComponentClasses();
    ObjectRef doc = CreateObject("Fiscora.clsDocument");
    InvokeByName(doc, "DocumentType", vbcall::Let, {Variant(int32_t{6})});
    InvokeByName(doc, "RFCEmisor", vbcall::Let, {Variant("EKU9003173C9")});
    InvokeByName(doc, "TotalesSubTotal", vbcall::Let, {Variant("100.00")});
    EXPECT_EQ(InvokeByName(doc, "GetTipoDeComprobante", vbcall::Method), Variant("NOTA_DE_CREDITO"));
    EXPECT_EQ(InvokeByName(doc, "DocumentTypeName", vbcall::Method), Variant("Nota de Crédito"));
    EXPECT_EQ(InvokeByName(doc, "rfcemisor", vbcall::Get), Variant("EKU9003173C9"));
    EXPECT_EQ(InvokeByName(doc, "Value", vbcall::Method, {Variant("TotalesSubTotal")}), Variant("100.00"));
    Variant items = InvokeByName(doc, "DocumentItems", vbcall::Get);
    ASSERT_TRUE(items.IsObject());
    EXPECT_TRUE(std::dynamic_pointer_cast<clsDocumentItems>(items.AsObject()));
    EXPECT_THROW(InvokeByName(doc, "DocumentItems", vbcall::Set, {Variant(ObjectRef(std::make_shared<clsBankAccounts>()))}),
                 ComError);

    ObjectRef reader = CreateObject("Fiscora.XMLDocument");
    EXPECT_EQ(InvokeByName(reader, "Moneda", vbcall::Get), Variant(""));
    InvokeByName(doc, "XMLDocument", vbcall::Set, {Variant(reader)});
    InvokeByName(reader, "RFCReceptor", vbcall::Let, {Variant("XAXX010101000")});
    EXPECT_EQ(InvokeByName(doc, "RFCReceptor", vbcall::Get), Variant("XAXX010101000"));
}

} // namespace
} // namespace fiscora::test
