// The CFDI 4.0 text of a transfer (document type 44) that will carry the
// Carta Porte complement: no amounts, no taxes, currency "XXX" unless the
// customer's complement is Comercio Exterior 2.0. The complement itself is
// inserted later by ObtieneComplemento.
#include "cfdi_v40/clsDocument40.h"

#include "core/write/ComprobanteWriter.h"
#include "core/write/WriterChecks.h"

#include "core/common/modMain.h"
#include "model/clsCfdiRelacionados40.h"
#include "model/clsDocumentItems40.h"
#include "model/clsPartes33.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"

namespace fiscora {

// Finds out whether the customer's complement template brings a transport complement, and writes
// the transfer document that will carry it. The template is looked up by customer and, when that
// gives 0, by the document's module; its XML is then searched for either of two transport
// placeholders. GetXMLCartaPorte passes the shared writer a callback that uses this answer to
// settle the receiver's UsoCFDI. A lookup that raises a standard exception shows a message and
// does not stop the writer.
bool clsDocument40::HasCartaPorteComplement() {
    bool found = false;
    try {
        auto engine = HostEngine();
        int16_t definition =
            CInt(engine->Dlookupvalue("AddendaDefinicionID", "orgCustomer",
                                      "DeletedOn is Null AND BusinessEntityID=" + std::to_string(businessEntityID) +
                                          " AND OwnedBusinessEntityID=" +
                                          std::to_string(engine->OwnedBusinessEntityID())));
        if (definition == 0) {
            Variant module = engine->Dlookupvalue("ModuleID", "docDocument", "DocumentID=" + std::to_string(DocumentID));
            definition = CInt(engine->Dlookupvalue("DefaultComplementoID", "engDRLGridProperties",
                                                   "ModuleID=" + std::to_string(CLng(module))));
            if (definition == 0) return false;
        }
        auto layer = engine->DataLayer();
        RecordsetRef rs = layer->GetRecordset(
            "SELECT [XML] FROM engAddendaDefinicion WHERE DeletedOn IS NULL AND Activado <> 0 AND TipoModeloID = 2 "
            "AND AddendaDefinicionID = " +
            std::to_string(definition));
        // The inner handler releases the recordset and throws again, so the outer one can still
        // report the failure.
        try {
            if (rs && !rs->Eof()) {
                const std::string xml = Str(rs->Value("XML"));
                found = xml.find("ObtenerCadena{Transport.XMLComplemento}") != std::string::npos ||
                        xml.find("ObtenerCadena{TransportV3.XMLComplemento}") != std::string::npos;
            }
        } catch (...) {
            layer->Dispose(rs);
            throw;
        }
        layer->Dispose(rs);
    } catch (const std::exception&) {
        ShowMessage("Error al verificar existencia de complemento de carta porte en documento",
                    MessageKind::Information, "Aviso");
    }
    return found;
}

std::string clsDocument40::GetXMLCartaPorte() {
    return WriteCartaPorteComprobante(*this, Cfdi40Layout(), [this] {
        // All three are evaluated every time (the complement check reports
        // its own failure).
        const bool sameRfc = Receptor_RFC == Emisor_RFC;
        const bool cartaPorte = HasCartaPorteComplement();
        auto engine = HostEngine();
        const Variant entityType =
            engine->Dlookupvalue("BusinessEntityTypeID", "orgBusinessEntity",
                                 "DeletedOn is Null AND BusinessEntityID=" +
                                     std::to_string(engine->OwnedBusinessEntityID()));
        // CDbl is reached only with a value that is neither Null nor text, so an entity without a
        // usable type counts as not being of type 1.
        const bool ownedType1 = !entityType.IsNull() && IsNumeric(entityType) && CDbl(entityType) == 1.0;
        // The new value is stored in the document, not only returned, so later readers of
        // Receptor_UsoCFDI see "S01" as well. If one of the three conditions is false, the value
        // the document came with stays.
        if (sameRfc && cartaPorte && ownedType1) Receptor_UsoCFDI = "S01";
        return Receptor_UsoCFDI;
    });
}

} // namespace fiscora
