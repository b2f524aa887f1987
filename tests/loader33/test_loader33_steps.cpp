// The steps of a 3.3 sales load, each a table of small fixtures over the demo
// host: header, stamp state and related CFDI, lines and parts, finishing,
// and the faults the loader mends.
#include "Loader33Fixture.h"

#include "core/load/SalesLoader.h"

#include "model/clsCfdiRelacionados33.h"
#include "model/clsDocumentItem33.h"
#include "model/clsDocumentItems33.h"
#include "model/clsParte33.h"
#include "model/clsPartes33.h"
#include "platform/db/Sql.h"

#include <map>

namespace fiscora::test {

TEST_F(Loader33Test, HeaderEdgeCases) {
    struct Case {
        const char* name;
        std::string sql;  // applied to the usd document ({id})
        std::string field;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"credit note", "UPDATE docDocument SET DocumentTypeID = 6 WHERE DocumentID = {id}", "TipoDeComprobante", "E"},
        {"transfer", "UPDATE docDocument SET DocumentTypeID = 44 WHERE DocumentID = {id}", "TipoDeComprobante", "T"},
        {"fee receipt", "UPDATE docDocument SET DocumentTypeID = 8 WHERE DocumentID = {id}", "TipoDeComprobante", "I"},
        {"no currency", "UPDATE docDocument SET CurrencyID = 0 WHERE DocumentID = {id}", "Moneda", "MXN"},
        {"rate 0", "UPDATE docDocument SET Rate = 0 WHERE DocumentID = {id}", "TipoCambio", "1"},
        // The schema takes six decimals: the host's rate is rounded once.
        {"rate of seven decimals", "UPDATE docDocument SET Rate = 19.1234567 WHERE DocumentID = {id}", "TipoCambio",
         "19.123457"},
        {"term without name", "UPDATE engPaymentTerm SET PaymentTermName = '' WHERE PaymentTermID = 1;"
                              "UPDATE docDocument SET PaymentTermID = 1 WHERE DocumentID = {id}",
         "CondicionesDePago", "CONTADO"},
        {"deleted depot", "UPDATE docDocument SET DepotID = 3 WHERE DocumentID = {id}", "LugarExpedicion", "42501"},
        {"live depot", "UPDATE docDocument SET DepotID = 1 WHERE DocumentID = {id}", "LugarExpedicion", "86000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::string sql = c.sql;
        for (size_t p; (p = sql.find("{id}")) != std::string::npos;) sql.replace(p, 4, Id("usd"));
        engine->Data()->Connection()->RunScript(sql);
        auto doc = LoadOne("usd");
        ASSERT_TRUE(doc);
        EXPECT_EQ(Str(Variant(doc->Value(c.field))), c.expected);
        EXPECT_TRUE(IsValidCfdi33(doc->XML));
        TearDown();
    }
}

TEST_F(Loader33Test, StampStateAndRelatedCfdi) {
    const std::string credit = Id("credit");
    // Payment forms as the row holds them.
    struct Form {
        const char* stored;
        const char* expected;
    };
    for (const Form& f : {Form{"", "99"}, Form{"4", "04"}, Form{"28", "28"}}) {
        Sql("UPDATE docDocumentCFD SET FormaPago = " + SqlQuote(f.stored) + " WHERE DocumentID = " + credit);
        EXPECT_EQ(LoadOne("credit")->FormaPago, f.expected) << f.stored;
    }
    // Two relation rows under type 04: two elements in query order; no type: none.
    Sql("INSERT INTO docDocumentCFDIRelacionados (DocumentID, SourceDocumentID, CFDTipoRelacion) VALUES (" + credit +
        ", " + Id("stamped") + ", NULL)");
    Sql("UPDATE docDocumentCFD SET CFDTipoRelacion = '04' WHERE DocumentID = " + credit);
    auto doc = LoadOne("credit");
    EXPECT_EQ(doc->CfdiRelacionados()->TipoRelacion, "04");
    EXPECT_EQ(doc->CfdiRelacionados()->Count(), 2);
    EXPECT_TRUE(IsValidCfdi33(doc->XML));
    Sql("UPDATE docDocumentCFD SET CFDTipoRelacion = NULL WHERE DocumentID = " + credit);
    EXPECT_EQ(LoadOne("credit")->CfdiRelacionados()->Count(), 0);

    // A document without its CFDI row: not stamped, no form, no relation.
    Sql("DELETE FROM docDocumentCFD WHERE DocumentID = " + credit);
    doc = LoadOne("credit");
    EXPECT_EQ(doc->CFDStatusID, 0);
    EXPECT_EQ(doc->FormaPago, "");
    EXPECT_EQ(doc->CfdiRelacionados()->Count(), 0);
}

// Each mended fault, failing when the fault is put back.
TEST_F(Loader33Test, RelationsThatNameNoCfdiFailTheDocument) {
    const std::string credit = Id("credit");
    struct Case {
        const char* name;
        std::string sql;
    };
    const std::vector<Case> cases = {
        {"related UUID is Null", "UPDATE docDocumentCFD SET CFDIFolioFiscal = NULL WHERE DocumentID = " + Id("stamped")},
        {"related document has no CFDI row", "DELETE FROM docDocumentCFD WHERE DocumentID = " + Id("stamped")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Sql(c.sql);
        auto docs = LoadIds(Id("credit"));
        auto doc = docs->Item(Variant(int32_t{1}));
        ASSERT_TRUE(doc);
        EXPECT_TRUE(doc->LoadFailed);
        EXPECT_EQ(doc->CFDStatusID, -1);
        EXPECT_NE(doc->RespuestaError.find("relacionado con el documento " + Id("credit")), std::string::npos)
            << doc->RespuestaError;
        EXPECT_NE(doc->RespuestaError.find(Id("stamped")), std::string::npos);
        EXPECT_EQ(docs->RespuestaError, doc->RespuestaError);
        TearDown();
    }
}

TEST_F(Loader33Test, SelectionsFailuresAndTheMessage) {
    // Not a list of whole numbers: nothing loads, the collection says so.
    auto bad = LoadIds("1 OR 1=1");
    EXPECT_EQ(bad->Count(), 0);
    EXPECT_NE(bad->RespuestaError.find("no es válida"), std::string::npos);
    // Ids the host lacks are named; the rest loads.
    auto some = LoadIds(Id("usd") + ",99999");
    EXPECT_EQ(some->Count(), 1);
    EXPECT_EQ(some->RespuestaError, "No existe el documento 99999");
    // A failure: the document marked, the message kept and shown once, the window closed.
    ui->Calls();
    Sql("UPDATE docDocumentCFD SET CFDIFolioFiscal = NULL WHERE DocumentID = " + Id("stamped"));
    auto docs = LoadIds(Id("multi") + "," + Id("credit"));
    EXPECT_FALSE(docs->Item(Variant("ID" + Id("multi")))->LoadFailed);
    EXPECT_TRUE(docs->Item(Variant("ID" + Id("credit")))->LoadFailed);
    EXPECT_FALSE(engine->Progress2().visible);
    EXPECT_EQ(Messages().back().rfind("Carga de documentos: ", 0), 0u);
    // The same in silent mode: the message kept, nothing shown.
    const size_t shown = Messages().size();
    Settings().gSDKMode = true;
    docs = LoadIds(Id("credit"));
    EXPECT_FALSE(docs->RespuestaError.empty());
    EXPECT_EQ(Messages().size(), shown);
}

TEST_F(Loader33Test, IssuerTypeIsDataInTheRegimeLookup) {
    Sql("UPDATE orgBusinessEntity SET CompanyTypeName = 'O''Brien'' regime' WHERE BusinessEntityID = 1");
    auto doc = LoadOne("usd");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->Emisor_RegimenFiscal, "");  // not found, and no broken statement
    EXPECT_FALSE(doc->LoadFailed);
}

TEST_F(Loader33Test, CustomsDetailsWithoutImportDroppedForTheLoadedDocumentOnly) {
    const std::string other = Str(Data()->DLookup("Min(DocumentItemID)", "docDocumentItem", "DocumentID=" + Id("multi")));
    const std::string mine = Str(Data()->DLookup("Min(DocumentItemID)", "docDocumentItem", "DocumentID=" + Id("usd")));
    Sql("INSERT INTO docProductImportDocumentDetail (ProductImportID, DocumentItemID, Quantity) VALUES (0, " + other +
        ", 5), (0, " + mine + ", 5)");
    ASSERT_TRUE(LoadOne("usd"));
    auto left = [&](const std::string& item) {
        return engine->GetValue(Data()->ExecuteScalar(
            "SELECT Count(*) FROM docProductImportDocumentDetail WHERE ProductImportID = 0 AND DocumentItemID = " + item));
    };
    EXPECT_EQ(left(mine), 0);
    EXPECT_EQ(left(other), 1);
}

TEST_F(Loader33Test, KitOfOneHundredAndItsFaults) {
    // One kit of two components 1 x 10 and 2 x 5, the concept's unit value 100.
    Sql("DELETE FROM orgProductComponent WHERE ProductID = 6");
    Sql("INSERT INTO orgProductComponent (ProductID, ComponentProductID, Quantity, Unit, Description, UnitPrice) VALUES "
        "(6, 2, 1, 'Pieza', 'Uno', 10), (6, 3, 2, 'Caja', 'Dos', 5)");
    Sql("UPDATE docDocumentItem SET UnitPrice = 100, Quantity = 3, Total = 300 WHERE ProductID = 6 AND DocumentID = " +
        Id("thirdparty"));
    auto doc = LoadOne("thirdparty");
    ASSERT_TRUE(doc);
    auto kit = doc->DocumentItems()->Item(Variant(int32_t{2}));
    ASSERT_EQ(kit->Partes()->Count(), 2);
    auto one = kit->Partes()->Item(Variant(int32_t{1}));
    auto two = kit->Partes()->Item(Variant(int32_t{2}));
    EXPECT_EQ(one->Cantidad, "1");
    EXPECT_EQ(two->Cantidad, "2");
    EXPECT_DOUBLE_EQ(one->ValorUnitario, 50);
    EXPECT_DOUBLE_EQ(two->ValorUnitario, 25);
    EXPECT_DOUBLE_EQ(one->Importe, 50);
    EXPECT_DOUBLE_EQ(two->Importe, 50);

    // A serial number met twice: one part, its amount follows its count.
    const std::string laptopLine =
        Str(Data()->DLookup("DocumentItemID", "docDocumentItem", "ProductID = 7 AND DocumentID=" + Id("thirdparty")));
    Sql("INSERT INTO docDocumentSerialNumber (DocumentID, DocumentItemID, SerialNumber) VALUES (" + Id("thirdparty") +
        ", " + laptopLine + ", 'SN-0001')");
    doc = LoadOne("thirdparty");
    auto twice = doc->DocumentItems()->Item(Variant(int32_t{3}))->Partes()->Item(Variant("ID" + std::string("SN-0001")));
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->Cantidad, "2");
    EXPECT_DOUBLE_EQ(twice->Importe, 2 * twice->ValorUnitario);

