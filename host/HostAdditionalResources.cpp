/*
 * Registers a class by name whose objects answer one call, GetResource, by posting its argument as
 * XML to the stamping service through the host engine. The factory and the objects hold the engine
 * weakly and lock it only during a call.
 */
#include "host/HostAdditionalResources.h"

#include "platform/engine/AdditionalResourcesClass.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/CallByName.h"
#include "platform/runtime/ComError.h"

namespace fiscora {

namespace {

class AdditionalResourcesRequest : public Object, public IDispatchable {
public:
    explicit AdditionalResourcesRequest(std::weak_ptr<IHostEngine> engine) : engine_(std::move(engine)) {}
    std::string TypeName() const override { return "clsRequest"; }

    Variant InvokeMember(const std::string& name, int callKind, std::vector<Variant>& args) override {
        // The name must match in exact case; a wrong argument count raises the same error as an
        // unknown member.
        if (name != "GetResource" || callKind != vbcall::Method || args.size() != 1)
            RaiseError(vberr::ObjectDoesntSupport, "AdditionalResources.clsRequest no tiene el miembro " + name);
        // The locked pointer keeps the engine alive until the answer is copied out.
        auto engine = engine_.lock();
        if (!engine) RaiseError(vberr::ObjectVariableNotSet, "El motor del anfitri\xC3\xB3n ya no existe");
        std::string body = Str(args[0]);
        // The by-name call hands the answer back as the host's objects do, a
        // text; the component holds it as another side's bytes again.
        const ForeignBytes answer =
            engine->AskService(engine->GetUrlAzureStampingService() + "cfdi/AdditionalResources", body, "application/xml");
        return Variant(std::string(answer.BytesToParse()));
    }

private:
    std::weak_ptr<IHostEngine> engine_;
};

} // namespace

void InstallAdditionalResourcesComponent(const std::shared_ptr<IHostEngine>& engine) {
    // A shared pointer in the factory would keep the engine alive while the class stays
    // registered. Creating an object does not touch the engine, so it is GetResource that raises
    // once the engine is gone.
    std::weak_ptr<IHostEngine> weak = engine;
    RegisterClass(kAdditionalResourcesClass,
                  [weak]() -> ObjectRef { return std::make_shared<AdditionalResourcesRequest>(weak); });
}

} // namespace fiscora
