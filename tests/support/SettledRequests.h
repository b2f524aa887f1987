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

// The statement over the docDocumentCFD rows that match `where` (every
// row by default) whose mark dates its request: the moment the bound counts
// from (the moment a run first saw the mark where it says so, else the
// departure) goes back, its offset from UTC kept.
inline std::string AgeRequestMarksSql(int hours, const std::string& where = "1 = 1") {
    const std::string left = SqlQuote(cancel::kLeftOnLead);
    const std::string counted = SqlQuote(cancel::kCountedLead);
    const std::string at = "(CASE WHEN instr(CFDCancelStatusError, " + counted + ") > 0 THEN instr(CFDCancelStatusError, " +
                           counted + ") + length(" + counted + ") ELSE instr(CFDCancelStatusError, " + left +
                           ") + length(" + left + ") END)";
    return "UPDATE docDocumentCFD SET CFDCancelStatusError = substr(CFDCancelStatusError, 1, " + at +
           " - 1) || datetime(substr(CFDCancelStatusError, " + at + ", 19), '-" + std::to_string(hours) +
           " hours') || substr(CFDCancelStatusError, " + at + " + 19) WHERE (instr(CFDCancelStatusError, " + left +
           ") > 0 OR instr(CFDCancelStatusError, " + counted + ") > 0) AND (" + where + ")";
}

} // namespace fiscora::test
