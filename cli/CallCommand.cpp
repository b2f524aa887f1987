#include "cli/OpenCommands.h"

#include "cli/CancelCommands.h"
#include "cli/CommandOptions.h"
#include "cli/ServiceSession.h"
#include "cli/StampCommands.h"
#include "entry/FunctionTable.h"
#include "entry/clsMain.h"
#include "entry/forms/frmProgress.h"
#include "platform/runtime/Shell.h"
#include "platform/runtime/UserInterface.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>

namespace fs = std::filesystem;

namespace fiscora::cli {

namespace {

struct CallArgs : ServiceOptions {
    std::string ids, out;
    int documentType = 5;
    bool help = false, open = false;
};

const OptionTable<CallArgs>& CallOptions() {
    static const OptionTable<CallArgs> table = {
        {"--help", &CallArgs::help},       {"-h", &CallArgs::help},  {"--db", &CallArgs::db},
        {"--service", &CallArgs::service}, {"--sim", &CallArgs::sim}, {"--sim-data", &CallArgs::simData},
        {"--ids", &CallArgs::ids},         {"--type", &CallArgs::documentType},
        {"--out", &CallArgs::out},         {"--open", &CallArgs::open},
    };
    return table;
}

// The help, with the names the entry's table holds.
const std::string& CallHelp() {
    static const std::string help = [] {
        std::string text =
            "uso: fiscora call NOMBRE [--ids 1,2,3] [--type N] [--out CARPETA] [--open] [--db RUTA]\n"
            "                         [--service URL | --sim [--sim-data CARPETA]]\n"
            "  Ejecuta sobre la selección la operación de la clase de entrada llamada NOMBRE, como lo hace\n"
            "  una opción del menú de un anfitrión, y dice su respuesta.\n"
            "  NOMBRE              una de estas (escrita tal cual):\n";
        for (const auto& name : FunctionTableNames()) text += "                        " + name + "\n";
        text +=
            "  --ids LISTA         los ids de la selección en el anfitrión (DocumentID; FinancialOperationID\n"
            "                      con --type 31; si no, los renglones de la lista propia de la operación)\n"
            "  --type N            el tipo de documento de --ids (predeterminado 5, facturas)\n"
            "  --out CARPETA       la carpeta de los documentos (predeterminada: la carpeta de la empresa)\n"
            "  --open              abre con el programa del escritorio (xdg-open) los archivos que la\n"
            "                      operación genera o encuentra; sin ella solo se nombra cada uno\n"
            "  --db RUTA           la base de datos del anfitrión (predeterminada: la de la demostración)\n"
            "  --service URL       la dirección base del servicio de timbrado (se guarda en las opciones\n"
            "                      del anfitrión)\n"
            "  --sim               inicia el simulador del servicio en un puerto local libre para esta corrida\n"
            "  --sim-data CARPETA  la carpeta de datos del simulador (predeterminada: sim/ junto a la base)\n"
            "  códigos de salida: 0 la operación respondió True, 1 respondió False (algunas operaciones\n"
            "                     siempre lo hacen: su resultado está en sus mensajes y en la base de\n"
            "                     datos del anfitrión), 2 error de uso o de preparación\n";
        return text;
    }();
    return help;
}

// The shell of a call without --open: each file the operation would open is
// named, and left closed.
class NamingShell : public IShell {
public:
    void Execute(const std::string&, const std::string& file, const std::string&, const std::string& directory,
                 int) override {
        const fs::path path = directory.empty() || fs::path(file).is_absolute() ? fs::path(file) : fs::path(directory) / file;
        std::cout << "Archivo: " << path.string() << "\n";
    }
};

} // namespace

int CallCommand(const std::vector<std::string>& args) {
    const char* help = CallHelp().c_str();
    // The name comes first; the options follow it.
    const bool named = !args.empty() && args[0].rfind("-", 0) != 0;
    const std::string name = named ? args[0] : std::string();
    std::string problem;
    auto parsed = ParseOptions(std::vector<std::string>(args.begin() + (named ? 1 : 0), args.end()), CallOptions(),
                               CallArgs{}, &problem);
    if (!parsed) return UsageError("call: " + problem, help);
    CallArgs o = *parsed;
    if (o.help) {
        std::cout << help;
        return kExitDone;
    }
    if (!named) return UsageError("call: indique el NOMBRE de la operación", help);
    const auto names = FunctionTableNames();
    if (std::find(names.begin(), names.end(), name) == names.end())
        return UsageError("call: ninguna operación se llama '" + name + "'", help);
    if (!o.ids.empty()) {
        const auto ids = RecordIdList(o.ids);
        if (!ids) return UsageError("call: " + IdsUsage(o.ids), help);
        o.ids = *ids;
    }
    if (!o.out.empty()) {
        if (const std::string why = UnusableFolder(o.out); !why.empty()) {
            std::cerr << "fiscora: call: la carpeta --out " << o.out << " no puede recibir los archivos: " << why << "\n";
            return kExitUsage;
        }
    }

    SetProcessUserInterface(CancellationConsole());
    const auto previous = CurrentShell();
    if (!o.open) SetShell(std::make_shared<NamingShell>());
    const int code = RunCommand([&]() -> int {
        int exitCode = kExitUsage;
        auto session = OpenServiceSession(o, help, exitCode);
        if (!session) return exitCode;
        auto& main = *session->main;
        main.DocumentType = static_cast<int16_t>(o.documentType);
        main.AllIDs = o.ids;
        if (!o.out.empty()) main.DestinationDirectory = o.out;
        ConsoleUserInterface::InstallInterruptHandler();
        const bool answer = main.ExecuteFunction(name);
        ConsoleUserInterface::RemoveInterruptHandler();
        frmProgress::Unload();
        TakeResultCount();
        session->Close();
        if (!main.ErrorDescription.empty()) std::cerr << "fiscora: " << main.ErrorDescription << "\n";
        std::cout << name << ": " << (answer ? "True" : "False") << "\n";
        return answer ? kExitDone : kExitSomeFailed;
    });
    SetShell(previous);
    return code;
}

} // namespace fiscora::cli
