#pragma once
// The programmatic name under which the host registers its additional-
// resources component (the date-time service's requests): the component
// creates it by this name, the host installs it.
namespace fiscora {

inline constexpr const char* kAdditionalResourcesClass = "AdditionalResources.clsRequest";

} // namespace fiscora
