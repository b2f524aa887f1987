/*
 * Runs the statements of the component against the demo host through the data layer, the shared
 * connection and the engine's helpers. The SQL is written in Jet or SQL Server form while the demo
 * database is an SQLite file, so these tests hold the translation in place as well as the results.
 * DemoHostTest gives each test its own copy of the demo, which lets a test update rows or replace
 * a view without disturbing the others. Expected counts and amounts come from the demo's data and
 * have to follow it when it changes.
 */
#include "HostFixture.h"

#include "platform/db/SqlTranslator.h"
#include "platform/runtime/ComError.h"

using namespace fiscora;
using namespace fiscora::test;

TEST_F(DemoHostTest, DataLayerReportsTheJetDialect) {
    EXPECT_EQ(dl->DBEngine(), 1);
    ASSERT_TRUE(dl->cn());
    EXPECT_TRUE(dl->cn()->IsOpen());
    // The statements the component writes for that dialect run.
    auto rs = dl->GetRecordset(
        "SELECT count(*) AS TieneRetenciones, TipoImpuestoSAT FROM vwOrvanFinancialOperationTaxDetail WHERE "
        "(((vwOrvanFinancialOperationTaxDetail.[FinancialOperationID])=1) AND "
        "((vwOrvanFinancialOperationTaxDetail.[Retention])=True) AND "
        "((vwOrvanFinancialOperationTaxDetail.[RegionalTaxID])=0))GROUP BY TipoImpuestoSAT ");
    // With GROUP BY, no matching rows gives no groups and so an empty recordset. Without it the
    // count would come back as one row holding 0.
    EXPECT_TRUE(rs->Eof());
    // Jet's True literal finds the demo's active definitions.
    auto active = dl->GetRecordset("SELECT AddendaDefinicionID FROM engAddendaDefinicion WHERE DeletedOn IS NULL AND Activado = True");
    EXPECT_FALSE(active->Eof());
}

TEST_F(DemoHostTest, UpdatableRecordsetWritesTheCfdRowAndReadsItsKeyBack) {
    int32_t docId = CLng(dl->DLookup("DocumentID", "docDocument", "Folio = '1001'"));
    auto rs = dl->GetRecordset("SELECT * FROM docDocumentCFD WHERE DocumentID=" + std::to_string(docId), Variant(false));
    // The invoice must have no CFD row yet; otherwise the lookups by DocumentID further down could
    // read another row than the one added here.
    ASSERT_TRUE(rs->Eof());
    rs->AddNew();
    rs->SetValue("DocumentID", Variant(docId));
    rs->SetValue("FinancialOperationID", Variant(int32_t{0}));
    rs->SetValue("Anexo20Ver", Variant("4.0"));
    rs->SetValue("CFDStatusID", Variant(int32_t{2}));
    rs->SetValue("CFDIFolioFiscal", Variant::Null());
    rs->Update();
    // The test did not set this column: Update has to fetch the key the database gave the new row.
    // It is copied out now because Dispose empties the caller's reference.
    Variant key = rs->Value("DocumentCFDID");
    EXPECT_GT(CLng(key), 0);
    dl->Dispose(rs);
    EXPECT_FALSE(rs);

    // Read again and stamp: the edit keeps the row, only changed columns move.
    auto again = dl->GetRecordset("SELECT * FROM docDocumentCFD WHERE DocumentCFDID=" + CStr(key), Variant(true), Variant(true));
    // Editing needs the row to be current, so the test stops here if the key does not find exactly
    // one.
    ASSERT_EQ(again->RecordCount(), 1);
    again->SetValue("CFDStatusID", Variant(int32_t{3}));
    again->SetValue("CFDIFolioFiscal", Variant("6F1A2B3C-0000-4000-8000-00000000ABCD"));
    again->Update();
    // Dispose also takes a recordset wrapped in a Variant and leaves that Variant as Nothing.
    Variant asVariant(again);
    dl->Dispose(asVariant);
    EXPECT_TRUE(asVariant.IsNothing());
    EXPECT_EQ(dl->DLookup("CFDStatusID", "docDocumentCFD", "DocumentID=" + std::to_string(docId)), Variant(int32_t{3}));
    // The second edit did not set this column, so the 4.0 is still the value of the first write.
    EXPECT_EQ(dl->DLookup("Anexo20Ver", "docDocumentCFD", "DocumentID=" + std::to_string(docId)), Variant("4.0"));
    // UUIDs compare without regard to case, as on the host.
    EXPECT_EQ(CLng(dl->DLookup("DocumentCFDID", "docDocumentCFD", "CFDIFolioFiscal = '6f1a2b3c-0000-4000-8000-00000000abcd'")),
              CLng(key));

    RecordsetRef empty;
    dl->Dispose(empty);  // accepted
}

