// Steps of a load told apart: the date of issue, the stored stamp data, the
// confirmation key, the parties, the lines' edge cases and how failures reach
// the caller.
#include "LoaderFixture.h"

#include "model/clsCfdiRelacionados40.h"
#include "model/clsDocumentItems40.h"
#include "platform/db/Sql.h"
#include "platform/runtime/Format.h"

#include <cmath>

namespace fiscora::test {

namespace {
std::string Day(double offsetDays, const char* time) {
    return FormatDate(DateValue{std::floor(Now().days) + offsetDays}, "yyyy-mm-dd") + " " + time;
}
std::string IsoDay(double offsetDays) { return FormatDate(DateValue{std::floor(Now().days) + offsetDays}, "yyyy-mm-dd"); }
} // namespace

TEST(LoaderDates, DateOfIssueFromTheServiceTimeOrTheDocument) {
    struct Case {
        std::string date, service, expected;
    };
    const std::vector<Case> cases = {
        {Day(-1, "08:00:00"), "2031-01-01T10:20:30", IsoDay(-1) + "T23:59:59"},  // an earlier day
        {Day(0, "08:00:00"), "2031-01-01T10:20:30", IsoDay(0) + "T10:20:30"},    // today: the service's time
        {Day(1, "08:00:00"), "2031-01-01T10:20:30", IsoDay(1) + "T10:20:30"},    // tomorrow too
        {Day(-3, "07:15:00"), "", IsoDay(-3) + "T07:15:00"},                      // no service time
        {Day(-3, "00:00:00"), "", IsoDay(-3) + "T00:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clsDocuments40::IssueDate(Variant(c.date), c.service), c.expected) << c.date << " / " << c.service;

    // Dated ahead of now without a service time: its own day at the present time.
    const std::string ahead = clsDocuments40::IssueDate(Variant(Day(1, "08:00:00")), "");
    EXPECT_EQ(ahead.substr(0, 11), IsoDay(1) + "T");
    // A rebuilt XML takes only the answer's time of day.
    EXPECT_EQ(clsDocuments40::ReissueDate(Variant("2024-05-09 08:00:00"), "2024-05-10T13:45:07"), "2024-05-09T13:45:07");
    EXPECT_EQ(clsDocuments40::ReissueDate(Variant("2024-05-09 08:00:00"), ""), "2024-05-09T08:00:00");
}

TEST_F(LoaderTest, StoredStampDataAndPaymentForm) {
    const std::string id = std::to_string(ids["usd"]);
    struct Case {
        std::string stored;
        std::string form;
    };
    for (const Case& c : std::vector<Case>{{"NULL", "99"}, {"''", "99"}, {"'1'", "01"}, {"'28'", "28"}}) {
        Sql("UPDATE docDocumentCFD SET FormaPago = " + c.stored + " WHERE DocumentID = " + id);
        auto doc = LoadOne("usd");
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->FormaPago, c.form) << c.stored;
        EXPECT_EQ(doc->CFDStatusID, 0);
    }
    // A document never sent has no row: nothing of it is set.
    Sql("DELETE FROM docDocumentCFD WHERE DocumentID = " + id);
    clsDocument40 doc;
    clsDocuments40::LoadStoredStampData(doc, ids["usd"]);
    EXPECT_EQ(doc.FormaPago, "");
    EXPECT_EQ(doc.NumeroInterno, 0);
}

TEST_F(LoaderTest, DocumentSentWithoutAnswerKeepsItsStoredXml) {
    const std::string id = std::to_string(ids["usd"]);
    Sql("UPDATE docDocumentCFD SET CFDStatusID = 2, CFDClaveConfirmacion = 'K1', CFDFileXML = '<stored/>' WHERE DocumentID = " + id);
    auto doc = LoadOne("usd");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->XML, "<stored/>");  // reused as sent; the key is not written in
    EXPECT_EQ(doc->CFDFileXML, "<stored/>");
    EXPECT_EQ(doc->NombreArchivoDestino, "EKU9003173C9_FACTURA_CFDi-B2003_IIA040805DZ4");
}

TEST_F(LoaderTest, ConfirmationKeyWrittenIntoTheStoredXml) {
    const std::string id = std::to_string(ids["usd"]);
    const std::string root = "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" Version=\"4.0\" ";
    struct Case {
        std::string stored;
        std::string expected;  // in XML; "" when XML stays empty
    };
    const std::vector<Case> cases = {
        {root + "confirmacion=\"OLD\" Total=\"1\"/>", "confirmacion=\"Ab12C\" Total=\"1\""},
        {root + "Total=\"1\"/>", "Total=\"1\" Confirmacion=\"Ab12C\""},
        {"<not xml", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        Sql("UPDATE docDocumentCFD SET CFDClaveConfirmacion = 'Ab12C', CFDFileXML = " + SqlQuote(c.stored) +
            " WHERE DocumentID = " + id);
        auto doc = LoadOne("usd");
        ASSERT_TRUE(doc);
        if (c.expected.empty()) {
            EXPECT_EQ(doc->XML, "");
            EXPECT_EQ(doc->CFDFileXML, c.stored);
            EXPECT_EQ(doc->NombreArchivoDestino, "");
        } else {
            EXPECT_NE(doc->XML.find(c.expected), std::string::npos) << doc->XML;
            EXPECT_EQ(doc->CFDFileXML, doc->XML);
        }
    }
    // A stored text that is not a CFDI fails the document, with its message.
    Sql("UPDATE docDocumentCFD SET CFDFileXML = '<other/>' WHERE DocumentID = " + id);
    auto docs = LoadIds(id);
    ASSERT_EQ(docs->Count(), 1);
    EXPECT_EQ(docs->Item(Variant(int32_t{1}))->CFDStatusID, -1);
    EXPECT_NE(docs->RespuestaError.find("no es un comprobante"), std::string::npos);
}

TEST_F(LoaderTest, PartiesFromTheHostsLists) {
    // Dashes, blanks and small letters of a stored RFC; a regime name with an apostrophe is data.
    Sql("UPDATE orgBusinessEntityMainInfo SET OfficialNumber = 'iia-040805 dz4' WHERE BusinessEntityID = 4");
    Sql("UPDATE orgBusinessEntity SET CompanyTypeName = '60' WHERE BusinessEntityID = 4");
    Sql("UPDATE orgBusinessEntity SET CompanyTypeName = 'O''Brien'' regime' WHERE BusinessEntityID = 1");
    auto doc = LoadOne("usd");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->Receptor_RFC, "IIA040805DZ4");
    EXPECT_EQ(doc->RegimenFiscalReceptor, "60");
    EXPECT_EQ(doc->Emisor_RegimenFiscal, "");
    EXPECT_EQ(doc->Receptor_ResidenciaFiscal, "");

    // A transfer to a customer whose only transport is deleted goes to the customer.
    Sql("UPDATE docDocument SET BusinessEntityID = 4 WHERE DocumentID = " + std::to_string(ids["transfer"]));
    Sql("UPDATE docTransport SET DeletedOn = '2024-06-12 00:00:00'");
    auto transfer = LoadOne("transfer");
    ASSERT_TRUE(transfer);
    EXPECT_EQ(transfer->Receptor_RFC, "IIA040805DZ4");
}

TEST_F(LoaderTest, ImportDetailsWithoutImportAreDroppedForTheLoadedDocumentOnly) {
    const std::string other = Str(Data()->DLookup("Min(DocumentItemID)", "docDocumentItem",
                                                  "DocumentID=" + std::to_string(ids["multi"])));
    const std::string mine = Str(Data()->DLookup("Min(DocumentItemID)", "docDocumentItem",
                                                 "DocumentID=" + std::to_string(ids["usd"])));
    Sql("INSERT INTO docProductImportDocumentDetail (ProductImportID, DocumentItemID, Quantity) VALUES (0, " + other +
        ", 5), (0, " + mine + ", 5)");
    auto doc = LoadOne("usd");
    ASSERT_TRUE(doc);
    auto left = [&](const std::string& item) {
        return engine->GetValue(Data()->ExecuteScalar(
            "SELECT Count(*) FROM docProductImportDocumentDetail WHERE ProductImportID = 0 AND DocumentItemID = " + item));
    };
    EXPECT_EQ(left(mine), 0);
    EXPECT_EQ(left(other), 1);  // another document's rows are not touched
    EXPECT_EQ(doc->DocumentItems()->Item(Variant(int32_t{1}))->Concepto_Cantidad, "3");
}

// A relation must name a stamped document: one whose related document lost
// its UUID or has no CFDI row at all fails the document, naming both.
TEST_F(LoaderTest, RelationsThatNameNoCfdiFailTheDocument) {
    const std::string credit = std::to_string(ids["credit"]), stamped = std::to_string(ids["stamped"]);
    const std::string uuid = Str(Data()->DLookup("CFDIFolioFiscal", "docDocumentCFD", "DocumentID=" + stamped));
    ASSERT_FALSE(uuid.empty());
    struct Case {
        const char* name;
        std::string sql, undo;
    };
    const std::vector<Case> cases = {
        {"related UUID is Null", "UPDATE docDocumentCFD SET CFDIFolioFiscal = NULL WHERE DocumentID = " + stamped,
         "UPDATE docDocumentCFD SET CFDIFolioFiscal = " + SqlQuote(uuid) + " WHERE DocumentID = " + stamped},
        {"related document has no CFDI row", "DELETE FROM docDocumentCFD WHERE DocumentID = " + stamped, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sql(c.sql);
        auto docs = LoadIds(credit);
        if (!c.undo.empty()) Sql(c.undo);
        auto doc = docs->Item(Variant("ID" + credit));
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->CFDStatusID, -1);
        EXPECT_EQ(doc->CfdiRelacionados()->Count(), 0);
        EXPECT_NE(doc->RespuestaError.find("El documento " + stamped + ", relacionado con el documento " + credit +
                                           ", no tiene folio fiscal"),
                  std::string::npos)
            << doc->RespuestaError;
        EXPECT_EQ(docs->RespuestaError, doc->RespuestaError);
    }
}

TEST_F(LoaderTest, FailureMarksTheDocumentAndReachesTheCaller) {
    // The credit note's related invoice lost its stamp: the note cannot name it.
    Sql("UPDATE docDocumentCFD SET CFDIFolioFiscal = NULL WHERE DocumentID = " + std::to_string(ids["stamped"]));
    const std::string list = std::to_string(ids["multi"]) + "," + std::to_string(ids["credit"]) + "," +
                             std::to_string(ids["localtaxes"]);
    auto docs = LoadIds(list);
    auto loaded = docs->Item(Variant("ID" + std::to_string(ids["multi"])));
    auto failed = docs->Item(Variant("ID" + std::to_string(ids["credit"])));
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(failed);
    // One bad document stops only itself: the one after it loads.
    auto after = docs->Item(Variant("ID" + std::to_string(ids["localtaxes"])));
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->LoadFailed);
    EXPECT_FALSE(after->XML.empty());
    EXPECT_EQ(loaded->CFDStatusID, 0);
    EXPECT_EQ(loaded->RespuestaError, "");
    EXPECT_EQ(failed->CFDStatusID, -1);
    EXPECT_NE(failed->RespuestaError.find("no tiene folio fiscal"), std::string::npos) << failed->RespuestaError;
    EXPECT_EQ(docs->RespuestaError, failed->RespuestaError);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_FALSE(engine->Progress2().visible);

