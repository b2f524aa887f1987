// fiscora: the command-line driver of the component on the embedded reference
// host (SQLite) and the local stamping-service simulator.
#include "addenda/clsAddenda.h"
#include "cfdi_v40/clsDocument40.h"
#include "cli/CancelCommands.h"
#include "cli/CommandOptions.h"
#include "cli/ErrorWords.h"
#include "cli/OpenCommands.h"
#include "cli/ServiceSession.h"
#include "cli/StampCommands.h"
#include "core/common/ThreadSettings.h"
#include "core/common/modMain.h"
#include "entry/ComponentClasses.h"
#include "host/HostDemo.h"
#include "host/HostDemo32.h"
#include "host/HostDemoDocuments.h"
#include "host/HostDemoPayments.h"
#include "host/HostEngine.h"
#include "platform/runtime/ScreenLine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/ScreenWriter.h"
#include "platform/runtime/ScrubbingStreamBuf.h"
#include "platform/runtime/StopWords.h"
#include "platform/runtime/UserInterface.h"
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
    // The whole text is one insertion of adjacent literals. Called bare it goes to the error
    // stream and hands back 2, the value of kExitUsage; main's help branches pass std::cout
    // instead, ignore the returned 2 and exit with 0.
    out << "uso: fiscora demo [--cfdi 4.0|3.3] [--db RUTA] [--csd CARPETA] [--documents N]\n"
           "     fiscora sim [--port N] [--data CARPETA]\n"
           "     fiscora stamp [--ids 1,2,3 | --all-pending] [--silent] [--db RUTA] [--sim | --service URL]\n"
           "     fiscora stamp --type 31 --ids 1,2,3 --one-receipt [--db RUTA] [--sim | --service URL]\n"
           "     fiscora stamp --cfdi 3.2 [--type N] [--ids 1,2,3 | --all-pending] [--db RUTA] [--sim]\n"
           "     fiscora stamp --cfdi 3.2 --xml ARCHIVO --id N [--name NOMBRE] [--db RUTA] [--sim]\n"
           "     fiscora awaiting [--ask] [--db RUTA] [--sim | --service URL]\n"
           "                      (los documentos enviados a timbrar sin respuesta; --ask pregunta al servicio)\n"
           "     fiscora service [--set URL] [--db RUTA]\n"
           "                      (la dirección del servicio que guarda el anfitrión; --set la cambia)\n"
           "     fiscora mail --ids 1,2,3 [--db RUTA] [--type N]\n"
           "     fiscora mail --pending [--db RUTA]   (los correos que el anfitrión aún debe)\n"
           "     fiscora cancel --ids 1,2,3 [--reason 01|02|03|04] [--replacement UUID] [--db RUTA] [--sim]\n"
           "     fiscora cancel --cfdi 3.3|3.2 --ids 1,2,3 [--db RUTA] [--sim]\n"
           "     fiscora status [--db RUTA] [--sim]   (cancelaciones en proceso)\n"
           "     fiscora requests [list [--refresh] | accept --ids 1,2 | reject --ids 1,2] [--db RUTA] [--sim]\n"
           "                      (solicitudes de cancelación recibidas de proveedores)\n"
           "     fiscora open --ids 1,2,3 [--type N] [--kind xml|pdf|html] [--out CARPETA] [--db RUTA]\n"
           "     fiscora call NOMBRE [--ids 1,2,3] [--type N] [--db RUTA] [--sim]\n"
           "                      (una operación de la tabla de funciones de la clase de entrada, por su nombre)\n"
           "     fiscora call CancelarYTimbrar --ids 1,2,3 --reason 01|02|03|04 [--replacement UUID] ...\n"
           "  (cada orden acepta --help; códigos de salida: 0 terminado, 1 fallaron algunos documentos\n"
           "   o se detuvo el lote, 2 error de uso o de preparación, 130 un segundo Ctrl-C terminó la\n"
           "   corrida en el acto)\n"
           "  demo   crea la base de datos de demostración y timbra sus documentos pendientes con el\n"
           "         simulador del servicio (XML, HTML y PDF en demo/documents, correos en demo/outbox);\n"
           "         luego agrega recibos de nómina para el camino 3.2 y timbra una factura en CFDI 3.3\n"
           "         y otra en 3.2, como las conserva un anfitrión que emitía en esas versiones\n"
           "         --cfdi 3.3        un emisor en 3.3 (\"CFDIAnexo20\" 3.3), en demo33/ en lugar de demo/\n"
           "         --db RUTA         el archivo de base de datos a crear; nunca se sobrescribe uno existente\n"
           "                           ni los archivos de otra base (documents/, outbox/, sim/, csd/ en su carpeta)\n"
           "                           (predeterminado: demo/fiscora-demo.db en la carpeta de compilación,\n"
           "                           creado de nuevo en cada corrida)\n"
           "         --csd CARPETA     dónde está el certificado público de prueba EKU9003173C9.*\n"
           "         --documents N     agrega N facturas generadas a los documentos de la demostración\n"
           "                           (para cargas por lote)\n"
           "  sim    ejecuta el simulador del servicio de timbrado en 127.0.0.1 hasta SIGINT/SIGTERM\n"
           "         --port N          el puerto (predeterminado 0: uno libre)\n"
           "         --data CARPETA    su estado y su certificado de timbrado (predeterminado: sim-data en la\n"
           "                           carpeta de compilación)\n";
    return 2;
}

