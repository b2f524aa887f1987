#pragma once
// `fiscora sim [--port N] [--data CARPETA]`: the simulator in the foreground.
#include <string>
#include <vector>

namespace fiscora::sim {

// Runs the server until SIGINT or SIGTERM. The first line on standard output
// is "escuchando en http://127.0.0.1:PORT/"; then one line per request.
// `args` are the words after "sim". Returns the process exit code.
int RunSimulatorCommand(const std::vector<std::string>& args, const std::string& defaultDataDir,
                        const std::string& satMirror);

} // namespace fiscora::sim