    // A stamped document that fails to load stays stamped: only its message tells.
    Sql("INSERT INTO docDocumentCFDIRelacionados (DocumentID, SourceDocumentID, CFDTipoRelacion) VALUES (" +
        std::to_string(ids["stamped"]) + ", " + std::to_string(ids["usd"]) + ", '04')");
    Sql("UPDATE docDocumentCFD SET CFDIFolioFiscal = '6f1a2b3c-4d5e-4f60-8a7b-9c0d1e2f3a4b' WHERE DocumentID = " +
        std::to_string(ids["stamped"]));
    auto stamped = LoadIds(std::to_string(ids["stamped"]));
    ASSERT_EQ(stamped->Count(), 1);
    EXPECT_EQ(stamped->Item(Variant(int32_t{1}))->CFDStatusID, 3);
    EXPECT_FALSE(stamped->Item(Variant(int32_t{1}))->RespuestaError.empty());
}

TEST_F(LoaderTest, RepeatedXmlIsRebuiltABoundedNumberOfTimes) {
    // Two host documents with the same content: without a date-time answer the
    // second one's XML cannot differ, and the load reports it instead of spinning.
    const std::string id = std::to_string(ids["usd"]);
    Sql("INSERT INTO docDocument (OwnedBusinessEntityID, BusinessEntityID, ModuleID, DocumentTypeID, FolioPrefix, Folio, "
        "DateDocument, CurrencyID, Rate, PaymentTermID, ExportID) SELECT OwnedBusinessEntityID, BusinessEntityID, "
        "ModuleID, DocumentTypeID, FolioPrefix, Folio, DateDocument, CurrencyID, Rate, PaymentTermID, ExportID FROM "
        "docDocument WHERE DocumentID = " + id);
    const std::string copy = Str(Data()->ExecuteScalar("SELECT Max(DocumentID) FROM docDocument"));
    Sql("INSERT INTO docDocumentItem (DocumentID, LineNumber, ProductID, ProductKey, Description, Unit, Quantity, "
        "UnitPrice, TaxTypeID, Total) SELECT " + copy + ", LineNumber, ProductID, ProductKey, Description, Unit, Quantity, "
        "UnitPrice, TaxTypeID, Total FROM docDocumentItem WHERE DocumentID = " + id);
    Sql("INSERT INTO docDocumentCFD (DocumentID, ReceptorUsoCFDI, MetodoPago, FormaPago) SELECT " + copy +
        ", ReceptorUsoCFDI, MetodoPago, FormaPago FROM docDocumentCFD WHERE DocumentID = " + id);

    auto docs = LoadIds(id + "," + copy);
    ASSERT_EQ(docs->Count(), 2);
    auto second = docs->Item(Variant("ID" + copy));
    EXPECT_EQ(second->CFDStatusID, -1);
    EXPECT_NE(second->RespuestaError.find("repite"), std::string::npos) << second->RespuestaError;
}