// The public test certificate's folder: --csd, else FISCORA_TESTDATA/csd,
// else the shared test data beside the repository.
std::string FindCsdFolder(const std::string& given) {
    // A folder named by the user is returned unchecked and ends the search, so a wrong --csd does
    // not fall back to another place; Demo then checks it for the three files it needs.
    if (!given.empty()) return given;
    std::vector<fs::path> candidates;
    // The candidates are tried in the order they are pushed, so the environment variable wins over
    // the built-in places. Set but empty, it counts as not set.
    if (const char* env = std::getenv("FISCORA_TESTDATA"); env && *env) candidates.push_back(fs::path(env) / "csd");
#ifdef FISCORA_DEFAULT_RESOURCES
    candidates.push_back(fs::path(FISCORA_DEFAULT_RESOURCES) / ".." / ".." / ".." / "shared" / "testdata" / "csd");
#endif
    // These last two are relative to the working directory, so whether they match depends on where
    // the command is run from.
    candidates.push_back(fs::path("..") / "shared" / "testdata" / "csd");
    candidates.push_back(fs::path("..") / ".." / "shared" / "testdata" / "csd");
    // The first candidate that holds the .cer wins. The .key and .password are not looked for
    // here; Demo checks all three endings on whatever folder comes back.
    for (auto& c : candidates)
        if (fs::exists(c / (std::string(fiscora::HostDemo::kCompanyRfc) + ".cer"))) return fs::weakly_canonical(c).string();
    return {};
}

// build/demo, or build/demo33 for a 3.3 issuer.
fs::path DefaultDemoFolder(const std::string& version) {
    // Only the exact text "3.3" picks the second folder. The two demos therefore never replace
    // each other's default database.
    const std::string name = version == "3.3" ? "demo33" : "demo";
#ifdef FISCORA_DEFAULT_RESOURCES
    // The demo folder is made a sibling of the resources folder: with resources at build/resources
    // the result is build/demo. This counts on a path without a trailing slash, since parent_path
    // would then strip only the slash.
    return fs::path(FISCORA_DEFAULT_RESOURCES).parent_path() / name;
#else
    return fs::path("build") / name;
#endif
}

