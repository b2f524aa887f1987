// The update of cancellations in process, and the cancellation of CFDI
// downloaded from the authority with the reason window and the result list.
#include "tests/cancelwf/CancelWorkflowFixture.h"

#include "platform/runtime/Shell.h"

namespace fiscora::test {
namespace {

// Runs the cancellation workflow against the simulated service and checks what it leaves in the
// host tables, the result window and the message boxes. In the first half, documents are stamped
// and put in process, by a real cancellation request or by setting the approval status with SQL,
// and ActualizarEstatusCancelacion then picks them up by itself. In the second half, AddDownloaded
// copies a stamped document into docDocumentCFDISAT, and CancelarCFDI works on the DocSatID values
// given in AllIDs. Message box and reason answers are queued before the call that consumes them,
// and the simulator needs the UUID, so stamping comes first.
struct ReceiverCase {
    const char* name;
    int answer;  // -1 none, 0 reject, 1 accept
    int approval;
    const char* description;
    bool cancelled;
};

class StatusUpdate : public CancelWorkflow, public ::testing::WithParamInterface<ReceiverCase> {
protected:
    // A document whose cancellation waits for the receiver.
    int32_t InProcess() {
        // The order matters: the UUID exists only after stamping, and the simulator must know that
        // this UUID needs acceptance before the cancellation is requested, or the request would
        // not be left waiting. The progress window is unloaded so that the update under test
        // starts without it.
        const int32_t doc = Id("A", "1002");
        Stamp(std::to_string(doc));
        sim::SetNeedsAcceptance(sim->Sim(), Uuid(doc), true);
        main->AllIDs = std::to_string(doc);
        main->CFDiCancellationReasonID = "02";
        main->CancelarYTimbrar();
        frmProgress::Unload();
        return doc;
    }
};

TEST_P(StatusUpdate, HostRowsFollowTheReceiversAnswer) {
    const ReceiverCase& c = GetParam();
    const int32_t doc = InProcess();
    const std::string uuid = Uuid(doc);
    // Approval status 2 is the starting point of each case. Without it the update would have
    // nothing to pick up and the later checks would mean nothing.
    ASSERT_EQ(Cfd(doc, "CFDCancelApprovalStatusID"), "2");
    // The downloaded copy goes in without a Status, so a "Cancelado" found there later can only
    // come from the update.
    Sql("INSERT INTO docDocumentCFDISAT (UUID, RFCEmisor, RFCReceptor, TipoComprobante, DocumentID, Total) VALUES ('" +
        uuid + "', 'EKU9003173C9', 'X', 'I', " + std::to_string(doc) + ", 1)");
    // With -1 the receiver is left silent and the request stays pending at the service; 0 and 1
    // are sent as a rejection and an acceptance.
    if (c.answer >= 0) {
        ASSERT_TRUE(sim::AnswerAsReceiver(sim->Sim(), uuid, c.answer == 1));
    }
    // Cleared here so that the -1 read from MustRefreshList() further down is the result of this
    // run.
    Settings().gMustRefreshList = false;
    // A decoy: the update ignores the incoming selection and replaces AllIDs with the documents it
    // found in process.
    main->AllIDs = "999";

    // False is also the result of a run that worked, so the outcome has to be read from the tables
    // and the result rows, not from the return value.
    EXPECT_FALSE(main->ActualizarEstatusCancelacion());
    EXPECT_EQ(main->AllIDs, std::to_string(doc));
    EXPECT_EQ(Cfd(doc, "CFDCancelApprovalStatusID"), std::to_string(c.approval));
    // Only an acceptance cancels the document. A rejection moves the approval status from 2 to 5
    // but leaves the cancelled status at 0 and CancelledOn empty.
    EXPECT_EQ(Cfd(doc, "CFDCancelledStatusID"), c.cancelled ? "3" : "0");
    EXPECT_EQ(!Doc(doc, "CancelledOn").empty(), c.cancelled);
    EXPECT_EQ(Str(engine->DLookup("Status", "docDocumentCFDISAT", "UUID='" + uuid + "'")),
              c.cancelled ? "Cancelado" : "");
    EXPECT_EQ(main->MustRefreshList(), -1);
    const auto& w = frmStatusCancelUUID::Instance();
    EXPECT_EQ(w.Caption(), "Actualización de estatus de cancelación con aceptación");
    EXPECT_EQ(w.CancelCaption(), "&Cerrar");
    // An ASSERT, because the lines below index row 0 and would read past the end of an empty list.
    ASSERT_EQ(ResultRows().size(), 1u);
    EXPECT_EQ(ResultRows()[0].key, uuid);
    EXPECT_EQ(ResultRows()[0].image, frmStatusCancelUUID::kImageDone);
    EXPECT_EQ(ResultRows()[0].subItem, c.description);
    EXPECT_EQ(ResultRows()[0].tag, "v " + uuid + " (" + c.description + ")");
}

// Each case's name becomes the test's suffix, so it must be unique and made of letters and digits.
// Traced for "Accepted": answer 1 gives approval 3, cancelled status "3", a CancelledOn date and
// "Cancelado" in the downloaded row.
INSTANTIATE_TEST_SUITE_P(Receiver, StatusUpdate,
                         ::testing::Values(ReceiverCase{"StillWaiting", -1, 2, "En proceso", false},
                                           ReceiverCase{"Accepted", 1, 3, "Cancelado con aceptación", true},
                                           ReceiverCase{"Rejected", 0, 5, "Rechazada por el cliente", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With nothing in process the stale selection "5" is emptied, one message is shown and the result
// window is not even loaded.
TEST_F(CancelWorkflow, StatusUpdateWithNothingInProcess) {
    main->AllIDs = "5";
    const std::string version = main->SoftwareVersion();
    EXPECT_FALSE(main->ActualizarEstatusCancelacion());
    EXPECT_EQ(main->AllIDs, "");
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Actualizar estatus de cancelación: No hay ningún CFDI en Proceso"});
    EXPECT_EQ(main->SoftwareVersion(), version);
    EXPECT_FALSE(frmStatusCancelUUID::IsLoaded());
    // The host's call by name reaches the same operation.
    ui->ClearCalls();
    EXPECT_FALSE(main->ExecuteFunction("ActualizarEstatusCancelacion"));
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Actualizar estatus de cancelación: No hay ningún CFDI en Proceso"});
}

// Each document breaks a different precondition, and each must end as a failed row in the result
// window instead of stopping the run.
TEST_F(CancelWorkflow, StatusUpdateChecksBeforeAsking) {
    // Three documents flagged in process that the service must not be asked about.
    const int32_t noUuid = Id("B", "2001"), notStamped = Id("B", "2003"), done = Id("A", "1002");
    Stamp(std::to_string(done));
    // One row a document (a second row of one document would hold its UUID twice).
    for (const int32_t id : {noUuid, notStamped})
        Sql("INSERT INTO docDocumentCFD (DocumentID, CFDStatusID) SELECT " + std::to_string(id) +
            ", 0 WHERE NOT EXISTS (SELECT 1 FROM docDocumentCFD WHERE DocumentID = " + std::to_string(id) + ")");
    // Status 3 without a folio isolates the missing UUID; the next statement does the reverse, a
    // folio on a document whose status is 0.
    Sql("UPDATE docDocumentCFD SET CFDStatusID = 3, CFDIFolioFiscal = NULL WHERE DocumentID = " + std::to_string(noUuid));
    Sql("UPDATE docDocumentCFD SET CFDStatusID = 0, CFDIFolioFiscal = 'AAAAAAAA-0000-0000-0000-000000000001' "
        "WHERE DocumentID = " + std::to_string(notStamped));
    Sql("UPDATE docDocumentCFD SET CFDCancelledStatusID = 3 WHERE DocumentID = " + std::to_string(done));
    // All three get approval status 2, since that is what makes the update select them; the checks
    // on folio, stamp and cancellation come afterwards.
    Sql("UPDATE docDocumentCFD SET CFDCancelApprovalStatusID = 2 WHERE DocumentID IN (" + std::to_string(noUuid) +
        "," + std::to_string(notStamped) + "," + std::to_string(done) + ")");
    EXPECT_FALSE(main->ActualizarEstatusCancelacion());
    // Keyed by the row's text so the test does not depend on the order of the rows. A missing row
    // reads as an empty string and fails its comparison.
    std::map<std::string, std::string> rows;
    for (const auto& r : ResultRows()) {
        EXPECT_EQ(r.image, frmStatusCancelUUID::kImageFailed);
        rows[r.text] = r.subItem;
    }
    // A document without a UUID is listed by its ID, the others by their UUID.
    EXPECT_EQ(rows["Documento ID" + std::to_string(noUuid)], "Documento sin Folio fiscal");
    EXPECT_EQ(rows[Uuid(done)], "El documento ya está cancelado");
    EXPECT_EQ(Cfd(done, "CFDCancelApprovalStatusID"), "2") << "nothing is written for a document that fails a check";
}

TEST_F(CancelWorkflow, StopRequestAsksBeforeTheNextDocument) {
    const int32_t a = Id("A", "1002"), b = Id("B", "2001");
    Stamp(std::to_string(a) + "," + std::to_string(b));
    Sql("UPDATE docDocumentCFD SET CFDCancelApprovalStatusID = 2 WHERE DocumentID IN (" + std::to_string(a) + "," +
        std::to_string(b) + ")");
    // The stop is requested during the run and the queued Yes confirms it. Of the two documents in
    // process, one gets a result row and the other is left alone.
    ui->PressStopAtDoEvents(1);
    ui->QueueMsgBoxAnswer(vbYes);
    EXPECT_FALSE(main->ActualizarEstatusCancelacion());
    EXPECT_EQ(ResultRows().size(), 1u);
    EXPECT_EQ(frmStatusCancelUUID::Instance().CancelCaption(), "&Cerrar");
    const auto asked = ui->CallsOf("MsgBox");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().text, "Está seguro de cancelar el proceso?");
}

// ---- Downloaded CFDI ----------------------------------------------------------------

class Downloaded : public CancelWorkflow {
protected:
    // Needs a document already stamped, because folio and date come from its docDocumentCFD row,
    // and receiver and total from its XML file. The total is placed in the SQL without quotes, so
    // the XML must carry that attribute.
    int64_t AddDownloaded(int32_t doc, const std::string& letter = "I") {
        Sql("INSERT INTO docDocumentCFDISAT (UUID, FechaCertificacion, RFCEmisor, RFCReceptor, TipoComprobante, "
            "DocumentID, Total) SELECT c.CFDIFolioFiscal, c.CFDIFechaCertificacion, 'EKU9003173C9', '" + Stamped(doc, "Receptor", "Rfc") + "', '" +
            letter + "', c.DocumentID, " + Stamped(doc, "Comprobante", "Total") + " FROM docDocumentCFD c JOIN docDocument d ON d.DocumentID = c.DocumentID "
            "JOIN orgBusinessEntityMainInfo m ON m.BusinessEntityID = d.BusinessEntityID WHERE c.DocumentID = " +
            std::to_string(doc));
        // The highest DocSatID is taken to be the row just inserted, so ids have to grow with each
        // insertion.
        return static_cast<int64_t>(CDbl(engine->DataLayer()->ExecuteScalar("SELECT max(DocSatID) FROM docDocumentCFDISAT")));
    }
    // An attribute as the stamped CFDI carries it (the first after `from`).
    std::string Stamped(int32_t doc, const std::string& from, const std::string& attribute) {
        const std::string xml = ReadFileBytes(std::filesystem::path(Cfd(doc, "CFDFileXML")));
        // The leading blank keeps "Total" from matching inside "SubTotal". If `from` is not in the
        // text, the search starts at npos, finds nothing and the result is empty.
        const auto at = xml.find(" " + attribute + "=\"", xml.find(from));
        if (at == std::string::npos) return {};
        // The 3 covers the blank, the equals sign and the opening quote: for "Total", 5 + 3 = 8
        // characters are skipped to reach the value.
        const auto start = at + attribute.size() + 3;
        return xml.substr(start, xml.find('"', start) - start);
    }
    std::string Sat(int64_t id, const std::string& column) {
        return Str(engine->DLookup(column, "docDocumentCFDISAT", "DocSatID=" + std::to_string(id)));
    }
};

TEST_F(Downloaded, CancelsWithTheReasonChosenAndListsEachOutcome) {
    const int32_t a = Id("A", "1002"), b = Id("B", "2001");
    Stamp(std::to_string(a) + "," + std::to_string(b));
    sim::SetNeedsAcceptance(sim->Sim(), Uuid(a), true);
    // The row of b is inserted first and so has the lower id. It is also the one that meets the
    // fault, although AllIDs names sa first: the rows are not worked in the order of AllIDs.
    const int64_t sb = AddDownloaded(b), sa = AddDownloaded(a);
    // The first one the service refuses.
    sim::SimFault f;
    f.kind = sim::FaultKind::ErrorText;
    f.text = "caido";
    // The fault hits one CANCELAR request only; the second document goes through to the service
    // normally.
    sim->Sim().SetFault("CANCELAR", f);
    ui->QueueMsgBoxAnswer(vbYes);
    // First answer without a reason: a warning, then the window asks again.
    ui->QueueCancellationReason({false, "", ""});
    ui->QueueCancellationReason({false, "03", ""});
    Settings().gMustRefreshList = false;
    main->AllIDs = std::to_string(sa) + "," + std::to_string(sb);
    EXPECT_TRUE(main->CancelarCFDI().IsEmpty());
    EXPECT_EQ(main->CFDiCancellationReasonID, "03");
    // A replacing folio belongs to a single CFDI, so with two selected the window offers 3
    // reasons, against 4 when one is selected.
    EXPECT_EQ(frmCFDiCancellationReason::Instance().Options().size(), 3u) << "several CFDI: no replacement reason";
    EXPECT_EQ(Sat(sb, "Status"), "");
    EXPECT_EQ(Sat(sb, "FechaCancelacion"), "");
    // Taken into process only: not shown nor stored as cancelled.
    EXPECT_EQ(Sat(sa, "Status"), "En proceso");
    EXPECT_EQ(Sat(sa, "FechaCancelacion"), "");
    ASSERT_EQ(ResultRows().size(), 2u);
    EXPECT_EQ(ResultRows()[0].image, frmStatusCancelUUID::kImageFailed);
    EXPECT_FALSE(ResultRows()[0].subItem.empty());
    // Log lines start with "x " for a failure and "v " for a success.
    EXPECT_EQ(ResultRows()[0].tag.substr(0, 2), "x ");
    EXPECT_EQ(ResultRows()[1].image, frmStatusCancelUUID::kImageDone);
    EXPECT_EQ(ResultRows()[1].subItem, "Cancelación en proceso");
    EXPECT_EQ(main->MustRefreshList(), -1);
    const auto warnings = ui->CallsOf("MsgBox");
    bool warned = false;
    // The boxes also include the initial confirmation, so the warning is looked for among all of
    // them.
    for (const auto& w : warnings) warned = warned || w.text == "El motivo de la cancelación del CFDi es requerido";
    EXPECT_TRUE(warned);
}

TEST_F(Downloaded, CancelledRowGetsStatusAndDate) {
    const int32_t a = Id("A", "1002");
    Stamp(std::to_string(a));
    // Without the need for acceptance the service cancels at once, so the row gets "Cancelado" and
    // a date in the same run, not "En proceso".
    sim::SetNeedsAcceptance(sim->Sim(), Uuid(a), false);
    const int64_t sa = AddDownloaded(a);
    ui->QueueMsgBoxAnswer(vbYes);
    ui->QueueCancellationReason({false, "01", "11111111-2222-3333-4444-555555555555"});
    main->AllIDs = std::to_string(sa);
    main->CancelarCFDI();
    EXPECT_EQ(main->CFDiCancellationReplacementFolio, "11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(Sat(sa, "Status"), "Cancelado");
    // 19 characters is a date and time down to the second, such as 2024-05-31T18:02:10.
    EXPECT_EQ(Sat(sa, "FechaCancelacion").size(), 19u);
    ASSERT_EQ(ResultRows().size(), 1u);
    EXPECT_EQ(ResultRows()[0].subItem, "Cancelación exitosa");
    EXPECT_EQ(ResultRows()[0].tag, "v " + Uuid(a) + " (EKU9003173C9 -> " + Sat(sa, "RFCReceptor") + ")");
    EXPECT_EQ(sim::CancellationState(sim->Sim(), Uuid(a)), "cancelled");
    // The export writes the log lines of the rows and opens them.
    auto shell = std::make_shared<ScriptedShell>();
    // The scripted shell records the request to open the exported file instead of launching a
    // program; it is removed right after the click so later tests do not use it.
    SetShell(shell);
    frmStatusCancelUUID::Instance().cmdExportToNotepad_Click();
    SetShell(nullptr);
    EXPECT_EQ(shell->calls.size(), 1u);
    EXPECT_EQ(ReadFileBytes(std::filesystem::path(frmStatusCancelUUID::ExportPath())), ResultRows()[0].tag + "\r\n");
    std::filesystem::remove(frmStatusCancelUUID::ExportPath());
}

TEST_F(Downloaded, ReplacementReasonNeedsTheReplacingUuid) {
    const int32_t a = Id("A", "1002");
    Stamp(std::to_string(a));
    const int64_t sa = AddDownloaded(a);
    ui->QueueMsgBoxAnswer(vbYes);
    // Reason "01" without a folio is refused with a message and the window asks again; no further
    // answer is queued, which counts as dismissing it.
    ui->QueueCancellationReason({false, "01", ""});
    // Then dismissed: nothing is sent.
    main->AllIDs = std::to_string(sa);
    // Set beforehand to show that a dismissed window leaves the earlier reason in place: the "01"
    // typed in the refused attempt is not kept.
    main->CFDiCancellationReasonID = "02";
    main->CancelarCFDI();
    EXPECT_EQ(main->CFDiCancellationReasonID, "02");
    EXPECT_EQ(Sat(sa, "Status"), "");
    EXPECT_EQ(frmCFDiCancellationReason::Instance().Options().size(), 4u);
    EXPECT_EQ(ui->CallsOf("MsgBox").back().text, "El Folio de sustitución es requerido");
    EXPECT_FALSE(frmStatusCancelUUID::IsLoaded());
}

TEST_F(Downloaded, DeclinedOrEmptySelectionSendsNothing) {
    main->AllIDs = "";
    main->CancelarCFDI();
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Cancelar CFDI: No hay ningún CFDI seleccionado"});
    // Forgets the first call's message, so the check at the end sees only what the declined run
    // did.
    ui->ClearCalls();
    main->AllIDs = "1";
    ui->QueueMsgBoxAnswer(vbNo);
    main->CancelarCFDI();
    // The confirmation comes before the reason window, so a No ends the run without asking for a
    // reason.
    EXPECT_TRUE(ui->CallsOf("ChooseCancellationReason").empty());
}

} // namespace
} // namespace fiscora::test
