#pragma once
// How long a cancellation request that left may still be carried out at the
// service. A service registers a cancellation some time after it takes the
// request, so its word that it holds no request is proof only once the
// request can no longer be acting: until then the document keeps the mark
// that its request awaits the service's word, and nothing new is sent.
// The moment the request left is kept in the mark's own text, on the host's
// clock, so every reader of the row (status, the next cancel or call) finds
// it without a column of its own.
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Variant.h"

#include <string>

namespace fiscora::cancel {

// The host setting: seconds after a request left during which the service
// may still carry it out (kDefaultSettleSeconds when unset or not a number;
// never less than the request's own time-out, "ServiceTimeout").
inline constexpr const char* kSettleSetting = "CancelRequestSettleTime";
inline constexpr long kDefaultSettleSeconds = 3600;
long RequestSettleSeconds(IHostEngine& engine);

// The words of a mark that date the request: "salió hacia el servicio el
// yyyy-mm-dd hh:nn:ss" (kLeftOnLead and the date).
inline constexpr const char* kLeftOnLead = "salió hacia el servicio el ";
std::string LeftOnWords(DateValue leftOn);

// The moment the request a mark names left; zero when the text dates none
// (a mark written before requests were dated, or no mark at all).
DateValue RequestLeftOn(const std::string& markText);

// When the service's word that it holds no request becomes proof for a
// request that left at `leftOn`: `leftOn` plus the setting.
DateValue RequestSettlesOn(IHostEngine& engine, DateValue leftOn);

// Whether a request that left at `leftOn` may still be acting at the service
// now (a request without a date may not: nothing tells when it left).
bool RequestMayStillAct(IHostEngine& engine, DateValue leftOn);

// The word a row keeps while the service does not show the request yet:
// every run asks again; it says from when a "no request" answer is final.
std::string NotShownYetWords(IHostEngine& engine, DateValue leftOn);

} // namespace fiscora::cancel
