// Retention documents: each demo retention loads into a Retenciones 2.0 text
// that the authority's schemas accept, with consistent withholdings and
// totals; the parties, lines and complement data read from the host; the
// failures that end a batch, and a repeated text that cannot be re-timed.
#include "Loader2Fixture.h"

#include "model/clsCfdiRelacionados40.h"
#include "model/clsComplementRetentionItems.h"
#include "model/clsDocumentItemRetentions.h"
#include "platform/runtime/Strings.h"

namespace fiscora::test {

// Loads the demo host's retention documents, requested as type 83, and compares the results with
// known values. Where one good document is expected the tests use LoadNamed; where a failure is
// expected they call Load with a list of ids, because the collection carries the batch's error
// text beside its documents. A failing document stays in that collection and can be fetched by the
// key "ID" plus its DocumentID. Host rows are edited through Sql before the load that should see
// them, and an edit lasts for later loads in the same test unless it is undone.
TEST_F(Loader2Test, EachDemoRetentionLoadsValidAndConsistent) {
    // The number is the complement type stored with the document. It is checked against the loaded
    // value and also passed to IsValidRetention, so a new case needs the right pair.
    const std::vector<std::pair<std::string, int>> cases = {
        {"ret-dividends", 14}, {"ret-interest", 16}, {"ret-abroad", 18},
        {"ret-shares", 6},     {"ret-platforms", 26}, {"ret-services", 3}};
    for (const auto& [name, key] : cases) {
        SCOPED_TRACE(name);
        auto doc = LoadNamed(83, name);
        ASSERT_TRUE(doc);
        EXPECT_NE(doc->CFDStatusID, -1) << doc->RespuestaError;
        EXPECT_EQ(doc->TipoDeComprobante, "R");
        EXPECT_EQ(doc->RetentionComplementTypeID, key);
        EXPECT_EQ(doc->Serie, "");
        EXPECT_EQ(doc->Emisor_RegimenFiscal, "601");
        EXPECT_EQ(doc->LugarExpedicion, "42501");
        EXPECT_GT(doc->DocumentItemsRetention()->Count(), 0);
        EXPECT_EQ(doc->NombreArchivoDestino, "EKU9003173C9_RETENCION_CFDi-" + doc->Folio + "_" + doc->Receptor_RFC);
        EXPECT_TRUE(IsValidRetention(doc->XML, key));
        // Comparing with an empty list, rather than testing for emptiness, makes a failure print
        // the problems that were found.
        EXPECT_EQ(CheckRetentionAmounts(doc->XML), std::vector<std::string>{});
        KeepLoaded(name, doc->XML);
    }
    EXPECT_TRUE(Messages().empty());
}

// The steps depend on order: the stored values are read first, then one platform line is broken,
// then the complement row of another document is deleted. Neither edit is undone, so checks on
// unchanged data belong before them.
TEST_F(Loader2Test, RetentionPartiesLinesAndComplementData) {
    auto interest = LoadNamed(83, "ret-interest");
    ASSERT_TRUE(interest);
    EXPECT_EQ(interest->Folio, "R102");
    EXPECT_EQ(interest->Receptor_RFC, "GALM800101AB1");  // dashes and blanks removed
    EXPECT_EQ(interest->Receptor_CURP, "GALM800101MDFRPR09");
    EXPECT_EQ(interest->Receptor_Nacionalidad, "Nacional");
    EXPECT_EQ(interest->DomicilioFiscalReceptor, "06000");
    EXPECT_EQ(interest->Receptor_NumRegIdTrib, "");
    EXPECT_TRUE(interest->InterestComeFromFinancialSystem);
    EXPECT_DOUBLE_EQ(interest->AmountRealInterest, 9200.5);
    EXPECT_EQ(interest->RetentionExerciseID, 2024);
    EXPECT_EQ(interest->RetentionStartPeriodID, 1);
    EXPECT_EQ(interest->RetentionEndPeriodID, 12);
    EXPECT_NE(interest->XML.find("CurpR=\"GALM800101MDFRPR09\""), std::string::npos);

    // The foreign recipient mirrors the national one above: the foreign tax id is filled and the
    // fiscal postal code is empty, where the national one has a postal code and no foreign id.
    auto abroad = LoadNamed(83, "ret-abroad");
    ASSERT_TRUE(abroad);
    EXPECT_EQ(abroad->Receptor_Nacionalidad, "Extranjero");  // country id other than 412
    EXPECT_EQ(abroad->Receptor_NumRegIdTrib, "987654321");
    EXPECT_EQ(abroad->DomicilioFiscalReceptor, "");
    EXPECT_EQ(abroad->ForeignPaymentDescription, "Regalías por uso de marca");

    auto platforms = LoadNamed(83, "ret-platforms");
    ASSERT_TRUE(platforms);
    EXPECT_EQ(platforms->ComplementRetentionItems()->Count(), 2);
    // The 240.0 of VAT in the complement data matches the 240.0 withheld by the line of tax type
    // 002 below, so changing one demo amount means changing the other.
    EXPECT_DOUBLE_EQ(platforms->VATRetained, 240.0);
    ASSERT_EQ(platforms->DocumentItemsRetention()->Count(), 2);
    auto line = platforms->DocumentItemsRetention()->Item(Variant(int32_t{1}));
    EXPECT_EQ(line->Key, "ID" + std::to_string(line->DocumentItemRetentionID));
    EXPECT_EQ(line->RetentionTaxTypeID, "002");
    EXPECT_DOUBLE_EQ(line->TaxWithheld, 240.0);

    // A line whose tax type is not in the host's catalogue fails the document
    // (dropping it would leave its withholding out of a total that counts it).
    Sql("UPDATE docDocumentItemRetention SET RetentionTaxTypeID = '009' WHERE DocumentItemRetentionID = " +
        std::to_string(line->DocumentItemRetentionID));
    {
        // Load is used here because both levels are checked: the collection's error text and the
        // document's own.
        auto docs = Load(83, Id("ret-platforms"));
        EXPECT_NE(docs->RespuestaError.find("009"), std::string::npos);
        auto failed = docs->Item(Variant("ID" + Id("ret-platforms")));
        ASSERT_TRUE(failed);
        EXPECT_TRUE(failed->LoadFailed);
        EXPECT_NE(failed->RespuestaError.find("009"), std::string::npos);
        // The message must name the line as well as the unknown type, so that the faulty row can
        // be found in the host.
        EXPECT_NE(failed->RespuestaError.find(std::to_string(line->DocumentItemRetentionID)), std::string::npos);
    }

    // No complement row: empty complement data, no items, the text still written.
    Sql("DELETE FROM docComplementRetention WHERE DocumentID = " + Id("ret-services"));
    // The platform line broken above does not matter here, since only ret-services is requested.
    auto services = LoadNamed(83, "ret-services");
    ASSERT_TRUE(services);
    EXPECT_EQ(services->RetentionComplementRetentionID, 0);
    EXPECT_EQ(services->ComplementRetentionItems()->Count(), 0);
    // The type 3 still applies without a complement row, because the type is stored in docDocument
    // and not in the deleted row.
    EXPECT_TRUE(IsValidRetention(services->XML, 3));
}

// The issuer's regime key is found by matching CompanyTypeName with the catalogue's Value. An
// apostrophe put unquoted into that condition would end the SQL literal early and break the
// look-up.
TEST_F(Loader2Test, CompanyTypeWithAnApostropheReachesTheLookUpQuoted) {
    // The doubled apostrophe is SQL escaping; both tables store the single one in O'Brien, so the
    // two texts match.
    Sql("INSERT INTO vwcboAnexo20v33_RegimenFiscal (ID, Clave, \"Value\") VALUES (90, '626', '626 Régimen O''Brien')");
    Sql("UPDATE orgBusinessEntity SET CompanyTypeName = '626 Régimen O''Brien' WHERE BusinessEntityID = 1");
    auto doc = LoadNamed(83, "ret-services");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->Emisor_RegimenFiscal, "626");
    EXPECT_TRUE(Messages().empty());
}

