// The mandatory fields of a 3.3 invoice's addenda or complement definition:
// only the definition assigned to the customer counts.
#include "tests/v33/V33GateFixture.h"

namespace fiscora::test {
namespace {

using D33 = clsDocument33;

// Every list of missing fields starts with this. Other outcomes, such as a missing RFC, are
// expected without it.
constexpr const char* kGate33AddendaPrefix = "Addenda y complemento, campos sin llenar: ";

// The set-up gives definition 50 a value for each mandatory field that can be looked up, so the
// check starts at "". The tests then empty values or swap the definition, and the returned list
// shows which fields were read.
class V33GateAddendaTest : public V33GateTest {
protected:
    void SetUp() override {
        V33GateTest::SetUp();
        Sql("INSERT INTO engAddendaDefinicion (AddendaDefinicionID, NombreModelo, TipoModeloID, XML, Activado) VALUES "
            "(50, 'Addenda cadena', 1, '<a/>', 1), (51, 'Default del modulo', 1, '<b/>', 1)");
        Sql("UPDATE orgCustomer SET AddendaDefinicionID = 50 WHERE BusinessEntityID = 10");
        // Two lines with different products let a case empty the second one alone, which shows
        // that the check goes past the first product and the first line.
        Sql("INSERT INTO docDocumentItem (DocumentItemID, DocumentID, ProductID, ProductKey, Description, Quantity, "
            "UnitPrice, Total) VALUES (501, 100, 1, 'P-001', 'Tornillo', 1, 100, 100), "
            "(502, 100, 2, 'P-002', 'Tuerca', 1, 50, 50)");
        // The last argument is the scope and decides what the ID of a value refers to: 1 the
        // customer, 5 the issuing company, 2 the document, 3 a product and 4 a line.
        Captured33(1, 50, "Proveedor", 1);
        Captured33(2, 50, "Sucursal", 5);
        Captured33(3, 50, "OrdenCompra", 2);
        Captured33(4, 50, "CodigoBarras", 3);
        Captured33(5, 50, "Posicion", 4);
        Captured33(6, 50, "Vehiculo", 6);  // a scope with nothing to look up: not missing
        // The second argument is an ID within the field's scope, so the same number can mean
        // different things: 1 is the company for item 2 and a product for item 4.
        Value33(1, 10, "PRV-1");
        Value33(2, 1, "SUC-1");
        Value33(3, 100, "OC-77");
        Value33(4, 1, "750100");
        Value33(4, 2, "750200");
        Value33(5, 501, "10");
        Value33(5, 502, "20");
        // The {DocumentID} mark is filled in when the check runs, so for this document the query
        // looks up the Folio of document 100.
        Sql("INSERT INTO engAddendaFieldRef (FieldRefKey, SQL) VALUES "
            "('RefFolio', 'SELECT Folio FROM docDocument WHERE DocumentID={DocumentID}')");
        // RefFolio is a key in engAddendaFieldRef and is resolved by its query. Descripcion has no
        // such key and is read as a column of vwCFDAddendas.
        Existing33(7, 50, "RefFolio");
        Existing33(8, 50, "Descripcion");
        // The module's default has a mandatory field without value: never read in 3.3.
        Captured33(9, 51, "SoloDefault", 2);
        Sql("INSERT INTO engDRLGridProperties (ModuleID, DefaultComplementoID, DefaultAddendaID) VALUES (7, 51, 51)");
    }

