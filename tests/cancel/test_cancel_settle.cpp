// How long a cancellation request that left may still be acting at the
// service: the host's bound, the date a mark keeps of its request, and a
// run that fails before it sends anything over a document whose earlier
// request is marked.
#include "tests/cancel/CancelFixture.h"
#include "tests/support/ZoneForTest.h"

#include "core/cancel/CancellationSteps.h"
#include "host/HostCancelMarkTable.h"
#include "platform/runtime/CalendarTm.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/ServiceDates.h"

#include <ctime>

namespace fiscora::test {
namespace {

class RequestSettle : public CancelTest {};

// The bound is the setting within its range (a fraction counts as the next
// whole second, more than seven days as seven days), its default where it
// is unset or no number of seconds above 0, and never less than the time-out
// of the request itself (as the engine reads "ServiceTimeout"). A setting
// not taken as written (rounded up, raised to the time-out, clamped or
// replaced) is named in the note the settling line carries, with what is
// taken instead.
TEST_F(RequestSettle, TheBoundIsTheSettingWithinItsRangeNeverBelowTheRequestsTimeOut) {
    struct Row {
        const char* settle;   // nullptr: unset
        const char* timeout;  // nullptr: unset
        long seconds;
        const char* says;     // what the note says besides the setting (nullptr: no note)
    };
    const long week = cancel::kMostSettleSeconds;
    const char* kWeek = "se toman 604800";
    const Row rows[] = {
        {nullptr, nullptr, 3600, nullptr},
        {"600", nullptr, 600, nullptr},
        {"60", nullptr, 180, "(ServiceTimeout por omisión): se toman 180"},
        {"60", "300", 300, "(ServiceTimeout '300'): se toman 300"},
        {"2", "30", 30, "(ServiceTimeout '30'): se toman 30"},
        {"7200", "5", 7200, nullptr},
        {"60", "0.5", 180, "(ServiceTimeout por omisión): se toman 180"},
        {"60", "9000", 180, "(ServiceTimeout por omisión): se toman 180"},
        {"200.25", "5", 201, "no es un número entero de segundos: se toman 201"},
        {"3600.0000001", nullptr, 3601, "no es un número entero de segundos: se toman 3601"},
        {"0.5", "1", 1, "no es un número entero de segundos: se toman 1"},
        {"0.5", "2.5", 3, "(ServiceTimeout '2.5'): se toman 3"},
        {"604800", "5", week, nullptr},
        {"604801", "5", week, kWeek},
        {"1e17", "5", week, kWeek},
        {"9.9e18", "5", week, kWeek},
        {"1e30", "5", week, kWeek},
        {"abc", nullptr, 3600, "se toman 3600"},
        {"-5", nullptr, 3600, "se toman 3600"},
        {"0", "5", 3600, "se toman 3600"},
        {"nan", "5", 3600, "se toman 3600"},
        {"inf", "5", 3600, "se toman 3600"},
    };
    auto engine = host->Engine();
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.settle ? r.settle : "unset") + " / " + (r.timeout ? r.timeout : "unset"));
        host->Run("DELETE FROM engDefaultValue WHERE DefaultKey IN ('CancelRequestSettleTime', 'ServiceTimeout');");
        if (r.settle) engine->SaveDefaultValue(cancel::kSettleSetting, Variant(std::string(r.settle)));
        if (r.timeout) engine->SaveDefaultValue("ServiceTimeout", Variant(std::string(r.timeout)));
        const cancel::SettleBound bound = cancel::RequestSettleBound(*engine);
        EXPECT_EQ(bound.seconds, r.seconds);
        EXPECT_EQ(!bound.note.empty(), r.says != nullptr) << bound.note;
        if (r.says) {
            EXPECT_NE(bound.note.find(std::string("CancelRequestSettleTime '") + r.settle + "'"), std::string::npos)
                << bound.note;
            EXPECT_NE(bound.note.find(r.says), std::string::npos) << bound.note;
        }
        // The line names the setting and dates the bound's end within it.
        const int64_t now = cancel::MomentNow();
        const std::string words = cancel::NotShownYetWords(*engine, cancel::RequestDeparture{now}, now, now);
        EXPECT_NE(words.find("a partir del " + cancel::MomentWords(now + r.seconds)), std::string::npos) << words;
        if (r.says) {
            EXPECT_NE(words.find(bound.note), std::string::npos) << words;
        }
    }
    host->Run("DELETE FROM engDefaultValue WHERE DefaultKey IN ('CancelRequestSettleTime', 'ServiceTimeout');");
}

