#pragma once
// The payments of the demo database, each waiting for its payment receipt:
// invoices recorded stamped (IVA 16 %, some with a 0 % line; `fiscora demo`
// stamps them itself, see LeaveInvoicesToStamp) and the financial operations
// that pay them, one case each:
//   6801  one invoice (6001) paid in full
//   6811, 6812, 6813  three instalments of invoice 6002 with running balances
//   6803  one payment of two invoices (6003, 6004)
//   6805  a dollar invoice (6005) paid in pesos
//   6806  a peso invoice (6006) paid in dollars
//   6807  a euro invoice (6007) paid in dollars
//   6830  a supplier payment (INDUSTRIAS DEL NORTE) of invoice 6030, with
//        factoring against the expense document 6031
//   6840  a customer payment of invoice 6040 with the credit note 6041 applied
//   6870  a supplier payment of invoice 6070 with the credit note 6071 applied
//   6881, 6882  two payments of one customer (invoices 6081, 6082) to stamp as
//        one receipt
// The customer UNIVERSIDAD ROBOTICA ESPAÑOLA and the supplier INDUSTRIAS DEL
// NORTE show the invoices that credit notes settle twice (DobleNodoXMLRep).
#include "host/HostEngine.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fiscora {

class HostDemoPayments {
public:
    // Adds the set to a database HostDemo::Create is making.
    static void Add(HostEngine& engine);

    // The host set to issue CFDI `hostVersion` ("3.3", "4.0") with the demo's
    // paid invoices and notes stamped as `paidVersion` (their CFD rows'
    // Anexo20Ver; the demo makes them "4.0").
    static void ServeAs(HostEngine& engine, const std::string& hostVersion, const std::string& paidVersion);

    // The UUID the demo gives the stamped invoice or note `documentId`.
    static std::string Uuid(int32_t documentId);

    // The set's invoices (F-6001 ...) left to be stamped: `fiscora demo`
    // stamps them through the service as its other documents, then their
    // payments' receipts. `Add` records them stamped with the UUIDs above and
    // no stamped XML, as a host that stamped them elsewhere: the tests read
    // them so.
    static void LeaveInvoicesToStamp(HostEngine& engine);

    // Two further instalments of the stamped invoice A-1002 (6891, 6892),
    // left for `fiscora stamp --type 31 --ids 6891,6892 --one-receipt`: the
    // demo adds them after its job has stamped everything pending.
    static std::vector<int32_t> AddPaymentsForOneReceipt(HostEngine& engine);
};

} // namespace fiscora
