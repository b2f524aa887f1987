// The request the host already knew when a new one left: which words of the
// service are about it (no answer to the new request), and how its date
// reads beside the new request's departure.
#include "core/cancel/KnownRequest.h"
#include "core/cancel/RequestSettle.h"
#include "tests/support/ZoneForTest.h"

#include "platform/runtime/Format.h"

#include <gtest/gtest.h>

namespace fiscora::test {
namespace {

DateValue At(const char* text) { return CDate(Variant(std::string(text))); }

// A rejection is about the known request when it names the same request
// (date, and reason where both give one); one without a date while the host
// kept one may be about it as much as about a later one, so it is no answer
// to the later one either. Only a rejection is told apart so.
TEST(KnownRequest, AWordIsAboutTheKnownRequestByItsDateAndReason) {
    const cancel::KnownRequest dated{5, "2026-12-15 07:46:48", "02"};
    const cancel::KnownRequest undated{5, "", ""};
    const cancel::KnownRequest none{};
    struct Case {
        const char* name;
        const cancel::KnownRequest& known;
        cancel::HeldRequestWord word;
        bool about;
    };
    const Case cases[] = {
        {"same date and reason", dated, {5, At("2026-12-15 07:46:48"), true, "02", ""}, true},
        {"same date, no reason", dated, {5, At("2026-12-15 07:46:48"), false, "", ""}, true},
        {"another date", dated, {5, At("2026-12-15 08:10:00"), true, "02", ""}, false},
        {"same date, another reason", dated, {5, At("2026-12-15 07:46:48"), true, "03", ""}, false},
        {"no date while the host kept one", dated, {5, {}, false, "", ""}, true},
        {"in process", dated, {2, At("2026-12-15 07:46:48"), true, "02", ""}, false},
        {"a rejection the host kept undated", undated, {5, At("2026-12-15 07:46:48"), true, "02", ""}, true},
        {"nothing known", none, {5, At("2026-12-15 07:46:48"), true, "02", ""}, false},
        {"nothing known, no date", none, {5, {}, false, "", ""}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cancel::WordIsAboutKnownRequest(c.known, c.word), c.about);
    }
}

// The service dates a request on central Mexico time (UTC-06:00); the words
// quote it as the moment it was on the local clock, with the offset, as a
// mark dates its own request: under Tijuana (-08:00 in December) 07:46:48
// there reads 05:46:48 -08:00, and under Tokyo 22:46:48 +09:00.
TEST(KnownRequest, TheRejectedRequestsDateReadsOnTheLocalClockWithItsOffset) {
    const cancel::HeldRequestWord word{5, At("2026-12-15 07:46:48"), false, "", ""};
    EXPECT_EQ(cancel::ServiceDateMoment(word.requested), 1797342408);  // 2026-12-15 13:46:48 UTC
    struct Case {
        const char* zone;
        const char* words;
    };
    for (const Case& c : {Case{"America/Tijuana", "2026-12-15 05:46:48 -08:00"},
                          Case{"America/Mexico_City", "2026-12-15 07:46:48 -06:00"},
                          Case{"Asia/Tokyo", "2026-12-15 22:46:48 +09:00"}}) {
        SCOPED_TRACE(c.zone);
        const ZoneForTest zone(c.zone);
        EXPECT_EQ(cancel::KnownRequestWords(word), std::string("Rechazada por el cliente, de la solicitud del ") + c.words);
    }
    EXPECT_EQ(cancel::KnownRequestWords(cancel::HeldRequestWord{5, {}, false, "", ""}), "Rechazada por el cliente");
}

} // namespace
} // namespace fiscora::test