int64_t UtcMoment(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm = CalendarTm(y, mo, d, h, mi, s);
    return static_cast<int64_t>(timegm(&tm));
}

// The mark dates its request with the local time and the zone's offset at
// it, and this machine's clock keeps the mark for the bound: a request that
// left at 01:59:45 on the night the zone springs forward (Tijuana,
// 2027-03-14) may still be acting 20 s later, at 03:00:05, and for the whole
// hour after it left. A mark an earlier build kept in its text alone, with
// or without the offset, is moved into its fields naming the same moment.
TEST_F(RequestSettle, TheBoundCountsOnTheClockWhateverTheZoneAndItsDaylightSaving) {
    auto engine = host->Engine();
    ForgetServiceDates();
    const ZoneForTest zone("America/Tijuana");
    const int64_t left = UtcMoment(2027, 3, 14, 9, 59, 45); // 01:59:45 PST
    const int64_t later = left + 30 * 86400;
    const std::string mark = cancel::RequestOutText("02", "", cancel::RequestDeparture{left});
    EXPECT_NE(mark.find("salió hacia el servicio el 2027-03-14 01:59:45 -08:00"), std::string::npos) << mark;
    cancel::RequestDeparture departure = cancel::MarkFromEarlierText(mark, later).departure;
    EXPECT_EQ(departure.at, left);
    // The service's clock, here on time, agrees to end it.
    departure.service = left;
    departure.offsetKnown = true;
    for (const int64_t after : {20, 3599})
        EXPECT_TRUE(cancel::RequestMayStillAct(*engine, departure, left + 3600, left + after)) << after;
    EXPECT_FALSE(cancel::RequestMayStillAct(*engine, departure, left + 3600, left + 3600));
    // One zone in the whole sentence: this machine's, with its offset.
    const std::string words = cancel::NotShownYetWords(*engine, departure, left + 20, left + 20);
    EXPECT_NE(words.find("a partir del 2027-03-14 03:59:45 -07:00"), std::string::npos) << words;
    EXPECT_EQ(words.find("+00:00"), std::string::npos) << words;

    // Written before marks carried the offset: read on the local clock.
    EXPECT_EQ(cancel::MarkFromEarlierText(std::string(cancel::kAwaitsServiceText) +
                                              ": la solicitud (motivo 02) salió hacia el servicio el 2027-03-14 "
                                              "01:59:45 y no se conoce su respuesta",
                                          later)
                  .departure.at,
              left);
    // The hour the zone falls back through twice: the offset tells which.
    const int64_t first = UtcMoment(2027, 11, 7, 8, 30, 0); // 01:30 PDT
    const std::string again = cancel::RequestOutText("02", "", cancel::RequestDeparture{first + 3600});
    EXPECT_NE(again.find("2027-11-07 01:30:00 -08:00"), std::string::npos) << again;
    EXPECT_EQ(cancel::MarkFromEarlierText(cancel::RequestOutText("02", "", cancel::RequestDeparture{first}), later + 10000000)
                  .departure.at,
              first);
    EXPECT_EQ(cancel::MarkFromEarlierText(again, later + 10000000).departure.at, first + 3600);
    {
        const ZoneForTest elsewhere("Asia/Tokyo");
        EXPECT_EQ(cancel::MarkFromEarlierText(mark, later).departure.at, left);
    }
}

