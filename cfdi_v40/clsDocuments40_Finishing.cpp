// The confirmation key written into a stored XML, as the payment loader
// needs it (the sales documents' finish is core/load/SalesLoader.h's).
#include "cfdi_v40/clsDocuments40.h"

namespace fiscora {

void clsDocuments40::WriteConfirmationIntoStoredXml(clsDocument40& doc, long errorNumber,
                                                    const std::string& notACfdi) {
    std::string stored = doc.CFDFileXML;
    if (!loader::WriteConfirmationKey(stored, doc.Confirmacion, errorNumber, notACfdi)) return;
    doc.XML = stored;
    doc.CFDFileXML = stored;
}

} // namespace fiscora
