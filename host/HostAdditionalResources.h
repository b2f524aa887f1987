#pragma once
// The additional-resources component of the reference host: the component
// class the date-time request creates by name. It posts the request text to
// the stamping service's base address + "cfdi/AdditionalResources" through
// the host engine and answers the service's text.
#include <memory>

namespace fiscora {

class IHostEngine;

// Makes "AdditionalResources.clsRequest" creatable; its objects use `engine`
// (held weakly: a component created after the engine is gone raises).
void InstallAdditionalResourcesComponent(const std::shared_ptr<IHostEngine>& engine);

} // namespace fiscora
