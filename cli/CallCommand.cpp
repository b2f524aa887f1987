#include "cli/OpenCommands.h"

#include "cli/CancelCommands.h"
#include "cli/CommandOptions.h"
#include "cli/DocumentNames.h"
#include "cli/ServiceSession.h"
#include "cli/StampCommands.h"
#include "entry/FunctionTable.h"
#include "entry/clsMain.h"
#include "entry/forms/frmProgress.h"
#include "platform/runtime/ScreenLine.h"
#include "platform/runtime/Shell.h"
#include "platform/runtime/UserInterface.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace fiscora::cli {

namespace {

// The operation that cancels the selection with the entry's reason fields.
constexpr const char* kCancelOperation = "CancelarYTimbrar";
// The operation that cancels CFDI downloaded from the authority (rows of
// docDocumentCFDISAT, --ids their DocSatID) with the reason its window takes.
constexpr const char* kCancelDownloadedOperation = "CancelarCFDI";

struct CallArgs : ServiceOptions {
    std::string ids, out, reason, replacement;
    int documentType = 5;
    bool help = false, open = false;
};

const OptionTable<CallArgs>& CallOptions() {
    static const OptionTable<CallArgs> table = {
        {"--help", &CallArgs::help},       {"-h", &CallArgs::help},  {"--db", &CallArgs::db},
        {"--service", &CallArgs::service}, {"--sim", &CallArgs::sim}, {"--sim-data", &CallArgs::simData},
        {"--ids", &CallArgs::ids},         {"--type", &CallArgs::documentType},
        {"--out", &CallArgs::out},         {"--open", &CallArgs::open},
        {"--reason", &CallArgs::reason},   {"--replacement", &CallArgs::replacement},
    };
    return table;
}

// The help, with the names the entry's table holds.
const std::string& CallHelp() {
    static const std::string help = [] {
        std::string text =
            "uso: fiscora call NOMBRE [--ids 1,2,3] [--type N] [--out CARPETA] [--open] [--db RUTA]\n"
            "                         [--service URL | --sim [--sim-data CARPETA]]\n"
            "     fiscora call CancelarYTimbrar --ids 1,2,3 [--reason 01|02|03|04] [--replacement UUID] ...\n"
            "     fiscora call CancelarCFDI --ids 1,2,3 [--reason 01|02|03|04] [--replacement UUID] ...\n"
            "  Ejecuta sobre la selección la operación de la clase de entrada llamada NOMBRE, como lo hace\n"
            "  una opción del menú de un anfitrión, y dice su respuesta.\n"
            "  NOMBRE              una de estas (escrita tal cual):\n";
        for (const auto& name : FunctionTableNames()) text += "                        " + name + "\n";
        text +=
            "  --ids LISTA         los ids de la selección en el anfitrión (DocumentID; FinancialOperationID\n"
            "                      con --type 31; DocSatID de los CFDI descargados con CancelarCFDI; si\n"
            "                      no, los renglones de la lista propia de la operación)\n"
            "  --type N            el tipo de documento de --ids (predeterminado 5, facturas)\n"
            "  --out CARPETA       la carpeta de los documentos cuyo renglón no nombra su XML (predeterminada:\n"
            "                      la carpeta de la empresa); los demás están donde su renglón dice\n"
            "  --open              abre con el programa del escritorio (xdg-open) los archivos que la\n"
            "                      operación genera o encuentra; sin ella solo se nombra cada uno\n"
            "  --reason MOTIVO     el motivo de cancelación de CancelarYTimbrar y CancelarCFDI (como en\n"
            "                      `fiscora cancel`; en una terminal, sin ella, se ofrecen los motivos para\n"
            "                      elegir; fuera de una terminal, sin ella, no se envía nada: código 2)\n"
            "  --replacement UUID  el CFDI que sustituye al cancelado (motivo 01)\n"
            "  --db RUTA           la base de datos del anfitrión (predeterminada: la de la demostración)\n"
            "  --service URL       la dirección base del servicio de timbrado (solo para esta corrida;\n"
            "                      `fiscora service --set URL` la guarda)\n"
            "  --sim               inicia el simulador del servicio en un puerto local libre para esta corrida\n"
            "  --sim-data CARPETA  la carpeta de datos del simulador (predeterminada: sim/ junto a la base)\n"
            "  códigos de salida: 0 la operación respondió True y ningún documento falló, 1 respondió\n"
            "                     False (algunas operaciones siempre lo hacen: su resultado está en sus\n"
            "                     mensajes y en la base de datos del anfitrión) o algún documento falló\n"
            "                     (cada uno nombrado en la salida de errores), 2 error de uso o de\n"
            "                     preparación; CancelarYTimbrar cuenta sus documentos y sale como\n"
            "                     `fiscora cancel` (0 todos cancelados, antes o ahora, o en proceso)\n";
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
        ScreenLine(std::cout) << "Archivo: " << path.string() << "\n";
    }
};

// The operations whose answer is always False: they tell their result in
// their messages and rows, not in their answer.
bool AnswersAlwaysFalse(const std::string& name) {
    for (const char* n : {"CancelarCFDI", "ActualizarEstatusCancelacion", "CancelacionAceptar", "CancelacionRechazar",
                          "CancelacionConsultarEstado", "CancelacionConsultarEstadoSinMsg", "ValidateStatusXML"})
        if (name == n) return true;
    return false;
}

// The operations that always call the stamping service (the files'
// operations fetch a file only when it is missing; the mail and the
// authority's status query go elsewhere).
bool CallsTheService(const std::string& name) {
    for (const char* n : {"Timbrar", "TimbrarNPagos", "CancelarYTimbrar", "CancelarCFDI", "ActualizarEstatusCancelacion",
                          "CancelacionAceptar", "CancelacionRechazar", "CancelacionConsultarEstado",
                          "CancelacionConsultarEstadoSinMsg"})
        if (name == n) return true;
    return false;
}

// The downloaded CFDI of --ids checked before anything is asked or sent:
// each id the host lacks is named; a CFDI stamped in 3.2 (which the 4.0
// road of the operation would cancel with a reason it does not take) is
// refused, never asked a reason; with no terminal to choose one, a reason
// is needed. `ids` keeps the ids the host has.
std::optional<int> CheckDownloadedSelection(ServiceSession& session, const CallArgs& o, std::string& ids,
                                            const char* help) {
    auto& engine = *session.engine;
    const std::string name = kCancelDownloadedOperation;
    ids.clear();
    std::string otherVersion;
    for (const auto& piece : Split(o.ids, ",")) {
        const std::string id = Trim(piece);
        const std::string criteria = "DocSatID=" + id;
        const Variant uuid = engine.DLookup("UUID", "docDocumentCFDISAT", criteria);
        if (uuid.IsNull()) {
            ScreenLine(std::cerr) << "fiscora: CFDI descargado DocSatID " << id << ": no existe en el anfitrión\n";
            continue;
        }
        ids += (ids.empty() ? "" : ",") + id;
        // Its version: the host's record of its document or payment, else the CFDI it keeps.
        const int32_t documentId = CLng(engine.DLookup("DocumentID", "docDocumentCFDISAT", criteria));
        const int32_t paymentId = CLng(engine.DLookup("FinancialOperationID", "docDocumentCFDISAT", criteria));
        std::string version;
        if (documentId > 0 || paymentId > 0)
            version = Trim(Str(engine.DLookup("Anexo20Ver", "docDocumentCFD",
                                              documentId > 0 ? "DocumentID=" + std::to_string(documentId)
                                                             : "FinancialOperationID=" + std::to_string(paymentId))));
        if (version.empty() &&
            Str(engine.DLookup("XML", "docDocumentCFDISAT", criteria)).find("version=\"3.2\"") != std::string::npos)
            version = "3.2";
        if (version == "3.2")
            otherVersion += (otherVersion.empty() ? "" : "; ") + std::string("el CFDI ") + Str(uuid) + " (DocSatID " + id +
                            ") está timbrado en CFDI 3.2, que se cancela sin motivo" +
                            (documentId > 0 ? " (fiscora cancel --cfdi 3.2 --ids " + std::to_string(documentId) + ")"
                                            : std::string());
    }
    if (!otherVersion.empty()) {
        session.Close();
        return UsageError("call: " + name + " cancela CFDI 4.0, con motivo; " + otherVersion + ": no se envió nada", help);
    }
    if (ids.empty()) {
        session.Close();
        ScreenLine(std::cerr) << "fiscora: call: " << name << ": ninguno de los CFDI de --ids " << o.ids
                  << " existe; no se envió nada\n";
        return kExitSomeFailed;
    }
    if (o.reason == "01" && ids.find(',') != std::string::npos) {
        session.Close();
        return UsageError("call: el motivo 01 sustituye un solo CFDI: indique uno en --ids", help);
    }
    return RefuseReasonOffTerminal(session, true, o.reason,
                                   "call: " + name + " necesita el motivo de cancelación en --reason 01|02|03|04", help);
}

// What a cancellation's answer means for the person, from what its end
// reads of each document: "respondió que sí" only where a request of it
// cancelled, put in process or may have reached the service a document;
// the rest is told by the count line before it.
std::string CancellationAnswer(bool answer, const CancelCount& c) {
    if (c.cancelledNow + c.inProcess + c.awaiting == 0)
        return "no canceló ningún documento en esta corrida";
    std::string unsettled;
    const auto add = [&](long n, const char* one, const char* many, const char* after = "") {
        if (n > 0) unsettled += (unsettled.empty() ? "" : ", ") + CountOf(n, one, many) + after;
    };
    add(c.notDone, "no cancelado", "no cancelados");
    add(c.held, "en proceso en otra ejecución", "en proceso en otra ejecución");
    add(c.awaiting, "espera", "esperan", " respuesta del servicio (fiscora status)");
    add(c.notProcessed, "no procesado", "no procesados", " (proceso detenido)");
    if (!answer) return "respondió que no" + (unsettled.empty() ? std::string() : " (" + unsettled + ")");
    return "respondió que sí" + (unsettled.empty() ? std::string() : ", pero " + unsettled);
}

} // namespace

