// The 3.3 document collection reached late-bound: "Fiscora.clsDocuments33" is
// creatable by name, and its outcome field and operations (the loaders, the
// dispatch of Load, the pending cancellation requests) answer by member name
// (core/common/DocumentCollectionByName.h, as the 4.0 collection's).
#include "cfdi_v33/clsDocuments33.h"

#include "core/common/DocumentCollectionByName.h"

namespace fiscora {

Variant clsDocuments33::InvokeMember(const std::string& name, int callKind, std::vector<Variant>& args) {
    return InvokeCollectionMember(*this, name, callKind, args);
}

void clsDocuments33::Register() {
    RegisterClass("Fiscora.clsDocuments33", [] { return ObjectRef(std::make_shared<clsDocuments33>()); });
}

} // namespace fiscora
