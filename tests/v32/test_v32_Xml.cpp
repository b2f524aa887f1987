// GetXML, GetXMLCustom and GetXMLStandard: the template's choice, its
// reading (markers, leading text, declared encoding), an empty template, and
// values that must stay data.
#include "tests/v32/V32Fixture.h"

#include "platform/runtime/Files.h"

#include <filesystem>

namespace fiscora::test {
namespace {

// Runs a filled 3.2 document through GetXML, GetXMLCustom and GetXMLStandard and compares the text
// that comes back. SetUp ties customer 10 to addenda definition 40, so a test chooses the model by
// changing that row's XMLModelo with Model before it calls GetXML. WriteModel puts a test's own
// files into the shared resources folder and notes them in written_, from which TearDown deletes
// them. The base SetUp has to run first, because the inserts need its database.
class V32XmlTest : public V32HostTest {
protected:
    void SetUp() override {
        V32HostTest::SetUp();
        Sql("INSERT INTO engAddendaDefinicion (AddendaDefinicionID, NombreModelo, TipoModeloID) VALUES (40, 'M', 1)");
        Sql("UPDATE orgCustomer SET AddendaDefinicionID = 40 WHERE BusinessEntityID = 10");
    }
    void TearDown() override {
        for (const auto& f : written_) std::filesystem::remove(ResourcesDir() / f);
        V32HostTest::TearDown();
    }
    void Model(const std::string& name) {
        Sql("UPDATE engAddendaDefinicion SET XMLModelo = '" + name + "' WHERE AddendaDefinicionID = 40");
    }
    void WriteModel(const std::string& name, const std::string& bytes) {
        WriteFileBytes(ResourcesDir() / name, bytes);
        written_.push_back(name);
    }
    static void FillMinimal(clsDocument& d) {
        FillParties32(d);
        d.DocumentType = 5;
        AddLine32(d, 1, "PIEZA", "P-1", "Producto", 100);
        d.TotalesSubTotalBruto = "100.00";
        d.TotalesTotal = "100.00";
    }
    std::vector<std::string> written_;
};

// The two names with a folder part end in the name of a model that exists, yet they give the plain
// empty addenda, just as a missing file and an empty name do. The path is not followed, and none
// of these fallbacks shows a message box.
TEST_F(V32XmlTest, TemplateChoice) {
    struct Case {
        const char* name;
        int32_t type;
        const char* model;
        const char* expect;
    } cases[] = {
        {"payroll takes its template even with a customer model", 11, "XMLSAT.Modelo.Demo.xml", "<nomina:Nomina"},
        {"customer model present", 5, "XMLSAT.Modelo.Demo.xml", "<demo:AddendaDemo"},
        {"customer model missing", 5, "NoExiste.xml", "<cfdi:Addenda/>"},
        {"model with a folder part", 5, "../resources/XMLSAT.Modelo.Demo.xml", "<cfdi:Addenda/>"},
        {"model with a backslash", 5, "sub\\XMLSAT.Modelo.Demo.xml", "<cfdi:Addenda/>"},
        {"no model", 5, "", "<cfdi:Addenda/>"},
    };
    for (const auto& c : cases) {
        Model(c.model);
        clsDocument d;
        FillMinimal(d);
        // Set after FillMinimal, which puts 5 here. A payroll document also ends with
        // businessEntityID 0, so each case starts from a fresh document.
        d.DocumentType = c.type;
        d.xmlns = "xmlns:demo=\"http://www.fiscora.example/addenda/demo\"";
        const std::string xml = d.GetXML();
        EXPECT_NE(xml.find(c.expect), std::string::npos) << c.name << "\n" << xml;
        EXPECT_EQ(d.businessEntityID, c.type == 11 ? 0 : 10) << c.name;
    }
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
}

// The first literal is split after \xBF because the b and a of the next word are hex digits and
// would be read into the escape.
TEST_F(V32XmlTest, MarkersLeadingTextAndDeclaredEncoding) {
    // A byte-order mark and text before the first "<" are dropped; the markers
    // take the document's texts; lines are joined without breaks.
    WriteModel("Marcas.xml",
               "\xEF\xBB\xBF" "basura<a xmlns:c=\"urn:c\" [xmlns]\r\n s=\"x [xsi]\" n=\"[NombreReceptor]\"/>");
    // A model in ISO-8859-1 keeps its literal accents.
    WriteModel("Latin1.xml", std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a t=\"Se\xF1" "or\"/>"));
    clsDocument d;
    FillMinimal(d);
    d.xmlns = "xmlns:d=\"urn:d\"";
    d.xsi = "urn:d d.xsd";
    Model("Marcas.xml");
    EXPECT_EQ(d.GetXML(), "<a xmlns:c=\"urn:c\" xmlns:d=\"urn:d\" s=\"x urn:d d.xsd\" n=\"MUNICIPIO DE CUAUTITLAN IZCALLI\"/>\r\n");
    d.xmlns.clear();
    d.xsi.clear();
    // With both texts empty, the blanks on either side of [xmlns] come out as one, while the blank
    // in "x " belongs to the value and stays.
    EXPECT_EQ(d.GetXML(), "<a xmlns:c=\"urn:c\" s=\"x \" n=\"MUNICIPIO DE CUAUTITLAN IZCALLI\"/>\r\n");
    Model("Latin1.xml");
    // The file holds ñ as the single byte F1, so this matches only if the declared encoding is
    // used to convert it.
    EXPECT_NE(d.GetXML().find("t=\"Señor\""), std::string::npos) << d.XML;
}

TEST_F(V32XmlTest, EmptyTemplateGivesTheMessageAndNoXml) {
    WriteModel("Vacio.xml", "");
    Model("Vacio.xml");
    clsDocument d;
    FillMinimal(d);
    // Old text, so that the check below shows a failed call clearing XML as well.
    d.XML = "anterior";
    EXPECT_EQ(d.GetXML(), "");
    EXPECT_EQ(d.XML, "");
    auto calls = ui->CallsOf("MsgBox");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "No se pudo cargar el XML modelo para generar el CFDI");
    EXPECT_EQ(calls[0].title, "CFDI");
}

