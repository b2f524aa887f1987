#pragma once
// What the demo database adds for the CFDI 3.2 road, over what HostDemo::Create
// and HostDemoDocuments::AddSalesDocuments made: the parts of the companies'
// addresses that 3.2 asks and no print of a stamped document reads (the demo
// adds this after its 4.0 documents were stamped, and they print again as
// they were printed), the depot and a customer branch with a fiscal address (used by
// the invoice B-2002), the countries' names and two-letter codes, the
// employer's registration, and five payroll receipts (Nómina 1.1) to stamp, of
// two employees with their mail addresses, in the payroll module (11) whose
// print format is the 3.2 template:
//   "N-1"        salary, an exempt bonus, IMSS and ISR
//   "N-2"        a disability and double overtime, a perception without key
//   "N-3"        salary and ISR of an earlier period
//   "N-4", "N-5" two later fortnights of the first employee
// Totals agree with the lines; "CFDDocumentIDRange" stays unset.
#include "host/HostEngine.h"

#include <cstdint>
#include <map>
#include <string>

namespace fiscora {

class HostDemo32 {
public:
    // Adds the set; returns each payroll receipt's DocumentID by its name.
    static std::map<std::string, int32_t> Add(HostEngine& engine);
};

} // namespace fiscora
