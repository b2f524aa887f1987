// Cancel-and-restamp for 3.3 and 3.2 (and the 3.3 operation under the 4.0
// setting), and a cancellation whose answer was lost, on every version's
// driver.
#include "tests/entry32/VersionDriversFixture.h"

#include "cfdi_v32/clsDocuments.h"
#include "cfdi_v33/clsDocuments33.h"
#include "cfdi_v40/clsDocuments40.h"
#include "core/cancel/CancellationStatus.h"
#include "core/common/modMain.h"
#include "host/HostDemoPayments.h"
#include "platform/db/SqliteConnection.h"
#include "sim/SimCancellation.h"
#include "sim/SimStore.h"
#include "tests/support/OtherDialectHost.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <functional>

namespace fiscora::test {
namespace {

class CancelRestamp : public VersionDriversFixture {};

// Each version's operation over a stamped document and one not stamped, then
// an already cancelled one alone.
TEST_F(CancelRestamp, VersionTable) {
    enum class Outcome { Confirmed, Refused, NotRun };
    struct Case {
        std::string series, folio;  // the stamped document of the row
        std::string stampedIn;      // the version it was stamped in
        std::string setting;        // "CFDIAnexo20" during the cancellation
        bool showMsg;
        Outcome outcome;
        std::string message;        // the box text, empty for none
    };
    const std::vector<Case> cases = {
        {"A", "1002", "3.2", "4.0", true, Outcome::Confirmed,
         "Hay documentos que no fueron timbrados . Solo se cancelara 1 documento que fue timbrado y que no fue ya "
         "cancelado todavia."},
        {"B", "2001", "3.2", "3.3", false, Outcome::Confirmed, ""},
        // Both 3.3 roads leave the cancellation in process: no date yet.
        {"B", "2003", "3.3", "3.3", false, Outcome::Confirmed, ""},
        // On the 4.0 road the cancellation awaits the receiver: in process,
        // no date yet.
        {"A", "1001", "3.3", "4.0", false, Outcome::Confirmed, ""},
        // No driver would run: nothing is dated or saved. (Rows stamped in
        // no version: one stamped in another goes down its own road.)
        {"A", "1003", "3.3", "9.9", false, Outcome::NotRun, ""},
    };
    main->CFDiCancellationReasonID = "02";
    const int32_t notStamped = Id("B", "2002");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.series + c.folio + " " + c.stampedIn + " under " + c.setting);
        const int32_t stamped = Id(c.series, c.folio);
        frmProgress::Unload();
        if (c.outcome != Outcome::NotRun) StampIn(c.stampedIn, stamped);
        const std::string dateBefore = CancelledOn(*engine, stamped);
        const std::string where = "DocumentID=" + std::to_string(stamped);
        const std::string uuid = Str(engine->DLookup("CFDIFolioFiscal", "docDocumentCFD", where)),
                          file = Str(engine->DLookup("CFDFileXML", "docDocumentCFD", where));
        engine->SaveDefaultValue("CFDIAnexo20", Variant(c.setting));
        ui->ClearCalls();
        main->ShowMsg(c.showMsg);
        main->ShowProgress = false;
        main->AllIDs = std::to_string(notStamped) + "," + std::to_string(stamped);
        const bool answer = c.stampedIn == "3.2" ? main->CancelarYTimbrar32() : main->CancelarYTimbrar33();
        EXPECT_EQ(answer, c.outcome != Outcome::NotRun) << main->ErrorDescription;
        if (c.outcome != Outcome::NotRun) {
            EXPECT_EQ(main->AllIDs, std::to_string(stamped) + ", ");
        }
        const auto boxes = ui->CallsOf("MsgBox");
        if (c.message.empty()) {
            EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text);
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, c.message);
            EXPECT_EQ(boxes[0].title, "Cancelación de CFDI");
        }
        const std::string state =
            Str(engine->DLookup("CFDCancelledStatusID", "docDocumentCFD", "DocumentID=" + std::to_string(stamped)));
        const std::string key = "DocumentID=" + std::to_string(stamped);
        const bool requested = !engine->DLookup("CFDCancelRequestedOn", "docDocumentCFD", key).IsNull() &&
                               Str(engine->DLookup("CFDCancelStatusError", "docDocumentCFD", key)).empty();
        const bool cancelledOrInProcess = state == "3" || state == "4" || requested;
        if (c.outcome != Outcome::NotRun) {
            EXPECT_EQ(cancelledOrInProcess, c.outcome == Outcome::Confirmed)
            << state << " "
            << Str(engine->DLookup("CFDCancelStatusError", "docDocumentCFD", "DocumentID=" + std::to_string(stamped)));
        }
        // A date only where the cancellation went through: one in process,
        // refused or not run leaves the date the document had.
        if (c.outcome == Outcome::Confirmed && state == "3") {
            EXPECT_FALSE(CancelledOn(*engine, stamped).empty());
        } else {
            EXPECT_EQ(CancelledOn(*engine, stamped), dateBefore);
        }
        EXPECT_EQ(CancelledOn(*engine, notStamped), "");
        // The stamped version and file stay as stamped; the service holds the
        // request (in process) or the cancellation.
        if (c.outcome != Outcome::NotRun) {
            EXPECT_EQ(Str(engine->DLookup("Anexo20Ver", "docDocumentCFD", where)), c.stampedIn);
            EXPECT_EQ(Str(engine->DLookup("CFDFileXML", "docDocumentCFD", where)), file);
            EXPECT_EQ(Str(engine->DLookup("CFDIFolioFiscal", "docDocumentCFD", where)), uuid);
            const std::string atService = sim::CancellationState(sim->Sim(), uuid);
            EXPECT_TRUE(atService == "pending" || atService == "cancelled") << atService;
        }
        // Nothing waits in the slots for the next driver run.
        EXPECT_FALSE(main->Documents32() && main->Documents32()->Count() > 0);
    }
}

