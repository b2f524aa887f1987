/*
 * Runs the simulator in the foreground, from the command's words to its exit code. Options are
 * checked first, so a usage error returns 2 before a signal mask or server exists. SIGINT and
 * SIGTERM are then blocked, the server starts, and the calling thread sleeps until one of them
 * arrives. The server's log lines and the command's start and stop lines share one mutex.
 */
#include "sim/SimCommand.h"

#include "cli/CommandOptions.h"
#include "platform/runtime/Files.h"
#include "sim/Simulator.h"

#include <csignal>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <pthread.h>

namespace fiscora::sim {

namespace {
const char* const kSimUsage = "uso: fiscora sim [--port N] [--data CARPETA]\n";
const char* const kSimHelp =
    "uso: fiscora sim [--port N] [--data CARPETA]\n"
    "  Ejecuta el simulador del servicio de timbrado y de la autoridad en 127.0.0.1 hasta que recibe\n"
    "  SIGINT (Ctrl-C) o SIGTERM. La primera línea dice su dirección (\"escuchando en http://127.0.0.1:N/\");\n"
    "  luego una línea por solicitud. Un anfitrión lo usa con \"UrlStampingService\", \"UrlBlobsService\"\n"
    "  y \"UrlTokenService\"; un comando, con --service URL.\n"
    "  --port N          el puerto (predeterminado 0: uno libre)\n"
    "  --data CARPETA    su estado y su certificado de timbrado (sim-stamp.cer verifica sus timbres;\n"
    "                    predeterminada: sim-data en la carpeta de compilación)\n"
    "  códigos de salida: 0 detenido por una señal, 1 no pudo arrancar, 2 error de uso\n";
} // namespace

int RunSimulatorCommand(const std::vector<std::string>& args, const std::string& defaultDataDir,
                        const std::string& satMirror) {
    struct SimArgs {
        std::string port = "0", data;
        bool help = false;
    };
    const cli::OptionTable<SimArgs> table = {
        {"--port", &SimArgs::port}, {"--data", &SimArgs::data}, {"--help", &SimArgs::help}, {"-h", &SimArgs::help}};
    std::string problem;
    const auto o = cli::ParseOptions(args, table, SimArgs{}, &problem);
    // Help is answered before the port's number is checked below.
    if (o && o->help) {
        std::cout << kSimHelp;
        return 0;
    }
    if (!o) {
        std::cerr << "fiscora sim: " << problem << "\n" << kSimUsage << "(todas las opciones: fiscora sim --help)\n";
        return 2;
    }
    SimOptions options;
    options.dataDir = o->data.empty() ? defaultDataDir : o->data;
    options.satMirror = satMirror;
    // The order matters: at most five characters, all digits, keep std::stoi from throwing or
    // overflowing. "70000" passes the first three tests and fails the last; a sign fails the
    // third.
    if (o->port.empty() || o->port.size() > 5 || o->port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(o->port) > 65535) {
        std::cerr << "fiscora sim: --port toma un número de 0 a 65535, no '" << o->port << "'\n";
        return 2;
    }
    options.port = std::stoi(o->port);
    // The log function holds its own reference, so the mutex lives as long as any copy of that
    // function.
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
        // A signal that came during the start is still pending, because it was blocked, and
        // sigwait returns at once.
        sigwait(&stopSignals, &received);
        sim.Stop();
        // Taken only after Stop returns, so a thread still logging can get the lock meanwhile.
        std::lock_guard<std::mutex> lock(*out);
        std::cout << "detenido (" << (received == SIGINT ? "SIGINT" : "SIGTERM") << ")" << std::endl;
    } catch (const std::filesystem::filesystem_error& e) {
        // Its data folder in the command's words, not the library's.
        std::cerr << "fiscora sim: la carpeta de datos " << e.path1().string() << " no se puede usar ("
                  << SystemErrorWords(e.code().value()) << ")\n";
        return 1;
    } catch (const std::exception& e) {
        // filesystem_error derives from std::exception, so this general handler has to come
        // second.
        std::cerr << "fiscora sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace fiscora::sim
