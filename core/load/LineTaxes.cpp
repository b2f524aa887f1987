// Line taxes from the host's tax catalogue (see LineTaxes.h).
#include "core/load/LineTaxes.h"

#include "platform/runtime/Strings.h"
#include "platform/runtime/Variant.h"

namespace fiscora::linetax {

namespace {

// Does not ask whether the line has a tax type at all: a line of type 0 would match federal
// entries of type 0, so the callers test taxTypeID > 0 first.
bool LineTaxMatches(const CatalogueTax& tax, const Line& line) {
    return tax.regionalTaxID == 0 && tax.taxTypeID == line.taxTypeID;
}

// The customer's flag is needed in both modes; breakOutByShowTax asks for the entry's own
// ShowTaxID as well. The tax's name is not read, so callers that mean an IEPS test the name
// themselves.
bool LineTaxApart(const CatalogueTax& tax, const Line& line, const Profile& profile) {
    return profile.breakOutByShowTax ? tax.showTaxID != 0 && line.breakOutIeps : line.breakOutIeps;
}

// A number as its plain text ("16", "10.5", "0").
std::string LineTaxText(double n) { return CStr(Variant(n)); }

// A rate of 16 on a base of 250 gives 16 * 250 / 100 = 40; a rateFraction has to turn that 16 into
// 0.16 to reach the same amount.
double LineTaxAmount(double rate, double base, const Profile& profile) {
    return profile.rateFraction ? base * profile.rateFraction(rate) : rate * base / 100;
}

// Calling an empty std::function throws, so a rounding the profile leaves unset passes the value
// through.
double LineTaxRound(const std::function<double(double)>& round, double value) { return round ? round(value) : value; }

} // namespace

bool QuotaShownApart(const Catalogue& catalogue, const Line& line, const Profile& profile) {
    if (line.quotaPerUnit <= 0) return false;
    // The catalogue is not consulted in this mode, so even a line without a tax type can show its
    // quota apart.
    if (!profile.breakOutByShowTax) return line.breakOutIeps;
    // The last matching entry decides; a line that matches none keeps the quota inside.
    bool apart = false;
    // Entries of any name take part, so catalogue order matters: an IEPS with ShowTaxID 1 followed
    // by an IVA with ShowTaxID 0 gives false.
    if (line.taxTypeID > 0)
        for (const auto& tax : catalogue)
            if (LineTaxMatches(tax, line)) apart = LineTaxApart(tax, line, profile);
    return apart;
}

Fold FoldIeps(const Catalogue& catalogue, const Line& line, const Profile& profile) {
    Fold fold;
    if (line.taxTypeID > 0) {
        for (const auto& tax : catalogue) {
            if (!LineTaxMatches(tax, line) || tax.taxName != "IEPS" || LineTaxApart(tax, line, profile)) continue;
            double part = 0;
            // A rate wins over a fixed amount; the fixed amount counts only when the rate is 0.
            if (tax.rate != 0)
                part = tax.rate * line.unitPrice / 100;
            else if (profile.fixedAmounts && tax.fixedAmount != 0)
                part = tax.fixedAmount * line.coefUnit;
            // Parts of 8 and then 3 give 11 when adding and 3 when replacing.
            fold.iepsPerUnit = profile.foldAdds ? part + fold.iepsPerUnit : part;
        }
    }
    fold.quotaApart = QuotaShownApart(catalogue, line, profile);
    // A quota shown as a tax of its own is not also charged inside the price.
    if (profile.foldQuota && !fold.quotaApart) fold.iepsPerUnit = line.quotaPerUnit * line.coefUnit + fold.iepsPerUnit;
    // A price of 100 with an IEPS of 8 per cent and a folded quota of 0.5 at a coefUnit of 2
    // carries 8 + 1 = 9 and becomes 109.
    fold.unitPrice = line.unitPrice + fold.iepsPerUnit;
    return fold;
}

std::vector<Share> Shares(const Catalogue& catalogue, const Line& line, const Amounts& amounts, const Profile& profile) {
    std::vector<Share> shares;
    if (line.taxTypeID <= 0) return shares;
    const double q = line.quantity;
    const double f = amounts.iepsFactor;
    for (const auto& tax : catalogue) {
        if (!LineTaxMatches(tax, line)) continue;
        // An IEPS that is not shown apart travels inside the unit price.
        if (tax.taxName == "IEPS" && !LineTaxApart(tax, line, profile)) continue;
        Share share;
        share.name = tax.taxName;
        share.rate = tax.rate;
        share.fixedAmount = profile.fixedAmounts ? tax.fixedAmount : 0;
        share.exempt = LCase(tax.taxTypeName).find("exento") != std::string::npos;
        share.regionalTaxID = tax.regionalTaxID;
        // A withheld tax takes its base as given, with no IEPS taken off. Its key is the name
        // alone, so two rates of one name share a key.
        if (tax.retention) {
            share.withheld = true;
            share.key = tax.taxName;
            share.base = amounts.withheldBase;
            share.amount = LineTaxRound(profile.roundWithheld, LineTaxAmount(tax.rate, share.base, profile));
            shares.push_back(std::move(share));
            continue;
        }
        if (profile.skipExemptType && tax.taxTypeName == "IVA Exento") continue;
        // share.fixedAmount is already 0 when the profile leaves fixed amounts out, so such a tax
        // falls through to the last case. With keyByKind an exempt IVA of rate 0 gets "IVAExento"
        // and a plain one "IVA0"; without it both get "IVA0".
        if (!profile.keyByKind)
            share.key = tax.taxName + LineTaxText(tax.rate);
        else if (tax.rate != 0)
            share.key = tax.taxName + LineTaxText(tax.rate);
        else if (share.fixedAmount != 0)
            share.key = tax.taxName + LineTaxText(share.fixedAmount);
        else
            share.key = tax.taxName + (share.exempt ? "Exento" : "0");

        // Takes the folded IEPS back out, reduced by the same discount. For 10 units carrying 8
        // each, a transferredBase of 972 and a factor of 0.9, the base is 972 - 72 = 900.
        double base = amounts.transferredBase - q * amounts.iepsPerUnit * f;
        if (tax.taxName == "IVA") {
            // The IVA is charged on the IEPS of its tax type that asks for it,
            // whether that IEPS is shown apart or not, and on the quota.
            for (const auto& ieps : catalogue) {
                if (ieps.taxTypeID != tax.taxTypeID || ieps.taxName != "IEPS" || !ieps.ivaOverIeps) continue;
                // Continuing that example with a grossAmount of 1080, an IEPS of 8 per cent adds
                // (972 - 72) * 8 / 100 = 72, so the IVA is charged on 972.
                if (ieps.rate != 0)
                    base = base + (amounts.grossAmount * f - q * amounts.iepsPerUnit * f) * ieps.rate / 100;
                else if (profile.fixedAmounts && ieps.fixedAmount != 0)
                    base = base + ieps.fixedAmount * q * line.coefUnit * f;
            }
            if (line.ivaOverQuota && line.quotaPerUnit > 0) base = base + line.quotaPerUnit * q * line.coefUnit * f;
        }
        // Rounded before the amount is worked out, so that the amount follows from the base the
        // share reports.
        share.base = LineTaxRound(profile.roundBase, base);
        double amount = 0;
        // A fixed amount depends on the quantity and not on the base: 0.5 per unit, 10 units, a
        // coefUnit of 2 and a factor of 0.9 give 9. With neither rate nor fixed amount the share
        // is still added, with amount 0.
        if (tax.rate != 0)
            amount = LineTaxAmount(tax.rate, share.base, profile);
        else if (share.fixedAmount != 0)
            amount = share.fixedAmount * q * line.coefUnit * f;
        share.amount = LineTaxRound(profile.roundTransferred, amount);
        shares.push_back(std::move(share));
    }
    return shares;
}

std::string TaxCode(const std::string& taxName) {
    if (taxName == "ISR") return "001";
    if (taxName == "IVA") return "002";
    if (taxName == "IEPS") return "003";
    return {};
}

} // namespace fiscora::linetax
