// One template line: references and their scopes, tags, field keys, the
// formatting of looked-up values and the clean-up of the line.
#include "tests/addenda/AddendaFixture.h"

#include "addenda/AddendaDefinitions.h"
#include "core/common/BatchLookups.h"
#include "core/common/clsModWrapper.h"
#include "platform/runtime/ComError.h"
#include "tests/support/TestSupport.h"

#include <optional>

namespace fiscora::test {

class AddendaLines : public AddendaTest {
protected:
    void SetUp() override {
        AddendaTest::SetUp();
        Define(1, 1, "Lineas sueltas", "");
    }
    // Resolves one line against definition `definition` for document 100.
    std::string Resolve(std::string line, int16_t kind = 1, int32_t definition = 1, int32_t item = 0) {
        auto a = engineFor(kind, definition);
        a->DocumentItemID = item;
        std::string err;
        return a->ResolveTemplateLine(line, err);
    }
    std::shared_ptr<clsAddenda> engineFor(int16_t kind, int32_t definition) {
        if (!current || current->TipoModeloID != kind) {
            current = NewEngine(kind);
            int32_t def = definition;
            std::string none, err;
            current->GetComplementoConcepto(def, none, err);  // selects the definition
        }
        return current;
    }
    std::shared_ptr<clsAddenda> current;
};

TEST_F(AddendaLines, ReferencesByScope) {
    Item(11, 1, "Cliente", 1);
    Value(11, 10, "GLN-10");
    Item(12, 1, "Pedido", 2);
    Value(12, 100, "PO 1");
    Item(13, 1, "Producto", 3);
    Item(14, 1, "Linea", 4);
    Value(14, 1002, "L2");
    Item(15, 1, "Emisor", 5);
    Value(15, 1, "GLN-1");
    struct Case { const char* line; const char* expected; };
    const Case cases[] = {
        {"<C id=\"[Cliente]\"/>", "<C id=\"GLN-10\"/>"},
        {"<D p=\"[Pedido]\" q=\"[#Pedido]\" r=\"[Pedido]\"/>", "<D p=\"PO 1\" q=\"PO 1\" r=\"PO 1\"/>"},
        {"<E g=\"[Emisor]\"/>", "<E g=\"GLN-1\"/>"},
        {"<L n=\"[Linea]\"/>", "<L n=\"L2\"/>"},
        {"<P c=\"[Producto]\"/>", "<P c=\"\"/>"},           // no value for product 0
        {"<U x=\"[NoDefinida]\"/>", "<U x=\"[NoDefinida]\"/>"},  // neither tag nor item: left as written
    };
    for (const auto& c : cases) EXPECT_EQ(Resolve(c.line, 1, 1, 1002), c.expected) << c.line;
}

TEST_F(AddendaLines, HashMarksAndLiteralHash) {
    Item(12, 1, "Pedido", 2);
    Value(12, 100, "7");
    // "#" inside the brackets is ignored by the look-up; elsewhere it disappears; "Ç" writes "#".
    EXPECT_EQ(Resolve("<D p=\"#[#Pedido]\" n=\"Ç1\"/>"), "<D p=\"7\" n=\"#1\"/>");
}

TEST_F(AddendaLines, CharacterReferencesOfEscapedValuesKeepTheirHash) {
    // "Ñ" is escaped as "&#209;": the "#" of that reference is not a mark.
    Item(12, 1, "Nombre", 2);
    Value(12, 100, "PE\xC3\x91" "A #5");
    FieldRef("NombreCliente", "SELECT 'NU\xC3\x91" "EZ' ");
    FieldRef("Vacio", "SELECT Comments FROM docDocument WHERE DocumentID = {DOCUMENTID}");
    // The value keeps its own "#"; the template's "Ç" writes one.
    EXPECT_EQ(Resolve("<A n=\"[Nombre]\" c=\"\xC3\x87\"/>"), "<A n=\"PE&#209;A #5\" c=\"#\"/>");
    EXPECT_EQ(Resolve("<A n=\"#{NombreCliente}\" v=\"#{Vacio}\"/>"), "<A n=\"NU&#209;EZ\"/>");
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"<A a=\"PE&#209;A\"/>", "<A a=\"PE&#209;A\"/>"},
        {"<A a=\"#PE&#209;A\"/>", "<A a=\"PE&#209;A\"/>"},
        {"<A a=\"#&#x41;\"/>", "<A a=\"&#x41;\"/>"},
    };
    for (const auto& c : cases) EXPECT_EQ(clsAddenda::RemoveEmptyAttributes(c.in), c.out) << c.in;
}