    // The name is pasted into the SQL as it is, so it must not contain a single quote; Existing33
    // is the helper that accepts one.
    void Captured33(int id, int definition, const std::string& name, int scope) {
        Sql("INSERT INTO engAddendaDefinicionItem (AddendaDefinicionItemID, AddendaDefinicionID, Referencia, "
            "ModuleTypeID, NombreCampo, CampoObligatorio) VALUES (" +
            std::to_string(id) + ", " + std::to_string(definition) + ", '" + name + "', " + std::to_string(scope) +
            ", '" + name + "', 1)");
    }
    // Quotes are doubled for the SQL literal, so Ref'X is sent as Ref''X and stored as Ref'X. No
    // scope is written, since the value comes from a query or a view column.
    void Existing33(int id, int definition, const std::string& field) {
        std::string quoted;
        for (char c : field) {
            quoted += c;
            if (c == '\'') quoted += '\'';
        }
        Sql("INSERT INTO engAddendaDefinicionItem (AddendaDefinicionItemID, AddendaDefinicionID, Referencia, "
            "CampoExistente, CampoObligatorio) VALUES (" +
            std::to_string(id) + ", " + std::to_string(definition) + ", 'R', '" + quoted + "', 1)");
    }
    void Value33(int item, int object, const std::string& value) {
        Sql("INSERT INTO orgAddendaValor (AddendaDefinicionItemID, ID, Valor) VALUES (" + std::to_string(item) + ", " +
            std::to_string(object) + ", '" + value + "')");
    }
    // A null pointer stores SQL NULL and "" stores an empty text; both have to count as missing.
    // It updates an existing row, so the pair must have been added with Value33 before.
    void SetValue33(int item, int object, const char* value) {
        Sql("UPDATE orgAddendaValor SET Valor = " + (value ? "'" + std::string(value) + "'" : std::string("NULL")) +
            " WHERE AddendaDefinicionItemID = " + std::to_string(item) + " AND ID = " + std::to_string(object));
    }
};

TEST_F(V33GateAddendaTest, EveryMissingFieldIsListed) {
    struct Case {
        const char* name;
        std::function<void()> breakIt;
        std::string list;
        std::function<void()> mendIt;
    };
    // The expected list is compared exactly, separators included: typed fields are joined with a
    // comma and a space, while entries for existing fields end in a line break.
    const std::vector<Case> cases = {
        {"customer", [this] { SetValue33(1, 10, nullptr); }, "Proveedor", [this] { SetValue33(1, 10, "PRV-1"); }},
        {"issuing company", [this] { SetValue33(2, 1, ""); }, "Sucursal", [this] { SetValue33(2, 1, "SUC-1"); }},
        {"document", [this] { SetValue33(3, 100, nullptr); }, "OrdenCompra", [this] { SetValue33(3, 100, "OC-77"); }},
        {"second product", [this] { SetValue33(4, 2, nullptr); }, "CodigoBarras",
         [this] { SetValue33(4, 2, "750200"); }},
        {"second line", [this] { SetValue33(5, 502, nullptr); }, "Posicion", [this] { SetValue33(5, 502, "20"); }},
        {"two typed fields", [this] { SetValue33(1, 10, nullptr), SetValue33(3, 100, nullptr); },
         "Proveedor, OrdenCompra", [this] { SetValue33(1, 10, "PRV-1"), SetValue33(3, 100, "OC-77"); }},
        {"reference by document without a value",
         [this] { Sql("UPDATE docDocument SET Folio = '' WHERE DocumentID = 100"); }, "  RefFolio\r\n",
         [this] { Sql("UPDATE docDocument SET Folio = '1001' WHERE DocumentID = 100"); }},
        {"view column empty in one row",
         [this] { Sql("UPDATE docDocumentItem SET Description = '' WHERE DocumentItemID = 502"); }, "Descripcion\r\n",
         [this] { Sql("UPDATE docDocumentItem SET Description = 'Tuerca' WHERE DocumentItemID = 502"); }},
        {"a column the view lacks", [this] { Existing33(10, 50, "NoExiste"); },
         "NoExiste no ha sido definido en la consulta 'vwCFDAddendas'\r\n",
         [this] { Sql("DELETE FROM engAddendaDefinicionItem WHERE AddendaDefinicionItemID = 10"); }},
        // A key with a quote is data: looked up quoted, reported as a column the view lacks.
        {"a key with a quote", [this] { Existing33(11, 50, "Ref'X"); },
         "Ref'X no ha sido definido en la consulta 'vwCFDAddendas'\r\n",
         [this] { Sql("DELETE FROM engAddendaDefinicionItem WHERE AddendaDefinicionItemID = 11"); }},
    };
    // The check must be empty before the break and again after the mend, so a case that fails to
    // restore its data shows up at once and does not blur the next one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = ValidInvoice33();
        ASSERT_EQ(d->CheckAddendaMandatoryFieldsOK(), "");
        c.breakIt();
        EXPECT_EQ(d->CheckAddendaMandatoryFieldsOK(), kGate33AddendaPrefix + c.list);
        c.mendIt();
        EXPECT_EQ(d->CheckAddendaMandatoryFieldsOK(), "");
    }
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
}

TEST_F(V33GateAddendaTest, OnlyInvoicesAndOnlyTheCustomersDefinition) {
    // OrdenCompra is left empty so that an invoice would be reported. The empty result for the
    // types below then comes from the document type and not from complete data.
    SetValue33(3, 100, nullptr);
    for (int32_t type : {6, 31, 44, 82}) {
        auto d = ValidInvoice33();
        d->DocumentType = type;
        EXPECT_EQ(d->CheckAddendaMandatoryFieldsOK(), "") << type;
    }
    auto d = ValidInvoice33();
    // The order value is still missing here, so getting the RFC message shows that this check
    // comes before the list of fields.
    d->Receptor_RFC = "";
    EXPECT_EQ(d->CheckAddendaMandatoryFieldsOK(), "El RFC no existe.");
    d = ValidInvoice33();
    d->DocumentID = 999;
    EXPECT_EQ(d->CheckAddendaMandatoryFieldsOK(), "No hay empresa asociada al documento");

    // The customer's row without a definition: the module's default is not taken.
    SetValue33(3, 100, "OC-77");
    Sql("UPDATE orgCustomer SET AddendaDefinicionID = 0 WHERE BusinessEntityID = 10");
    d = ValidInvoice33();
    // Clearing the ID makes the check find the customer through the document's row, which the
    // final assertion confirms with 10. Definition 51 on the document has an unfilled mandatory
    // field, so reading it would give a list instead of "".
    d->businessEntityID = 0;
    d->AddendaDefinicionID = 51;
    EXPECT_EQ(d->CheckAddendaMandatoryFieldsOK(), "");
    EXPECT_EQ(d->businessEntityID, 10);
}

// A check that raised stops the invoice after one box titled
// "WarnAddendaMandatoryFieldsNotOK", never "" as if nothing were missing.
TEST_F(V33GateAddendaTest, AnErrorWhileCheckingStopsTheInvoice) {
    // The table does not exist, so resolving RefFolio raises an error in the middle of the check.
    Sql("UPDATE engAddendaFieldRef SET SQL = 'SELECT Nada FROM TablaQueNoExiste WHERE DocumentID={DocumentID}'");
    const std::string message = ValidInvoice33()->CheckAddendaMandatoryFieldsOK();
    // Just the beginning is fixed; the rest is the text of the database error.
    EXPECT_EQ(message.rfind("No se pudo completar la revisión de los campos obligatorios de la addenda y complemento: ",
                            0),
              0u)
        << message;
    ASSERT_EQ(ui->CallsOf("MsgBox").size(), 1u);
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].title, "WarnAddendaMandatoryFieldsNotOK");
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].icon, vbInformation);
}

} // namespace
} // namespace fiscora::test
