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

    // Adds the invoices of a host that issued CFDI 3.3 and 3.2 before 4.0,
    // issued at `issued` ("YYYY-MM-DD HH:MM:SS") and not stamped yet: "V33-1"
    // in the module "Facturas CFDI 3.3" (print format "Factura 3.3",
    // Template_CFDI_33.html) and "V32-1" in "Facturas CFDI 3.2" ("Factura
    // 3.2", Template_CFDI_32.html), each paid in one payment (PUE) and priced
    // by the host's calculation library. Returns their DocumentIDs by version
    // ("3.3", "3.2"). The 3.2 one needs the full addresses HostDemo32::Add
    // stores before it is stamped.
    static std::map<std::string, int32_t> AddEarlierVersionInvoices(HostEngine& engine, const std::string& issued);

    // Stores on the document row the totals the host's document form stores:
    // SubTotal, TotalDiscount, TotalTax and Total as the host's calculation
    // library gives them for the document's lines and local taxes.
    static void PriceDocument(HostEngine& engine, int32_t docId);
};

} // namespace fiscora