TEST_F(AddendaLines, ReferenceNamesWithQuotesAreQuotedInSql) {
    Item(12, 1, "Ped'ido", 2);
    Value(12, 100, "x");
    EXPECT_EQ(Resolve("<D p=\"[Ped'ido]\"/>"), "<D p=\"x\"/>");
}

TEST_F(AddendaLines, VehicleAndTrailerScope) {
    Item(21, 1, "CartaPorte_AutotransporteID", 2);
    Value(21, 100, "70");
    Item(22, 1, "CartaPorte_RemolqueID", 2);
    Value(22, 100, "80");
    Item(23, 1, "Placa", 6);
    Value(23, 70, "ABC-123");
    Value(23, 0, "SIN-VEHICULO");
    Item(24, 1, "SubTipoRem", 6);
    Value(24, 80, "CTR004");
    // Before any document-scope reference the vehicle id is 0.
    EXPECT_EQ(Resolve("<V p=\"[Placa]\"/>"), "<V p=\"SIN-VEHICULO\"/>");
    current.reset();
    EXPECT_EQ(Resolve("<V id=\"[CartaPorte_AutotransporteID]\"/>"), "<V id=\"70\"/>");
    EXPECT_EQ(Resolve("<R p=\"[Placa]\" s=\"[SubTipoRem]\"/>"), "<R p=\"ABC-123\" s=\"CTR004\"/>");
}

TEST_F(AddendaLines, TagsAreRegisteredOnFirstUseAndQueriedEachTime) {
    Sql("INSERT INTO engAddendaEtiquetas (EtiquetaAddenda, ModuleTypeID, ReferenciaFisica, ReferenciaLogica) VALUES "
        "('FolioFactura', 2, 'docDocument.Folio', 'FolioDoc'), "
        "('Moneda', 2, 'engRefCurrency.CurrencyCode', 'MonedaDoc')");
    EXPECT_EQ(Resolve("<F folio=\"[FolioFactura]\" moneda=\"[Moneda]\"/>", 1, 1, 1001),
              "<F folio=\"1001\" moneda=\"MXN\"/>");
    EXPECT_EQ(Str(engine->DataLayer()->ExecuteScalar(
                  "SELECT COUNT(*) FROM engAddendaDefinicionItem WHERE AddendaDefinicionID = 1 AND "
                  "Referencia IN ('FolioDoc', 'MonedaDoc') AND CampoExistente = Referencia")),
              "2");
    // The next engine finds the registered items and no longer adds them.
    current.reset();
    Resolve("<F folio=\"[FolioFactura]\"/>", 1, 1, 1001);
    EXPECT_EQ(Str(engine->DataLayer()->ExecuteScalar("SELECT COUNT(*) FROM engAddendaDefinicionItem")), "2");
}

// Within a batch the definition rows are read once; a document's values are
// read for every document; the engine's own new item and the batch's end
// make the rows read again.
TEST_F(AddendaLines, DefinitionRowsAreKeptForTheBatchOnly) {
    Item(12, 1, "Pedido", 2, {}, "0.00");
    Value(12, 100, "7");
    {
        const AddendaDefinitions::Batch batch;
        EXPECT_EQ(Resolve("<D p=\"[Pedido]\"/>"), "<D p=\"7.00\"/>");
        Sql("UPDATE engAddendaDefinicionItem SET FormatoCampo = '0.0' WHERE AddendaDefinicionItemID = 12");
        Sql("UPDATE orgAddendaValor SET Valor = '8' WHERE AddendaDefinicionItemID = 12");
        current.reset();
        EXPECT_EQ(Resolve("<D p=\"[Pedido]\"/>"), "<D p=\"8.00\"/>");

        // A reference the definition lacks, then a tag that registers it.
        current.reset();
        EXPECT_EQ(Resolve("<F f=\"[FolioDoc]\"/>", 1, 1, 1001), "<F f=\"[FolioDoc]\"/>");
        Sql("INSERT INTO engAddendaEtiquetas (EtiquetaAddenda, ModuleTypeID, ReferenciaFisica, ReferenciaLogica) "
            "VALUES ('FolioFactura', 2, 'docDocument.Folio', 'FolioDoc')");
        current.reset();
        EXPECT_EQ(Resolve("<F f=\"[FolioFactura]\"/>", 1, 1, 1001), "<F f=\"1001\"/>");
        // Now an item of the definition, whose field the view lacks.
        current.reset();
        EXPECT_EQ(Resolve("<F f=\"[FolioDoc]\"/>", 1, 1, 1001), "<F f=\"\"/>");
    }
    current.reset();
    EXPECT_EQ(Resolve("<D p=\"[Pedido]\"/>"), "<D p=\"8.0\"/>");
}

