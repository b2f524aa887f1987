#pragma once
// The reference host's database: its schema (host/schema.sql, built into the
// library) and the demo data set of the `fiscora demo` command: one issuing
// company with the public test seal certificate, customers, products, taxes,
// invoices priced by the host's calculation library, one payment, and the
// payments that wait for their payment receipts (host/HostDemoPayments.h).
#include "host/HostEngine.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fiscora {

struct DemoSummary {
    std::string databasePath;
    std::string hostFolder;
    std::string companyName;
    std::string companyRfc;
    std::string certificatePath;
    long customers = 0;
    long products = 0;
    long taxes = 0;
    long invoices = 0;
    long invoiceLines = 0;
    long payments = 0;
    double invoicesTotal = 0;
    std::vector<std::string> invoiceLinesText;  // "A-1001  URE180429TM6  1,160.00 MXN" per invoice
};

class HostDemo {
public:
    // The schema script (the text of host/schema.sql).
    static const std::string& SchemaSql();
    // Creates the schema in an empty database.
    static void CreateSchema(SqliteConnection& cn);

    // Creates the demo database `databaseName` with its host key in `folder`
    // (created when missing); a database of that name must not exist there
    // yet. The CSD files (<rfc>.cer, <rfc>.key, <rfc>.password) are copied
    // from `csdFolder` into <folder>/csd and the password is stored
    // enciphered. On failure no database is left behind. `cfdiVersion` is the
    // version the host issues ("4.0" or "3.3", see UseCfdiVersion).
    static DemoSummary Create(const std::string& folder, const std::string& csdFolder,
                              const std::string& databaseName = kDatabaseName, const std::string& cfdiVersion = "4.0");

    // Makes the demo host an issuer of `cfdiVersion`: the settings
    // "CFDIAnexo20" and "CFDIVerAnexo20", the version of the stamped rows, and
    // the print formats of that version (the payments module's the Pagos
    // template of the version), the global invoices' use of CFDI. Run again
    // after adding documents (AddGlobalAndRetentionDocuments).
    static void UseCfdiVersion(HostEngine& engine, const std::string& cfdiVersion);

    // What the database of an open host holds.
    static DemoSummary Describe(HostEngine& engine);

    // Adds global invoices to the general public (a day's, a week's and a
    // month's tickets, mixed rates and an exempt line) and retention documents
    // (one per complement the Retenciones 2.0 writer knows, and one without a
    // complement) to a database Create made. Returns each DocumentID by name:
    // "global-daily", "global-weekly", "global-monthly", "ret-dividends",
    // "ret-interest", "ret-abroad", "ret-shares", "ret-platforms", "ret-services".
    static std::map<std::string, int32_t> AddGlobalAndRetentionDocuments(HostEngine& engine);

    static constexpr const char* kDatabaseName = "fiscora-demo.db";
    static constexpr const char* kCompanyRfc = "EKU9003173C9";
};

} // namespace fiscora