TEST_F(CancelRestamp, NothingToCancel) {
    const int32_t stamped = Id("A", "1002"), notStamped = Id("A", "1001");
    StampIn("3.3", stamped);
    Sql("UPDATE docDocumentCFD SET CFDCancelledStatusID = 3 WHERE DocumentID = " + std::to_string(stamped));
    ui->ClearCalls();
    main->AllIDs = std::to_string(notStamped) + "," + std::to_string(stamped);
    EXPECT_FALSE(main->CancelarYTimbrar33());
    ASSERT_EQ(ui->CallsOf("MsgBox").size(), 1u);
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].text,
              "Hay documentos que no fueron timbrados y otros que ya fueron cancelados. No hay documento por "
              "cancelar.");
    EXPECT_EQ(CancelledOn(*engine, stamped), "");
    main->AllIDs = "";
    EXPECT_FALSE(main->CancelarYTimbrar32());
    main->AllIDs = "1;DROP TABLE docDocument";
    EXPECT_FALSE(main->CancelarYTimbrar32());
    EXPECT_EQ(ui->CallsOf("MsgBox").back().title, "CancelarYTimbrar32");
}

// A payment the loader cannot read (a column it needs without a value) is
// told in the load's box and never cancelled, its row as it was; the other
// payment of the list is cancelled. The prepared collection does not wait in
// the slot: the next driver run takes the host's new selection.
TEST_F(CancelRestamp, AFailingPaymentIsNotCancelledAndTheOtherIs) {
    const int32_t failing = 6801, other = 6803, next = Id("A", "1002");
    Sql("UPDATE docFinancialOperation SET DateOperation = datetime('now', 'localtime', '-1 hour') WHERE "
        "FinancialOperationID IN (6801, 6803)");
    main->DocumentType = 31;
    StampIn("3.2", failing, "FinancialOperationID");
    StampIn("3.2", other, "FinancialOperationID");
    const auto uuidOf = [this](int32_t payment) {
        return Str(engine->DLookup("CFDIFolioFiscal", "docDocumentCFD", "FinancialOperationID=" + std::to_string(payment)));
    };
    const auto rowOf = [this](int32_t payment) {
        return Str(engine->DLookup("CFDCancelledStatusID || '|' || ifnull(CFDCancelStatusError, '') || '|' || "
                                   "ifnull(CFDCancelRequestedOn, '')",
                                   "docDocumentCFD", "FinancialOperationID=" + std::to_string(payment)));
    };
    sim::SetNeedsAcceptance(sim->Sim(), uuidOf(other), false);
    const std::string failingRow = rowOf(failing);
    // The host's view made a table whose rate column the loader needs has none.
    Sql("CREATE TABLE paymentRows AS SELECT * FROM vwCFDFinancialOperation");
    Sql("DROP VIEW vwCFDFinancialOperation");
    Sql("ALTER TABLE paymentRows RENAME TO vwCFDFinancialOperation");
    Sql("UPDATE vwCFDFinancialOperation SET TotalesTipoDeCambioVenta = NULL WHERE FinancialOperationID = 6801");
    ui->ClearCalls();
    main->ShowMsg(true);
    main->AllIDs = std::to_string(failing) + "," + std::to_string(other);
    main->CancelarYTimbrar32();
    ASSERT_FALSE(ui->CallsOf("MsgBox").empty());
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].title, "Carga de documentos");
    EXPECT_NE(ui->CallsOf("MsgBox")[0].text.find("TotalesTipoDeCambioVenta"), std::string::npos)
        << ui->CallsOf("MsgBox")[0].text;
    EXPECT_EQ(main->Documents32()->Count(), 0);
    EXPECT_EQ(sim::CancellationState(sim->Sim(), uuidOf(failing)), "");
    EXPECT_EQ(rowOf(failing), failingRow);
    EXPECT_EQ(Str(engine->DLookup("CancelledOn", "docFinancialOperation", "FinancialOperationID=6801")), "");
    EXPECT_EQ(sim::CancellationState(sim->Sim(), uuidOf(other)), "cancelled");
    EXPECT_NE(Str(engine->DLookup("CancelledOn", "docFinancialOperation", "FinancialOperationID=6803")), "");

    main->DocumentType = 5;
    main->ShowProgress = true;
    main->AllIDs = std::to_string(next);
    frmProgress::Unload();
    ASSERT_TRUE(main->Timbrar32()) << main->ErrorDescription;
    ASSERT_EQ(frmProgress::Instance().State().rows.size(), 1u);
    EXPECT_EQ(frmProgress::Instance().State().rows[0].key, "ID" + std::to_string(next));
    EXPECT_EQ(sim::CancellationState(sim->Sim(), uuidOf(failing)), "");
}

