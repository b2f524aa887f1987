// `fiscora service`: the stamping service's address the host stores, shown,
// or stored where the person asks for it. The other commands' --service and
// --sim point their own run only.
#include "cli/CommandOptions.h"
#include "cli/ServiceSession.h"
#include "cli/StampCommands.h"
#include "host/HostEngine.h"
#include "platform/runtime/ScreenLine.h"

#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

namespace fiscora::cli {

namespace {

const char* kServiceHelp =
    "uso: fiscora service [--set URL] [--db RUTA]\n"
    "  La dirección del servicio de timbrado que guarda el anfitrión: la que usa cada orden sin\n"
    "  --service ni --sim (cada corrida la lee al empezar y la conserva hasta el final).\n"
    "  --set URL           guarda URL como la dirección base del servicio (con los servicios de\n"
    "                      archivos y de token bajo ella), solo si el servicio acepta la conexión\n"
    "  --db RUTA           la base de datos del anfitrión (predeterminada: la de la demostración)\n"
    "  códigos de salida: 0 mostrada o guardada, 2 error de uso o de preparación (nada se guardó)\n";

// An empty `set` is what tells showing from storing: without --set the command only reads the
// address.
struct ServiceArgs {
    std::string db, set;
    bool help = false;
};

const OptionTable<ServiceArgs>& ServiceCommandOptions() {
    static const OptionTable<ServiceArgs> table = {
        {"--help", &ServiceArgs::help}, {"-h", &ServiceArgs::help}, {"--db", &ServiceArgs::db}, {"--set", &ServiceArgs::set},
    };
    return table;
}

} // namespace

// Storing goes through three gates in order: the form of the address, the existence of the
// database, and a connection to the service. Only after the last does PointAt write, so a refusal
// at any of them leaves the stored address as it was.
int ServiceCommand(const std::vector<std::string>& args) {
    int answered = kExitDone;
    const auto parsed = ReadCommandOptions("service", args, ServiceCommandOptions(), kServiceHelp, answered);
    if (!parsed) return answered;
    const ServiceArgs o = *parsed;
    // A malformed address is never stored, nor asked for a connection.
    if (const std::string why = o.set.empty() ? std::string() : MalformedServiceAddress(o.set); !why.empty())
        return UsageError("service: " + MalformedServiceText("--set", o.set, why), kServiceHelp);
    return RunCommand([&]() -> int {
        const std::string db = o.db.empty() ? DefaultDatabasePath() : o.db;
        if (!fs::exists(db)) {
            ScreenLine(std::cerr) << "fiscora: " << MissingDatabase(db) << "\n";
            return kExitUsage;
        }
        auto engine = OpenHost(db);
        if (o.set.empty()) {
            // Shown through ShownServiceAddress, so a user and password in a stored address come
            // out as "***".
            const std::string stored = engine->GetUrlAzureStampingService();
            ScreenLine(std::cout) << "Servicio de timbrado: "
                      << (stored.empty() ? std::string("(ninguno guardado)") : ShownServiceAddress(stored)) << "\n";
            return kExitDone;
        }
        // Asked at the address given, for this command only: an address
        // that refuses is never stored.
        PointRunAt(*engine, o.set);
        // UnansweredService takes the address from the engine's settings, not from an argument,
        // which is why PointRunAt has to come first. An empty reason lets the command go on.
        if (const std::string why = UnansweredService(
                *engine, "service --set URL guarda la direcci\xC3\xB3n de un servicio que acepte la conexi\xC3\xB3n");
            !why.empty()) {
            ScreenLine(std::cerr) << "fiscora: no se guard\xC3\xB3 la direcci\xC3\xB3n: " << why << "\n";
            return kExitUsage;
        }
        // The run setting made above ends with this engine; this call is the one that saves the
        // address for later commands.
        PointAt(*engine, o.set);
        // Read back from the engine, not echoed from the option: ServiceSettings has put the
        // scheme in lower case and added the closing slash.
        ScreenLine(std::cout) << "Servicio de timbrado guardado: " << ShownServiceAddress(engine->GetUrlAzureStampingService())
                  << "\n";
        return kExitDone;
    });
}

} // namespace fiscora::cli
