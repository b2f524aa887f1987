/*
 * Gives the current time as yyyy-mm-ddThh:nn:ss, without a zone.
 */
#include "core/cancel/CancellationAnswers.h"

namespace fiscora::cancel {

std::string AnswerRequestDate() { return Replace(FormatDate(Now(), "yyyy-mm-dd hh:nn:ss"), " ", "T"); }

} // namespace fiscora::cancel