// What the service answers, per row, for every kept document of the row.
enum class Service { Confirm, Refuse, ErrorAtSecond };

// Each row stamps its documents in a fresh host and simulator, then runs the
// version's operation. A refused cancellation leaves the document live: the
// host shows no cancellation date (or the one it had). An error half-way
// ends the driver after the first document; only that one is cancelled.
TEST_F(CancelRestamp, ServiceAnswersAndAnErrorHalfWay) {
    struct Row {
        const char* name;
        std::string version;  // stamped in, and the operation's version
        std::string setting;  // "CFDIAnexo20"
        Service service;
        bool payment = false;     // the kept document is a payment receipt
        bool dateBefore = false;  // the first document already carries a date
        bool answer = true;
        const char* boxTitle = "";  // the one box shown, "" none
    };
    const std::vector<Row> rows = {
        {"3.2 confirmed", "3.2", "3.3", Service::Confirm},
        {"3.2 refused", "3.2", "3.3", Service::Refuse},
        {"3.2 error half-way", "3.2", "3.3", Service::ErrorAtSecond, false, false, false, "TIMBRAR"},
        {"3.2 kept payment", "3.2", "3.3", Service::Confirm, true},
        {"3.3 under 3.3 confirmed", "3.3", "3.3", Service::Confirm},
        {"3.3 under 3.3 refused", "3.3", "3.3", Service::Refuse},
        {"3.3 under 3.3 refused, a date already set", "3.3", "3.3", Service::Refuse, false, true},
        {"3.3 under 3.3 error half-way", "3.3", "3.3", Service::ErrorAtSecond, false, false, false},
        {"3.3 under 4.0 confirmed", "3.3", "4.0", Service::Confirm},
        {"3.3 under 4.0 refused", "3.3", "4.0", Service::Refuse},
        {"3.3 under 4.0 error half-way", "3.3", "4.0", Service::ErrorAtSecond, false, false, false},
    };
    const std::string presetDate = "2026-01-02 10:00:00";
    bool first = true;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        FreshHostForRow(first);
        main->CFDiCancellationReasonID = "02";
        std::vector<int32_t> ids;
        const std::string keyColumn = r.payment ? "FinancialOperationID" : "DocumentID";
        if (r.payment) {
            ids = {6801};
            Sql("UPDATE docFinancialOperation SET DateOperation = datetime('now', 'localtime', '-1 hour') WHERE "
                "FinancialOperationID = 6801");
            main->DocumentType = 31;
        } else {
            ids = {Id("A", "1002"), Id("B", "2001")};
        }
        std::string all;
        for (int32_t id : ids) {
            StampIn(r.version, id, keyColumn);
            if (!all.empty()) all += ",";
            all += std::to_string(id);
        }
        struct Before {
            std::string uuid, file, cancelledOn;
        };
        std::vector<Before> before;
        const std::string hostTable = r.payment ? "docFinancialOperation" : "docDocument";
        auto cancelledOn = [&](int32_t id) {
            return Str(engine->DLookup("CancelledOn", hostTable, keyColumn + "=" + std::to_string(id)));
        };
        for (int32_t id : ids) {
            const std::string key = keyColumn + "=" + std::to_string(id);
            if (r.dateBefore && before.empty())
                Sql("UPDATE docDocument SET CancelledOn = '" + presetDate + "' WHERE " + key);
            before.push_back({Str(engine->DLookup("CFDIFolioFiscal", "docDocumentCFD", key)),
                              Str(engine->DLookup("CFDFileXML", "docDocumentCFD", key)), cancelledOn(id)});
            ASSERT_FALSE(before.back().uuid.empty());
            // Cancelled outright, without the receiver's acceptance.
            sim::SetNeedsAcceptance(sim->Sim(), before.back().uuid, false);
        }
        if (r.service == Service::Refuse) {
            sim::SimFault f;
            f.kind = sim::FaultKind::Refusal;
            f.count = static_cast<int>(ids.size());
            f.statusId = -1;
            f.code = "205";
            f.text = "UUID No existe";
            sim->Sim().SetFault("CANCELAR", f);
        }
        if (r.service == Service::ErrorAtSecond) {
            CurrentUI().SetDoEventsHook([this] {
                engine->YieldToHost();
                if (frmProgress::Instance().State().status1.find("(2/2)") != std::string::npos) {
                    CurrentUI().SetDoEventsHook([this] { engine->YieldToHost(); });
                    throw std::runtime_error("falla del host");
                }
            });
        }
        engine->SaveDefaultValue("CFDIAnexo20", Variant(r.setting));
        frmProgress::Unload();
        ui->ClearCalls();
        main->ShowMsg(false);
        main->ShowProgress = true;
        main->AllIDs = all;
        const bool answer = r.version == "3.2" ? main->CancelarYTimbrar32() : main->CancelarYTimbrar33();
        engine->InstallYieldHook();
        EXPECT_EQ(answer, r.answer) << main->ErrorDescription;
        std::string rebuilt;
        for (int32_t id : ids) rebuilt += std::to_string(id) + ", ";
        EXPECT_EQ(main->AllIDs, rebuilt);
        const auto boxes = ui->CallsOf("MsgBox");
        if (*r.boxTitle) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].title, r.boxTitle);
            EXPECT_EQ(boxes[0].text, "falla del host");
        } else {
            EXPECT_TRUE(boxes.empty()) << boxes[0].title << ": " << boxes[0].text;
        }
        for (std::size_t i = 0; i < ids.size(); ++i) {
            SCOPED_TRACE(ids[i]);
            const std::string key = keyColumn + "=" + std::to_string(ids[i]);
            const bool cancelled = r.service == Service::Confirm || (r.service == Service::ErrorAtSecond && i == 0);
            EXPECT_EQ(sim::CancellationState(sim->Sim(), before[i].uuid), cancelled ? "cancelled" : "");
            const std::string state = Str(engine->DLookup("CFDCancelledStatusID", "docDocumentCFD", key));
            const std::string refusal = Str(engine->DLookup("CFDCancelStatusError", "docDocumentCFD", key));
            EXPECT_EQ(state == "3", cancelled) << state << " " << refusal;
            // The refusal's text stays on the row for the user.
            if (r.service == Service::Refuse) {
                EXPECT_NE(refusal.find("UUID No existe"), std::string::npos) << refusal;
            }
            if (cancelled) {
                EXPECT_FALSE(cancelledOn(ids[i]).empty());
            } else {
                EXPECT_EQ(cancelledOn(ids[i]), before[i].cancelledOn);
            }
            if (r.dateBefore && i == 0) {
                EXPECT_EQ(cancelledOn(ids[i]).substr(0, 10), presetDate.substr(0, 10));
            }
            EXPECT_EQ(Str(engine->DLookup("Anexo20Ver", "docDocumentCFD", key)), r.version);
            EXPECT_EQ(Str(engine->DLookup("CFDFileXML", "docDocumentCFD", key)), before[i].file);
            EXPECT_EQ(Str(engine->DLookup("CFDIFolioFiscal", "docDocumentCFD", key)), before[i].uuid);
        }
        EXPECT_FALSE(main->Documents32() && main->Documents32()->Count() > 0);
        EXPECT_FALSE(main->Documents33() && main->Documents33()->Count() > 0);
        EXPECT_FALSE(Settings().gBusy);
    }
}

