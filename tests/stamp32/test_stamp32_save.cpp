// Saving a 3.2 document's outcome: the host's own row, the CFD row and the
// payment links, on the reference host and on a host database whose
// docDocument carries the optional status columns.
#include "tests/stamp32/Stamp32Fixture.h"

#include "core/stamp/DocumentSave.h"

namespace fiscora::test {
namespace {

DateValue Save32Date(const char* text) { return CDate(Variant(std::string(text))); }

class Save32Test : public Stamp32Test {
protected:
    std::shared_ptr<clsDocument> Doc(int32_t id) {
        Sql("INSERT OR IGNORE INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, ModuleID, "
            "DocumentTypeID, FolioPrefix, Folio, DateDocument) VALUES (" +
            std::to_string(id) + ", 1, 2, 21, 5, 'A', '" + std::to_string(id) + "', '2025-02-19 08:00:00')");
        auto d = std::make_shared<clsDocument>();
        d->DocumentID = id;
        d->Serial = "A";
        d->Folio = std::to_string(id);
        d->PAC = 4;
        return d;
    }
    std::map<std::string, std::string> Host(int32_t id) {
        return HostRow("SELECT * FROM docDocument WHERE DocumentID=" + std::to_string(id));
    }
};

TEST_F(Save32Test, EdgeCasesOnTheReferenceHostAndWithTheOptionalColumns) {
    for (const bool optional : {false, true}) {
        SCOPED_TRACE(optional ? "optional columns" : "reference host");
        if (optional) {
            for (const char* c : {"CFDDocumentID INTEGER", "CFDStatusID INTEGER", "CFDStatusError TEXT",
                                  "MustBeSynchronized INTEGER", "CFDCancelledStatusID INTEGER",
                                  "CFDCancelStatusError TEXT"})
                Sql(std::string("ALTER TABLE docDocument ADD COLUMN ") + c);
            // A connection opened after the change reads the new columns.
            HostOptions o;
            o.databasePath = (dir_.path() / "host" / HostDemo::kDatabaseName).string();
            engine = HostEngine::Open(o);
            dl = engine->DataLayer();
            Settings().gQuindleLib = engine;
        }
        const int32_t base = optional ? 7100 : 7000;

        // A new row holds every column after the first save.
        auto d = Doc(base + 1);
        d->CFDStatusID = -1;
        d->RespuestaError = "Sello inválido";
        d->CFDFileXML = "<cfdi:Comprobante sello=\"x\"/>";
        d->RespuestaCFDSello = "SELLO1";
        d->Save();
        auto row = CfdRow(*d);
        EXPECT_EQ(row["CFDStatusID"], "-1");
        EXPECT_EQ(row["CFDStatusError"], "Sello inválido");
        EXPECT_EQ(row["Anexo20Ver"], "3.2");
        EXPECT_EQ(row["RFC"], "URE180429TM6");
        EXPECT_EQ(row["CFDFileXML"], d->CFDFileXML);
        EXPECT_EQ(row["CFDSello"], "SELLO1");
        EXPECT_EQ(row["PAC"], "4");
        EXPECT_EQ(row["FinancialOperationID"], "0");
        auto host = Host(base + 1);
        EXPECT_EQ(host["CFDStatusID"], optional ? "-1" : "");
        EXPECT_EQ(host["CFDStatusError"], optional ? "Sello inválido" : "");
        EXPECT_EQ(host["MustBeSynchronized"], optional ? "-1" : "");

        // Stamped: the error columns Null whatever the text; the first UUID kept, the seal follows.
        // (A UUID of its own per pass: the host records a UUID on one document.)
        const std::string firstUuid = "11111111-1111-1111-1111-11111111" + std::to_string(base);
        d->CFDStatusID = 3;
        d->RespuestaCFDIFolioFiscal = firstUuid;
        d->Save();
        d->RespuestaCFDIFolioFiscal = "22222222-2222-2222-2222-222222222222";
        d->RespuestaCFDSello = "SELLO2";
        d->Save();
        row = CfdRow(*d);
        EXPECT_EQ(row["CFDStatusError"], "<null>");
        EXPECT_EQ(row["CFDIFolioFiscal"], firstUuid);
        EXPECT_EQ(row["CFDSello"], "SELLO2");
        if (optional) {EXPECT_EQ(Host(base + 1)["CFDStatusError"], "<null>");}

        // A failed cancellation: its error. A save that carries a failed
        // stamp never turns the stamped row back: its status stays 3 without
        // an error (a row at -1 would be sealed and sent again, a second stamp).
        d->CFDStatusCancelledID = -1;
        d->RespuestaError = "No cancelable";
        d->Save();
        EXPECT_EQ(CfdRow(*d)["CFDCancelStatusError"], "No cancelable");
        EXPECT_EQ(CfdRow(*d)["CFDStatusError"], "<null>");
        if (optional) {EXPECT_EQ(Host(base + 1)["CFDCancelledStatusID"], "-1");}
        d->CFDStatusID = -1;
        d->Save();
        EXPECT_EQ(CfdRow(*d)["CFDStatusError"], "<null>");
        EXPECT_EQ(CfdRow(*d)["CFDStatusID"], "3");
        EXPECT_EQ(CfdRow(*d)["CFDCancelStatusError"], "No cancelable");

        // The cancellation date as the service gave it, seconds included, the host's date kept afterwards.
        d->CFDStatusID = 3;
        d->CFDStatusCancelledID = 3;
        d->RespuestaError.clear();
        d->RespuestaDateCancelled = Save32Date("2025-03-01 14:05:37");
        d->Save();
        EXPECT_EQ(Host(base + 1)["CancelledOn"], "2025-03-01 14:05:37");
        auto later = Doc(base + 1);
        later->CFDStatusID = 3;
        later->CFDStatusCancelledID = -1;
        later->RespuestaError = "refresco";
        later->Save();
        EXPECT_EQ(Host(base + 1)["CancelledOn"], "2025-03-01 14:05:37") << "a failed cancellation keeps the host's date";
        // A document loaded with its date keeps it; one never cancelled stays Null.
        auto loaded = Doc(base + 2);
        loaded->CancelledOn = Variant(std::string("2025-02-28 09:10:00"));
        loaded->Save();
        EXPECT_EQ(Host(base + 2)["CancelledOn"], "2025-02-28 09:10:00");
        auto fresh = Doc(base + 3);
        fresh->Save();
        EXPECT_EQ(Host(base + 3)["CancelledOn"], "<null>");
        EXPECT_EQ(Host(base + 3)["CancelledBy"], "<null>");

        // A document without an id writes nothing, not the row of a payment receipt.
        Sql("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID, CFDFileXML) VALUES "
            "(0, " + std::to_string(base + 50) + ", 3, 'pago')");
        auto none = Doc(0);
        none->CFDStatusID = -1;
        none->Save();
        EXPECT_EQ(HostRow("SELECT * FROM docDocumentCFD WHERE FinancialOperationID=" + std::to_string(base + 50))
                      ["CFDFileXML"],
                  "pago");
        EXPECT_EQ(Scalar("SELECT COUNT(*) FROM docDocumentCFD WHERE DocumentID=0 AND FinancialOperationID=0"), "0");
    }
}

TEST_F(Save32Test, PaymentLinksOfACancelledDocumentAndOfACancelledPayment) {
    Doc(7201);
    Doc(7202);
    Doc(7203);
    // 7201 pays 7202 (document with document), 7203 paid by payment 7301, 7201 paid by payment 7301 earlier unlinked.
    Sql("INSERT INTO docDocumentPayment (DocumentPaymentID, FinancialOperationID, DocumentID, PaymentWithDocumentID, "
        "Amount, AmountPaidCurrency) VALUES (7001, 0, 7202, 7201, 50, 50), (7002, 7301, 7203, 0, 80, 80)");
    Sql("INSERT INTO docDocumentPayment (DocumentPaymentID, FinancialOperationID, DocumentID, Amount, "
        "AmountPaidCurrency, DeletedOn, DeletedAmount) VALUES (7003, 7301, 7201, 0, 0, '2025-01-01 00:00:00', 30)");
    auto d = Doc(7201);
    d->CFDStatusID = 3;
    d->CFDStatusCancelledID = 3;
    d->RespuestaDateCancelled = Save32Date("2025-03-01 14:05:37");
    d->Save();
    auto link = HostRow("SELECT * FROM docDocumentPayment WHERE DocumentPaymentID=7001");
    EXPECT_EQ(link["Amount"], "0");
    EXPECT_EQ(link["DeletedAmount"], "50");
    EXPECT_EQ(link["DeletedReason"], save::kPaymentDeletedReason);
    auto earlier = HostRow("SELECT * FROM docDocumentPayment WHERE DocumentPaymentID=7003");
    EXPECT_EQ(earlier["DeletedOn"].rfind("2025-01-01", 0), 0u);
    EXPECT_EQ(earlier["DeletedAmount"], "30");

    // A cancelled payment: its links stay, no AltID touched, the payment row to the second.
    Sql("INSERT INTO docFinancialOperation (FinancialOperationID, OwnedBusinessEntityID, BusinessEntityID, ModuleID, "
        "DateOperation, Amount) VALUES (7301, 1, 2, 22, '2025-02-20 10:00:00', 80)");
    Sql("UPDATE docDocumentPayment SET AltID = 7301 WHERE DocumentPaymentID = 7002");
    auto p = std::make_shared<clsDocument>();
    p->FinancialOperationID = 7301;
    p->SetRFCReceptor("URE180429TM6");
    p->CFDStatusID = 3;
    p->CFDStatusCancelledID = 3;
    p->RespuestaCFDICadenaOriginal = "||1.0|chain||";
    p->RespuestaCFDCadenaOriginal = "other";
    p->RespuestaDateCancelled = Save32Date("2025-03-01 14:05:37");
    p->Save();
    auto paid = HostRow("SELECT * FROM docDocumentPayment WHERE DocumentPaymentID=7002");
    EXPECT_EQ(paid["Amount"], "80");
    EXPECT_EQ(paid["AltID"], "7301");
    EXPECT_EQ(HostRow("SELECT * FROM docFinancialOperation WHERE FinancialOperationID=7301")["CancelledOn"],
              "2025-03-01 14:05:37");
    auto row = CfdRow(*p);
    EXPECT_EQ(row["DocumentID"], "0");
    EXPECT_EQ(row["TipoComprobanteID"], "1");
    EXPECT_EQ(row["RFC"], "URE180429TM6");
    EXPECT_EQ(row["CFDCadenaOriginal"], "||1.0|chain||");
    EXPECT_EQ(row["CFDCancelledStatusID"], "3");

    // A cancellation in process (4) or a document without id touches no link.
    Sql("UPDATE docDocumentPayment SET DeletedOn = NULL, Amount = 50 WHERE DocumentPaymentID = 7001");
    auto pending = Doc(7202);
    pending->CFDStatusCancelledID = 4;
    pending->Save();
    EXPECT_EQ(HostRow("SELECT * FROM docDocumentPayment WHERE DocumentPaymentID=7001")["Amount"], "50");
    EXPECT_EQ(CfdRow(*pending)["CFDCancelledStatusID"], "4");
}

} // namespace
} // namespace fiscora::test
