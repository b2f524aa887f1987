/*
 * Decides whether a batch stamps, cancels or skips a document, and maps document type codes to
 * display names and keywords. Results depend only on the arguments, with no state kept. The two
 * naming functions take the same table choice but treat codes 12 and 13 differently.
 */
#include "core/common/DocumentAction.h"

namespace fiscora {

bool HasCancellationDate(const Variant& cancelledOn) {
    return !cancelledOn.IsNull() && !cancelledOn.IsEmpty();
}

std::string ChooseDocumentAction(const std::string& actionName, int16_t softwareType, int16_t cfdStatusID,
                                 int16_t cfdStatusCancelledID, const Variant& cancelledOn) {
    if (softwareType == 1) return actionName;
    if (cfdStatusID == 3) {
        if (cfdStatusCancelledID == 3) return kActionNadaYaEstaTimbradaLaCancelacion;
        if (cfdStatusCancelledID == -1) return kActionCancelar;
        // Reached for a stamped document whose cancellation status is neither 3 nor -1: status 0
        // with a date gives CANCELAR, with Null it gives NADA_YA_ESTA_TIMBRADO.
        return HasCancellationDate(cancelledOn) ? kActionCancelar : kActionNadaYaEstaTimbrado;
    }
    return kActionTimbrar;
}

std::string DocumentTypeName(int32_t documentType, DocumentNameTable table) {
    switch (documentType) {
    case 6: return "Nota de Crédito";
    case 7: return "Nota de Cargo";
    case 8: return "Recibo de Honorarios";
    case 9: return "Recibo de Arrendamiento";
    case 10: return "Recibo de Donativo";
    case 11: return "Recibo de Nómina";
    case 31: return "Cobro Cliente";
    case 44: return "Carta Porte";
    case 82: return "Factura Global";
    default: break;
    }
    // Only codes the switch left open arrive here: 13 gives "Recibo de Arrendamiento" for Cfdi32
    // and "Factura" for Cfdi33And40.
    if (table == DocumentNameTable::Cfdi32) {
        if (documentType == 13) return "Recibo de Arrendamiento";
        if (documentType == 12) return "Recibo de Donativo";
    } else if (documentType == 83) {
        return "Retención";
    }
    return "Factura";
}

std::string DocumentTypeKeyword(int32_t documentType, DocumentNameTable table) {
    switch (documentType) {
    case 6: return "NOTA_DE_CREDITO";
    case 7: return "NOTA_DE_CARGO";
    case 8: return "RECIBO_DE_HONORARIOS";
    case 9:
    case 13: return "RECIBO_DE_ARRENDAMIENTO";
    case 10:
    case 12: return "RECIBO_DE_DONATIVOS";
    case 11: return "RECIBO_DE_NOMINA";
    case 31: return "COBRO_CLIENTE";
    case 44: return "CARTA_PORTE";
    case 82: return "FACTURA_GLOBAL";
    case 83:
        // Under Cfdi32, code 83 leaves the switch and ends as FACTURA.
        if (table == DocumentNameTable::Cfdi33And40) return "RETENCION";
        break;
    default: break;
    }
    return "FACTURA";
}

} // namespace fiscora