// Workstations share the host's database with clocks hours apart, and a
// service's clock may be off for a run: "no request" is final only when the
// service's clock says the bound passed since its moment of the request, by
// a date this run counts on (within a day of this machine's clock, agreeing
// with the run's other answers), and this machine's clock agrees, the offset
// between the two what it was when the count began. The bound is the larger
// of the one the request left with and today's. A mark the service never
// dates so it counts ends two bounds after this workstation first saw it.
TEST_F(RequestSettle, AMarkEndsOnlyWhenTheClocksAgree) {
    auto engine = host->Engine();
    const int64_t left = cancel::MomentNow() - 6 * 3600;
    const int64_t service = left + 1;
    constexpr int64_t kHour = 3600;
    constexpr int64_t kYear = 366 * 24 * kHour;
    struct Row {
        const char* name;
        int64_t at, service; // the mark's moments (0: none)
        int64_t now;         // this machine's clock
        int64_t serviceNow;  // the answer's date (0: none)
        bool mayStillAct;
        const char* says;    // what the line or the end says
        int64_t offset = 0;  // the offset the count began with
        bool offsetKnown = true;
        int64_t firstSeen = 0;
        std::vector<int64_t> runHeard = {}; // the run's other answers' dates, heard now
        long bound = 0;                     // the bound the request left with
    };
    const Row rows[] = {
        {"both clocks within the bound", left, service, left + 20, service + 20, true,
         "por la hora de este equipo"},
        {"both past the bound, the offset unchanged", left, service, left + kHour + 1, service + kHour, false,
         "y la hora de este equipo concuerda"},
        {"a clock two hours ahead, the service past the bound", left, service, left + 2 * kHour + 5,
         service + kHour, true, "pasó de +00:00:00 a -01:00:04"},
        {"a clock two hours behind, the service past the bound", left, service, left - 2 * kHour + 5,
         service + kHour, true, "pasó de +00:00:00 a +02:59:56"},
        {"the service 23 hours behind when the count began, right now", left, service - 23 * kHour,
         left + 3 * kHour, service + 3 * kHour, true, "pasó de -23:00:00 a +00:00:01", -23 * kHour},
        {"the service 23 hours behind all along", left, service - 23 * kHour, left + 3 * kHour,
         service - 20 * kHour, false, "pasa del plazo", -23 * kHour},
        {"this clock within the bound keeps it", left, service, left + kHour - 1, service + kHour, true, ""},
        {"the service within the bound keeps it", left, service, left + kHour + 5, service + kHour - 1, true,
         "por la hora de este equipo"},
        {"a mark that kept no offset", left, service, left + 5 * kHour, service + 5 * kHour, true,
         "no guarda la diferencia", 0, false},
        {"an answer without a date", left, service, left + 5 * kHour, 0, true, "no trae la hora del servicio"},
        {"a mark the service never dated", left, 0, left + 5 * kHour, service + 5 * kHour, true,
         "no ha dado una hora"},
        {"no mark", 0, 0, left + 5 * kHour, service + 5 * kHour, false, ""},
        {"a service date fifty years ahead", left, service, left + 5 * kHour, service + 50 * kYear, true,
         "dista más de un día"},
        {"an answer jumping ahead of the run's others", left + 5 * kHour, service + 5 * kHour,
         left + 7 * kHour + 5, service + 7 * kHour + 5, true, "no concuerda con las demás respuestas", 0, true, 0,
         {cancel::MomentNow() - 2 * kHour, cancel::MomentNow() - 2 * kHour}},
        {"answers that agree", left, service, left + 5 * kHour, service + 5 * kHour, false, "pasa del plazo", 0,
         true, 0, {service + 5 * kHour, service + 5 * kHour}},
        {"the bound lowered since the request left", left, service, left + 200, service + 200, true,
         "mayor que el de hoy", 0, true, 0, {}, 3600},
        {"the bound lowered, the request's own past", left, service, left + kHour + 1, service + kHour, false,
         "pasa del plazo de 3600 s", 0, true, 0, {}, 3600},
        {"undated by the service, two bounds after its first sight", left, 0, left + 5 * kHour, 0, false,
         "pasaron dos plazos", 0, false, left + 3 * kHour - 1},
        {"undated by the service, within two bounds of its first sight", left, 0, left + 5 * kHour, 0, true,
         "a partir del", 0, false, left + 3 * kHour + 1},
        {"undated, its first sight ahead of this clock", left, 0, left + 5 * kHour, 0, true,
         "cuando el servicio dé una hora", 0, false, left + 6 * kHour},
    };
    engine->SaveDefaultValue(cancel::kSettleSetting, Variant(std::string("30")));
    engine->SaveDefaultValue("ServiceTimeout", Variant(std::string("5")));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Today's bound: an hour, but where a row says the request left with
        // more than today's setting.
        engine->SaveDefaultValue(cancel::kSettleSetting, Variant(std::string(r.bound ? "30" : "3600")));
        ForgetServiceDates();
        for (const int64_t heard : r.runHeard) NoteServiceDate(heard);
        if (!r.runHeard.empty()) NoteServiceDate(r.serviceNow);
        cancel::RequestDeparture departure{r.at};
        departure.service = r.service;
        departure.offset = r.offset;
        departure.offsetKnown = r.offsetKnown && r.service != 0;
        departure.firstSeen = r.firstSeen;
        departure.bound = r.bound;
        const cancel::SettleVerdict verdict = cancel::JudgeRequestSettled(*engine, departure, r.serviceNow, r.now);
        EXPECT_EQ(verdict.mayStillAct, r.mayStillAct) << verdict.untrusted << verdict.ended;
        if (r.mayStillAct) {
            const std::string words = cancel::NotShownYetWords(*engine, departure, r.serviceNow, r.now);
            EXPECT_NE(words.find(r.says), std::string::npos) << words;
            // One sentence: no moment of the service's clock, no clause after a semicolon.
            EXPECT_EQ(words.find("; "), std::string::npos) << words;
        } else if (r.at != 0) {
            EXPECT_NE(verdict.ended.find(r.says), std::string::npos) << verdict.ended;
        }
    }
    host->Run("DELETE FROM engDefaultValue WHERE DefaultKey IN ('CancelRequestSettleTime', 'ServiceTimeout');");
    ForgetServiceDates();
}

