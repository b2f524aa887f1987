#include "cli/OpenCommands.h"

#include "cli/CancelCommands.h"
#include "cli/CommandOptions.h"
#include "cli/ServiceSession.h"
#include "cli/StampCommands.h"
#include "entry/clsMain.h"
#include "entry/forms/frmProgress.h"
#include "platform/runtime/Shell.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"

#include <filesystem>
#include <iostream>
#include <memory>

namespace fs = std::filesystem;

namespace fiscora::cli {

namespace {

const char* kOpenHelp =
    "usage: fiscora open --ids 1,2,3 [--type N] [--kind xml|pdf|html] [--out DIR] [--db PATH]\n"
    "                    [--service URL | --sim [--sim-data DIR]]\n"
    "  Opens the XML, PDF or HTML of each selected stamped document with the desktop's\n"
    "  program (xdg-open), whatever CFDI version it was stamped in: a missing PDF or HTML\n"
    "  is made, a missing XML fetched from the stamping service when you agree.\n"
    "  --ids LIST      the host's DocumentID values (FinancialOperationID with --type 31)\n"
    "  --type N        the document kind of --ids (default 5, invoices; 11 payroll receipts,\n"
    "                  31 payment receipts)\n"
    "  --kind KIND     xml (default), pdf or html\n"
    "  --out DIR       the folder the documents' files were written to (stamp's --out;\n"
    "                  default: the company's folder)\n"
    "  --db PATH       the host database (default: the demo database)\n"
    "  --service URL   the stamping service's base address (to fetch a missing XML)\n"
    "  --sim           start the service simulator on a free loopback port for this run\n"
    "  exit codes: 0 every selected document's file opened, 1 some not, 2 usage or set-up error\n";

struct OpenArgs : ServiceOptions {
    std::string ids, kind = "xml", out;
    int documentType = 5;
    bool help = false;
};

const OptionTable<OpenArgs>& OpenOptions() {
    static const OptionTable<OpenArgs> table = {
        {"--help", &OpenArgs::help},       {"-h", &OpenArgs::help},         {"--db", &OpenArgs::db},
        {"--service", &OpenArgs::service}, {"--sim", &OpenArgs::sim},        {"--sim-data", &OpenArgs::simData},
        {"--ids", &OpenArgs::ids},         {"--type", &OpenArgs::documentType}, {"--kind", &OpenArgs::kind},
        {"--out", &OpenArgs::out},
    };
    return table;
}

// The desktop's shell, with each file it was asked to open written to the
// console: the entry reports only the last opening.
class ReportingShell : public IShell {
public:
    explicit ReportingShell(std::shared_ptr<IShell> inner) : inner_(std::move(inner)) {}
    void Execute(const std::string& operation, const std::string& file, const std::string& parameters,
                 const std::string& directory, int showCommand) override {
        inner_->Execute(operation, file, parameters, directory, showCommand);
        const fs::path path = directory.empty() || fs::path(file).is_absolute() ? fs::path(file) : fs::path(directory) / file;
        std::cout << "Abierto: " << path.string() << "\n";
        ++opened;
    }
    long opened = 0;

private:
    std::shared_ptr<IShell> inner_;
};

} // namespace

int OpenCommand(const std::vector<std::string>& args) {
    auto parsed = ParseOptions(args, OpenOptions());
    if (!parsed) return UsageError("open: unknown option or missing value", kOpenHelp);
    OpenArgs o = *parsed;
    if (o.help) {
        std::cout << kOpenHelp;
        return kExitDone;
    }
    if (o.ids.empty()) return UsageError("open: give the documents with --ids", kOpenHelp);
    const auto ids = RecordIdList(o.ids);
    if (!ids) return UsageError("open: " + IdsUsage(o.ids), kOpenHelp);
    std::string kind = UCase(o.kind);
    if (kind != "XML" && kind != "PDF" && kind != "HTML")
        return UsageError("open: --kind is one of xml, pdf, html", kOpenHelp);

    SetProcessUserInterface(std::make_shared<ConsoleUserInterface>());
    const auto previous = CurrentShell();
    auto shell = std::make_shared<ReportingShell>(previous);
    SetShell(shell);
    const int code = RunCommand([&]() -> int {
        int exitCode = kExitUsage;
        auto session = OpenServiceSession(o, kOpenHelp, exitCode);
        if (!session) return exitCode;
        auto& main = *session->main;
        main.ShowProgress = false;
        main.DocumentType = static_cast<int16_t>(o.documentType);
        main.AllIDs = *ids;
        if (!o.out.empty()) main.DestinationDirectory = o.out;
        main.AbrirDocumento(kind);
        session->Close();
        if (!main.ErrorDescription.empty()) {
            std::cerr << "fiscora: " << main.ErrorDescription << "\n";
            return kExitUsage;
        }
        const long selected = static_cast<long>(Split(*ids, ",").size());
        std::cout << shell->opened << " de " << selected << " abiertos\n";
        return shell->opened == selected ? kExitDone : kExitSomeFailed;
    });
    SetShell(previous);
    return code;
}

} // namespace fiscora::cli