// The catalogue and settings lookups a driver's batch keeps: read once while
// it lives, anew after it ends or the template engine wrote; other columns of a document are always read
// anew, and each host function keeps its own answer for a missing row.
TEST_F(AddendaLines, BatchLookupsAreKeptForTheBatchOnly) {
    const std::string doc = "DocumentID=100";
    const int32_t module = CLng(engine->Dlookupvalue("ModuleID", "docDocument", doc));
    {
        const AddendaDefinitions::Batch batch;
        EXPECT_EQ(CLng(BatchLookups::Dlookupvalue(*engine, "ModuleID", "docDocument", doc)), module);
        EXPECT_EQ(Str(BatchLookups::Dlookupvalue(*engine, "Folio", "docDocument", doc)), "1001");
        Sql("UPDATE docDocument SET ModuleID = " + std::to_string(module + 7) + ", Folio = '1002' WHERE DocumentID = 100");
        EXPECT_EQ(CLng(BatchLookups::Dlookupvalue(*engine, "ModuleID", "docDocument", doc)), module);
        EXPECT_EQ(Str(BatchLookups::Dlookupvalue(*engine, "Folio", "docDocument", doc)), "1002");
        // A missing row: Dlookupvalue's 0, DLookup's Null, each kept apart.
        EXPECT_EQ(CLng(BatchLookups::Dlookupvalue(*engine, "ModuleID", "docDocument", "DocumentID=999")), 0);
        EXPECT_TRUE(BatchLookups::DLookup(*engine, "ModuleID", "docDocument", "DocumentID=999").IsNull());
        // A definition row the template engine wrote starts them afresh.
        AddendaDefinitions::Forget();
        EXPECT_EQ(CLng(BatchLookups::Dlookupvalue(*engine, "ModuleID", "docDocument", doc)), module + 7);
        Sql("UPDATE docDocument SET ModuleID = " + std::to_string(module + 8) + " WHERE DocumentID = 100");
        // The host's custom line view: whether it exists is kept too.
        EXPECT_TRUE(BatchLookups::TableExists(*engine, "vwCFDCustomDocumentItems"));
        Sql("DROP VIEW vwCFDCustomDocumentItems");
        EXPECT_TRUE(BatchLookups::TableExists(*engine, "vwCFDCustomDocumentItems"));
    }
    EXPECT_EQ(CLng(BatchLookups::Dlookupvalue(*engine, "ModuleID", "docDocument", doc)), module + 8);
    EXPECT_FALSE(BatchLookups::TableExists(*engine, "vwCFDCustomDocumentItems"));
}

// Inside a batch a captured value is read by its item's key; it must be
// the value the definition's own query gives outside one: a reference in
// another letter case, a value that is Null or missing, a definition of
// another kind (no value), and two items of one name (the query decides).
TEST_F(AddendaLines, CapturedValuesAlikeInsideAndOutsideABatch) {
    Define(2, 2, "Complemento", "");
    Item(11, 1, "Pedido", 2);
    Value(11, 100, "PO 1");
    Item(12, 1, "Nulo", 2);
    Sql("INSERT INTO orgAddendaValor (ID, AddendaDefinicionItemID, Valor) VALUES (100, 12, NULL)");
    Item(13, 1, "SinValor", 2);
    Item(14, 2, "DeOtroTipo", 2);
    Value(14, 100, "no debe salir");
    Item(15, 1, "Doble", 2);
    Item(16, 1, "Doble", 2);
    Value(16, 100, "del segundo");
    Item(17, 1, "Linea", 4);
    Value(17, 1001, "L1");
    Value(17, 1002, "L2");
    Item(18, 1, "Numero", 2);
    Sql("INSERT INTO orgAddendaValor (ID, AddendaDefinicionItemID, Valor) VALUES (100, 18, 12.50)");
    struct Case { const char* line; int16_t kind; int32_t definition; int32_t item; const char* expected; };
    const Case cases[] = {
        {"<D p=\"[Pedido]\" c=\"[PEDIDO]\"/>", 1, 1, 0, "<D p=\"PO 1\" c=\"PO 1\"/>"},
        {"<D n=\"[Nulo]\" s=\"[SinValor]\"/>", 1, 1, 0, "<D n=\"\" s=\"\"/>"},
        {"<D o=\"[DeOtroTipo]\"/>", 1, 2, 0, "<D o=\"\"/>"},
        {"<D o=\"[DeOtroTipo]\"/>", 2, 2, 0, "<D o=\"no debe salir\"/>"},
        {"<D d=\"[Doble]\"/>", 1, 1, 0, "<D d=\"del segundo\"/>"},
        {"<L l=\"[Linea]\"/>", 1, 1, 1002, "<L l=\"L2\"/>"},
        {"<D x=\"[Numero]\"/>", 1, 1, 0, "<D x=\"12.5\"/>"},
    };
    for (const bool inBatch : {false, true}) {
        std::optional<AddendaDefinitions::Batch> batch;
        if (inBatch) batch.emplace();
        for (const auto& c : cases) {
            current.reset();
            EXPECT_EQ(Resolve(c.line, c.kind, c.definition, c.item), c.expected) << c.line << (inBatch ? " in a batch" : "");
        }
    }
}

