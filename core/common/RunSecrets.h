#pragma once
// The run's secrets as core knows them (the key password and the service
// token the settings and the host engine hold), added to the process's
// scrubber before a text is written to a row, a log or the screen.
#include <string>
#include <string_view>

namespace fiscora {

// `text` with every secret of the run, in any form a service may quote it, as "***".
std::string WithoutRunSecrets(std::string_view text);

} // namespace fiscora