int CallCommand(const std::vector<std::string>& args) {
    const char* help = CallHelp().c_str();
    // The name comes first; the options follow it.
    const bool named = !args.empty() && args[0].rfind("-", 0) != 0;
    const std::string name = named ? args[0] : std::string();
    int answered = kExitDone;
    const auto parsed = ReadCommandOptions("call", std::vector<std::string>(args.begin() + (named ? 1 : 0), args.end()),
                                           CallOptions(), help, answered);
    if (!parsed) return answered;
    CallArgs o = *parsed;
    if (!named) return UsageError("call: indique el NOMBRE de la operación", help);
    const auto names = FunctionTableNames();
    if (std::find(names.begin(), names.end(), name) == names.end())
        return UsageError("call: ninguna operación se llama '" + name + "'", help);
    if (!o.ids.empty()) {
        const auto ids = RecordIdList(o.ids);
        if (!ids) return UsageError("call: " + IdsUsage(o.ids), help);
        o.ids = *ids;
    }
    // Only the cancellations send a reason; any other operation would drop it.
    const bool cancels = name == kCancelOperation;
    const bool cancelsDownloaded = name == kCancelDownloadedOperation;
    if (!cancels && !cancelsDownloaded && (!o.reason.empty() || !o.replacement.empty()))
        return UsageError("call: --reason y --replacement van solo con " + std::string(kCancelOperation) + " y " +
                              kCancelDownloadedOperation + "; " + name + " no los envía",
                          help);
    if (cancelsDownloaded && o.ids.empty())
        return UsageError("call: " + name + " cancela los CFDI descargados de --ids 1,2,3 (su DocSatID)", help);
    if (cancelsDownloaded)
        if (const std::string why = ReasonOptionsProblem(o.reason, o.replacement); !why.empty())
            return UsageError("call: " + why, help);
    if (cancels) {
        if (o.ids.empty()) return UsageError("call: " + name + " cancela los documentos de --ids 1,2,3", help);
        if (const std::string why = ReasonOptionsProblem(o.reason, o.replacement); !why.empty())
            return UsageError("call: " + why, help);
    }
    // Whether --type was written: a type given is checked against each document's own.
    const bool typeGiven = std::any_of(args.begin(), args.end(),
                                       [](const std::string& a) { return a == "--type" || a.rfind("--type=", 0) == 0; });
    if (!o.out.empty()) {
        if (const std::string why = UnusableFolder(o.out); !why.empty()) {
            ScreenLine(std::cerr) << "fiscora: call: la carpeta --out " << o.out << " no puede recibir los archivos: " << why << "\n";
            return kExitUsage;
        }
    }

    auto console = CancellationConsole();
    // A cancellation closes with its own count line, over every road.
    if (cancels) console->SetWindowSummaries(false);
    SetProcessUserInterface(console);
    const auto previous = CurrentShell();
    if (!o.open) SetShell(std::make_shared<NamingShell>());
    const int code = RunCommand([&]() -> int {
        int exitCode = kExitUsage;
        auto session = OpenServiceSession(o, help, exitCode);
        if (!session) return exitCode;
        auto& main = *session->main;
        if (CallsTheService(name))
            if (const auto unanswered = RefuseUnansweredService(o, *session)) return *unanswered;
        main.DocumentType = static_cast<int16_t>(o.documentType);
        long documents = 0;
        // A cancellation's documents are read at its end, on every road.
        std::optional<CancellationRun> cancellation;
        if (cancels) {
            // Refused as `cancel` refuses it, before anything is sent; the
            // reason is named only where a road sends it.
            CancellationSelection selection;
            if (const auto refused = CheckCancellationSelection(
                    *session, {o.ids, "", o.reason, o.replacement, o.documentType, typeGiven}, "call",
                    "call: " + name + " necesita el motivo de cancelación en --reason 01|02|03|04", help, selection))
                return *refused;
            for (const CancellationRoad& road : selection.roads)
                documents += static_cast<long>(Split(road.ids, ",").size());
            cancellation.emplace(*session->engine, o.documentType, selection.roads);
            if (const auto refused = PrepareCancellation(*session, {selection.withReason, o.reason, o.replacement},
                                                         o.ids, o.documentType, "call", help))
                return *refused;
        }
        if (cancelsDownloaded) {
            std::string found;
            if (const auto refused = CheckDownloadedSelection(*session, o, found, help)) return *refused;
            o.ids = found;
            // The reason given answers the operation's reason window.
            if (!o.reason.empty()) AnswerReasonWindowWith(o.reason, o.replacement);
        }
        main.AllIDs = o.ids;
        if (!o.out.empty()) main.DestinationDirectory = o.out;
        NameRowsByKind(*session);
        ConsoleUserInterface::InstallInterruptHandler();
        // A cancellation over several versions runs one driver each, one
        // table for them all in the announced order, a row for each document.
        if (cancels) JoinResultTables(documents, CancellationRows(*session->engine, o.documentType, o.ids));
        // The status windows' line names the document in course: no line of its own at the end.
        if (name == "ActualizarEstatusCancelacion" || cancelsDownloaded) StatusLineNamesDocumentInCourse();
        const bool answer = main.ExecuteFunction(name);
        EndJoinedResultTable();
        ConsoleUserInterface::RemoveInterruptHandler();
        // The operation's answer and what its rows say: a run in which a
        // document failed is not done, whatever the operation answered.
        // A row the table shows done (a document stamped before, as the host's
        // window keeps it failed) is no failure.
        if (cancels) {
            // Every document of every road, as the end reads it (the window
            // keeps only the last road's rows), counted and told as `cancel`
            // tells it: a request whose answer never came is no failure yet,
            // the service's word settles it; one another run holds is that
            // run's; one cancelled before has its line.
            std::string beforeLines;
            const CancelCount count = CountCancellationEnd(*session->engine, o.documentType, o.ids, beforeLines);
            frmProgress::Unload();
            TakeResultCount();
            cancellation.reset();
            session->Close();
            if (!main.ErrorDescription.empty() && !ConsoleShowed(main.ErrorDescription))
                ScreenLine(std::cerr) << "fiscora: " << main.ErrorDescription << "\n";
            ScreenLine(std::cout) << beforeLines << CancelSummary(count) << "\n";
            ScreenLine(std::cout) << name << ": " << CancellationAnswer(answer, count) << "\n";
            return count.notDone > 0 || count.awaiting > 0 || count.held > 0 || count.notProcessed > 0
                       ? kExitSomeFailed
                       : kExitDone;
        }
        std::vector<ProgressRow> failed;
        for (const ProgressRow& row : FailedResultRows()) {
            const ProgressRow shown = RowNamedByKind(*session->engine, row);
            if (shown.image != frmProgress::kImageDone) failed.push_back(shown);
        }
        for (const auto& row : failed) {
            const std::string folio = RowFolio(*session->engine, row);
            const std::string why = row.subItem.empty() ? row.toolTip : row.subItem;
            ScreenLine(std::cerr) << "fiscora: " << row.text << (folio.empty() ? "" : " (" + folio + ")") << ": " << why << "\n";
        }
        frmProgress::Unload();
        const ResultCount rows = TakeResultCount();
        const long failedCount = static_cast<long>(failed.size());
        const bool anyRow = rows.done + rows.failed > 0 || !failed.empty();
        session->Close();
        // A failure the operation showed as a message is not written again.
        const bool errorShown = main.ErrorDescription.empty() || ConsoleShowed(main.ErrorDescription);
        if (!errorShown) ScreenLine(std::cerr) << "fiscora: " << main.ErrorDescription << "\n";
        const std::string failures = CountOf(failedCount, "documento falló", "documentos fallaron");
        // The operation's Boolean answer, in the words of the rest of the output.
        ScreenLine(std::cout) << name << ": " << (answer ? "respondió que sí" : "respondió que no");
        if (answer && failedCount > 0)
            ScreenLine(std::cout) << ", pero " << failures;
        else if (!answer && AnswersAlwaysFalse(name))
            ScreenLine(std::cout) << " (esta operación responde siempre que no: su resultado está en sus mensajes y en la base de "
                         "datos del anfitrión" << (failedCount == 0 ? "" : "; " + failures) << ")";
        else if (!answer && failedCount > 0)
            ScreenLine(std::cout) << " (" << failures << ")";
        else if (!answer && errorShown && ConsoleShowed({}))
            ScreenLine(std::cout) << " (vea el aviso anterior)";
        else if (!answer && !anyRow)
            ScreenLine(std::cout) << " (no procesó ningún documento" << (o.ids.empty() ? "" : " de --ids " + o.ids) << ")";
        ScreenLine(std::cout) << "\n";
        return answer && failedCount == 0 ? kExitDone : kExitSomeFailed;
    });
    SetShell(previous);
    return code;
}

} // namespace fiscora::cli