// The company's rows a loader reads whole: kept by a batch with the columns
// asked, read anew outside it; a statement without rows keeps that; a column
// the row lacks fails each time.
TEST_F(AddendaLines, FirstRowsAreKeptForTheBatchOnly) {
    const std::string company = "SELECT * FROM orgBusinessEntityMainInfo WHERE BusinessEntityID=1";
    const std::string nobody = "SELECT * FROM orgBusinessEntityMainInfo WHERE BusinessEntityID=77";
    auto name = [&] {
        const auto row = BatchLookups::FirstRow(*engine, company, {"OfficialNumber", "OfficialName"});
        return row ? Str((*row)[0]) + " " + Str((*row)[1]) : std::string("<none>");
    };
    {
        const AddendaDefinitions::Batch batch;
        EXPECT_EQ(name(), "EKU9003173C9 ESCUELA KEMPER URGATE");
        EXPECT_FALSE(BatchLookups::FirstRow(*engine, nobody, {"OfficialName"}));
        Sql("UPDATE orgBusinessEntityMainInfo SET OfficialName = 'OTRA' WHERE BusinessEntityID = 1");
        Sql("INSERT INTO orgBusinessEntityMainInfo (BusinessEntityID, OfficialNumber, OfficialName) VALUES "
            "(77, 'XAXX010101000', 'NUEVA')");
        EXPECT_EQ(name(), "EKU9003173C9 ESCUELA KEMPER URGATE");
        EXPECT_FALSE(BatchLookups::FirstRow(*engine, nobody, {"OfficialName"}));
        EXPECT_EQ(Str((*BatchLookups::FirstRow(*engine, company, {"OfficialName"}))[0]), "OTRA");
        for (int i = 0; i < 2; ++i)
            EXPECT_THROW(BatchLookups::FirstRow(*engine, company, {"OfficialName", "NoSuchColumn"}), ComError);
    }
    EXPECT_EQ(name(), "EKU9003173C9 OTRA");
    EXPECT_TRUE(BatchLookups::FirstRow(*engine, nobody, {"OfficialName"}));
}

TEST_F(AddendaLines, ExistingFieldsFromStoredQueriesAndTheView) {
    FieldRef("TotalDoc", "SELECT Total FROM docDocument WHERE DocumentID = {DOCUMENTID}");
    Item(31, 1, "Total", 2, "TotalDoc", "0.00");
    Item(32, 1, "Descripcion", 4, "Descripcion");
    Item(33, 1, "Fecha", 2, "DateDocument", "CCYYMMDD");
    Item(34, 1, "Falta", 2, "CampoQueNoExiste");
    EXPECT_EQ(Resolve("<T t=\"[Total]\" d=\"[Descripcion]\" f=\"[Fecha]\"/>", 1, 1, 1003),
              "<T t=\"1160.00\" d=\"Tornillo largo\" f=\"21240305\"/>");
    EXPECT_EQ(Resolve("<X v=\"[Falta]\"/>", 1, 1, 1003), "<X v=\"\"/>");
    auto boxes = ui->CallsOf("MsgBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Falta el campo 'CampoQueNoExiste' en la consulta vwCFDAddendas.");
    EXPECT_EQ(boxes[0].title, "Addenda y complemento");
}

