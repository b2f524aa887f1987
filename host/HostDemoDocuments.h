#pragma once
// The sales documents of the demo database that the document loader reads:
// a set that exercises every part of a load (many lines, discounts, every tax
// kind, foreign currency, a credit note related to a stamped invoice, a
// transfer, foreign trade, local taxes, third parties, parts, serial numbers,
// customs imports), and a generator of realistic invoices for batch runs.
//
// Both add to a database that HostDemo::Create made; the host's own three
// demo invoices are completed with the CFDI data they lack.
#include "host/HostEngine.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fiscora {

class HostDemoDocuments {
public:
    // Adds the demo set; returns the DocumentID of each document by its name
    // ("multi", "withholdings", "usd", "stamped", "credit", "transfer",
    // "localtaxes", "thirdparty", "foreigntrade", and "A-1001".."A-1003" for
    // the invoices HostDemo::Create made).
    static std::map<std::string, int32_t> AddSalesDocuments(HostEngine& engine);

    // Adds `count` invoices with 1 to 6 lines each, varied products, taxes,
    // quantities, prices and discounts (the same `seed` gives the same set);
    // returns their DocumentIDs in order.
    static std::vector<int32_t> AddGeneratedInvoices(HostEngine& engine, int count, unsigned seed = 1);
};

} // namespace fiscora
