// The customer's complement put into a 3.2 voucher, and the mandatory fields
// of the customer's definition, on the reference host.
#include "tests/v32/V32Fixture.h"

#include <functional>

namespace fiscora::test {
namespace {

// Checks two clsDocument calls against database rows: ObtieneComplemento, which puts the
// customer's complement into the voucher text, and CheckAddendaMandatoryFieldsOK, which names
// required fields left without a value. Both tests walk a table of cases; each pass deletes the
// rows of the pass before, writes its own, builds a fresh clsDocument and compares the result.
// Customer 10 ties it together: its AddendaDefinicionID points to definition 60 or 70, so those
// rows must exist before the call.
constexpr const char* kComplementVoucher =
    "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" version=\"3.2\">"
    "<cfdi:Emisor rfc=\"EKU9003173C9\"/>%COMPLEMENT%</cfdi:Comprobante>";

std::string VoucherWith(const std::string& complement) {
    std::string text = kComplementVoucher;
    // 12 is the length of the marker with both percent signs. The marker must stay in the
    // constant, since replace throws std::out_of_range when find returns npos.
    return text.replace(text.find("%COMPLEMENT%"), 12, complement);
}

class V32ComplementsTest : public V32HostTest {
protected:
    // Stores xml as definition 60 and links customer 10 to it. The text goes between single
    // quotes, so it must hold no apostrophe, and the fixed id means the earlier row has to be
    // deleted first.
    void Definition(const std::string& xml) {
        Sql("INSERT INTO engAddendaDefinicion (AddendaDefinicionID, NombreModelo, TipoModeloID, XML, Activado) "
            "VALUES (60, 'Complemento', 2, '" + xml + "', 1)");
        Sql("UPDATE orgCustomer SET AddendaDefinicionID = 60 WHERE BusinessEntityID = 10");
    }
    static void Document(clsDocument& d, const std::string& xml) {
        d.DocumentID = 100;
        d.businessEntityID = 10;
        d.DocumentType = 5;
        d.SetRFCReceptor("MCI7306249Y1");
        d.XML = xml;
    }
};

TEST_F(V32ComplementsTest, ComplementInsertion) {
    const std::string extra = "<x:extra xmlns:x=\"urn:x\" a=\"1\"/>";
    struct Case {
        const char* name;
        const char* definition;  // nullptr: the customer has none
        std::string xml;
        bool ok;
        std::string expectedXml;  // "" : not checked
        const char* message;      // the box shown, "" none
        const char* error;        // RespuestaError
    } cases[] = {
        {"no definition", nullptr, "<cfdi:Comprobante  xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\"><cfdi:Complemento/></cfdi:Comprobante>",
         true, "<cfdi:Comprobante  xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\"><cfdi:Complemento/></cfdi:Comprobante>", "", ""},
        {"empty Complemento", "<x:extra xmlns:x=\"urn:x\" a=\"1\"/>", VoucherWith("<cfdi:Complemento/>"), true,
         VoucherWith("<cfdi:Complemento>" + extra + "</cfdi:Complemento>") + "\r\n", "", ""},
        {"Complemento with content", "<x:extra xmlns:x=\"urn:x\" a=\"1\"/>",
         VoucherWith("<cfdi:Complemento><y:local xmlns:y=\"urn:y\"/></cfdi:Complemento>"), true,
         VoucherWith("<cfdi:Complemento><y:local xmlns:y=\"urn:y\"/>" + extra + "</cfdi:Complemento>") + "\r\n", "", ""},
        {"no Complemento element", "<x:extra xmlns:x=\"urn:x\" a=\"1\"/>", VoucherWith(""), false, VoucherWith(""),
         "Elemento 'Complemento' no definido en XML base", "Elemento 'Complemento' no definido en XML base"},
        {"a complement that breaks the XML", "<x:extra xmlns:x=\"urn:x\">", VoucherWith("<cfdi:Complemento/>"), false,
         "", "Hubo un problema al integrar el complemento en el XML",
         "Hubo un problema al integrar el complemento en el XML"},
        {"XML that does not parse", "<x:extra xmlns:x=\"urn:x\" a=\"1\"/>", "<cfdi:Comprobante", false,
         "<cfdi:Comprobante", "", "Error al momento de cargar el XML (Anexo 20)"},
    };
    for (const auto& c : cases) {
        Sql("DELETE FROM engAddendaDefinicion");
        // Without a WHERE, so no customer keeps a link. The first case then expects its XML back
        // untouched, even the two blanks after the root name that parsing and rewriting would
        // lose.
        Sql("UPDATE orgCustomer SET AddendaDefinicionID = 0");
        if (c.definition) Definition(c.definition);
        ui->ClearCalls();
        clsDocument d;
        Document(d, c.xml);
        EXPECT_EQ(d.ObtieneComplemento(), c.ok) << c.name;
        // Compared in every case, so the empty expectedXml of the broken complement requires d.XML
        // to be empty after that failure, while the other two failures must keep the input text.
        EXPECT_EQ(d.XML, c.expectedXml) << c.name;
        EXPECT_EQ(d.RespuestaError, c.error) << c.name;
        EXPECT_EQ(d.CFDStatusID, c.ok ? 0 : -1) << c.name;
        auto calls = ui->CallsOf("MsgBox");
        if (std::string(c.message).empty()) {
            EXPECT_TRUE(calls.empty()) << c.name;
        } else {
            ASSERT_EQ(calls.size(), 1u) << c.name;
            EXPECT_EQ(calls[0].text, c.message);
            EXPECT_EQ(calls[0].title, "Generación de Comprobante");
        }
    }
}

// The members are public because the case lambdas take a V32MandatoryFieldsTest reference, and the
// class that TEST_F derives from it may not reach protected members through such a reference.
class V32MandatoryFieldsTest : public V32ComplementsTest {
public:
    // Runs once, before the loop, so definition 70, the customer's link and the two lines serve
    // all cases; the loop deletes only fields, values and queries.
    void SetUp() override {
        V32ComplementsTest::SetUp();
        Sql("INSERT INTO engAddendaDefinicion (AddendaDefinicionID, NombreModelo, TipoModeloID, XML, Activado) "
            "VALUES (70, 'Addenda', 1, '<a/>', 1)");
        Sql("UPDATE orgCustomer SET AddendaDefinicionID = 70 WHERE BusinessEntityID = 10");
        Sql("INSERT INTO docDocumentItem (DocumentItemID, DocumentID, ProductID, ProductKey, Description, Quantity, "
            "UnitPrice, Total) VALUES (501, 100, 1, 'P-001', 'Tornillo', 1, 100, 100), "
            "(502, 100, 2, 'P-002', 'Tuerca', 1, 50, 50)");
    }
    // Adds a required field; name is what the message reports. scope decides which id its value
    // hangs on, as the first case shows: 1 uses customer 10, 5 uses 1, 2 uses document 100, 3 a
    // product, 4 a line.
    void Item(int id, const std::string& name, int scope) {
        Sql("INSERT INTO engAddendaDefinicionItem (AddendaDefinicionItemID, AddendaDefinicionID, Referencia, "
            "ModuleTypeID, NombreCampo, CampoObligatorio) VALUES (" + std::to_string(id) + ", 70, '" + name + "', " +
            std::to_string(scope) + ", '" + name + "', 1)");
    }
    // Adds a required field without a scope. Its value does not come from orgAddendaValor: field
    // is either a key of engAddendaFieldRef, whose query supplies it, or a column of
    // vwCFDAddendas.
    void Existing(int id, const std::string& field) {
        Sql("INSERT INTO engAddendaDefinicionItem (AddendaDefinicionItemID, AddendaDefinicionID, Referencia, "
            "CampoExistente, CampoObligatorio) VALUES (" + std::to_string(id) + ", 70, 'x', '" + field + "', 1)");
    }
    void Value(int item, int object, const std::string& value) {
        Sql("INSERT INTO orgAddendaValor (AddendaDefinicionItemID, ID, Valor) VALUES (" + std::to_string(item) + ", " +
            std::to_string(object) + ", '" + value + "')");
    }
};

constexpr const char* kMissing = "Addenda y complemento, campos sin llenar: ";

TEST_F(V32MandatoryFieldsTest, Cases) {
    struct Case {
        const char* name;
        std::function<void(V32MandatoryFieldsTest&)> setUp;
        // Runs after Document has set the defaults, so it can override them; nullptr gives an
        // empty std::function, which the loop skips.
        std::function<void(clsDocument&)> change;
        std::string expected;
    } cases[] = {
        {"everything captured",
         [](V32MandatoryFieldsTest& t) {
             t.Item(1, "Proveedor", 1), t.Value(1, 10, "PRV");
             t.Item(2, "Sucursal", 5), t.Value(2, 1, "SUC");
             t.Item(3, "Orden", 2), t.Value(3, 100, "OC");
             t.Item(4, "Codigo", 3), t.Value(4, 1, "A"), t.Value(4, 2, "B");
             t.Item(5, "Posicion", 4), t.Value(5, 501, "1"), t.Value(5, 502, "2");
         },
         nullptr, ""},
        {"each scope missing once",
         [](V32MandatoryFieldsTest& t) {
             t.Item(1, "Proveedor", 1);
             t.Item(2, "Sucursal", 5);
             t.Item(3, "Orden", 2);
             // Product 1 has a value and product 2 has none: one gap is enough to report Codigo,
             // and it is named once.
             t.Item(4, "Codigo", 3), t.Value(4, 1, "A");
             t.Item(5, "Posicion", 4), t.Value(5, 501, "1");
         },
         nullptr, std::string(kMissing) + "Proveedor, Sucursal, Orden, Codigo, Posicion"},
        {"another scope after a missing field is not judged by it",
         [](V32MandatoryFieldsTest& t) {
             t.Item(1, "Proveedor", 1);
             // Has no value either, yet only Proveedor is expected: the gap found for one field
             // must not carry over to the next.
             t.Item(2, "Vehiculo", 6);
         },
         nullptr, std::string(kMissing) + "Proveedor"},
        {"computed field and view columns",
         [](V32MandatoryFieldsTest& t) {
             t.Sql("INSERT INTO engAddendaFieldRef (FieldRefKey, SQL) VALUES "
                   "('RefNada', 'SELECT NULL FROM docDocument WHERE DocumentID={DocumentID}'), "
                   "('RefFolio', 'SELECT Folio FROM docDocument WHERE DocumentID={DocumentID}')");
             // Of these five, RefFolio and Descripcion pass, RefNada (a query giving NULL) and
             // Serie are reported as unfilled, and NoExiste, which the view lacks, gets a sentence
             // of its own.
             t.Existing(6, "RefFolio");
             t.Existing(7, "RefNada");
             t.Existing(8, "Descripcion");
             t.Existing(9, "Serie");
             t.Existing(10, "NoExiste");
         },
         nullptr,
         std::string(kMissing) + "  RefNada\r\n, Serie\r\nNoExiste no ha sido definido en la consulta 'vwCFDAddendas'\r\n"},
        {"an error is no pass",
         [](V32MandatoryFieldsTest& t) {
             t.Sql("INSERT INTO engAddendaFieldRef (FieldRefKey, SQL) VALUES "
                   "('RefMala', 'SELECT Folio FROM docDocument WHERE DocumentID={DocumentID} AND X={BusinessEntityID}')");
             t.Existing(6, "RefMala");
         },
         nullptr, "No se pudo completar la revisión de los campos obligatorios de la addenda y complemento"},
        {"a credit note is not checked", [](V32MandatoryFieldsTest& t) { t.Item(1, "Proveedor", 1); },
         [](clsDocument& d) { d.DocumentType = 6; }, ""},
        {"no receiver RFC anywhere", [](V32MandatoryFieldsTest&) {}, [](clsDocument& d) { d.SetRFCReceptor(""); },
         "El RFC no existe."},
        // A ready XML handed over for stamping names its receiver only in the XML.
        {"receiver RFC from the read XML", [](V32MandatoryFieldsTest& t) { t.Item(1, "Proveedor", 1); },
         [](clsDocument& d) {
             d.SetRFCReceptor("");
             d.XMLDocument()->RFCReceptor = "MCI7306249Y1";
         },
         std::string(kMissing) + "Proveedor"},
    };
    for (const auto& c : cases) {
        Sql("DELETE FROM engAddendaDefinicionItem");
        Sql("DELETE FROM orgAddendaValor");
        Sql("DELETE FROM engAddendaFieldRef");
        c.setUp(*this);
        clsDocument d;
        Document(d, "");
        // Document has just set 10; clearing it makes the check find the customer by the
        // receiver's RFC, which the last expectation confirms.
        d.businessEntityID = 0;
        if (c.change) c.change(d);
        const std::string result = d.CheckAddendaMandatoryFieldsOK();
        if (c.expected.rfind("No se pudo completar", 0) == 0)
            EXPECT_EQ(result.rfind(c.expected, 0), 0u) << c.name << ": " << result;
        else
            EXPECT_EQ(result, c.expected) << c.name;
        // Left out for the credit note, which is not checked, and when no RFC is known after the
        // call, as there is no customer to find.
        if (d.DocumentType == 5 && !d.RFC.empty()) {
            EXPECT_EQ(d.businessEntityID, 10) << c.name;
        }
    }
}

} // namespace
} // namespace fiscora::test
