// Saving a 3.3 document's outcome: the column rules of docDocumentCFD on
// both roads, the host row's cancellation marks, the payment links, and the
// mended faults (a record without ids, a recorded cancellation date).
#include "tests/output33/Output33Fixture.h"

#include "platform/db/Recordset.h"

#include <functional>
#include <map>

namespace fiscora::test {
namespace {

class Save33Test : public Output33Test {
public:
    // The row as texts ("<null>" for Null).
    std::map<std::string, std::string> Row(const std::string& where) {
        std::map<std::string, std::string> row;
        auto rs = dl->GetRecordset("SELECT * FROM " + where);
        if (rs->Eof()) return row;
        for (const auto& f : rs->GetFields()->All()) row[f->Name()] = f->Value().IsNull() ? "<null>" : Str(f->Value());
        return row;
    }
    std::shared_ptr<clsDocument33> Document() {
        auto d = std::make_shared<clsDocument33>();
        d->DocumentID = 9001;
        d->DocumentCFDID = 55;
        d->PAC = 4;
        d->LugarExpedicion = "42501";
        d->CFDFileXML = "<cfdi:Comprobante/>";
        return d;
    }
    std::shared_ptr<clsDocument33> Receipt() {
        auto d = Document();
        d->DocumentID = 0;
        d->FinancialOperationID = 9101;
        d->Receptor_RFC = "URE180429TM6";
        return d;
    }
};

TEST_F(Save33Test, ColumnRulesOnBothRoads) {
    struct Case {
        const char* name;
        bool payment;
        std::function<void(clsDocument33&)> before;  // fields of the first save
        std::function<void(clsDocument33&)> after;   // fields changed for the second save
        std::map<std::string, std::string> expected; // the row after the second save
    };
    const std::vector<Case> cases = {
        {"new document row", false, [](clsDocument33&) {}, [](clsDocument33&) {},
         {{"DocumentID", "9001"}, {"FinancialOperationID", "0"}, {"Anexo20Ver", "3.3"}, {"CFDDocumentID", "55"},
          {"TipoComprobanteID", "1"}, {"RFC", "URE180429TM6"}, {"PAC", "4"}, {"LugarExpedicion", "42501"},
          {"CFDStatusError", "<null>"}, {"CFDCancelRequestedOn", "<null>"}}},
        {"new receipt row", true, [](clsDocument33&) {}, [](clsDocument33&) {},
         {{"DocumentID", "0"}, {"FinancialOperationID", "9101"}, {"Anexo20Ver", "3.3"}, {"RFC", "URE180429TM6"},
          {"CFDCancelRequestedOn", "<null>"}}},
        {"field not empty: an empty seal keeps the stored one", false,
         [](clsDocument33& d) { d.RespuestaCFDSello = "S1"; d.RespuestaCFDIFechaExpedicion = "2025-02-19 08:00:00"; },
         [](clsDocument33& d) { d.RespuestaCFDSello.clear(); d.RespuestaCFDIFechaExpedicion.clear(); },
         {{"CFDSello", "S1"}, {"CFDIFechaExpedicion", "2025-02-19 08:00:00"}}},
        {"column empty: a stored stamp is not overwritten", false,
         [](clsDocument33& d) { d.RespuestaCFDIFolioFiscal = "UUID-1"; d.RespuestaCFDISelloDigitalSAT = "SAT1"; },
         [](clsDocument33& d) { d.RespuestaCFDIFolioFiscal = "UUID-2"; d.RespuestaCFDISelloDigitalSAT.clear(); },
         {{"CFDIFolioFiscal", "UUID-1"}, {"CFDISelloDigitalSAT", "SAT1"}}},
        {"chain follows when different, Null when emptied", false,
         [](clsDocument33& d) { d.RespuestaCFDICadenaOriginal = "||1||"; },
         [](clsDocument33& d) { d.RespuestaCFDICadenaOriginal.clear(); }, {{"CFDICadenaOriginalCFDI", "<null>"}}},
        {"document chain column from the issuer's chain", false,
         [](clsDocument33& d) { d.RespuestaCFDCadenaOriginal = "||doc||"; d.RespuestaCFDICadenaOriginal = "||tfd||"; },
         [](clsDocument33&) {}, {{"CFDCadenaOriginal", "||doc||"}}},
        {"receipt chain column from the stamp's chain", true,
         [](clsDocument33& d) { d.RespuestaCFDCadenaOriginal = "||doc||"; d.RespuestaCFDICadenaOriginal = "||tfd||"; },
         [](clsDocument33&) {}, {{"CFDCadenaOriginal", "||tfd||"}}},
        {"Null when empty", false, [](clsDocument33&) {},
         [](clsDocument33& d) { d.CFDFileXML.clear(); d.LugarExpedicion.clear(); },
         {{"CFDFileXML", "<null>"}, {"LugarExpedicion", "<null>"}, {"CFDAprobacion", "<null>"}}},
        {"a receipt keeps an empty place of issue as text", true, [](clsDocument33&) {},
         [](clsDocument33& d) { d.LugarExpedicion.clear(); }, {{"LugarExpedicion", ""}}},
        {"in process is 0 for a document", false, [](clsDocument33& d) { d.CFDStatusCancelledID = 4; },
         [](clsDocument33&) {}, {{"CFDCancelledStatusID", "0"}}},
        {"in process stays 4 for a receipt", true, [](clsDocument33& d) { d.CFDStatusCancelledID = 4; },
         [](clsDocument33&) {}, {{"CFDCancelledStatusID", "4"}}},
        {"error texts only with a negative status", false,
         [](clsDocument33& d) { d.CFDStatusID = -1; d.RespuestaError = "rechazado"; },
         [](clsDocument33& d) { d.CFDStatusID = 3; },
         {{"CFDStatusError", "<null>"}, {"CFDCancelStatusError", "<null>"}}},
        {"a refusal's text is kept", false, [](clsDocument33&) {},
         [](clsDocument33& d) { d.CFDStatusID = -1; d.CFDStatusCancelledID = -1; d.RespuestaError = "rechazado"; },
         {{"CFDStatusError", "rechazado"}, {"CFDCancelStatusError", "rechazado"}}},
        // The loader reads the date back: a new request (after a rejection) brings its own.
        {"the cancellation request date is the request's the document holds", false,
         [](clsDocument33& d) { d.CFDCancelRequestedOn = MakeDate({2025, 3, 1, 9, 0, 0}); },
         [](clsDocument33& d) { d.CFDCancelRequestedOn = MakeDate({2025, 4, 1, 9, 0, 0}); },
         {{"CFDCancelRequestedOn", "2025-04-01 09:00:00"}}},
        {"a document without a request date leaves the stored one", false,
         [](clsDocument33& d) { d.CFDCancelRequestedOn = MakeDate({2025, 3, 1, 9, 0, 0}); },
         [](clsDocument33& d) { d.CFDCancelRequestedOn = DateValue{}; },
         {{"CFDCancelRequestedOn", "2025-03-01 09:00:00"}}},
        {"the approval status on every save", false, [](clsDocument33& d) { d.CFDCancelApprovalStatusID = 2; },
         [](clsDocument33& d) { d.CFDCancelApprovalStatusID = 3; }, {{"CFDCancelApprovalStatusID", "3"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sql("DELETE FROM docDocumentCFD");
        auto d = c.payment ? Receipt() : Document();
        c.before(*d);
        d->Save();
        c.after(*d);
        d->Save();
        auto row = Row(c.payment ? "docDocumentCFD WHERE FinancialOperationID=9101" : "docDocumentCFD WHERE DocumentID=9001");
        ASSERT_FALSE(row.empty());
        EXPECT_EQ(Scalar("SELECT COUNT(*) FROM docDocumentCFD"), "1");
        for (const auto& [column, value] : c.expected) EXPECT_EQ(row[column], value) << column;
    }
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
}

TEST_F(Save33Test, CancellationMarksAndFailures) {
    // A record with neither id writes nothing: it would take the row of every
    // payment receipt (DocumentID 0).
    Sql("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID, CFDIFolioFiscal) "
        "VALUES (0, 9101, 3, 'RECEIPT-UUID')");
    clsDocument33 none;
    none.CFDStatusID = -1;
    none.Save();
    EXPECT_EQ(Scalar("SELECT CFDStatusID || CFDIFolioFiscal FROM docDocumentCFD WHERE FinancialOperationID=9101"),
              "3RECEIPT-UUID");

    // A document without its host row gets no marks, and its RFC is that of
    // the business entity the object holds.
    auto orphan = Document();
    orphan->DocumentID = 9009;
    orphan->businessEntityID = 4;
    orphan->RespuestaDateCancelled = MakeDate({2025, 3, 1, 9, 5, 7});
    orphan->Save();
    EXPECT_EQ(Scalar("SELECT RFC FROM docDocumentCFD WHERE DocumentID=9009"),
              Scalar("SELECT OfficialNumber FROM orgBusinessEntityMainInfo WHERE BusinessEntityID=4"));
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM docDocument WHERE DocumentID=9009"), "0");

    // A confirmed cancellation writes its date and the user; a later save
    // without one (in process, failed) leaves the recorded date.
    auto d = Document();
    d->RespuestaDateCancelled = MakeDate({2025, 3, 1, 9, 5, 7});
    d->Save();
    EXPECT_EQ(Scalar("SELECT CancelledOn || '/' || CancelledBy FROM docDocument WHERE DocumentID=9001"),
              "2025-03-01 09:05:07/" + std::to_string(engine->UserId()));
    d->RespuestaDateCancelled = DateValue{};
    d->CFDStatusCancelledID = 4;
    d->Save();
    EXPECT_EQ(Scalar("SELECT CancelledOn FROM docDocument WHERE DocumentID=9001"), "2025-03-01 09:05:07");
    // A row without a date gets Null (document) or 0 (receipt) as the user.
    Sql("UPDATE docDocument SET CancelledOn = NULL, CancelledBy = 5 WHERE DocumentID=9001");
    d->Save();
    EXPECT_EQ(Scalar("SELECT IFNULL(CancelledBy, 'null') FROM docDocument WHERE DocumentID=9001"), "null");
    Sql("UPDATE docFinancialOperation SET CancelledOn = NULL, CancelledBy = 5 WHERE FinancialOperationID=9101");
    Receipt()->Save();
    EXPECT_EQ(Scalar("SELECT CancelledBy FROM docFinancialOperation WHERE FinancialOperationID=9101"), "0");

    // A failure in the CFDI row shows "Guardando documento" and leaves the
    // host row's marks written before it.
    Sql("ALTER TABLE docDocumentCFD RENAME COLUMN CFDCancelApprovalStatusID TO Renamed");
    d->RespuestaDateCancelled = MakeDate({2025, 5, 2, 10, 0, 0});
    d->Save();
    ASSERT_EQ(ui->CallsOf("MsgBox").size(), 1u);
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].title, "Guardando documento");
    EXPECT_EQ(Scalar("SELECT CancelledOn FROM docDocument WHERE DocumentID=9001"), "2025-05-02 10:00:00");
}

TEST_F(Save33Test, PaymentLinksFollowTheOutcome) {
    Sql("INSERT INTO docDocumentPayment (FinancialOperationID, DocumentID, PaymentWithDocumentID, Amount, "
        "AmountPaidCurrency, AltID) VALUES (0, 9201, 9001, 50, 50, 0)");
    // A stamped receipt that carries a DocumentID marks its applications.
    auto receipt = Receipt();
    receipt->DocumentID = 9001;
    receipt->CFDStatusID = 3;
    receipt->Save();
    EXPECT_EQ(Scalar("SELECT AltID FROM docDocumentPayment WHERE FinancialOperationID=9101"), "9101");
    // A cancelled receipt (its object without a DocumentID, which would mark
    // them again) releases them.
    receipt->DocumentID = 0;
    receipt->CFDStatusCancelledID = 3;
    receipt->Save();
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM docDocumentPayment WHERE AltID = 9101"), "0");
    // A cancelled document's applications are released with their amounts.
    auto d = Document();
    d->CFDStatusCancelledID = 3;
    d->Save();
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM docDocumentPayment WHERE DeletedOn IS NOT NULL AND Amount = 0"), "2");
    EXPECT_EQ(Scalar("SELECT DeletedReason FROM docDocumentPayment WHERE DocumentID=9201"),
              "Fiscora.clsDocument33.Save Desasoción por cancelación de documento");
}

} // namespace
} // namespace fiscora::test