    // A component of quantity 0 is an error naming it and its product, not an infinite amount.
    Sql("UPDATE orgProductComponent SET Quantity = 0 WHERE ProductID = 6 AND ComponentProductID = 3");
    auto docs = LoadIds(Id("thirdparty"));
    EXPECT_NE(docs->RespuestaError.find("no tiene cantidad"), std::string::npos) << docs->RespuestaError;
    EXPECT_NE(docs->RespuestaError.find("KIT-ESC"), std::string::npos);
}

// A document's serial numbers are read once for all its lines: each line
// gets what its own query gives, in that order (rows interleaved between
// lines and documents, deleted, cancelled and empty ones, a repeated number).
TEST_F(Loader33Test, SerialNumbersReadOncePerDocumentAsPerLine) {
    const std::string doc = Id("thirdparty"), other = Id("multi");
    std::vector<int32_t> lines;
    auto rs = Data()->GetRecordset("SELECT DocumentItemID FROM docDocumentItem WHERE DocumentID=" + doc + " ORDER BY 1");
    for (; !rs->Eof(); rs->MoveNext()) lines.push_back(CLng(rs->Value("DocumentItemID")));
    Data()->Dispose(rs);
    ASSERT_GE(lines.size(), 2u);
    const std::string a = std::to_string(lines[0]), b = std::to_string(lines[1]);
    Sql("INSERT INTO docDocumentSerialNumber (DocumentID, DocumentItemID, SerialNumber, DeletedOn, CancelledOn) VALUES "
        "(" + doc + ", " + b + ", 'B-2', NULL, NULL), (" + doc + ", " + a + ", 'A-9', NULL, NULL), "
        "(" + other + ", " + a + ", 'OTRO', NULL, NULL), (" + doc + ", " + b + ", 'B-1', NULL, NULL), "
        "(" + doc + ", " + a + ", 'A-DEL', '2024-01-01', NULL), (" + doc + ", " + a + ", 'A-CAN', NULL, '2024-01-01'), "
        "(" + doc + ", " + a + ", NULL, NULL, NULL), (" + doc + ", " + b + ", 'B-2', NULL, NULL), "
        "(" + doc + ", " + a + ", 'a-1', NULL, NULL)");
    loader::DocumentSerialNumbers once;
    for (int32_t line : lines)
        EXPECT_EQ(once.Of(*engine, std::stoi(doc), line), loader::LineSerialNumbers(*engine, std::stoi(doc), line))
            << "line " << line;
    EXPECT_EQ(once.Of(*engine, std::stoi(doc), lines[1]), (std::vector<std::string>{"B-2", "B-1", "B-2"}));
    EXPECT_TRUE(once.Of(*engine, std::stoi(doc), 999999).empty());
}

