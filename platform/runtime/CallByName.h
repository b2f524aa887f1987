#pragma once
// Late binding: creating objects by programmatic name and calling their
// members by name, as the component does with the host's forms, the host's
// function library and its own public classes.
//
// A class becomes creatable by name through RegisterClass (the host and the
// component register their classes at start-up); an object becomes callable
// by name by implementing IDispatchable.
#include "platform/runtime/ComError.h"
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace fiscora {

// Call kinds (VbCallType).
namespace vbcall {
constexpr int Method = 1;
constexpr int Get = 2;
constexpr int Let = 4;
constexpr int Set = 8;
} // namespace vbcall

// An object whose members can be reached by name.
class IDispatchable {
public:
    virtual ~IDispatchable() = default;
    // Calls the member with the arguments in their written order. Arguments
    // are passed by reference: a member may write back into them. Raises 438
    // when the object has no such member or the call kind does not fit.
    virtual Variant InvokeMember(const std::string& name, int callKind, std::vector<Variant>& args) = 0;
};

// Calls `name` on `object`. Nothing raises 91; an object that cannot be
// reached by name, or has no such member, raises 438.
Variant InvokeByName(const ObjectRef& object, const std::string& name, int callKind, std::vector<Variant>& args);
Variant InvokeByName(const ObjectRef& object, const std::string& name, int callKind,
                     std::vector<Variant>&& args = {});

// ---- Fields reached by name -------------------------------------------------
// A class answers its public fields by name through a table of bindings:
// reading gives the field as a Variant of its type (a Single as VB shows it),
// writing converts the value as VB does for a typed property (CStr, CInt,
// CLng, CDbl, CSng, CBool, CDate: 13 for a value of the wrong kind, 6 out of
// range, 94 for Null); a failed write leaves the field as it was.

template <class T>
struct FieldBinding {
    const char* name;
    std::function<Variant(const T&)> get;
    std::function<void(T&, const Variant&)> let;
};

template <class F>
Variant FieldToVariant(const F& value) {
    if constexpr (std::is_same_v<F, float>) return Variant(SingleToDouble(value));
    else return Variant(value);
}

template <class F>
F VariantToField(const Variant& v) {
    if constexpr (std::is_same_v<F, std::string>) return CStr(v);
    else if constexpr (std::is_same_v<F, int32_t>) return CLng(v);
    else if constexpr (std::is_same_v<F, int16_t>) return CInt(v);
    else if constexpr (std::is_same_v<F, double>) return CDbl(v);
    else if constexpr (std::is_same_v<F, float>) return CSng(v);
    else if constexpr (std::is_same_v<F, bool>) return CBool(v);
    else if constexpr (std::is_same_v<F, DateValue>) return CDate(v);
    else if constexpr (std::is_same_v<F, Variant>) return v;
    else static_assert(sizeof(F) == 0, "no VB conversion for this field type");
}

template <class T, class F>
FieldBinding<T> BindField(const char* name, F T::*member) {
    return {name, [member](const T& o) { return FieldToVariant(o.*member); },
            [member](T& o, const Variant& v) { o.*member = VariantToField<F>(v); }};
}

// Names of members are compared without regard to case.
bool SameMemberName(const std::string& a, const char* b);

// Reads (Get, or Method without arguments) or writes (Let/Set with one
// argument) the field `name` of `self` through `fields`. False when no field
// has that name; a write without a value raises 5.
template <class T>
bool InvokeField(T& self, const std::vector<FieldBinding<T>>& fields, const std::string& name, int callKind,
                 std::vector<Variant>& args, Variant& result) {
    for (const auto& f : fields) {
        if (!SameMemberName(name, f.name)) continue;
        if (callKind & (vbcall::Let | vbcall::Set)) {
            if (args.empty()) RaiseError(vberr::InvalidProcedureCall);
            f.let(self, args[0]);
            result = Variant();
            return true;
        }
        if ((callKind & vbcall::Get) || ((callKind & vbcall::Method) && args.empty())) {
            result = f.get(self);
            return true;
        }
        RaiseError(vberr::ObjectDoesntSupport);
    }
    return false;
}

using ObjectFactory = std::function<ObjectRef()>;

// Makes `progId` ("Document.clsMain", "Fiscora.clsModWrapper") creatable;
// names are compared without regard to case. A later registration replaces
// an earlier one.
void RegisterClass(const std::string& progId, ObjectFactory factory);
void UnregisterClass(const std::string& progId);
bool IsClassRegistered(const std::string& progId);

// CreateObject: a new object of the registered class; an unknown name raises
// 429 ("ActiveX component can't create object: <progId>").
ObjectRef CreateObject(const std::string& progId);

} // namespace fiscora