TEST_F(V32XmlTest, ReceiverNameStaysData) {
    clsDocument d;
    FillMinimal(d);
    d.NombreReceptor = "A&B <S.A.>";
    // Written raw, the quote would end the attribute and the rest would become an element of its
    // own.
    d.RazonSocialEmisor = "X\"><cfdi:Inyectado/><y z=\"";
    const std::string xml = d.GetXML();
    EXPECT_NE(xml.find("nombre=\"A&amp;B &lt;S.A.&gt;\""), std::string::npos) << xml;
    EXPECT_EQ(xml.find("<cfdi:Inyectado"), std::string::npos) << xml;
    EXPECT_TRUE(IsValid32(xml));
}

TEST_F(V32XmlTest, CustomAndMarketplaceTemplates) {
    clsDocument d;
    FillMinimal(d);
    d.xmlns = "xmlns:d=\"urn:d\"";
    const std::string custom = d.GetXMLCustom();
    EXPECT_NE(custom.find("<cfdi:Comprobante"), std::string::npos);
    EXPECT_EQ(custom.find("urn:d"), std::string::npos);
    const std::string standard = d.GetXMLStandard();
    EXPECT_NE(standard.find("<cfdi:Comprobante"), std::string::npos);
    EXPECT_EQ(standard.find("<cfdi:Complemento/>"), std::string::npos);
    EXPECT_EQ(d.XML, "");

    TempDir empty;
    const std::string component = ComponentFolder();
    SetComponentFolder(empty.path().string());
    EXPECT_EQ(d.GetXMLCustom(), "");
    EXPECT_EQ(d.GetXMLStandard(), "");
    SetComponentFolder(component);
}

} // namespace
} // namespace fiscora::test