// A document's line unit keys read once: each line's as its own look-up
// gives it (an empty or Null key too); a line of another document is looked
// up by its row.
TEST_F(Loader33Test, LineUnitKeysReadOncePerDocumentAsPerLine) {
    Sql("UPDATE docDocumentItem SET ClaveUnidad = NULL WHERE DocumentItemID = (SELECT Min(DocumentItemID) FROM "
        "docDocumentItem WHERE DocumentID = " + Id("thirdparty") + ")");
    std::vector<std::pair<int32_t, int32_t>> lines;
    auto rs = Data()->GetRecordset("SELECT DocumentID, DocumentItemID FROM docDocumentItem ORDER BY 1, 2");
    for (; !rs->Eof(); rs->MoveNext()) lines.emplace_back(CLng(rs->Value("DocumentID")), CLng(rs->Value("DocumentItemID")));
    Data()->Dispose(rs);
    ASSERT_GT(lines.size(), 10u);
    std::map<int32_t, loader::DocumentLineUnitKeys> perDocument;
    for (const auto& [doc, line] : lines) {
        EXPECT_EQ(perDocument[doc].Of(*engine, doc, line), loader::LineUnitKey(*engine, line)) << line;
        // Asked under another document: looked up by its row all the same.
        EXPECT_EQ(perDocument[doc == lines.front().first ? lines.back().first : lines.front().first].Of(
                      *engine, doc == lines.front().first ? lines.back().first : lines.front().first, line),
                  loader::LineUnitKey(*engine, line))
            << line;
    }
}

