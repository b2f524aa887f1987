#pragma once
// The 3.3 and 4.0 document collections reached late-bound: their outcome
// field and members answer by name, so a host that created a collection by
// its programmatic name can load a selection, ask for the pending
// cancellation requests and walk the documents without the component's
// types. An id list passed by reference gets the loader's tidying back.
#include "platform/runtime/CallByName.h"
#include "platform/runtime/Collection.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Variant.h"

#include <memory>
#include <string>
#include <vector>

namespace fiscora {

template <class Docs>
Variant InvokeCollectionMember(Docs& docs, const std::string& name, int callKind, std::vector<Variant>& args) {
    static const std::vector<FieldBinding<Docs>> fields = {BindField("RespuestaError", &Docs::RespuestaError)};
    Variant result;
    if (InvokeField(docs, fields, name, callKind, args, result)) return result;
    if ((callKind & (vbcall::Method | vbcall::Get)) == 0) RaiseError(vberr::ObjectDoesntSupport);

    auto is = [&](const char* member) { return SameMemberName(name, member); };
    auto arg = [&](std::size_t i) -> Variant& {
        if (i >= args.size()) RaiseError(vberr::InvalidProcedureCall);
        return args[i];
    };
    auto withIds = [&](std::size_t i, auto&& load) {
        std::string ids = Str(arg(i));
        load(ids);
        args[i] = Variant(ids);
        return Variant();
    };

    if (is("Add")) {
        std::string key = Str(arg(0));
        Variant added(ObjectRef(docs.Add(key)));
        args[0] = Variant(key);
        return added;
    }
    if (is("Item") || name.empty()) {
        const auto doc = docs.Item(arg(0));
        return doc ? Variant(ObjectRef(doc)) : Variant::Nothing();
    }
    if (is("Count")) return Variant(docs.Count());
    if (is("Remove")) return docs.Remove(arg(0)), Variant();
    if (is("NewEnum")) {
        // The documents in the order of adding, as an enumerable collection.
        auto all = Collection::Create();
        for (const auto& doc : docs) all->Add(Variant(ObjectRef(doc)));
        return Variant(ObjectRef(all));
    }
    if (is("Clear")) return docs.Clear(), Variant();
    if (is("Load")) {
        int16_t type = CInt(arg(0));
        std::string ids = Str(arg(1));
        const Variant version = args.size() > 2 ? args[2] : Variant();
        const bool getDocumentId = args.size() > 3 && !args[3].IsEmpty() ? CBool(args[3]) : true;
        docs.Load(type, ids, version, getDocumentId);
        args[0] = Variant(type);
        args[1] = Variant(ids);
        return Variant();
    }
    if (is("LoadDocuments")) return withIds(0, [&](std::string& ids) { docs.LoadDocuments(ids); });
    if constexpr (requires(std::string& ids) { docs.LoadDocumentsOld(ids); }) {
        if (is("LoadDocumentsOld")) return withIds(0, [&](std::string& ids) { docs.LoadDocumentsOld(ids); });
    }
    if (is("LoadGlobalizeInvoices")) return withIds(0, [&](std::string& ids) { docs.LoadGlobalizeInvoices(ids); });
    if (is("LoadRetentionDocuments")) return withIds(0, [&](std::string& ids) { docs.LoadRetentionDocuments(ids); });
    if (is("LoadFinancialOperations")) return withIds(0, [&](std::string& ids) { docs.LoadFinancialOperations(ids); });
    if (is("LoadFinancialOperationNPagos"))
        return withIds(0, [&](std::string& ids) { docs.LoadFinancialOperationNPagos(ids); });
    if (is("GetDateTimeZipCode")) return Variant(docs.GetDateTimeZipCode(Str(arg(0)), Str(arg(1))));
    if (is("ObtenerCFDICanceladosPorProveedores")) return Variant(docs.ObtenerCFDICanceladosPorProveedores());
    RaiseError(vberr::ObjectDoesntSupport, docs.TypeName() + " no tiene el miembro " + name);
}

} // namespace fiscora
