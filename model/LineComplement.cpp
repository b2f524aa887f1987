#include "model/LineComplement.h"

#include "model/ModelHost.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/CallByName.h"
#include "platform/runtime/ComError.h"

#include <atomic>
#include <vector>

namespace fiscora {

namespace {

std::atomic<LineComplementExpander> gLineComplementExpander{nullptr};

} // namespace

void SetLineComplementExpander(LineComplementExpander expander) { gLineComplementExpander.store(expander); }

std::string ExpandLineComplement(int32_t addendaDefinicionId, const std::string& xmlDoc, int32_t documentItemId,
                                 int32_t productId) {
    HostEngineRef engine = ModelEngineRef();

    // The entry object would only be handed the engine the thread already
    // has; the engine's object would be set and called member by member.
    const LineComplementExpander direct = gLineComplementExpander.load();
    if (direct && IsClassRegistered("Fiscora.clsMain") && IsClassRegistered("Fiscora.clsAddenda")) {
        const int32_t documentId = CLng(ModelDlookupvalue(
            *engine, "DocumentID", "docDocumentItem", "DocumentItemID=" + std::to_string(documentItemId)));
        const int32_t customerId = CLng(ModelDlookupvalue(*engine, "BusinessEntityID", "docDocument",
                                                                   "DocumentID=" + std::to_string(documentId)));
        return direct(addendaDefinicionId, xmlDoc, documentItemId, documentId, customerId, productId);
    }

    // A new entry object handed the thread's engine: it writes the same
    // per-thread slot the template engine reads.
    ObjectRef main = CreateObject("Fiscora.clsMain");
    InvokeByName(main, "QuindleLib", vbcall::Set, {Variant(ObjectRef(engine))});
    ObjectRef addenda = CreateObject("Fiscora.clsAddenda");
    main.reset();

    // The line's document and customer, so that their references resolve.
    const int32_t documentId = CLng(ModelDlookupvalue(*engine, "DocumentID", "docDocumentItem",
                                                               "DocumentItemID=" + std::to_string(documentItemId)));
    const int32_t customerId = CLng(
        ModelDlookupvalue(*engine, "BusinessEntityID", "docDocument", "DocumentID=" + std::to_string(documentId)));

    InvokeByName(addenda, "DocumentItemID", vbcall::Let, {Variant(documentItemId)});
    InvokeByName(addenda, "DocumentID", vbcall::Let, {Variant(documentId)});
    InvokeByName(addenda, "businessEntityID", vbcall::Let, {Variant(customerId)});
    InvokeByName(addenda, "ProductID", vbcall::Let, {Variant(productId)});
    InvokeByName(addenda, "TipoModeloID", vbcall::Let, {Variant(int16_t{4})});
    std::vector<Variant> args{Variant(addendaDefinicionId), Variant(xmlDoc), Variant(std::string())};
    return Str(InvokeByName(addenda, "GetComplementoConcepto", vbcall::Method, args));
}

} // namespace fiscora
