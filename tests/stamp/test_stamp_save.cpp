// Saving the outcome of a 4.0 document into docDocumentCFD, the host's own
// row and the payment links, over the reference host's database.
#include "cfdi_v40/clsDocument40.h"
#include "core/stamp/DocumentSave.h"
#include "platform/db/Recordset.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/Uuid.h"
#include "tests/v40/test_v40b_Support.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace fiscora::test {
namespace {

// Whether a CFDI row has a column: names compare as upper case, so an older
// database's spelling of a column is found whatever its case; the in-place
// comparison must find exactly what upper-casing both names finds.
TEST(CfdRowColumns, AColumnIsFoundWhateverTheCaseOfItsName) {
    // The recordset is built in memory, its fields appended before Open, so this test needs no
    // database. The name starting with \xC3\xB1 is split into two literals because a hex escape
    // takes in every hex digit after it, and the "a" of "ame" would join it.
    auto rs = std::make_shared<Recordset>();
    for (const char* name : {"Anexo20Ver", "cfdifoliofiscal", "\xC3\xB1" "ame", "Fol\xC4\xB1o", "RFC"})
        rs->AppendField(name);
    rs->Open();
    save::CfdRow row(*rs);
    for (const char* column : {"Anexo20Ver", "ANEXO20VER", "CFDIFolioFiscal", "Anexo20", "rfc", "RFCX", "",
                               "\xC3\x91" "AME", "\xC3\xB1" "ame", "FOLIO", "Folio", "Fol\xC4\xB1o"}) {
        SCOPED_TRACE(column);
        // The expected answer is worked out the slow way, by upper-casing both names for each
        // field. The test therefore ties Has to UCase itself, including for the two-byte letters,
        // where the outcome depends on how UCase treats them.
        bool upperCaseMatch = false;
        for (const auto& field : rs->GetFields()->All())
            upperCaseMatch = upperCaseMatch || UCase(field->Name()) == UCase(column);
        EXPECT_EQ(row.Has(column), upperCaseMatch);
    }
    // These two have fixed answers, so the test does not rest only on the comparison with UCase.
    // The first mixes the case of a field appended as "cfdifoliofiscal", and the second names a
    // column that was never appended.
    EXPECT_TRUE(row.Has("cfdiFOLIOfiscal"));
    EXPECT_FALSE(row.Has("CFDSello"));
}

// GoogleTest constructs a new fixture for each test and runs SetUp before its body, so the tests
// share the same starting rows but no fixture object. Customer 10 and document 100 are the ids
// that the expectations below rely on.
class SaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        h.Run("INSERT INTO orgBusinessEntityMainInfo (BusinessEntityID, OfficialNumber, OfficialName) VALUES "
              "(10, 'MCI7306249Y1', 'CLIENTE');");
        h.Run("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, DateDocument, Total) "
              "VALUES (100, 1, 10, '2025-02-19 10:00:00', 1160);");
    }

    // An invoice tied to the docDocument row that SetUp inserts. businessEntityID is set to 0 on
    // purpose, so that the save has to find customer 10 through that row.
    std::shared_ptr<clsDocument40> Doc() {
        auto d = NewInvoice();
        d->DocumentID = 100;
        d->businessEntityID = 0;
        return d;
    }

    // The row's columns as texts ("<null>" for Null).
    std::map<std::string, std::string> Row(const std::string& where) {
        // Only the first record is read, and no record gives an empty map. Indexing a missing
        // column then yields "" rather than a failure, so an expectation of "" proves something
        // only when the row is known to exist; Null stays distinct as "<null>".
        std::map<std::string, std::string> out;
        auto rs = h.Engine()->DataLayer()->GetRecordset("SELECT * FROM " + where);
        if (rs->Eof()) return out;
        for (const auto& f : rs->GetFields()->All())
            out[f->Name()] = f->Value().IsNull() ? "<null>" : Str(f->Value());
        return out;
    }
    // Returns the single value of any query as a number, so it also serves for sums and for
    // reading one AltID, not just for COUNT(*).
    long Count(const std::string& sql) { return CLng(h.Engine()->DataLayer()->ExecuteScalar(sql)); }

    V40bHost h;
};

