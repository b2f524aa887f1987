// Mandatory items of an invoice's addenda or complement definition.
#include "tests/gate/GateFixture.h"

namespace fiscora::test {
namespace {

using D = clsDocument40;

// Definition 50 starts with seven mandatory items, each with a value, so an untouched invoice
// gives an empty message. A test then empties one source and reads which name is reported. Items 1
// to 5 are captured values; 6 and 7 point to data that exists elsewhere.
class GateAddendaTest : public GateTest {
protected:
    // The base set-up must run first: it creates the host rows, such as document 100 and products
    // 1 and 2, that the rows below refer to.
    void SetUp() override {
        GateTest::SetUp();
        Sql("INSERT INTO engAddendaDefinicion (AddendaDefinicionID, NombreModelo, TipoModeloID, XML, Activado) VALUES "
            "(50, 'Addenda cadena', 1, '<a/>', 1)");
        Sql("INSERT INTO docDocumentItem (DocumentItemID, DocumentID, ProductID, ProductKey, Description, Quantity, "
            "UnitPrice, Total) VALUES (501, 100, 1, 'P-001', 'Tornillo', 1, 100, 100), "
            "(502, 100, 2, 'P-002', 'Tuerca', 1, 50, 50)");
        // Captured items of every scope, each with its value.
        Item(1, "Proveedor", 1);
        // The last argument is the scope, and it decides whose ID the value is stored under: 1 is
        // customer 10, 5 is company 1, 2 is document 100, 3 is a product and 4 is a document line.
        Item(2, "Sucursal", 5);
        Item(3, "OrdenCompra", 2);
        Item(4, "CodigoBarras", 3);
        Item(5, "Posicion", 4);
        Value(1, 10, "PRV-1");
        Value(2, 1, "SUC-1");
        Value(3, 100, "OC-77");
        Value(4, 1, "750100");
        Value(4, 2, "750200");
        Value(5, 501, "10");
        Value(5, 502, "20");
        // Existing fields: a stored query by document, a view column.
        Sql("INSERT INTO engAddendaFieldRef (FieldRefKey, SQL) VALUES "
            "('RefFolio', 'SELECT Folio FROM docDocument WHERE DocumentID={DocumentID}')");
        // RefFolio has a row in engAddendaFieldRef, so its value comes from that query.
        // Descripcion has none and is looked up as a column of the view vwCFDAddendas.
        Existing(6, "RefFolio");
        Existing(7, "Descripcion");
    }

    void Item(int id, const std::string& name, int scope) {
        Sql("INSERT INTO engAddendaDefinicionItem (AddendaDefinicionItemID, AddendaDefinicionID, Referencia, "
            "ModuleTypeID, NombreCampo, CampoObligatorio) VALUES (" +
            std::to_string(id) + ", 50, '" + name + "', " + std::to_string(scope) + ", '" + name + "', 1)");
    }
    // Fills CampoExistente and leaves ModuleTypeID out, the reverse of Item: such a field has no
    // scope and needs no row in orgAddendaValor.
    void Existing(int id, const std::string& field) {
        Sql("INSERT INTO engAddendaDefinicionItem (AddendaDefinicionItemID, AddendaDefinicionID, Referencia, "
            "CampoExistente, CampoObligatorio) VALUES (" +
            std::to_string(id) + ", 50, '" + field + "', '" + field + "', 1)");
    }
    void Value(int item, int object, const std::string& value) {
        Sql("INSERT INTO orgAddendaValor (AddendaDefinicionItemID, ID, Valor) VALUES (" + std::to_string(item) + ", " +
            std::to_string(object) + ", '" + value + "')");
    }
    // Empties the value but keeps its row, because RestoreValue only updates and would have
    // nothing to write to if the row were gone.
    void ClearValue(int item, int object) {
        Sql("UPDATE orgAddendaValor SET Valor = NULL WHERE AddendaDefinicionItemID = " + std::to_string(item) +
            " AND ID = " + std::to_string(object));
    }
    void RestoreValue(int item, int object, const std::string& value) {
        Sql("UPDATE orgAddendaValor SET Valor = '" + value + "' WHERE AddendaDefinicionItemID = " +
            std::to_string(item) + " AND ID = " + std::to_string(object));
    }