TEST_F(AddendaLines, CenturyOfTheYear2000) {
    Sql("UPDATE docDocument SET DateDocument = '2000-07-01 00:00:00' WHERE DocumentID = 100");
    Item(33, 1, "Fecha", 2, "DateDocument", "CCYYMMDD");
    EXPECT_EQ(Resolve("<F f=\"[Fecha]\"/>", 1, 1, 1001), "<F f=\"20000701\"/>");
}

TEST_F(AddendaLines, FieldKeys) {
    FieldRef("Folio", "SELECT Folio FROM docDocument WHERE DocumentID = {DOCUMENTID}");
    FieldRef("Vacio", "SELECT Comments FROM docDocument WHERE DocumentID = {documentid}");
    FieldRef("Cant", "select Quantity from docDocumentItem where DocumentItemID = {DOCUMENTITEMID}");
    // Every placeholder, in any case and as often as it comes; other braces stay.
    FieldRef("Ids", "SELECT '{DocumentId}/{documentitemid}/{DOCUMENTID}/{Otro}/{/{PRODUCTID' AS Ids");
    struct Case { const char* line; const char* expected; };
    const Case cases[] = {
        {"<A folio=\"{Folio}\"/>", "<A folio=\"1001\"/>"},
        {"<A ids=\"{Ids}\"/>", "<A ids=\"100/1003/100/{Otro}/{/{PRODUCTID\"/>"},
        {"<A c=\"{Format(Cant,0.00)}\"/>", "<A c=\"6.00\"/>"},
        {"<A v=\"{Format(Vacio,0.00)}\"/>", "<A v=\"0.00\"/>"},
        // An attribute marked "#" whose key gave nothing is dropped, blanks are tidied.
        {"<A   a=\"#{Vacio}\"   b=\"{Folio}\" />", "<A b=\"1001\"/>"},
    };
    for (const auto& c : cases) EXPECT_EQ(Resolve(c.line, 1, 1, 1003), c.expected) << c.line;
    EXPECT_TRUE(ui->Calls().empty());
}

TEST_F(AddendaLines, MissingFieldKeyIsReportedOnceAndLeavesTheLine) {
    FieldRef("Folio", "SELECT Folio FROM docDocument WHERE DocumentID = {DOCUMENTID}");
    EXPECT_EQ(Resolve("<A x=\"{NoHay}\" y=\"{Folio}\"/>"), "<A x=\"{NoHay}\" y=\"{Folio}\"/>");
    auto boxes = ui->CallsOf("MsgBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Falta definición para referencia 'NoHay'");
    EXPECT_EQ(boxes[0].title, "Addendas y complementos");
}

TEST_F(AddendaLines, KeyWithoutDefinitionStillTidiesTheLine) {
    // The braced text of a condition is taken as a field key (it has no
    // definition); the line is then tidied like any line with a field key.
    EXPECT_EQ(Resolve("<A>IF 1=1 THEN {<N a=\"#\"   b=\"2\" />}</A>"), "<A><N b=\"2\"/></A>");
    EXPECT_EQ(ui->CallsOf("MsgBox").size(), 1u);
}

TEST_F(AddendaLines, FieldKeyWhoseValueNamesItselfIsJustText) {
    // The stored value is data: its braces are never taken as a field key.
    FieldRef("Eco", "SELECT '{Eco}'");
    EXPECT_EQ(Resolve("<A e=\"{Eco}\"/>"), "<A e=\"{Eco}\"/>");
    EXPECT_TRUE(ui->Calls().empty());
}

