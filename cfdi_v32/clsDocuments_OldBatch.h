#pragma once
// What the older 3.2 sales loaders keep while they load: the call's tax
// catalogue and profile, the current document's customer settings and running
// sums, and the working values of the current line.
#include "cfdi_v32/clsDocuments.h"
#include "core/load/LineTaxes.h"
#include "core/load/LoaderSteps.h"
#include "model/clsDocumentItem.h"

#include <memory>
#include <string>

namespace fiscora {

struct clsDocuments::OldBatch {
    std::shared_ptr<IHostEngine> engine;
    bool second = false;                   // LoadDocumentsOld2
    linetax::Catalogue catalogue;          // the host's whole tax catalogue
    linetax::Profile profile;              // how this loader computes line taxes
    bool concatComments = false;           // "CFDConcatDescriptionAndComments"

    // The current document's.
    bool breakOutIeps = false;             // the customer's DesglosarIEPS
    loader::LineComplementDefinition lineComplement;
    int16_t unitPriceDecimals = 0;         // "DocSalesUnitPriceDecimals"
    double storedSubTotal = 0;             // LoadDocumentsOld2: the row's SubTotal
    double storedTotal = 0;                // LoadDocumentsOld2: the row's Total
    double subTotal = 0;                   // LoadDocumentsOld: the line amounts so far
    double discount = 0;
    double transferred = 0;
    double withheld = 0;
    double ieps = 0;                       // LoadDocumentsOld2: the IEPS folded into the prices

    // "LoadDOcuments - n" in the activity log; LoadDocumentsOld2 writes none.
    void Checkpoint(int n) const;
};

struct clsDocuments::OldLine {
    std::shared_ptr<clsDocumentItem> item;
    linetax::Line taxes;                   // the line as the tax computation reads it
    double unitPrice = 0;                  // raised by the IEPS it carries
    double lineAmount = 0;
    double lineDiscount = 0;               // fractions (0.10 is ten per cent)
    double globalDiscount = 0;
    double applyGlobal = 1;                // 0 when the line takes no global discount
};

} // namespace fiscora
