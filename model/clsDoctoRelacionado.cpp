/*
 * Creates each tax collection of a paid document when it is first read, so callers need no null
 * test and later reads share the same object.
 */
#include "model/clsDoctoRelacionado.h"

namespace fiscora {

std::shared_ptr<clsImpuestos40> clsDoctoRelacionado::ImpuestosRetenidos() {
    if (!impuestosRetenidos_) impuestosRetenidos_ = std::make_shared<clsImpuestos40>();
    return impuestosRetenidos_;
}

std::shared_ptr<clsImpuestos40> clsDoctoRelacionado::ImpuestosTrasladados() {
    if (!impuestosTrasladados_) impuestosTrasladados_ = std::make_shared<clsImpuestos40>();
    return impuestosTrasladados_;
}

} // namespace fiscora
