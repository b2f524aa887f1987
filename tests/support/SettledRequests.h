#pragma once
// Puts the requests whose cancellation marks the host keeps `hours` back in
// time: requests that left long ago, which the service can no longer be
// carrying out, so its word that it holds none is final. What a test
// writes in place of waiting out the host's bound ("CancelRequestSettleTime").
#include "core/cancel/CancelMark.h"
#include "platform/engine/IHostEngine.h"

#include <string>

namespace fiscora::test {

// The statement over the marks (docDocumentCFDCancelMark) that match
// `where` (every one by default; DocumentID and FinancialOperationID are
// its keys: a receipt's mark by its payment, a document's by itself): the
// moment the request left on the clock that dated it and the service's
// moment for it go back.
inline std::string AgeRequestMarksSql(int hours, const std::string& where = "1 = 1") {
    const std::string by = std::to_string(static_cast<long long>(hours) * 3600);
    return "UPDATE docDocumentCFDCancelMark SET LeftOn = CASE WHEN LeftOn > 0 THEN LeftOn - " + by +
           " ELSE 0 END, ServiceMoment = CASE WHEN ServiceMoment > 0 THEN ServiceMoment - " + by +
           " ELSE 0 END WHERE (" + where + ")";
}

// The same for the workstations' first sights of the marks.
inline std::string AgeMarkSightsSql(int hours, const std::string& where = "1 = 1") {
    return "UPDATE docDocumentCFDCancelSight SET FirstSeen = FirstSeen - " +
           std::to_string(static_cast<long long>(hours) * 3600) + " WHERE (" + where + ")";
}

// When the marked request of a document (a receipt's by its payment) left,
// as its mark's fields hold it; nothing when the row holds no mark.
inline cancel::RequestDeparture MarkDepartureOf(IHostEngine& engine, int32_t id, bool payment) {
    const Variant uuid = engine.DLookup("CFDIFolioFiscal", "docDocumentCFD",
                                       (payment ? "FinancialOperationID = " : "DocumentID = ") + std::to_string(id));
    if (IsNull(uuid)) return {};
    const cancel::CancelMark mark =
        cancel::ReadCancelMark(engine, payment ? 0 : id, payment ? id : 0, Str(uuid));
    return mark.present ? mark.departure : cancel::RequestDeparture{};
}

// A mark's text as a person reads it past the request it names: "<lead>:
// ..." without " (solicitud 1A2B3C4D5E6F)".
inline std::string WithoutRequestId(const std::string& text) {
    const std::string id = cancel::MarkRequestIdOf(text);
    if (id.empty()) return text;
    const std::size_t at = std::char_traits<char>::length(cancel::kAwaitsServiceText);
    return text.substr(0, at) + text.substr(text.find(')', at) + 1);
}

// From when, on this machine's clock, a "no request" for the mark is final
// while both clocks keep telling what they told when its count began: the
// bound after the request left, and after the service's moment of it read on
// this clock.
inline int64_t MarkFinalOn(const cancel::RequestDeparture& departure, long bound = cancel::kDefaultSettleSeconds) {
    // A departure ahead of this clock keeps nothing on it.
    int64_t until = departure.at <= cancel::MomentNow() ? departure.at + bound : 0;
    if (departure.service != 0 && departure.offsetKnown && departure.service - departure.offset + bound > until)
        until = departure.service - departure.offset + bound;
    return until;
}

} // namespace fiscora::test
