#include "cli/CancelCommands.h"

#include "cli/CommandOptions.h"
#include "cli/DocumentNames.h"
#include "cli/ServiceSession.h"
#include "cli/StampCommands.h"
#include "core/modMain.h"
#include "entry/ComponentClasses.h"
#include "entry/clsMain.h"
#include "entry/forms/frmCFDIsParaSustitucion.h"
#include "entry/forms/frmCFDiCancellationReason.h"
#include "entry/forms/frmProgress.h"
#include "host/HostEngine.h"
#include "platform/db/Sql.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"
#include "sim/Simulator.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

namespace fs = std::filesystem;

namespace fiscora::cli {

namespace {

const char* kCancelHelp =
    "uso: fiscora cancel --ids 1,2,3 [--reason 01|02|03|04] [--replacement UUID] [--type N]\n"
    "                    [--db RUTA] [--service URL | --sim [--sim-data CARPETA]]\n"
    "     fiscora cancel --cfdi 3.3|3.2 --ids 1,2,3 [--type N] [--db RUTA] [--service URL | --sim]\n"
    "  Cancela documentos CFDI 4.0 timbrados ante el servicio de timbrado y anota el resultado en\n"
    "  la base de datos del anfitrión, con barra de avance y tabla de resultados.\n"
    "  --cfdi 3.3|3.2      documentos timbrados en CFDI 3.3 o 3.2: los de la selección que están\n"
    "                      timbrados y sin cancelar pasan al controlador de esa versión (3.3: el que\n"
    "                      indica \"CFDIAnexo20\", con motivo cuando es \"4.0\"; 3.2: sin motivo)\n"
    "  --ids LISTA         los valores DocumentID del anfitrión (FinancialOperationID con --type 31)\n"
    "  --reason MOTIVO     01 sustituido por otro CFDI (requiere --replacement), 02 comprobante con\n"
    "                      errores sin relación, 03 no se llevó a cabo la operación, 04 operación\n"
    "                      nominativa relacionada en una factura global; sin ella se ofrecen los\n"
    "                      motivos para elegir\n"
    "  --replacement UUID  el CFDI que sustituye al cancelado (motivo 01; en una terminal, sin ella,\n"
    "                      se busca entre los documentos del anfitrión)\n"
    "  --type N            el tipo de documento de --ids (predeterminado 5, facturas)\n"
    "  --db RUTA           la base de datos del anfitrión (predeterminada: la de la demostración)\n"
    "  --service URL       la dirección base del servicio de timbrado (se guarda en las opciones\n"
    "                      del anfitrión)\n"
    "  --sim               inicia el simulador del servicio en un puerto local libre para esta corrida\n"
    "  --sim-data CARPETA  la carpeta de datos del simulador (predeterminada: sim/ junto a la base)\n"
    "  códigos de salida: 0 todos los documentos cancelados o en proceso, 1 alguno no,\n"
    "                     2 error de uso o de preparación\n";

const char* kStatusHelp =
    "uso: fiscora status [--db RUTA] [--service URL | --sim [--sim-data CARPETA]]\n"
    "  Consulta al servicio de timbrado en qué estado va cada cancelación aún en proceso (la\n"
    "  aceptación del receptor) y anota la respuesta en la base de datos del anfitrión.\n"
    "  códigos de salida: 0 todos los documentos con respuesta, 1 alguno sin ella,\n"
    "                     2 error de uso o de preparación\n";

struct CancelArgs : ServiceOptions {
    std::string ids, reason, replacement, cfdi;
    bool help = false;
    int documentType = 5;
};

const OptionTable<CancelArgs>& StatusOptions() {
    static const OptionTable<CancelArgs> table = {
        {"--help", &CancelArgs::help}, {"-h", &CancelArgs::help},        {"--db", &CancelArgs::db},
        {"--service", &CancelArgs::service}, {"--sim", &CancelArgs::sim}, {"--sim-data", &CancelArgs::simData},
    };
    return table;
}

const OptionTable<CancelArgs>& CancelOptions() {
    static const OptionTable<CancelArgs> table = [] {
        OptionTable<CancelArgs> t = StatusOptions();
        t.insert(t.end(), {{"--ids", &CancelArgs::ids},
                           {"--reason", &CancelArgs::reason},
                           {"--replacement", &CancelArgs::replacement},
                           {"--type", &CancelArgs::documentType},
                           {"--cfdi", &CancelArgs::cfdi}});
        return t;
    }();
    return table;
}

// The reason window on a terminal: the reasons numbered, the replacing UUID
// asked for "01". A closed input, or a console that is not a terminal,
// dismisses it.
class CancelConsole : public ConsoleUserInterface {
public:
    CancelConsole() : ConsoleUserInterface(std::cin, std::cout, isatty(0) != 0, isatty(1) != 0) {}
    CancellationReasonAnswer AskCancellationReason(const CancellationReasonPrompt& prompt) override {
        const auto& options = prompt.options;
        CancellationReasonAnswer answer;
        std::cout << "Motivo de cancelación\n";
        for (size_t i = 0; i < options.size(); ++i) std::cout << "  " << i + 1 << ") " << options[i].description << "\n";
        if (isatty(0) == 0) return answer;
        std::cout << "Motivo (1-" << options.size() << ", 0 cancela)"
                  << (prompt.selected >= 0 ? " [" + std::to_string(prompt.selected + 1) + "]" : "") << ": " << std::flush;
        std::string line;
        if (!std::getline(std::cin, line)) return answer;
        const int n = Trim(line).empty() ? prompt.selected + 1 : std::atoi(line.c_str());
        if (n == 0 && line.find_first_not_of(" ") != std::string::npos && line.find('0') != std::string::npos)
            return answer;
        answer.cancelled = false;
        if (n >= 1 && static_cast<size_t>(n) <= options.size()) answer.reasonId = options[n - 1].code;
        if (answer.reasonId == "01") {
            // Enter searches the host's documents (or takes the UUID found), "?" searches again.
            std::cout << "Folio Sustitución [" << prompt.replacementUuid << "] (Enter " <<
                (prompt.replacementUuid.empty() ? "busca" : "lo toma, ? busca") << "): " << std::flush;
            if (!std::getline(std::cin, answer.replacementUuid)) return CancellationReasonAnswer{};
            if (answer.replacementUuid.empty()) answer.replacementUuid = prompt.replacementUuid;
            answer.searchReplacement = answer.replacementUuid.empty() || answer.replacementUuid == "?";
            if (answer.replacementUuid == "?") answer.replacementUuid = prompt.replacementUuid;
        }
        return answer;
    }
};

} // namespace

std::shared_ptr<ConsoleUserInterface> CancellationConsole() { return std::make_shared<CancelConsole>(); }

int CancelCommand(const std::vector<std::string>& args) {
    std::string problem;
    auto parsed = ParseOptions(args, CancelOptions(), CancelArgs{}, &problem);
    if (!parsed) return UsageError("cancel: " + problem, kCancelHelp);
    const CancelArgs o = *parsed;
    if (o.help) {
        std::cout << kCancelHelp;
        return kExitDone;
    }
    if (!o.cfdi.empty() && o.cfdi != "3.3" && o.cfdi != "3.2")
        return UsageError("cancel: --cfdi toma 3.3 o 3.2 (sin ella, 4.0)", kCancelHelp);
    if (o.cfdi == "3.2" && (!o.reason.empty() || !o.replacement.empty()))
        return UsageError("cancel: una cancelación CFDI 3.2 no lleva --reason ni --replacement", kCancelHelp);
    if (o.ids.empty() || !RecordIdList(o.ids))
        return UsageError("cancel: indique los documentos con --ids 1,2,3 (números enteros de 1 a 2147483647)", kCancelHelp);
    if (!o.reason.empty() && o.reason != "01" && o.reason != "02" && o.reason != "03" && o.reason != "04")
        return UsageError("cancel: --reason es uno de 01, 02, 03, 04", kCancelHelp);
    if (o.reason == "01" && o.replacement.empty() && isatty(0) == 0)  // on a terminal the search offers it
        return UsageError("cancel: el motivo 01 necesita en --replacement el UUID del CFDI que lo sustituye", kCancelHelp);
    if (!o.replacement.empty() && o.reason != "01")
        return UsageError("cancel: --replacement va solo con el motivo 01", kCancelHelp);

    SetProcessUserInterface(CancellationConsole());
    return RunCommand([&]() -> int {
        int code = kExitUsage;
        auto session = OpenServiceSession(o, kCancelHelp, code);
        if (!session) return code;
        auto& main = *session->main;
        main.DocumentType = static_cast<int16_t>(o.documentType);
        // A 3.3 document goes to the driver the host names; the 4.0 one
        // cancels under the procedure that asks for a reason.
        const bool withReason =
            o.cfdi.empty() || (o.cfdi == "3.3" && Str(session->engine->GetDefaultValue("CFDIAnexo20")) == "4.0");
        if (withReason && o.reason.empty()) {
            auto& window = frmCFDiCancellationReason::Instance();
            window.MultipleCFDIsToCancel = o.ids.find(',') != std::string::npos;
            window.Show();
            if (window.Cancelled) {
                std::cout << "Cancelación descartada: no se eligió motivo.\n";
                frmCFDiCancellationReason::Unload();
                if (session->simulator) session->simulator->Stop();
                return kExitSomeFailed;
            }
            main.CFDiCancellationReasonID = window.CancellationReasonID;
            main.CFDiCancellationReplacementFolio = window.txtUUID;
            frmCFDiCancellationReason::Unload();
        } else if (withReason) {
            main.CFDiCancellationReasonID = o.reason;
            main.CFDiCancellationReplacementFolio = o.replacement;
            if (o.reason == "01" && o.replacement.empty()) {
                frmCFDIsParaSustitucion search;  // the replacing CFDI picked among the host's documents
                search.DocumentTypeID = frmCFDiCancellationReason::kReplacementDocumentTypes;
                search.Show();
                if (search.Cancelled) {
                    std::cout << "Cancelación descartada: no se eligió Folio Sustitución.\n";
                    if (session->simulator) session->simulator->Stop();
                    return kExitSomeFailed;
                }
                main.CFDiCancellationReplacementFolio = search.SelectedUUID();
            }
        }
        if (withReason) {
            std::cout << "Motivo: " << main.CFDiCancellationReasonID;
            if (!main.CFDiCancellationReplacementFolio.empty())
                std::cout << "  Folio Sustitución: " << main.CFDiCancellationReplacementFolio;
            std::cout << "\n";
        }
        main.AllIDs = o.ids;
        ConsoleUserInterface::InstallInterruptHandler();
        const bool ran = o.cfdi == "3.2"   ? main.CancelarYTimbrar32()
                         : o.cfdi == "3.3" ? main.CancelarYTimbrar33()
                                           : main.CancelarYTimbrar();
        ConsoleUserInterface::RemoveInterruptHandler();
        // No driver runs under the host's version setting: nothing was touched.
        if (!ran && !o.cfdi.empty() && !main.ErrorDescription.empty()) {
            frmProgress::Unload();
            session->Close();
            std::cerr << "fiscora: " << main.ErrorDescription << "\n";
            return kExitUsage;
        }
        // Done: cancelled (3) or in process (4), by the stored rows.
        long cancelledNow = 0, inProcess = 0, notDone = 0;
        const bool payments = o.documentType == 31;
        for (const auto& id : Split(o.ids, ",")) {
            const std::string criteria = (payments ? "FinancialOperationID=" : "DocumentID=") + Trim(id);
            const Variant cancelled = session->engine->DLookup("CFDCancelledStatusID", "docDocumentCFD", criteria);
            const Variant approval = session->engine->DLookup("CFDCancelApprovalStatusID", "docDocumentCFD", criteria);
            // A 3.3 or 3.2 cancellation in process: 4 on the row, or (3.3) the
            // row's state kept with the request recorded and no refusal text.
            const bool requested =
                !o.cfdi.empty() &&
                ((!cancelled.IsNull() && CLng(cancelled) == 4) ||
                 (!session->engine->DLookup("CFDCancelRequestedOn", "docDocumentCFD", criteria).IsNull() &&
                  Str(session->engine->DLookup("CFDCancelStatusError", "docDocumentCFD", criteria)).empty()));
            const bool now = !cancelled.IsNull() && CLng(cancelled) == 3;
            const bool waiting = (!payments && !approval.IsNull() && CLng(approval) == 2) ||
                                 (payments && !cancelled.IsNull() && CLng(cancelled) == 4) || requested;
            now ? ++cancelledNow : waiting ? ++inProcess : ++notDone;
        }
        frmProgress::Unload();
        session->Close();
        // As the rows say: cancelled, in process (the receiver's answer awaited), not cancelled.
        std::cout << CountOf(cancelledNow, "cancelado", "cancelados") << ", "
                  << CountOf(inProcess, "en proceso", "en proceso") << " (espera la respuesta del receptor), "
                  << CountOf(notDone, "no cancelado", "no cancelados") << "\n";
        return notDone > 0 ? kExitSomeFailed : kExitDone;
    });
}

namespace {
// The company's documents whose cancellation awaits the receiver's answer,
// as the status update selects them.
long StatusInProcess(HostEngine& engine) {
    return CLng(engine.DataLayer()->ExecuteScalar(
        "SELECT COUNT(*) FROM docDocumentCFD INNER JOIN docDocument ON docDocument.DocumentID = "
        "docDocumentCFD.DocumentID WHERE docDocument.DeletedOn IS NULL AND docDocument.DocRecipientID = 1 AND "
        "docDocumentCFD.CFDCancelApprovalStatusID = 2"));
}

} // namespace

int StatusCommand(const std::vector<std::string>& args) {
    std::string problem;
    auto parsed = ParseOptions(args, StatusOptions(), CancelArgs{}, &problem);
    if (!parsed) return UsageError("status: " + problem, kStatusHelp);
    const CancelArgs o = *parsed;
    if (o.help) {
        std::cout << kStatusHelp;
        return kExitDone;
    }
    SetProcessUserInterface(CancellationConsole());
    return RunCommand([&]() -> int {
        int code = kExitUsage;
        auto session = OpenServiceSession(o, kStatusHelp, code);
        if (!session) return code;
        // Nothing in process: said once, without asking the service.
        if (StatusInProcess(*session->engine) == 0) {
            session->Close();
            std::cout << "No hay cancelaciones en proceso.\n";
            return kExitDone;
        }
        if (!o.sim && o.service.empty()) {
            if (const std::string why = UnansweredService(*session->engine); !why.empty()) {
                session->Close();
                std::cerr << "fiscora: " << why << "\n";
                return kExitUsage;
            }
        }
        ConsoleUserInterface::InstallInterruptHandler();
        HoldConsoleMessages();
        session->main->ActualizarEstatusCancelacion();
        ConsoleUserInterface::RemoveInterruptHandler();
        const ResultCount count = TakeResultCount();
        session->Close();
        if (count.done + count.failed == 0) {
            // The run ended before its window: its messages are the failure.
            const auto messages = TakeConsoleMessages();
            for (const std::string& message : messages) std::cerr << "fiscora: " << message << "\n";
            if (messages.empty()) std::cerr << "fiscora: no se consultó ninguna cancelación\n";
            return kExitSomeFailed;
        }
        ReleaseConsoleMessages();
        std::cout << CountOf(count.done, "documento consultado", "documentos consultados") << ", "
                  << CountOf(count.failed, "con error", "con error") << "\n";
        return count.failed > 0 ? kExitSomeFailed : kExitDone;
    });
}

} // namespace fiscora::cli