// The mark's moments, reason and replacement live in fields of their own:
// a text that quotes the service's date words (a lost answer's, a status
// answer's) never re-dates the request, and a mark an earlier build kept in
// its text alone is moved into its fields once, its departure only where
// that build wrote it, its service moment left for the first answer this
// host counts on.
TEST_F(RequestSettle, AMarkKeepsWhenItsRequestLeftInItsOwnFields) {
    auto engine = host->Engine();
    int32_t id = 940;
    const int64_t now = cancel::MomentNow();
    const std::string replacement = "0E0E0E0E-0000-4000-8000-0000000003AB";
    {
        auto d = StampedInvoice(++id);
        std::string why;
        ASSERT_TRUE(cancel::RecordMarkOut(*engine, id, 0, d->RespuestaCFDIFolioFiscal,
                                          cancel::RequestOutText("01", replacement, cancel::RequestDeparture{now - 30}),
                                          "01", replacement, now - 30, why))
            << why;
        // A lost answer's text that quotes date words, as the row keeps it.
        const std::string quoting = std::string(cancel::kAwaitsServiceText) +
                                    ": ERROR: salió hacia el servicio el 1990-01-01 00:00:00 +00:00 (por la hora del "
                                    "servicio, desde el 1990-01-01 00:00:00 +00:00); se cuenta como enviada el "
                                    "1990-01-01 00:00:00 +00:00";
        ASSERT_TRUE(cancel::WriteCancelText(*engine, id, 0, d->RespuestaCFDIFolioFiscal, quoting, nullptr, why)) << why;
        const cancel::CancelMark mark = cancel::ReadCancelMark(*engine, id, 0, d->RespuestaCFDIFolioFiscal);
        ASSERT_TRUE(mark.present);
        EXPECT_EQ(mark.departure.at, now - 30);
        EXPECT_EQ(mark.departure.service, 0);
        EXPECT_EQ(mark.reason, "01");
        EXPECT_EQ(mark.replacement, replacement);
        EXPECT_FALSE(mark.migrated);
        EXPECT_TRUE(cancel::RequestMayStillAct(*engine, mark.departure, now - 1990, now));
    }
    struct Earlier {
        const char* name;
        std::string text;
        int64_t at;
        cancel::RequestDeparture::Basis basis;
        const char* reason;
    };
    const std::string lead = std::string(cancel::kAwaitsServiceText) + ": ";
    const Earlier earlier[] = {
        {"as it left", cancel::RequestOutText("02", "", cancel::RequestDeparture{now - 90}), now - 90,
         cancel::RequestDeparture::Basis::Left, "02"},
        {"dated by the service 50 years ahead",
         cancel::RequestOutText("03", "", cancel::RequestDeparture{now - 90}) +
             "; el servicio no había dado su hora de la solicitud, que se cuenta por la hora del servicio, desde el "
             "2076-12-15 10:00:00 +00:00",
         now - 90, cancel::RequestDeparture::Basis::Left, "03"},
        {"a lost answer quoting date words",
         lead + "ERROR: salió hacia el servicio el 1990-01-01 00:00:00 +00:00 (por la hora del servicio, desde el "
                "1990-01-01 00:00:00 +00:00)",
         now, cancel::RequestDeparture::Basis::Undated, ""},
        {"dated ahead of this clock", cancel::RequestOutText("02", "", cancel::RequestDeparture{now + 86400}),
         now + 86400, cancel::RequestDeparture::Basis::Left, "02"},
        // Rewritten by a run of that build: the departure as the text's last
        // clause, after a quoted answer's date words; the reason where the
        // text kept its request's words.
        {"a lost answer's text, its departure appended",
         lead + "ERROR: salió hacia el servicio el 1990-01-01 00:00:00 +00:00; la solicitud " + cancel::kLeftOnLead +
             cancel::MomentWords(now - 120) + " (por la hora del servicio, desde el 1990-01-01 00:00:00 +00:00)",
         now - 120, cancel::RequestDeparture::Basis::Left, ""},
        {"its request's words, dated by a reader",
         lead + "la solicitud (motivo 01, Folio Sustitución " + replacement +
             ") salió hacia el servicio y no se conoce su respuesta; la solicitud no tenía fecha de salida y " +
             cancel::kCountedLead + cancel::MomentWords(now - 300),
         now - 300, cancel::RequestDeparture::Basis::Undated, "01"},
        {"a waiting line of that build",
         lead + "el servicio aún no muestra la solicitud, que " + cancel::kLeftOnLead + cancel::MomentWords(now - 60) +
             "; cada consulta se lo pregunta",
         now - 60, cancel::RequestDeparture::Basis::Left, ""},
    };
    for (const Earlier& e : earlier) {
        SCOPED_TRACE(e.name);
        auto d = StampedInvoice(++id);
        std::string why;
        ASSERT_TRUE(cancel::WriteCancelText(*engine, id, 0, d->RespuestaCFDIFolioFiscal, e.text, nullptr, why)) << why;
        const cancel::CancelMark mark = cancel::ReadCancelMark(*engine, id, 0, d->RespuestaCFDIFolioFiscal, nullptr, now);
        ASSERT_TRUE(mark.present);
        EXPECT_TRUE(mark.migrated);
        EXPECT_EQ(mark.reason, e.reason);
        EXPECT_EQ(mark.departure.service, 0);
        // Undated: its first reader dates it now.
        const cancel::RequestDeparture seen =
            cancel::DateMarkOnFirstSight(*engine, id, 0, d->RespuestaCFDIFolioFiscal, mark.departure, 0, now);
        EXPECT_EQ(seen.at, e.at);
        EXPECT_EQ(seen.basis, e.basis);
        EXPECT_EQ(seen.firstSeen, now);
        // Moved once, under an id its text now carries: the fields stand,
        // whatever a later text that names the same request says.
        const std::string named = Str(engine->DLookup("CFDCancelStatusError", "docDocumentCFD",
                                                      "DocumentID = " + std::to_string(id)));
        ASSERT_FALSE(cancel::MarkRequestIdOf(named).empty()) << named;
        ASSERT_TRUE(cancel::WriteCancelText(
            *engine, id, 0, d->RespuestaCFDIFolioFiscal,
            cancel::TagMarkText(lead + cancel::kLeftOnLead + "2001-01-01 00:00:00 +00:00", cancel::MarkRequestIdOf(named)),
            nullptr, why));
        const cancel::RequestDeparture again = cancel::ReadCancelMark(*engine, id, 0, d->RespuestaCFDIFolioFiscal).departure;
        EXPECT_EQ(again.at, seen.at);
        EXPECT_EQ(again.basis, seen.basis);
        EXPECT_EQ(again.request, cancel::MarkRequestIdOf(named));
    }
}

