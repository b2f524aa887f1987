// fiscora: the command-line driver of the component on the embedded reference
// host (SQLite) and the local stamping-service simulator.
#include "addenda/clsAddenda.h"
#include "cfdi_v40/clsDocument40.h"
#include "core/ThreadSettings.h"
#include "core/modMain.h"
#include "cli/CancelCommands.h"
#include "cli/OpenCommands.h"
#include "cli/StampCommands.h"
#include "entry/ComponentClasses.h"
#include "host/HostDemo.h"
#include "host/HostDemo32.h"
#include "host/HostDemoDocuments.h"
#include "host/HostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/UserInterface.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Variant.h"
#include "sim/SimCommand.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The usage text, on `out`; the usage exit code.
int Usage(std::ostream& out = std::cerr) {
    out << "usage: fiscora demo [--cfdi 4.0|3.3] [--db PATH] [--csd FOLDER] [--documents N]\n"
                 "       fiscora sim [--port N] [--data DIR]\n"
                 "       fiscora stamp [--ids 1,2,3 | --all-pending] [--silent] [--db PATH] [--sim | --service URL]\n"
                 "       fiscora stamp --type 31 --ids 1,2,3 --one-receipt [--db PATH] [--sim | --service URL]\n"
                 "       fiscora stamp --cfdi 3.2 [--type N] [--ids 1,2,3 | --all-pending] [--db PATH] [--sim]\n"
                 "       fiscora stamp --cfdi 3.2 --xml FILE --id N [--name NAME] [--db PATH] [--sim]\n"
                 "       fiscora mail --ids 1,2,3 [--db PATH]\n"
                 "       fiscora cancel --ids 1,2,3 [--reason 01|02|03|04] [--replacement UUID] [--db PATH] [--sim]\n"
                 "       fiscora cancel --cfdi 3.3|3.2 --ids 1,2,3 [--db PATH] [--sim]\n"
                 "       fiscora status [--db PATH] [--sim]   (cancellations in process)\n"
                 "       fiscora requests [list [--refresh] | accept --ids 1,2 | reject --ids 1,2] [--db PATH] [--sim]\n"
                 "                        (cancellation requests received from suppliers)\n"
                 "       fiscora open --ids 1,2,3 [--type N] [--kind xml|pdf|html] [--out DIR] [--db PATH]\n"
                 "       fiscora call NAME [--ids 1,2,3] [--type N] [--db PATH] [--sim]\n"
                 "                        (an operation of the entry's function table by its name)\n"
                 "  (each command takes --help; exit codes: 0 done, 1 some documents failed, 2 usage or set-up error)\n"
                 "  demo   create the embedded demo database and stamp its pending documents against the\n"
                 "         service simulator (XML, HTML, PDF in demo/documents, mails in demo/outbox);\n"
                 "         then adds payroll receipts for the 3.2 road and stamps one invoice in CFDI 3.3\n"
                 "         and one in 3.2, as a host that moved from those versions keeps them\n"
                 "         --cfdi 3.3    a 3.3 issuer (\"CFDIAnexo20\" 3.3), in demo33/ instead of demo/\n"
                 "         --db PATH     the database file to create; an existing file is never overwritten\n"
                 "                       (default: demo/fiscora-demo.db in the build folder, made anew each run)\n"
                 "         --csd FOLDER  where the public test certificate EKU9003173C9.* is\n"
                 "         --documents N add N generated invoices to the demo documents (for batch loads)\n"
                 "  sim    run the stamping-service simulator on 127.0.0.1 until SIGINT/SIGTERM\n"
                 "         --port N      the port (default 0: a free one)\n"
                 "         --data DIR    its state and stamp certificate (default: sim-data in the build folder)\n";
    return 2;
}

// The public test certificate's folder: --csd, else FISCORA_TESTDATA/csd,
// else the shared test data beside the repository.
std::string FindCsdFolder(const std::string& given) {
    if (!given.empty()) return given;
    std::vector<fs::path> candidates;
    if (const char* env = std::getenv("FISCORA_TESTDATA"); env && *env) candidates.push_back(fs::path(env) / "csd");
#ifdef FISCORA_DEFAULT_RESOURCES
    candidates.push_back(fs::path(FISCORA_DEFAULT_RESOURCES) / ".." / ".." / ".." / "shared" / "testdata" / "csd");
#endif
    candidates.push_back(fs::path("..") / "shared" / "testdata" / "csd");
    candidates.push_back(fs::path("..") / ".." / "shared" / "testdata" / "csd");
    for (auto& c : candidates)
        if (fs::exists(c / (std::string(fiscora::HostDemo::kCompanyRfc) + ".cer"))) return fs::weakly_canonical(c).string();
    return {};
}

