/*
 * Keeps one script entry per member, keyed by its lower-cased name; `Answer` and `Fail` fill it,
 * and `InvokeMember` reads it without using it up, so repeated calls get the same outcome.
 */
#include "platform/runtime/ScriptedDispatch.h"

#include "platform/runtime/ComError.h"

#include <algorithm>
#include <cctype>

namespace fiscora {

namespace {
std::string ScriptedMemberKey(const std::string& s) {
    std::string out = s;
    // `std::tolower` is undefined for negative values, hence the unsigned char.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}
} // namespace

void ScriptedDispatch::Answer(const std::string& member, Variant result) {
    // Replaces whatever `Answer` or `Fail` set before for this member.
    script_[ScriptedMemberKey(member)] = Script{std::move(result), 0, {}};
}

void ScriptedDispatch::Fail(const std::string& member, long number, const std::string& description) {
    script_[ScriptedMemberKey(member)] = Script{Variant(), number, description};
}

Variant ScriptedDispatch::InvokeMember(const std::string& name, int callKind, std::vector<Variant>& args) {
    auto it = script_.find(ScriptedMemberKey(name));
    if (it == script_.end()) RaiseError(vberr::ObjectDoesntSupport);
    // Recorded before the scripted error is raised, so a failing call still shows in `CallsOf`,
    // while an undeclared member leaves no record.
    calls_.push_back(Call{name, callKind, args});
    if (it->second.errorNumber != 0) RaiseError(it->second.errorNumber, it->second.errorDescription);
    return it->second.result;
}

std::vector<ScriptedDispatch::Call> ScriptedDispatch::CallsOf(const std::string& member) const {
    std::vector<Call> out;
    for (const auto& c : calls_)
        if (ScriptedMemberKey(c.member) == ScriptedMemberKey(member)) out.push_back(c);
    return out;
}

} // namespace fiscora
