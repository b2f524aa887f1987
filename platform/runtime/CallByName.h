#pragma once
// Late binding: creating objects by programmatic name and calling their
// members by name, as the component does with the host's forms, the host's
// function library and its own public classes.
//
// A class becomes creatable by name through RegisterClass (the host and the
// component register their classes at start-up); an object becomes callable
// by name by implementing IDispatchable.
#include "platform/runtime/Variant.h"

#include <functional>
#include <string>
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
