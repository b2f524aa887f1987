/*
 * Creates the related-documents collection on demand; after a null is set, the next read starts an
 * empty one.
 */
#include "model/PaymentRecord.h"

namespace fiscora {

std::shared_ptr<clsDoctoRelacionados> PaymentRecord::DoctoRelacionados() {
    if (!doctoRelacionados_) doctoRelacionados_ = std::make_shared<clsDoctoRelacionados>();
    return doctoRelacionados_;
}

} // namespace fiscora
