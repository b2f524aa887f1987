#pragma once
// One local tax of a document, mirrored on one row of docDocumentTaxLocal (key
// column ID; 0 or less while the line has no row). Element of
// clsDocumentTaxLocals; private to the component.
#include "platform/runtime/CallByName.h"
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fiscora {

class clsDocumentTaxLocal : public Object, public IDispatchable {
public:
    std::string TypeName() const override { return "clsDocumentTaxLocal"; }

    std::string Key;               // key in the collection
    int32_t ID = 0;                // key of the row; 0 or less when not stored
    int32_t DocumentID = 0;
    int16_t TaxTypeTRID = 0;       // the host's local tax type
    std::string TaxName;
    double TaxPerc = 0.0;
    int16_t BaseAmountConceptID = 0;  // the amount the tax is computed on
    double BaseAmount = 0.0;
    double TaxAmount = 0.0;
    int16_t TaxOrder = 0;          // order among the document's local taxes
    int32_t TaxItemID = 0;

    // By column index (numbers only: 1 ID, 2 DocumentID, 3 TaxTypeTRID,
    // 4 TaxName, 5 TaxPerc, 6 BaseAmountConceptID, 7 BaseAmount, 8 TaxAmount,
    // 9 TaxOrder, 10 TaxItemID) or exact name. TaxName reads Null when empty;
    // unknown indexes read Empty and write nothing. Numbers are written through
    // the host engine's GetValue.
    Variant Value(const Variant& ColIndex) const;
    void SetValue(const Variant& ColIndex, const Variant& value);

    // Writes the line into its row, or into a new row whose key is read back
    // into ID. A positive id without a row fails (3021). Columns the line does
    // not know keep what the row holds.
    void Save();
    // Reads the row of ID (only when above 0).
    void Load();
    // Deletes the row of ID, whatever its value.
    void Delete();

    // By name, as the loaders copy a line late-bound: the eleven fields
    // (Key, ID, ..., TaxItemID) read and written as typed properties, Value
    // (read with a column, written with a column and a value), Save, Load and
    // Delete. Any other name raises 438.
    Variant InvokeMember(const std::string& name, int callKind, std::vector<Variant>& args) override;
};

} // namespace fiscora