// A database an earlier build made keeps its marks: the tables of that
// layout (no request id, bound, offsets nor sight readings) get the new
// columns when the host opens, and a mark written then reads as it was
// written, its reason and departure kept, the request it names given an id
// its text takes too.
TEST_F(RequestSettle, AnEarlierBuildsMarkTablesAreStepped) {
    auto engine = host->Engine();
    const int32_t id = 960;
    auto d = StampedInvoice(id);
    const std::string uuid = d->RespuestaCFDIFolioFiscal;
    const int64_t left = cancel::MomentNow() - 45;
    host->Run("DROP TABLE docDocumentCFDCancelMark; DROP TABLE docDocumentCFDCancelSight;"
              "CREATE TABLE docDocumentCFDCancelMark (DocumentID INTEGER NOT NULL DEFAULT 0, FinancialOperationID "
              "INTEGER NOT NULL DEFAULT 0, Uuid TEXT NOT NULL COLLATE NOCASE, Reason TEXT NOT NULL DEFAULT '', "
              "Replacement TEXT NOT NULL DEFAULT '', LeftOn INTEGER NOT NULL DEFAULT 0, LeftOnBasis INTEGER NOT NULL "
              "DEFAULT 0, ServiceMoment INTEGER NOT NULL DEFAULT 0, Migrated INTEGER NOT NULL DEFAULT 0, PRIMARY KEY "
              "(DocumentID, FinancialOperationID, Uuid));"
              "CREATE TABLE docDocumentCFDCancelSight (DocumentID INTEGER NOT NULL DEFAULT 0, FinancialOperationID "
              "INTEGER NOT NULL DEFAULT 0, Uuid TEXT NOT NULL COLLATE NOCASE, Workstation TEXT NOT NULL, FirstSeen "
              "INTEGER NOT NULL, PRIMARY KEY (DocumentID, FinancialOperationID, Uuid, Workstation));"
              "INSERT INTO docDocumentCFDCancelMark (DocumentID, Uuid, Reason, LeftOn, ServiceMoment) VALUES (" +
              std::to_string(id) + ", '" + uuid + "', '03', " + std::to_string(left) + ", " +
              std::to_string(left + 1) + ");");
    std::string why;
    ASSERT_TRUE(cancel::WriteCancelText(*engine, id, 0, uuid,
                                        cancel::RequestOutText("03", "", cancel::RequestDeparture{left}), nullptr, why))
        << why;
    HostCancelMarkTable::CreateMissing(*engine->Data()->Connection());
    const cancel::CancelMark mark = cancel::ReadCancelMark(*engine, id, 0, uuid);
    ASSERT_TRUE(mark.present);
    EXPECT_EQ(mark.reason, "03");
    EXPECT_EQ(mark.departure.at, left);
    EXPECT_EQ(mark.departure.service, left + 1);
    EXPECT_FALSE(mark.departure.offsetKnown);
    EXPECT_FALSE(mark.migrated);
    ASSERT_EQ(mark.departure.request.size(), 12u);
    EXPECT_EQ(cancel::MarkRequestIdOf(Str(engine->DLookup("CFDCancelStatusError", "docDocumentCFD",
                                                          "DocumentID = " + std::to_string(id)))),
              mark.departure.request);
    // No offset kept: the first dated answer starts the count with one, and
    // nothing ends on it meanwhile.
    EXPECT_TRUE(cancel::RequestMayStillAct(*engine, mark.departure, left + 2 * 3600, left + 2 * 3600));
}

