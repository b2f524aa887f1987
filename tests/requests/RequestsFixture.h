#pragma once
// Cancellation requests received by the demo company: CFDI that suppliers
// issued to it, known to the simulator, and the host rows that stand for them.
#include "tests/cancelwf/CancelWorkflowFixture.h"

#include "platform/db/Sql.h"
#include "platform/runtime/Strings.h"

#include <chrono>
#include <map>
#include <string>

namespace fiscora::test {

class Requests : public CancelWorkflow {
protected:
    static constexpr const char* kCompany = "EKU9003173C9";
    static constexpr const char* kSupplier = "IIA040805DZ4";

    void SetUp() override {
        CancelWorkflow::SetUp();
        // The demo's own requests are not filed at this simulator.
        Sql("DELETE FROM orgCFDIToConfirmCancellation");
        Sql("DELETE FROM docDocumentCFDISAT");
    }

    // A CFDI the supplier issued to the company, of `total`; `requested`
    // files the supplier's cancellation request (it then waits for the company).
    void Received(const std::string& uuid, bool requested = true, const std::string& total = "5800") {
        sim::KnownCfdi c;
        c.uuid = uuid;
        c.issuerRfc = kSupplier;
        c.receiverRfc = kCompany;
        c.total = total;
        c.needsAcceptance = 1;
        sim::RegisterKnownCfdi(sim->Sim(), c);
        if (requested) sim::RequestCancellationAsIssuer(sim->Sim(), uuid);
    }
    // A row of orgCFDIToConfirmCancellation; gives its ID.
    std::string AddRequest(const std::string& uuid, int status = 1, int owned = 1) {
        Sql("INSERT INTO orgCFDIToConfirmCancellation (OwnedBusinessEntityID, UUID, ResponseStatusID) VALUES (" +
            std::to_string(owned) + ", " + SqlQuote(uuid) + ", " + std::to_string(status) + ")");
        return Str(engine->DataLayer()->ExecuteScalar("SELECT max(ID) FROM orgCFDIToConfirmCancellation"));
    }
    // The CFDI as downloaded from the authority.
    void AddDownloaded(const std::string& uuid) {
        Sql("INSERT INTO docDocumentCFDISAT (UUID, RFCEmisor, RFCReceptor, TipoComprobante, Total) VALUES (" +
            SqlQuote(uuid) + ", '" + kSupplier + "', '" + kCompany + "', 'I', 5800)");
    }
    // The document's one docDocumentCFD row (added when it has none).
    void EnsureCfdRow(int32_t doc) {
        const std::string id = std::to_string(doc);
        Sql("INSERT INTO docDocumentCFD (DocumentID, CFDStatusID) SELECT " + id + ", 3 WHERE NOT EXISTS (SELECT 1 FROM "
            "docDocumentCFD WHERE DocumentID = " + id + ")");
    }
    // A host document that carries the UUID (the company's record of the CFDI).
    int32_t AddHostDocument(const std::string& uuid) {
        const int32_t doc = Id("A", "1003");
        EnsureCfdRow(doc);
        Sql("UPDATE docDocumentCFD SET CFDStatusID = 3, CFDIFolioFiscal = " + SqlQuote(uuid) +
            ", CFDCancelledStatusID = 0, CFDCancelStatusError = 'error anterior' WHERE DocumentID = " +
            std::to_string(doc));
        return doc;
    }
    std::string Request(const std::string& uuid, const std::string& column) {
        return Str(engine->DLookup(column, "orgCFDIToConfirmCancellation", "UUID=" + SqlQuote(uuid)));
    }
    std::string Sat(const std::string& uuid, const std::string& column) {
        return Str(engine->DLookup(column, "docDocumentCFDISAT", "UUID=" + SqlQuote(uuid)));
    }
    long RequestRows(const std::string& where = "1=1") {
        return CLng(engine->DataLayer()->ExecuteScalar("SELECT count(*) FROM orgCFDIToConfirmCancellation WHERE " + where));
    }
    // Every column the answers may write, for comparing before and after.
    std::map<std::string, std::string> Snapshot(const std::string& uuid, int32_t doc) {
        return {{"request.status", Request(uuid, "ResponseStatusID")},
                {"request.date", Request(uuid, "ResponseDateTime")},
                {"sat.status", Sat(uuid, "Status")},
                {"sat.date", Sat(uuid, "FechaCancelacion")},
                {"doc.cancelledOn", doc ? Doc(doc, "CancelledOn") : ""},
                {"doc.cancelledBy", doc ? Doc(doc, "CancelledBy") : ""},
                {"cfd.cancelled", doc ? Cfd(doc, "CFDCancelledStatusID") : ""},
                {"cfd.error", doc ? Cfd(doc, "CFDCancelStatusError") : ""}};
    }
    long AnswersSent() { return sim->Sim().Counters()["requests.CANCELAR_RESPONDER_CANCELACION"]; }
};

} // namespace fiscora::test