TEST_F(DemoHostTest, ScalarsCommandsAndTheirErrors) {
    // Two different empties read alike: a Sum over no rows gives one row holding Null, while the
    // next query gives no row at all. ExecuteScalar answers Null for both.
    EXPECT_TRUE(dl->ExecuteScalar("SELECT Sum(Amount) FROM docDocumentPayment WHERE DocumentID = 0").IsNull());
    EXPECT_TRUE(dl->ExecuteScalar("SELECT Folio FROM docDocument WHERE DocumentID = 0").IsNull());
    // The demo's three links paid with a document (a factoring and two credit notes).
    EXPECT_EQ(dl->ExecuteNonQuery("UPDATE docDocumentPayment SET AltID = 0 WHERE AltID = 0 AND PaymentWithDocumentID > 0"), 3);
    // The count is of the rows the condition finds, changed or not: the update above sets AltID to
    // the 0 it already holds and still counts 3.
    EXPECT_EQ(dl->ExecuteNonQuery("UPDATE docDocument SET Comments = 'x' WHERE Folio IN ('1001', '1002')"), 2);
    // SQLite by itself accepts an empty IN list, so this error has to be raised by the layers
    // above it. Callers that build the list from their own ids depend on being told.
    EXPECT_THROW(dl->ExecuteNonQuery("UPDATE docDocument SET Comments = 'x' WHERE DocumentID IN ()"), ComError);
    EXPECT_THROW(dl->GetRecordset("SELEC * FROM docDocument"), ComError);

    // A lookup of an aggregate field, as the payment loaders ask it.
    const Variant paid = dl->ExecuteScalar("SELECT DocumentID FROM docDocumentPayment WHERE Amount > 0 LIMIT 1");
    // The id goes into the criteria of the lookups below, so there is no point in going on without
    // a payment.
    ASSERT_FALSE(paid.IsNull());
    const std::string criteria = "DocumentID=" + std::to_string(CLng(paid));
    const double sum = CDbl(dl->ExecuteScalar("SELECT Sum(Amount) FROM docDocumentPayment WHERE " + criteria));
    EXPECT_GT(sum, 0.0);
    // DLookup must accept an expression with an alias where a field name usually stands, and give
    // the same sum as the plain query.
    EXPECT_DOUBLE_EQ(CDbl(dl->DLookup("Sum(Amount) as Total", "docDocumentPayment", criteria)), sum);
    EXPECT_DOUBLE_EQ(engine->GetValue(engine->Dlookupvalue("Sum(Amount) as Total", "docDocumentPayment", criteria)), sum);
    // A document without payments has a Null sum, which GetValue turns into 0.0.
    EXPECT_EQ(engine->GetValue(dl->DLookup("Sum(Amount) as Total", "docDocumentPayment", "DocumentID=0")), 0.0);
}