// A document whose load fails half-way (a line's price the host keeps as an
// infinity) is never cancelled from its half-read data, on every version's
// road, with the windows and silently: nothing is sent for it, its rows stay
// as they were, and its line names the load's failure; the other document of
// the batch is cancelled.
TEST_F(CancelRestamp, ADocumentThatFailedToLoadIsNeverCancelled) {
    enum class Road { Windows, Silent };
    struct Row {
        std::string version;
        Road road;
    };
    const std::vector<Row> rows = {{"4.0", Road::Windows}, {"4.0", Road::Silent}, {"3.3", Road::Windows},
                                   {"3.3", Road::Silent},  {"3.2", Road::Windows}};
    bool first = true;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.version + (r.road == Road::Silent ? " silent" : " windows"));
        FreshHostForRow(first);
        const int32_t bad = Id("A", "1002"), good = Id("B", "2001");
        StampIn(r.version, bad);
        StampIn(r.version, good);
        const auto uuidOf = [this](int32_t id) {
            return Str(engine->DLookup("CFDIFolioFiscal", "docDocumentCFD", "DocumentID=" + std::to_string(id)));
        };
        for (int32_t id : {bad, good}) sim::SetNeedsAcceptance(sim->Sim(), uuidOf(id), false);
        // Everything a cancellation may write of the document.
        const auto rowOf = [this](int32_t id) {
            std::string all;
            for (const char* column : {"CFDStatusID", "CFDStatusError", "CFDCancelledStatusID", "CFDCancelStatusError",
                                       "CFDCancelApprovalStatusID", "CFDCancelRequestedOn", "CFDiCancellationReasonID",
                                       "CFDiCancellationReplacementFolio", "CFDIFolioFiscal", "CFDFileXML", "Anexo20Ver"})
                all += std::string(column) + "=" +
                       Str(engine->DLookup(column, "docDocumentCFD", "DocumentID=" + std::to_string(id))) + "\n";
            return all + "CancelledOn=" + CancelledOn(*engine, id);
        };
        const std::string badUuid = uuidOf(bad);
        Sql("UPDATE docDocumentItem SET UnitPrice = 9e999 WHERE DocumentID = " + std::to_string(bad));
        const std::string badBefore = rowOf(bad);
        const long sent = sim->Sim().Counters()["requests.CANCELAR"];
        // The silent driver cancels with the reason the row holds.
        Sql("UPDATE docDocumentCFD SET CFDiCancellationReasonID = '02' WHERE DocumentID = " + std::to_string(good));
        main->CFDiCancellationReasonID = "02";
        main->DocumentType = 5;
        main->ShowProgress = true;
        main->AllIDs = std::to_string(bad) + "," + std::to_string(good);
        frmProgress::Unload();
        if (r.version != "3.2") engine->SaveDefaultValue("CFDIAnexo20", Variant(r.version));
        if (r.road == Road::Silent) {
            EXPECT_TRUE(r.version == "3.3" ? main->SDKTimbrar33("CANCELAR") : main->SDKTimbrar40("CANCELAR"));
        } else if (r.version == "3.2") {
            main->CancelarYTimbrar32();
        } else if (r.version == "3.3") {
            main->CancelarYTimbrar33();
        } else {
            main->CancelarYTimbrar40();
        }
        EXPECT_EQ(sim::CancellationState(sim->Sim(), badUuid), "");
        EXPECT_EQ(sim->Sim().Counters()["requests.CANCELAR"], sent + 1);
        EXPECT_EQ(rowOf(bad), badBefore);
        EXPECT_EQ(Str(engine->DLookup("CFDCancelledStatusID", "docDocumentCFD", "DocumentID=" + std::to_string(good))),
                  "3");
        EXPECT_EQ(sim::CancellationState(sim->Sim(), uuidOf(good)), "cancelled");
        if (r.road == Road::Windows) {
            const ProgressRow* row = RowOf(bad);
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->image, frmProgress::kImageFailed);
            EXPECT_NE(row->subItem.find("no es un importe (Infinity)"), std::string::npos) << row->subItem;
            ASSERT_NE(RowOf(good), nullptr);
            EXPECT_EQ(RowOf(good)->subItem, "Cancelación exitosa");
        }
    }
}