// Each case breaks the host's data in one way, loads the same three documents, repairs the data
// and then checks what the load reported. The first four columns of a case are its name, setup,
// undo and failing document; the last is a fragment the batch's error must contain.
TEST_F(Loader2Test, RetentionFailuresStopOnlyTheirDocumentAndAreReported) {
    struct Case {
        std::string name;
        // The split is on the exact text "; ", so no statement may contain it inside a literal.
        std::string setup, undo;  // statements separated by "; "
        std::string failsAt;      // the document that fails
        std::string message;      // part of the reported message
    };
    const std::string interest = Id("ret-interest");
    // Gives the related document a fiscal folio in the first case, leaving the relation type as
    // the only missing value. Its undo removes the row by this same value.
    const std::string uuid = "6f1a2b3c-4d5e-4f60-8a7b-9c0d1e2f3a4c";
    const std::vector<Case> cases = {
        {"related row without a relation type",
         "INSERT INTO docDocumentCFDIRelacionados (DocumentID, SourceDocumentID, CFDTipoRelacion) VALUES (" + interest +
             ", " + Id("ret-dividends") + ", NULL); INSERT INTO docDocumentCFD (DocumentID, CFDIFolioFiscal) VALUES (" +
             Id("ret-dividends") + ", '" + uuid + "')",
         "DELETE FROM docDocumentCFDIRelacionados WHERE DocumentID = " + interest +
             "; DELETE FROM docDocumentCFD WHERE CFDIFolioFiscal = '" + uuid + "'",
         "ret-interest", "tipo de relación"},
        {"related document without its CFDI row",
         "INSERT INTO docDocumentCFDIRelacionados (DocumentID, SourceDocumentID, CFDTipoRelacion) VALUES (" + interest +
             ", " + Id("ret-shares") + ", '01')",
         "DELETE FROM docDocumentCFDIRelacionados WHERE DocumentID = " + interest, "ret-interest",
         "El documento " + Id("ret-shares") + ", relacionado con el documento " + interest +
             ", no tiene folio fiscal"},
        {"tax type twice in the catalogue",
         "INSERT INTO engRefCombo (CboGroupName, ItemValue, Custom1) VALUES ('RetentionTaxType', 'ISR otra vez', '001')",
         "DELETE FROM engRefCombo WHERE ItemValue = 'ISR otra vez'", "ret-dividends", "dos veces"},
        {"complement value missing",
         "UPDATE docComplementRetention SET SocietyTypeID = NULL WHERE DocumentID = " + interest,
         "UPDATE docComplementRetention SET SocietyTypeID = 0 WHERE DocumentID = " + interest, "ret-interest",
         "SocietyTypeID"},
        {"issuer regime not in the catalogue",
         "UPDATE orgBusinessEntity SET CompanyTypeName = 'sin régimen' WHERE BusinessEntityID = 1",
         "UPDATE orgBusinessEntity SET CompanyTypeName = '601 General de Ley Personas Morales' WHERE BusinessEntityID = 1",
         "ret-dividends", "régimen"},
    };
    // The checks on neighbours need a good document ahead of the failing one, both in the
    // requested list and by id.
    ASSERT_LT(ids.at("ret-dividends"), ids.at("ret-interest"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& statement : Split(c.setup, "; ")) Sql(statement);
        auto docs = Load(83, Id("ret-dividends") + "," + Id("ret-interest") + "," + Id("ret-shares"));
        // The undo runs before any assertion, so the next case starts from sound data. The loaded
        // documents are already in memory and are not affected.
        for (const auto& statement : Split(c.undo, "; ")) Sql(statement);

        // Every document of the batch is there, the failing one marked.
        EXPECT_EQ(docs->Count(), 3);
        EXPECT_NE(docs->RespuestaError.find(c.message), std::string::npos) << docs->RespuestaError;
        auto shown = Messages();
        ASSERT_FALSE(shown.empty());
        // With a start position of 0, rfind can match only at the beginning, so this tests for a
        // prefix. The last message is taken because earlier cases may have left theirs in the
        // list.
        EXPECT_EQ(shown.back().rfind("Aviso: Se presentó un error al obtener el(los) documento(s) de retención", 0), 0u)
            << shown.back();
        auto failed = docs->Item(Variant("ID" + Id(c.failsAt)));
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->CFDStatusID, -1);
        EXPECT_EQ(failed->XML, "");
        EXPECT_EQ(failed->NombreArchivoDestino, "");
        // Only these cases put the fault in rows of a single document. The others change the
        // shared catalogue or the issuer, which the neighbours use too, so nothing is claimed
        // about them.
        if (c.failsAt == "ret-interest") {
            EXPECT_TRUE(IsValidRetention(docs->Item(Variant("ID" + Id("ret-dividends")))->XML, 14));
            EXPECT_NE(docs->Item(Variant("ID" + Id("ret-shares")))->XML, "");
        }
    }
}

