// Accepting and rejecting the cancellation requests received, against the
// simulator's states, with the host rows and the result list checked.
#include "tests/requests/RequestsFixture.h"

#include "platform/runtime/Files.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace fiscora::test {
namespace {

enum class AtService { Pending, Accepted, Rejected, Unknown, Refused, Expired };

struct AnswerCase {
    const char* name;
    AtService state;
    bool accept;
    bool hostDocument;     // a host document carries the UUID
    const char* outcome;   // the result row's text
    bool answered;
};

constexpr const char* kAlreadyAnswered = "Ya se recibió una respuesta para la petición de cancelación del uuid";

class Answer : public Requests, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(Answer, HostRowsFollowOnlyAnAnswerTheServiceTook) {
    const AnswerCase& c = GetParam();
    const std::string uuid = "A1B2C3D4-0000-4000-8000-00000000000" + std::to_string(static_cast<int>(c.state));
    // The service's clock two hours ahead of the host's: an answer is dated as the service dates it.
    sim->Sim().SetClockOffset(std::chrono::hours(2));
    if (c.state != AtService::Unknown) Received(uuid);
    if (c.state == AtService::Accepted || c.state == AtService::Rejected) {
        ASSERT_TRUE(sim::AnswerAsReceiver(sim->Sim(), uuid, c.state == AtService::Accepted));
    }
    if (c.state == AtService::Expired) sim->Sim().SetClockOffset(std::chrono::hours(2 + 73));
    if (c.state == AtService::Refused) {
        sim::SimFault f;
        f.kind = sim::FaultKind::Refusal;
        f.statusId = -1;
        f.code = "305";
        f.text = "Servicio en mantenimiento";
        sim->Sim().SetFault("CANCELAR_RESPONDER_CANCELACION", f);
    }
    const std::string id = AddRequest(uuid);
    AddDownloaded(uuid);
    const int32_t doc = c.hostDocument ? AddHostDocument(uuid) : 0;
    auto before = Snapshot(uuid, doc);
    Settings().gMustRefreshList = false;
    main->AllIDs = id;

    EXPECT_FALSE(c.accept ? main->CancelacionAceptar() : main->CancelacionRechazar());

    const auto& w = frmStatusCancelUUID::Instance();
    EXPECT_EQ(w.Caption(), c.accept ? "Aceptar solicitud de cancelación" : "Rechazar solicitud de cancelación");
    EXPECT_EQ(w.CancelCaption(), "&Cerrar");
    ASSERT_EQ(ResultRows().size(), 1u);
    const ProgressRow& row = ResultRows()[0];
    EXPECT_EQ(row.key, uuid);
    EXPECT_EQ(row.subItem, c.outcome);
    EXPECT_EQ(row.image, c.answered ? frmStatusCancelUUID::kImageDone : frmStatusCancelUUID::kImageFailed);
    EXPECT_EQ(row.tag, std::string(c.answered ? "v " : "x ") + uuid + " (" + c.outcome + ")");
    EXPECT_EQ(w.State().value1, 1);
    EXPECT_EQ(main->MustRefreshList(), c.answered ? -1 : 0);

