// The refresh of the received requests from the service's pending list.
#include "tests/requests/RequestsFixture.h"

namespace fiscora::test {
namespace {

// Drives the refresh of received cancellation requests against a simulated service and compares
// the host's table with what the service lists and holds. The parameterized test builds both sides
// from one table row, runs the refresh by its function name, then checks the message box, the
// statuses and the dates. Order matters in that setup: host rows and their answers come first,
// then the clock moves, then the listed requests arrive. The tests after the table cover repeated
// refreshes, answering a refreshed request, a listed entry that is no UUID, and a failing list
// call.
constexpr const char* kA = "A0000000-0000-4000-8000-00000000000A";
constexpr const char* kB = "B0000000-0000-4000-8000-00000000000B";
constexpr const char* kC = "C0000000-0000-4000-8000-00000000000C";
constexpr const char* kD = "D0000000-0000-4000-8000-00000000000D";
constexpr const char* kE = "E0000000-0000-4000-8000-00000000000E";
// Old enough to differ from a date the refresh writes, so a kept date and a rewritten one can be
// told apart.
constexpr const char* kEarlier = "2024-05-01 10:00:00";

// What the service holds for a request the host has and it does not list.
enum class Held {
    Unknown,  // a CFDI the service does not know: it says nothing of it
    NoAnswer, // withdrawn without an answer of the company
    Accepted,
    Rejected,
    Lapsed,   // cancelled by the service when the company's 72 hours ran out
};

// With the defaults, {kA, 1} is a pending row of company 1 whose request was withdrawn unanswered,
// so a refresh that does not list it turns it into 5.
struct HostRow {
    const char* uuid;
    int status;
    int owned = 1;
    Held held = Held::NoAnswer;
};

struct RefreshCase {
    // Becomes the test's name suffix, so it must be unique and hold only characters GoogleTest
    // accepts in a name.
    const char* name;
    std::vector<HostRow> host;            // rows before the refresh (answered ones dated kEarlier)
    std::vector<const char*> listed;      // pending at the service for the company
    // Must name all rows left in the table, unchanged ones too, because the row count is compared
    // with this map's size.
    std::map<std::string, int> expected;  // status by UUID afterwards
    // The text after the "Consultar Estado: " prefix, compared whole, line breaks and singular or
    // plural wording included.
    const char* message;
};

class Refresh : public Requests, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(Refresh, TableFollowsTheServicesList) {
    const RefreshCase& c = GetParam();
    // The service's clock two hours ahead of the host's: an answer is dated as the service dates it.
    sim->Sim().SetClockOffset(std::chrono::hours(2));
    for (const auto& r : c.host) {
        AddRequest(r.uuid, r.status, r.owned);
        // Only answered rows get the old date; a pending one (status 1) has no answer to date.
        if (r.status != 1) Sql("UPDATE orgCFDIToConfirmCancellation SET ResponseDateTime = '" + std::string(kEarlier) +
                               "' WHERE UUID = " + SqlQuote(r.uuid));
        // Skipped before the service is told of the UUID, so its status query finds no such
        // document.
        if (r.held == Held::Unknown) continue;
        AddDownloaded(r.uuid);
        Received(r.uuid, r.held != Held::NoAnswer);
        // A lapsed request is left open here, since it is the later clock change that ends it.
        if (r.held == Held::Accepted || r.held == Held::Rejected)
            sim::AnswerAsReceiver(sim->Sim(), r.uuid, r.held == Held::Accepted);
    }
    // The service's clock past the company's 72 hours.
    for (const auto& r : c.host)
        if (r.held == Held::Lapsed) sim->Sim().SetClockOffset(std::chrono::hours(80));
    // Comes after the host rows are set up: a UUID in both lists, such as kA in SameListNoChanges,
    // was withdrawn above and has to become pending again. Coming after the clock change also
    // keeps these requests from ageing past their 72 hours.
    for (const char* uuid : c.listed) Received(uuid);
    // Cleared first, so the -1 read below can only come from this refresh.
    Settings().gMustRefreshList = false;

    // False is expected on a successful refresh as well, so the outcome is read from the box and
    // the rows.
    EXPECT_FALSE(main->ExecuteFunction("CancelacionConsultarEstado"));