TEST_F(Loader33Test, DefinitionChoiceByDialect) {
    // The customer's active definition wins; without it, the module's default
    // complement; a document with local taxes looks up none.
    Sql("UPDATE engDRLGridProperties SET DefaultComplementoID = 3 WHERE ModuleID = 1");
    Sql("UPDATE orgCustomer SET AddendaDefinicionID = 0 WHERE BusinessEntityID = 4");
    auto usd = LoadOne("usd");
    EXPECT_EQ(usd->AddendaDefinicionID, 3);
    EXPECT_NE(usd->xmlns.find("xmlns:iedu="), std::string::npos);
    auto local = LoadOne("localtaxes");
    EXPECT_EQ(local->AddendaDefinicionID, 0);
    EXPECT_NE(local->xmlns.find("implocal"), std::string::npos);
    Sql("UPDATE engDRLGridProperties SET DefaultComplementoID = 0 WHERE ModuleID = 1");
    usd = LoadOne("usd");
    EXPECT_EQ(usd->AddendaDefinicionID, 0);
    EXPECT_EQ(usd->xsi, "");
}

TEST_F(Loader33Test, FinishingTheXml) {
    const std::string usd = Id("usd");
    const std::string root = "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" Version=\"3.3\" ";
    struct Case {
        const char* name;
        int status;
        std::string key, stored;
        std::string xmlHas;      // in XML ("" : XML is the built one)
        bool storedKept;         // CFDFileXML is still the stored text
        std::string failure;     // in RespuestaError ("" : no failure)
    };
    const std::vector<Case> cases = {
        {"sent without answer", 2, "K1", "<stored/>", "<stored/>", true, ""},
        {"key, attribute in any case", 0, "Ab12C", root + "CONFIRMACION=\"OLD\" Total=\"1\"/>",
         "CONFIRMACION=\"Ab12C\" Total=\"1\"", false, ""},
        {"key, no attribute", 0, "Ab12C", root + "Total=\"1\"/>", "Total=\"1\" Confirmacion=\"Ab12C\"", false, ""},
        {"stamped with a key", 3, "Ab12C", root + "Total=\"1\"/>", "", true, ""},
        {"stamped without a key", 3, "", root + "Total=\"1\"/>", "", true, ""},
        {"key, stored text unreadable", 0, "Ab12C", "<not xml", "", true, "no se pudo leer"},
        {"key, stored text not a CFDI", 0, "Ab12C", "<other/>", "", true, "no es un comprobante"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sql("UPDATE docDocumentCFD SET CFDStatusID = " + std::to_string(c.status) + ", CFDClaveConfirmacion = " +
            SqlQuote(c.key) + ", CFDFileXML = " + SqlQuote(c.stored) + " WHERE DocumentID = " + usd);
        auto docs = LoadIds(usd);
        auto doc = docs->Item(Variant(int32_t{1}));
        ASSERT_TRUE(doc);
        if (!c.failure.empty()) {
            EXPECT_TRUE(doc->LoadFailed);
            EXPECT_NE(docs->RespuestaError.find(c.failure), std::string::npos) << docs->RespuestaError;
            continue;
        }
        EXPECT_EQ(docs->RespuestaError, "");
        if (c.xmlHas.empty()) EXPECT_TRUE(IsValidCfdi33(doc->XML));
        else EXPECT_NE(doc->XML.find(c.xmlHas), std::string::npos) << doc->XML;
        if (c.storedKept) EXPECT_EQ(doc->CFDFileXML, c.stored);
        else EXPECT_EQ(doc->CFDFileXML, doc->XML);
        EXPECT_EQ(doc->NombreArchivoDestino, "EKU9003173C9_FACTURA_CFDi-B2003_IIA040805DZ4");
    }
}

TEST_F(Loader33Test, ADocumentWhoseXmlCannotBeWrittenFails) {
    // A control character no XML text may hold: the writer gives no XML and
    // names the field and the character.
    Sql("UPDATE docDocumentItem SET Description = 'Servicio' || char(1) WHERE DocumentID = " + Id("usd"));
    auto docs = LoadIds(Id("usd"));
    auto doc = docs->Item(Variant(int32_t{1}));
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->LoadFailed);
    EXPECT_EQ(doc->NombreArchivoDestino, "");
    EXPECT_EQ(docs->RespuestaError,
              "El campo Descripcion de cfdi:Concepto tiene un car\xC3\xA1" "cter que no puede ir en el XML (U+0001)");
    EXPECT_EQ(doc->RespuestaError, docs->RespuestaError);
}

TEST_F(Loader33Test, RepeatedXmlWithoutANewTimeIsBounded) {
    // A copy of a document: without a date-time answer the copy's XML cannot
    // differ, and the load reports it instead of spinning.
    const std::string id = Id("usd");
    const std::string copy = CopyDocument("usd");
    auto docs = LoadIds(id + "," + copy);
    ASSERT_EQ(docs->Count(), 2);
    auto second = docs->Item(Variant("ID" + copy));
    EXPECT_TRUE(second->LoadFailed);
    EXPECT_NE(second->RespuestaError.find("repite"), std::string::npos) << second->RespuestaError;
    EXPECT_NE(second->RespuestaError.find(copy), std::string::npos);
}

} // namespace fiscora::test
