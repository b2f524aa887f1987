// The 3.2 payment receipt loader, one fixture payment changed per row (the
// host's view vwCFDFinancialOperation made a table the rows edit): VAT and
// totals of one and two paid invoices in either order, no VAT, the concept's
// description, the account and the method with their fallbacks, the order of
// filing, the empty selection, a payment the collection already holds, and a
// failing payment that stops only its own receipt.
#include "tests/loader32/Loader32Fixture.h"

#include "model/clsDocumentItems.h"
#include "platform/engine/DocTaxes.h"
#include "platform/runtime/ComError.h"

#include <functional>

namespace fiscora::test {
namespace {

// Loads payments as 3.2 receipts and checks the header, concepts, VAT and messages that come out.
// SetUp turns the payment view into a table, the tests then change its rows with plain SQL, and
// Payment loads a single id as type 31 and fetches the document filed under "ID" and that id. The
// changes must come after SetUp and before the load. The table of edge cases sets the fixture up
// again for each row, while the test of failing payments undoes its changes with a savepoint.
class Loader32PaymentsTest : public Loader32Test {
protected:
    void SetUp() override {
        // Has to come first, since the view made into a table belongs to the database the base
        // set-up prepares.
        Loader32Test::SetUp();
        ViewAsTable("vwCFDFinancialOperation");
    }
    // Payment 6801 as one paid invoice of `amount` with `vat`.
    void OneInvoice(double amount, double vat) {
        Sql("UPDATE vwCFDFinancialOperation SET ValorUnitario = " + DoubleToText(amount) + ", IVA = " + DoubleToText(vat) +
            ", TotalesTotal = " + DoubleToText(amount) + " WHERE FinancialOperationID = 6801");
    }
    // Payment 6803's two rows made (116, 16) and (50, 0), in the given order of the table.
    void TwoInvoices(bool vatFirst) {
        Sql("CREATE TABLE two32 AS SELECT * FROM vwCFDFinancialOperation WHERE FinancialOperationID = 6803");
        Sql("DELETE FROM vwCFDFinancialOperation WHERE FinancialOperationID = 6803");
        // The total belongs to the payment and is repeated in both rows: 116 + 50.
        Sql("UPDATE two32 SET TotalesTotal = 166");
        // The lowest and highest rowid tell the two copies apart; this needs exactly two rows, as
        // with one both updates would hit it.
        Sql("UPDATE two32 SET ValorUnitario = 116, IVA = 16 WHERE rowid = (SELECT MIN(rowid) FROM two32)");
        Sql("UPDATE two32 SET ValorUnitario = 50, IVA = 0 WHERE rowid = (SELECT MAX(rowid) FROM two32)");
        // Descending by IVA puts the 16 before the 0.
        Sql(std::string("INSERT INTO vwCFDFinancialOperation SELECT * FROM two32 ORDER BY IVA ") + (vatFirst ? "DESC" : "ASC"));
    }
    std::shared_ptr<clsDocument> Payment(int32_t id) {
        auto docs = Load(31, std::to_string(id));
        // The shared pointer keeps the document alive after the local collection is gone.
        return docs->Item(Variant("ID" + std::to_string(id)));
    }
};

// Besides its own check, each row must produce a document that passes the 3.2 schema and whose
// amounts agree with each other.
TEST_F(Loader32PaymentsTest, EdgeCasesOfOnePayment) {
    struct Row {
        const char* what;
        int32_t payment;
        // Left empty when the fixture payment is used as it is.
        std::function<void()> change;
        std::function<void(clsDocument&)> check;
    };
    // Returns a function instead of running the statement, because the rows are built before their
    // set-up; the text is captured by copy so that it is still there when the row runs.
    auto sql = [this](std::string s) { return [this, s] { Sql(s); }; };
    const Row rows[] = {
        {"116 with 16 of VAT", 6801, [this] { OneInvoice(116, 16); }, [](clsDocument& d) {
             ASSERT_EQ(d.DocumentItems()->Count(), 1);
             auto l = d.DocumentItems()->Item(Variant(int32_t{1}));
             // Concept keys count from 0, although the collection's positions count from 1.
             EXPECT_EQ(l->Key, "ID0");
             EXPECT_DOUBLE_EQ(l->ConceptoCantidad, 1);
             EXPECT_EQ(l->ConceptoUnidadDeMedida, "PARCIALIDAD");
             EXPECT_EQ(l->ConceptoCodigo, "");
             // The paid 116 less its 16 of VAT.
             EXPECT_DOUBLE_EQ(l->ConceptoValorUnitario, 100);
             EXPECT_DOUBLE_EQ(l->ConceptoImporte, 100);
             EXPECT_EQ(l->ConceptoExImporteLista, "100.00");
             EXPECT_EQ(l->ConceptoExPrecioLista, "100.00");
             EXPECT_DOUBLE_EQ(d.TotalIVATrasladado, 16);
             EXPECT_DOUBLE_EQ(d.TotalesImpuestoIVABase16, 100);
             EXPECT_DOUBLE_EQ(d.TotalesImpuestoIVAMonto16, 16);
             EXPECT_DOUBLE_EQ(d.TotalTrasladosFederales, 16);
             EXPECT_EQ(d.TotalImpuestosTrasladados, "16.00");
             // The withheld total is a bare "0" while the transferred one has two decimals; both
             // are compared as text, so the difference counts.
             EXPECT_EQ(d.TotalImpuestosRetenidos, "0");
             auto iva = d.ImpuestosTrasladados()->Item(Variant(std::string("IVA")));
             ASSERT_TRUE(iva);
             // Rate and amount carry six decimals in the entry, unlike the two decimals of the
             // totals.
             EXPECT_EQ(Str(iva->Value("ImpuestoTrasladadoTasa")), "16.000000");
             EXPECT_EQ(Str(iva->Value("ImpuestoTrasladadoMonto")), "16.000000");
             EXPECT_EQ(Str(iva->Value("ImpuestoTrasladadoNombre")), "IVA");
             EXPECT_EQ(d.CountImpuestosTrasladados, 1);
             EXPECT_EQ(d.TotalesSubTotalBruto, "100.00");
             EXPECT_EQ(d.TotalesSubTotal, "100.00");
             EXPECT_EQ(d.TotalesTotal, "116.00");
         }},
        {"two invoices, VAT first", 6803, [this] { TwoInvoices(true); }, [](clsDocument& d) {
             ASSERT_EQ(d.DocumentItems()->Count(), 2);
             // Only the first invoice has VAT, 16 + 0, and the second must not reset it.
             EXPECT_DOUBLE_EQ(d.TotalIVATrasladado, 16);
             // Net of VAT, 100 + 50; adding the 16 back gives the 166 paid.
             EXPECT_EQ(d.TotalesSubTotal, "150.00");
             EXPECT_EQ(d.TotalesTotal, "166.00");
             EXPECT_EQ(Str(d.ImpuestosTrasladados()->Item(Variant(std::string("IVA")))->Value("ImpuestoTrasladadoMonto")),
                       "16.000000");
         }},
        {"two invoices, VAT last", 6803, [this] { TwoInvoices(false); }, [](clsDocument& d) {
             ASSERT_EQ(d.DocumentItems()->Count(), 2);
             EXPECT_EQ(d.DocumentItems()->Item(Variant(int32_t{2}))->Key, "ID1");
             EXPECT_EQ(d.TotalesSubTotal, "150.00");
             EXPECT_EQ(d.TotalesTotal, "166.00");
             // Two invoices still give one IVA entry, whichever of them carries the VAT.
             EXPECT_EQ(d.CountImpuestosTrasladados, 1);
         }},
        {"no VAT", 6801, [this] { OneInvoice(116, 0); }, [](clsDocument& d) {
             EXPECT_DOUBLE_EQ(d.TotalIVATrasladado, 0);
             EXPECT_DOUBLE_EQ(d.TotalesImpuestoIVABase16, 0);
             // A VAT of 0 files no entry at all, not an entry with amount zero.
             EXPECT_EQ(d.ImpuestosTrasladados()->Count(), 0);
             EXPECT_EQ(d.CountImpuestosTrasladados, 0);
             EXPECT_EQ(d.TotalImpuestosTrasladados, "0.00");
             // With nothing to take out, the whole 116 is the subtotal.
             EXPECT_EQ(d.TotalesSubTotal, d.TotalesTotal);
         }},
        {"the concept's description", 6801,
         sql("UPDATE vwCFDFinancialOperation SET DocumentSerial = 'A', DocumentFolio = '123', DocumentDateDocument = "
             "'2016-03-05 10:00:00', PartialityNumber = 2, DocumentUUID = 'U-1' WHERE FinancialOperationID = 6801"),
         [](clsDocument& d) {
             // Series and folio are joined without a separator, and the date is turned to
             // day/month/year: 2016-03-05 reads 05/03/2016.
             EXPECT_EQ(d.DocumentItems()->Item(Variant(int32_t{1}))->ConceptoDescription,
                       "PAGO FACTURA No.: A123 DE FECHA: 05/03/2016 PARCIALIDAD: 2 DEL UUID: U-1");
         }},
        {"a description without invoice data", 6801,
         sql("UPDATE vwCFDFinancialOperation SET DocumentSerial = NULL, DocumentFolio = NULL, DocumentDateDocument = NULL, "
             "PartialityNumber = NULL, DocumentUUID = NULL WHERE FinancialOperationID = 6801"),
         [](clsDocument& d) {
             // Nulls become empty text and the fixed words stay, blanks included, so the
             // description is never Null itself.
             EXPECT_EQ(d.DocumentItems()->Item(Variant(int32_t{1}))->ConceptoDescription,
                       "PAGO FACTURA No.:  DE FECHA:  PARCIALIDAD:  DEL UUID: ");
         }},
        {"a twelve-digit account", 6801,
         sql("INSERT INTO orgFinancialEntity (FinancialEntityID, FinancialEntityNumber) VALUES (3201, ' 123456788901 '); "
             "INSERT INTO docBankTransfer (FinancialOperationID, FinancialEntityID) VALUES (6801, 3201)"),
         [](clsDocument& d) { EXPECT_EQ(d.NumCtaPago, "8901"); }},
        {"a short account", 6801,
         sql("INSERT INTO orgFinancialEntity (FinancialEntityID, FinancialEntityNumber) VALUES (3201, '12'); "
             "INSERT INTO docBankTransfer (FinancialOperationID, FinancialEntityID) VALUES (6801, 3201)"),
         [](clsDocument& d) { EXPECT_EQ(d.NumCtaPago, "0012"); }},
        {"an account of blanks", 6801,
         sql("INSERT INTO orgFinancialEntity (FinancialEntityID, FinancialEntityNumber) VALUES (3201, '   '); "
             "INSERT INTO docBankTransfer (FinancialOperationID, FinancialEntityID) VALUES (6801, 3201)"),
         [](clsDocument& d) { EXPECT_EQ(d.NumCtaPago, "No Identificado"); }},
        {"no transfer, the setting", 6801,
         sql("UPDATE engDefaultValue SET DefaultValue = 'Cuenta' WHERE DefaultKey = 'MetodoDePagoNoIdentificado'"),
         [](clsDocument& d) { EXPECT_EQ(d.NumCtaPago, "Cuenta"); }},
        {"method 3", 6801, {}, [](clsDocument& d) { EXPECT_EQ(d.ComprobanteExMetodoDePago, "03"); }},
        {"no method", 6801,
         sql("UPDATE docFinancialOperation SET PaymentMethodID = 0 WHERE FinancialOperationID = 6801; "
             "UPDATE engDefaultValue SET DefaultValue = '' WHERE DefaultKey = 'MetodoDePagoNoIdentificado'"),
         [](clsDocument& d) { EXPECT_EQ(d.ComprobanteExMetodoDePago, "No Identificado"); }},
        {"receiver, country and branch defaults", 6801,
         sql("UPDATE vwCFDFinancialOperation SET RFCReceptor = 'ABC-010101 XY1', ReceptorDomicilioFiscalPais = NULL, "
             "Sucursal = NULL, LugarExpedicion = NULL WHERE FinancialOperationID = 6801"),
         [](clsDocument& d) {
             // Dashes and blanks are taken out before the RFC is used.
             EXPECT_EQ(d.RFCReceptor(), "ABC010101XY1");
             // The Null country, branch and place of issue each get a default, while the missing
             // locality just stays empty.
             EXPECT_EQ(d.ReceptorDomicilioFiscalPais, "MEXICO");
             EXPECT_EQ(d.Sucursal, "BODEGA");
             EXPECT_EQ(d.LugarExpedicion, "Domicilio Fiscal");
             EXPECT_EQ(d.ReceptorDomicilioFiscalLocalidad, "");
         }},
        {"the header", 6801, {}, [](clsDocument& d) {
             EXPECT_EQ(d.DocumentType, 31);
             // A payment has no document id; it is identified by FinancialOperationID instead.
             EXPECT_EQ(d.DocumentID, 0);
             EXPECT_EQ(d.FinancialOperationID, 6801);
             EXPECT_EQ(d.TipoDeComprobante, "COBRO_CLIENTE");
             EXPECT_EQ(d.TipoDeComprobanteSAT, "ingreso");
             EXPECT_EQ(d.TotalesMoneda, "MXN");
             EXPECT_NE(d.TotalesTotalEnLetra, "");
             // The name joins the issuer's RFC, the voucher type, the series and folio, and the
             // receiver's RFC.
             EXPECT_EQ(d.NombreArchivoDestino, "EKU9003173C9_COBRO_CLIENTE_CFDi-P6801_" + d.RFCReceptor());
         }},
        {"no series and folio: the payment's id", 6801,
         sql("UPDATE vwCFDFinancialOperation SET Serial = '', DocumentNumber = '' WHERE FinancialOperationID = 6801"),
         [](clsDocument& d) {
             // With series and number empty, "ID" and the payment's id take their place, so such
             // receipts still get distinct names.
             EXPECT_EQ(d.NombreArchivoDestino, "EKU9003173C9_COBRO_CLIENTE_CFDi-ID6801_" + d.RFCReceptor());
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The framework has already run SetUp once and will run TearDown at the end, so tearing
        // down first keeps the calls paired. It also gives the row a table without earlier
        // changes.
        TearDown();
        SetUp();
        if (row.change) row.change();
        auto d = Payment(row.payment);
        ASSERT_TRUE(d);
        EXPECT_TRUE(Boxes().empty()) << Boxes().front();
        // A fatal check inside the callback leaves only the callback; the schema and amount checks
        // below still run.
        row.check(*d);
        EXPECT_TRUE(IsValidCfdi32(d->XML));
        EXPECT_TRUE(Amounts32AreConsistent(d->XML));
    }
}

TEST_F(Loader32PaymentsTest, FiledInTheOrderOfTheirIds) {
    // Asked for in descending order on purpose, so that following the list would fail the test.
    auto docs = Load(31, "6803,6801");
    ASSERT_EQ(docs->Count(), 2);
    EXPECT_EQ(docs->Item(Variant(int32_t{1}))->Key, "ID6801");
    EXPECT_EQ(docs->Item(Variant(int32_t{2}))->Key, "ID6803");
}

TEST_F(Loader32PaymentsTest, AnEmptySelectionAndMissingPayments) {
    // Only the view's rows go, so the message is about the missing relation; an id that was never
    // there gets "No existe el pago" instead.
    Sql("DELETE FROM vwCFDFinancialOperation WHERE FinancialOperationID = 6801");
    EXPECT_EQ(Load(31, "6801")->Count(), 0);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{
                           "Validación: No se puede timbrar o cancelar este pago porque debe de haber una relación entre "
                           "el cobro y algún documento."}));
    // The recorded boxes add up over loads, so they are cleared before each exact comparison.
    ui->ClearCalls();
    EXPECT_EQ(Load(31, "999999")->Count(), 0);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Carga de documentos: No existe el pago 999999"}));
    ui->ClearCalls();
    EXPECT_EQ(Load(31, "")->Count(), 0);
    EXPECT_TRUE(Boxes().empty());
    // A list that is no id list is an error passed on, and asks the host nothing.
    clsDocuments docs;
    std::string bad = "6801 OR 1=1";
    int16_t type = 31;
    // Unlike a missing payment, which is told in a box, a malformed list throws, and nothing is
    // filed.
    EXPECT_THROW(docs.Load(type, bad), ComError);
    EXPECT_EQ(docs.Count(), 0);
}

TEST_F(Loader32PaymentsTest, APaymentAlreadyHeldKeepsItsDocument) {
    clsDocuments docs;
    // Uses the same key the loader would use for payment 6803, so the load meets it as already
    // present.
    auto held = docs.Add("ID6803");
    held->Folio = "held";
    std::string list = "6801,6803";
    int16_t type = 31;
    docs.Load(type, list);
    ASSERT_EQ(docs.Count(), 2);
    // The mark shows that the document was neither replaced nor filled again.
    EXPECT_EQ(held->Folio, "held");
    EXPECT_EQ(held->DocumentItems()->Count(), 0);
    // Its rows went to no other payment's document either.
    EXPECT_EQ(docs.Item(Variant(std::string("ID6801")))->DocumentItems()->Count(), 1);
}

// A payment whose rows cannot be read (a paid invoice's date half-way
// through its receipt, a Null the header needs, in either place of the
// list) is marked failed and told once; the other payment loads whole.
TEST_F(Loader32PaymentsTest, AFailingPaymentStopsOnlyItsReceipt) {
    struct Case {
        const char* what;
        std::string change;
        int32_t failing, other;
        // Shows that the other receipt is complete: one concept for 6801, two for 6803.
        int otherConcepts;
    };
    const Case cases[] = {
        {"the second paid invoice of 6803 has no date",
         "UPDATE vwCFDFinancialOperation SET DocumentDateDocument = 'no es fecha' WHERE rowid = (SELECT MAX(rowid) "
         "FROM vwCFDFinancialOperation WHERE FinancialOperationID = 6803)",
         6803, 6801, 1},
        {"6801 has no voucher type",
         "UPDATE vwCFDFinancialOperation SET TipoDeComprobanteSAT = NULL WHERE FinancialOperationID = 6801", 6801,
         6803, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Lets the change be undone for the next case without setting the fixture up again.
        Sql("SAVEPOINT fault");
        Sql(c.change);
        ui->ClearCalls();
        clsDocuments docs;
        std::string list = "6801,6803";
        int16_t type = 31;
        // A payment that fails is recorded in its own document instead of being thrown, so the
        // load can go on.
        EXPECT_NO_THROW(docs.Load(type, list));
        // The failed payment stays in the collection, where its status and error text can be read.
        ASSERT_EQ(docs.Count(), 2);
        auto failed = docs.Item(Variant("ID" + std::to_string(c.failing)));
        EXPECT_TRUE(failed->LoadFailed);
        EXPECT_EQ(failed->CFDStatusID, -1);
        EXPECT_NE(failed->RespuestaError, "");
        auto other = docs.Item(Variant("ID" + std::to_string(c.other)));
        EXPECT_FALSE(other->LoadFailed) << other->RespuestaError;
        EXPECT_EQ(other->DocumentItems()->Count(), c.otherConcepts);
        EXPECT_NE(other->XML, "");
        ASSERT_EQ(Boxes().size(), 1u);
        // The box and the document must give the same reason.
        EXPECT_EQ(Boxes()[0], "Carga de documentos: " + failed->RespuestaError);
        // Rolling back undoes the changes but leaves the savepoint open; the release after it
        // closes it, so the name can be used again.
        Sql("ROLLBACK TO fault");
        Sql("RELEASE fault");
    }
}

} // namespace
} // namespace fiscora::test
