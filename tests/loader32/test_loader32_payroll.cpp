// The 3.2 payroll loader, one fixture receipt changed per row (the host's
// view vwCFDPayroll made a table the rows edit): RFCs, the country, the
// locality column, the columns that refuse Null, days paid, bank and key
// codes, repeated line ids, the id range parameter and the custom columns;
// and the target names of receipts without series and folio.
#include "tests/loader32/Loader32Fixture.h"

#include "model/clsDeduccionesDocumentItems.h"
#include "model/clsHorasExtrasDocumentItems.h"
#include "model/clsIncapacidadesDocumentItems.h"
#include "model/clsPercepcionesDocumentItems.h"

#include <functional>

namespace fiscora::test {
namespace {

// Loads payroll receipts as type 11 and checks the values, defaults and failures that come out.
// Receipts are named by labels such as "N-1", which Receipt turns into the id used both in the SQL
// changes and in the list to load; LoadReceipt then fetches the document filed under that id. The
// table of edge cases sets the fixture up again and makes the view a table for each row, whereas
// the other tests change the host's underlying tables and load through the view.
class Loader32PayrollTest : public Loader32Test {
protected:
    // at() throws for a label the fixture lacks, so a misspelt name cannot load another receipt.
    std::string Receipt(const std::string& name) const { return std::to_string(payroll.at(name)); }
    // The caller can pass a pointer to keep the whole collection as well; otherwise only the
    // returned document outlives the call.
    std::shared_ptr<clsDocument> LoadReceipt(const std::string& name, std::shared_ptr<clsDocuments>* keep = nullptr) {
        auto docs = Load(11, Receipt(name));
        if (keep) *keep = docs;
        return docs->Item(Variant("ID" + Receipt(name)));
    }
};

// A row either fails, and then only the mark and the box are checked, or loads and runs its own
// check. The failing rows show which columns refuse a Null, against those that fall back to a
// default or to empty text.
TEST_F(Loader32PayrollTest, EdgeCasesOfOneReceipt) {
    struct Row {
        const char* what;
        const char* receipt;
        std::string change;  // SQL on the view made a table ({id} the receipt's id); "" for none
        bool fails;           // the load ends with the "Carga de documentos" box, the receipt marked
        std::function<void(clsDocument&)> check;
        // Only the RFC of dashes and the blank country turn this off: the loader keeps such
        // values, and the schema does not accept them.
        bool schemaValid = true;  // false: the schema check names the attribute
    };
    const Row rows[] = {
        {"the demo receipt", "N-2", "", false, [](clsDocument& d) {
             EXPECT_EQ(d.DocumentType, 11);
             EXPECT_EQ(d.TipoDeComprobante, "RECIBO_DE_NOMINA");
             EXPECT_EQ(d.RFCReceptor(), "OEVC790604HJ2");
             EXPECT_EQ(d.RFCEmisor(), "EKU9003173C9");
             EXPECT_EQ(d.EmisorRegistroPatronal, "Y5412345108");
             // Bank codes are filled with zeros to three digits, as a bank 2 gives "002" in a
             // later row.
             EXPECT_EQ(d.Banco, "012");
             EXPECT_EQ(d.FechaInicial, "2024-06-01");
             EXPECT_EQ(d.FechaPago, "2024-06-15");
             EXPECT_EQ(d.NumDiasPagados, "13");
             EXPECT_EQ(d.TotalPercepciones, "4600");  // taxed + exempt + overtime
             EXPECT_EQ(d.NumCtaPago, "No Identificado");
             // Follows the id of the stored CFD row, which this receipt does not have yet; with
             // 3205 stored it reads "3205".
             EXPECT_EQ(d.NumeroInterno, "0");
             EXPECT_EQ(d.Custom1, "Almacén");
             EXPECT_EQ(d.Custom4, "");  // the view has no Custom4
             EXPECT_EQ(d.ReceptorDomicilioFiscalLocalidad, "");  // nor the locality
             EXPECT_EQ(d.FechaExpedicion, "2024-06-15T18:05:00");
             EXPECT_EQ(d.IncapacidadesDocumentItems()->Count(), 1);
             EXPECT_EQ(d.HorasExtrasDocumentItems()->Item(Variant(int32_t{1}))->TipoHoras, "Dobles");
         }},
        {"RFC with dashes and a blank", "N-1", "UPDATE vwCFDPayroll SET RFCReceptor = 'ABC-010101 XY1' WHERE DocumentID = {id}",
         false, [](clsDocument& d) { EXPECT_EQ(d.RFCReceptor(), "ABC010101XY1"); }},
        {"RFC of dashes only", "N-1", "UPDATE vwCFDPayroll SET RFCReceptor = '---' WHERE DocumentID = {id}", false,
         [](clsDocument& d) { EXPECT_EQ(d.RFCReceptor(), ""); }, false},
        {"no country", "N-1", "UPDATE vwCFDPayroll SET ReceptorDomicilioFiscalPais = NULL WHERE DocumentID = {id}", false,
         [](clsDocument& d) { EXPECT_EQ(d.ReceptorDomicilioFiscalPais, "MEXICO"); }},
        {"a blank country stays", "N-1", "UPDATE vwCFDPayroll SET ReceptorDomicilioFiscalPais = ' ' WHERE DocumentID = {id}",
         false, [](clsDocument& d) { EXPECT_EQ(d.ReceptorDomicilioFiscalPais, " "); }, false},
        {"a locality column in capitals", "N-1",
         "ALTER TABLE vwCFDPayroll ADD COLUMN RECEPTORDOMICILIOFISCALLOCALIDAD TEXT; "
         "UPDATE vwCFDPayroll SET RECEPTORDOMICILIOFISCALLOCALIDAD = 'Pachuca' WHERE DocumentID = {id}",
         false, [](clsDocument& d) { EXPECT_EQ(d.ReceptorDomicilioFiscalLocalidad, "Pachuca"); }},
        {"days paid 7.5", "N-1", "UPDATE vwCFDPayroll SET NumDiasPagados = '7.5' WHERE DocumentID = {id}", false,
         [](clsDocument& d) { EXPECT_EQ(d.NumDiasPagados, "7.5"); }},
        {"days paid Null", "N-1", "UPDATE vwCFDPayroll SET NumDiasPagados = NULL WHERE DocumentID = {id}", false,
         [](clsDocument& d) { EXPECT_EQ(d.NumDiasPagados, "0"); }},
        {"days paid not a number", "N-1", "UPDATE vwCFDPayroll SET NumDiasPagados = 'abc' WHERE DocumentID = {id}", false,
         [](clsDocument& d) { EXPECT_EQ(d.NumDiasPagados, "0"); }},
        {"bank 2", "N-1", "", false, [](clsDocument& d) { EXPECT_EQ(d.Banco, "002"); }},
        {"no bank, no start date", "N-1", "UPDATE vwCFDPayroll SET Banco = NULL, FechaIngreso = NULL WHERE DocumentID = {id}",
         false, [](clsDocument& d) {
             // A Null bank stays empty and is not padded to "000".
             EXPECT_EQ(d.Banco, "");
             EXPECT_EQ(d.FechaIngreso, "");
         }},
        {"a stored issue date", "N-3",
         "UPDATE vwCFDPayroll SET DocumentCFDID = 3205, CFDStatusID = 3, CFDIFolioFiscal = "
         "'0b6c1e2d-7a3f-4e51-9c8d-2f4a6b8c0d1e', CFDIFechaExpedicion = '2024-05-31T18:00:00', PAC = 4 WHERE DocumentID = {id}",
         false, [](clsDocument& d) {
             EXPECT_EQ(d.CFDStatusID, 3);
             EXPECT_EQ(d.DocumentCFDID, 3205);
             EXPECT_EQ(d.NumeroInterno, "3205");
             EXPECT_EQ(d.RespuestaCFDIFolioFiscal, "0b6c1e2d-7a3f-4e51-9c8d-2f4a6b8c0d1e");
             // The issue date already stored with the CFDI wins over the payroll's own, so loading
             // a stamped receipt again does not change its date.
             EXPECT_EQ(d.FechaExpedicion, "2024-05-31T18:00:00");
         }},
        {"no place of issue", "N-1", "UPDATE vwCFDPayroll SET LugarExpedicion = NULL WHERE DocumentID = {id}", false,
         [](clsDocument& d) { EXPECT_EQ(d.LugarExpedicion, "Domicilio Fiscal"); }},
        {"a Null exchange rate", "N-1", "UPDATE vwCFDPayroll SET TipoDeCambio = NULL WHERE DocumentID = {id}", true, {}},
        {"a Null payment date", "N-1", "UPDATE vwCFDPayroll SET FechaPago = NULL WHERE DocumentID = {id}", true, {}},
        {"a Null quantity", "N-1", "UPDATE vwCFDPayroll SET ConceptoCantidad = NULL WHERE DocumentID = {id}", true, {}},
        {"a Null disability total", "N-1", "UPDATE vwCFDPayroll SET TotalIncapacidades = NULL WHERE DocumentID = {id}", true, {}},
        {"a Null withheld total", "N-1", "UPDATE vwCFDPayroll SET TotalRetencionesFederales = NULL WHERE DocumentID = {id}",
         true, {}},
        {"a Null issue date", "N-1", "UPDATE vwCFDPayroll SET FechaExpedicion = NULL WHERE DocumentID = {id}", true, {}},
        {"no PAC column", "N-1", "ALTER TABLE vwCFDPayroll DROP COLUMN PAC", true, {}},
        {"a Null currency is empty", "N-1", "UPDATE vwCFDPayroll SET Moneda = NULL WHERE DocumentID = {id}", false,
         [](clsDocument& d) { EXPECT_EQ(d.Moneda, ""); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        // Must follow SetUp, which brings the view back, and precede the change, which can only
        // edit a table.
        ViewAsTable("vwCFDPayroll");
        std::string change = row.change;
        // Searches again from the start after each replacement; this ends because the id put in is
        // only digits.
        for (auto p = change.find("{id}"); p != std::string::npos; p = change.find("{id}"))
            change.replace(p, 4, Receipt(row.receipt));
        // Run as a script because a change may hold two statements, as the one that adds a column
        // and then fills it.
        if (!change.empty()) engine->Data()->Connection()->RunScript(change);
        auto d = LoadReceipt(row.receipt);
        ASSERT_TRUE(d);
        if (row.fails) {
            EXPECT_TRUE(d->LoadFailed);
            EXPECT_EQ(d->CFDStatusID, -1);
            ASSERT_EQ(Boxes().size(), 1u);
            EXPECT_EQ(Boxes().front(), "Carga de documentos: " + d->RespuestaError);
            // The failing rows have an empty check, and calling an empty std::function would
            // throw, so they stop here.
            continue;
        }
        EXPECT_TRUE(Boxes().empty()) << Boxes().front();
        EXPECT_FALSE(d->LoadFailed) << d->RespuestaError;
        row.check(*d);
        if (row.schemaValid) {
            EXPECT_TRUE(IsValidCfdi32(d->XML));
        }
    }
}

TEST_F(Loader32PayrollTest, LineKeysAndCodes) {
    // A perception without key; two perceptions under one id are both kept.
    Sql("UPDATE docPayrollItem SET Clave = NULL, TypeCode = '1' WHERE DocumentID = " + Receipt("N-1") +
        " AND Kind = 'P' AND LineNumber = 1");
    // Puts both perceptions of the receipt under one shared id.
    Sql("UPDATE docPayrollItem SET SharedItemID = 777 WHERE DocumentID = " + Receipt("N-1") + " AND Kind = 'P'");
    auto d = LoadReceipt("N-1");
    ASSERT_TRUE(d);
    EXPECT_TRUE(Boxes().empty()) << Boxes().front();
    auto perceptions = d->PercepcionesDocumentItems();
    // Read by position below, since one key now stands for two items.
    ASSERT_EQ(perceptions->Count(), 2);
    // The type code '1' is filled to three digits, and the Null key comes out with four.
    EXPECT_EQ(perceptions->Item(Variant(int32_t{1}))->TipoPercepcion, "001");
    EXPECT_EQ(perceptions->Item(Variant(int32_t{1}))->Clave, "0001");
    EXPECT_EQ(perceptions->Item(Variant(int32_t{1}))->Key, "ID777");
    EXPECT_EQ(perceptions->Item(Variant(int32_t{2}))->Key, "ID777");
    EXPECT_TRUE(IsValidCfdi32(d->XML));
}

// Deductions differ from perceptions here: a second one under the same id is refused, and the load
// of the receipt ends there.
TEST_F(Loader32PayrollTest, ARepeatedDeductionIdEndsTheLoad) {
    Sql("UPDATE docPayrollItem SET SharedItemID = 888 WHERE DocumentID = " + Receipt("N-1") + " AND Kind = 'D'");
    auto d = LoadReceipt("N-1");
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->LoadFailed);
    // What was loaded before the clash stays: both perceptions and the first deduction.
    EXPECT_EQ(d->PercepcionesDocumentItems()->Count(), 2);
    EXPECT_EQ(d->DeduccionesDocumentItems()->Count(), 1);
    // No XML is built for a receipt that stopped half-way.
    EXPECT_EQ(d->XML, "");
    ASSERT_EQ(Boxes().size(), 1u);
    // rfind with position 0 only tests the beginning, so the wording after the prefix is left
    // open.
    EXPECT_EQ(Boxes().front().rfind("Carga de documentos: ", 0), 0u);
}

// The parameter counts in millions and is added to the id: 2 adds 2,000,000 and 0.5 adds 500,000.
// Unset, 0 and negative values add nothing.
TEST_F(Loader32PayrollTest, TheIdRangeParameter) {
    const int32_t id = payroll.at("N-1");
    struct Case {
        const char* value;
        // 64 bits wide, so the comparison itself cannot overflow whatever the range.
        int64_t expected;
        bool fails;
    };
    const Case cases[] = {{nullptr, id, false}, {"0", id, false}, {"-3", id, false}, {"2", id + 2000000, false},
                          {"0.5", id + 500000, false}, {"2200", id, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        ui->ClearCalls();
        // Both tables get the same value, and the old row goes first so that none is left from the
        // previous case.
        for (const std::string table : {"engParameter", "engParameters"}) {
            Sql("DELETE FROM " + table + " WHERE \"Key\" = 'CFDDocumentIDRange'");
            // A null value leaves the key without a row, which is the unset case.
            if (c.value)
                Sql("INSERT INTO " + table + " (\"Key\", \"Value\") VALUES ('CFDDocumentIDRange', '" + c.value + "')");
        }
        std::shared_ptr<clsDocuments> docs;
        auto d = LoadReceipt("N-1", &docs);
        ASSERT_TRUE(d);  // filed under the view's id whatever the range
        // Only the document's own id is shifted; the key it is filed under is not.
        EXPECT_EQ(d->DocumentID, c.expected);
        EXPECT_EQ(d->LoadFailed, c.fails);
        EXPECT_EQ(Boxes().size(), c.fails ? 1u : 0u);
    }
}

// The receiver is the same, so without series and folio only the receipt's id can keep the two
// file names apart.
TEST_F(Loader32PayrollTest, ReceiptsWithoutSeriesAndFolioHaveTheirOwnNames) {
    // Two receipts of one employee that a host left without series and folio.
    Sql("UPDATE docDocument SET FolioPrefix = '', Folio = '' WHERE DocumentID IN (" + Receipt("N-4") + ", " +
        Receipt("N-5") + ")");
    auto docs = Load(11, Receipt("N-4") + "," + Receipt("N-5") + "," + Receipt("N-1"));
    auto first = docs->Item(Variant("ID" + Receipt("N-4")));
    auto second = docs->Item(Variant("ID" + Receipt("N-5")));
    auto named = docs->Item(Variant("ID" + Receipt("N-1")));
    ASSERT_TRUE(first && second && named);
    EXPECT_NE(first->NombreArchivoDestino, second->NombreArchivoDestino);
    EXPECT_EQ(first->NombreArchivoDestino, "EKU9003173C9_RECIBO_DE_NOMINA_CFDi-ID" + Receipt("N-4") + "_MERL850312RT5");
    // A receipt that has series and folio uses them, joined as "N1", and not its id.
    EXPECT_EQ(named->NombreArchivoDestino, "EKU9003173C9_RECIBO_DE_NOMINA_CFDi-N1_MERL850312RT5");
}

// A receipt the host keeps two docDocumentCFD rows of comes twice from the
// payroll view: it is loaded once, with no message of the collection's (the
// check of its rows refuses it before sealing, naming them), and the
// receipts after it in the list are loaded too.
TEST_F(Loader32PayrollTest, AReceiptWithTwoHostRowsIsLoadedOnceAndTheListGoesOn) {
    // Two rows for one receipt make the view return it twice.
    for (int i = 0; i < 2; ++i)
        Sql("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID, Anexo20Ver) VALUES (" +
            Receipt("N-1") + ", 0, 0, '3.2')");
    auto docs = Load(11, Receipt("N-1") + "," + Receipt("N-2"));
    EXPECT_TRUE(Boxes().empty()) << Boxes().front();
    // Two documents, not three: the repeated row adds none, and N-2 behind it is still reached.
    EXPECT_EQ(docs->Count(), 2);
    EXPECT_TRUE(docs->Item(Variant("ID" + Receipt("N-1"))));
    EXPECT_TRUE(docs->Item(Variant("ID" + Receipt("N-2"))));
}

// An empty list is no error and says nothing, a gap between commas refuses the whole list, and an
// unknown id is told while the rest loads.
TEST_F(Loader32PayrollTest, ListsThatAreNoIdListsAndMissingReceipts) {
    EXPECT_EQ(Load(11, "")->Count(), 0);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Load(11, "1,,2")->Count(), 0);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes().front().rfind("Carga de documentos: La lista de documentos no es válida", 0), 0u);
    // Clears the box of the refused list, so that the exact comparison below sees only the new
    // one.
    ui->ClearCalls();
    // The blank before the second id and the comma at the end are both accepted, unlike the empty
    // place in "1,,2".
    auto docs = Load(11, Receipt("N-1") + ", 999999,");
    EXPECT_EQ(docs->Count(), 1);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Carga de documentos: No existe el recibo de nómina 999999"}));
}

} // namespace
} // namespace fiscora::test
