#include "cli/OpenCommands.h"

#include "cli/CancelCommands.h"
#include "cli/CommandOptions.h"
#include "cli/DocumentNames.h"
#include "cli/ServiceSession.h"
#include "cli/StampCommands.h"
#include "entry/clsMain.h"
#include "entry/forms/frmProgress.h"
#include "host/HostEngine.h"
#include "platform/runtime/ScreenLine.h"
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
    "uso: fiscora open --ids 1,2,3 [--type N] [--kind xml|pdf|html] [--out CARPETA] [--db RUTA]\n"
    "                  [--service URL | --sim [--sim-data CARPETA]]\n"
    "  Abre el XML, el PDF o el HTML de cada documento timbrado seleccionado con el programa del\n"
    "  escritorio (xdg-open), sea cual sea la versión de CFDI en que se timbró: si falta el PDF o el\n"
    "  HTML, se genera; si falta el XML, se descarga del servicio de timbrado cuando usted acepta.\n"
    "  --ids LISTA         los valores DocumentID del anfitrión (FinancialOperationID con --type 31)\n"
    "  --type N            el tipo de documento de --ids (predeterminado 5, facturas; 11 recibos de\n"
    "                      nómina, 31 recibos de pago)\n"
    "  --kind FORMATO      xml (predeterminado), pdf o html\n"
    "  --out CARPETA       dónde buscar (y generar) los archivos de un documento cuyo renglón no nombra\n"
    "                      su XML (predeterminada: la carpeta de la empresa); los de los demás están\n"
    "                      donde su renglón dice que los dejó el timbrado\n"
    "  --db RUTA           la base de datos del anfitrión (predeterminada: la de la demostración)\n"
    "  --service URL       la dirección base del servicio de timbrado (para descargar un XML faltante)\n"
    "  --sim               inicia el simulador del servicio en un puerto local libre para esta corrida\n"
    "  --sim-data CARPETA  la carpeta de datos del simulador (predeterminada: sim/ junto a la base)\n"
    "  códigos de salida: 0 se abrió el archivo de todos los documentos seleccionados, 1 de alguno no,\n"
    "                     2 error de uso o de preparación\n";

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
        ScreenLine(std::cout) << "Abierto: " << path.string() << "\n";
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
    return "no se pudo generar su " + kind;
}

// The folder the record's row says its stamped XML is in ("" when the row
// names no file that is there): where the stamp step put its files.
std::string RowFolder(HostEngine& engine, int type, int32_t id) {
    const std::string own = type == kPaymentsType ? "FinancialOperationID=" + std::to_string(id) + " AND DocumentID=0"
                                                  : "DocumentID=" + std::to_string(id) + " AND FinancialOperationID=0";
    const fs::path xml = Str(engine.DLookup("CFDFileXML", "docDocumentCFD", own));
    std::error_code ec;
    if (xml.empty() || !fs::is_regular_file(xml, ec)) return {};
    return xml.parent_path().string() + "/";
}

} // namespace

int OpenCommand(const std::vector<std::string>& args) {
    int answered = kExitDone;
    const auto parsed = ReadCommandOptions("open", args, OpenOptions(), kOpenHelp, answered);
    if (!parsed) return answered;
    OpenArgs o = *parsed;
    if (o.ids.empty()) return UsageError("open: indique los documentos con --ids", kOpenHelp);
    const auto ids = RecordIdList(o.ids);
    if (!ids) return UsageError("open: " + IdsUsage(o.ids), kOpenHelp);
    std::string kind = UCase(o.kind);
    if (kind != "XML" && kind != "PDF" && kind != "HTML")
        return UsageError("open: --kind es uno de xml, pdf, html", kOpenHelp);
    // A missing PDF or HTML is made there: a folder that cannot take it is said at once.
    if (!o.out.empty()) {
        if (const std::string why = UnusableFolder(o.out); !why.empty()) {
            ScreenLine(std::cerr) << "fiscora: open: la carpeta --out " << o.out << " no puede recibir los archivos: " << why << "\n";
            return kExitUsage;
        }
    }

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
            // An id the host does not have is said as every command says it, and nothing is asked of the entry.
            if (!RecordExists(*session->engine, o.documentType, id)) {
                ScreenLine(std::cerr) << "fiscora: " << Label(*session->engine, o.documentType, id) << ": "
                          << MissingRecordText(o.documentType) << "\n";
                continue;
            }
            const long before = shell->opened;
            shell->failure.clear();
            main.AllIDs = item;
            // Without --out, each record's files are where its row says the stamp step put them.
            if (o.out.empty()) {
                const std::string folder = RowFolder(*session->engine, o.documentType, id);
                main.DestinationDirectory = folder;
            }
            std::string extension = kind;  // the entry writes the extension back lower-cased
            // A document not opened is said once, with the entry's messages as its reason.
            HoldConsoleMessages();
            main.AbrirDocumento(extension);
            if (!main.ErrorDescription.empty()) {
                ReleaseConsoleMessagesBut(main.ErrorDescription);
                session->Close();
                ScreenLine(std::cerr) << "fiscora: " << main.ErrorDescription << "\n";
                return kExitUsage;
            }
            if (shell->opened > before) {
                ReleaseConsoleMessages();
                ++opened;
                continue;
            }
            std::string why = shell->failure;
            const auto messages = TakeConsoleMessages();
            if (why.empty()) {
                why = NotOpenedReason(*session->engine, o.documentType, id, kind);
                for (size_t i = 0; i < messages.size(); ++i) why += (i == 0 ? ": " : "; ") + messages[i];
            }
            ScreenLine(std::cerr) << "fiscora: " << Label(*session->engine, o.documentType, id) << ": no se abrió: " << why << "\n";
        }
        session->Close();
        ScreenLine(std::cout) << opened << " de " << selected << " abiertos\n";
        return opened == selected ? kExitDone : kExitSomeFailed;
    });
    SetShell(previous);
    return code;
}

} // namespace fiscora::cli