TEST_F(SaveTest, NewRowOfAStampedDocument) {
    auto d = Doc();
    d->CFDStatusID = 3;
    d->PAC = 4;
    d->CFDFileXML = "C:\\CFD\\a.xml";
    d->RespuestaCFDIFolioFiscal = "AAAAAAAA-0000-4000-8000-000000000001";
    d->RespuestaCFDSello = "SELLO";
    d->RespuestaCFDICadenaOriginal = "||1.1|A||";
    d->RespuestaCFDIFechaExpedicion = "2025-02-19 08:32:29";
    d->Save();
    auto row = Row("docDocumentCFD WHERE DocumentID=100");
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(row["FinancialOperationID"], "0");
    EXPECT_EQ(row["Anexo20Ver"], "4.0");
    EXPECT_EQ(row["CFDStatusID"], "3");
    EXPECT_EQ(row["CFDFileXML"], "C:\\CFD\\a.xml");
    EXPECT_EQ(row["CFDIFolioFiscal"], d->RespuestaCFDIFolioFiscal);
    EXPECT_EQ(row["CFDSello"], "SELLO");
    EXPECT_EQ(row["RFC"], "MCI7306249Y1") << "the customer's RFC, after businessEntityID is read from docDocument";
    EXPECT_EQ(d->businessEntityID, 10);
    EXPECT_EQ(row["CFDStatusError"], "<null>");
    EXPECT_EQ(row["CFDCertificado"], "<null>") << "when-given column with an empty field";
    EXPECT_EQ(row["CFDISelloDigitalSAT"], "<null>");
    // Neither ExportID nor LugarExpedicion is assigned in this test, so these two values depend on
    // what NewInvoice and the save supply.
    EXPECT_EQ(row["ExportID"], "01");
    EXPECT_EQ(row["LugarExpedicion"], "86000");
    EXPECT_EQ(row["CFDCancelRequestedOn"], "<null>");
    EXPECT_EQ(row["PAC"], "4");
}

TEST_F(SaveTest, StoredStampIsNeverReplacedAndVersionStays) {
    // A row for document 100 exists before the save, with another version and a stamp already in
    // place, so Save has to update it instead of inserting one.
    h.Run("INSERT INTO docDocumentCFD (DocumentID, Anexo20Ver, CFDIFolioFiscal, CFDISelloDigitalSAT, "
          "CFDICadenaOriginalCFDI) VALUES (100, '3.3', 'OLD-UUID', 'OLD-SAT', '||old||');");
    auto d = Doc();
    d->CFDStatusID = 3;
    d->RespuestaCFDIFolioFiscal = "NEW-UUID";
    d->RespuestaCFDISelloDigitalSAT = "NEW-SAT";
    d->RespuestaCFDICadenaOriginal = "||new||";
    d->Save();
    auto row = Row("docDocumentCFD WHERE DocumentID=100");
    EXPECT_EQ(row["Anexo20Ver"], "3.3");
    EXPECT_EQ(row["CFDIFolioFiscal"], "OLD-UUID");
    EXPECT_EQ(row["CFDISelloDigitalSAT"], "OLD-SAT");
    // The original string follows the document on each save, unlike the folio and the SAT seal.
    // Once the field is emptied below, the next save turns the stored text into Null.
    EXPECT_EQ(row["CFDICadenaOriginalCFDI"], "||new||");
    d->RespuestaCFDICadenaOriginal.clear();
    d->Save();
    EXPECT_EQ(Row("docDocumentCFD WHERE DocumentID=100")["CFDICadenaOriginalCFDI"], "<null>");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM docDocumentCFD"), 1);
}