// A run that fails before it sends anything (no key container) over a
// document whose earlier request is marked leaves that mark, dated as it
// was, and the state the row held: never its own failure (-1) written over
// a request that may still be acting. On both exchanges.
TEST_F(RequestSettle, AFailureBeforeSendingKeepsAnEarlierRequestsMark) {
    auto engine = host->Engine();
    int32_t id = 950;
    for (const bool with : {true, false}) {
        SCOPED_TRACE(with ? "with acceptance" : "without acceptance");
        auto d = StampedInvoice(++id);
        const int64_t left = cancel::MomentNow() - 60;
        std::string why;
        ASSERT_TRUE(cancel::RecordMarkOut(*engine, id, 0, d->RespuestaCFDIFolioFiscal,
                                          cancel::RequestOutText("02", "", cancel::RequestDeparture{left}), "02", "",
                                          left, why))
            << why;
        Fault("pfx", sim::FaultKind::EmptyAnswer);
        EXPECT_FALSE(with ? d->WSCancelar() : d->WSCancelarSinAceptacion());
        Sim().ClearFaults();
        EXPECT_EQ(d->CFDStatusCancelledID, 0);
        EXPECT_EQ(d->RespuestaError.rfind(cancel::kAwaitsServiceText, 0), 0u) << d->RespuestaError;
        EXPECT_EQ(d->CancellationLeftOn.at, left) << d->RespuestaError;
        EXPECT_NE(d->RespuestaError.find(cancel::MomentWords(left)), std::string::npos) << d->RespuestaError;
        EXPECT_EQ(sim::CancellationState(Sim(), d->RespuestaCFDIFolioFiscal), "");
    }
}

} // namespace
} // namespace fiscora::test