TEST_F(AddendaLines, CapturedAndStoredValuesAreDataNotTemplateCode) {
    TempDir dir;
    const std::string secret = (dir.path() / "secreto.txt").string();
    WriteFileBytes(dir.path() / "secreto.txt", "clave privada");
    FieldRef("Total", "SELECT Total FROM docDocument WHERE DocumentID = {DOCUMENTID}");
    FieldRef("Folio", "SELECT Folio FROM docDocument WHERE DocumentID = {DOCUMENTID}");
    FieldRef("Nota", "SELECT 'IF 1=1 THEN {x} [Otro] #7 \xC3\x87'");
    Item(12, 1, "Pedido", 2);
    Item(13, 1, "Otro", 2);
    Value(13, 100, "OTRO");
    struct Case { std::string value; std::string line; std::string expected; };
    const Case cases[] = {
        // A path in a value is never read.
        {"FILETOBASE64(" + secret + ")", "<A p=\"[Pedido]\"/>", "<A p=\"FILETOBASE64(" + secret + ")\"/>"},
        // Field keys, conditions and references inside a value stay text.
        {"PO {Total} IF 1=1 THEN {x}", "<A p=\"[Pedido]\"/>", "<A p=\"PO {Total} IF 1=1 THEN {x}\"/>"},
        {"[Otro] DividirValorAtributo{<R v=\"1,2\"/>}", "<A p=\"[Pedido]\" o=\"[Otro]\"/>",
         "<A p=\"[Otro] DividirValorAtributo{&lt;R v=&quot;1,2&quot;/&gt;}\" o=\"OTRO\"/>"},
        // "#" and "Ç" of data survive the clean-up of a line with a field key.
        {"PO#123 FRAN\xC3\x87OIS", "<A p=\"#[Pedido]\" f=\"{Folio}\"/>", "<A p=\"PO#123 FRAN\xC3\x87OIS\" f=\"1001\"/>"},
        {"A  #  B", "<A p=\"#[Pedido]\" f=\"{Folio}\"   x=\"#\" />", "<A p=\"A  #  B\" f=\"1001\"/>"},
        // A stored query's answer is data as well.
        {"x", "<A n=\"{Nota}\"/>", "<A n=\"IF 1=1 THEN {x} [Otro] #7 \xC3\x87\"/>"},
    };
    for (const auto& c : cases) {
        Sql("DELETE FROM orgAddendaValor WHERE AddendaDefinicionItemID = 12");
        Value(12, 100, c.value);
        current.reset();
        ui->ClearCalls();
        EXPECT_EQ(Resolve(c.line), c.expected) << c.value;
        EXPECT_TRUE(ui->Calls().empty()) << c.value;
    }
}

TEST_F(AddendaLines, ValuesStillFeedConditionsFormatoAndLists) {
    Item(12, 1, "Pedido", 2);
    Value(12, 100, "PO#1");
    Item(13, 1, "Lista", 2);
    Value(13, 100, "A#, B {x}");
    Item(14, 1, "Nombre", 2);
    Value(14, 100, "FR#AN\xC3\x87OIS");
    struct Case { const char* line; const char* expected; };
    const Case cases[] = {
        {"<A>IF [Pedido]=PO#1 THEN |si|</A>", "<A>si</A>"},
        {"<A>IF [Pedido]=PO1 THEN |si|</A>", "<A></A>"},
        {"<A n=\"FORMATO(L=3):[Nombre]\"/>", "<A n=\"FR#\"/>"},
        {"DividirValorAtributo{<R v=\"[Lista]\"/>}", " <R v=\"A#\"/>\r\n <R v=\"B {x}\"/>"},
    };
    for (const auto& c : cases) EXPECT_EQ(Resolve(c.line), c.expected) << c.line;
    EXPECT_TRUE(ui->Calls().empty());
}

TEST_F(AddendaLines, ConditionsNeverCopyTheLineIntoItself) {
    // Three values that read like conditions beside a missing key once
    // doubled the line on each of the ten passes.
    for (int item : {21, 22, 23}) {
        Item(item, 1, "V" + std::to_string(item), 2);
        Value(item, 100, "IF 1=1 THEN {x}");
    }
    EXPECT_EQ(Resolve("<A a=\"{Falta}\" b=\"[V21]\" c=\"[V22]\" d=\"[V23]\"/>"),
              "<A a=\"{Falta}\" b=\"IF 1=1 THEN {x}\" c=\"IF 1=1 THEN {x}\" d=\"IF 1=1 THEN {x}\"/>");
    // In the template itself, delimiters before the IF leave the line as written.
    const std::string line = "<A a=\"{Falta}\"/> IF 1=1 THEN {x}";
    EXPECT_EQ(Resolve(line), line);
}

TEST_F(AddendaLines, StoredProcedureCallThroughTheWrapper) {
    FieldRef("Lineas", "ConcatRelated(\"Description\", \"docDocumentItem\", \"DocumentID = {DOCUMENTID} AND "
                       "DeletedOn IS NULL\", \"LineNumber\", \"|\")");
    EXPECT_EQ(Resolve("<A d=\"{Lineas}\"/>"), "<A d=\"Tornillo|Tuerca|Tornillo largo\"/>");
}

TEST_F(AddendaLines, LoneApostropheBecomesEmpty) {
    EXPECT_EQ(Resolve("  '  "), "");
}

} // namespace fiscora::test