    auto after = Snapshot(uuid, doc);
    if (!c.answered) {
        EXPECT_EQ(after, before) << "a refused answer leaves the host rows as they were";
        return;
    }
    EXPECT_EQ(after["request.status"], c.accept ? "2" : "3");
    EXPECT_EQ(after["request.date"], Replace(sim::CancellationHeld(sim->Sim(), uuid).endedAt, "T", " "));
    if (!c.accept) {
        for (const char* k : {"sat.status", "sat.date", "doc.cancelledOn", "cfd.cancelled", "cfd.error"})
            EXPECT_EQ(after[k], before[k]) << k;
        EXPECT_EQ(sim::CancellationState(sim->Sim(), uuid), "rejected");
        return;
    }
    EXPECT_EQ(sim::CancellationState(sim->Sim(), uuid), "cancelled");
    EXPECT_EQ(after["sat.status"], "Cancelado");
    EXPECT_EQ(after["sat.date"], after["request.date"]);
    if (doc) {
        EXPECT_EQ(after["doc.cancelledOn"], after["request.date"]);
        EXPECT_EQ(after["doc.cancelledBy"], std::to_string(engine->UserId()));
        EXPECT_EQ(after["cfd.cancelled"], "3");
        EXPECT_EQ(after["cfd.error"], "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, Answer,
    ::testing::Values(
        AnswerCase{"PendingAccepted", AtService::Pending, true, true, "Aceptación exitosa", true},
        AnswerCase{"PendingAcceptedWithoutHostDocument", AtService::Pending, true, false, "Aceptación exitosa", true},
        AnswerCase{"PendingRejected", AtService::Pending, false, true, "Rechazo exitoso", true},
        // Answered before (1002): the answer the service holds is learnt and
        // recorded, and the row says it was given before.
        AnswerCase{"AlreadyAccepted", AtService::Accepted, true, true, "Ya se había aceptado", true},
        AnswerCase{"AlreadyRejected", AtService::Rejected, false, true, "Ya se había rechazado", true},
        AnswerCase{"UnknownUuidAccept", AtService::Unknown, true, true, "UUID No existe", false},
        AnswerCase{"UnknownUuidReject", AtService::Unknown, false, false, "UUID No existe", false},
        AnswerCase{"ServiceRefusesAccept", AtService::Refused, true, true, "305 - Servicio en mantenimiento", false},
        AnswerCase{"ServiceRefusesReject", AtService::Refused, false, true, "305 - Servicio en mantenimiento", false},
        AnswerCase{"AfterTheTimeLimitAccept", AtService::Expired, true, true, kAlreadyAnswered, false},
        AnswerCase{"AfterTheTimeLimitReject", AtService::Expired, false, true, kAlreadyAnswered, false}),
    [](const auto& info) { return std::string(info.param.name); });

// An answer the service recorded whose confirmation never came back (the
// answer lost on the way, the run ended): the next run hears 1002 ("Ya se
// recibió una respuesta..."), asks how the request stands and records the
// answer the service holds, also when the person now chose the other one.
TEST_F(Requests, AnAnswerTheServiceHoldsIsLearntByTheNextRun) {
    struct Row {
        const char* name;
        bool given;      // the answer whose confirmation was lost
        bool asked;      // the answer of the next run
        const char* text;
    };
    const std::vector<Row> rows = {
        {"accepted", true, true, "Ya se había aceptado"},
        {"rejected", false, false, "Ya se había rechazado"},
        {"accepted, then asked to reject", true, false, "Ya se había aceptado"},
        {"rejected, then asked to accept", false, true, "Ya se había rechazado"},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string uuid = "E1E2E3E4-0000-4000-8000-00000000000" + std::to_string(++n);
        Received(uuid);
        const std::string id = AddRequest(uuid);
        AddDownloaded(uuid);
        main->AllIDs = id;
        sim->Sim().SetClockOffset(std::chrono::hours(2));
        sim::SimFault lost;
        lost.kind = sim::FaultKind::LostAfterStamp;
        sim->Sim().SetFault("CANCELAR_RESPONDER_CANCELACION", lost);
        r.given ? main->CancelacionAceptar() : main->CancelacionRechazar();
        ASSERT_EQ(ResultRows().size(), 1u);
        EXPECT_EQ(ResultRows()[0].image, frmStatusCancelUUID::kImageFailed);
        EXPECT_EQ(Request(uuid, "ResponseStatusID"), "1");
        ASSERT_EQ(sim::CancellationState(sim->Sim(), uuid), r.given ? "cancelled" : "rejected");

        r.asked ? main->CancelacionAceptar() : main->CancelacionRechazar();
        ASSERT_EQ(ResultRows().size(), 1u);
        // Shown as done only when it is the answer asked for.
        EXPECT_EQ(ResultRows()[0].image,
                  r.given == r.asked ? frmStatusCancelUUID::kImageDone : frmStatusCancelUUID::kImageFailed);
        EXPECT_EQ(ResultRows()[0].subItem, r.text);
        EXPECT_EQ(Request(uuid, "ResponseStatusID"), r.given ? "2" : "3");
        // The date the service holds for the answer it took, not when the rerun learnt it.
        EXPECT_EQ(Request(uuid, "ResponseDateTime"), Replace(sim::CancellationHeld(sim->Sim(), uuid).endedAt, "T", " "));
        EXPECT_EQ(Sat(uuid, "Status"), r.given ? "Cancelado" : "");
        EXPECT_EQ(sim::CancellationState(sim->Sim(), uuid), r.given ? "cancelled" : "rejected");
    }
}

// A CFDI the company issued to itself, whose own cancellation request is in
// process, accepted as its receiver while the way drops the answer (the
// connection closes before any byte of it, after the service took it): the
// run sends the answer once and counts no acceptance it did not hear, and
// the next `status` or `requests` learns the acceptance from the service and
// records the host document as the service holds it, its approval included,
// so no `status` run after it repeats an error for it.
TEST_F(Requests, AnAcceptanceWhoseAnswerWasDroppedIsLearntWithoutADeadEnd) {
    enum class Next { Status, AcceptAgain, Refresh };
    bool first = true;
    for (const Next next : {Next::Status, Next::AcceptAgain, Next::Refresh}) {
        SCOPED_TRACE(static_cast<int>(next));
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        const std::string uuid = "C0C1C2C3-2222-4000-8000-000000000001";
        const int32_t doc = Id("A", "1003");
        const std::string where = " WHERE DocumentID = " + std::to_string(doc);
        EnsureCfdRow(doc);
        // The company is its own customer, and its request to cancel the CFDI awaits its own answer.
        Sql("UPDATE orgBusinessEntityMainInfo SET OfficialNumber = '" + std::string(kCompany) +
            "' WHERE BusinessEntityID = (SELECT BusinessEntityID FROM docDocument" + where + ")");
        Sql("UPDATE docDocumentCFD SET CFDStatusID = 3, CFDIFolioFiscal = " + SqlQuote(uuid) +
            ", CFDCancelledStatusID = 0, CFDCancelApprovalStatusID = 2, CFDCancelStatusError = NULL" + where);
        sim::KnownCfdi c;
        c.uuid = uuid;
        c.issuerRfc = kCompany;
        c.receiverRfc = kCompany;
        c.total = Doc(doc, "Total");
        c.needsAcceptance = 1;
        sim::RegisterKnownCfdi(sim->Sim(), c);
        sim::RequestCancellationAsIssuer(sim->Sim(), uuid);
        const std::string id = AddRequest(uuid);

        sim::SimFault dropped;
        dropped.kind = sim::FaultKind::Dropped;
        sim->Sim().SetFault("CANCELAR_RESPONDER_CANCELACION", dropped);
        main->AllIDs = id;
        main->CancelacionAceptar();
        // Sent once: its confirmation never came, so this run accepted nothing it heard of.
        EXPECT_EQ(AnswersSent(), 1);
        ASSERT_EQ(ResultRows().size(), 1u);
        EXPECT_EQ(ResultRows()[0].image, frmStatusCancelUUID::kImageFailed) << ResultRows()[0].subItem;
        EXPECT_EQ(Request(uuid, "ResponseStatusID"), "1");
        ASSERT_EQ(sim::CancellationState(sim->Sim(), uuid), "cancelled");

        ui->ClearCalls();
        if (next == Next::Status) {
            main->ActualizarEstatusCancelacion();
        } else if (next == Next::AcceptAgain) {
            main->AllIDs = id;
            main->CancelacionAceptar();
            ASSERT_EQ(ResultRows().size(), 1u);
            EXPECT_EQ(ResultRows()[0].subItem, "Ya se había aceptado");
        } else {
            main->CancelacionConsultarEstado(false);
        }
        // The host holds the cancellation as the service does.
        EXPECT_EQ(Cfd(doc, "CFDCancelledStatusID"), "3");
        EXPECT_EQ(Cfd(doc, "CFDCancelApprovalStatusID"), "3");
        EXPECT_FALSE(Doc(doc, "CancelledOn").empty());
        if (next != Next::Status) {
            EXPECT_EQ(Request(uuid, "ResponseStatusID"), "2");
        }
        // Nothing is left in process: `status` finds nothing to ask, twice.
        for (int run = 0; run < 2; ++run) {
            ui->ClearCalls();
            main->ActualizarEstatusCancelacion();
            EXPECT_EQ(Boxes(), std::vector<std::string>{"Actualizar estatus de cancelación: No hay ningún CFDI en Proceso"});
        }
    }
}

TEST_F(Requests, SecondOfThreeRefusedTheOthersStillAnswered) {
    const std::string a = "A1B2C3D4-1111-4000-8000-000000000001", b = "A1B2C3D4-1111-4000-8000-000000000002",
                      c = "A1B2C3D4-1111-4000-8000-000000000003";
    Received(a);
    Received(c);  // b is unknown at the service
    const std::string ids = AddRequest(a) + "," + AddRequest(b) + "," + AddRequest(c);
    Settings().gMustRefreshList = false;
    main->AllIDs = ids;
    EXPECT_FALSE(main->ExecuteFunction("CancelacionAceptar"));
    ASSERT_EQ(ResultRows().size(), 3u);
    EXPECT_EQ(ResultRows()[0].image, frmStatusCancelUUID::kImageDone);
    EXPECT_EQ(ResultRows()[1].image, frmStatusCancelUUID::kImageFailed);
    EXPECT_EQ(ResultRows()[2].image, frmStatusCancelUUID::kImageDone);
    EXPECT_EQ(frmStatusCancelUUID::Instance().State().value1, 3);
    EXPECT_EQ(frmStatusCancelUUID::Instance().State().max1, 3);
    EXPECT_EQ(Request(a, "ResponseStatusID"), "2");
    EXPECT_EQ(Request(b, "ResponseStatusID"), "1");
    EXPECT_EQ(Request(c, "ResponseStatusID"), "2");
    EXPECT_EQ(main->MustRefreshList(), -1);
}

TEST_F(Requests, AllAnswersFailingChangeNothing) {
    std::string ids;
    for (int i = 1; i <= 3; ++i) ids += (ids.empty() ? "" : ",") + AddRequest("B0000000-0000-4000-8000-00000000000" + std::to_string(i));
    Settings().gMustRefreshList = false;
    main->AllIDs = ids;
    EXPECT_FALSE(main->ExecuteFunction("CancelacionRechazar"));
    ASSERT_EQ(ResultRows().size(), 3u);
    for (const auto& r : ResultRows()) EXPECT_EQ(r.image, frmStatusCancelUUID::kImageFailed);
    EXPECT_EQ(RequestRows("ResponseStatusID = 1 AND ResponseDateTime IS NULL"), 3);
    EXPECT_EQ(main->MustRefreshList(), 0);
}

struct StopCase {
    const char* name;
    int answer;  // to "Está seguro de cancelar el proceso?"
    size_t rows;
};

class StopRequest : public Requests, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopRequest, AskedBeforeTheNextRequest) {
    const StopCase& c = GetParam();
    std::string ids;
    for (int i = 1; i <= 3; ++i) {
        const std::string uuid = "C0000000-0000-4000-8000-00000000000" + std::to_string(i);
        Received(uuid);
        ids += (ids.empty() ? "" : ",") + AddRequest(uuid);
    }
    ui->PressStopAtDoEvents(1);  // during the first request
    ui->QueueMsgBoxAnswer(c.answer);
    main->AllIDs = ids;
    main->CancelacionRechazar();
    EXPECT_EQ(ResultRows().size(), c.rows);
    EXPECT_EQ(RequestRows("ResponseStatusID = 3"), static_cast<long>(c.rows));
    EXPECT_EQ(frmStatusCancelUUID::Instance().CancelCaption(), "&Cerrar");
    const auto asked = ui->CallsOf("MsgBox");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, "Está seguro de cancelar el proceso?");
    EXPECT_EQ(asked[0].title, "Rechazar solicitud de cancelación");
}

INSTANTIATE_TEST_SUITE_P(Answers, StopRequest,
                         ::testing::Values(StopCase{"YesEndsTheRun", vbYes, 1}, StopCase{"NoGoesOn", vbNo, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Requests, SelectionChecksComeBeforeAnySql) {
    const std::string uuid = "D0000000-0000-4000-8000-000000000001";
    Received(uuid);
    AddRequest(uuid);
    const std::string version = main->SoftwareVersion();
    struct Case {
        std::string ids;
        bool accept;
        std::string box;
    };
    for (const Case& c : {Case{"", true, "Aceptar solicitud de cancelación: No hay ningún CFDI seleccionado"},
                          Case{"", false, "Rechazar solicitud de cancelación: No hay ningún CFDI seleccionado"},
                          Case{"1) OR (1=1", true,
                               "CancelacionAceptarRechazar: La lista de solicitudes no es válida: 1) OR (1=1"},
                          Case{"0 OR 1=1", false,
                               "CancelacionAceptarRechazar: La lista de solicitudes no es válida: 0 OR 1=1"}}) {
        ui->ClearCalls();
        main->AllIDs = c.ids;
        EXPECT_FALSE(c.accept ? main->CancelacionAceptar() : main->CancelacionRechazar());
        EXPECT_EQ(Boxes(), std::vector<std::string>{c.box}) << c.ids;
    }
    EXPECT_EQ(main->SoftwareVersion(), version) << "nothing is set up for a selection refused";
    EXPECT_FALSE(frmStatusCancelUUID::IsLoaded());
    EXPECT_EQ(AnswersSent(), 0);
    EXPECT_EQ(Request(uuid, "ResponseStatusID"), "1");
}

TEST_F(Requests, IdsMatchingNoRequestOnlySetUp) {
    main->SoftwareVersion("otra");
    main->AllIDs = "9999";
    EXPECT_FALSE(main->CancelacionAceptar());
    EXPECT_EQ(main->SoftwareVersion(), "QD" + engine->SoftwareVersion());
    EXPECT_FALSE(frmStatusCancelUUID::IsLoaded()) << "no window is shown";
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(AnswersSent(), 0);
}

TEST_F(Requests, UuidsReachSqlQuoted) {
    // A UUID that would widen the updates' WHERE if it were pasted in: the
    // first row is the one an unquoted statement would change.
    const std::string first = "E0000000-0000-4000-8000-000000000001", odd = "E0000000' OR 'a'='a";
    Received(first);
    Received(odd);
    AddRequest(first);
    AddDownloaded(first);
    const std::string id = AddRequest(odd);
    AddDownloaded(odd);
    main->AllIDs = id;
    main->CancelacionAceptar();
    ASSERT_EQ(ResultRows().size(), 1u);
    EXPECT_EQ(ResultRows()[0].subItem, "Aceptación exitosa");
    EXPECT_EQ(Request(odd, "ResponseStatusID"), "2");
    EXPECT_EQ(Sat(odd, "Status"), "Cancelado");
    EXPECT_EQ(Request(first, "ResponseStatusID"), "1");
    EXPECT_EQ(Sat(first, "Status"), "");
}

TEST_F(Requests, ARequestTwiceInTheSelectionEndsTheRun) {
    // Two host documents carry the same UUID (a host database that holds a
    // UUID twice keeps working without the rule against it): the second
    // answer document would share the first one's key.
    Sql("DROP INDEX uxDocumentCFDFolioFiscal");
    const std::string uuid = "F0000000-0000-4000-8000-000000000001";
    Received(uuid);
    const std::string id = AddRequest(uuid);
    AddHostDocument(uuid);
    const int32_t other = Id("A", "1001");
    EnsureCfdRow(other);
    Sql("UPDATE docDocumentCFD SET CFDIFolioFiscal = " + SqlQuote(uuid) + " WHERE DocumentID = " + std::to_string(other));
    Settings().gMustRefreshList = false;
    main->AllIDs = id;
    EXPECT_FALSE(main->CancelacionAceptar());
    ASSERT_EQ(ResultRows().size(), 1u) << "the first answer stays shown";
    const auto boxes = ui->CallsOf("MsgBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "CancelacionAceptarRechazar");
    EXPECT_EQ(main->MustRefreshList(), 0);
    EXPECT_EQ(frmStatusCancelUUID::Instance().CancelCaption(), "&Cerrar") << "the window can be closed";
}

// The activity log of an answer: the exchanges are there, the secrets are not.
TEST_F(Requests, ActivityLogHoldsNoTokenNorPassword) {
    // A component folder of this test's own, so its log is this run's.
    const fs::path component = temp->path() / "component";
    UseOwnComponentCopy(component);
    engine->SaveDefaultValue("CFDILogActivated", Variant(int32_t{2}));

    const std::string uuid = "AB000000-0000-4000-8000-000000000001";
    Received(uuid);
    main->AllIDs = AddRequest(uuid);
    main->CancelacionAceptar();
    ASSERT_EQ(ResultRows().size(), 1u);
    ASSERT_EQ(ResultRows()[0].image, frmStatusCancelUUID::kImageDone) << ResultRows()[0].subItem;

    const std::string log = ReadFileBytes(component / "LogCFDI2.txt");
    EXPECT_NE(log.find("WSCancelacionAceptarRechazarSolicitud: response="), std::string::npos);
    std::string password = ReadFileBytes(TestDataDir() / "csd" / "EKU9003173C9.password");
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
    const std::string token = engine->VentaroDLL_Token();
    ASSERT_FALSE(token.empty());
    ASSERT_FALSE(password.empty());
    EXPECT_EQ(log.find(token), std::string::npos) << "the service token";
    EXPECT_EQ(log.find(password), std::string::npos) << "the key's password";
    EXPECT_EQ(log.find(sim::kSimKeyContainerPassword), std::string::npos) << "the key container's password";
}

} // namespace
} // namespace fiscora::test
