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
// not taken as written is named in the note the settling line carries.
TEST_F(RequestSettle, TheBoundIsTheSettingWithinItsRangeNeverBelowTheRequestsTimeOut) {
    struct Row {
        const char* settle;   // nullptr: unset
        const char* timeout;  // nullptr: unset
        long seconds;
        bool noted;
    };
    const long week = cancel::kMostSettleSeconds;
    const Row rows[] = {
        {nullptr, nullptr, 3600, false}, {"600", nullptr, 600, false},  {"60", nullptr, 180, false},
        {"60", "300", 300, false},       {"7200", "5", 7200, false},    {"60", "0.5", 180, false},
        {"60", "9000", 180, false},      {"200.25", "5", 201, false},   {"0.5", "1", 1, false},
        {"604800", "5", week, false},    {"604801", "5", week, true},   {"1e17", "5", week, true},
        {"9.9e18", "5", week, true},     {"1e30", "5", week, true},     {"abc", nullptr, 3600, true},
        {"-5", nullptr, 3600, true},     {"0", "5", 3600, true},        {"nan", "5", 3600, true},
        {"inf", "5", 3600, true},
    };
    auto engine = host->Engine();
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.settle ? r.settle : "unset") + " / " + (r.timeout ? r.timeout : "unset"));
        host->Run("DELETE FROM engDefaultValue WHERE DefaultKey IN ('CancelRequestSettleTime', 'ServiceTimeout');");
        if (r.settle) engine->SaveDefaultValue(cancel::kSettleSetting, Variant(std::string(r.settle)));
        if (r.timeout) engine->SaveDefaultValue("ServiceTimeout", Variant(std::string(r.timeout)));
        const cancel::SettleBound bound = cancel::RequestSettleBound(*engine);
        EXPECT_EQ(bound.seconds, r.seconds);
        EXPECT_EQ(!bound.note.empty(), r.noted) << bound.note;
        if (r.noted) {
            EXPECT_NE(bound.note.find(std::string("'") + r.settle + "'"), std::string::npos) << bound.note;
        }
        // The line names the setting and dates the bound's end within it.
        const int64_t now = cancel::MomentNow();
        const std::string words = cancel::NotShownYetWords(*engine, cancel::RequestDeparture{now}, now);
        EXPECT_NE(words.find("a partir del " + cancel::MomentWords(now + r.seconds)), std::string::npos) << words;
        if (r.noted) {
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
// it, and the bound counts on the clock: a request that left at 01:59:45 on
// the night the zone springs forward (Tijuana, 2027-03-14) may still be
// acting 20 s later, at 03:00:05, and for the whole hour after it left. The
// same mark read in another zone, or written by an earlier version without
// its offset, names the same moment. A mark dated ahead of the clock counts
// from the clock: its bound is never further than one bound away.
TEST_F(RequestSettle, TheBoundCountsOnTheClockWhateverTheZoneAndItsDaylightSaving) {
    auto engine = host->Engine();
    const ZoneForTest zone("America/Tijuana");
    const int64_t left = UtcMoment(2027, 3, 14, 9, 59, 45); // 01:59:45 PST
    const std::string mark = cancel::RequestOutText("02", "", cancel::RequestDeparture{left});
    EXPECT_NE(mark.find("salió hacia el servicio el 2027-03-14 01:59:45 -08:00"), std::string::npos) << mark;
    const cancel::RequestDeparture departure = cancel::RequestLeftOn(mark);
    EXPECT_EQ(departure.at, left);
    EXPECT_TRUE(cancel::RequestMayStillAct(*engine, departure, left + 20));
    EXPECT_TRUE(cancel::RequestMayStillAct(*engine, departure, left + 3599));
    EXPECT_FALSE(cancel::RequestMayStillAct(*engine, departure, left + 3600));
    const std::string words = cancel::NotShownYetWords(*engine, departure, left + 20);
    EXPECT_NE(words.find("a partir del 2027-03-14 03:59:45 -07:00"), std::string::npos) << words;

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

    // Dated six months ahead: counted from now (the run that first reads
    // such a mark writes that moment into it).
    const int64_t now = cancel::MomentNow();
    const cancel::RequestDeparture ahead{now + 183 * 86400};
    EXPECT_EQ(cancel::RequestSettlesAt(*engine, ahead, now), now + 3600);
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
        EXPECT_FALSE(cancel::RequestMayStillAct(*engine, cancel::RequestLeftOn(undated)));
    }
    EXPECT_TRUE(cancel::RequestMayStillAct(*engine, cancel::RequestDeparture{cancel::MomentNow()}));
    EXPECT_FALSE(cancel::RequestMayStillAct(*engine, cancel::RequestDeparture{cancel::MomentNow() - 2 * 3600}));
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
