#include "sim/SimCommand.h"

#include "platform/runtime/Files.h"
#include "sim/Simulator.h"

#include <csignal>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <pthread.h>

namespace fiscora::sim {

int RunSimulatorCommand(const std::vector<std::string>& args, const std::string& defaultDataDir,
                        const std::string& satMirror) {
    SimOptions options;
    options.dataDir = defaultDataDir;
    options.satMirror = satMirror;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--port" && i + 1 < args.size()) {
            try {
                options.port = std::stoi(args[++i]);
            } catch (const std::exception&) {
                options.port = -1;
            }
            if (options.port < 0 || options.port > 65535) {
                std::cerr << "fiscora sim: --port toma un número de 0 a 65535\n";
                return 2;
            }
        } else if (args[i] == "--data" && i + 1 < args.size()) {
            options.dataDir = args[++i];
        } else {
            std::cerr << "uso: fiscora sim [--port N] [--data CARPETA]\n";
            return 2;
        }
    }
    auto out = std::make_shared<std::mutex>();
    options.log = [out](const std::string& line) {
        std::lock_guard<std::mutex> lock(*out);
        std::cout << line << std::endl;
    };

    // The server's threads inherit a mask without SIGINT/SIGTERM; this thread waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    try {
        Simulator sim(options);
        sim.Start();
        {
            std::lock_guard<std::mutex> lock(*out);
            std::cout << "escuchando en " << sim.BaseUrl() << std::endl;
        }
        int received = 0;
        sigwait(&stopSignals, &received);
        sim.Stop();
        std::lock_guard<std::mutex> lock(*out);
        std::cout << "detenido (" << (received == SIGINT ? "SIGINT" : "SIGTERM") << ")" << std::endl;
    } catch (const std::filesystem::filesystem_error& e) {
        // Its data folder in the command's words, not the library's.
        std::cerr << "fiscora sim: la carpeta de datos " << e.path1().string() << " no se puede usar ("
                  << SystemErrorWords(e.code().value()) << ")\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "fiscora sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace fiscora::sim