// What a person can try on the 3.3 demo's database (its own folder, not the
// default demo's): its invoices A-1001 and A-1002 opened, mailed, cancelled.
void PrintCommandsToTry33(const std::string& databasePath, std::ostream& out) {
    fiscora::HostOptions options;
    options.databasePath = databasePath;
    auto engine = fiscora::HostEngine::Open(options);
    // Turns a folio of series A into its DocumentID as text, ready to be pasted into the next
    // criterion and into the printed commands. The folio goes into the criterion as it stands, so
    // it is meant for the fixed numbers below.
    const auto id = [&](const std::string& folio) {
        return fiscora::Str(engine->DLookup("DocumentID", "docDocument", "FolioPrefix = 'A' AND Folio = '" + folio + "'"));
    };
    const std::string a1001 = id("1001"), a1002 = id("1002");
    const fs::path xml = fiscora::Str(engine->DLookup("CFDFileXML", "docDocumentCFD", "DocumentID = " + a1001));
    // With the error code, a file that cannot be examined makes is_regular_file return false
    // instead of throwing. The folder then stays empty and only the mention of the files is
    // dropped; the commands are still printed.
    std::error_code ec;
    const fs::path folder = fs::is_regular_file(xml, ec) ? xml.parent_path() : fs::path();
    // The option brings its own leading space, or is empty for the default database, so it is
    // appended straight after the IDs below with no separator.
    const std::string db = fiscora::cli::DatabaseOption(databasePath);
    out << "\nA-1001 (ID " << a1001 << "), A-1002 (ID " << a1002 << "), CFDI 3.3";
    if (!folder.empty()) out << ", sus archivos en " << fs::weakly_canonical(folder).string();
    out << "\n  fiscora open --ids " << a1001 << "," << a1002 << db << " [--kind xml|pdf|html]\n"
        << "  fiscora mail --ids " << a1001 << db << "\n"
        << "  fiscora cancel --reason 02 --ids " << a1001 << db << " --sim\n";
}

