// How long a cancellation request that left may still be acting at the
// service: the host's bound, the date a mark keeps of its request, and a
// run that fails before it sends anything over a document whose earlier
// request is marked.
#include "tests/cancel/CancelFixture.h"

#include "core/cancel/CancellationSteps.h"
#include "platform/runtime/Format.h"

namespace fiscora::test {
namespace {

class RequestSettle : public CancelTest {};

// The bound is the setting, its default where it is unset or no number of
// seconds, and never less than the time-out of the request itself (as the
// engine reads "ServiceTimeout").
TEST_F(RequestSettle, TheBoundIsTheSettingNeverBelowTheRequestsTimeOut) {
    struct Row {
        const char* settle;   // nullptr: unset
        const char* timeout;  // nullptr: unset
        long seconds;
    };
    const Row rows[] = {
        {nullptr, nullptr, 3600}, {"600", nullptr, 600}, {"60", nullptr, 180},  {"60", "300", 300},
        {"abc", nullptr, 3600},   {"-5", nullptr, 3600}, {"7200", "5", 7200},   {"60", "0.5", 180},
        {"60", "9000", 180},
    };
    auto engine = host->Engine();
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.settle ? r.settle : "unset") + " / " + (r.timeout ? r.timeout : "unset"));
        host->Run("DELETE FROM engDefaultValue WHERE DefaultKey IN ('CancelRequestSettleTime', 'ServiceTimeout');");
        if (r.settle) engine->SaveDefaultValue(cancel::kSettleSetting, Variant(std::string(r.settle)));
        if (r.timeout) engine->SaveDefaultValue("ServiceTimeout", Variant(std::string(r.timeout)));
        EXPECT_EQ(cancel::RequestSettleSeconds(*engine), r.seconds);
    }
    host->Run("DELETE FROM engDefaultValue WHERE DefaultKey IN ('CancelRequestSettleTime', 'ServiceTimeout');");
}

// The mark written before a request leaves dates it, the text a lost answer
// leaves keeps that date, and a mark that dates nothing has no bound.
TEST_F(RequestSettle, AMarkKeepsWhenItsRequestLeft) {
    auto engine = host->Engine();
    const DateValue left = CDate(Variant(std::string("2026-03-08 01:59:30")));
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
          std::string(cancel::kAwaitsServiceText) + ": " + cancel::kLeftOnLead + "ayer", std::string()}) {
        SCOPED_TRACE(undated);
        EXPECT_EQ(cancel::RequestLeftOn(undated).days, 0.0);
        EXPECT_FALSE(cancel::RequestMayStillAct(*engine, cancel::RequestLeftOn(undated)));
    }
    EXPECT_TRUE(cancel::RequestMayStillAct(*engine, Now()));
    EXPECT_FALSE(cancel::RequestMayStillAct(*engine, DateValue{Now().days - 2.0 / 24}));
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
        // A minute ago, to the second as the mark writes it.
        const DateValue left =
            CDate(Variant(FormatDate(DateValue{Now().days - 60.0 / 86400}, "yyyy-mm-dd hh:nn:ss")));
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
