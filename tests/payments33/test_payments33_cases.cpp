// The 3.3 payment loaders' edge cases, each on a small fixture: the id list,
// the receiver, currency and place of issue, the stored state and the XML
// choice, the related documents' rates and methods, several payments in one
// receipt, and the faults the shared steps mend.
#include "tests/payments33/Payments33Fixture.h"

#include "cfdi_v33/clsDocuments33_Payments.h"
#include "model/clsCfdiRelacionados33.h"

namespace fiscora::test {
namespace {

std::shared_ptr<clsDoctoRelacionado> FirstRelated(clsDocument33& doc) {
    auto nodes = Nodes(doc);
    if (nodes.empty() || nodes[0]->DoctoRelacionados()->Count() == 0) return nullptr;
    return nodes[0]->DoctoRelacionados()->Item(Variant(int32_t{1}));
}

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

bool Shown(ScriptedUserInterface& ui, const std::string& title) {
    for (const auto& c : ui.Calls())
        if (c.kind == "MsgBox" && c.title == title) return true;
    return false;
}

// ---- The loader's frame ------------------------------------------------------

TEST_F(Payments33Test, TheIdListIsTidiedInTheCallersText) {
    std::string ids = " 6801,6803, ";
    clsDocuments33 docs;
    docs.LoadFinancialOperations(ids);
    EXPECT_EQ(ids, "6801,6803");
    EXPECT_EQ(docs.Count(), 2);
    std::string none;
    docs.LoadFinancialOperations(none);
    EXPECT_EQ(docs.Count(), 2);
    // Load sends type 31 here.
    clsDocuments33 byType;
    int16_t type = 31;
    std::string one = "6801";
    byType.Load(type, one);
    EXPECT_TRUE(byType.Item(Variant("ID6801")));
}

TEST_F(Payments33Test, HeaderCases) {
    // An operation without a currency is in pesos; the receipt is "XXX".
    Sql("UPDATE docFinancialOperation SET CurrencyID = 0 WHERE FinancialOperationID = 6801");
    auto doc = LoadOne(6801);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->Moneda, "XXX");
    EXPECT_EQ(doc->NumDecimalesMoneda, 2);
    EXPECT_EQ(Nodes(*doc)[0]->MonedaP, "MXN");
    // A depot without an address: the company's fiscal postal code.
    const std::string company = Str(engine->DLookup("AddressFiscalZipCode", "vwOrvanBusinessEntityMainInfoList", "ID=1"));
    Sql("UPDATE docDocument SET DepotID = 0 WHERE DocumentID = 6001");
    EXPECT_EQ(LoadOne(6801)->LugarExpedicion, company);
    // No stored row: status 0, the writer's text.
    auto fresh = LoadOne(6803);
    EXPECT_EQ(fresh->CFDStatusID, 0);
    EXPECT_EQ(fresh->XML.find("Confirmacion"), std::string::npos);
    // Series and folio both empty: the file name carries the payment's id.
    Sql("UPDATE docFinancialOperation SET FolioPrefix = '', DocumentNumber = '' WHERE FinancialOperationID = 6805");
    auto unnamed = LoadOne(6805);
    EXPECT_NE(unnamed->NombreArchivoDestino.find("_CFDi-ID6805_"), std::string::npos) << unnamed->NombreArchivoDestino;
}

TEST_F(Payments33Test, StoredStateAndTheXmlChoice) {
    const std::string stored =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" "
        "Version=\"3.3\" confirmacion=\"OLD01\"/>";
    const struct {
        const char* name;
        int status;
        const char* key;
        std::string storedXml;
        std::string expectedXml;  // "" for an empty XML; "*" the writer's text
    } cases[] = {
        {"status 2 keeps the stored text", 2, "ABC12", stored, stored},
        {"a lower-case confirmacion is replaced", 0, "ABC12", stored, "confirmacion=\"ABC12\""},
        {"a key with an empty stored XML", 0, "ABC12", "", ""},
        {"no key, no status 2", 0, "", stored, "*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sql("DELETE FROM docDocumentCFD WHERE FinancialOperationID = 6801");
        Sql("INSERT INTO docDocumentCFD (FinancialOperationID, DocumentID, CFDStatusID, CFDClaveConfirmacion, CFDFileXML) "
            "VALUES (6801, 0, " + std::to_string(c.status) + ", " + SqlQuote(c.key) + ", " + SqlQuote(c.storedXml) + ")");
        auto doc = LoadOne(6801);
        ASSERT_TRUE(doc);
        const std::string expected = c.expectedXml;
        if (expected.empty()) {
            EXPECT_TRUE(doc->XML.empty());
            EXPECT_TRUE(doc->NombreArchivoDestino.empty());
        } else if (expected == "*") {
            EXPECT_NE(doc->XML.find("pago10:Pagos"), std::string::npos);
        } else if (expected == stored) {
            EXPECT_EQ(doc->XML, stored);
        } else {
            EXPECT_NE(doc->XML.find(expected), std::string::npos) << doc->XML;
            EXPECT_EQ(doc->XML.find("Confirmacion="), std::string::npos) << "no second attribute";
        }
    }
}

TEST_F(Payments33Test, OneUuidRelatedTwiceAndADuplicateKey) {
    Sql("INSERT INTO docDocumentCFD (FinancialOperationID, DocumentID, CFDStatusID, CFDTipoRelacion, CFDIFolioFiscal) "
        "VALUES (6801, 0, 0, '04', NULL), (6803, 0, 3, NULL, 'AAAAAAAA-0000-4000-8000-000000000001')");
    Sql("UPDATE docDocumentCFD SET CFDIFolioFiscal = 'AAAAAAAA-0000-4000-8000-000000000001' WHERE DocumentID = 6003");
    Sql("INSERT INTO docFinancialOperationCFDIRelacionados (FinancialOperationID, SourceFinancialOperationID, "
        "SourceDocumentID) VALUES (6801, 6803, 0), (6801, 0, 6003)");
    auto doc = LoadOne(6801);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->CfdiRelacionados()->Count(), 2);
    EXPECT_TRUE(IsSoundReceipt33(doc->XML) || doc->XML.find("CfdiRelacionado ") != std::string::npos);

    // A receipt already in the collection under a selected key stops the load.
    clsDocuments33 docs;
    docs.Add("ID6803");
    std::string ids = "6801,6803";
    docs.LoadFinancialOperations(ids);
    EXPECT_FALSE(docs.RespuestaError.empty());
    EXPECT_TRUE(Shown(*ui, "Carga de documentos"));
}

// ---- Related documents --------------------------------------------------------

TEST_F(Payments33Test, RatesOfRelatedDocuments) {
    const struct {
        const char* dr;
        const char* p;
        double tipoCambioP, rate, amount, expected;
    } cases[] = {
        {"USD", "MXN", 1, 17.3, 1000, 0.057804},  // raised once
        {"USD", "MXN", 1, 20, 1000, 0.05},
        {"USD", "MXN", 1, 0, 1000, 0},
        {"EUR", "USD", 20, 22, 100, 0.9090909090909091},
        {"USD", "USD", 17, 17, 100, 0},  // the payment's own currency: no rate
        {"MXN", "USD", 17, 1, 100, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dr) + "/" + c.p + " " + std::to_string(c.rate));
        EXPECT_NEAR(payments::RelatedRate(c.dr, c.p, c.tipoCambioP, c.rate, c.amount, 2, *engine, 1000000, 0), c.expected,
                    1e-12);
    }
}