TEST_F(SaveTest, StatusTextsAndCancellation) {
    struct Case {
        std::string name;
        int16_t status, cancelled;
        std::string error;
        std::string statusError, cancelError, cancelledColumn;
    };
    // One RespuestaError goes to either of two columns: with status -1 it lands in CFDStatusError,
    // and with cancelled status -1 in CFDCancelStatusError. The column that does not apply is
    // Null.
    const std::vector<Case> cases = {
        {"refused", -1, 0, "302 - Sello mal formado", "302 - Sello mal formado", "<null>", "0"},
        {"stamped afterwards", 3, 0, "", "<null>", "<null>", "0"},
        {"failed cancellation", 3, -1, "No cancelable", "<null>", "No cancelable", "-1"},
        {"cancellation in process is stored as 0", 3, 4, "", "<null>", "<null>", "0"},
    };
    // All cases save document 100, so the order matters: each later case meets the row left by the
    // one before. "stamped afterwards" shows that the 302 text is cleared, and the last case that
    // "No cancelable" is cleared and -1 goes back to 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = Doc();
        d->CFDStatusID = c.status;
        d->CFDStatusCancelledID = c.cancelled;
        d->RespuestaError = c.error;
        d->Save();
        auto row = Row("docDocumentCFD WHERE DocumentID=100");
        EXPECT_EQ(row["CFDStatusError"], c.statusError);
        EXPECT_EQ(row["CFDCancelStatusError"], c.cancelError);
        EXPECT_EQ(row["CFDCancelledStatusID"], c.cancelledColumn);
    }

    // A cancellation date and user on the host row; a later record without one
    // (a cancellation in process, a failed one) leaves them as they are.
    auto d = Doc();
    d->RespuestaDateCancelled = MakeDate({2025, 3, 1, 9, 5, 7});
    d->CFDCancelRequestedOn = MakeDate({2025, 3, 1, 9, 0, 0});
    d->Save();
    auto host = Row("docDocument WHERE DocumentID=100");
    EXPECT_EQ(host["CancelledOn"], "2025-03-01 09:05:07");
    EXPECT_EQ(host["CancelledBy"], "1");
    // An empty date stands for a record that carries no cancellation date. The request date moves
    // to April at the same time, to show that the two dates are kept by different rules.
    d->RespuestaDateCancelled = DateValue{};
    d->CFDCancelRequestedOn = MakeDate({2025, 4, 1, 9, 0, 0});
    d->Save();
    host = Row("docDocument WHERE DocumentID=100");
    EXPECT_EQ(host["CancelledOn"], "2025-03-01 09:05:07");
    EXPECT_EQ(host["CancelledBy"], "1");
    // A row without a date gets Null in both.
    h.Run("UPDATE docDocument SET CancelledOn = NULL, CancelledBy = 4 WHERE DocumentID=100;");
    d->Save();
    host = Row("docDocument WHERE DocumentID=100");
    EXPECT_EQ(host["CancelledOn"], "<null>");
    EXPECT_EQ(host["CancelledBy"], "<null>");
    EXPECT_EQ(Row("docDocumentCFD WHERE DocumentID=100")["CFDCancelRequestedOn"], "2025-04-01 09:00:00")
        << "the date of the request the document holds";
}

TEST_F(SaveTest, PaymentReceiptRoad) {
    h.AddPayment(500, 1, 1);
    // The payment already carries a cancellation by user 7, so the saves below can be seen to
    // leave both values alone.
    h.Run("UPDATE docFinancialOperation SET CancelledOn = '2025-01-01 00:00:00', CancelledBy = 7;");
    auto scripted = std::make_shared<ScriptedUuidGenerator>();
    // One answer is used by each of the first two saves. A zero UUID on a receipt is replaced by a
    // generated one, upper-cased and with its first eight digits zeroed: 0f8fad5b-d9cb-... is
    // stored as 00000000-D9CB-....
    scripted->answers = {"0f8fad5b-d9cb-469f-a165-70867728950e", "7c9e6679-7425-40de-944b-e07fc1f90ae7"};
    SetUuidGenerator(scripted);
    auto d = NewPaymentReceipt(500);
    d->CFDStatusID = 3;
    d->CFDStatusCancelledID = 4;
    d->LugarExpedicion = "";
    d->RespuestaCFDIFolioFiscal = save::kZeroUuid;
    d->Save();
    auto row = Row("docDocumentCFD WHERE FinancialOperationID=500");
    EXPECT_EQ(row["DocumentID"], "0");
    // A receipt keeps cancelled status 4 as it is, whereas the table of cases above expects 0 for
    // an invoice.
    EXPECT_EQ(row["CFDCancelledStatusID"], "4");
    EXPECT_EQ(row["LugarExpedicion"], "");
    EXPECT_EQ(row["CFDIFolioFiscal"], "00000000-D9CB-469F-A165-70867728950E");
    // The second save overwrites the generated folio with the next one, so a value of this kind is
    // not protected as the stored folio OLD-UUID is in the earlier test.
    d->Save();
    EXPECT_EQ(Row("docDocumentCFD WHERE FinancialOperationID=500")["CFDIFolioFiscal"],
              "00000000-7425-40DE-944B-E07FC1F90AE7");
    // SetUuidGenerator changes state outside the fixture, so the random generator must be put back
    // or later tests would inherit the script. It is done before the next save because both
    // scripted answers are used up.
    SetUuidGenerator(std::make_shared<RandomUuidGenerator>());
    auto op = Row("docFinancialOperation WHERE FinancialOperationID=500");
    EXPECT_EQ(op["CancelledOn"], "2025-01-01") << "the date the host recorded stays";
    EXPECT_EQ(op["CancelledBy"], "7");
    h.Run("UPDATE docFinancialOperation SET CancelledOn = NULL, CancelledBy = 7;");
    d->Save();
    op = Row("docFinancialOperation WHERE FinancialOperationID=500");
    EXPECT_EQ(op["CancelledOn"], "<null>");
    // With no date on the payment row, CancelledBy becomes 0 here, while the same situation on
    // docDocument gives Null.
    EXPECT_EQ(op["CancelledBy"], "0");

    // A zero UUID on a document is stored as it is.
    auto doc = Doc();
    doc->RespuestaCFDIFolioFiscal = save::kZeroUuid;
    doc->LugarExpedicion = "";
    doc->Save();
    EXPECT_EQ(Row("docDocumentCFD WHERE DocumentID=100")["CFDIFolioFiscal"], save::kZeroUuid);
    // An empty LugarExpedicion becomes Null for a document, but stays an empty text for the
    // receipt above.
    EXPECT_EQ(Row("docDocumentCFD WHERE DocumentID=100")["LugarExpedicion"], "<null>");
}

