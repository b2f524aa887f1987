/*
 * Turns the cancellation service's XML answers into the states, dates, approval codes and reasons
 * that the header's templates record on a document. The functions keep no state between calls.
 * Those that can fail return false and leave the output argument as it was, so callers can try a
 * second source or keep earlier values; RequiredAnswerElement throws instead.
 */
#include "core/cancel/CancellationStatus.h"

namespace fiscora::cancel {

bool AcknowledgementDate(const ForeignBytes& responseValue, DateValue& date) {
    if (responseValue.Empty()) return false;
    try {
        auto ack = XmlDocument::Create();
        if (!ack->loadXML(FromBytes(DecodeBase64Bytes(std::string(responseValue.BytesToParse()))))) return false;
        XmlNodeRef root = ack->documentElement();
        if (!root || root->baseName() != "Acuse") return false;
        const std::string fecha = Str(root->getAttribute("Fecha"));
        if (fecha.empty()) return false;
        // The first 19 characters drop any fraction or offset: "2026-12-14T20:35:42-06:00" becomes
        // "2026-12-14 20:35:42", with no conversion between zones.
        date = CDate(Variant(Replace(Left(fecha, 19), "T", " ")));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

StatusExpression StatusExpressionFor(const StampedCfdi& stamped, const std::string& uuid, const std::string& issuer,
                                     const std::string& receiver, double total) {
    // The false flag matters later: QueryCancellationStatus takes "No Encontrado" as word about
    // this CFDI only when the expression came from the stamped one.
    if (!stamped.found) return {PrintedExpression(issuer, receiver, total, uuid), false};
    return {PrintedExpression(stamped.issuer, stamped.receiver, StampedTotalOf(stamped), stamped.uuid), true};
}

int16_t ApprovalOfCancellation(const std::string& how) {
    if (how == "Cancelado con aceptación") return 3;
    if (how == "Cancelado sin aceptación") return 1;
    // An empty text also ends here, so RecordHeldCancellation checks for one before it calls.
    return 4;
}

// Must give the same codes as the string overload, or one service state would be recorded as two
// values.
int16_t ApprovalOfCancellation(const ForeignBytes& how) {
    if (how.Equals("Cancelado con aceptación")) return 3;
    if (how.Equals("Cancelado sin aceptación")) return 1;
    return 4;
}

bool SaysCancelledBefore(XmlDocument& answer, const std::string& uuid) {
    // The answer is lowercased first, so the searched words must stay in lower case.
    return LCase(std::string(AnswerElement(answer, "StatusMessage").BytesToParse())).find("previamente cancelado") !=
               std::string::npos &&
           !AnswerNamesOtherUuid(answer, uuid);
}

bool AnswerDate(XmlDocument& answer, const char* element, DateValue& date) {
    const std::string text = Replace(Left(std::string(AnswerElement(answer, element).BytesToParse()), 19), "T", " ");
    if (text.empty()) return false;
    try {
        date = CDate(Variant(text));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool CancellationDateIn(XmlDocument& answer, DateValue& date) {
    // A CertificationDate that is present but unreadable also falls through to the
    // acknowledgement.
    if (AnswerDate(answer, "CertificationDate", date)) return true;
    return AcknowledgementDate(AnswerElement(answer, "ResponseValue"), date);
}

HeldCancellation HeldCancellationIn(XmlDocument& status) {
    const int16_t id = AnswerStatusId(status);
    if (id == 3) return HeldCancellation::Cancelled;
    if (id == 4) return HeldCancellation::InProcess;
    if (id == 5) return HeldCancellation::Rejected;
    // A refusal (-1) counts as Valid only with this state; any other refusal stays Unknown, which
    // callers treat as having no word.
    if (id == -1 && AnswerElement(status, "Cancellation_State").Equals("Vigente")) return HeldCancellation::Valid;
    return HeldCancellation::Unknown;
}

namespace {
// A reason as the authority names them: two digits ("01" to "04"), or none.
bool IsReasonCode(std::string_view text) {
    return text.empty() || (text.size() == 2 && text[0] >= '0' && text[0] <= '9' && text[1] >= '0' && text[1] <= '9');
}
} // namespace

bool HeldReasonIn(XmlDocument& answer, StoredReason& held) {
    bool present = false;
    const std::string reason = Trim(std::string(AnswerElement(answer, "Cancellation_Reason", &present).BytesToParse()));
    // Absent differs from empty: an empty reason element that is present passes the checks and
    // returns true with an empty reason.
    if (!present) return false;
    const std::string replacement = Trim(std::string(AnswerElement(answer, "Cancellation_ReplacementUuid").BytesToParse()));
    // What the host records is a reason and a UUID, or nothing: words of
    // another form in their place are no reason the service stated.
    if (!IsReasonCode(reason) || !(replacement.empty() || IsUuidText(replacement))) return false;
    // Assigned only after both checks pass, because HoldRequestedReason passes in the run's own
    // reason and keeps it when this returns false.
    held.reason = reason;
    held.replacement = replacement;
    return true;
}

bool IsServiceState(int16_t state) { return state == 3 || state == 4 || state == 5; }

ForeignBytes RequiredAnswerElement(XmlDocument& dom, const std::string& name) {
    bool present = false;
    ForeignBytes text = AnswerElement(dom, name, &present);
    // Only absence throws. An empty element is returned, and QueryCancellationStatus relies on
    // that when StatusMessage is blank.
    if (!present) throw ComError(91, "El elemento '" + name + "' no existe en la respuesta", "WSCancelar");
    return text;
}

bool RequestDateIn(XmlDocument& answer, DateValue& date) { return AnswerDate(answer, "Cancellation_RequestDate", date); }

} // namespace fiscora::cancel