// Runs in a fixed order: settle the database path, find the certificate, create the database, run
// the job, add the rows for the 3.2 and one-receipt roads, stamp the earlier versions. Refusals in
// the first two return before anything is created. After the job, `code` only grows, through
// std::max, so a later success cannot hide an earlier failure.
int Demo(const std::string& dbArg, const std::string& csdArg, int documents, const std::string& version) {
    fiscora::ScreenLine(std::cout) << "Demo de Fiscora" << (version == "3.3" ? " (CFDI 3.3)" : "") << "\n";
    fs::path db;
    if (dbArg.empty()) {
        // The default demo folder is the command's own: an earlier demo there is replaced.
        fs::path dir = DefaultDemoFolder(version);
        db = dir / fiscora::HostDemo::kDatabaseName;
        std::error_code ec;
        // Only these names are removed, so anything else a user keeps in the folder stays. The
        // error code lets a first run, where none of them exist yet, go through without an
        // exception. The host key goes together with the database it was used with.
        for (const char* name : {fiscora::HostDemo::kDatabaseName, "host.key"}) fs::remove(dir / name, ec);
        for (const char* name : {"csd", "CFD", "outbox", "documents", "sim"}) fs::remove_all(dir / name, ec);
    } else {
        db = fs::path(dbArg);
        // Checked before the folder's contents, so an existing database gets its own message and
        // is left untouched, whatever stands beside it.
        if (fs::exists(db)) {
            fiscora::ScreenLine(std::cerr) << "fiscora: " << db.string() << " ya existe; elija otra ruta\n";
            return fiscora::cli::kExitUsage;
        }
        // The demo's files stand beside its database under fixed names: a
        // folder that holds another host's would have them written over (its
        // rows then naming files with this demo's stamps), so it is refused
        // before anything is made.
        const fs::path folder = db.has_parent_path() ? db.parent_path() : fs::path(".");
        std::string taken;
        std::error_code ec;
        // Collects every clash before refusing, so the user sees them all at once: a folder with
        // an outbox and a sim gives "outbox/, sim/". An entry of any kind under one of the names
        // counts, even an empty folder.
        for (const char* name : {"documents", "outbox", "sim", "csd"})
            if (fs::exists(folder / name, ec)) taken += (taken.empty() ? "" : ", ") + std::string(name) + "/";
        if (!taken.empty()) {
            fiscora::ScreenLine(std::cerr) << "fiscora: la carpeta " << folder.string() << " ya tiene los archivos de otra base de datos ("
                      << taken << "); la demostración los sobrescribiría: indique con --db una carpeta sin ellos\n";
            return fiscora::cli::kExitUsage;
        }
    }
    std::string csd = FindCsdFolder(csdArg);
    // A folder given without the certificate is said before anything is made.
    for (const char* ending : {".cer", ".key", ".password"})
        if (!csd.empty() && !fs::exists(fs::path(csd) / (std::string(fiscora::HostDemo::kCompanyRfc) + ending))) {
            fiscora::ScreenLine(std::cerr) << "fiscora: la carpeta " << csd << " no tiene el archivo " << fiscora::HostDemo::kCompanyRfc
                      << ending << " del certificado público de prueba; indique su carpeta con --csd\n";
            return fiscora::cli::kExitUsage;
        }
    // Empty here means that no --csd was given and no candidate matched, because a given folder
    // comes back as it is. The loop above skips an empty path so that this message is the one
    // shown.
    if (csd.empty()) {
        fiscora::ScreenLine(std::cerr) << "fiscora: no se encontró el certificado público de prueba (EKU9003173C9.cer/.key/.password); "
                     "indique su carpeta con --csd\n";
        return fiscora::cli::kExitUsage;
    }
    try {
        fs::path folder = db.has_parent_path() ? db.parent_path() : fs::path(".");
        // Folder and file name are passed apart: --db pruebas/a.db gives "pruebas" and "a.db",
        // while a bare a.db gives "." and "a.db". From here on the database path is taken from the
        // summary, not from `db`.
        fiscora::DemoSummary s = fiscora::HostDemo::Create(folder.string(), csd, db.filename().string(), version);
        {
            // The sales documents a load reads, and the generated ones asked for.
            fiscora::HostOptions options;
            // This engine lives only in the inner block, so it is released before the job is given
            // the path of the same database.
            options.databasePath = s.databasePath;
            auto engine = fiscora::HostEngine::Open(options);
            fiscora::HostDemoDocuments::AddSalesDocuments(*engine);
            // The payments' invoices are stamped by the job, as the other documents.
            fiscora::HostDemoPayments::LeaveInvoicesToStamp(*engine);
            if (documents > 0) fiscora::HostDemoDocuments::AddGeneratedInvoices(*engine, documents);
            fiscora::HostDemo::UseCfdiVersion(*engine, version);
            // Described again after the additions, replacing the summary that Create returned;
            // otherwise the counts and lines printed below would leave out the sales documents and
            // the generated invoices.
            s = fiscora::HostDemo::Describe(*engine);
        }
        fiscora::ScreenLine(std::cout) << "Base de datos:  " << fs::weakly_canonical(s.databasePath).string() << "\n"
                  << "Carpeta:        " << fs::weakly_canonical(s.hostFolder).string()
                  << " (clave del anfitrión en host.key, correos en outbox/)\n"
                  << "Emisor:         " << s.companyName << " (" << s.companyRfc << "), certificado de prueba "
                  << s.certificatePath << ", contraseña de la llave guardada cifrada\n"
                  << "Clientes: " << s.customers << "  Productos: " << s.products << "  Impuestos: " << s.taxes
                  << "  Facturas: " << s.invoices << " (" << s.invoiceLines << " partidas)  Cobros: " << s.payments
                  << "\n";
        // At most 20 invoice lines are listed, which keeps a large --documents load from flooding
        // the terminal: with 35 lines, 20 are shown and the next statement adds "... y 15 más".
        const std::size_t shown = std::min<std::size_t>(s.invoiceLinesText.size(), 20);
        for (std::size_t i = 0; i < shown; ++i) fiscora::ScreenLine(std::cout) << "  " << s.invoiceLinesText[i] << "\n";
        if (shown < s.invoiceLinesText.size())
            fiscora::ScreenLine(std::cout) << "  ... y " << s.invoiceLinesText.size() - shown << " más\n";
        // The main job: every pending document stamped through the entry class.
        fiscora::ScreenLine(std::cout) << "\n";
        const fs::path demoFolder = fs::path(s.databasePath).parent_path();
        // Set by the job or by stopAsked below, and tested before each later step. It is separate
        // from `code` because a job that merely had failed documents still goes on to the next
        // steps.
        bool stopped = false;
        // Ctrl-C is heard through the whole demo: in its batches by their
        // windows; between them here, at once, then asked about before the
        // next step.
        using fiscora::ConsoleUserInterface;
        ConsoleUserInterface::InstallInterruptHandler();
        // The destructor takes the handler down on every way out of the try block, whether a
        // return or an exception; in the latter case this happens before the catch clauses below
        // run.
        struct DemoInterrupts {
            ~DemoInterrupts() { ConsoleUserInterface::RemoveInterruptHandler(); }
        } demoInterrupts;
        // A 3.3 demo has no further stamping steps after the job, so the text is empty. That also
        // silences the "no llegó a" line below, which would have nothing to name.
        const std::string stepsAfterJob =
            version == "3.3" ? std::string()
                             : "los recibos de nómina 3.2, los cobros para un solo recibo y las facturas CFDI 3.3 y 3.2";
        int code =
            fiscora::cli::RunDemoJob(s.databasePath, (demoFolder / "sim").string(), std::cout, stopped, stepsAfterJob);
        // A job the user stopped ends the demo: the steps it did not reach are named.
        if (stopped && !stepsAfterJob.empty())
            fiscora::ScreenLine(std::cout) << fiscora::StopWording("Demostración detenida con Ctrl-C: no llegó a ")
                      << stepsAfterJob << "\n";
        // Sets the two texts for a Ctrl-C between batches: the notice for the first one, and the
        // line saying what a second one leaves undone. An empty argument clears both, so call it
        // again whenever the work still pending changes.
        const auto between = [](const std::string& left) {
            ConsoleUserInterface::SetInterruptNotice(
                left.empty() ? std::string()
                             : "Ctrl-C: la demostración se detendrá al terminar el paso en curso (otro Ctrl-C la "
                               "termina ya).\n");
            ConsoleUserInterface::SetInterruptLeftLine(left);
        };
        // A stop confirmed between the steps: the line says what was left.
        const auto stopAsked = [&](const std::string& left) {
            // The cast gives null when the current user interface is not the console one; nobody
            // can then be asked, and the demo goes on.
            auto console = std::dynamic_pointer_cast<ConsoleUserInterface>(fiscora::CurrentUIPtr());
            if (!console || !console->StopAsked()) return false;
            fiscora::ScreenLine(std::cout) << fiscora::StopWording("Demostración detenida con Ctrl-C: ") << left << "\n";
            stopped = true;
            // A confirmed stop raises 0 to 1 but leaves a 2 from the job as it was. Both `stopped`
            // and `code` are captured by reference, which is how the answer reaches the steps
            // below.
            code = std::max(code, fiscora::cli::kExitSomeFailed);
            return true;
        };
        const std::string earlierLeft = "las facturas CFDI 3.3 y 3.2 no se timbraron";
        // A run the user stopped ends here: the earlier versions' steps are not started.
        if (!stopped && version != "3.3") {
            between("fiscora: terminado con Ctrl-C: el lote terminó; los recibos de nómina 3.2, los cobros para un "
                    "solo recibo y " + earlierLeft + "\n");
            // The 3.2 road's rows (full addresses, payroll receipts), stamped with
            // `fiscora stamp --cfdi 3.2 --type 11 --ids ...`.
            fiscora::HostOptions options;
            options.databasePath = s.databasePath;
            auto engine = fiscora::HostEngine::Open(options);
            // Has to come before StampEarlierVersionInvoices, which needs these 3.2 rows. Of each
            // returned entry only the ID is used here.
            const auto payroll = fiscora::HostDemo32::Add(*engine);
            // Issued an hour ago (the job dates its pending documents today):
            // the service stamps nothing issued more than 72 hours ago.
            engine->DataLayer()->ExecuteNonQuery(
                "UPDATE docDocument SET DateDocument = datetime('now', 'localtime', '-1 hour') WHERE DocumentTypeID = 11 AND NOT EXISTS (SELECT 1 FROM docDocumentCFD c WHERE c.DocumentID = "
                "docDocument.DocumentID AND c.CFDStatusID = 3)");
            std::vector<int32_t> receipts;
            for (const auto& [name, id] : payroll) receipts.push_back(id);
            // Sorted by ID, since the entries come in the order of the returned container: 41 and
            // 39 are listed as "39,41".
            std::sort(receipts.begin(), receipts.end());
            std::string list;
            for (const int32_t id : receipts) list += (list.empty() ? "" : ",") + std::to_string(id);
            const std::string dbOption = fiscora::cli::DatabaseOption(s.databasePath);
            fiscora::ScreenLine(std::cout) << "\nRecibos de nómina (CFDI 3.2): " << payroll.size() << " (ids " << list
                      << "; fiscora stamp --cfdi 3.2 --type 11 --all-pending" << dbOption << " --sim)\n";
            // Two payments of one customer, for a receipt of several payments.
            std::string payments;
            // Joins the IDs with commas and no spaces, so the printed --ids value stays a single
            // shell argument.
            for (const int32_t id : fiscora::HostDemoPayments::AddPaymentsForOneReceipt(*engine))
                payments += (payments.empty() ? "" : ",") + std::to_string(id);
            fiscora::ScreenLine(std::cout) << "Cobros para un solo recibo de pago: " << payments << " (fiscora stamp --type 31 --ids "
                      << payments << " --one-receipt" << dbOption << " --sim)\n";
            between("fiscora: terminado con Ctrl-C: el lote terminó y se agregaron los recibos de nómina y los cobros; " +
                    earlierLeft + "\n");
            // Asked only once the rows exist and their commands are printed, so a stop here leaves
            // a database on which those commands have something to work with. The result is not
            // needed, as `stopped` carries it to the tests below.
            stopAsked(earlierLeft);
        }
        // Clears the texts for the pause between steps, so that wording about rows being added
        // does not linger into the work that follows.
        between({});
        if (!stopped && version == "3.3") PrintCommandsToTry33(s.databasePath, std::cout);
        // Tests `stopped` afresh instead of joining the block above, because stopAsked may have
        // set it at the end of that block.
        if (!stopped && version != "3.3") {
            // A host that issued 3.3 and 3.2 before 4.0 keeps an invoice stamped in
            // each, to open and to cancel on their own roads.
            code = std::max(code, fiscora::cli::StampEarlierVersionInvoices(s.databasePath,
                                                                          (demoFolder / "sim").string(), std::cout));
        }
        // Reached by a stopped run too, so the user learns where the finished files are.
        // weakly_canonical accepts a path whose last part does not exist, so a folder not yet made
        // does not throw here.
        fiscora::ScreenLine(std::cout) << "\nDocumentos (XML, HTML, PDF): " << fs::weakly_canonical(demoFolder / "documents").string() << "\n"
                  << "Correos:                     " << fs::weakly_canonical(demoFolder / "outbox").string() << "\n"
                  << "Datos del simulador:         " << fs::weakly_canonical(demoFolder / "sim").string()
                  << " (su certificado de timbrado sim-stamp.cer)\n";
        (void)csd;
        return code;
    } catch (const fiscora::ComError& e) {
        // The narrower types are caught first: filesystem_error derives from std::exception, and
        // the general clause placed earlier would take it and lose its own wording. An exception
        // at any point of the try returns 2, even if the job itself had finished.
        fiscora::ScreenLine(std::cerr) << "fiscora: " << e.Description() << "\n";
        return fiscora::cli::kExitUsage;
    } catch (const fs::filesystem_error& e) {
        fiscora::ScreenLine(std::cerr) << "fiscora: " << fiscora::cli::FileSystemErrorWords(e) << "\n";
        return fiscora::cli::kExitUsage;
    } catch (const std::exception& e) {
        fiscora::ScreenLine(std::cerr) << "fiscora: " << e.what() << "\n";
        return fiscora::cli::kExitUsage;
    }
    return 0;
}

} // namespace

