// How long a cancellation request that left may still be acting at the
// service: the host's bound, the date a mark keeps of its request, and a
// run that fails before it sends anything over a document whose earlier
// request is marked.
#include "tests/cancel/CancelFixture.h"
#include "tests/support/ZoneForTest.h"

#include "core/cancel/CancellationSteps.h"
#include "platform/runtime/Format.h"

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
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return static_cast<int64_t>(timegm(&tm));
}

// The mark dates its request with the local time and the zone's offset at
// it, and this machine's clock keeps the mark for the bound: a request that
// left at 01:59:45 on the night the zone springs forward (Tijuana,
// 2027-03-14) may still be acting 20 s later, at 03:00:05, and for the whole
// hour after it left. The same mark read in another zone, or written by an
// earlier version without its offset, names the same moment.
TEST_F(RequestSettle, TheBoundCountsOnTheClockWhateverTheZoneAndItsDaylightSaving) {
    auto engine = host->Engine();
    const ZoneForTest zone("America/Tijuana");
    const int64_t left = UtcMoment(2027, 3, 14, 9, 59, 45); // 01:59:45 PST
    const std::string mark = cancel::RequestOutText("02", "", cancel::RequestDeparture{left});
    EXPECT_NE(mark.find("salió hacia el servicio el 2027-03-14 01:59:45 -08:00"), std::string::npos) << mark;
    cancel::RequestDeparture departure = cancel::RequestLeftOn(mark);
    EXPECT_EQ(departure.at, left);
    // The service's clock, here on time, agrees to end it.
    departure.service = left;
    for (const int64_t after : {20, 3599})
        EXPECT_TRUE(cancel::RequestMayStillAct(*engine, departure, left + 3600, left + after)) << after;
    EXPECT_FALSE(cancel::RequestMayStillAct(*engine, departure, left + 3600, left + 3600));
    const std::string words = cancel::NotShownYetWords(*engine, departure, left + 20, left + 20);
    EXPECT_NE(words.find("a partir del 2027-03-14 03:59:45 -07:00"), std::string::npos) << words;
    EXPECT_NE(words.find("cuando la hora del servicio pase del 2027-03-14 10:59:45 +00:00"), std::string::npos)
        << words;

    // Written before marks carried the offset: read on the local clock.
    EXPECT_EQ(cancel::RequestLeftOn(std::string(cancel::kAwaitsServiceText) +
                                    ": la solicitud (motivo 02) salió hacia el servicio el 2027-03-14 01:59:45 y no "
                                    "se conoce su respuesta")
                  .at,
              left);
    // The hour the zone falls back through twice: the offset tells which.
    const int64_t first = UtcMoment(2027, 11, 7, 8, 30, 0); // 01:30 PDT
    const std::string again = cancel::RequestOutText("02", "", cancel::RequestDeparture{first + 3600});
    EXPECT_NE(again.find("2027-11-07 01:30:00 -08:00"), std::string::npos) << again;
    EXPECT_EQ(cancel::RequestLeftOn(cancel::RequestOutText("02", "", cancel::RequestDeparture{first})).at, first);
    EXPECT_EQ(cancel::RequestLeftOn(again).at, first + 3600);
    {
        const ZoneForTest elsewhere("Asia/Tokyo");
        EXPECT_EQ(cancel::RequestLeftOn(mark).at, left);
    }
}

