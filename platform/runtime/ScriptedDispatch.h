#pragma once
// A scripted stand-in for an outside object reached by name (a host form, a
// host function library): it records every call and answers from a script.
// Tests register it under a programmatic name with RegisterClass.
#include "platform/runtime/CallByName.h"
#include "platform/runtime/Variant.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fiscora {

class ScriptedDispatch : public Object, public IDispatchable {
public:
    struct Call {
        std::string member;
        int callKind = 0;
        std::vector<Variant> args;
    };

    explicit ScriptedDispatch(std::string typeName = "ScriptedDispatch") : typeName_(std::move(typeName)) {}
    std::string TypeName() const override { return typeName_; }

    // Declares a member (names compared without regard to case) and what it
    // answers. Only declared members can be called; others raise 438.
    void Answer(const std::string& member, Variant result = Variant());
    // Makes a member raise this error when called.
    void Fail(const std::string& member, long number, const std::string& description);

    Variant InvokeMember(const std::string& name, int callKind, std::vector<Variant>& args) override;

    const std::vector<Call>& Calls() const { return calls_; }
    // The calls of one member, in order.
    std::vector<Call> CallsOf(const std::string& member) const;

private:
    struct Script {
        Variant result;
        long errorNumber = 0;
        std::string errorDescription;
    };
    std::string typeName_;
    std::map<std::string, Script> script_;
    std::vector<Call> calls_;
};

} // namespace fiscora
