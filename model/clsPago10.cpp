/*
 * Creates the clsDoctoRelacionados collection on first request; later calls return the same
 * object.
 */
#include "model/clsPago10.h"

namespace fiscora {

std::shared_ptr<clsDoctoRelacionados> clsPago10::DoctoRelacionados() {
    if (!doctoRelacionados_) doctoRelacionados_ = std::make_shared<clsDoctoRelacionados>();
    return doctoRelacionados_;
}

} // namespace fiscora