TEST_F(Payments33Test, PaymentMethodFallbacks) {
    const struct {
        const char* version;
        const char* legend;
        const char* expected;
    } cases[] = {
        {"3.2", "PAGO EN UNA SOLA EXHIBICION", "PUE"},
        {"3.3", "PAGO EN UNA SOLA EXHIBICION", "PPD"},
        {"4.0", "PAGO EN UNA SOLA EXHIBICION", "PUE"},  // only "3.3" keeps the stored method's absence
        {"3.2", "pago en una sola exhibicion", "PPD"},
        {"3.2", "", "PPD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.legend);
        Sql("UPDATE docDocumentCFD SET MetodoPago = NULL, Anexo20Ver = " + SqlQuote(c.version) + " WHERE DocumentID = 6001");
        Sql("UPDATE docDocument SET Legend = " + SqlQuote(c.legend) + " WHERE DocumentID = 6001");
        auto doc = LoadOne(6801);
        ASSERT_TRUE(doc);
        auto dr = FirstRelated(*doc);
        ASSERT_TRUE(dr);
        EXPECT_EQ(dr->MetodoDePagoDR, c.expected);
    }
}

TEST_F(Payments33Test, EarlierPaymentsByDatePartialityAndId) {
    // The three instalments of 6002: each counts the ones before it.
    const struct {
        int operation;
        double before;
    } cases[] = {{6811, 0}, {6812, 1000}, {6813, 2500}};
    for (const auto& c : cases) {
        auto doc = LoadOne(c.operation);
        ASSERT_TRUE(doc);
        EXPECT_NEAR(FirstRelated(*doc)->MontoPagadoAnteriormente, c.before, 1e-9) << c.operation;
    }
    // Same date-time: the lower partiality comes first, then the lower id.
    Sql("UPDATE docFinancialOperation SET DateOperation = '2026-01-01 10:00:00' WHERE FinancialOperationID IN (6811, 6812, 6813)");
    Sql("UPDATE docFinancialOperation SET PartialityNumber = 1 WHERE FinancialOperationID IN (6811, 6812, 6813)");
    EXPECT_NEAR(FirstRelated(*LoadOne(6812))->MontoPagadoAnteriormente, 1000, 1e-9);
    EXPECT_NEAR(FirstRelated(*LoadOne(6811))->MontoPagadoAnteriormente, 0, 1e-9);
}

// ---- Several payments in one receipt -----------------------------------------

TEST_F(Payments33Test, OnePaymentKeepsItsReceiptAndFurtherRelatedCfdiAreLeftOut) {
    auto one = LoadMerged("6801");
    ASSERT_EQ(one->Count(), 1);
    EXPECT_TRUE(IsSoundReceipt33(one->Item(Variant("ID6801"))->XML));
    EXPECT_FALSE(Shown(*ui, "Carga de documentos"));

    // The second payment relates a CFDI of its own: the merged text keeps
    // the first receipt's relations only.
    Sql("INSERT INTO docDocumentCFD (FinancialOperationID, DocumentID, CFDStatusID, CFDTipoRelacion) VALUES (6882, 0, 0, '04')");
    Sql("INSERT INTO docFinancialOperationCFDIRelacionados (FinancialOperationID, SourceFinancialOperationID, "
        "SourceDocumentID) VALUES (6882, 0, 6081)");
    auto merged = LoadMerged("6881,6882");
    ASSERT_EQ(merged->Count(), 1);
    auto doc = merged->Item(Variant("ID6881"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->XML.find("CfdiRelacionados"), std::string::npos);
    EXPECT_TRUE(IsSoundReceipt33(doc->XML));
}

// ---- The faults the shared steps mend ----------------------------------------

TEST_F(Payments33Test, MendedFaults) {
    struct Mend {
        const char* name;
        std::function<void()> check;
    };
    const std::vector<Mend> mends = {
        {"an id list that is not one loads nothing and says so",
         [&] {
             clsDocuments33 docs;
             std::string ids = "6801) OR (1=1";
             docs.LoadFinancialOperations(ids);
             EXPECT_EQ(docs.Count(), 0);
             EXPECT_NE(docs.RespuestaError.find("no es válida"), std::string::npos) << docs.RespuestaError;
         }},
        {"the receiver of a payment without one comes from what it pays",
         [&] {
             // 6803 pays documents of two customers; 6801 one of customer 2;
             // 6899 pays nothing: only 6801 has a receiver.
             Sql("UPDATE docDocument SET BusinessEntityID = 4 WHERE DocumentID = 6003");
             Operation(6899, 0, kMxn, 1, 100);
             Sql("UPDATE docFinancialOperation SET BusinessEntityID = 0 WHERE FinancialOperationID IN (6801, 6803)");
             auto docs = Load("6801,6803,6899");
             EXPECT_EQ(docs->Item(Variant("ID6801"))->businessEntityID, 2);
             EXPECT_EQ(docs->Item(Variant("ID6803"))->businessEntityID, 0);
             EXPECT_EQ(docs->Item(Variant("ID6899"))->businessEntityID, 0);
         }},
        {"a paid document without a currency is in pesos",
         [&] {
             Invoice(6901, 2, 0, 1, 100);
             Operation(6911, 2, kMxn, 1, 116);
             Link(6911, 6901, 116, 1, 1, 116, 0);
             auto dr = FirstRelated(*LoadOne(6911));
             ASSERT_TRUE(dr);
             EXPECT_EQ(dr->MonedaDR, "MXN");
             EXPECT_EQ(dr->TipoCambioDR, 0);
         }},
        {"the balance left is the balance before less the amount paid",
         [&] {
             Sql("UPDATE docDocumentPayment SET SaldoInsoluto = 999 WHERE FinancialOperationID = 6811");
             auto doc = LoadOne(6811);
             EXPECT_NEAR(FirstRelated(*doc)->ImpSaldoInsoluto, 2480, 1e-9);
             EXPECT_TRUE(IsSoundReceipt33(doc->XML));
         }},
        {"a rate that cannot be raised ends the load naming the amount, not a hang",
         [&] {
             Invoice(6902, 2, kUsd, 17.5, 100);
             Operation(6912, 2, kMxn, 1, 2030);
             Link(6912, 6902, -116, 17.5, 1, 116, 0);
             auto docs = Load("6912");
             EXPECT_NE(docs->RespuestaError.find("tipo de cambio"), std::string::npos) << docs->RespuestaError;
             auto doc = docs->Item(Variant("ID6912"));
             ASSERT_TRUE(doc);
             EXPECT_TRUE(doc->LoadFailed);
             EXPECT_EQ(doc->CFDStatusID, -1);
             EXPECT_TRUE(doc->XML.empty());
         }},
        {"partiality numbers are kept for the stamp's save, not written while loading",
         [&] {
             auto doc = LoadOne(6840);
             auto nodes = Nodes(*doc);
             ASSERT_EQ(nodes.size(), 2u);
             EXPECT_EQ(nodes[1]->DoctoRelacionados()->Item(Variant(int32_t{1}))->NumParcialidad, 2);
             ASSERT_EQ(doc->PartialitiesToStore.size(), 1u);
             EXPECT_EQ(doc->PartialitiesToStore.begin()->second, 2);
             EXPECT_EQ(Scalar("SELECT PartialityNumber FROM docDocumentPayment WHERE PaymentWithDocumentID = 6041"), "0");
         }},
        {"a UUID with a quote is data, not SQL",
         [&] {
             Invoice(6903, 2, kMxn, 1, 100, "5A1D'; DELETE FROM docDocument; --");
             Operation(6913, 2, kMxn, 1, 116);
             Link(6913, 6903, 116, 1, 1, 116, 0);
             auto docs = Load("6913");
             EXPECT_TRUE(docs->RespuestaError.empty()) << docs->RespuestaError;
             EXPECT_NE(Scalar("SELECT COUNT(*) FROM docDocument"), "0");
         }},
        {"every payment node of a further receipt reaches the merged one",
         [&] {
             // The host returns the payments by id: 6840 (with its credit
             // note) is the first receipt, 6881 the further one; and the
             // other way round with 6840 further.
             Sql("UPDATE docFinancialOperation SET BusinessEntityID = 2 WHERE FinancialOperationID = 6801");
             auto reverse = LoadMerged("6801,6840");
             ASSERT_EQ(reverse->Count(), 1) << reverse->RespuestaError;
             EXPECT_EQ(CountOf(reverse->Item(Variant(int32_t{1}))->XML, "<pago10:Pago "), 3u);
             auto merged = LoadMerged("6881,6840");
             ASSERT_EQ(merged->Count(), 1) << merged->RespuestaError;
             auto doc = merged->Item(Variant(int32_t{1}));
             auto dom = XmlDocument::Create();
             ASSERT_TRUE(dom->loadXML(doc->XML));
             auto pagos = dom->selectNodes("//*[local-name()='Pagos']/*[local-name()='Pago']");
             ASSERT_EQ(pagos->length(), 3);
             EXPECT_EQ(Str(pagos->item(1)->getAttribute("FormaDePagoP")), "17");
             EXPECT_TRUE(IsSoundReceipt33(doc->XML));
         }},
        {"a multi-payment load that fails leaves nothing to stamp",
         [&] {
             // Neither the payment row nor the euro invoice has a rate.
             Sql("UPDATE docDocumentPayment SET Rate = 0 WHERE FinancialOperationID = 6807");
             Sql("UPDATE docDocument SET Rate = 0 WHERE DocumentID = 6007");
             auto merged = LoadMerged("6801,6807");
             EXPECT_EQ(merged->Count(), 0);
             EXPECT_FALSE(merged->RespuestaError.empty());
         }},
        {"a stored confirmation key reaches the merged text through the writer",
         [&] {
             // Over an empty stored text the single loader leaves the XML
             // empty; the merge writes every receipt fresh, the key in its
             // root, and never merges a stored text again.
             Sql("INSERT INTO docDocumentCFD (FinancialOperationID, DocumentID, CFDStatusID, CFDClaveConfirmacion) "
                 "VALUES (6881, 0, 0, 'KEY99')");
             EXPECT_TRUE(LoadOne(6881)->XML.empty());
             auto merged = LoadMerged("6881,6882");
             ASSERT_EQ(merged->Count(), 1) << merged->RespuestaError;
             const std::string xml = merged->Item(Variant(int32_t{1}))->XML;
             EXPECT_NE(xml.find("Confirmacion=\"KEY99\""), std::string::npos) << xml;
             EXPECT_TRUE(IsSoundReceipt33(xml));
         }},
    };
    // Each row touches records of its own (or ones no later row reads).
    for (const auto& m : mends) {
        SCOPED_TRACE(m.name);
        m.check();
    }
}

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

// ---- The payment node and its bank data ---------------------------------------

TEST_F(Payments33Test, PaymentNodeBankDataAndChain) {
    Sql("INSERT INTO orgFinancialEntity (FinancialEntityID, FinancialEntityName, FinancialEntityNumber, CLABE, RFCBank, "
        "FinancialBusinessEntityID) VALUES (71, 'BANAMEX', ' 1234567890 ', '002180700000000019', 'BNM840515VB1', 0), "
        "(72, 'BANK OF TEXAS', '9988776655', '', 'XEXX010101000', 0), (73, 'CUENTA PROPIA', '5566778899', '', "
        "'BNM840515VB1', 1)");
    Sql("UPDATE docFinancialOperation SET FinancialEntityID = 73 WHERE FinancialOperationID IN (6801, 6803)");
    Sql("INSERT INTO docBankTransfer (FinancialOperationID, FinancialEntityID) VALUES (6801, 71), (6803, 72)");
    Sql("INSERT INTO docDocumentCFD (FinancialOperationID, DocumentID, CFDStatusID, TipoCadenaPago, XMLCEPSello, "
        "XMLCEPNoCertificado, XMLCEPCadenaCDA) VALUES (6801, 0, 0, 1, 'U0VMTE8=', '00001000000000000001', "
        "'||1|13062024|13062024|093010|40012|BANAMEX||')");
    const std::string companyRfc = Str(engine->DLookup("OfficialNumber", "vwOrvanBusinessEntityList", "BusinessEntityID=1"));

    // A transfer from an account with a CLABE, to the company's own account, with its SPEI chain.
    auto spei = Nodes(*LoadOne(6801))[0];
    EXPECT_EQ(spei->FormaDePagoP, "03");
    EXPECT_EQ(spei->RfcEmisorCtaOrd, "BNM840515VB1");
    EXPECT_EQ(spei->CtaOrdenante, "002180700000000019");
    EXPECT_TRUE(spei->NomBancoOrdExt.empty());
    EXPECT_EQ(spei->RfcEmisorCtaBen, companyRfc);
    EXPECT_EQ(spei->CtaBeneficiario, "5566778899");
    EXPECT_EQ(spei->TipoCadPago, "01");
    EXPECT_EQ(spei->SelloPago, "U0VMTE8=");
    EXPECT_EQ(spei->CertPago, "00001000000000000001");
    EXPECT_FALSE(spei->CadPago.empty());
    EXPECT_TRUE(IsSoundReceipt33(LoadOne(6801)->XML));

    // A foreign ordering bank names itself; no chain without a chain type.
    auto foreign = Nodes(*LoadOne(6803))[0];
    EXPECT_EQ(foreign->RfcEmisorCtaOrd, "XEXX010101000");
    EXPECT_EQ(foreign->NomBancoOrdExt, "BANK OF TEXAS");
    EXPECT_EQ(foreign->CtaOrdenante, "9988776655");
    EXPECT_TRUE(foreign->TipoCadPago.empty());
    EXPECT_TRUE(IsSoundReceipt33(LoadOne(6803)->XML));

    // Cash: no bank data at all.
    Sql("UPDATE docFinancialOperation SET PaymentMethodID = 1 WHERE FinancialOperationID = 6811");
    auto cash = Nodes(*LoadOne(6811))[0];
    EXPECT_EQ(cash->FormaDePagoP, "01");
    EXPECT_TRUE(cash->CtaBeneficiario.empty() && cash->RfcEmisorCtaOrd.empty());

    // Rates: a dollar payment stored at 1 has none; a peso payment has 1.
    Sql("UPDATE docFinancialOperation SET Rate = 1 WHERE FinancialOperationID = 6806");
    EXPECT_EQ(Nodes(*LoadOne(6806))[0]->TipoCambioP, 0);
    EXPECT_EQ(Nodes(*LoadOne(6805))[0]->TipoCambioP, 1);
}

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

// ---- Credit-note payment nodes ------------------------------------------------

class CreditNotes33Test : public Payments33Test {
public:
    void SetUp() override {
        Payments33Test::SetUp();
        // An invoice of 2,320.00: 1,000.00 paid, then two credit notes of
        // the same payment, forms "17" (partiality 3) and "15" (partiality 1).
        Invoice(6950, 2, kMxn, 1, 2000);
        Operation(6960, 2, kMxn, 1, 1000);
        Link(6960, 6950, 1000, 1, 1, 2320, 1320);
        CreditNote(6952, "17", 200, 3, 1320, 1120);
        CreditNote(6951, "15", 300, 1, 1120, 820);
    }
    void CreditNote(int id, const char* form, double applied, int partiality, double before, double after) {
        Sql("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, DocumentTypeID, DocRecipientID, "
            "FolioPrefix, Folio, DateDocument, CurrencyID, Rate, Total, FormaPago) VALUES (" + std::to_string(id) +
            ", 1, 2, 6, 1, 'NC', '" + std::to_string(id) + "', datetime('now','localtime','-1 day'), 3, 1, " + Num(applied) +
            ", " + SqlQuote(form) + ")");
        Sql("INSERT INTO docDocumentCFD (DocumentID, Anexo20Ver, CFDStatusID, CFDIFolioFiscal) VALUES (" +
            std::to_string(id) + ", '3.3', 3, " + SqlQuote(HostDemoPayments::Uuid(id)) + ")");
        Sql("INSERT INTO docDocumentPayment (FinancialOperationID, DocumentID, PaymentWithDocumentID, Amount, "
            "AmountPaidCurrency, Rate, PartialityNumber, SaldoAnterior, SaldoInsoluto, CreditNoteOperationID) VALUES (0, 6950, " +
            std::to_string(id) + ", " + Num(applied) + ", " + Num(applied) + ", 1, " + std::to_string(partiality) + ", " +
            Num(before) + ", " + Num(after) + ", 6960)");
    }
    struct Row {
        const char* form;
        double monto, saldoAnt, pagado, insoluto;
    };
    void Expect(clsDocument33& doc, const std::vector<Row>& rows) {
        const auto nodes = Nodes(doc);
        ASSERT_EQ(nodes.size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(nodes[i]->FormaDePagoP, rows[i].form);
            EXPECT_NEAR(nodes[i]->Monto, rows[i].monto, 1e-9);
            auto dr = nodes[i]->DoctoRelacionados()->Item(Variant(int32_t{1}));
            EXPECT_NEAR(dr->ImpSaldoAnt, rows[i].saldoAnt, 1e-9);
            EXPECT_NEAR(dr->ImpPagado, rows[i].pagado, 1e-9);
            EXPECT_NEAR(dr->ImpSaldoInsoluto, rows[i].insoluto, 1e-9);
        }
        EXPECT_TRUE(IsSoundReceipt33(doc.XML));
    }
};

TEST_F(CreditNotes33Test, GroupsFollowTheirSmallestPartialityAndBalancesChain) {
    // One receipt: each credit-note node takes the balance the host stored.
    Expect(*LoadOne(6960), {{"03", 1000, 2320, 1000, 1320}, {"15", 300, 1120, 300, 820}, {"17", 200, 1320, 200, 1120}});
    // Several payments: the nodes chain from the balance the one before left.
    auto merged = LoadMerged("6960");
    ASSERT_EQ(merged->Count(), 1);
    Expect(*merged->Item(Variant(int32_t{1})),
           {{"03", 1000, 2320, 1000, 1320}, {"15", 300, 1320, 300, 1020}, {"17", 200, 1020, 200, 820}});
    KeepReceipt33("credit-notes-two-forms", LoadOne(6960)->XML);
}

TEST_F(CreditNotes33Test, ACreditNoteWithoutAFormOfPaymentEndsTheLoad) {
    Sql("UPDATE docDocument SET FormaPago = '' WHERE DocumentID = 6951");
    auto single = Load("6960");
    EXPECT_EQ(single->RespuestaError, "La nota de crédito asociada no cuenta con forma de pago");
    auto doc = single->Item(Variant("ID6960"));
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->LoadFailed);
    auto merged = LoadMerged("6801,6960");
    EXPECT_EQ(merged->Count(), 0);
    bool shown = false;
    for (const auto& c : ui->Calls()) shown = shown || (c.kind == "MsgBox" && c.title == "Error en nota de crédito");
    EXPECT_TRUE(shown);
}

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

// ---- Factoring payment nodes ---------------------------------------------------

TEST_F(Payments33Test, FactoringIsOneNodeWhoseApplicationsChain) {
    // A supplier's invoice of 2,320.00: 1,000.00 paid by the operation, then
    // two expense documents settle 300.00 and 200.00 of it by factoring. The
    // host stored a wrong balance before the second application.
    Invoice(6970, 4, kMxn, 1, 2000);
    Operation(6980, 4, kMxn, 1, 1000, 1, "-1 hour", 3, 99);
    Link(6980, 6970, 1000, 1, 1, 2320, 1320);
    FactoringApplication(6971, 6980, 6970, kMxn, 1, 300, 2, 1320, 1020);
    FactoringApplication(6972, 6980, 6970, kMxn, 1, 200, 3, 999, 799);
    const struct {
        const char* loader;
        bool merged;
        double secondBefore;
    } cases[] = {{"one receipt: the stored balances", false, 999}, {"several payments: chained", true, 1020}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loader);
        auto doc = OnlyReceipt("6980", c.merged);
        ASSERT_TRUE(doc);
        const auto nodes = Nodes(*doc);
        ASSERT_EQ(nodes.size(), 2u);
        EXPECT_EQ(nodes[1]->FormaDePagoP, "17");
        EXPECT_NEAR(nodes[1]->Monto, 500, 1e-9);
        auto related = nodes[1]->DoctoRelacionados();
        ASSERT_EQ(related->Count(), 2);
        auto first = related->Item(Variant(int32_t{1}));
        auto second = related->Item(Variant(int32_t{2}));
        EXPECT_EQ(first->NumParcialidad, 2);
        EXPECT_NEAR(first->ImpSaldoAnt, 1320, 1e-9);
        EXPECT_NEAR(first->ImpSaldoInsoluto, 1020, 1e-9);
        EXPECT_EQ(second->NumParcialidad, 3);
        EXPECT_NEAR(second->ImpSaldoAnt, c.secondBefore, 1e-9);
        EXPECT_NEAR(second->ImpSaldoInsoluto, c.secondBefore - 200, 1e-9);
        EXPECT_EQ(second->Serie, "F");
        EXPECT_TRUE(IsSoundReceipt33(doc->XML));
    }
}

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

