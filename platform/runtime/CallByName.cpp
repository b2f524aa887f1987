/*
 * Creates objects from factories kept in one process-wide map, and forwards calls by member name
 * to objects that implement IDispatchable. Registering, removing, testing and creating all lower
 * the programmatic name to the same key form and take the same mutex around the map. The calls by
 * name use none of that state: they check the object and pass the call on to it, so the object
 * decides what a name means.
 */
#include "platform/runtime/CallByName.h"

#include "platform/runtime/ComError.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

namespace fiscora {

namespace {

std::string ProgIdKey(const std::string& s) {
    std::string out = s;
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

struct Registry {
    std::mutex mutex;
    std::map<std::string, ObjectFactory> factories;
};

Registry& TheRegistry() {
    // Built on first use, so a class can be registered from a static initialiser whatever order
    // those run in.
    static Registry registry;
    return registry;
}

} // namespace

bool SameMemberName(const std::string& a, const char* b) {
    const std::size_t n = std::char_traits<char>::length(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

Variant InvokeByName(const ObjectRef& object, const std::string& name, int callKind, std::vector<Variant>& args) {
    // Tested before the cast, which also gives null for a null pointer and would turn error 91
    // into 438.
    if (!object) RaiseError(vberr::ObjectVariableNotSet);
    auto* target = dynamic_cast<IDispatchable*>(object.get());
    if (!target) RaiseError(vberr::ObjectDoesntSupport);
    return target->InvokeMember(name, callKind, args);
}

Variant InvokeByName(const ObjectRef& object, const std::string& name, int callKind, std::vector<Variant>&& args) {
    // The named local is an lvalue, so the call below picks the by-reference overload; what a
    // member writes back into the arguments ends with it.
    std::vector<Variant> local = std::move(args);
    return InvokeByName(object, name, callKind, local);
}

void RegisterClass(const std::string& progId, ObjectFactory factory) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.factories[ProgIdKey(progId)] = std::move(factory);
}

void UnregisterClass(const std::string& progId) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.factories.erase(ProgIdKey(progId));
}

bool IsClassRegistered(const std::string& progId) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    return r.factories.count(ProgIdKey(progId)) != 0;
}

ObjectRef CreateObject(const std::string& progId) {
    // The factory is copied out under the lock and run after its release, so a factory may itself
    // register or create classes without deadlocking on the mutex.
    ObjectFactory factory;
    {
        Registry& r = TheRegistry();
        std::lock_guard lock(r.mutex);
        auto it = r.factories.find(ProgIdKey(progId));
        if (it != r.factories.end()) factory = it->second;
    }
    // An unknown name leaves the factory empty, and a factory that returns nothing ends in the
    // same error.
    ObjectRef object = factory ? factory() : nullptr;
    if (!object)
        RaiseError(vberr::CantCreateObject, DefaultErrorDescription(vberr::CantCreateObject) + ": " + progId);
    return object;
}

} // namespace fiscora