    EXPECT_EQ(Boxes(), std::vector<std::string>{std::string("Consultar Estado: ") + c.message});
    EXPECT_EQ(main->MustRefreshList(), -1);
    EXPECT_EQ(RequestRows(), static_cast<long>(c.expected.size()));
    for (const auto& [uuid, status] : c.expected) {
        EXPECT_EQ(RequestRows("UUID = " + SqlQuote(uuid)), 1) << uuid;
        EXPECT_EQ(Request(uuid, "ResponseStatusID"), std::to_string(status)) << uuid;
        // 0 stands for a request the host had no row for; no case uses it as a real status.
        int before = 0;
        for (const auto& r : c.host)
            if (r.uuid == uuid) before = r.status;
        const std::string date = Request(uuid, "ResponseDateTime");
        Held held = Held::Unknown;
        for (const auto& r : c.host)
            if (r.uuid == uuid) held = r.held;
        // Tested before the status branches, because a lapsed request ends at 5 like a withdrawn
        // one and would otherwise only have its date's length and change checked.
        if (held == Held::Lapsed) {
            EXPECT_EQ(date, Replace(sim::CancellationHeld(sim->Sim(), uuid).endedAt, "T", " "))
                << uuid << " gets the service's date of its cancellation";
        } else if (status != before && before != 0 && (status == 2 || status == 3)) {
            // In the first case kE goes from 3 to 2, so the date of the acceptance must replace
            // kEarlier.
            EXPECT_EQ(date, Replace(sim::CancellationHeld(sim->Sim(), uuid).endedAt, "T", " "))
                << uuid << " gets the service's date of the answer";
        } else if (status != before && before != 0 && status != 1) {
            // Reached by a move to 5 without an answer, where there is no service date to compare
            // with; 19 is the length of a date written like kEarlier.
            EXPECT_EQ(date.size(), 19u) << uuid << " gets the date of its change";
            EXPECT_NE(date, kEarlier) << uuid;
        } else if (before != 0 && before != 1) {
            // Covers unchanged answered rows and also those listed again: kA going from 5 to 1
            // fails both branches above because its new status is 1, and it must still carry
            // kEarlier.
            EXPECT_EQ(date, kEarlier) << uuid << " keeps its date";
        }
        // Rows the refresh itself inserted, such as kC and kD in OneGoneTwoNew, must carry the
        // company, a creation date and the current user.
        if (before == 0) {
            EXPECT_EQ(Request(uuid, "OwnedBusinessEntityID"), "1");
            EXPECT_EQ(Request(uuid, "CreatedOn").size(), 19u);
            EXPECT_EQ(Request(uuid, "CreatedBy"), std::to_string(engine->UserId()));
        }
    }
}

// The message counts changed rows, not rows looked at. In the first case kA goes 1 to 5, kD 1 to 2
// and kE 3 to 2, which makes 3, while kB and kC keep their status and are not counted. In the last
// case the row belongs to company 7, yet it is updated in place and no second row appears.
INSTANTIATE_TEST_SUITE_P(
    Lists, Refresh,
    ::testing::Values(
        RefreshCase{"NothingListedRecordsTheAnswersTheServiceHolds",
                    {{kA, 1}, {kB, 3, 1, Held::Rejected}, {kC, 2}, {kD, 1, 1, Held::Accepted},
                     {kE, 3, 1, Held::Accepted}},
                    {},
                    {{kA, 5}, {kB, 3}, {kC, 2}, {kD, 2}, {kE, 2}},
                    "Resultado:\r\n\r\n  3 documentos actualizados\r\n"},
        // A rejection the host recorded stays (with its date) when the
        // service lists no request and holds no answer of the company: only
        // a request still pending is no longer pending.
        RefreshCase{"ARecordedRejectionStaysWhenTheServiceHoldsNoRequest",
                    {{kA, 3, 1, Held::NoAnswer}, {kB, 1, 1, Held::NoAnswer}},
                    {},
                    {{kA, 3}, {kB, 5}},
                    "Resultado:\r\n\r\n  1 documento actualizado\r\n"},
        RefreshCase{"ARejectionTheServiceHoldsIsRecordedOnItsDate",
                    {{kA, 1, 1, Held::Rejected}},
                    {},
                    {{kA, 3}},
                    "Resultado:\r\n\r\n  1 documento actualizado\r\n"},
        RefreshCase{"ARequestTheServiceEndedBy72HoursIsDatedByTheService",
                    {{kA, 1, 1, Held::Lapsed}},
                    {},
                    {{kA, 5}},
                    "Resultado:\r\n\r\n  1 documento actualizado\r\n"},
        RefreshCase{"WhatTheServiceSaysNothingOfStays",
                    {{kA, 1, 1, Held::Unknown}, {kB, 3, 1, Held::Unknown}},
                    {},
                    {{kA, 1}, {kB, 3}},
                    "Resultado:\r\n\r\n  2 solicitudes sin respuesta del servicio, se conservan como estaban:\r\n"
                    "    A0000000-0000-4000-8000-00000000000A: La solicitud de cancelación espera la respuesta del "
                    "servicio (la consulta de estado no dice dónde está la solicitud (StatusId -1, 'N - 602: "
                    "Comprobante no encontrado.'))\r\n"
                    "    B0000000-0000-4000-8000-00000000000B: La solicitud de cancelación espera la respuesta del "
                    "servicio (la consulta de estado no dice dónde está la solicitud (StatusId -1, 'N - 602: "
                    "Comprobante no encontrado.'))\r\n"},
        RefreshCase{"SameListNoChanges", {{kA, 1}, {kB, 1}}, {kA, kB}, {{kA, 1}, {kB, 1}}, "No hubo cambios"},
        RefreshCase{"OneGoneTwoNew",
                    {{kA, 1}, {kB, 1}},
                    {kA, kC, kD},
                    {{kA, 1}, {kB, 5}, {kC, 1}, {kD, 1}},
                    "Resultado:\r\n\r\n  1 documento actualizado\r\n  2 nuevos documentos\r\n"},
        RefreshCase{"ListedAgainGoesBackToPending",
                    {{kA, 5}, {kB, 3}, {kC, 2}},
                    {kA, kB, kC},
                    {{kA, 1}, {kB, 1}, {kC, 1}},
                    "Resultado:\r\n\r\n  3 documentos actualizados\r\n"},
        RefreshCase{"OneNew", {}, {kA}, {{kA, 1}}, "Resultado:\r\n\r\n  1 nuevo documento\r\n"},
        RefreshCase{"HeldUnderAnotherCompanyIsNotAddedAgain",
                    {{kA, 5, 7}},
                    {kA},
                    {{kA, 1}},
                    "Resultado:\r\n\r\n  1 documento actualizado\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Requests, RefreshingTwiceAddsNoDuplicate) {
    Received(kA);
    Received(kB);
    main->CancelacionConsultarEstado(false);
    // The second run finds both requests already stored and must match them by UUID instead of
    // inserting them again.
    main->CancelacionConsultarEstado(false);
    EXPECT_EQ(RequestRows(), 2);
    EXPECT_TRUE(Boxes().empty()) << "no box without the message switch";
    ui->ClearCalls();
    EXPECT_FALSE(main->ExecuteFunction("CancelacionConsultarEstadoSinMsg"));
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(RequestRows(), 2);
}

TEST_F(Requests, RefreshedRequestIsAnsweredByItsId) {
    Received(kA);
    main->CancelacionConsultarEstado(false);
    // The answer is given by the host's row ID, which exists only once the refresh has inserted
    // the row.
    main->AllIDs = Str(engine->DLookup("ID", "orgCFDIToConfirmCancellation", "UUID=" + SqlQuote(kA)));
    main->CancelacionAceptar();
    ASSERT_EQ(ResultRows().size(), 1u);
    EXPECT_EQ(ResultRows()[0].subItem, "Aceptación exitosa");
    EXPECT_EQ(Request(kA, "ResponseStatusID"), "2");
    // Accepted rows are left alone by the next refresh.
    main->CancelacionConsultarEstado(false);
    EXPECT_EQ(Request(kA, "ResponseStatusID"), "2");
}

// An entry of the service's list that is no UUID (words, SQL, a token) is
// no supplier's request: nothing of it is stored, nothing else matches it,
// and its line names it.
TEST_F(Requests, ListedEntryThatIsNoUuidIsNamedNeverStored) {
    // Status 5 makes a wrong match visible: if the quote in the entry below ended the SQL literal,
    // its OR would be true for this row too and could set it back to pending.
    AddRequest(kA, 5);
    const std::string odd = "Z' OR 'a'='a";
    Received(odd);
    main->CancelacionConsultarEstado(false);
    EXPECT_EQ(RequestRows("UUID = " + SqlQuote(odd)), 0);
    EXPECT_EQ(Request(kA, "ResponseStatusID"), "5") << "no other row matched";
    EXPECT_NE(main->ErrorDescription.find("no es un UUID, no se guard\xC3\xB3: 'Z' OR 'a'='a'"), std::string::npos)
        << main->ErrorDescription;
}

TEST_F(Requests, FailedListWritesNothing) {
    AddRequest(kA, 1);
    sim::SimFault f;
    f.kind = sim::FaultKind::ErrorText;
    f.text = "caido";
    // Enough for the two refreshes below, one with the message box and one without.
    f.count = 2;
    sim->Sim().SetFault("CANCELAR_OBTENER_PENDIENTES", f);
    Settings().gMustRefreshList = false;
    EXPECT_FALSE(main->CancelacionConsultarEstado(true));
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Consultar Estado: Hubo un error al llamar el servicio"});
    ui->ClearCalls();
    main->CancelacionConsultarEstado(false);
    EXPECT_TRUE(Boxes().empty());
    // A failed call must not be taken for an empty list, so the pending row stays pending.
    EXPECT_EQ(Request(kA, "ResponseStatusID"), "1");
    // The flag cleared above stays 0, since nothing changed that the list would have to show.
    EXPECT_EQ(main->MustRefreshList(), 0);
}

} // namespace
} // namespace fiscora::test
