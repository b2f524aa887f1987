#pragma once
// Puts the requests whose cancellation marks the host rows keep `hours`
// back in time: requests that left long ago, which the service can no
// longer be carrying out, so its word that it holds none is final. What a
// test writes in place of waiting out the host's bound
// ("CancelRequestSettleTime").
#include "core/cancel/RequestSettle.h"
#include "platform/db/Sql.h"

#include <string>

namespace fiscora::test {

// `text` with the 19-character moment after the last of the `leads` it
// holds (the first of them found from the end) moved `hours` back.
inline std::string AgedMomentSql(const std::string& text, const std::vector<std::string>& leads, int hours) {
    // SQLite has no search from the end: a mark holds each lead at most
    // twice (its first words and the moment its first reader added), and
    // the moment after the later one counts.
    std::string at = "0";
    for (auto lead = leads.rbegin(); lead != leads.rend(); ++lead) {
        const std::string q = SqlQuote(*lead);
        const std::string first = "instr(" + text + ", " + q + ")";
        const std::string second = "(CASE WHEN " + first + " > 0 AND instr(substr(" + text + ", " + first + " + 1), " +
                                   q + ") > 0 THEN " + first + " + instr(substr(" + text + ", " + first + " + 1), " +
                                   q + ") ELSE " + first + " END)";
        at = "(CASE WHEN " + first + " > 0 THEN " + second + " + length(" + q + ") ELSE " + at + " END)";
    }
    return "(CASE WHEN " + at + " = 0 THEN " + text + " ELSE substr(" + text + ", 1, " + at + " - 1) || datetime(substr(" +
           text + ", " + at + ", 19), '-" + std::to_string(hours) + " hours') || substr(" + text + ", " + at +
           " + 19) END)";
}

// The statement over the docDocumentCFD rows that match `where` (every
// row by default) whose mark dates its request: the moment the bound counts
// from on the clock that dated it (the moment a run first saw the mark
// where it says so, else the departure) and the service's moment for it go
// back, their offsets from UTC kept.
inline std::string AgeRequestMarksSql(int hours, const std::string& where = "1 = 1") {
    const std::string local =
        AgedMomentSql("CFDCancelStatusError", {cancel::kCountedLead, cancel::kLeftOnLead}, hours);
    const std::string both = AgedMomentSql(local, {cancel::kServiceLead}, hours);
    return "UPDATE docDocumentCFD SET CFDCancelStatusError = " + both + " WHERE (instr(CFDCancelStatusError, " +
           SqlQuote(cancel::kLeftOnLead) + ") > 0 OR instr(CFDCancelStatusError, " + SqlQuote(cancel::kCountedLead) +
           ") > 0 OR instr(CFDCancelStatusError, " + SqlQuote(cancel::kServiceLead) + ") > 0) AND (" + where + ")";
}

} // namespace fiscora::test
