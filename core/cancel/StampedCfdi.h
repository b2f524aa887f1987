#pragma once
// The stamped CFDI the host keeps for a document, read for what every
// request about it names: the issuer's and receiver's RFC, the total and the
// UUID as they were stamped. The service knows the CFDI by those, whatever
// the host's rows say now (a customer's RFC corrected since, a receiver the
// host can no longer find, a total edited after the stamp).
#include "platform/engine/IHostEngine.h"

#include <cstdint>
#include <string>

namespace fiscora::cancel {

// The parts of a stamped CFDI (or retention document) that name it. `found`
// only when the text is a stamped Comprobante or Retenciones with all four;
// otherwise `why` says what is missing, in the words of a document's line.
struct StampedCfdi {
    bool found = false;
    std::string issuer, receiver, total, uuid;
    std::string why;
};

// The parts of the stamped text `xml`: the text itself, or (3.2 rows, and
// 4.0 and 3.3 rows once their file is written) the path of its file, read in
// the encoding it declares. 3.2 spells the attributes in lower case; a
// retention document names its receiver under Nacional (a foreign receiver
// is the authority's generic "XEXX010101000") and its total in Totales.
StampedCfdi StampedCfdiOf(const std::string& xml);

// The stamped CFDI the host keeps for a document (its CFDI row's
// CFDFileXML: the payment's row for a receipt), read by the row's key; ""
// when there is no such row or the host cannot be read.
std::string StampedXmlOfRow(IHostEngine& engine, int32_t documentId, int32_t financialOperationId);

// The stamped CFDI of the document's own CFDI row, checked to be the CFDI of
// `uuid` (the stamp the row records): not `found` when the row keeps none,
// its file is gone, its text cannot be read or names another UUID, `why`
// saying which.
StampedCfdi StampedCfdiOfRow(IHostEngine& engine, int32_t documentId, int32_t financialOperationId,
                             const std::string& uuid);

// The stamped total as a number (0 when it is none).
double StampedTotalOf(const StampedCfdi& stamped);

} // namespace fiscora::cancel
