// The 4.0 document collection reached late-bound: "Fiscora.clsDocuments40" is
// creatable by name, and its outcome field and operations answer by member
// name (core/common/DocumentCollectionByName.h, as the 3.3 collection's).
#include "cfdi_v40/clsDocuments40.h"

#include "core/common/DocumentCollectionByName.h"

namespace fiscora {

Variant clsDocuments40::InvokeMember(const std::string& name, int callKind, std::vector<Variant>& args) {
    return InvokeCollectionMember(*this, name, callKind, args);
}

void clsDocuments40::Register() {
    RegisterClass("Fiscora.clsDocuments40", [] { return ObjectRef(std::make_shared<clsDocuments40>()); });
}

} // namespace fiscora
