#pragma once
// One line of a retention document (one tax withheld), mirrored on one row of
// docDocumentItemRetention (key column DocumentItemRetentionID; 0 or less
// while the line has no row). Element of clsDocumentItemRetentions.
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <string>

namespace fiscora {

class clsDocumentItemRetention : public Object {
public:
    std::string TypeName() const override { return "clsDocumentItemRetention"; }

    std::string Key;                      // key in the collection
    bool isDirty = false;                 // the host's flag; not used here
    int32_t DocumentItemRetentionID = 0;  // key of the row; 0 or less when not stored
    int32_t DocumentID = 0;
    std::string RetentionTaxTypeID;       // code of the withheld tax
    std::string RetentionPaymentTypeID;   // payment type of the withholding
    double BaseTaxAmount = 0.0;
    double TaxWithheld = 0.0;
    std::string Comments;

    // By column index (numbers only: 6 DocumentItemRetentionID, 7 DocumentID,
    // 1 RetentionTaxTypeID, 2 RetentionPaymentTypeID, 3 BaseTaxAmount,
    // 4 TaxWithheld, 5 Comments) or exact name. Texts read Null when empty;
    // unknown indexes read Empty and write nothing. Numbers are written through
    // the host engine's GetValue.
    Variant Value(const Variant& ColIndex) const;
    void SetValue(const Variant& ColIndex, const Variant& value);

    // Writes the line into its row, or into a new row whose key is read back
    // into DocumentItemRetentionID. A positive id without a row fails (3021).
    // Columns the line does not know keep what the row holds.
    void Save();
    // Reads the row of DocumentItemRetentionID (only when above 0).
    void Load();
    // Deletes the row of DocumentItemRetentionID, whatever its value.
    void Delete();
};

} // namespace fiscora
