/*
 * Fills the class registry that lets a host create the component's objects by text name. Some
 * classes register themselves through their own Register; the others get a factory lambda here,
 * which makes a new shared object each time it runs.
 */
#include "entry/ComponentClasses.h"

#include "addenda/clsAddenda.h"
#include "cfdi_v32/clsDocument.h"
#include "cfdi_v32/clsDocuments.h"
#include "cfdi_v33/clsDocument33.h"
#include "cfdi_v33/clsDocuments33.h"
#include "cfdi_v40/clsDocument40.h"
#include "cfdi_v40/clsDocuments40.h"
#include "core/common/clsModWrapper.h"
#include "entry/clsMain.h"
#include "platform/runtime/CallByName.h"

#include <memory>

namespace fiscora {

void RegisterComponentClasses() {
    // Objects made here have their own fields and collections, but those on one thread still share
    // its settings block.
    RegisterClass("Fiscora.clsMain", [] { return ObjectRef(std::make_shared<clsMain>()); });
    clsAddenda::Register();
    clsDocument40::Register();
    clsDocuments40::Register();
    clsDocument33::Register();
    clsDocuments33::Register();
    clsDocument::Register();
    // The host creates the 3.2 collection to call its older loaders.
    RegisterClass("Fiscora.clsDocuments", [] { return ObjectRef(std::make_shared<clsDocuments>()); });
    RegisterClass("Fiscora.clsModWrapper", [] { return ObjectRef(std::make_shared<clsModWrapper>()); });
}

} // namespace fiscora