TEST_F(SaveTest, RecordWithoutIdsWritesNothing) {
    // NewInvoice is called directly because Doc would set DocumentID to 100.
    auto d = NewInvoice();
    d->DocumentID = 0;
    d->CFDStatusID = 3;
    d->Save();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM docDocumentCFD"), 0);
}

TEST_F(SaveTest, CancelledDocumentReleasesItsApplicationsOnce) {
    h.Run("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, DateDocument, Total) "
          "VALUES (200, 1, 10, '2025-02-19 10:00:00', 500);");
    h.AddPayment(500, 1, 1);
    // Document 100 now stands on both sides of the payment table: here it is the document being
    // paid, and in the next row it is the means of payment for document 200. Cancelling it has to
    // release both rows.
    h.AddApplication(100, 500, 1160, 1160, 1);
    // Document 100 pays document 200 (a credit note applied to it).
    h.Run("INSERT INTO docDocumentPayment (DocumentID, PaymentWithDocumentID, Amount, AmountPaidCurrency) "
          "VALUES (200, 100, 300, 300);");
    auto d = Doc();
    d->CFDStatusID = 3;
    d->CFDStatusCancelledID = 3;
    d->RespuestaDateCancelled = MakeDate({2025, 3, 1, 9, 0, 0});
    d->Save();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM docDocumentPayment WHERE DeletedOn IS NOT NULL AND Amount = 0 AND "
                    "DeletedReason LIKE 'Fiscora.clsDocument33.Save%'"),
              2);
    // The released amounts move to DeletedAmount while Amount drops to 0: 1160 from the payment
    // plus 300 from the credit note make 1460.
    EXPECT_EQ(Count("SELECT SUM(DeletedAmount) FROM docDocumentPayment"), 1460);
    const std::string firstMark = Str(h.Engine()->DataLayer()->ExecuteScalar(
        "SELECT DeletedOn FROM docDocumentPayment WHERE DocumentID = 200"));
    // The mark is set to a date far in the past because two saves in quick succession could write
    // equal times, which would hide a second marking.
    h.Run("UPDATE docDocumentPayment SET DeletedOn = '2020-01-01 10:00:00' WHERE DocumentID = 200;");
    d->Save();
    EXPECT_FALSE(firstMark.empty());
    EXPECT_EQ(Str(h.Engine()->DataLayer()->ExecuteScalar("SELECT DeletedOn FROM docDocumentPayment WHERE DocumentID = 200")),
              "2020-01-01 10:00:00")
        << "a row already marked is not marked again";
}

TEST_F(SaveTest, StampedReceiptLinksOnlyFreeApplications) {
    h.AddPayment(500, 1, 1);
    // Two applications of payment 500: the one for document 101 is free, and the one for 102 is
    // then given to 999, so it counts as taken.
    h.AddApplication(101, 500, 100, 100, 1);
    h.AddApplication(102, 500, 100, 100, 1);
    h.Run("UPDATE docDocumentPayment SET AltID = 999 WHERE DocumentID = 102;");
    auto d = NewPaymentReceipt(500);
    d->CFDStatusID = 3;
    d->DocumentID = 0;
    d->Save();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM docDocumentPayment WHERE AltID = 500"), 0) << "no DocumentID: no links";
    d->DocumentID = 101;
    d->Save();
    // The link is the payment's id written into AltID. Count returns that value here, not a number
    // of rows.
    EXPECT_EQ(Count("SELECT AltID FROM docDocumentPayment WHERE DocumentID = 101"), 500);
    EXPECT_EQ(Count("SELECT AltID FROM docDocumentPayment WHERE DocumentID = 102"), 999);
    // Cancelling the receipt releases its own links.
    d->CFDStatusID = 0;
    // The release takes only rows whose AltID is this receipt's 500, so the link to 999 must
    // survive the cancellation.
    d->CFDStatusCancelledID = 3;
    d->Save();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM docDocumentPayment WHERE AltID = 500"), 0);
    EXPECT_EQ(Count("SELECT AltID FROM docDocumentPayment WHERE DocumentID = 102"), 999);
}

} // namespace
} // namespace fiscora::test
