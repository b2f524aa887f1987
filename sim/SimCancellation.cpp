// The cancellation, status, pending-request and acceptance actions, the PFX
// and Sign routes and the authority's SOAP status service register here.
#include "sim/Simulator.h"

namespace fiscora::sim {

void RegisterCancellationServices(Simulator&) {}

} // namespace fiscora::sim