// A 3.2 cancellation the receiver must accept stays in process (4) while the
// selection is sent again: the service's "still waiting" is no failure of
// the document, and every row says "Cancelación en proceso". The status
// query of the cancellations with acceptance takes no 3.2 row; once the
// receiver accepted, the maker's copy of the stamped-CFD table brings the
// cancellation and its date, and so does the next request, which the
// service answers "202 Previamente cancelado".
TEST_F(CancelRestamp, A32CancellationInProcessIsSentAgainAndKept) {
    const int32_t id = Id("A", "1002");
    const std::string key = "DocumentID=" + std::to_string(id);
    auto column = [&](const std::string& name) { return Str(engine->DLookup(name, "docDocumentCFD", key)); };
    StampIn("3.2", id);
    const std::string uuid = column("CFDIFolioFiscal");
    sim::SetNeedsAcceptance(sim->Sim(), uuid, true);
    main->DocumentType = 5;
    main->ShowMsg(false);
    main->ShowProgress = true;
    auto sendAgain = [&] {
        frmProgress::Unload();
        ui->ClearCalls();
        main->AllIDs = std::to_string(id);
        EXPECT_TRUE(main->CancelarYTimbrar32()) << main->ErrorDescription;
        EXPECT_EQ(column("CFDCancelStatusError"), "");
        EXPECT_EQ(column("CFDStatusID"), "3");
        EXPECT_EQ(column("CFDIFolioFiscal"), uuid);
    };
    struct Round {
        const char* name;
        std::string toolTip;  // the row's tool tip
    };
    const std::vector<Round> rounds = {
        {"first request", ""},
        {"sent again while waiting", "Documento se envió a cancelación en espera de aceptación"},
    };
    for (const auto& r : rounds) {
        SCOPED_TRACE(r.name);
        sendAgain();
        EXPECT_EQ(sim::CancellationState(sim->Sim(), uuid), "pending");
        EXPECT_EQ(column("CFDCancelledStatusID"), "4");
        EXPECT_EQ(CancelledOn(*engine, id), "");
        const ProgressRow* row = RowOf(id);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->image, frmProgress::kImageDone);
        EXPECT_EQ(row->subItem, "Cancelación en proceso");
        EXPECT_EQ(row->toolTip.rfind(r.toolTip, 0), 0u) << row->toolTip;
        EXPECT_EQ(frmProgress::Instance().State().summary2, "");
    }

    // The status update follows the 3.2 request in process too: the service
    // still holds it waiting, and so does the row.
    ui->ClearCalls();
    main->ActualizarEstatusCancelacion();
    for (const auto& call : ui->CallsOf("MsgBox")) EXPECT_NE(call.text, "No hay ningún CFDI en Proceso");
    EXPECT_EQ(column("CFDCancelledStatusID"), "4");
    EXPECT_EQ(CancelledOn(*engine, id), "");

    ASSERT_TRUE(sim::AnswerAsReceiver(sim->Sim(), uuid, true));
    auto remote = SqliteConnection::Open(*sim->Sim().Store().RemoteDatabasePath("CFD2"));
    auto copy = remote->OpenRecordset("SELECT DocumentCFDID FROM docDocumentCFD WHERE UUID = '" + uuid + "'");
    ASSERT_FALSE(copy->Eof());
    clsDocuments docs;
    int16_t type = 5;
    std::string ids = std::to_string(id);
    docs.Load(type, ids);
    ASSERT_EQ(docs.Count(), 1);
    auto d = docs.Item(Variant(int32_t{1}));
    EXPECT_EQ(d->CFDStatusCancelledID, 4);
    d->DocumentCFDID = static_cast<int32_t>(CLng(copy->Value("DocumentCFDID")));
    copy->Close();
    d->RetrieveServerStatus();
    EXPECT_EQ(column("CFDCancelledStatusID"), "3");
    EXPECT_FALSE(CancelledOn(*engine, id).empty());
    EXPECT_EQ(column("CFDIFolioFiscal"), uuid);

    // A host that never read the copy still holds 4: sent again, the
    // service's "202 Previamente cancelado" records the cancellation.
    Sql("UPDATE docDocumentCFD SET CFDCancelledStatusID = 4 WHERE " + key);
    Sql("UPDATE docDocument SET CancelledOn = NULL WHERE " + key);
    sendAgain();
    EXPECT_EQ(column("CFDCancelledStatusID"), "3");
    EXPECT_FALSE(CancelledOn(*engine, id).empty());
    const ProgressRow* row = RowOf(id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->image, frmProgress::kImageDone);
    EXPECT_EQ(row->subItem, "Cancelación exitosa");
    EXPECT_EQ(frmProgress::Instance().State().summary2, "1 documento cancelado");
}