TEST_F(LoaderTest, ItemViewOfTheHostAndLineEdgeCases) {
    const std::string id = std::to_string(ids["multi"]);
    // A line of quantity 0 is left out, as is a consignment-note line of an invoice.
    Sql("UPDATE docDocumentItem SET Quantity = 0 WHERE LineNumber = 8 AND DocumentID = " + id);
    Sql("UPDATE docDocumentItem SET IsConsignmentNote = 1 WHERE LineNumber = 7 AND DocumentID = " + id);
    // The description with its comments when the host setting asks for it.
    Sql("UPDATE docDocumentItem SET Comments = ' Lote 7 ' WHERE LineNumber = 1 AND DocumentID = " + id);
    Sql("INSERT OR REPLACE INTO engDefaultValue (DefaultKey, DefaultValue) VALUES ('CFDConcatDescriptionAndComments', '1')");
    Sql("DROP VIEW IF EXISTS vwCFDCustomDocumentItems");  // the lines, customs and products joined
    auto doc = LoadOne("multi");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->DocumentItems()->Count(), 6);
    EXPECT_EQ(doc->DocumentItems()->Item(Variant(int32_t{1}))->Concepto_Description, "Servicio de consultoría Lote 7");
    EXPECT_EQ(doc->DocumentItems()->Item(Variant(int32_t{2}))->Concepto_Description, "Marcadores (caja con 12) ");
    EXPECT_TRUE(IsValidCfdi(doc->XML));
    EXPECT_TRUE(AmountsAreConsistent(doc->XML));

    // A host with its own item view: the view's rows are the lines.
    Sql("CREATE VIEW vwCFDCustomDocumentItems AS SELECT i.*, NULL AS PedimentoCantidad, NULL AS PedimentoNumero, "
        "NULL AS ClavePedimento FROM docDocumentItem i WHERE i.DeletedOn IS NULL");
    auto viewed = LoadOne("multi");
    ASSERT_TRUE(viewed);
    EXPECT_EQ(viewed->DocumentItems()->Count(), 7);  // the view leaves quantity 0 to the line floor of 1
    EXPECT_EQ(viewed->DocumentItems()->Item(Variant(int32_t{7}))->Concepto_Cantidad, "1");
}

} // namespace fiscora::test
