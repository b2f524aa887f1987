#pragma once
// The earlier 3.3 sales loader (clsDocuments33::LoadDocumentsOld), which
// prices its lines itself from the host's tax catalogue instead of the
// host's calculation: what the loader keeps for a call and a document, the
// line block that reads and prices a document's lines, and the pricing of
// one line over plain inputs, which puts the shared line-tax computation's
// shares (core/load/LineTaxes) into the 3.3 tax entries of the line and the
// document.
//
// A line is priced thus (R(x, n) is the engine's rounding to n decimals, Nc
// the concept decimals):
//   unit price   R(R(stored price, unit-price decimals) + the IEPS not broken
//                out, unit-price decimals)
//   amount A     R(quantity x unit price, Nc)
//   discount     rate T = 100 x (1 - (1 - line) x (1 - global x applies)),
//                not rounded; amount D = R(A x T / 100, Nc)
//   taxes        the shares of the line's tax type, base net of D and of the
//                IEPS inside the price (the discounts' share of it), the IVA
//                charged on the IEPS that asks for it and on the product's
//                quota; rates rounded to the six decimals of `TasaOCuota`,
//                bases and amounts to Nc.
// Transfers are keyed by name and rate (else fixed amount, else "Exento" or
// "0"), withholdings by name; the document's entries gather the lines'.
#include "cfdi_v33/clsDocument33.h"
#include "core/load/LineTaxes.h"
#include "core/load/SalesLoader.h"

#include <cstdint>
#include <functional>

namespace fiscora {

class DocTaxes;
class Recordset;

namespace oldsales33 {

// The engine's rounding of a value to a number of decimals.
using Rounding = std::function<double(double value, int16_t decimals)>;

// One line as the pricing reads it.
struct LineInput {
    linetax::Line line;          // tax type, stored unit price, quantity, coefficient, quota, flags
    double lineDiscount = 0;     // fractions (0.1 is ten per cent)
    double globalDiscount = 0;
    bool applyGlobal = true;     // the document's discount reaches the line
    int16_t unitPriceDecimals = 2;
    int16_t conceptDecimals = 2;
};

// What the pricing gives for the line's concept.
struct LinePrice {
    double iepsPerUnit = 0;      // the IEPS inside the unit price
    double unitPrice = 0;
    double amount = 0;
    double discountRate = 0;     // per cent
    double discount = 0;
};

// The tax entries a line's taxes go into.
struct TaxEntries {
    DocTaxes& lineTransferred;
    DocTaxes& lineWithheld;
    DocTaxes& documentTransferred;
    DocTaxes& documentWithheld;
};

// How this loader computes line taxes with the shared computation.
linetax::Profile Profile(const Rounding& round, int16_t conceptDecimals);

// Prices the line and adds its taxes to `entries`. A line entry whose key
// the line already holds raises the collection's duplicate-key error.
LinePrice PriceLine(const linetax::Catalogue& catalogue, const LineInput& input, const Rounding& round,
                    const TaxEntries& entries);

// What the loader keeps for one call and the document under way.
struct Batch {
    loader::SalesBatch sales;         // engine, profile, settings, date-time request
    int16_t unitPriceDecimals = 0;    // "DocSalesUnitPriceDecimals", held to 0..6
    int16_t conceptDecimals = 0;      // "DecimalsOtherAmount", 6 below 2
    linetax::Catalogue catalogue;     // the host's whole tax catalogue
    // The document under way.
    bool breakOutIeps = false;        // the customer's DesglosarIEPS
    double amounts = 0;               // the lines' amounts, not rounded
    double discounts = 0;             // the lines' discounts
};

// The document's lines: concepts priced with their taxes, parts or serial
// numbers; the document's tax entries, SubTotal and Descuento.
void LoadLines(Batch& batch, Recordset& row, clsDocument33& doc);

} // namespace oldsales33
} // namespace fiscora