// A payment receipt stamped in 3.3 and cancelled after the host moved to
// 4.0: the 4.0 driver cancels it, and its row keeps the stamped CFDI and
// the version it was stamped in.
TEST_F(CancelRestamp, PaymentStampedIn33KeepsItsRowOnThe40Road) {
    const int32_t payment = 6801;
    const std::string key = "FinancialOperationID=" + std::to_string(payment);
    auto column = [&](const std::string& name) { return Str(engine->DLookup(name, "docDocumentCFD", key)); };
    HostDemoPayments::ServeAs(*engine, "3.3", "4.0");
    Sql("UPDATE docFinancialOperation SET DateOperation = datetime('now', 'localtime', '-1 hour')");
    main->DocumentType = 31;
    main->AllIDs = std::to_string(payment);
    ASSERT_TRUE(main->TimbrarNPagos()) << main->ErrorDescription;
    ASSERT_EQ(column("CFDStatusID"), "3") << column("CFDStatusError");
    ASSERT_EQ(column("Anexo20Ver"), "3.3");
    const std::string uuid = column("CFDIFolioFiscal"), file = column("CFDFileXML");
    ASSERT_FALSE(uuid.empty());
    sim::SetNeedsAcceptance(sim->Sim(), uuid, false);

    engine->SaveDefaultValue("CFDIAnexo20", Variant("4.0"));
    engine->SaveDefaultValue("CFDIVerAnexo20", Variant("4.0"));
    main->CFDiCancellationReasonID = "02";
    main->ShowProgress = false;
    ui->ClearCalls();
    main->AllIDs = std::to_string(payment);
    EXPECT_TRUE(main->CancelarYTimbrar33()) << main->ErrorDescription;
    EXPECT_EQ(main->AllIDs, std::to_string(payment) + ", ");
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
    EXPECT_EQ(sim::CancellationState(sim->Sim(), uuid), "cancelled");
    EXPECT_EQ(column("CFDCancelledStatusID"), "3") << column("CFDCancelStatusError");
    EXPECT_FALSE(Str(engine->DLookup("CancelledOn", "docFinancialOperation", key)).empty());
    EXPECT_EQ(column("Anexo20Ver"), "3.3");
    EXPECT_EQ(column("CFDFileXML"), file);
    EXPECT_EQ(column("CFDIFolioFiscal"), uuid);
    EXPECT_FALSE(main->Documents33() && main->Documents33()->Count() > 0);
}

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

