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
            "usage: fiscora call NAME [--ids 1,2,3] [--type N] [--out DIR] [--open] [--db PATH]\n"
            "                         [--service URL | --sim [--sim-data DIR]]\n"
            "  Runs the operation of the entry class named NAME over the selection, as a host's menu\n"
            "  entry does, and tells its answer.\n"
            "  NAME            one of (exactly as written):\n";
        for (const auto& name : FunctionTableNames()) text += "                    " + name + "\n";
        text +=
            "  --ids LIST      the host's ids of the selection (DocumentID; FinancialOperationID with\n"
            "                  --type 31; the rows of the operation's own list otherwise)\n"
            "  --type N        the document kind of --ids (default 5, invoices)\n"
            "  --out DIR       the documents' folder (default: the company's folder)\n"
            "  --open          open the files the operation makes or finds with the desktop's program\n"
            "                  (xdg-open); without it each is only named\n"
            "  --db PATH       the host database (default: the demo database)\n"
            "  --service URL   the stamping service's base address (stored in the host's settings)\n"
            "  --sim           start the service simulator on a free loopback port for this run\n"
            "  exit codes: 0 the operation answered True, 1 it answered False (some operations always\n"
            "              do: their outcome is in their messages and the host database), 2 usage or\n"
            "              set-up error\n";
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
