#pragma once
// The object fields of the document classes reached by member name (child
// collections, host tax collections): shared by the 3.3 and 4.0 documents'
// by-name tables.
#include "platform/runtime/CallByName.h"
#include "platform/runtime/ComError.h"

#include <memory>
#include <string>
#include <vector>

namespace fiscora {

// When `name` is the object field `field`: reading gives the object (created
// empty on first use by the getter); setting takes Nothing (the next read
// makes a fresh one) or an object of the field's class, anything else being a
// type mismatch. False when `name` is another member.
template <class C, class D>
bool DocumentObjectField(const std::string& name, const char* field, int callKind, std::vector<Variant>& args,
                         std::shared_ptr<C> (D::*get)(), void (D::*set)(std::shared_ptr<C>), D& self,
                         Variant& result) {
    if (!SameMemberName(name, field)) return false;
    if (callKind & (vbcall::Let | vbcall::Set)) {
        if (args.empty()) RaiseError(vberr::InvalidProcedureCall);
        const Variant& v = args[0];
        if (!v.IsObject()) RaiseError(vberr::TypeMismatch);
        std::shared_ptr<C> typed;
        if (!v.IsNothing()) {
            typed = std::dynamic_pointer_cast<C>(v.AsObject());
            if (!typed) RaiseError(vberr::TypeMismatch);
        }
        (self.*set)(std::move(typed));
        result = Variant();
        return true;
    }
    result = Variant(ObjectRef((self.*get)()));
    return true;
}

} // namespace fiscora
