// The end of each loaded document: the activity-log line, its XML (the stored
// XML of a document sent without an answer, the stored XML with a
// confirmation key written in, or the XML built from the document, built
// again with a new time of issue while it repeats the previous document's),
// and its target file name.
#include "cfdi_v40/clsDocuments40.h"

#include "core/modMain.h"
#include "platform/db/Recordset.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNamedNodeMap.h"
#include "platform/xml/XmlNode.h"

namespace fiscora {

namespace {
constexpr long kFinishError = vberr::ObjectErrorBase + 0x1604;
}

void clsDocuments40::WriteConfirmationIntoStoredXml(clsDocument40& doc, long errorNumber,
                                                    const std::string& notACfdi) {
    auto dom = XmlDocument::Create();
    if (!dom->loadXML(doc.CFDFileXML)) return;
    auto root = dom->selectSingleNode("/cfdi:Comprobante");
    if (!root) RaiseError(errorNumber, notACfdi);
    bool found = false;
    auto attributes = root->attributes();
    for (long i = 0; i < attributes->length(); ++i) {
        auto attribute = attributes->item(i);
        if (LCase(attribute->baseName()) == "confirmacion") {
            attribute->setText(doc.Confirmacion);
            found = true;
        }
    }
    if (!found) root->setAttribute("Confirmacion", Variant(doc.Confirmacion));
    doc.XML = dom->xml();
    doc.CFDFileXML = doc.XML;
}

void clsDocuments40::FinishDocument(SalesBatch& batch, Recordset& row, clsDocument40& doc) {
    LogActivity("LoadDocuments: OK", false);

    if (doc.CFDStatusID == 2 && !doc.CFDFileXML.empty()) {
        // Sent before without an answer: the same XML goes again.
        doc.XML = doc.CFDFileXML;
    } else if (!doc.Confirmacion.empty()) {
        // The confirmation key goes into the stored XML.
        WriteConfirmationIntoStoredXml(doc, kFinishError,
                                       "El XML guardado del documento " + std::to_string(doc.DocumentID) +
                                           " no es un comprobante");
    } else {
        doc.XML = doc.GetXML();
        // Two documents of a batch never carry the same text: a repeat gets a
        // new time of issue, a bounded number of times (not in the batches
        // that build each XML once).
        for (int pass = 1; batch.retimeRepeatedXml && !doc.XML.empty() && doc.XML == batch.rememberedXml; ++pass) {
            if (pass > batch.profile.maxXmlRebuilds)
                RaiseError(kFinishError, "El XML del documento " + std::to_string(doc.DocumentID) +
                                             " repite el del documento anterior y no se obtuvo otra hora de emisión");
            batch.timeOfIssue = GetDateTimeZipCode(doc.Emisor_RFC, doc.LugarExpedicion);
            doc.Fecha = ReissueDate(row.Value("DateDocument"), batch.timeOfIssue);
            doc.XML = doc.GetXML();
        }
        // The writer reports a text it could not build; the document is not ready.
        if (doc.XML.empty())
            RaiseError(kFinishError, "No se pudo generar el XML del documento " + std::to_string(doc.DocumentID));
        batch.rememberedXml = doc.XML;
        if (doc.CFDStatusID != 3) doc.CFDFileXML = doc.XML;
    }

    if (!doc.XML.empty()) doc.NombreArchivoDestino = TargetName(doc);
}

} // namespace fiscora
