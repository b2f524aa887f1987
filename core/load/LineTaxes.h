#pragma once
// Line taxes computed from the host's tax catalogue, for the loaders that do
// without the host's calculation library (the older 3.2 sales loaders, and the
// earlier 3.3 sales loader with a profile of its own): the IEPS that travels
// inside a line's unit price, and each tax of the line's tax type with its key,
// base and amount. Each loader puts the results into its own tax entries and
// running sums; nothing here touches a document.
//
// A line's taxes are the catalogue entries (the host's tax items, in the order
// clsDocumentTaxDetails::LoadAllSystemTaxes lists them) of its tax type that
// are federal (`RegionalTaxID` 0), visited in catalogue order. An IEPS is shown apart
// (taxed as a tax of its own) or folded into the unit price: which one, and the
// roundings, come from the profile.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fiscora::linetax {

// One tax item of the host's catalogue.
struct CatalogueTax {
    int32_t taxTypeID = 0;
    std::string taxTypeName;
    std::string taxName;
    double rate = 0;            // TaxPerc, in per cent
    double fixedAmount = 0;     // TaxAmount, per unit
    bool retention = false;
    bool ivaOverIeps = false;   // on an IEPS: the IVA of the same tax type is charged on it too
    int16_t regionalTaxID = 0;
    int16_t showTaxID = 0;
};
using Catalogue = std::vector<CatalogueTax>;

// What differs between the loaders that compute line taxes this way.
struct Profile {
    // An IEPS is shown apart when its own ShowTaxID is not 0 and the customer
    // breaks IEPS out (true), or whenever the customer breaks IEPS out (false).
    bool breakOutByShowTax = true;
    // Folding: each IEPS adds its part to the unit price's IEPS (true), or the
    // last one's part replaces it (false).
    bool foldAdds = true;
    // Fixed amounts per unit (`TaxAmount`) take part: in the folded IEPS, the
    // transfer keys, the IVA over IEPS and the transferred amounts.
    bool fixedAmounts = true;
    // The product's quota per unit travels inside the unit price when the
    // quota is not shown apart.
    bool foldQuota = true;
    // A transfer of the tax type named exactly "IVA Exento" gives no share.
    bool skipExemptType = false;
    // Transfer keys: the tax's name and its rate, else its fixed amount, else
    // "Exento" or "0" by its tax type's name (true); the name and the rate,
    // whatever it is (false).
    bool keyByKind = true;
    // A transferred amount from its unrounded value; a withheld amount likewise.
    std::function<double(double)> roundTransferred;
    std::function<double(double)> roundWithheld;
    // Optional: a rate in per cent turned into the fraction an amount is
    // computed with (amount = base x fraction); without it the amount is
    // rate x base / 100.
    std::function<double(double)> rateFraction;
    // Optional: the transferred base rounded before its amount is computed.
    std::function<double(double)> roundBase;
};

// The line as the computation reads it.
struct Line {
    int32_t taxTypeID = 0;      // the line's tax type; none when not above 0
    double unitPrice = 0;       // as the host stores it
    double quantity = 0;
    double coefUnit = 1;        // from the line's unit to the product's fiscal unit
    double quotaPerUnit = 0;    // the product's IEPS quota per unit
    bool ivaOverQuota = false;  // IVA is charged on that quota
    bool breakOutIeps = false;  // the customer's IEPS break-out flag
};

// The IEPS stage of a line.
struct Fold {
    double iepsPerUnit = 0;    // the IEPS carried inside the unit price
    double unitPrice = 0;      // the unit price raised by it
    bool quotaApart = false;   // the quota is shown apart as a tax of its own
};

// Whether the line's quota is shown apart: it has one, and the last catalogue
// entry of its taxes breaks out (the customer's flag alone when the profile
// does not look at ShowTaxID). Decided for this line only.
bool QuotaShownApart(const Catalogue& catalogue, const Line& line, const Profile& profile);

// The IEPS that the unit price carries (the rate or fixed-amount IEPS not
// shown apart, and the quota when the profile folds it and it is not shown
// apart), and the raised unit price.
Fold FoldIeps(const Catalogue& catalogue, const Line& line, const Profile& profile);

// What the tax stage computes a line's taxes from.
struct Amounts {
    double grossAmount = 0;       // the line's amount (the IVA over IEPS is charged on it)
    double transferredBase = 0;   // the line's amount net of its discounts, before the IEPS inside it is taken off
    double withheldBase = 0;      // the base of a withheld tax
    double iepsPerUnit = 0;       // the IEPS inside the unit price (Fold::iepsPerUnit)
    double iepsFactor = 1;        // the share of the IEPS parts that the discounts leave
};

// One tax of a line.
struct Share {
    std::string key;            // under which the document gathers it
    std::string name;           // the tax's name
    bool withheld = false;
    double base = 0;
    double rate = 0;            // in per cent
    double fixedAmount = 0;     // per unit (0 when the profile leaves fixed amounts out)
    bool exempt = false;        // its tax type's name holds "exento" in any case
    double amount = 0;          // rounded by the profile
    int16_t regionalTaxID = 0;
};

// The line's taxes in catalogue order (the IEPS folded into the unit price
// left out). A line without a tax type has none.
std::vector<Share> Shares(const Catalogue& catalogue, const Line& line, const Amounts& amounts,
                          const Profile& profile);

// The authority's tax code of a catalogue tax name, compared exactly: "ISR"
// 001, "IVA" 002, "IEPS" 003, anything else (other letter case, "IVA
// Exento", a local tax) "".
std::string TaxCode(const std::string& taxName);

} // namespace fiscora::linetax
