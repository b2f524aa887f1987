#include "cli/OpenCommands.h"

#include "cli/CancelCommands.h"
#include "cli/CommandOptions.h"
#include "cli/DocumentNames.h"
#include "cli/ServiceSession.h"
#include "cli/StampCommands.h"
#include "entry/clsMain.h"
#include "entry/forms/frmProgress.h"
#include "host/HostEngine.h"
#include "platform/runtime/ComError.h"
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

// The desktop's shell, with each file it opened written to the console and
// the reason of the last one it could not open kept: the entry reports only
// the last opening, and shows an opener's failure as a message.
class ReportingShell : public IShell {
public:
    explicit ReportingShell(std::shared_ptr<IShell> inner) : inner_(std::move(inner)) {}
    void Execute(const std::string& operation, const std::string& file, const std::string& parameters,
                 const std::string& directory, int showCommand) override {
        try {
            inner_->Execute(operation, file, parameters, directory, showCommand);
        } catch (const ComError& e) {
            failure = e.Description();
            throw;
        } catch (const std::exception& e) {
            failure = e.what();
            throw;
        }
        const fs::path path = directory.empty() || fs::path(file).is_absolute() ? fs::path(file) : fs::path(directory) / file;
        std::cout << "Abierto: " << path.string() << "\n";
        ++opened;
    }
    long opened = 0;
    std::string failure;

private:
    std::shared_ptr<IShell> inner_;
};

// Why the file of `kind` of a selected record was not opened when neither
// the opener nor the entry said why: what the host's rows tell.
std::string NotOpenedReason(HostEngine& engine, int type, int32_t id, const std::string& kind) {
    const bool payment = type == kPaymentsType;
    const std::string own = payment ? "FinancialOperationID=" + std::to_string(id) + " AND DocumentID=0"
                                    : "DocumentID=" + std::to_string(id) + " AND FinancialOperationID=0";
    const Variant status = engine.DLookup("CFDStatusID", "docDocumentCFD", own);
    if (status.IsNull() || CLng(status) != 3) return "no está timbrado";
    if (kind == "XML") return "no se encontró su XML ni se pudo recuperar del servicio";
    // The print format of the record's module makes its HTML, and the PDF from it.
    const Variant module = payment ? engine.DLookup("ModuleID", "docFinancialOperation",
                                                    "FinancialOperationID=" + std::to_string(id))
                                   : engine.DLookup("ModuleID", "docDocument", "DocumentID=" + std::to_string(id));
    const long formats = module.IsNull() ? 0
                                         : CLng(engine.DataLayer()->ExecuteScalar(
                                               "SELECT COUNT(*) FROM engModulePrintFormat WHERE ModuleID = " +
                                               std::to_string(CLng(module))));
    if (formats == 0)
        return "no se pudo generar su " + kind + ": su módulo no tiene formato de impresión";
    return "no se pudo generar su " + kind + " (ver el mensaje anterior)";
}

} // namespace

int OpenCommand(const std::vector<std::string>& args) {
    std::string problem;
    auto parsed = ParseOptions(args, OpenOptions(), OpenArgs{}, &problem);
    if (!parsed) return UsageError("open: " + problem, kOpenHelp);
    OpenArgs o = *parsed;
    if (o.help) {
        std::cout << kOpenHelp;
        return kExitDone;
    }
    if (o.ids.empty()) return UsageError("open: indique los documentos con --ids", kOpenHelp);
    const auto ids = RecordIdList(o.ids);
    if (!ids) return UsageError("open: " + IdsUsage(o.ids), kOpenHelp);
    std::string kind = UCase(o.kind);
    if (kind != "XML" && kind != "PDF" && kind != "HTML")
        return UsageError("open: --kind es uno de xml, pdf, html", kOpenHelp);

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
        if (!o.out.empty()) main.DestinationDirectory = o.out;
        // One document at a time, so each one not opened is named with its reason.
        long opened = 0, selected = 0;
        for (const std::string& item : Split(*ids, ",")) {
            const int32_t id = static_cast<int32_t>(std::stol(item));
            ++selected;
            const long before = shell->opened;
            shell->failure.clear();
            main.AllIDs = item;
            std::string extension = kind;  // the entry writes the extension back lower-cased
            main.AbrirDocumento(extension);
            if (!main.ErrorDescription.empty()) {
                session->Close();
                std::cerr << "fiscora: " << main.ErrorDescription << "\n";
                return kExitUsage;
            }
            if (shell->opened > before) {
                ++opened;
                continue;
            }
            std::cerr << "fiscora: " << Named(*session->engine, o.documentType, id) << ": no se abrió: "
                      << (shell->failure.empty() ? NotOpenedReason(*session->engine, o.documentType, id, kind)
                                                 : shell->failure)
                      << "\n";
        }
        session->Close();
        std::cout << opened << " de " << selected << " abiertos\n";
        return opened == selected ? kExitDone : kExitSomeFailed;
    });
    SetShell(previous);
    return code;
}

} // namespace fiscora::cli
