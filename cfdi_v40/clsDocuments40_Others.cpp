// The loaders of global invoices and retention documents
// until they are built: a selection of these kinds is refused with a clear
// message and loads nothing.
#include "cfdi_v40/clsDocuments40.h"

#include "core/ThreadSettings.h"
#include "platform/runtime/UserInterface.h"

namespace fiscora {

namespace {
[[maybe_unused]] void Refuse(clsDocuments40& collection, const std::string& kind) {
    collection.RespuestaError = "La carga de " + kind + " no está disponible en esta versión";
    if (!Settings().gSDKMode) MsgBox(collection.RespuestaError, vbInformation, "Carga de documentos");
}
} // namespace

void clsDocuments40::LoadGlobalizeInvoices(std::string&) { Refuse(*this, "facturas globales"); }
void clsDocuments40::LoadRetentionDocuments(std::string&) { Refuse(*this, "documentos de retención"); }

} // namespace fiscora
