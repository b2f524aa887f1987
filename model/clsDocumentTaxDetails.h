#pragma once
// The tax detail lines of one document (docDocumentTaxDetail), with the
// operations that read and write them as a set, rebuild them from the
// document's 3.2 lines (Refresh) and list the host's whole tax catalogue
// (LoadAllSystemTaxes).
//
// "IDNew" becomes "ID-1", "ID-2", ... (the first free key counting down), so
// new lines never meet the keys "ID<row id>" of stored lines. Item gives
// Nothing for a missing key or position.
#include "model/KeyedCollection.h"
#include "model/clsDocumentItems.h"
#include "model/clsDocumentTaxDetail.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fiscora {

class clsDocumentTaxDetails
    : public KeyedCollection<clsDocumentTaxDetail, KeyForm::NumberedDownwards, MissingItem::Nothing> {
public:
    std::string TypeName() const override { return "clsDocumentTaxDetails"; }

    std::shared_ptr<clsDocumentItems> DocumentItems;  // the input of Refresh
    double TaxAmountTotal = 0.0;                      // sums computed by Refresh
    double RetentionAmountTotal = 0.0;

    // Removes every line.
    void Clear();
    // Appends the stored lines whose column ID equals `ID` (only when ID > 0),
    // each keyed "ID" followed by its DocumentTaxDetailID.
    void Load(int32_t ID);
    // Stores the collection as the tax details of `DocumentID`, in one
    // transaction: afterwards the table holds exactly the lines of the
    // collection for that document. Lines read from the table keep their rows
    // (updated in place); new lines get rows whose keys are read back. On a
    // failure nothing changes in the table and the error is raised.
    void Save(int32_t DocumentID);
    // Deletes the rows of every line held; the collection is unchanged.
    void RemoveDeleted();
    // Rebuilds the lines from DocumentItems and the tax items of each line's
    // tax type (vwOrvanTaxTypeDetail), with the global discount fraction.
    void Refresh(float DiscountGlobal);
    // Appends one line per tax item of the host's catalogue, keyed "IDNew".
    // Errors are shown in a message box titled "LoadAllSystemTaxes"; the lines
    // added before the error stay. False when an error left the list without
    // the whole catalogue, which no caller should price documents with; the
    // error's description then also goes to `error` when one is given.
    bool LoadAllSystemTaxes(std::string* error = nullptr);
};

} // namespace fiscora
