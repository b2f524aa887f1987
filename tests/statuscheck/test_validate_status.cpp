// The status check of one selected document or payment: the service's
// answer for each state a CFDI can be in, the host rows it leaves, the
// reactivation question and the checks of the selection.
#include "tests/cancelwf/CancelWorkflowFixture.h"

#include "platform/db/Sql.h"
#include "sim/Simulator.h"

#include <chrono>
#include <functional>

namespace fiscora::test {
namespace {

// Runs the status check on one selection and lets the tests read back what it left in the host.
// `engine` and `main` are made public because the functions of the state table are no members of
// the fixture and reach them through a reference.
class StatusCheck : public CancelWorkflow {
public:
    // For the arrangements of the state table.
    using CancelWorkflow::engine;
    using CancelWorkflow::main;

protected:
    void SetUp() override {
        CancelWorkflow::SetUp();
        // The module decides which table the selected id belongs to: with 1 it is a DocumentID,
        // with 2, as in the payment test, a FinancialOperationID.
        main->ModuleID = 1;  // the invoices' module
    }
    // A stamped invoice, also listed among the CFDI downloaded from the authority.
    int32_t StampedInvoice() {
        const int32_t doc = Id("A", "1002");
        Stamp(std::to_string(doc));
        // Copies the UUID from docDocumentCFD, so the stamping above must come first. Status and
        // FechaCancelacion are left unset here, so a value found in them later was written
        // afterwards.
        Sql("INSERT INTO docDocumentCFDISAT (UUID, RFCEmisor, RFCReceptor, TipoComprobante, DocumentID, Total) "
            "SELECT CFDIFolioFiscal, 'EKU9003173C9', 'X', 'I', DocumentID, 1 FROM docDocumentCFD WHERE DocumentID = " +
            std::to_string(doc));
        return doc;
    }
    // Clears the refresh flag and the recorded boxes first, so what a test reads afterwards comes
    // from this run and not from its preparation. ValidateStatusXML returns false here whatever
    // the outcome; success and failure show in the boxes, the rows and the flag.
    void Check(const std::string& ids) {
        Settings().gMustRefreshList = false;
        ui->ClearCalls();
        main->AllIDs = ids;
        EXPECT_FALSE(main->ValidateStatusXML());
    }
    // SqlQuote is needed because one test looks up a UUID that contains quotes. A column that was
    // not filled reads as an empty string.
    std::string Downloaded(const std::string& uuid, const std::string& column) {
        return Str(engine->DLookup(column, "docDocumentCFDISAT", "UUID=" + SqlQuote(uuid)));
    }
public:
    // Public for the state table. The simulator's CFDI have to name the company's own RFC, as
    // issuer of its payment or as receiver of a customer's CFDI, so it is read from the host
    // instead of being repeated.
    std::string CompanyRfc() {
        return Str(engine->DLookup("OfficialNumber", "orgBusinessEntityMainInfo",
                                   "BusinessEntityID=" + std::to_string(engine->OwnedBusinessEntityID())));
    }
};

// One state of a CFDI at the service, together with what the check must leave in the host for it.
struct StateCase {
    // Also becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores, and must be unique in the table.
    const char* name;
    // Runs after the invoice is stamped and before the check. It gets the UUID alone, so an entry
    // that needs the document id has to look it up.
    std::function<void(StatusCheck&, sim::Simulator&, const std::string& uuid)> arrange;
    int approval;            // docDocumentCFD.CFDCancelApprovalStatusID after the check
    bool cancelled;          // record, CFD row and downloaded row marked cancelled
    // Each expected box as "title: text", in the order shown. An empty list means the check must
    // stay silent.
    std::vector<std::string> boxes;
};

class StatusStates : public StatusCheck, public ::testing::WithParamInterface<StateCase> {};

// Compares three places after the check: the document, its CFD row and the downloaded CFDI. They
// must agree, with either all of them marked cancelled or none.
TEST_P(StatusStates, HostRowsFollowTheServicesAnswer) {
    const StateCase& c = GetParam();
    const int32_t doc = StampedInvoice();
    const std::string uuid = Uuid(doc);
    // An arrangement may itself run a whole cancellation. Boxes from it don't count, because Check
    // clears the calls before it starts.
    c.arrange(*this, sim->Sim(), uuid);

    Check(std::to_string(doc));
    EXPECT_EQ(Boxes(), c.boxes);
    EXPECT_EQ(Cfd(doc, "CFDCancelApprovalStatusID"), std::to_string(c.approval));
    // 3 is the cancelled state and 0 the state before. A request still in process or rejected
    // changes the approval column but must leave this one at 0.
    EXPECT_EQ(Cfd(doc, "CFDCancelledStatusID"), c.cancelled ? "3" : "0");
    EXPECT_EQ(!Doc(doc, "CancelledOn").empty(), c.cancelled);
    EXPECT_EQ(Doc(doc, "CancelledBy"), c.cancelled ? std::to_string(engine->UserId()) : "");
    EXPECT_EQ(Downloaded(uuid, "Status"), c.cancelled ? "Cancelado" : "");
    // The downloaded CFDI must carry the same moment as the document's CancelledOn, so one value
    // has to serve both rows.
    EXPECT_EQ(Downloaded(uuid, "FechaCancelacion"), c.cancelled ? Doc(doc, "CancelledOn") : "");
    // Expected even when the service fails: the list is to be refreshed whenever the check got as
    // far as asking.
    EXPECT_EQ(main->MustRefreshList(), -1);
    // Failures show as warnings under the check's own title.
    for (const auto& box : ui->CallsOf("MsgBox")) EXPECT_EQ(box.icon, vbExclamation) << box.text;
}

// Leaves the freshly stamped invoice as it is, which the service reports as valid.
void Nothing(StatusCheck&, sim::Simulator&, const std::string&) {}

// The approval column takes a different value for each state the service reports, 0 for valid
// through 6 for not cancellable. In the two failing entries the expected 0 is simply the value
// left from before, since no state was learnt.
INSTANTIATE_TEST_SUITE_P(
    Service, StatusStates,
    ::testing::Values(
        StateCase{"Valid", Nothing, 0, false, {}},
        StateCase{"CancelledWithoutAcceptance",
                  [](StatusCheck& t, sim::Simulator& s, const std::string& uuid) {
                      // Cancelled at the service, but the host never recorded it.
                      sim::SetNeedsAcceptance(s, uuid, false);
                      const std::string id = Str(t.engine->DLookup("DocumentID", "docDocumentCFD",
                                                                     "CFDIFolioFiscal=" + SqlQuote(uuid)));
                      // Runs the real cancellation from the host with reason "02", so the
                      // simulator reaches its state in the usual way instead of being told.
                      t.main->AllIDs = id;
                      t.main->CFDiCancellationReasonID = "02";
                      t.main->CancelarYTimbrar();
                      // The progress window of the cancellation has to be gone before the check
                      // under test begins.
                      frmProgress::Unload();
                      // A fatal check inside such a function leaves that function alone. The test
                      // still goes on to the check, so later failures of this entry may merely
                      // follow from this one.
                      ASSERT_EQ(sim::CancellationState(s, uuid), "cancelled");
                      // The cancellation has already marked the host's rows. Setting them back
                      // matters, because otherwise the expected values would be there even if the
                      // check wrote nothing.
                      t.engine->DataLayer()->ExecuteNonQuery(
                          "UPDATE docDocumentCFD SET CFDCancelledStatusID = 0, CFDCancelApprovalStatusID = 0 "
                          "WHERE DocumentID = " + id);
                      t.engine->DataLayer()->ExecuteNonQuery(
                          "UPDATE docDocument SET CancelledOn = NULL, CancelledBy = NULL WHERE DocumentID = " + id);
                  },
                  // "Cancelado sin aceptación" is 1, as the cancellation's own answer records it.
                  1, true, {}},
        StateCase{"InProcess",
                  [](StatusCheck&, sim::Simulator& s, const std::string& uuid) {
                      // The receiver has not answered, so the approval is 2 and the document must
                      // not yet count as cancelled.
                      sim::RequestCancellationAsIssuer(s, uuid);
                  },
                  2, false, {}},
        StateCase{"CancelledWithAcceptance",
                  [](StatusCheck&, sim::Simulator& s, const std::string& uuid) {
                      sim::RequestCancellationAsIssuer(s, uuid);
                      // True is the receiver's consent. The same two calls with false make up the
                      // rejected entry, which ends at 5 with nothing cancelled.
                      ASSERT_TRUE(sim::AnswerAsReceiver(s, uuid, true));
                  },
                  3, true, {}},
        StateCase{"CancelledAfterTheLimit",
                  [](StatusCheck& t, sim::Simulator& s, const std::string& uuid) {
                      sim::RequestCancellationAsIssuer(s, uuid);
                      // The request has to come before the clock moves: it is then 73 hours old
                      // without an answer, which turns the pending state 2 into 4, cancelled
                      // because the time ran out.
                      s.SetClockOffset(std::chrono::hours(73));
                      t.engine->SetVentaroDLL_Token("");  // the host's token expired with the clock
                  },
                  4, true, {}},
        StateCase{"Rejected",
                  [](StatusCheck&, sim::Simulator& s, const std::string& uuid) {
                      sim::RequestCancellationAsIssuer(s, uuid);
                      ASSERT_TRUE(sim::AnswerAsReceiver(s, uuid, false));
                  },
                  5, false, {}},
        StateCase{"NotCancellable",
                  [](StatusCheck& t, sim::Simulator& s, const std::string& uuid) {
                      // A CFDI the customer issued relates to this one and is valid.
                      sim::KnownCfdi related;
                      related.uuid = "5C2A0B3E-1111-4A2B-9C3D-0123456789AB";
                      related.issuerRfc = "XAXX010101000";
                      related.receiverRfc = t.CompanyRfc();
                      related.total = "10";
                      // This link is what makes the invoice not cancellable. The related CFDI runs
                      // the other way, with the customer as issuer and the company as receiver.
                      related.relatedTo = uuid;
                      sim::RegisterKnownCfdi(s, related);
                  },
                  6, false, {"Validación Estado XML: No Cancelable"}},
        StateCase{"ServiceFailure",
                  [](StatusCheck&, sim::Simulator& s, const std::string&) {
                      // The fault covers this one action, so the stamping done before is not
                      // affected. The box puts "ERROR: " in front of the text set here.
                      sim::SimFault f;
                      f.kind = sim::FaultKind::ErrorText;
                      f.text = "servicio no disponible";
                      s.SetFault("CANCELAR_CONSULTAR_ESTADO", f);
                  },
                  0, false, {"Validación Estado XML: ERROR: servicio no disponible"}},
        StateCase{"FailureWithTheAuthoritysAnswer",
                  [](StatusCheck&, sim::Simulator& s, const std::string&) {
                      // Replaces the simulator's handler to return an answer that is well formed
                      // but carries a failure. The message is cut at the hyphen before the markup,
                      // and the blank in front of the hyphen stays, which is why the expected text
                      // ends in one.
                      s.RegisterAction("CANCELAR_CONSULTAR_ESTADO", [](sim::ActionContext&) {
                          sim::SimAnswer a;
                          a.contentType = "application/xml; charset=utf-8";
                          a.body = sim::Simulator::ResponseXml(
                              {{"StatusId", "-1"},
                               {"StatusMessage", "Consulta no disponible - <ConsultaResult><Estado>?</Estado></ConsultaResult>"},
                               {"Cancellation_State", ""}});
                          return a;
                      });
                  },
                  // Only the service's message and the blank after it are shown.
                  0, false, {"Validación Estado XML: Consulta no disponible "}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatusCheck, ValidCfdiOfARecordMarkedCancelledAsksToReactivate) {
    // Both answers run in one test. The only difference allowed between them is in the document's
    // own cancellation columns.
    for (const int answer : {vbYes, vbNo}) {
        SCOPED_TRACE(answer == vbYes ? "Yes" : "No");
        // The framework has already called SetUp once, so that state is taken down before a new
        // one is built, and each answer starts from a fresh host. The framework's own TearDown
        // then closes the last one.
        TearDown();
        SetUp();
        const int32_t doc = StampedInvoice();
        const std::string id = std::to_string(doc);
        // Marks the document cancelled in the host alone. The service still holds the CFDI as
        // valid, and this contradiction is what raises the question.
        Sql("UPDATE docDocument SET CancelledOn = '2026-01-05 10:00:00', CancelledBy = 7, CancellationReasonID = 2 "
            "WHERE DocumentID = " + id);
        // Starts at 2, so that the 0 expected below must have been written by the check.
        Sql("UPDATE docDocumentCFD SET CFDCancelApprovalStatusID = 2 WHERE DocumentID = " + id);
        // Queued ahead of the check, because the question is asked while ValidateStatusXML runs.
        ui->QueueMsgBoxAnswer(answer);
        Check(id);
        const auto boxes = ui->CallsOf("MsgBox");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "El comprobante se encuentra vigente ante el SAT por lo que deberá de reactivar el "
                                 "documento. ¿Desea reactivar el comprobante?");
        EXPECT_EQ(boxes[0].title, "Atención");
        EXPECT_EQ(boxes[0].buttons, vbYesNo);
        EXPECT_EQ(boxes[0].icon, vbQuestion);
        // Yes empties the date and the user and sets the reason to 0. No must leave the three
        // values exactly as prepared.
        EXPECT_EQ(Doc(doc, "CancelledOn"), answer == vbYes ? "" : "2026-01-05 10:00:00");
        EXPECT_EQ(Doc(doc, "CancelledBy"), answer == vbYes ? "" : "7");
        EXPECT_EQ(Doc(doc, "CancellationReasonID"), answer == vbYes ? "0" : "2");
        // Either way the service's word stands: valid.
        EXPECT_EQ(Cfd(doc, "CFDCancelApprovalStatusID"), "0");
        EXPECT_EQ(Cfd(doc, "CFDCancelledStatusID"), "0");
        EXPECT_EQ(main->MustRefreshList(), -1);
    }
}

// Each of these selections is refused with a single box, and the service must not be contacted for
// it.
TEST_F(StatusCheck, SelectionChecksAnswerBeforeTheService) {
    const int32_t stamped = StampedInvoice();
    const int32_t notStamped = Id("B", "2003");
    // Stamped first and then marked cancelled directly in its CFD row, so it differs from the
    // invoice above in that mark alone.
    const int32_t cancelled = Id("B", "2001");
    Stamp(std::to_string(cancelled));
    Sql("UPDATE docDocumentCFD SET CFDCancelledStatusID = 3 WHERE DocumentID = " + std::to_string(cancelled));
    const std::string none = "No se puede validar el comprobante porque no ha sido timbrado o se encuentra cancelado.";
    struct Case {
        std::string ids;
        std::string box;  // title: text
        int icon;
    };
    // The expected texts begin with a colon because these boxes have an empty title and the
    // comparison joins title and text with ": ". A trailing comma already counts as more than one
    // document, even with nothing after it. An id without a record gets the same text as one that
    // was not stamped.
    const std::vector<Case> cases = {
        {"", ": Tiene que seleccionar un documento para consultar el estado", vbInformation},
        {std::to_string(stamped) + "," + std::to_string(notStamped),
         ": No se puede validar el estado de más de un comprobante, por favor seleccione un solo registro.",
         vbInformation},
        {std::to_string(stamped) + ",",
         ": No se puede validar el estado de más de un comprobante, por favor seleccione un solo registro.",
         vbInformation},
        {std::to_string(notStamped), ": " + none, vbInformation},
        {std::to_string(cancelled), ": " + none, vbInformation},
        {"999999", ": " + none, vbInformation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("AllIDs '" + c.ids + "'");
        // A snapshot taken before each case. Equal counters afterwards mean that no request went
        // out.
        const auto before = sim->Sim().Counters();
        Check(c.ids);
        const auto boxes = ui->CallsOf("MsgBox");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title + ": " + boxes[0].text, c.box);
        EXPECT_EQ(boxes[0].icon, c.icon);
        // A refused selection asks for no refresh, unlike a check that went on, which leaves -1.
        EXPECT_EQ(main->MustRefreshList(), 0);
        EXPECT_EQ(sim->Sim().Counters().values, before.values) << "the service was asked";
    }
}

TEST_F(StatusCheck, SelectionThatIsNoNumberNeverReachesSql) {
    const int32_t doc = StampedInvoice();
    // None of these contains a comma, so the check for more than one document doesn't catch them
    // and they reach the conversion to a number. The second begins with a real id and must be
    // refused as a whole, not read up to the semicolon.
    for (const std::string& ids : {std::string("0 OR 1=1"), std::to_string(doc) + ";DELETE FROM docDocumentCFD",
                                  std::string("abc")}) {
        SCOPED_TRACE(ids);
        Check(ids);
        const auto boxes = ui->CallsOf("MsgBox");
        ASSERT_EQ(boxes.size(), 1u);
        // This title and the critical icon tell the error apart from the ordinary refusals, which
        // have no title and the information icon.
        EXPECT_EQ(boxes[0].title, "Validar estado de documento");
        EXPECT_EQ(boxes[0].icon, vbCritical);
        EXPECT_EQ(main->MustRefreshList(), 0);
        // The stamped row is still there with its state, so the text after the semicolon was not
        // run.
        EXPECT_EQ(Cfd(doc, "CFDStatusID"), "3");
    }
}

// The stamped CFD row is still there, so the selection check lets the id through; a refusal would
// show a box and leave the refresh flag at 0. The deleted document then gets no message, not even
// an error.
TEST_F(StatusCheck, DeletedRecordIsPassedOverQuietly) {
    const int32_t doc = StampedInvoice();
    Sql("UPDATE docDocument SET DeletedOn = '2026-01-05 10:00:00' WHERE DocumentID = " + std::to_string(doc));
    Check(std::to_string(doc));
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
    EXPECT_EQ(main->MustRefreshList(), -1);
}

TEST_F(StatusCheck, PaymentIsAskedWithItsOwnIdAndNoTotal) {
    // A stamped payment the authority knows (its printed total is 0), marked
    // cancelled in the host while the CFDI is valid.
    const std::string uuid = "7D1E2F30-2222-4B3C-8D4E-0123456789AB";
    // The host's amount is 500 while the CFDI registered below has a total of 0, so the amount
    // must not be taken for the total of the CFDI.
    Sql("INSERT INTO docFinancialOperation (OwnedBusinessEntityID, BusinessEntityID, DateOperation, Amount, RFC, "
        "CancelledOn, CancelledBy) VALUES (1, 2, datetime('now', 'localtime'), 500, 'XAXX010101000', "
        "'2026-01-05 10:00:00', 7)");
    // The insert does not hand back its id. The highest one is the right one because nothing else
    // writes to this database in between.
    const std::string fo = Str(engine->DataLayer()->ExecuteScalar("SELECT max(FinancialOperationID) FROM docFinancialOperation"));
    // This row is tied to the payment through FinancialOperationID and has no DocumentID, so a
    // lookup by document would miss it. The approval starts at 2 to make the later 0 visible.
    Sql("INSERT INTO docDocumentCFD (FinancialOperationID, CFDStatusID, CFDIFolioFiscal, CFDCancelApprovalStatusID) "
        "VALUES (" + fo + ", 3, '" + uuid + "', 2)");
    // The payment was inserted directly instead of being stamped, so the service has to be told
    // about its CFDI before it can report it as valid.
    sim::KnownCfdi payment;
    payment.uuid = uuid;
    payment.issuerRfc = CompanyRfc();
    payment.receiverRfc = "XAXX010101000";
    payment.total = "0";
    sim::RegisterKnownCfdi(sim->Sim(), payment);
    // Overrides the invoices' module from SetUp and must be set before the check, otherwise the id
    // would be looked up among the documents.
    main->ModuleID = 2;  // payments
    ui->QueueMsgBoxAnswer(vbYes);
    Check(fo);
    ASSERT_EQ(ui->CallsOf("MsgBox").size(), 1u) << (Boxes().empty() ? "" : Boxes()[0]);
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].title, "Atención");
    // Yes was answered, so the cancellation marks must be gone from the payment's own table and
    // the approval back at 0 in the CFD row found by the same key.
    const std::string criteria = "FinancialOperationID=" + fo;
    EXPECT_EQ(Str(engine->DLookup("CancelledOn", "docFinancialOperation", criteria)), "");
    EXPECT_EQ(Str(engine->DLookup("CancelledBy", "docFinancialOperation", criteria)), "");
    EXPECT_EQ(Str(engine->DLookup("CFDCancelApprovalStatusID", "docDocumentCFD", criteria)), "0");
}

TEST_F(StatusCheck, AnswerThatReportsNoStateChangesNothing) {
    // StatusId 0 is the service's own failure: no word on the CFDI, so neither
    // the question nor the valid state may follow from it.
    const int32_t doc = StampedInvoice();
    const std::string id = std::to_string(doc);
    // Document and approval both start out as cancelled or pending, so a check that took the
    // answer for "valid" would ask its question or overwrite the 2, and either would show.
    Sql("UPDATE docDocument SET CancelledOn = '2026-01-05 10:00:00', CancelledBy = 7 WHERE DocumentID = " + id);
    Sql("UPDATE docDocumentCFD SET CFDCancelApprovalStatusID = 2 WHERE DocumentID = " + id);
    sim->Sim().RegisterAction("CANCELAR_CONSULTAR_ESTADO", [](sim::ActionContext&) {
        sim::SimAnswer a;
        a.contentType = "application/xml; charset=utf-8";
        // The message is empty as well, so the check has to supply a text of its own, which names
        // the StatusId. With -1, as in the state table, the service's message is shown instead.
        a.body = sim::Simulator::ResponseXml(
            {{"StatusId", "0"}, {"StatusMessage", ""}, {"Cancellation_State", ""}, {"ResponseValue", ""}});
        return a;
    });
    Check(id);
    EXPECT_EQ(Boxes(), std::vector<std::string>{
                           "Validación Estado XML: El servicio no informó el estado del comprobante (StatusId 0)."});
    EXPECT_EQ(Doc(doc, "CancelledOn"), "2026-01-05 10:00:00");
    EXPECT_EQ(Cfd(doc, "CFDCancelApprovalStatusID"), "2");
}

TEST_F(StatusCheck, UuidWithAQuoteStaysText) {
    // A UUID the host stored with a quote in it: the service reports it
    // cancelled and the downloaded CFDI of exactly that UUID follows.
    // Another downloaded CFDI stands first in the table: a statement broken
    // open by the quote would mark it instead.
    Sql("INSERT INTO docDocumentCFDISAT (UUID, RFCEmisor, RFCReceptor, TipoComprobante, Total) "
        "VALUES ('0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D', 'EKU9003173C9', 'X', 'I', 1)");
    const int32_t doc = StampedInvoice();
    const std::string id = std::to_string(doc);
    // Begins with the UUID of the other downloaded CFDI. If the first quote ended the literal, the
    // condition would match that row, which the last expectation would reveal.
    const std::string uuid = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D' OR '1'='1";
    // The CFD row and the downloaded row must get the same new UUID, since the check finds the
    // second through the first. SqlQuote doubles the quotes, so they are stored as typed.
    Sql("UPDATE docDocumentCFD SET CFDIFolioFiscal = " + SqlQuote(uuid) + " WHERE DocumentID = " + id);
    Sql("UPDATE docDocumentCFDISAT SET UUID = " + SqlQuote(uuid) + " WHERE DocumentID = " + id);
    // The service knows the invoice by the UUID it was stamped with, so the new one is registered
    // with the RFC and total read from the host. The request and the consent below then bring it
    // to cancelled.
    sim::KnownCfdi known;
    known.uuid = uuid;
    known.issuerRfc = CompanyRfc();
    known.receiverRfc = Cfd(doc, "RFC");
    known.total = Doc(doc, "Total");
    sim::RegisterKnownCfdi(sim->Sim(), known);
    sim::RequestCancellationAsIssuer(sim->Sim(), uuid);
    ASSERT_TRUE(sim::AnswerAsReceiver(sim->Sim(), uuid, true));
    Check(id);
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    EXPECT_EQ(Cfd(doc, "CFDCancelledStatusID"), "3");
    EXPECT_EQ(Downloaded(uuid, "Status"), "Cancelado");
    // The other CFDI still has no status, so the update reached the one row whose UUID matches in
    // full.
    EXPECT_EQ(Downloaded("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "Status"), "");
}

// The host calls the check through ExecuteFunction with its name as text. An empty selection is
// enough to prove the name is connected, because the box comes from the check itself and no
// service is needed.
TEST_F(StatusCheck, HostRunsItByName) {
    main->AllIDs = "";
    EXPECT_FALSE(main->ExecuteFunction("ValidateStatusXML"));
    EXPECT_EQ(Boxes(), std::vector<std::string>{": Tiene que seleccionar un documento para consultar el estado"});
}

} // namespace
} // namespace fiscora::test