// Sets up the two output streams, then picks the command by its first argument. Most commands get
// the arguments after their name and parse them themselves; the demo's are parsed at the end of
// this function. The command's return value becomes the process's exit code.
int main(int argc, char** argv) {
    // Every byte for the screen passes one writer, which shows any control
    // in it as a visible escape; in front of it, whatever a service or a
    // server said back, a secret of the run never reaches the screen.
    fiscora::ScreenWriter::Install(std::cout);
    fiscora::ScreenWriter::Install(std::cerr);
    fiscora::ScrubbingStreamBuf::Install(std::cout);
    fiscora::ScrubbingStreamBuf::Install(std::cerr);
    // Comes before argv[1] is read, and after the streams are set up, so that the usage text
    // passes through them too.
    if (argc < 2) return Usage();
    fiscora::cli::RememberArguments(std::vector<std::string>(argv + 1, argv + argc));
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
    if (cmd == "service") return fiscora::cli::ServiceCommand(std::vector<std::string>(argv + 2, argv + argc));
    if (cmd == "awaiting") return fiscora::cli::AwaitingCommand(std::vector<std::string>(argv + 2, argv + argc));
    if (cmd == "open") return fiscora::cli::OpenCommand(std::vector<std::string>(argv + 2, argv + argc));
    if (cmd == "call") return fiscora::cli::CallCommand(std::vector<std::string>(argv + 2, argv + argc));
    if (cmd == "requests") return fiscora::cli::RequestsCommand(std::vector<std::string>(argv + 2, argv + argc));
    // Looks for --help anywhere among the demo's arguments before they are parsed, so "demo
    // --documents x --help" prints the help instead of complaining about x.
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
        // A non-empty FISCORA_HOME replaces the built-in resources folder; set but empty, it is
        // ignored.
        if (const char* home = std::getenv("FISCORA_HOME"); home && *home) resources = home;
        // The default data folder stands beside the resources: with resources at /opt/f/res it is
        // /opt/f/sim-data, and the "sat" folder passed along is /opt/f/res/sat. Without resources
        // the data goes to ./sim-data and the "sat" path is empty.
        fs::path base = resources.empty() ? fs::path(".") : fs::path(resources).parent_path();
        return fiscora::sim::RunSimulatorCommand(args, (base / "sim-data").string(),
                                                 resources.empty() ? std::string() : (fs::path(resources) / "sat").string());
    }
    // Every other known command has returned by now, so what is left is either the demo or an
    // unknown word. A new command has to be handled above this test.
    if (cmd != "demo") {
        fiscora::ScreenLine(std::cerr) << "fiscora: orden desconocida '" << cmd << "'\n";
        return Usage();
    }
    // The member initializers are the demo's defaults, used for options not given. The count is
    // kept as text so that it can be checked before it is converted.
    struct DemoArgs {
        std::string db, csd, version = "4.0", documents = "0";
    };
    const fiscora::cli::OptionTable<DemoArgs> table = {{"--cfdi", &DemoArgs::version},
                                                       {"--db", &DemoArgs::db},
                                                       {"--csd", &DemoArgs::csd},
                                                       {"--documents", &DemoArgs::documents}};
    const auto demoUsage = [](const std::string& problem) {
        return fiscora::cli::UsageError("demo: " + problem,
                                        "uso: fiscora demo [--cfdi 4.0|3.3] [--db RUTA] [--csd CARPETA] [--documents N]\n");
    };
    std::string problem;
    const auto o = fiscora::cli::ParseOptions(std::vector<std::string>(argv + 2, argv + argc), table, DemoArgs{}, &problem);
    // An empty result means the arguments did not parse, with the reason in `problem`. It must be
    // tested before `o` is dereferenced below.
    if (!o) return demoUsage(problem);
    if (o->version != "4.0" && o->version != "3.3") return demoUsage("--cfdi toma 4.0 o 3.3, no '" + o->version + "'");
    const std::string& count = o->documents;
    // Lets only one to six digits through, so std::stoi cannot throw and the value fits an int,
    // 999999 at most. "-5", "1.5" and "1000000" are refused, while "007" passes as 7.
    if (count.empty() || count.size() > 6 || count.find_first_not_of("0123456789") != std::string::npos)
        return demoUsage("--documents toma un número entero de hasta seis cifras, no '" + count + "'");
    return Demo(o->db, o->csd, std::stoi(count), o->version);
}