TEST_F(DemoHostTest, CreditNoteTotalsInBothDialectForms) {
    // Two operations apply credit notes to the same invoice UUID: a table of
    // known rows stands in for the schema's view of the same name.
    dl->ExecuteNonQuery("DROP VIEW IF EXISTS vwCFDRepProveedorDobleNodo");
    dl->ExecuteNonQuery("CREATE TABLE vwCFDRepProveedorDobleNodo (CFDIFolioFiscal TEXT COLLATE NOCASE, FinancialOperationID INTEGER, "
                        "NCDocumentPaymentID INTEGER, MontoAplicado MONEY)");
    // For U1 seen from operation 7, the notes of 7 itself are left out, here note 100, also where
    // operation 8 applies it. What remains is 30 (note 101) + 20 (note 102) = 50. Without that
    // exclusion the sum would be 100, and the 5 of U2 must not enter at all.
    dl->ExecuteNonQuery("INSERT INTO vwCFDRepProveedorDobleNodo VALUES ('U1', 7, 100, 50), ('U1', 8, 101, 30), "
                        "('U1', 8, 100, 50), ('U1', 9, 102, 20), ('U2', 9, 103, 5)");
    // SQL Server form: one batch with a temporary table.
    std::string batch = std::string("SET NOCOUNT ON;") + " BEGIN " +
                        " SELECT CAST(NCDocumentPaymentID AS INT) AS NCDocumentPaymentID INTO #tmp_vwCFDRepProveedorDobleNodo " +
                        " FROM vwCFDRepProveedorDobleNodo " + " WHERE (CFDIFolioFiscal = '" + "U1" +
                        "') AND (FinancialOperationID = " + "7" + ")" + " SELECT ISNULL(SUM(MontoAplicado),0) AS MontoNC " +
                        " FROM vwCFDRepProveedorDobleNodo " + " WHERE CFDIFolioFiscal = '" + "U1" +
                        "' AND FinancialOperationID <> " + "7" +
                        "           AND NCDocumentPaymentID NOT IN (SELECT NCDocumentPaymentID FROM #tmp_vwCFDRepProveedorDobleNodo) " +
                        " END ";
    // The batch holds two statements, one that fills the temporary table and one that sums; the
    // value returned is that of the second.
    EXPECT_DOUBLE_EQ(engine->GetValue(dl->ExecuteTempTable(batch)), 50.0);
    // Sent again for the next related document: it starts without the earlier table.
    EXPECT_DOUBLE_EQ(engine->GetValue(dl->ExecuteTempTable(batch)), 50.0);
    // The table has to be gone after each batch, or the repeated SELECT INTO would meet a table
    // that already exists.
    EXPECT_FALSE(engine->TableExists("#tmp_vwCFDRepProveedorDobleNodo"));

    // Jet form: three calls with a work table.
    dl->ExecuteNonQuery("SELECT NCDocumentPaymentID INTO tmp_vwCFDRepProveedorDobleNodo FROM vwCFDRepProveedorDobleNodo "
                        "WHERE CFDIFolioFiscal = 'U1' AND FinancialOperationID = 7");
    // ISNULL has one argument here and is a test, as in Jet, so IIF supplies the 0. In the batch
    // above it has two arguments and supplies the 0 itself. Both forms have to be understood.
    Variant jet = dl->ExecuteScalar(
        "SELECT IIF(ISNULL(SUM(MontoAplicado)),0, SUM(MontoAplicado)) AS MontoNC FROM vwCFDRepProveedorDobleNodo "
        "WHERE CFDIFolioFiscal = 'U1' AND FinancialOperationID <> 7 AND NCDocumentPaymentID NOT IN (SELECT "
        "NCDocumentPaymentID FROM tmp_vwCFDRepProveedorDobleNodo)");
    // The work table is an ordinary one in this form, so the caller drops it. The total was taken
    // into a variable first, since the query reads that table.
    dl->ExecuteNonQuery("DROP TABLE tmp_vwCFDRepProveedorDobleNodo");
    EXPECT_DOUBLE_EQ(engine->GetValue(jet), 50.0);

    // A failing batch leaves no temporary table behind.
    EXPECT_THROW(dl->ExecuteTempTable("SELECT 1 AS a INTO #t FROM docDocument SELECT Nope FROM #t"), ComError);
    // The first SELECT creates #t and the second fails on a column it lacks, so the clean-up has
    // to happen on the error path too.
    EXPECT_FALSE(engine->TableExists("#t"));
}