// A supplier paid in dollars for a peso invoice: 1,700.00 pesos by the
// dollar payment (100.00 at 17), then an expense document settles US$20.00
// more of it by factoring at the same rate. The host stored a wrong balance
// before the factoring application.
TEST_F(Payments33Test, FactoringOfAPesoInvoiceOnADollarNode) {
    Invoice(6991, 4, kMxn, 1, 2000);
    Operation(6990, 4, kUsd, 17, 100, 1, "-1 hour", 3, 99);
    Link(6990, 6991, 1700, 17, 1, 2320, 620);
    FactoringApplication(6992, 6990, 6991, kUsd, 17, 20, 2, 999, 659);
    const struct {
        const char* loader;
        bool merged;
        double tipoCambioDR;  // the factoring application's
        double saldoAnt;
    } cases[] = {
        // A peso invoice keeps the rate 1 on a node in another currency.
        {"one receipt: rate 1, the stored balance", false, 1, 999},
        // The multi-payment loader keeps the reciprocal of the application's
        // rate and continues from the balance the payment node left.
        {"several payments: the reciprocal rate, chained", true, 0.058824, 620},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loader);
        auto doc = OnlyReceipt("6990", c.merged);
        ASSERT_TRUE(doc);
        const auto nodes = Nodes(*doc);
        ASSERT_EQ(nodes.size(), 2u);
        EXPECT_EQ(nodes[0]->MonedaP, "USD");
        EXPECT_NEAR(nodes[0]->DoctoRelacionados()->Item(Variant(int32_t{1}))->TipoCambioDR, 1, 1e-12);
        auto& factoring = *nodes[1];
        EXPECT_EQ(factoring.FormaDePagoP, "17");
        EXPECT_EQ(factoring.MonedaP, "USD");
        EXPECT_NEAR(factoring.TipoCambioP, 17, 1e-12);
        EXPECT_NEAR(factoring.Monto, 20, 1e-12);
        ASSERT_EQ(factoring.DoctoRelacionados()->Count(), 1);
        auto dr = factoring.DoctoRelacionados()->Item(Variant(int32_t{1}));
        EXPECT_EQ(dr->MonedaDR, "MXN");
        EXPECT_NEAR(dr->TipoCambioDR, c.tipoCambioDR, 1e-12);
        EXPECT_NEAR(dr->ImpPagado, 340, 1e-9) << "US$20.00 at 17 in the invoice's pesos";
        EXPECT_TRUE(dr->ImpPagadoRequerido);
        EXPECT_EQ(dr->NumParcialidad, 2);
        EXPECT_NEAR(dr->ImpSaldoAnt, c.saldoAnt, 1e-9);
        EXPECT_NEAR(dr->ImpSaldoInsoluto, c.saldoAnt - 340, 1e-9);
        // Valid against the schemas; the authority's checker finds the peso
        // amounts above the dollar Monto (the loader's rate for a peso
        // invoice is kept, as on the payment node of a dollar payment).
        EXPECT_TRUE(V33SchemaValid(doc->XML, Payments33Schemas(false)));
        const auto problems = CheckPagos10(doc->XML);
        EXPECT_FALSE(problems.empty());
        for (const auto& p : problems) EXPECT_NE(p.find("exceed Monto"), std::string::npos) << p;
    }
}

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

