// The 4.0 document record: objects created on first use, field access by
// name, document-kind keywords and the choice of writer.
#include "tests/v40/V40Fixture.h"

#include "model/clsPagos20.h"
#include "platform/runtime/UserInterface.h"

namespace fiscora::test {
namespace {

TEST(V40aRecord, ObjectFieldsAreCreatedOnFirstReadAndKept) {
    clsDocument40 d;
    auto items = d.DocumentItems();
    ASSERT_TRUE(items);
    EXPECT_EQ(items->Count(), 0);
    // A second read has to return the same object, otherwise lines added through one read would be
    // missing from the next.
    EXPECT_EQ(d.DocumentItems(), items);
    auto privateItems = d.GetclsDocumentItems40();
    ASSERT_TRUE(privateItems);
    // The two getters lead to separate collections, and lines added to one do not show in the
    // other.
    EXPECT_NE(privateItems, items);
    EXPECT_EQ(d.GetclsDocumentItems40(), privateItems);
    EXPECT_EQ(d.ImpuestosTrasladados(), d.ImpuestosTrasladados());
    EXPECT_NE(d.ImpuestosTrasladados(), d.ImpuestosRetenidos());
    EXPECT_TRUE(d.CfdiRelacionados());
    EXPECT_TRUE(d.Pagos());
    EXPECT_TRUE(d.DocumentItemsRetention());
    EXPECT_TRUE(d.ComplementRetentionItems());
    // Storing null discards the collection, and the next read creates a new one instead of
    // returning null. The variable items still holds the old object, so the new one cannot reuse
    // its address.
    d.SetDocumentItems(nullptr);
    auto fresh = d.DocumentItems();
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, items);
    EXPECT_TRUE(d.CancelledOn.IsEmpty());
}

TEST(V40aRecord, ValueByName) {
    auto ui = std::make_shared<ScriptedUserInterface>();
    // The scripted interface has to be active before the failed lookup below, so that its message
    // is recorded.
    ScopedUserInterface scope(ui);
    clsDocument40 d;
    d.Serie = "B";
    d.SubTotal = 12.5;
    d.CFDIExportacion = "01";
    d.Receptor_UsoCFDI = "G03";
    // Field names are matched without regard to case.
    EXPECT_EQ(d.Value("serie"), Variant("B"));
    EXPECT_EQ(d.Value("SERIE"), Variant("B"));
    EXPECT_EQ(d.Value("SubTotal"), Variant(12.5));
    EXPECT_EQ(d.Value("CFDIExportacion"), Variant("01"));
    EXPECT_EQ(d.Value("receptor_usocfdi"), Variant("G03"));
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
    // An unknown name gives an empty Variant and exactly one message. The check above shows that
    // known names cause none.
    EXPECT_TRUE(d.Value("Key").IsEmpty());
    auto calls = ui->CallsOf("MsgBox");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "Campo 'Key' no encontrado");
}

TEST(V40aRecord, DocumentKindKeywords) {
    struct {
        int32_t type;
        const char* keyword;
    } cases[] = {{0, "FACTURA"},
                 {5, "FACTURA"},
                 {1000, "FACTURA"},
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
    // One record serves all rows, so the keyword has to follow the current DocumentType and may
    // not be remembered from an earlier call.
    clsDocument40 d;
    for (const auto& c : cases) {
        d.DocumentType = c.type;
        EXPECT_EQ(d.GetTipoDeComprobante(), c.keyword) << c.type;
    }
}

TEST(V40aRecord, AttributesDropCrLfAndBlankValues) {
    auto d = NewInvoice();
    // The line break is removed without leaving a blank, so the two words run together.
    d->Emisor_Nombre = "ESCUELA\r\nKEMPER";
    // A value made only of blanks drops the attribute, but " A " keeps its outer blanks: values
    // are tested for being blank, not trimmed.
    d->Confirmacion = "   ";
    d->Serie = " A ";
    ItemSpec s;
    s.objetoImp = "01";
    AddItem(*d, s);
    const std::string xml = d->GetXMLCFDI40();
    EXPECT_NE(xml.find("Nombre=\"ESCUELAKEMPER\""), std::string::npos) << xml;
    EXPECT_EQ(xml.find("Confirmacion"), std::string::npos);
    EXPECT_NE(xml.find("Serie=\" A \""), std::string::npos);
}

TEST(V40aRecord, PaymentTypeGoesToThePlainWriter) {
    auto d = NewInvoice();
    // Type 31 has a payment keyword, yet GetXML writes the ordinary voucher with an empty
    // complement and no pago20 element.
    d->DocumentType = 31;
    ItemSpec s;
    s.objetoImp = "01";
    AddItem(*d, s);
    const std::string xml = d->GetXML();
    EXPECT_NE(xml.find("<cfdi:Complemento/>"), std::string::npos);
    EXPECT_EQ(xml.find("pago20"), std::string::npos);
}

} // namespace
} // namespace fiscora::test