TEST_F(DemoHostTest, PrintQueriesByParameterAndByID) {
    Variant id = dl->DLookup("DocumentID", "docDocument", "Folio = '1002'");
    // The [#Parameter] mark stands where the condition goes; the data layer puts the filter on the
    // given id in its place.
    auto rs = dl->GetRecordsetWithParameter_Improved(
        "SELECT * FROM [vwOrvanDocDocumentPrint40-DocumentID] [#Parameter] ORDER BY LineNumber", id, 1);
    ASSERT_EQ(rs->RecordCount(), 2);
    EXPECT_EQ(rs->Value("LineNumber"), Variant(int32_t{1}));
    EXPECT_EQ(rs->Value("ReceptorRFC"), Variant("IIA040805DZ4"));
    rs->MoveNext();
    EXPECT_EQ(rs->Value("ProductKey"), Variant("LIB-001"));

    // Text where an id is expected. Placed in the statement as it is, the OR would match all
    // documents, so the value has to be refused whole.
    Variant bad("1 OR 1=1");
    EXPECT_THROW(dl->GetRecordsetWithParameter_Improved(
                     "SELECT * FROM [vwOrvanDocDocumentPrint40-DocumentID] [#Parameter] ORDER BY LineNumber", bad, 1),
                 ComError);

    std::string name = "vwOrvanDocFinancialOperationPrint";
    // This variant takes the name of a table or view, while FieldExistsInQuery below takes a
    // complete SELECT.
    EXPECT_TRUE(dl->FieldExistsInQuery_Improved(name, "LineNumber"));
    std::string table = "docDocumentCFD";
    EXPECT_FALSE(dl->FieldExistsInQuery_Improved(table, "LineNumber"));
    EXPECT_TRUE(dl->FieldExistsInQuery("SELECT top 1 LineNumber FROM [vwOrvanDocFinancialOperationPrint]", "LineNumber"));
    // A SELECT that names a missing column fails in the database; the method has to answer false
    // and not pass that error on.
    EXPECT_FALSE(dl->FieldExistsInQuery("SELECT top 1 LineNumber FROM [docDocumentCFD]", "LineNumber"));

    auto pay = dl->GetRecordset("SELECT * FROM [vwOrvanDocFinancialOperationPrint] WHERE [ID]=1  ORDER BY LineNumber",
                                Variant(true), Variant(true));
    EXPECT_EQ(pay->RecordCount(), 1);
    EXPECT_DOUBLE_EQ(CDbl(pay->Value("ImportePagado")), 5000.0);
}

TEST_F(DemoHostTest, LookupOnTheSharedConnectionShapes) {
    // The shapes the component's own one-value lookup builds on the connection.
    auto cn = dl->cn();
    // Goes to the connection directly, past the data layer, so the bracketed names have to be
    // understood at that level as well.
    auto rs = cn->OpenRecordset("SELECT [OfficialNumber] FROM [orgBusinessEntityMainInfo] WHERE BusinessEntityID=1");
    EXPECT_EQ(rs->Value("OfficialNumber"), Variant("EKU9003173C9"));
    auto alias = cn->OpenRecordset("SELECT Count(*) AS N FROM [docDocument] WHERE Paid = False");
    // The alias is written N and read as n: field names are found without regard to case.
    EXPECT_EQ(alias->Value("n"), Variant(int32_t{8}));  // 3 of the host's, 5 of the payments' set
    EXPECT_EQ(cn->Execute("UPDATE engParameter SET [Value] = '1' WHERE [Key] = 'CFDSendMail'"), 1);
}