// build/demo, or build/demo33 for a 3.3 issuer.
fs::path DefaultDemoFolder(const std::string& version) {
    const std::string name = version == "3.3" ? "demo33" : "demo";
#ifdef FISCORA_DEFAULT_RESOURCES
    return fs::path(FISCORA_DEFAULT_RESOURCES).parent_path() / name;
#else
    return fs::path("build") / name;
#endif
}

int Demo(const std::string& dbArg, const std::string& csdArg, int documents, const std::string& version) {
    std::cout << "Demo de Fiscora" << (version == "3.3" ? " (CFDI 3.3)" : "") << "\n";
    fs::path db;
    if (dbArg.empty()) {
        // The default demo folder is the command's own: an earlier demo there is replaced.
        fs::path dir = DefaultDemoFolder(version);
        db = dir / fiscora::HostDemo::kDatabaseName;
        std::error_code ec;
        for (const char* name : {fiscora::HostDemo::kDatabaseName, "host.key"}) fs::remove(dir / name, ec);
        for (const char* name : {"csd", "CFD", "outbox", "documents", "sim"}) fs::remove_all(dir / name, ec);
    } else {
        db = fs::path(dbArg);
        if (fs::exists(db)) {
            std::cerr << "fiscora: " << db.string() << " ya existe; elija otra ruta\n";
            return fiscora::cli::kExitUsage;
        }
    }
    std::string csd = FindCsdFolder(csdArg);
    if (csd.empty()) {
        std::cerr << "fiscora: no se encontró el certificado público de prueba (EKU9003173C9.cer/.key/.password); "
                     "indique su carpeta con --csd\n";
        return fiscora::cli::kExitUsage;
    }
    try {
        fs::path folder = db.has_parent_path() ? db.parent_path() : fs::path(".");
        fiscora::DemoSummary s = fiscora::HostDemo::Create(folder.string(), csd, db.filename().string(), version);
        {
            // The sales documents a load reads, and the generated ones asked for.
            fiscora::HostOptions options;
            options.databasePath = s.databasePath;
            auto engine = fiscora::HostEngine::Open(options);
            fiscora::HostDemoDocuments::AddSalesDocuments(*engine);
            if (documents > 0) fiscora::HostDemoDocuments::AddGeneratedInvoices(*engine, documents);
            fiscora::HostDemo::UseCfdiVersion(*engine, version);
            s = fiscora::HostDemo::Describe(*engine);
        }
        std::cout << "Base de datos:  " << fs::weakly_canonical(s.databasePath).string() << "\n"
                  << "Carpeta:        " << fs::weakly_canonical(s.hostFolder).string()
                  << " (clave del anfitrión en host.key, correos en outbox/)\n"
                  << "Emisor:         " << s.companyName << " (" << s.companyRfc << "), certificado de prueba "
                  << s.certificatePath << ", contraseña de la llave guardada cifrada\n"
                  << "Clientes: " << s.customers << "  Productos: " << s.products << "  Impuestos: " << s.taxes
                  << "  Facturas: " << s.invoices << " (" << s.invoiceLines << " partidas)  Cobros: " << s.payments
                  << "\n";
        const std::size_t shown = std::min<std::size_t>(s.invoiceLinesText.size(), 20);
        for (std::size_t i = 0; i < shown; ++i) std::cout << "  " << s.invoiceLinesText[i] << "\n";
        if (shown < s.invoiceLinesText.size())
            std::cout << "  ... y " << s.invoiceLinesText.size() - shown << " más\n";
        // The main job: every pending document stamped through the entry class.
        std::cout << "\n";
        const fs::path demoFolder = fs::path(s.databasePath).parent_path();
        bool stopped = false;
        int code = fiscora::cli::RunDemoJob(s.databasePath, (demoFolder / "documents").string(),
                                            (demoFolder / "sim").string(), std::cout, stopped);
        // A run the user stopped ends here: the earlier versions' steps are not started.
        if (!stopped && version != "3.3") {
            // The 3.2 road's rows (full addresses, payroll receipts), stamped with
            // `fiscora stamp --cfdi 3.2 --type 11 --ids ...`.
            fiscora::HostOptions options;
            options.databasePath = s.databasePath;
            auto engine = fiscora::HostEngine::Open(options);
            const auto payroll = fiscora::HostDemo32::Add(*engine);
            // Issued an hour ago (the job dates its pending documents today):
            // the service stamps nothing issued more than 72 hours ago.
            engine->DataLayer()->ExecuteNonQuery(
                "UPDATE docDocument SET DateDocument = datetime('now', 'localtime', '-1 hour') WHERE DocumentTypeID = 11 AND NOT EXISTS (SELECT 1 FROM docDocumentCFD c WHERE c.DocumentID = "
                "docDocument.DocumentID AND c.CFDStatusID = 3)");
            std::vector<int32_t> receipts;
            for (const auto& [name, id] : payroll) receipts.push_back(id);
            std::sort(receipts.begin(), receipts.end());
            std::string list;
            for (const int32_t id : receipts) list += (list.empty() ? "" : ",") + std::to_string(id);
            std::cout << "\nRecibos de nómina (CFDI 3.2): " << payroll.size() << " (ids " << list
                      << "; fiscora stamp --cfdi 3.2 --type 11 --all-pending --sim)\n";
        }
        if (!stopped && version != "3.3") {
            // A host that issued 3.3 and 3.2 before 4.0 keeps an invoice stamped in
            // each, to open and to cancel on their own roads.
            code = std::max(code, fiscora::cli::StampEarlierVersionInvoices(s.databasePath,
                                                                          (demoFolder / "sim").string(), std::cout));
        }
        std::cout << "\nDocumentos (XML, HTML, PDF): " << fs::weakly_canonical(demoFolder / "documents").string() << "\n"
                  << "Correos:                     " << fs::weakly_canonical(demoFolder / "outbox").string() << "\n"
                  << "Datos del simulador:         " << fs::weakly_canonical(demoFolder / "sim").string()
                  << " (su certificado de timbrado sim-stamp.cer)\n";
        (void)csd;
        return code;
    } catch (const fiscora::ComError& e) {
        std::cerr << "fiscora: " << e.Description() << "\n";
        return fiscora::cli::kExitUsage;
    } catch (const std::exception& e) {
        std::cerr << "fiscora: " << e.what() << "\n";
        return fiscora::cli::kExitUsage;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        Usage(std::cout);
        return 0;
    }
    if (cmd == "stamp" || cmd == "mail") {
        std::vector<std::string> args(argv + 2, argv + argc);
        return cmd == "stamp" ? fiscora::cli::StampCommand(args) : fiscora::cli::MailCommand(args);
    }
    if (cmd == "cancel" || cmd == "status") {
        std::vector<std::string> args(argv + 2, argv + argc);
        return cmd == "cancel" ? fiscora::cli::CancelCommand(args) : fiscora::cli::StatusCommand(args);
    }
    if (cmd == "open") return fiscora::cli::OpenCommand(std::vector<std::string>(argv + 2, argv + argc));
    if (cmd == "call") return fiscora::cli::CallCommand(std::vector<std::string>(argv + 2, argv + argc));
    if (cmd == "requests") return fiscora::cli::RequestsCommand(std::vector<std::string>(argv + 2, argv + argc));
    if (cmd == "demo")
        for (int i = 2; i < argc; ++i)
            if (std::string(argv[i]) == "--help") {
                Usage(std::cout);
                return 0;
            }
    if (cmd == "sim") {
        std::vector<std::string> args(argv + 2, argv + argc);
        std::string resources;
#ifdef FISCORA_DEFAULT_RESOURCES
        resources = FISCORA_DEFAULT_RESOURCES;
#endif
        if (const char* home = std::getenv("FISCORA_HOME"); home && *home) resources = home;
        fs::path base = resources.empty() ? fs::path(".") : fs::path(resources).parent_path();
        return fiscora::sim::RunSimulatorCommand(args, (base / "sim-data").string(),
                                                 resources.empty() ? std::string() : (fs::path(resources) / "sat").string());
    }
    if (cmd != "demo") {
        std::cerr << "fiscora: orden desconocida '" << cmd << "'\n";
        return Usage();
    }
    std::string db, csd, version = "4.0";
    int documents = 0;
    const auto demoUsage = [](const std::string& problem) {
        std::cerr << "fiscora: demo: " << problem << "\n";
        return Usage();
    };
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        const bool takesValue = a == "--cfdi" || a == "--db" || a == "--csd" || a == "--documents";
        if (!takesValue) return demoUsage("opción desconocida '" + a + "'");
        if (i + 1 >= argc) return demoUsage("falta el valor de " + a);
        const std::string value = argv[++i];
        if (a == "--cfdi") {
            version = value;
            if (version != "4.0" && version != "3.3") return demoUsage("--cfdi toma 4.0 o 3.3, no '" + value + "'");
        } else if (a == "--db" || a == "--csd") {
            (a == "--db" ? db : csd) = value;
        } else {
            if (value.empty() || value.size() > 6 || value.find_first_not_of("0123456789") != std::string::npos)
                return demoUsage("--documents toma un número entero de hasta seis cifras, no '" + value + "'");
            documents = std::stoi(value);
        }
    }
    return Demo(db, csd, documents, version);
}
