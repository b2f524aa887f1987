// `fiscora requests`: the cancellation requests other taxpayers filed against
// CFDI the company received, listed from the host database and answered
// through the entry class.
#include "cli/CancelCommands.h"
#include "cli/CommandOptions.h"
#include "cli/DocumentNames.h"
#include "cli/ServiceSession.h"
#include "cli/StampCommands.h"
#include "entry/clsMain.h"
#include "entry/forms/frmStatusCancelUUID.h"
#include "host/HostEngine.h"
#include "platform/db/Sql.h"
#include "platform/runtime/ForeignText.h"
#include "platform/runtime/ScreenLine.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"
#include "sim/Simulator.h"

#include <cstdio>
#include <iostream>

namespace fiscora::cli {

namespace {

// UsageError cuts the usage forms out of the head of this text. A form starts with "uso: fiscora"
// or with five blanks and "fiscora"; the two-blank line after the third form ends the head, so the
// option list below is never taken for a form.
const char* kRequestsHelp =
    "uso: fiscora requests [list] [--refresh] [--db RUTA] [--service URL | --sim [--sim-data CARPETA]]\n"
    "     fiscora requests accept --ids 1,2,3 [--db RUTA] [--service URL | --sim [--sim-data CARPETA]]\n"
    "     fiscora requests reject --ids 1,2,3 [--db RUTA] [--service URL | --sim [--sim-data CARPETA]]\n"
    "  Las solicitudes de cancelación que presentaron los proveedores contra CFDI que recibió la empresa.\n"
    "  list                las solicitudes de la empresa y su estado (lo predeterminado)\n"
    "  --refresh           antes trae del servicio la lista de solicitudes que esperan respuesta\n"
    "  accept              acepta ante el servicio las solicitudes seleccionadas (sus CFDI quedan\n"
    "                      cancelados)\n"
    "  reject              rechaza ante el servicio las solicitudes seleccionadas\n"
    "  --ids LISTA         los valores ID de las solicitudes tal como los muestra `list`\n"
    "  --db RUTA           la base de datos del anfitrión (predeterminada: la de la demostración)\n"
    "  --service URL       la dirección base del servicio de timbrado (solo para esta corrida;\n"
    "                      `fiscora service --set URL` la guarda)\n"
    "  --sim               inicia el simulador del servicio en un puerto local libre para esta corrida\n"
    "  --sim-data CARPETA  la carpeta de datos del simulador (predeterminada: sim/ junto a la base)\n"
    "  códigos de salida: 0 terminado, 1 alguna solicitud sin responder, 2 error de uso o de preparación\n";

// Inherits the database, service and simulator options, so the parsed arguments go as they are to
// OpenServiceSession and RefuseUnansweredService.
struct RequestArgs : ServiceOptions {
    std::string ids;
    bool refresh = false, help = false;
};

// Binds each option to the member that receives it: "-h" and "--help" share one flag, and the
// members of ServiceOptions are named through RequestArgs so that one table covers both. Built on
// the first call and kept.
const OptionTable<RequestArgs>& RequestOptions() {
    static const OptionTable<RequestArgs> table = {
        {"--help", &RequestArgs::help},       {"-h", &RequestArgs::help},      {"--db", &RequestArgs::db},
        {"--service", &RequestArgs::service}, {"--sim", &RequestArgs::sim},    {"--sim-data", &RequestArgs::simData},
        {"--ids", &RequestArgs::ids},         {"--refresh", &RequestArgs::refresh},
    };
    return table;
}

// A request with no state yet gives an empty cell. A number without a word here, 4 for example, is
// shown as its digits, so an unknown state stays visible in the list.
std::string StateText(const Variant& status) {
    if (status.IsNull() || status.IsEmpty()) return {};
    switch (CLng(status)) {
    case 1: return "Pendiente";
    case 2: return "Aceptada";
    case 3: return "Rechazada";
    case 5: return "Ya no pendiente";
    default: return std::to_string(CLng(status));
    }
}

// A column `width` characters wide, the last one a blank: the host's text
// with its controls shown, cut where it is longer.
std::string Pad(const std::string& text, size_t width) { return ScreenCell(text, width - 1) + " "; }

// Prints the requests of the engine's own business entity in ID order, the order in which a person
// copies them into --ids. The recordset is disposed on both ways out, the early one for an empty
// list included.
void List(HostEngine& engine, std::ostream& out) {
    auto dl = engine.DataLayer();
    RecordsetRef rs = dl->GetRecordset(
        "SELECT ID, UUID, RfcEmisor, Total, ResponseStatusID, RequestedOn, ResponseDateTime, CreatedOn FROM "
        "orgCFDIToConfirmCancellation WHERE OwnedBusinessEntityID=" + std::to_string(engine.OwnedBusinessEntityID()) +
        " ORDER BY ID");
    if (rs->Eof()) {
        ScreenLine(out) << "No hay solicitudes de cancelación recibidas.\n";
        dl->Dispose(rs);
        return;
    }
    ScreenLine(out) << Pad("ID", 6) << Pad("UUID", 38) << Pad("Emisor", 15) << Pad("Total", 14) << Pad("Estado", 17)
                    << "Fecha\n";
    for (; !rs->Eof(); rs->MoveNext()) {
        const std::string uuid = Str(rs->Value("UUID"));
        std::string issuer = Str(rs->Value("RfcEmisor"));
        Variant total = rs->Value("Total");
        // Issuer and total are filled in separately below, so a row that lacks just one of them
        // keeps the other as stored. The looked-up values are only shown; nothing is written back
        // to the request.
        if (issuer.empty() || total.IsNull()) {
            // A request the refresh brought in: the downloaded CFDI tells who issued it.
            const std::string criteria = "UUID=" + SqlQuote(uuid);
            if (issuer.empty()) issuer = Str(dl->DLookup("RFCEmisor", "docDocumentCFDISAT", criteria));
            if (total.IsNull()) total = dl->DLookup("Total", "docDocumentCFDISAT", criteria);
        }
        // The date shown is that of the furthest step known: the answer's, else the request's,
        // else the day the row was created.
        std::string when = Str(rs->Value("ResponseDateTime"));
        if (when.empty()) when = Str(rs->Value("RequestedOn"));
        if (when.empty()) when = Str(rs->Value("CreatedOn"));
        // Every cell cut to its column (the last one, the date, whole): the
        // rows keep their columns whatever a row holds.
        ScreenLine(out) << Pad(Str(rs->Value("ID")), 6) << Pad(uuid, 38) << Pad(issuer, 15)
                        << Pad(total.IsNull() ? std::string() : Format(total, "#,##0.00"), 14)
                        << Pad(StateText(rs->Value("ResponseStatusID")), 17) << when << "\n";
    }
    dl->Dispose(rs);
}

} // namespace

// Splits off the action, reads the options, refuses combinations that make no sense, and only then
// opens a session. Listing and answering share that session code and part inside the lambda, whose
// result RunCommand hands back as the exit code.
int RequestsCommand(const std::vector<std::string>& args) {
    std::string action = "list";
    std::vector<std::string> rest = args;
    // A first word without a leading dash is the action: "accept --ids 1,2" gives the action
    // accept and leaves "--ids 1,2" to parse. "--refresh" alone leaves the default, list.
    if (!rest.empty() && rest.front().rfind("-", 0) != 0) {
        action = rest.front();
        rest.erase(rest.begin());
    }
    int answered = kExitDone;
    // No value back means the command is already answered, and `answered` holds its exit code.
    const auto parsed = ReadCommandOptions("requests", rest, RequestOptions(), kRequestsHelp, answered);
    if (!parsed) return answered;
    const RequestArgs o = *parsed;
    if (action != "list" && action != "accept" && action != "reject")
        return UsageError("requests: la acción es list, accept o reject, no '" + action + "'", kRequestsHelp);
    const bool answering = action != "list";
    // Checked before any database is opened or simulator started, so an answer without a usable
    // selection never reaches the service.
    if (answering && (o.ids.empty() || !RecordIdList(o.ids)))
        return UsageError("requests: " + action + " necesita las --ids de las solicitudes (1,2,3)", kRequestsHelp);
    if (!answering && !o.ids.empty()) return UsageError("requests: list no lleva --ids", kRequestsHelp);
    if (answering && o.refresh) return UsageError("requests: --refresh va con list", kRequestsHelp);

    // Must stand before the session opens: OpenHost looks for a ConsoleUserInterface to attach the
    // folio and row callbacks, and skips them when it finds none.
    SetProcessUserInterface(std::make_shared<ConsoleUserInterface>());
    return RunCommand([&]() -> int {
        int code = kExitUsage;
        auto session = OpenServiceSession(o, kRequestsHelp, code);
        if (!session) return code;
        auto& main = *session->main;
        // A list read from the host's rows asks the service nothing.
        if (answering || o.refresh)
            if (const auto unanswered = RefuseUnansweredService(o, *session)) return *unanswered;
        if (!answering) {
            // The refresh comes before List, so the rows it brings in are read in the same run.
            if (o.refresh) main.CancelacionConsultarEstado(true);
            List(*session->engine, std::cout);
            // Close stops the simulator and resets the thread's settings but does not release the
            // entry object, so ErrorDescription can still be read through `main` below.
            session->Close();
            // A request whose answer the service did not give stays as it was, named.
            if (o.refresh && !main.ErrorDescription.empty()) {
                for (const auto& line : Split(main.ErrorDescription, "\n")) ScreenLine(std::cerr) << "fiscora: " << line << "\n";
                return kExitSomeFailed;
            }
            return kExitDone;
        }
        main.AllIDs = o.ids;
        // The handler covers just the exchange with the service. If the call throws, the removal
        // below is skipped and RunCommand unwinds the handler instead.
        ConsoleUserInterface::InstallInterruptHandler();
        action == "accept" ? main.CancelacionAceptar() : main.CancelacionRechazar();
        ConsoleUserInterface::RemoveInterruptHandler();
        // Each request left without an answer named with why.
        for (const auto& row : FailedResultRows())
            ScreenLine(std::cerr) << "fiscora: " << row.text << ": " << (row.subItem.empty() ? row.toolTip : row.subItem) << "\n";
        // An answer the service held already, as asked (another run's, or
        // one whose confirmation was lost), is not this run's.
        const std::string before = action == "accept" ? "Ya se había aceptado" : "Ya se había rechazado";
        // The other answer, which the service held already: the request is
        // answered (not as asked), no request left without an answer.
        const std::string otherBefore = action == "accept" ? "Ya se había rechazado" : "Ya se había aceptado";
        // Suppose accept leaves five rows: three done, one of them "Ya se había aceptado", and two
        // failed, one of them "Ya se había rechazado". Then answeredBefore is 1 and
        // answeredOtherwise is 1, so the line tells 2 accepted, 1 accepted before, 1 rejected
        // before and 2 - 1 = 1 without an answer.
        long answeredBefore = 0, answeredOtherwise = 0;
        if (frmStatusCancelUUID::IsLoaded())
            for (const auto& row : frmStatusCancelUUID::Instance().State().rows) {
                if (row.image != frmStatusCancelUUID::kImageFailed && row.subItem == before) ++answeredBefore;
                if (row.image == frmStatusCancelUUID::kImageFailed && row.subItem == otherBefore) ++answeredOtherwise;
            }
        // This unloads the status form, so the failed rows and the two counts above have to be
        // read before it.
        ResultCount count = TakeResultCount();
        session->Close();
        // No row at all means that the operation found nothing to work on for these IDs; that ends
        // with 1, not with a count of zeros.
        if (count.done + count.failed == 0) {
            ScreenLine(std::cout) << "Ninguna solicitud con esos ID.\n";
            return kExitSomeFailed;
        }
        const long given = count.done - answeredBefore;
        ScreenLine(std::cout) << (action == "accept" ? CountOf(given, "aceptada", "aceptadas")
                                         : CountOf(given, "rechazada", "rechazadas"))
                  << (answeredBefore == 0 ? std::string()
                      : action == "accept"
                          ? ", " + CountOf(answeredBefore, "ya se había aceptado", "ya se habían aceptado")
                          : ", " + CountOf(answeredBefore, "ya se había rechazado", "ya se habían rechazado"))
                  << (answeredOtherwise == 0 ? std::string()
                      : action == "accept"
                          ? ", " + CountOf(answeredOtherwise, "ya se había rechazado", "ya se habían rechazado") +
                                " (no se aceptó)"
                          : ", " + CountOf(answeredOtherwise, "ya se había aceptado", "ya se habían aceptado") +
                                " (no se rechazó)")
                  << ", " << count.failed - answeredOtherwise << " sin respuesta\n";
        // A request the service had already answered the other way is a failed row too, so the
        // exit code can be 1 while the line says 0 "sin respuesta".
        return count.failed > 0 ? kExitSomeFailed : kExitDone;
    });
}

} // namespace fiscora::cli