// ---- Rates of payment rows and of applications between two foreign currencies

// A payment row's rate of 0 stands for the paid document's own rate: a
// dollar invoice at 17.50 paid in pesos converts as if the row held 17.50
// (and its TipoCambioDR is written, so the gate and the authority take it).
TEST_F(Payments33Test, APaymentRowsRateOfZeroIsTheDocumentsRate) {
    for (const double rowRate : {17.5, 0.0}) {
        SCOPED_TRACE(rowRate);
        const int invoice = rowRate == 0 ? 6998 : 6997, operation = invoice + 100;
        Invoice(invoice, 2, kUsd, 17.5, 100);
        Operation(operation, 2, kMxn, 1, 2030);
        Link(operation, invoice, 116, rowRate, 1, 116, 0);
        auto doc = LoadOne(operation);
        ASSERT_TRUE(doc);
        auto dr = FirstRelated(*doc);
        ASSERT_TRUE(dr);
        EXPECT_NEAR(dr->TipoCambioDR, 0.057143, 1e-12);
        EXPECT_TRUE(IsSoundReceipt33(doc->XML));
    }
}

// A euro invoice (rate 20) settled in dollars (rate 17): the amount applied
// in dollars converts through both rates against the peso into the
// invoice's euros (US$100.00 x 17 / 20 = 85.00) at the related rate 0.85,
// for a credit note and for a factoring application.
TEST_F(Payments33Test, ApplicationsBetweenTwoForeignCurrenciesConvertThroughBothRates) {
    Invoice(6900, 2, kEur, 20, 1000);
    Operation(6910, 2, kUsd, 17, 500);
    Link(6910, 6900, 425, 20, 1, 1160, 735);
    Sql("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, DocumentTypeID, DocRecipientID, "
        "FolioPrefix, Folio, DateDocument, CurrencyID, Rate, Total, FormaPago) VALUES (6901, 1, 2, 6, 1, 'NC', '6901', "
        "datetime('now','localtime','-1 day'), " + std::to_string(kUsd) + ", 17, 100, '17')");
    Sql("INSERT INTO docDocumentCFD (DocumentID, Anexo20Ver, CFDStatusID, CFDIFolioFiscal) VALUES (6901, '3.3', 3, " +
        SqlQuote(HostDemoPayments::Uuid(6901)) + ")");
    Sql("INSERT INTO docDocumentPayment (FinancialOperationID, DocumentID, PaymentWithDocumentID, Amount, "
        "AmountPaidCurrency, Rate, PartialityNumber, SaldoAnterior, SaldoInsoluto, CreditNoteOperationID) VALUES "
        "(0, 6900, 6901, 85, 100, 20, 2, 735, 650, 6910)");

    Invoice(6920, 4, kEur, 20, 1000);
    Operation(6930, 4, kUsd, 17, 500, 1, "-1 hour", 3, 99);
    Link(6930, 6920, 425, 20, 1, 1160, 735);
    FactoringApplication(6921, 6930, 6920, kUsd, 17, 100, 2, 735, 650);
    // The application's row holds the invoice's rate, the expense document the dollar's.
    Sql("UPDATE docDocumentPayment SET Rate = 20 WHERE PaymentWithDocumentID = 6921");

    for (const int operation : {6910, 6930}) {
        SCOPED_TRACE(operation);
        auto doc = LoadOne(operation);
        ASSERT_TRUE(doc);
        const auto nodes = Nodes(*doc);
        ASSERT_EQ(nodes.size(), 2u);
        EXPECT_EQ(nodes[1]->MonedaP, "USD");
        EXPECT_NEAR(nodes[1]->Monto, 100, 1e-9);
        auto dr = nodes[1]->DoctoRelacionados()->Item(Variant(int32_t{1}));
        EXPECT_EQ(dr->MonedaDR, "EUR");
        EXPECT_NEAR(dr->ImpPagado, 85, 1e-9);
        EXPECT_NEAR(dr->TipoCambioDR, 0.85, 1e-6);
        EXPECT_NEAR(dr->ImpSaldoInsoluto, 650, 1e-9);
        EXPECT_TRUE(IsSoundReceipt33(doc->XML));
    }
}

} // namespace
} // namespace fiscora::test
