/*
 * Serves clsMain's properties to callers that know them only by name. InvokeMember works out
 * whether the call writes or reads, finds the member, converts the argument to the property's type
 * and calls the typed accessor. Most of these accessors work on the thread's settings block, so a
 * value written through one object is seen by the others on that thread.
 */
#include "entry/clsMain.h"

#include "platform/db/Connection.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"

namespace fiscora {

int32_t clsMain::CFDIRespuestaError() const {
    // The platform's ordinary text-to-Long conversion: "" and texts that are
    // not numbers raise 13; the text itself stays readable in the field.
    return CLng(Variant(CFDRespuestaError));
}

} // namespace fiscora

namespace fiscora {

Variant clsMain::InvokeMember(const std::string& name, int callKind, std::vector<Variant>& args) {
    // Let and Set both count as a write. The branches test put before get, so a call carrying both
    // flags writes.
    const bool put = (callKind & (vbcall::Let | vbcall::Set)) != 0;
    const bool get = (callKind & vbcall::Get) != 0;
    // Called only in the write branches: a read needs no argument, while a write without one
    // raises. Arguments after the first are ignored.
    auto value = [&]() -> const Variant& {
        if (args.empty()) RaiseError(vberr::InvalidProcedureCall);
        return args[0];
    };
    auto is = [&](const char* member) { return StrEquals(name, member, vbTextCompare); };
    // An object setting takes Nothing (release) or an object of its kind;
    // anything else is a type mismatch and the setting keeps what it held.
    auto objectOf = [&]<class T>(const Variant& v, const char* what) -> std::shared_ptr<T> {
        if (!v.IsObject()) RaiseError(vberr::TypeMismatch, std::string(what) + " espera un objeto, no " + v.TypeName());
        if (v.IsNothing()) return nullptr;
        auto typed = std::dynamic_pointer_cast<T>(v.AsObject());
        // The cast gives null for an object of another class; without this check that would pass
        // for Nothing and release the setting.
        if (!typed) RaiseError(vberr::TypeMismatch, std::string(what) + " no acepta un objeto " + v.TypeName());
        return typed;
    };
    // The two object settings are write-only: a read matches no branch and ends at the final
    // error.
    if (is("QuindleLib") && put) {
        QuindleLib(objectOf.operator()<IHostEngine>(value(), "QuindleLib"));
        return Variant();
    }
    if (is("Conn") && put) {
        Conn(objectOf.operator()<IConnection>(value(), "Conn"));
        return Variant();
    }
    // The setter returns nothing, so the comma expression runs it and then gives an empty Variant
    // as the call's result.
    if (is("CFDIBusinessEntityID")) {
        if (put) return CFDIBusinessEntityID(CLng(value())), Variant();
        if (get) return Variant(CFDIBusinessEntityID());
    }
    if (is("SoftwareType")) {
        if (put) return SoftwareType(CInt(value())), Variant();
        if (get) return Variant(SoftwareType());
    }
    if (is("SoftwareVersion")) {
        if (put) return SoftwareVersion(Str(value())), Variant();
        if (get) return Variant(SoftwareVersion());
    }
    if (is("TestMode")) {
        if (put) return TestMode(CBool(value())), Variant();
        if (get) return Variant(TestMode());
    }
    if (is("SDKMode")) {
        if (put) return SDKMode(CBool(value())), Variant();
        if (get) return Variant(SDKMode());
    }
    if (is("ShowMsg")) {
        if (put) return ShowMsg(CBool(value())), Variant();
        if (get) return Variant(ShowMsg());
    }
    if (is("LogoEmpresa")) {
        if (put) return LogoEmpresa(Str(value())), Variant();
        if (get) return Variant(LogoEmpresa());
    }
    if (is("MustRefreshList") && get) return Variant(MustRefreshList());
    if (is("CFDIStatusID") && get) return Variant(CFDIStatusID());
    // Reading this one can itself raise 13, when the stored error text is not a number.
    if (is("CFDIRespuestaError") && get) return Variant(CFDIRespuestaError());
    // Also reached by a known name used the wrong way, such as a write to CFDIStatusID.
    RaiseError(vberr::ObjectDoesntSupport, "clsMain no tiene el miembro " + name);
}

} // namespace fiscora