    // Builds only the document in memory. The rows are shared by the whole test, so what a case
    // changes in them must be mended by that case.
    DocRef Invoice() {
        auto d = ValidInvoice();
        d->AddendaDefinicionID = 50;
        return d;
    }
};

constexpr const char* kPrefix = "Addenda y complemento, campos sin llenar: ";

TEST_F(GateAddendaTest, EveryMissingItemIsReportedUnderItsName) {
    // The functions take no document, unlike those of GateCase, because what they break lies in
    // the tables. The list is the part of the message after kPrefix.
    struct Case {
        const char* name;
        std::function<void()> breakIt;
        std::string list;
        std::function<void()> mendIt;
    };
    // Spaces and line ends count, since the whole message is compared. Captured names are joined
    // with a comma and have no line end; existing fields come after them and end in a carriage
    // return and line feed. With items 3 and 7 empty the list is "OrdenCompra, Descripcion\r\n".
    // The last case writes 'x' over both descriptions, so a case added after it will not find the
    // original texts.
    const std::vector<Case> cases = {
        {"customer", [this] { ClearValue(1, 10); }, "Proveedor", [this] { RestoreValue(1, 10, "PRV-1"); }},
        {"issuing company", [this] { ClearValue(2, 1); }, "Sucursal", [this] { RestoreValue(2, 1, "SUC-1"); }},
        {"document", [this] { ClearValue(3, 100); }, "OrdenCompra", [this] { RestoreValue(3, 100, "OC-77"); }},
        {"second product", [this] { ClearValue(4, 2); }, "CodigoBarras", [this] { RestoreValue(4, 2, "750200"); }},
        {"first line", [this] { ClearValue(5, 501); }, "Posicion", [this] { RestoreValue(5, 501, "10"); }},
        {"two captured items", [this] { ClearValue(1, 10), ClearValue(3, 100); }, "Proveedor, OrdenCompra",
         [this] { RestoreValue(1, 10, "PRV-1"), RestoreValue(3, 100, "OC-77"); }},
        {"field reference by document", [this] { Sql("UPDATE docDocument SET Folio = '' WHERE DocumentID = 100"); },
         "  RefFolio\r\n", [this] { Sql("UPDATE docDocument SET Folio = '1001' WHERE DocumentID = 100"); }},
        {"view column empty in one row",
         [this] { Sql("UPDATE docDocumentItem SET Description = '' WHERE DocumentItemID = 502"); }, "Descripcion\r\n",
         [this] { Sql("UPDATE docDocumentItem SET Description = 'Tuerca' WHERE DocumentItemID = 502"); }},
        {"captured before existing", [this] { ClearValue(3, 100), Sql("UPDATE docDocumentItem SET Description = NULL"); },
         "OrdenCompra, Descripcion\r\n",
         [this] { RestoreValue(3, 100, "OC-77"), Sql("UPDATE docDocumentItem SET Description = 'x'"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = Invoice();
        // Fails here, before anything is broken, if an earlier case did not mend its rows.
        ASSERT_EQ(d->CheckAddendaMandatoryFieldsOK(), "");
        c.breakIt();
        EXPECT_EQ(d->CheckAddendaMandatoryFieldsOK(), kPrefix + c.list);
        c.mendIt();
        // The same document is checked a third time, so the check must read the tables afresh on
        // each call.
        EXPECT_EQ(d->CheckAddendaMandatoryFieldsOK(), "");
    }
}

TEST_F(GateAddendaTest, FieldReferencesAndViewColumns) {
    // A per-line query runs once per line with that line's ids until one has no value.
    Sql("INSERT INTO engAddendaFieldRef (FieldRefKey, SQL) VALUES ('RefClave', "
        "'SELECT ProductKey FROM docDocumentItem WHERE DocumentItemID={DocumentItemID} AND ProductID={productid}')");
    Existing(8, "RefClave");
    auto d = Invoice();
    EXPECT_EQ(d->CheckAddendaMandatoryFieldsOK(), "");
    Sql("UPDATE docDocumentItem SET ProductKey = NULL WHERE DocumentItemID = 502");
    EXPECT_EQ(d->CheckAddendaMandatoryFieldsOK(), std::string(kPrefix) + "RefClave\r\n");
    Sql("DELETE FROM engAddendaDefinicionItem WHERE AddendaDefinicionItemID = 8");

    // A column the view lacks; a reference without a query and one whose
    // placeholder is written in another case are never reported.
    Existing(9, "NoExiste");
    // The RefOtra query selects NULL, so a run that counted its result would report the field. The
    // expected message names only NoExiste, which shows that neither reference is counted.
    Sql("INSERT INTO engAddendaFieldRef (FieldRefKey, SQL) VALUES ('RefVacia', ''), "
        "('RefOtra', 'SELECT NULL FROM docDocument WHERE DocumentID={documentid}')");
    Existing(10, "RefVacia");
    Existing(11, "RefOtra");
    EXPECT_EQ(d->CheckAddendaMandatoryFieldsOK(),
              std::string(kPrefix) + "NoExiste no ha sido definido en la consulta 'vwCFDAddendas'\r\n");
}

TEST_F(GateAddendaTest, OnlyInvoicesOfACustomerAreExamined) {
    // Leaves one item missing on purpose. An empty message for type 6 then means that the document
    // was not examined, not that its items were filled.
    ClearValue(3, 100);
    auto d = Invoice();
    d->DocumentType = 6;
    EXPECT_EQ(d->CheckAddendaMandatoryFieldsOK(), "");

    d = Invoice();
    d->Receptor_RFC = "";
    EXPECT_EQ(d->CheckAddendaMandatoryFieldsOK(), "El RFC no existe.");

    d = Invoice();
    // No stored document has this number, so no customer can be found, and the check ends with its
    // own message instead of a list of items.
    d->DocumentID = 999;
    EXPECT_EQ(d->CheckAddendaMandatoryFieldsOK(), "No hay empresa asociada al documento");

    // Without a definition of its own the document takes its module's default.
    Sql("UPDATE engDRLGridProperties SET DefaultAddendaID = 50");
    // The update covers the modules already present, and the insert adds module 7 only if it is
    // absent, so the default holds whichever rows the base fixture brings.
    Sql("INSERT INTO engDRLGridProperties (ModuleID, DefaultComplementoID, DefaultAddendaID) "
        "SELECT 7, 0, 50 WHERE NOT EXISTS (SELECT 1 FROM engDRLGridProperties WHERE ModuleID = 7)");
    d = Invoice();
    d->AddendaDefinicionID = 0;
    EXPECT_EQ(d->CheckAddendaMandatoryFieldsOK(), std::string(kPrefix) + "OrdenCompra");
    // The check writes the definition it found into the document: the 0 set above has become 50.
    EXPECT_EQ(d->AddendaDefinicionID, 50);
    EXPECT_EQ(d->businessEntityID, 10);
}

// A query the database refuses cannot tell which items are missing: the
// invoice stops with a message instead of going on to be sealed.
TEST_F(GateAddendaTest, AnErrorWhileCheckingStopsTheInvoice) {
    // The captured values can no longer be read, so the check meets a database error instead of an
    // empty value.
    Sql("DROP TABLE orgAddendaValor");
    const std::string message = Invoice()->CheckAddendaMandatoryFieldsOK();
    EXPECT_EQ(message.rfind("No se pudo completar la revisión de los campos obligatorios", 0), 0u) << message;
    // Must stop the test when the count is wrong, because the next line reads the first element.
    ASSERT_EQ(ui->CallsOf("MsgBox").size(), 1u);
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].title, "WarnAddendaMandatoryFieldsNotOK");
}

} // namespace
} // namespace fiscora::test
