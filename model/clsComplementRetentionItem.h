#pragma once
// One service detail of the digital-platform complement of a Retenciones 2.0
// document, read from a row of docComplementRetentionItems. Element of
// clsComplementRetentionItems.
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <string>

namespace fiscora {

class clsComplementRetentionItem : public Object {
public:
    std::string TypeName() const override { return "clsComplementRetentionItem"; }

    std::string Key;                        // key in the collection
    int32_t ComplementRetentionItemID = 0;  // key of the row
    int32_t ComplementRetentionID = 0;      // the complement (docComplementRetention)
    DateValue ServiceDate;
    std::string ServiceSubTypeID;
    std::string RFCAuthorizedThirdParty;
    std::string PaymentFormID;
    double PriceExcludingVAT = 0.0;
    double VATRate = 0.0;
    double VATAmount = 0.0;
    double CommissionBase = 0.0;
    double PctComission = 0.0;
    double CommissionAmount = 0.0;
    double GovernmentContribution = 0.0;
    std::string StateID;                    // "000" reads as Null through Value

    // By column index (numbers only, 1..14 in the order of the fields above
    // from ComplementRetentionItemID) or exact name. Texts read Null when empty
    // (StateID: when "000"); unknown indexes read Empty and write nothing.
    // ServiceDate is written through its text (13 for Null or an empty text).
    Variant Value(const Variant& ColIndex) const;
    void SetValue(const Variant& ColIndex, const Variant& value);
};

} // namespace fiscora
