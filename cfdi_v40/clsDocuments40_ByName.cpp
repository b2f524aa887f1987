// The 4.0 document collection reached late-bound: "Fiscora.clsDocuments40" is
// creatable by name, and its outcome field and operations answer by member
// name, so a host can create one, load a selection and walk its documents
// without the component's types.
#include "cfdi_v40/clsDocuments40.h"

#include "platform/runtime/CallByName.h"
#include "platform/runtime/Collection.h"
#include "platform/runtime/ComError.h"

namespace fiscora {

namespace {

using Docs = clsDocuments40;

const std::vector<FieldBinding<Docs>>& DocumentsFields() {
    static const std::vector<FieldBinding<Docs>> fields = {
        BindField("RespuestaError", &Docs::RespuestaError),
    };
    return fields;
}

Variant DocumentOrNothing(const std::shared_ptr<clsDocument40>& doc) {
    return doc ? Variant(ObjectRef(doc)) : Variant::Nothing();
}

} // namespace

Variant clsDocuments40::InvokeMember(const std::string& name, int callKind, std::vector<Variant>& args) {
    Variant result;
    if (InvokeField(*this, DocumentsFields(), name, callKind, args, result)) return result;
    if ((callKind & (vbcall::Method | vbcall::Get)) == 0) RaiseError(vberr::ObjectDoesntSupport);

    auto is = [&](const char* member) { return SameMemberName(name, member); };
    auto arg = [&](std::size_t i) -> Variant& {
        if (i >= args.size()) RaiseError(vberr::InvalidProcedureCall);
        return args[i];
    };
    // An id list passed by reference: the loader's tidying reaches the caller.
    auto withIds = [&](std::size_t i, auto&& load) {
        std::string ids = Str(arg(i));
        load(ids);
        args[i] = Variant(ids);
        return Variant();
    };

    if (is("Add")) {
        std::string key = Str(arg(0));
        Variant added(ObjectRef(Add(key)));
        args[0] = Variant(key);
        return added;
    }
    if (is("Item") || name.empty()) return DocumentOrNothing(Item(arg(0)));
    if (is("Count")) return Variant(Count());
    if (is("Remove")) return Remove(arg(0)), Variant();
    if (is("NewEnum")) {
        // The documents in the order of adding, as an enumerable collection.
        auto all = Collection::Create();
        for (const auto& doc : *this) all->Add(Variant(ObjectRef(doc)));
        return Variant(ObjectRef(all));
    }
    if (is("Clear")) return Clear(), Variant();
    if (is("Load")) {
        int16_t type = CInt(arg(0));
        std::string ids = Str(arg(1));
        const Variant version = args.size() > 2 ? args[2] : Variant();
        const bool getDocumentId = args.size() > 3 && !args[3].IsEmpty() ? CBool(args[3]) : true;
        Load(type, ids, version, getDocumentId);
        args[0] = Variant(type);
        args[1] = Variant(ids);
        return Variant();
    }
    if (is("LoadDocuments")) return withIds(0, [&](std::string& ids) { LoadDocuments(ids); });
    if (is("LoadGlobalizeInvoices")) return withIds(0, [&](std::string& ids) { LoadGlobalizeInvoices(ids); });
    if (is("LoadRetentionDocuments")) return withIds(0, [&](std::string& ids) { LoadRetentionDocuments(ids); });
    if (is("LoadFinancialOperations")) return withIds(0, [&](std::string& ids) { LoadFinancialOperations(ids); });
    if (is("LoadFinancialOperationNPagos"))
        return withIds(0, [&](std::string& ids) { LoadFinancialOperationNPagos(ids); });
    if (is("GetDateTimeZipCode")) return Variant(GetDateTimeZipCode(Str(arg(0)), Str(arg(1))));
    if (is("ObtenerCFDICanceladosPorProveedores")) return Variant(ObtenerCFDICanceladosPorProveedores());
    RaiseError(vberr::ObjectDoesntSupport, "clsDocuments40 has no member " + name);
}

void clsDocuments40::Register() {
    RegisterClass("Fiscora.clsDocuments40", [] { return ObjectRef(std::make_shared<clsDocuments40>()); });
}

} // namespace fiscora