// Two retentions with the same text are not both accepted, unlike global invoices, which may come
// out alike. The first keeps its text and the second is marked as failed.
TEST_F(Loader2Test, ARepeatedTextThatCannotBeRetimedIsAnErrorNotAHang) {
    // A copy of a retention with the same folio writes the same text; without
    // a date-time service a new time of issue changes nothing.
    const std::string id = Id("ret-services");
    // DocumentID is left out of the column list so that the database assigns a new one, while the
    // folio and date are copied to make the texts equal.
    Sql("INSERT INTO docDocument (OwnedBusinessEntityID, BusinessEntityID, ModuleID, DocumentTypeID, FolioPrefix, Folio, "
        "DateDocument, CurrencyID, Rate, Total, RetentionComplementTypeID, RetentionStartPeriodID, RetentionEndPeriodID, "
        "RetentionExerciseID, RetentionTotalAmountOperations, RetentionTotalTaxed, RetentionTotalExempt) SELECT "
        "OwnedBusinessEntityID, BusinessEntityID, ModuleID, DocumentTypeID, FolioPrefix, Folio, DateDocument, CurrencyID, "
        "Rate, Total, RetentionComplementTypeID, RetentionStartPeriodID, RetentionEndPeriodID, RetentionExerciseID, "
        "RetentionTotalAmountOperations, RetentionTotalTaxed, RetentionTotalExempt FROM docDocument WHERE DocumentID = " + id);
    // The newest row has the highest id, so this must run before any other document is inserted.
    const std::string copy = Str(Data()->DLookup("Max(DocumentID)", "docDocument", "1=1"));
    Sql("INSERT INTO docDocumentItemRetention (DocumentID, RetentionTaxTypeID, RetentionPaymentTypeID, BaseTaxAmount, "
        "TaxWithheld) SELECT " + copy + ", RetentionTaxTypeID, RetentionPaymentTypeID, BaseTaxAmount, TaxWithheld FROM "
        "docDocumentItemRetention WHERE DocumentID = " + id);

    // The order decides the outcome: the original is listed first and stays valid, and the copy is
    // the one refused.
    auto docs = Load(83, id + "," + copy);
    ASSERT_EQ(docs->Count(), 2);
    auto first = docs->Item(Variant("ID" + id));
    auto second = docs->Item(Variant("ID" + copy));
    EXPECT_TRUE(IsValidRetention(first->XML, 3));
    EXPECT_EQ(second->CFDStatusID, -1);
    EXPECT_EQ(second->NombreArchivoDestino, "");
    EXPECT_NE(docs->RespuestaError.find("repite"), std::string::npos) << docs->RespuestaError;
}

// A document whose CFD row has status 2 and a stored text must come back with that text and
// status, not with a newly built one.
TEST_F(Loader2Test, StoredTextOfADocumentSentWithoutAnswerGoesAgain) {
    // A bare root element is far shorter than a built retention, so finding it unchanged shows
    // that the stored text was used. It holds no single quotes and can go straight into the SQL
    // literal.
    const std::string stored = "<retenciones:Retenciones Version=\"2.0\"/>";
    // Use, method and form are filled on purpose: the empty values expected below then show that
    // they are dropped, not merely absent from the row.
    Sql("INSERT INTO docDocumentCFD (DocumentID, CFDStatusID, CFDFileXML, ReceptorUsoCFDI, MetodoPago, FormaPago) VALUES (" +
        Id("ret-shares") + ", 2, '" + stored + "', 'G03', 'PUE', '03')");
    auto doc = LoadNamed(83, "ret-shares");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->XML, stored);
    EXPECT_EQ(doc->CFDStatusID, 2);
    // A retention carries no use, payment method or form.
    EXPECT_EQ(doc->Receptor_UsoCFDI, "");
    EXPECT_EQ(doc->MetodoPago, "");
    EXPECT_EQ(doc->FormaPago, "");
}

} // namespace fiscora::test
