// fiscora: the command-line driver of the component on the embedded reference
// host (SQLite) and the local stamping-service simulator.
#include "addenda/clsAddenda.h"
#include "cfdi_v40/clsDocument40.h"
#include "core/ThreadSettings.h"
#include "core/modMain.h"
#include "entry/ComponentClasses.h"
#include "host/HostDemo.h"
#include "host/HostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/UserInterface.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Variant.h"
#include "sim/SimCommand.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

int Usage() {
    std::cout << "usage: fiscora demo [--db PATH] [--csd FOLDER]\n"
                 "       fiscora sim [--port N] [--data DIR]\n"
                 "  demo   create the embedded demo database and report what it holds\n"
                 "         --db PATH     the database file to create; an existing file is never overwritten\n"
                 "                       (default: demo/fiscora-demo.db in the build folder, made anew each run)\n"
                 "         --csd FOLDER  where the public test certificate EKU9003173C9.* is\n"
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

fs::path DefaultDemoFolder() {
#ifdef FISCORA_DEFAULT_RESOURCES
    return fs::path(FISCORA_DEFAULT_RESOURCES).parent_path() / "demo";
#else
    return fs::path("build") / "demo";
#endif
}

// The parts of the main job that are built, run on the demo database: the
// customer's addenda of an invoice through the template engine, and the
// sealing of a CFDI 4.0 with the company's certificate (its password
// deciphered by the host).
void RunBuiltSteps(const fiscora::DemoSummary& s, const std::string& csdFolder) {
    using namespace fiscora;
    RegisterComponentClasses();
    SetProcessUserInterface(std::make_shared<ConsoleUserInterface>());
#ifdef FISCORA_DEFAULT_RESOURCES
    if (!std::getenv("FISCORA_HOME")) SetComponentFolder(FISCORA_DEFAULT_RESOURCES);
#endif
    HostOptions options;
    options.databasePath = s.databasePath;
    options.hostFolder = s.hostFolder;
    auto engine = HostEngine::Open(options);
    HostEngine::InstallAuthorityFetcher();
    Settings().gQuindleLib = engine;
    Settings().gSoftwareType = 10;

    // 1. The retail addenda of invoice A-1002 (INDUSTRIAS DEL NORTE).
    const int32_t documentId = CLng(engine->Dlookupvalue("DocumentID", "docDocument", "Folio='1002'"));
    clsAddenda addenda;
    addenda.DocumentID = documentId;
    addenda.businessEntityID = CLng(engine->Dlookupvalue("BusinessEntityID", "docDocument",
                                                         "DocumentID=" + std::to_string(documentId)));
    addenda.TipoModeloID = 1;
    std::string message;
    std::cout << "\nAddenda of A-1002 (template engine):\n" << Str(addenda.GetAddenda(message));

    // 2. Sealing: a CFDI 4.0 text sealed with the demo company's certificate.
    const fs::path sample = fs::path(csdFolder) / ".." / "cfdi" / "cfdi40-valid.xml";
    if (!fs::exists(sample)) {
        std::cout << "\nSealing skipped: " << sample.string() << " not found.\n";
        return;
    }
    const std::string company = "BusinessEntityID=" + std::to_string(engine->OwnedBusinessEntityID());
    Settings().gFileCER = Str(engine->DLookup("CSDFileCER", "orgBusinessEntityCFD", company));
    Settings().gFileKEY = Str(engine->DLookup("CSDFileKEY", "orgBusinessEntityCFD", company));
    Settings().gCSDPassword = DecryptText(Str(engine->DLookup("CSDPassword", "orgBusinessEntityCFD", company)));
    clsDocument40 doc;
    doc.DocumentType = 5;
    doc.XML = ReadFileBytes(sample.string());
    const bool sealed = doc.SDKSellar();
    Settings().gCSDPassword.clear();
    std::cout << "\nSealing (" << sample.filename().string() << ", CSD of " << s.companyRfc << "): ";
    if (!sealed) {
        std::cout << "failed: " << doc.RespuestaError << "\n";
        return;
    }
    std::string reason;
    const fs::path cfd = fs::path(ComponentFolder()) / "sat" / "www.sat.gob.mx" / "sitio_internet" / "cfd";
    const std::string schema = (cfd / "4" / "cfdv40.xsd").string() + "|" +
                               (cfd / "TimbreFiscalDigital" / "TimbreFiscalDigitalv11.xsd").string();
    const bool valid = engine->IsValidXml(doc.XML, schema, reason);
    const std::size_t at = doc.XML.find("Sello=\"");
    std::cout << "sealed, " << (valid ? "valid against cfdv40.xsd" : "NOT valid: " + reason) << "\n  Sello=\""
              << (at == std::string::npos ? std::string() : doc.XML.substr(at + 7, 40)) << "...\"\n";
}

int Demo(const std::string& dbArg, const std::string& csdArg) {
    std::cout << "Fiscora demo\n";
    fs::path db;
    if (dbArg.empty()) {
        // The default demo folder is the command's own: an earlier demo there is replaced.
        fs::path dir = DefaultDemoFolder();
        db = dir / fiscora::HostDemo::kDatabaseName;
        std::error_code ec;
        for (const char* name : {fiscora::HostDemo::kDatabaseName, "host.key"}) fs::remove(dir / name, ec);
        for (const char* name : {"csd", "CFD", "outbox"}) fs::remove_all(dir / name, ec);
    } else {
        db = fs::path(dbArg);
        if (fs::exists(db)) {
            std::cerr << "fiscora: " << db.string() << " already exists; choose a new path\n";
            return 1;
        }
    }
    std::string csd = FindCsdFolder(csdArg);
    if (csd.empty()) {
        std::cerr << "fiscora: the public test certificate (EKU9003173C9.cer/.key/.password) was not found; "
                     "give its folder with --csd\n";
        return 1;
    }
    try {
        fs::path folder = db.has_parent_path() ? db.parent_path() : fs::path(".");
        fiscora::DemoSummary s = fiscora::HostDemo::Create(folder.string(), csd, db.filename().string());
        std::cout << "Demo database: " << fs::weakly_canonical(s.databasePath).string() << "\n"
                  << "Host folder:   " << fs::weakly_canonical(s.hostFolder).string()
                  << " (host key in host.key, mail outbox in outbox/)\n"
                  << "Issuer:        " << s.companyName << " (" << s.companyRfc << "), test certificate "
                  << s.certificatePath << ", key password stored enciphered\n"
                  << "Customers: " << s.customers << "  Products: " << s.products << "  Taxes: " << s.taxes
                  << "  Invoices: " << s.invoices << " (" << s.invoiceLines << " lines)  Payments: " << s.payments
                  << "\n";
        for (auto& line : s.invoiceLinesText) std::cout << "  " << line << "\n";
        RunBuiltSteps(s, csd);
        std::cout << "\nBuilt so far: the demo database, the addenda and complement templates, the CFDI 4.0\n"
                     "writers and sealing. Not built yet: loading the host's documents into CFDI, validation\n"
                     "rules, stamping through the service simulator, saving the stamp, HTML/PDF output,\n"
                     "mail, cancellation and the 3.3/3.2 roads.\n";
    } catch (const fiscora::ComError& e) {
        std::cerr << "fiscora: " << e.Description() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "fiscora: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string cmd = argv[1];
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
    if (cmd != "demo") return Usage();
    std::string db, csd;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--db" || a == "--csd") && i + 1 < argc) {
            (a == "--db" ? db : csd) = argv[++i];
        } else {
            return Usage();
        }
    }
    return Demo(db, csd);
}