// The service cancelled the document but its answer was lost: the host
// recorded a failure (-1) while every later request hears "202 - UUID
// Previamente cancelado". One more run of the version's driver records the
// document cancelled, dated when the service cancelled it (here five hours
// before the run, on the service's clock), and its row says so.
TEST_F(CancelRestamp, ALostCancellationAnswerIsRecordedByTheNextRun) {
    const std::vector<std::string> versions = {"3.2", "3.3", "4.0"};
    bool first = true;
    for (const auto& version : versions) {
        SCOPED_TRACE(version);
        FreshHostForRow(first);
        main->CFDiCancellationReasonID = "02";
        const int32_t id = Id("A", "1002");
        const std::string key = "DocumentID=" + std::to_string(id);
        auto column = [&](const std::string& name) { return Str(engine->DLookup(name, "docDocumentCFD", key)); };
        StampIn(version, id);
        const std::string uuid = column("CFDIFolioFiscal");
        sim::SetNeedsAcceptance(sim->Sim(), uuid, false);
        auto cancelRequests = [&](const char* action) {
            return sim->Sim().Store().Query("SELECT rowid FROM Request WHERE Action = ?1", {action}).size();
        };
        // The host marks the document cancelled and runs its driver.
        Sql("UPDATE docDocument SET CancelledOn = datetime('now', 'localtime') WHERE " + key);
        auto run = [&] {
            frmProgress::Unload();
            main->DocumentType = 5;
            main->ShowProgress = true;
            main->AllIDs = std::to_string(id);
            EXPECT_TRUE(version == "3.2" ? main->Timbrar32() : main->Timbrar()) << main->ErrorDescription;
        };

        sim::SimFault lost;
        lost.kind = sim::FaultKind::LostAfterStamp;
        sim->Sim().SetFault("CANCELAR", lost);
        sim->Sim().SetClockOffset(std::chrono::hours(-5));
        run();
        sim->Sim().SetClockOffset(std::chrono::seconds(0));
        ASSERT_EQ(sim::CancellationState(sim->Sim(), uuid), "cancelled");
        // The row as it was, awaiting the service's word.
        ASSERT_EQ(column("CFDCancelledStatusID"), "0");
        ASSERT_EQ(column("CFDCancelStatusError").rfind(cancel::kAwaitsServiceText, 0), 0u);
        ASSERT_NE(RowOf(id), nullptr);
        EXPECT_EQ(RowOf(id)->image, frmProgress::kImageFailed);

        run();
        EXPECT_EQ(column("CFDCancelledStatusID"), "3");
        EXPECT_EQ(column("CFDCancelStatusError"), "");
        EXPECT_EQ(column("CFDStatusID"), "3");
        EXPECT_EQ(column("CFDIFolioFiscal"), uuid);
        const std::string cancelledOn = CancelledOn(*engine, id);
        ASSERT_FALSE(cancelledOn.empty());
        const double hoursBefore = (Now().days - CDate(Variant(cancelledOn)).days) * 24;
        EXPECT_NEAR(hoursBefore, 5.0, 0.2) << cancelledOn;
        const ProgressRow* row = RowOf(id);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->image, frmProgress::kImageDone);
        EXPECT_EQ(row->subItem, "Cancelación exitosa");
        EXPECT_EQ(frmProgress::Instance().State().summary2, "1 documento cancelado");
        // Asked once: the lost request may still be acting, so the next run
        // sends nothing new and its status query learns the cancellation; a
        // third run asks nothing more.
        EXPECT_EQ(cancelRequests("CANCELAR"), 1u);
        EXPECT_EQ(cancelRequests("CANCELAR_CONSULTAR_ESTADO"), 1u);
        run();
        EXPECT_EQ(cancelRequests("CANCELAR"), 1u);
        EXPECT_EQ(column("CFDCancelledStatusID"), "3");
        EXPECT_EQ(CancelledOn(*engine, id), cancelledOn);
    }
}