TEST_F(DemoHostTest, PaymentTaxViewGivesThePaidShareOfEachTax) {
    // The demo payment pays 5,000.00 of A-1002 (13,640.00: 9,000 at IVA 16 %, 3,200 at IVA 0 %).
    const double share = 5000.0 / 13640.0;
    // The extra text is appended to a WHERE clause that is already there, so it has to begin with
    // a blank and AND.
    auto sum = [&](const std::string& what, const std::string& extra = "") {
        return engine->GetValue(dl->ExecuteScalar("select " + what + " from vwOrvanFinancialOperationTaxDetail where FinancialOperationID=1" + extra));
    };
    // 5,000 / 13,640 is about 0.36657, so of the 9,000 base some 3,299.12 is paid, and of its
    // 1,440 tax some 527.86. The shares have no exact decimal form, hence the tolerance.
    EXPECT_NEAR(sum("Sum(BASE_IVA16)"), 9000 * share, 1e-4);
    EXPECT_NEAR(sum("Sum(IMPUESTO_IVA16)"), 1440 * share, 1e-4);
    // A tax at 0 % and an exempt one both have Amount 0, so the name is needed to keep the exempt
    // one out. The share is 3,200 x 0.36657, about 1,173.02.
    EXPECT_NEAR(sum("Sum(TaxBaseMXN)", " AND Amount=0 AND TaxName<>'IVA Exento' "), 3200 * share, 1e-4);
    // One Null among the three sums would make the whole addition Null, so the view has to give a
    // number also for the taxes this payment does not have.
    EXPECT_NEAR(sum("sum(IVA_T) + sum(ISR_T) + sum(IEPS_T)"), 1440 * share, 1e-4);
    EXPECT_DOUBLE_EQ(sum("sum(IVA_R) + sum(ISR_R) + sum(IEPS_R)"), 0.0);
    auto rs = dl->GetRecordset(
        "select sum(TaxBase) as BaseP, Sum(Amount) As ImporteP,TipoImpuestoSat As ImpuestoP,TipoFactor as TipoFactorP, "
        "TaxPerc As TasaOCuotaP from vwOrvanFinancialOperationTaxDetail  Where FinancialOperationID=1 AND "
        "DocumentID=2 AND Not Retention And RegionalTaxID=0 group by TipoImpuestoSat,TipoFactor,TaxPerc");
    // Both groups are the same tax, 002, and differ in rate, 16 % and 0 %. The first row therefore
    // holds 002 whichever group comes first, which matters as the query has no ORDER BY.
    ASSERT_EQ(rs->RecordCount(), 2);
    EXPECT_EQ(rs->Value("ImpuestoP"), Variant("002"));
}

TEST_F(DemoHostTest, TaxCatalogueQueriesOfTheDataModel) {
    // The nested parentheses are how Jet requires a join of more than two tables to be written.
    auto all = dl->GetRecordset(
        "SELECT engTaxType.TaxTypeID, engTaxType.TaxTypeName, engTax.TaxName, engTaxItem.TaxPerc, engTaxItem.TaxAmount, "
        "engTaxItem.Retention, engTaxItem.IVASobreIEPS, engTaxItem.RegionalTaxID, engTaxItem.ShowTaxID FROM ((engTaxType "
        "INNER JOIN engTaxTypeItem ON engTaxType.TaxTypeID = engTaxTypeItem.TaxTypeID) INNER JOIN engTaxItem ON "
        "engTaxTypeItem.TaxItemID = engTaxItem.TaxItemID) INNER JOIN engTax ON engTaxItem.TaxID = engTax.TaxID ORDER BY "
        "engTaxType.TaxTypeID, engTaxItem.TaxItemID");
    // Counts links between a tax type and its items: a type with several items appears once for
    // each of them.
    EXPECT_EQ(all->RecordCount(), 9);
    auto type = dl->GetRecordset("SELECT * FROM [vwOrvanTaxTypeDetail]  WHERE TaxTypeID =4");
    EXPECT_EQ(type->RecordCount(), 3);
    EXPECT_TRUE(type->HasField("Recargo"));
    // The stored line taxes of the demo invoices, by document.
    auto rows = dl->GetRecordset("SELECT * FROM [docDocumentTaxDetail] WHERE [ID] = 1");
    EXPECT_EQ(rows->RecordCount(), 2);
    // The column has to come back as a boolean and not as the number 0, since the comparison is
    // with a boolean Variant.
    EXPECT_EQ(rows->Value("Retention"), Variant(false));
}
