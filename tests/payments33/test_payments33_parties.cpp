// The issuer, receiver, date of issue, concept and addenda definition of a
// 3.3 payment receipt, one small fixture per row: the RFCs as the host wrote
// them, the regime key, a foreign receiver, the date answered at the place of
// issue or kept from the header, the receiver of a payment without a business
// entity, the certificate of the payment's own company.
#include "tests/payments33/Payments33Fixture.h"

#include "model/clsDocumentItem33.h"
#include "model/clsDocumentItems33.h"
#include "platform/runtime/Format.h"

#include <chrono>
#include <functional>

namespace fiscora::test {
namespace {

// Runs a table of small scenarios through the loaders of payment receipts and checks the loaded
// document and its XML. A row changes the host's tables or the simulator in `arrange`, the test
// body then loads the receipts and checks the parts common to the rows, and `expect` looks at the
// first document. The order matters: a change made after the load would not be seen. The fixture
// holds the service's clock 30 days back and remembers the local date, so a date in the document
// tells which side gave it. The forward declaration lets the rows' callbacks name the fixture
// before it is defined.
class Parties33Test;

// One scenario, written as an aggregate: name, `arrange`, `expect`, then optionally the operations
// and the loader. A row that leaves out the last two loads operation 6801 with the ordinary
// loader.
struct PartiesCase {
    const char* name;
    std::function<void(Parties33Test&)> arrange;
    // Gets the fixture besides the document, for rows that compare with `today` or load again.
    std::function<void(Parties33Test&, clsDocument33&)> expect;
    // Operation IDs as a comma-separated list, handed to the loader as they stand. `expect`
    // receives only the first document, whatever the length of the list.
    const char* ids = "6801";
    // True sends the list through `LoadMerged`, false through `Load`.
    bool merged = false;
    // googletest finds this by argument lookup and shows the row's name in a failure; without it
    // the struct would be printed as raw bytes.
    friend void PrintTo(const PartiesCase& c, std::ostream* os) { *os << c.name; }
};

// The helpers are public because the rows' lambdas, which stand outside the class, call them.
class Parties33Test : public Payments33Test, public ::testing::WithParamInterface<PartiesCase> {
public:
    void SetUp() override {
        // Must come first: the lines below use the inherited `engine` and `sim`.
        Payments33Test::SetUp();
        // The date query waits for the issuer's token through the host's yield.
        engine->InstallYieldHook();
        // The service's clock a month behind: its answer is told apart from
        // the date the header takes while loading.
        sim->Sim().SetClockOffset(std::chrono::hours(-24 * 30));
        // Taken before the load, so that `IsHeaderDate` can accept both this day and the day at
        // the time of checking.
        today = Today();
    }
    // Year first with padded month and day, so comparing two such strings as text also orders them
    // by date; the `EXPECT_LT` checks rely on it.
    static std::string Today() { return Format(Variant(Now()), "yyyy-mm-dd"); }
    // The header's date: the local date of loading (a load across midnight
    // may show the next day).
    ::testing::AssertionResult IsHeaderDate(const std::string& fecha) {
        // A full stamp such as 2026-01-05T10:00:00 has 10 + 1 + 8 = 19 characters, and its first
        // 10 are the date. The length is tested first, so an empty or cut date fails here instead
        // of making `substr` mislead.
        if (fecha.size() == 19 && (fecha.substr(0, 10) == today || fecha.substr(0, 10) == Today()))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << fecha << " is not the date of loading " << today;
    }
    // Sets one column of a business entity. `mainInfo` chooses between the two tables that hold
    // its data, and the value "<null>" writes SQL NULL, while an empty string stays an empty
    // string. Only the value is quoted; the column name goes into the statement as given.
    void Entity(int id, const std::string& column, const std::string& value, bool mainInfo = true) {
        Sql(std::string("UPDATE ") + (mainInfo ? "orgBusinessEntityMainInfo" : "orgBusinessEntity") + " SET " + column +
            " = " + (value == "<null>" ? std::string("NULL") : SqlQuote(value)) +
            " WHERE BusinessEntityID = " + std::to_string(id));
    }
    // Gives a payment a stored receipt. The row is tied to the payment by FinancialOperationID,
    // with DocumentID 0, and it is inserted, not updated.
    void StoredRow(int operation, int status, const std::string& xml) {
        Sql("INSERT INTO docDocumentCFD (FinancialOperationID, DocumentID, CFDStatusID, CFDFileXML) VALUES (" +
            std::to_string(operation) + ", 0, " + std::to_string(status) + ", " + SqlQuote(xml) + ")");
    }
    std::string today;
};

// Its fixed date differs from the header's date and the service's, so a document that shows this
// text can be told from one whose XML was built anew.
const char* kStoredReceipt =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" "
    "Version=\"3.3\" Fecha=\"2026-01-05T10:00:00\"/>";

// The table is built at the first call and lives until the program ends. The lambdas capture
// nothing; what they need comes through their arguments. Entity 1 is the issuer and entity 2 the
// usual receiver.
const std::vector<PartiesCase>& Cases() {
    using T = Parties33Test;
    using D = clsDocument33;
    static const std::vector<PartiesCase> cases = {
        // ---- Issuer and certificate ----
        {"RfcsWithHyphensBlanksAndLowerCase",
         [](T& t) {
             // Hyphen, inner blank and lower case together: "eku-900317 3c9" must become
             // EKU9003173C9.
             t.Entity(1, "OfficialNumber", "eku-900317 3c9");
             // Blanks at both ends as well as hyphens.
             t.Entity(2, "OfficialNumber", " ure-180429-tm6 ");
         },
         [](T&, D& d) {
             EXPECT_EQ(d.Emisor_RFC, "EKU9003173C9");
             EXPECT_EQ(d.Receptor_RFC, "URE180429TM6");
             EXPECT_TRUE(IsSoundReceipt33(d.XML));
         }},
        {"OtherCharactersOfAnRfcPassUnchanged", [](T& t) { t.Entity(2, "OfficialNumber", "ure.180429_tm6"); },
         [](T&, D& d) { EXPECT_EQ(d.Receptor_RFC, "URE.180429_TM6"); }},
        {"RegimeKeyBeforeItsName",
         [](T& t) { t.Entity(1, "CompanyTypeName", "612 Personas Físicas con Actividades Empresariales", false); },
         [](T&, D& d) {
             // Only the key at the start of "612 Personas Físicas..." is kept; the two rows below
             // show that a shorter text or a NULL gives an empty key.
             EXPECT_EQ(d.Emisor_RegimenFiscal, "612");
             EXPECT_NE(d.XML.find("RegimenFiscal=\"612\""), std::string::npos);
         }},
        {"RegimeOfTwoCharactersIsLeftEmpty", [](T& t) { t.Entity(1, "CompanyTypeName", "60", false); },
         [](T&, D& d) { EXPECT_EQ(d.Emisor_RegimenFiscal, ""); }},
        {"RegimeNullIsLeftEmpty", [](T& t) { t.Entity(1, "CompanyTypeName", "<null>", false); },
         [](T&, D& d) { EXPECT_EQ(d.Emisor_RegimenFiscal, ""); }},
        {"CertificateOfThePaymentsOwnCompany",
         [](T& t) {
             // Only the payment changes its company; the engine still works for company 1, which
             // lets the certificate and the issuer's RFC come from different companies.
             t.Sql("UPDATE docFinancialOperation SET OwnedBusinessEntityID = 4 WHERE FinancialOperationID = 6801");
             t.Sql("INSERT INTO orgBusinessEntityCFD (BusinessEntityID, CFDIBusinessEntityID, CSDnoCertificado) "
                   "VALUES (4, 4, '00001000000000000004')");
         },
         [](T&, D& d) {
             EXPECT_EQ(d.NoCertificado, "00001000000000000004");
             EXPECT_EQ(d.Emisor_RFC, "EKU9003173C9") << "the issuer is the engine's company";
         }},
        {"CompanyWithoutCertificateRow",
         [](T& t) { t.Sql("UPDATE docFinancialOperation SET OwnedBusinessEntityID = 901 WHERE FinancialOperationID = 6801"); },
         [](T&, D& d) {
             // A missing row is tolerated: the number stays empty and the load goes on. A row
             // whose number is NULL, in the next case, ends it.
             EXPECT_EQ(d.NoCertificado, "");
             EXPECT_FALSE(d.LoadFailed);
         }},
        {"NullCertificateNumberEndsTheLoad",
         [](T& t) { t.Sql("UPDATE orgBusinessEntityCFD SET CSDnoCertificado = NULL WHERE BusinessEntityID = 1"); },
         [](T&, D& d) {
             // The failed document is still in the collection, marked by the flag, status -1 and
             // an empty XML; the test body skips its common checks for it.
             EXPECT_TRUE(d.LoadFailed);
             EXPECT_EQ(d.CFDStatusID, -1);
             EXPECT_TRUE(d.XML.empty());
         }},

        // ---- Receiver ----
        {"ForeignReceiverWithTaxId",
         [](T& t) {
             t.Entity(2, "AddressFiscalCountryCode", "USA");
             t.Entity(2, "NumRegIdTrib", "123456789");
         },
         [](T&, D& d) {
             EXPECT_EQ(d.Receptor_ResidenciaFiscal, "USA");
             EXPECT_EQ(d.Receptor_NumRegIdTrib, "123456789");
             EXPECT_EQ(d.Receptor_RFC, "URE180429TM6") << "no generic RFC takes its place";
             EXPECT_NE(d.XML.find("ResidenciaFiscal=\"USA\""), std::string::npos);
             EXPECT_TRUE(IsSoundReceipt33(d.XML));
         }},
        {"ForeignReceiverWithoutTaxId", [](T& t) { t.Entity(2, "AddressFiscalCountryCode", "CAN"); },
         [](T&, D& d) {
             EXPECT_EQ(d.Receptor_ResidenciaFiscal, "CAN");
             EXPECT_EQ(d.Receptor_NumRegIdTrib, "");
         }},
        {"ForeignReceiverInTheMultiPaymentLoader",
         [](T& t) {
             // Same data as the case above but two payments in one receipt, to hold the other
             // loader to the same rule.
             t.Entity(2, "AddressFiscalCountryCode", "USA");
             t.Entity(2, "NumRegIdTrib", "123456789");
         },
         [](T&, D& d) {
             EXPECT_EQ(d.Receptor_ResidenciaFiscal, "USA");
             EXPECT_NE(d.XML.find("NumRegIdTrib=\"123456789\""), std::string::npos);
         },
         "6881,6882", true},
        {"MexicanReceiver",
         [](T& t) {
             t.Entity(2, "AddressFiscalCountryCode", "MEX");
             // Set on purpose: with a tax ID in the table, its absence from the document can only
             // come from the country.
             t.Entity(2, "NumRegIdTrib", "123456789");
         },
         [](T&, D& d) {
             EXPECT_EQ(d.Receptor_ResidenciaFiscal, "");
             EXPECT_EQ(d.Receptor_NumRegIdTrib, "");
             EXPECT_EQ(d.XML.find("ResidenciaFiscal"), std::string::npos);
         }},
        {"ReceiverWithoutCountry",
         [](T& t) {
             t.Entity(2, "AddressFiscalCountryCode", "<null>");
             // As with MEX, the tax ID is present but must be dropped; a NULL country does not
             // count as foreign.
             t.Entity(2, "NumRegIdTrib", "123456789");
         },
         [](T&, D& d) { EXPECT_EQ(d.Receptor_ResidenciaFiscal + d.Receptor_NumRegIdTrib, ""); }},
        {"LowerCaseMexCountsAsForeign", [](T& t) { t.Entity(2, "AddressFiscalCountryCode", "mex"); },
         [](T&, D& d) { EXPECT_EQ(d.Receptor_ResidenciaFiscal, "mex"); }},
        {"ReceiverNameIsEscapedInTheXml",
         [](T& t) { t.Entity(2, "OfficialName", "ROBÓTICA & <CÍA> \"NORTE\""); },
         [](T&, D& d) {
             // The property keeps the plain text; escaping belongs to the XML alone.
             EXPECT_EQ(d.Receptor_Nombre, "ROBÓTICA & <CÍA> \"NORTE\"");
             auto dom = XmlDocument::Create();
             ASSERT_TRUE(dom->loadXML(d.XML));
             // local-name() finds the node without the cfdi prefix being registered for the query.
             // Reading the attribute through the parser undoes the escaping, so the original name
             // must come back.
             auto receptor = dom->selectSingleNode("//*[local-name()='Receptor']");
             ASSERT_TRUE(receptor);
             EXPECT_EQ(Str(receptor->getAttribute("Nombre")), "ROBÓTICA & <CÍA> \"NORTE\"");
             EXPECT_TRUE(IsSoundReceipt33(d.XML));
         }},
        {"PaymentWithoutEntityShowsTheCommercialName",
         [](T& t) {
             // With entity 0 the receiver has to be found through the documents the payment pays,
             // here those of customer 2.
             t.Sql("UPDATE docFinancialOperation SET BusinessEntityID = 0 WHERE FinancialOperationID = 6801");
             t.Entity(2, "CommercialName", "ROBOTICA ESPAÑOLA", false);
         },
         [](T&, D& d) {
             // The entity found is written back to the document, not only used for the RFC.
             EXPECT_EQ(d.businessEntityID, 2);
             EXPECT_EQ(d.Receptor_RFC, "URE180429TM6");
             EXPECT_EQ(d.Receptor_Nombre, "ROBOTICA ESPAÑOLA");
         }},
        {"PaymentWithoutEntityAndNoCommercialNameShowsTheOfficialName",
         [](T& t) {
             t.Sql("UPDATE docFinancialOperation SET BusinessEntityID = 0 WHERE FinancialOperationID = 6801");
             // An empty commercial name falls back to the official one.
             t.Entity(2, "CommercialName", "", false);
         },
         [](T&, D& d) { EXPECT_EQ(d.Receptor_Nombre, "UNIVERSIDAD ROBOTICA ESPAÑOLA"); }},
        {"PaymentWithItsOwnEntityShowsTheOfficialName",
         [](T& t) { t.Entity(2, "CommercialName", "ROBOTICA ESPAÑOLA", false); },
         [](T&, D& d) { EXPECT_EQ(d.Receptor_Nombre, "UNIVERSIDAD ROBOTICA ESPAÑOLA"); }},
        {"TwoPaymentsWithoutEntityEachFindTheirOwnReceiver",
         [](T& t) {
             t.Sql("UPDATE docFinancialOperation SET BusinessEntityID = 0 WHERE FinancialOperationID = 6801");
             // A second customer's invoice and a payment without entity linked to it, so two
             // payments in one load must resolve to entities 2 and 4.
             t.Invoice(6905, 4, T::kMxn, 1, 100);
             t.Operation(6915, 0, T::kMxn, 1, 116);
             t.Link(6915, 6905, 116, 1, 1, 116, 0);
         },
         [](T& t, D& d) {
             EXPECT_EQ(d.Receptor_RFC, "URE180429TM6");
             // `expect` was given only the first document, so the list is loaded again to reach
             // the second, by its key "ID" plus the operation's ID.
             auto docs = t.Load("6801,6915");
             auto second = docs->Item(Variant("ID6915"));
             ASSERT_TRUE(second);
             EXPECT_EQ(second->businessEntityID, 4);
             EXPECT_EQ(second->Receptor_RFC, "IIA040805DZ4");
             EXPECT_TRUE(IsSoundReceipt33(second->XML));
         },
         "6801,6915"},
        {"NoReceiverIsRefusedBeforeStamping",
         [](T& t) {
             // The payment has no entity and pays documents of two customers.
             t.Sql("UPDATE docDocument SET BusinessEntityID = 4 WHERE DocumentID = 6003");
             // Two customers among the paid documents leave no single receiver, so the entity
             // stays 0.
             t.Sql("UPDATE docFinancialOperation SET BusinessEntityID = 0 WHERE FinancialOperationID = 6803");
         },
         [](T&, D& d) {
             EXPECT_EQ(d.businessEntityID, 0);
             EXPECT_EQ(d.Receptor_RFC + d.Receptor_Nombre + d.Receptor_ResidenciaFiscal + d.Receptor_NumRegIdTrib, "");
             // The load itself goes through; `ValidData` is what refuses the receipt, with this
             // message.
             EXPECT_EQ(d.ValidData(), "El receptor no tiene un RFC asignado");
         },
         "6803"},

        // ---- Date of issue ----
        {"TheServicesAnswerIsTheDate", [](T&) {},
         [](T& t, D& d) {
             EXPECT_EQ(d.Fecha.size(), 19u);
             // The clock is 720 hours back: loaded on 2026-03-15, the service answers 2026-02-13,
             // which sorts before `today`.
             EXPECT_LT(d.Fecha.substr(0, 10), t.today) << "the service's date, a month back";
         }},
        {"NoAnswerKeepsTheHeadersDate",
         [](T& t) {
             sim::SimFault f;
             f.kind = sim::FaultKind::EmptyAnswer;
             // An empty answer to the date query; the load must go on with the date it already
             // had.
             t.sim->Sim().SetFault("date", f);
         },
         [](T& t, D& d) {
             EXPECT_TRUE(t.IsHeaderDate(d.Fecha));
             // The property and the XML must carry the same date.
             EXPECT_NE(d.XML.find("Fecha=\"" + d.Fecha + "\""), std::string::npos);
         }},
        {"SentWithoutAnswerKeepsTheHeadersDateAndItsText", [](T& t) { t.StoredRow(6801, 2, kStoredReceipt); },
         [](T& t, D& d) {
             // No fault is set here, so a date of today shows that the service's answer was not
             // used.
             EXPECT_TRUE(t.IsHeaderDate(d.Fecha));
             // The stored text is kept byte for byte, so its own Fecha stays 2026-01-05 although
             // the property holds the header's date.
             EXPECT_EQ(d.XML, kStoredReceipt);
         }},
        {"SentWithoutAnswerButNoStoredTextAsks", [](T& t) { t.StoredRow(6801, 2, ""); },
         [](T& t, D& d) { EXPECT_LT(d.Fecha.substr(0, 10), t.today); }},
        {"MultiPaymentLoaderAsksAlsoForASentReceipt",
         [](T& t) {
             // Both payments have the stored text, yet the merged receipt is built anew with the
             // service's date.
             t.StoredRow(6881, 2, kStoredReceipt);
             t.StoredRow(6882, 2, kStoredReceipt);
         },
         [](T& t, D& d) {
             EXPECT_LT(d.Fecha.substr(0, 10), t.today);
             EXPECT_NE(d.XML, kStoredReceipt);
             EXPECT_NE(d.XML.find("Fecha=\"" + d.Fecha + "\""), std::string::npos);
         },
         "6881,6882", true},

        // ---- Addenda definition ----
        {"CustomersAddendaDefinitionWithoutItsNamespaces",
         [](T& t) {
             // The definition brings namespaces under example.com, a mark easy to search for in
             // the XML.
             t.Sql("INSERT INTO engAddendaDefinicion (AddendaDefinicionID, NombreModelo, xsi, xmlns) VALUES (7, 'Cadena', "
                   "'http://example.com/addenda http://example.com/addenda.xsd', 'xmlns:ad=\"http://example.com/addenda\"')");
             t.Sql("UPDATE orgCustomer SET AddendaDefinicionID = 7 WHERE BusinessEntityID = 2");
         },
         [](T&, D& d) {
             EXPECT_EQ(d.AddendaDefinicionID, 7);
             EXPECT_EQ(d.XML.find("example.com"), std::string::npos) << d.XML;
             // The payment's own schema must still be there once the addenda's is left out.
             EXPECT_NE(d.XML.find("Pagos10.xsd"), std::string::npos);
         }},
        {"CustomerWithoutRowHasNoAddenda",
         [](T& t) { t.Sql("DELETE FROM orgCustomer WHERE BusinessEntityID = 2"); },
         [](T&, D& d) {
             EXPECT_EQ(d.AddendaDefinicionID, 0);
             EXPECT_FALSE(d.LoadFailed);
         }},
        {"AddendaFollowsThePaymentRowsOwnEntity",
         [](T& t) {
             // Customer 2 has a definition, but the payment row names no entity. The receiver is
             // still found as customer 2, while the addenda is looked up by the row's own entity
             // and stays 0.
             t.Sql("UPDATE orgCustomer SET AddendaDefinicionID = 7 WHERE BusinessEntityID = 2");
             t.Sql("UPDATE docFinancialOperation SET BusinessEntityID = 0 WHERE FinancialOperationID = 6801");
         },
         [](T&, D& d) {
             EXPECT_EQ(d.Receptor_RFC, "URE180429TM6");
             EXPECT_EQ(d.AddendaDefinicionID, 0);
         }},
    };
    return cases;
}

// A failed ASSERT returns from the body, so `expect` runs only on a document that passed the
// common checks or whose load failed.
TEST_P(Parties33Test, Loads) {
    const PartiesCase& c = GetParam();
    c.arrange(*this);
    auto docs = c.merged ? LoadMerged(c.ids) : Load(c.ids);
    ASSERT_GE(docs->Count(), 1) << docs->RespuestaError;
    // A number asks for the position, counted from 1; a string, as in "ID6915", asks for the key.
    auto doc = docs->Item(Variant(int32_t{1}));
    ASSERT_TRUE(doc);
    // A load that ended early is left to the row's own `expect`.
    if (!doc->LoadFailed) {
        // Whatever the payment, one concept of nothing.
        ASSERT_EQ(doc->DocumentItems()->Count(), 1);
        auto item = doc->DocumentItems()->Item(Variant(int32_t{1}));
        EXPECT_EQ(item->Key, "ID0");
        // Four fields joined by bars make one comparison, and a failure shows them together.
        EXPECT_EQ(item->Concepto_ClaveProdServ + "|" + item->Concepto_ClaveUnidad + "|" + item->Concepto_Description +
                      "|" + item->Concepto_Cantidad,
                  "84111506|ACT|Pago|1");
        EXPECT_EQ(item->Concepto_ValorUnitario + item->Concepto_Importe + item->Concepto_DescuentoMonto, 0);
        EXPECT_EQ(doc->Receptor_UsoCFDI, "P01");
    }
    c.expect(*this, *doc);
}

// The row's name becomes the end of the test's name, as in
// Receipt33/Parties33Test.Loads/MexicanReceiver, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Receipt33, Parties33Test, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<PartiesCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace fiscora::test
