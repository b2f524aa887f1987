// The older loaders' header and line stages, one table each: every row a
// one-line fixture document changed by a statement or two, loaded by either
// loader.
#include "tests/loader32/OldLoaderFixture.h"

#include <functional>

namespace fiscora::test {
namespace {

// Checks, row by row, what the older loaders put into a document's header and its first line.
// OldStagesTest::Run stores a fresh document for each StageCase, applies the row's change, loads
// it with the loader the row names and hands the result to the row's expect. Changes go in as SQL
// before the load, since the loaders read the database. Document changes stay with their own
// document, but the default settings are shared by all rows, so Run puts them back after each one.
struct StageCase {
    const char* label;
    bool second;
    // Empty when the fixture document is loaded as it stands; Run tests for that before calling
    // it.
    std::function<void(const std::string& id)> change;  // the fixture's DocumentID
    std::function<void(clsDocument&, clsDocumentItem&)> expect;
};

class OldStagesTest : public OldLoaderTest {
protected:
    // A failed ASSERT leaves Run at once, so the rows after it are not tried; a failed EXPECT lets
    // the table go on.
    void Run(const std::vector<StageCase>& cases) {
        const int32_t type = TaxType("IVA 16%", {{"IVA", 16}});
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            // Two units at 15.50, so the gross amount is 31.00. The expected figures below start
            // from these unless the row's change replaces them.
            const int32_t id = Document(type, {{2, 15.5}});
            if (c.change) c.change(std::to_string(id));
            auto d = LoadOld(id, c.second);
            ASSERT_TRUE(d);
            EXPECT_TRUE(Boxes().empty()) << Boxes().front();
            ASSERT_FALSE(d->LoadFailed) << d->RespuestaError;
            // Positions count from 1.
            auto line = d->DocumentItems()->Item(Variant(int32_t{1}));
            ASSERT_TRUE(line);
            c.expect(*d, *line);
            ui->ClearCalls();
            // These two settings belong to no document and would carry over. Without this reset,
            // the row on trimmed comments would still find the joining switched on by the row
            // before it.
            Sql("UPDATE engDefaultValue SET DefaultValue = '0' WHERE DefaultKey = 'CFDConcatDescriptionAndComments'");
            Sql("UPDATE engDefaultValue SET DefaultValue = '2' WHERE DefaultKey = 'DocSalesUnitPriceDecimals'");
        }
    }
    // Builds a change that updates the document's rows in one table, which must have a DocumentID
    // column. The strings are captured by value because the function runs later, when the
    // arguments are gone; set goes into the statement as raw SQL, quotes included.
    std::function<void(const std::string&)> Update(const std::string& table, const std::string& set) {
        return [this, table, set](const std::string& id) {
            Sql("UPDATE " + table + " SET " + set + " WHERE DocumentID = " + id);
        };
    }
};

TEST_F(OldStagesTest, TheHeader) {
    Run({
        {"a credit-note row loaded as an invoice", false, Update("docDocument", "DocumentTypeID = 6"),
         [](clsDocument& d, clsDocumentItem&) {
             // The SAT type follows the stored row, type 6, while the other two fields follow the
             // type the loader was asked for, 5.
             EXPECT_EQ(d.TipoDeComprobanteSAT, "egreso");
             EXPECT_EQ(d.TipoDeComprobante, "FACTURA");
             EXPECT_EQ(d.DocumentType, 5);
         }},
        {"no term, currency, rate or legend", true,
         Update("docDocument", "PaymentTermID = 0, CurrencyID = 0, Rate = 0, Legend = ''"),
         [](clsDocument& d, clsDocumentItem&) {
             // Each missing value has its own fallback. A rate of 0 becomes 1, and the empty
             // legend gives the single-payment text.
             EXPECT_EQ(d.ComprobanteExTerminosDePago, "CONTADO");
             EXPECT_EQ(d.TotalesMoneda, "MXN");
             EXPECT_EQ(d.TotalesTipoDeCambioVenta, 1);
             EXPECT_EQ(d.TotalesFormaDePago, "PAGO EN UNA SOLA EXHIBICIÓN");
         }},
        {"no stored CFDI data", false, nullptr,
         [](clsDocument& d, clsDocumentItem&) {
             // With no docDocumentCFD row the payment method gets the placeholder text and the
             // account stays empty.
             EXPECT_EQ(d.ComprobanteExMetodoDePago, "No Identificado");
             EXPECT_EQ(d.NumCtaPago, "");
             EXPECT_EQ(d.CFDStatusID, 0);
             EXPECT_EQ(d.NumeroInterno, "");
         }},
        {"stored CFDI data with an empty account", true,
         [this](const std::string& id) {
             Sql("INSERT INTO docDocumentCFD (DocumentID, CFDDocumentID, CFDStatusID, CFDMetodoDePago, CFDBankAccounts) "
                 "VALUES (" + id + ", 3277, 2, '03', '')");
         },
         [](clsDocument& d, clsDocumentItem&) {
             EXPECT_EQ(d.DocumentCFDID, 3277);
             EXPECT_EQ(d.NumeroInterno, "3277");
             EXPECT_EQ(d.ComprobanteExMetodoDePago, "03");
             // Here the row exists but its account is empty, and now the account gets the
             // placeholder; compare the row above, where no stored data leaves it blank.
             EXPECT_EQ(d.NumCtaPago, "No Identificado");
             EXPECT_EQ(d.CFDStatusID, 2);
         }},
        {"the issuer, the depot and the receiver", false, nullptr,
         [](clsDocument& d, clsDocumentItem&) {
             EXPECT_EQ(d.RFCEmisor(), "EKU9003173C9");
             // Place of issue and branch both carry the depot's name.
             EXPECT_EQ(d.LugarExpedicion, "Sucursal Villahermosa");
             EXPECT_EQ(d.Sucursal, "Sucursal Villahermosa");
             EXPECT_EQ(d.EmisorDomicilioEmisionPais, "MEXICO");
             EXPECT_EQ(d.RFCReceptor(), "DPO990101XY2");
             EXPECT_EQ(d.NombreReceptor, "DULCERIA EL PORVENIR");
             EXPECT_EQ(d.CdgPaisReceptor, "MX");
             EXPECT_EQ(d.NoCertificado, "30001000000500003416");
         }},
        {"no depot", true, Update("docDocument", "DepotID = 0"),
         [](clsDocument& d, clsDocumentItem&) {
             // Without a depot the place of issue falls back to a fixed text, while the branch and
             // the issuing address stay empty.
             EXPECT_EQ(d.LugarExpedicion, "Domicilio Fiscal");
             EXPECT_EQ(d.Sucursal, "");
             EXPECT_EQ(d.EmisorDomicilioEmisionCalle, "");
         }},
    });
}

TEST_F(OldStagesTest, TheLines) {
    Run({
        {"list price with two decimals, gross values", false, nullptr,
         [](clsDocument&, clsDocumentItem& l) {
             // With two decimals set, the list values are text padded to two places: 15.5 gives
             // "15.50" and 2 x 15.5 gives "31.00". The unit value and amount below are numbers.
             EXPECT_EQ(l.ConceptoExPrecioLista, "15.50");
             EXPECT_EQ(l.ConceptoExImporteLista, "31.00");
             EXPECT_DOUBLE_EQ(l.ConceptoValorUnitario, 15.5);
             EXPECT_DOUBLE_EQ(l.ConceptoImporte, 31);
             EXPECT_EQ(l.ConceptoUnidadDeMedida, "Pieza");
         }},
        {"list price with four decimals, the engine's rounding", false,
         [this](const std::string&) {
             // With four decimals the text is rounded but not padded, so 15.5 stays "15.5" and
             // does not become "15.5000".
             Sql("UPDATE engDefaultValue SET DefaultValue = '4' WHERE DefaultKey = 'DocSalesUnitPriceDecimals'");
         },
         [](clsDocument&, clsDocumentItem& l) { EXPECT_EQ(l.ConceptoExPrecioLista, "15.5"); }},
        {"no unit, no product key", false, Update("docDocumentItem", "Unit = NULL, ProductKey = ''"),
         [](clsDocument&, clsDocumentItem& l) {
             // Only the voucher's unit gets the fallback "EA"; the line's own Unit stays empty.
             EXPECT_EQ(l.ConceptoUnidadDeMedida, "EA");
             EXPECT_EQ(l.Unit, "");
             EXPECT_EQ(l.ConceptoCodigo, "NA");
         }},
        {"comments joined with CR LF, also when there are none", true,
         [this](const std::string&) {
             Sql("UPDATE engDefaultValue SET DefaultValue = '1' WHERE DefaultKey = 'CFDConcatDescriptionAndComments'");
         },
         [](clsDocument&, clsDocumentItem& l) {
             // The line break is added even though there are no comments, so the description ends
             // with it.
             EXPECT_EQ(l.ConceptoDescription, "Producto de prueba\r\n");
             EXPECT_EQ(l.ConceptoExComments, "");
         }},
        {"comments trimmed for the line", false, Update("docDocumentItem", "Comments = '  color rojo '"),
         [](clsDocument&, clsDocumentItem& l) {
             EXPECT_EQ(l.ConceptoDescription, "Producto de prueba");
             EXPECT_EQ(l.ConceptoExComments, "color rojo");
         }},
        {"no global discount on a line that takes none", false,
         [this](const std::string& id) {
             Sql("UPDATE docDocument SET DiscountGlobalPerc = 0.05 WHERE DocumentID = " + id);
             // The document still carries its 5 percent; the line's own flag alone must bring rate
             // and amount to 0.
             Sql("UPDATE docDocumentItem SET ApplyGlobalDiscount = 0 WHERE DocumentID = " + id);
         },
         [](clsDocument&, clsDocumentItem& l) {
             EXPECT_DOUBLE_EQ(l.ConceptoExDescuentoTasa, 0);
             EXPECT_DOUBLE_EQ(l.ConceptoExDescuentoMonto, 0);
         }},
        {"the global discount on a line that takes it", false,
         Update("docDocument", "DiscountGlobalPerc = 0.05"),
         [](clsDocument& d, clsDocumentItem& l) {
             // The stored fraction 0.05 becomes a rate of 5 percent, and 31 x 0.05 = 1.55. With a
             // single line, the document's total discount is the same figure, as text.
             EXPECT_NEAR(l.ConceptoExDescuentoTasa, 5, 1e-9);
             EXPECT_NEAR(l.ConceptoExDescuentoMonto, 1.55, 1e-9);
             EXPECT_EQ(d.TotalesDescuentoMonto, "1.55");
         }},
        {"a quantity of 0 is never loaded, a customs quantity replaces the line's", false,
         [this](const std::string& id) {
             Sql("INSERT INTO docProductImport (ProductImportID, ProductImportNumber, DateImport, Customs) VALUES "
                 "(3298, '24  47  3807  4001111', '2024-03-01 00:00:00', 'Veracruz')");
             // This copies a customs row onto each line the document has at this point. It must
             // run before the zero-quantity line is inserted, or that line would get one too.
             Sql("INSERT INTO docProductImportDocumentDetail (ProductImportID, DocumentItemID, Quantity) SELECT 3298, "
                 "DocumentItemID, 1.5 FROM docDocumentItem WHERE DocumentID = " + id);
             Sql("INSERT INTO docDocumentItem (DocumentID, LineNumber, ProductID, Quantity, UnitPrice, TaxTypeID) "
                 "VALUES (" + id + ", 9, 1, 0, 10, 0)");
         },
         [](clsDocument& d, clsDocumentItem& l) {
             EXPECT_EQ(d.DocumentItems()->Count(), 1);
             // The customs row's 1.5 takes the place of the line's 2.
             EXPECT_DOUBLE_EQ(l.ConceptoCantidad, 1.5);
             EXPECT_EQ(l.ConceptoNumeroDePedimento, "24  47  3807  4001111");
             EXPECT_EQ(l.ConceptoFechaDePedimento, "2024-03-01");
             EXPECT_EQ(l.ConceptoNombreDeAduana, "Veracruz");
         }},
        {"the second loader: net unit values of both discounts", true,
         [this](const std::string& id) {
             Sql("UPDATE docDocument SET DiscountGlobalPerc = 0.05 WHERE DocumentID = " + id);
             // The two discounts are applied one after the other, not added: 1 - 0.90 x 0.95 =
             // 0.145, so the rate is 14.5 and not 15. On the gross 2 x 100 = 200 that is 29, which
             // leaves 85.5 per unit and 171 for the line.
             Sql("UPDATE docDocumentItem SET DiscountPerc = 0.10, Quantity = 2, UnitPrice = 100 WHERE DocumentID = " + id);
         },
         [](clsDocument&, clsDocumentItem& l) {
             // The list amount stays gross; only the unit value and the line amount below are net.
             EXPECT_EQ(l.ConceptoExImporteLista, "200.00");
             EXPECT_NEAR(l.ConceptoExDescuentoTasa, 14.5, 1e-9);
             EXPECT_NEAR(l.ConceptoExDescuentoMonto, 29, 1e-9);
             EXPECT_NEAR(l.ConceptoValorUnitario, 85.5, 1e-9);
             EXPECT_NEAR(l.ConceptoImporte, 171, 1e-9);
         }},
    });
}

} // namespace
} // namespace fiscora::test