// A host whose lookup of a kept document's stored stamped CFDI fails on the
// second document, while the operation prepares the documents for its
// driver: an error after the first document was prepared, before anything
// reached the service.
class FailingStoredXmlLayer : public OtherDialectDataLayer {
public:
    explicit FailingStoredXmlLayer(const DataLayerRef& inner) : OtherDialectDataLayer(inner, inner->DBEngine()) {}
    Variant DLookup(const std::string& field, const std::string& table, const std::string& criteria) override {
        if (field == "CFDFileXML" && table == "docDocumentCFD" && ++lookups_ == 2)
            throw ComError(-2147467259, "la base de datos no responde", "DLookup");
        return OtherDialectDataLayer::DLookup(field, table, criteria);
    }

private:
    int lookups_ = 0;
};

// A user interface whose report of the dropped documents fails.
class FailingReportUserInterface : public ScriptedUserInterface {
public:
    int MsgBox(const MsgBoxRequest& request) override {
        if (request.title == "Cancelación de CFDI") throw ComError(5, "la ventana no se pudo mostrar", "MsgBox");
        return ScriptedUserInterface::MsgBox(request);
    }
};

// An error between preparing the kept documents and the driver's
// cancellation ends the operation: no document is marked cancelled (no
// date, no status) and the service holds no cancellation, on every version.
TEST_F(CancelRestamp, AnErrorBeforeTheDriverMarksNothingCancelled) {
    enum class Operation { V33, V40, V32 };
    struct Row {
        const char* name;
        std::string stampedIn;
        std::string setting;  // "CFDIAnexo20"
        Operation operation;
        const char* errorTitle;
    };
    const std::vector<Row> rows = {
        {"3.3", "3.3", "3.3", Operation::V33, "CancelarYTimbrar33"},
        {"3.3 operation under 4.0", "3.3", "4.0", Operation::V33, "CancelarYTimbrar33"},
        {"4.0", "4.0", "4.0", Operation::V40, "CancelarYTimbrar40"},
        {"3.2 (its report fails)", "3.2", "3.3", Operation::V32, "CancelarYTimbrar32"},
    };
    bool first = true;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        FreshHostForRow(first);
        main->CFDiCancellationReasonID = "02";
        const std::vector<int32_t> ids = {Id("A", "1002"), Id("B", "2001")};
        std::vector<std::string> uuids;
        for (int32_t id : ids) {
            StampIn(r.stampedIn, id);
            uuids.push_back(Str(engine->DLookup("CFDIFolioFiscal", "docDocumentCFD", "DocumentID=" + std::to_string(id))));
            sim::SetNeedsAcceptance(sim->Sim(), uuids.back(), false);
        }
        engine->SaveDefaultValue("CFDIAnexo20", Variant(r.setting));
        frmProgress::Unload();
        main->DocumentType = 5;
        main->ShowProgress = false;
        main->ShowMsg(true);
        bool answer = true;
        if (r.operation == Operation::V32) {
            auto failing = std::make_shared<FailingReportUserInterface>();
            ScopedUserInterface scope(failing);
            main->AllIDs = std::to_string(Id("B", "2002")) + "," + std::to_string(ids[0]) + "," + std::to_string(ids[1]);
            answer = main->CancelarYTimbrar32();
            const auto boxes = failing->CallsOf("MsgBox");
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].title, r.errorTitle);
            EXPECT_EQ(boxes[0].text, "la ventana no se pudo mostrar");
        } else {
            auto failing = std::make_shared<OtherDialectEngine>(engine, std::make_shared<FailingStoredXmlLayer>(engine->DataLayer()));
            Settings().gQuindleLib = failing;
            ui->ClearCalls();
            main->AllIDs = std::to_string(ids[0]) + "," + std::to_string(ids[1]);
            answer = r.operation == Operation::V33 ? main->CancelarYTimbrar33() : main->CancelarYTimbrar40();
            Settings().gQuindleLib = engine;
            const auto boxes = ui->CallsOf("MsgBox");
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].title, r.errorTitle);
            EXPECT_EQ(boxes[0].text, "la base de datos no responde");
        }
        EXPECT_FALSE(answer);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            SCOPED_TRACE(ids[i]);
            const std::string key = "DocumentID=" + std::to_string(ids[i]);
            EXPECT_EQ(CancelledOn(*engine, ids[i]), "");
            EXPECT_EQ(Str(engine->DLookup("CFDCancelledStatusID", "docDocumentCFD", key)), "0");
            EXPECT_EQ(Str(engine->DLookup("CFDStatusID", "docDocumentCFD", key)), "3");
            EXPECT_EQ(sim::CancellationState(sim->Sim(), uuids[i]), "");
        }
        EXPECT_FALSE(main->Documents32() && main->Documents32()->Count() > 0);
        EXPECT_FALSE(main->Documents33() && main->Documents33()->Count() > 0);
        EXPECT_FALSE(main->Documents40() && main->Documents40()->Count() > 0);
    }
}

} // namespace
} // namespace fiscora::test
