#pragma once
// What the demo database adds for the older 3.2 sales loaders, which compute
// line taxes from the host's tax catalogue (HostDemo32::Add comes first):
// the customer flag `orgCustomer.DesglosarIEPS` and two customers (ABARROTES
// LA ESQUINA breaks IEPS out, DULCERIA EL PORVENIR does not), tax types whose names matter ("IVA Exento"; an IEPS of 8 % shown
// apart beside an IVA of 16 %; a fixed-amount IEPS; an ISR withholding of
// 10 %; an IVA beside a regional tax), products with an IEPS quota, and
// invoices whose stored SubTotal and Total are the host's own calculation of
// their lines (HostDemoDocuments::PriceDocument, the product's quota on the
// line):
//   "V-1"  IEPS inside the price with IVA over it, line and global
//          discounts, a zero-rate and an exempt line
//   "V-2"  the same goods for the customer who breaks IEPS out: the IEPS and
//          the quota shown apart
//   "V-3"  fees with the ISR withheld and a regional tax on the same line
//   "V-4"  a fixed-amount IEPS and a quota inside the price, IVA over both
#include "host/HostEngine.h"

#include <cstdint>
#include <map>
#include <string>

namespace fiscora {

class HostDemoOld32 {
public:
    // Adds the set; returns each invoice's DocumentID by its name.
    static std::map<std::string, int32_t> Add(HostEngine& engine);
};

} // namespace fiscora