// Workstations share the host's database with clocks hours apart: only the
// service's clock ends a mark (its moment of the request, from its first
// answer after the request left, plus the bound, passed by the date of its
// latest answer); this machine's clock only keeps it longer. A mark the
// service never dated (its answer lost, an earlier version's mark) and an
// answer without a date keep it.
TEST_F(RequestSettle, OnlyTheServicesClockEndsAMark) {
    auto engine = host->Engine();
    const int64_t left = UtcMoment(2026, 12, 15, 15, 46, 48);
    const int64_t service = left + 1;
    constexpr int64_t kHour = 3600;
    struct Row {
        const char* name;
        int64_t at, service; // the mark's moments (0: none)
        int64_t now;         // this machine's clock
        int64_t serviceNow;  // the answer's date (0: none)
        bool mayStillAct;
    };
    const Row rows[] = {
        {"both clocks within the bound", left, service, left + 20, service + 20, true},
        {"a clock two hours ahead, the service 5 s on", left, service, left + 2 * kHour + 5, service + 5, true},
        {"a clock two hours behind, the service 5 s on", left, service, left - 2 * kHour + 5, service + 5, true},
        {"a clock two hours behind, the service past the bound", left, service, left - 2 * kHour + 5,
         service + kHour, false},
        {"this clock within the bound keeps it", left, service, left + kHour - 1, service + kHour, true},
        {"the service within the bound keeps it", left, service, left + kHour, service + kHour - 1, true},
        {"both past the bound", left, service, left + kHour, service + kHour, false},
        {"an answer without a date", left, service, left + 5 * kHour, 0, true},
        {"a mark the service never dated", left, 0, left + 5 * kHour, service + 5 * kHour, true},
        {"no mark", 0, 0, left + 5 * kHour, service + 5 * kHour, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        cancel::RequestDeparture departure{r.at};
        departure.service = r.service;
        EXPECT_EQ(cancel::RequestMayStillAct(*engine, departure, r.serviceNow, r.now), r.mayStillAct);
        // The service's moment is read back from the mark's own words.
        EXPECT_EQ(cancel::RequestLeftOn(cancel::RequestOutText("02", "", departure)), departure);
        if (r.mayStillAct) {
            const std::string words = cancel::NotShownYetWords(*engine, departure, r.serviceNow, r.now);
            EXPECT_NE(words.find(r.service == 0 || r.serviceNow == 0 ? "la marca se mantiene" : "su respuesta dice"),
                      std::string::npos)
                << words;
        }
    }
}

// The mark written before a request leaves dates it, the text a lost answer
// leaves keeps that date, and a mark that dates nothing has no bound.
TEST_F(RequestSettle, AMarkKeepsWhenItsRequestLeft) {
    auto engine = host->Engine();
    const cancel::RequestDeparture left{cancel::MomentNow() - 30};
    const std::string mark = cancel::RequestOutText("01", "0E0E0E0E-0000-4000-8000-0000000003AB", left);
    EXPECT_EQ(mark.rfind(cancel::kAwaitsServiceText, 0), 0u) << mark;
    EXPECT_EQ(cancel::RequestLeftOn(mark), left) << mark;

    clsDocument40 d;
    d.CancellationLeftOn = left;
    cancel::AwaitServiceWord(d, 0, "Tiempo agotado: el servicio no contestó el 2026-03-08 02:00:00");
    EXPECT_EQ(cancel::RequestLeftOn(d.RespuestaError), left) << d.RespuestaError;

    for (const std::string& undated :
         {std::string(cancel::kAwaitsServiceText) + ": la solicitud (motivo 02) salió hacia el servicio y no se conoce "
                                                    "su respuesta",
          std::string(cancel::kAwaitsServiceText) + ": " + cancel::kLeftOnLead + "ayer",
          std::string(cancel::kAwaitsServiceText) + ": " + cancel::kLeftOnLead + "2026-13-45 99:00:00",
          std::string()}) {
        SCOPED_TRACE(undated);
        EXPECT_FALSE(cancel::RequestLeftOn(undated));
        EXPECT_FALSE(cancel::RequestMayStillAct(*engine, cancel::RequestLeftOn(undated), cancel::MomentNow()));
    }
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
        const cancel::RequestDeparture left{cancel::MomentNow() - 60};
        std::string why;
        ASSERT_TRUE(cancel::RecordRequestOut(*engine, id, 0, d->RespuestaCFDIFolioFiscal,
                                             cancel::RequestOutText("02", "", left), why))
            << why;
        Fault("pfx", sim::FaultKind::EmptyAnswer);
        EXPECT_FALSE(with ? d->WSCancelar() : d->WSCancelarSinAceptacion());
        Sim().ClearFaults();
        EXPECT_EQ(d->CFDStatusCancelledID, 0);
        EXPECT_EQ(d->RespuestaError.rfind(cancel::kAwaitsServiceText, 0), 0u) << d->RespuestaError;
        EXPECT_EQ(cancel::RequestLeftOn(d->RespuestaError), left) << d->RespuestaError;
        EXPECT_EQ(sim::CancellationState(Sim(), d->RespuestaCFDIFolioFiscal), "");
    }
}

} // namespace
} // namespace fiscora::test
