/*
 * Gives a retention service detail a column interface, so that a row of the table can be copied
 * into the object and read back by position or by name. Value and SetValue share one matching
 * helper and must keep the same number and name for each field. Values are converted on the way in
 * and some texts turn into Null on the way out, so a text need not read back as it was written.
 */
#include "model/clsComplementRetentionItem.h"

#include "model/ModelHost.h"
#include "model/PersistedRows.h"

namespace fiscora {

namespace {
// Either test is enough, so callers pass a position or a name without saying which.
bool IsRetentionItemField(const Variant& c, int number, const char* name) {
    return persisted::IsColumnNumber(c, number) || persisted::IsColumnName(c, name);
}
} // namespace

Variant clsComplementRetentionItem::Value(const Variant& c) const {
    if (IsRetentionItemField(c, 1, "ComplementRetentionItemID")) return Variant(ComplementRetentionItemID);
    if (IsRetentionItemField(c, 2, "ComplementRetentionID")) return Variant(ComplementRetentionID);
    if (IsRetentionItemField(c, 3, "ServiceDate")) return Variant(ServiceDate);
    // An empty text reads as Null, so a reader can tell an unset code from a filled one; the next
    // two texts follow the same rule.
    if (IsRetentionItemField(c, 4, "ServiceSubTypeID")) return persisted::TextOrNull(ServiceSubTypeID);
    if (IsRetentionItemField(c, 5, "RFCAuthorizedThirdParty")) return persisted::TextOrNull(RFCAuthorizedThirdParty);
    if (IsRetentionItemField(c, 6, "PaymentFormID")) return persisted::TextOrNull(PaymentFormID);
    if (IsRetentionItemField(c, 7, "PriceExcludingVAT")) return Variant(PriceExcludingVAT);
    if (IsRetentionItemField(c, 8, "VATRate")) return Variant(VATRate);
    if (IsRetentionItemField(c, 9, "VATAmount")) return Variant(VATAmount);
    if (IsRetentionItemField(c, 10, "CommissionBase")) return Variant(CommissionBase);
    if (IsRetentionItemField(c, 11, "PctComission")) return Variant(PctComission);
    if (IsRetentionItemField(c, 12, "CommissionAmount")) return Variant(CommissionAmount);
    if (IsRetentionItemField(c, 13, "GovernmentContribution")) return Variant(GovernmentContribution);
    // Only "000" reads as Null here: an empty StateID, its initial value, comes back as an empty
    // text, unlike the codes above.
    if (IsRetentionItemField(c, 14, "StateID")) return StateID == "000" ? Variant::Null() : Variant(StateID);
    return Variant();
}

void clsComplementRetentionItem::SetValue(const Variant& c, const Variant& v) {
    if (IsRetentionItemField(c, 1, "ComplementRetentionItemID")) { ComplementRetentionItemID = CLng(Variant(HostNumber(v))); return; }
    if (IsRetentionItemField(c, 2, "ComplementRetentionID")) { ComplementRetentionID = CLng(Variant(HostNumber(v))); return; }
    // The text is converted before the assignment, so a Null or empty date raises 13 and
    // ServiceDate keeps its old value.
    if (IsRetentionItemField(c, 3, "ServiceDate")) { ServiceDate = CDate(Variant(Str(v))); return; }
    if (IsRetentionItemField(c, 4, "ServiceSubTypeID")) { ServiceSubTypeID = Str(v); return; }
    if (IsRetentionItemField(c, 5, "RFCAuthorizedThirdParty")) { RFCAuthorizedThirdParty = Str(v); return; }
    if (IsRetentionItemField(c, 6, "PaymentFormID")) { PaymentFormID = Str(v); return; }
    if (IsRetentionItemField(c, 7, "PriceExcludingVAT")) { PriceExcludingVAT = HostNumber(v); return; }
    if (IsRetentionItemField(c, 8, "VATRate")) { VATRate = HostNumber(v); return; }
    if (IsRetentionItemField(c, 9, "VATAmount")) { VATAmount = HostNumber(v); return; }
    if (IsRetentionItemField(c, 10, "CommissionBase")) { CommissionBase = HostNumber(v); return; }
    if (IsRetentionItemField(c, 11, "PctComission")) { PctComission = HostNumber(v); return; }
    if (IsRetentionItemField(c, 12, "CommissionAmount")) { CommissionAmount = HostNumber(v); return; }
    if (IsRetentionItemField(c, 13, "GovernmentContribution")) { GovernmentContribution = HostNumber(v); return; }
    if (IsRetentionItemField(c, 14, "StateID")) { StateID = Str(v); return; }
}

} // namespace fiscora
