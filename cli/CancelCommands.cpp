#include "cli/CancelCommands.h"

#include "cli/CommandOptions.h"
#include "cli/DocumentNames.h"
#include "cli/FailureReasons.h"
#include "cli/JoiningConsole.h"
#include "cli/ServiceSession.h"
#include "cli/StampCommands.h"
#include "core/cancel/CancellationSteps.h"
#include "core/cancel/CancelledBeforeRun.h"
#include "core/cancel/RequestsOfThisRun.h"
#include "core/common/CfdRowKey.h"
#include "core/outcome/DocumentOutcome.h"
#include "core/common/modMain.h"
#include "entry/CancelRestamp.h"
#include "entry/CancellationRoads.h"
#include "entry/ComponentClasses.h"
#include "entry/clsMain.h"
#include "entry/forms/frmCFDIsParaSustitucion.h"
#include "entry/forms/frmCFDiCancellationReason.h"
#include "entry/forms/frmProgress.h"
#include "entry/forms/frmStatusCancelUUID.h"
#include "host/HostEngine.h"
#include "platform/db/Sql.h"
#include "platform/runtime/ScreenLine.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/ReasonMenuKey.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"
#include "platform/runtime/Uuid.h"
#include "sim/Simulator.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <utility>

namespace fs = std::filesystem;

namespace fiscora::cli {

namespace {

// The command that asks the service about a request whose answer never came.
constexpr const char* kAskStatusCommand = "fiscora status";

const char* kCancelHelp =
    "uso: fiscora cancel --ids 1,2,3 [--reason 01|02|03|04] [--replacement UUID] [--type N]\n"
    "                    [--db RUTA] [--service URL | --sim [--sim-data CARPETA]]\n"
    "     fiscora cancel --cfdi 3.3|3.2 --ids 1,2,3 [--reason 01|02|03|04] [--replacement UUID]\n"
    "                    [--type N] [--db RUTA] [--service URL | --sim]\n"
    "  Cancela documentos CFDI timbrados ante el servicio de timbrado y anota el resultado en la\n"
    "  base de datos del anfitrión, con barra de avance y tabla de resultados. Cada documento va\n"
    "  por la versión en que se timbró (4.0 y 3.3 con motivo; 3.2 sin motivo).\n"
    "  --cfdi 3.3|3.2      confirma que todos los documentos se timbraron en esa versión: uno de\n"
    "                      otra es un error de uso y no se envía nada (--reason y --replacement\n"
    "                      donde no se envían también lo son)\n"
    "  --ids LISTA         los valores DocumentID del anfitrión (FinancialOperationID con --type 31)\n"
    "  --reason MOTIVO     01 sustituido por otro CFDI (requiere --replacement), 02 comprobante con\n"
    "                      errores sin relación, 03 no se llevó a cabo la operación, 04 operación\n"
    "                      nominativa relacionada en una factura global; sin ella, en una terminal,\n"
    "                      se ofrecen los motivos para elegir por su clave (01, solo a un documento)\n"
    "  --replacement UUID  el UUID del CFDI que sustituye al cancelado (motivo 01; no el del propio\n"
    "                      documento; en una terminal, sin ella, se busca entre los del anfitrión)\n"
    "  --type N            el tipo de documento de --ids (predeterminado 5, facturas)\n"
    "  --db RUTA           la base de datos del anfitrión (predeterminada: la de la demostración)\n"
    "  --service URL       la dirección base del servicio de timbrado (solo para esta corrida;\n"
    "                      `fiscora service --set URL` la guarda)\n"
    "  --sim               inicia el simulador del servicio en un puerto local libre para esta corrida\n"
    "  --sim-data CARPETA  la carpeta de datos del simulador (predeterminada: sim/ junto a la base)\n"
    "  códigos de salida: 0 todos los documentos cancelados o en proceso, 1 alguno no,\n"
    "                     2 error de uso o de preparación\n";

const char* kStatusHelp =
    "uso: fiscora status [--db RUTA] [--service URL | --sim [--sim-data CARPETA]]\n"
    "  Consulta al servicio de timbrado en qué estado va cada cancelación aún en proceso (la\n"
    "  aceptación del receptor) y anota la respuesta en la base de datos del anfitrión.\n"
    "  códigos de salida: 0 todos los documentos con respuesta (o ninguna cancelación en proceso),\n"
    "                     1 alguno sin ella, 2 error de uso o de preparación (también un servicio\n"
    "                     que no contesta, aunque no haya nada en proceso)\n";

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

// A reason as the menu and the announcement show it: "02 Comprobante emitido
// con errores sin relación" (the host's text, its code put first when the
// text does not start with it).
std::string ReasonLine(const std::string& code, const std::string& description) {
    if (description.empty()) return code;
    return description.rfind(code + " ", 0) == 0 ? description : code + " " + description;
}

// What the cancellation commands' messages are about, in place of the
// procedure that showed them.
constexpr const char* kMessageTopic = "Cancelaci\xC3\xB3n de CFDI";

// Whether a message's title is a procedure's name ("WSCancelar",
// "WSCancelarConAceptacion", "SignXML"): one word of letters and digits
// with a capital inside ("Ctrl-C", the console's own, is none).
bool IsProcedureName(const std::string& title) {
    const auto alphanumeric = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    if (title.size() < 2 || !std::all_of(title.begin(), title.end(), alphanumeric)) return false;
    return std::any_of(title.begin() + 1, title.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// A person who keeps typing keys the menu does not take has dismissed it.
constexpr int kReasonMenuAttempts = 5;

// The reason window on a terminal: each reason under its code, the code
// typed to choose it, the replacing UUID asked for "01". A closed input, or
// a console that is not a terminal, dismisses it. The messages shown are
// remembered, so the command does not repeat one as its closing error.
class CancelConsole : public JoiningConsole {
public:
    CancelConsole() : JoiningConsole(std::cin, std::cout, isatty(0) != 0, isatty(1) != 0) {}
    int MsgBox(const MsgBoxRequest& request) override {
        // The note of the documents a cancellation dropped because they
        // were cancelled already: each has its own line "Ya estaba
        // cancelado" and its count, the note would only repeat it.
        if (request.prompt.rfind(cancelrestamp::kAlreadyCancelledOpening, 0) == 0) return vbOK;
        shown_.push_back(request.prompt);
        // A procedure's name is the host window's title; a person reads
        // what the message is about.
        MsgBoxRequest told = request;
        if (IsProcedureName(told.title)) told.title = kMessageTopic;
        return ConsoleUserInterface::MsgBox(told);
    }
    // Any message when `text` is empty.
    bool Showed(const std::string& text) const {
        for (const auto& prompt : shown_)
            if (text.empty() || prompt == text) return true;
        return false;
    }
    // Where the person reads, when the output goes elsewhere (null: the output is it).
    std::ostream* Terminal() { return Interactive() && &QuestionOut() != &std::cout ? &QuestionOut() : nullptr; }

    // The reason the command was given answers the window's first question;
    // asked again (the window refused it), the window is dismissed.
    void GiveReason(const std::string& reason, const std::string& replacement) {
        given_ = CancellationReasonAnswer{};
        given_->cancelled = false;
        given_->reasonId = reason;
        given_->replacementUuid = replacement;
    }

    CancellationReasonAnswer AskCancellationReason(const CancellationReasonPrompt& prompt) override {
        const auto& options = prompt.options;
        CancellationReasonAnswer answer;
        if (givenUsed_) return answer;
        if (given_) {
            givenUsed_ = true;
            return *given_;
        }
        // Back from the search with a document picked: the reason is chosen,
        // only the replacing UUID is confirmed.
        const bool searched = std::exchange(searched_, false);
        if (searched && !prompt.replacementUuid.empty() && prompt.selected >= 0 &&
            static_cast<size_t>(prompt.selected) < options.size() &&
            options[static_cast<size_t>(prompt.selected)].code == "01" && isatty(0) != 0) {
            answer.cancelled = false;
            answer.reasonId = "01";
            return AskReplacement(prompt, answer);
        }
        // The menu is a question: it is written where the person sees it,
        // the terminal, even when the output goes to a file.
        QuestionOut() << "Motivo de cancelación\n";
        for (const auto& o : options) QuestionOut() << "  " << ReasonLine(o.code, o.description) << "\n";
        if (isatty(0) == 0 || options.empty()) return answer;
        const std::string keys = ReasonMenuKeys(options);
        const bool preselected = prompt.selected >= 0 && static_cast<size_t>(prompt.selected) < options.size();
        for (int attempt = 0; attempt < kReasonMenuAttempts; ++attempt) {
            QuestionOut() << "Motivo (" << keys << "; 0 cancela)"
                      << (preselected ? " [" + options[static_cast<size_t>(prompt.selected)].code + "]" : "") << ": "
                      << std::flush;
            std::string line;
            if (!ReadAnswer(line)) return answer;
            const ReasonMenuKey key = ReadReasonMenuKey(line, options, prompt.selected);
            if (key.kind == ReasonMenuKey::Kind::Dismissed) return answer;
            if (key.kind == ReasonMenuKey::Kind::NotValid) {
                QuestionOut() << (Trim(line).empty() ? std::string("Escriba la clave del motivo")
                                                 : "La clave '" + Trim(line) + "' no es válida")
                          << ": una de " << keys << " (0 cancela).\n";
                continue;
            }
            answer.cancelled = false;
            answer.reasonId = options[static_cast<size_t>(key.index)].code;
            RecordAnswer("[PREGUNTA] Motivo de cancelación:", answer.reasonId);
            return answer.reasonId == "01" ? AskReplacement(prompt, answer) : answer;
        }
        QuestionOut() << "Menú descartado: ninguna clave válida.\n";
        return answer;
    }

private:
    // The replacing UUID of "01": Enter searches the host's documents (or
    // takes the UUID found), "?" searches again, else a UUID as typed.
    CancellationReasonAnswer AskReplacement(const CancellationReasonPrompt& prompt, CancellationReasonAnswer answer) {
        for (int attempt = 0; attempt < kReasonMenuAttempts; ++attempt) {
            QuestionOut() << "Folio Sustitución [" << prompt.replacementUuid << "] (Enter "
                      << (prompt.replacementUuid.empty() ? "busca" : "lo toma, ? busca") << "): " << std::flush;
            std::string line;
            if (!ReadAnswer(line)) return CancellationReasonAnswer{};
            std::string typed = Trim(line);
            if (typed.empty()) typed = prompt.replacementUuid;
            if (typed.empty() || typed == "?") {
                searched_ = true;
                answer.searchReplacement = true;
                answer.replacementUuid = prompt.replacementUuid;
                return answer;
            }
            if (IsUuidText(typed)) {
                answer.replacementUuid = typed;
                return answer;
            }
            QuestionOut() << "'" << typed << "' no es un UUID (8-4-4-4-12 dígitos hexadecimales).\n";
        }
        QuestionOut() << "Menú descartado: ningún Folio Sustitución válido.\n";
        return CancellationReasonAnswer{};
    }

    std::vector<std::string> shown_;
    bool searched_ = false;
    std::optional<CancellationReasonAnswer> given_;
    bool givenUsed_ = false;

};

// The usage error of a cancellation that needs a reason off a terminal.
std::string ReasonNeeded(const std::string& command) {
    return command + ": sin una terminal que pregunte el motivo de cancelación, indíquelo con --reason 01|02|03|04";
}

// The record criteria of one id of the selection.
std::string SelectionCriteria(int type, const std::string& id) {
    return (type == kPaymentsType ? "FinancialOperationID=" : "DocumentID=") + Trim(id);
}

// Why the flags do not fit the documents ("" when they do): a document
// stamped in another version than --cfdi names, or (`type` not 0) of another
// type than --type names, is named with its version or type and the flag.
std::string RoadMismatch(HostEngine& engine, const std::vector<CancellationRoad>& roads, const std::string& cfdi,
                         int type, const std::string& ids) {
    std::string why;
    const auto add = [&](const std::string& line) { why += (why.empty() ? "" : "; ") + line; };
    if (!cfdi.empty())
        for (const CancellationRoad& road : roads) {
            if (road.version == cfdi) continue;
            for (const auto& id : Split(road.ids, ",")) {
                const std::string name = Label(engine, type ? type : 5, static_cast<int32_t>(std::stol(Trim(id))));
                add(name + " está " + Agreeing(name, "timbrad") + " en CFDI " + road.version + ", no en " + cfdi + " (--cfdi " + cfdi + ")");
            }
        }
    const bool otherVersion = !why.empty();
    if (type != 0 && type != kPaymentsType)
        for (const auto& id : Split(ids, ",")) {
            const int32_t record = static_cast<int32_t>(std::stol(Trim(id)));
            const int16_t own = StoredDocumentType(engine, record);
            if (own != 0 && own != type)
                add(Label(engine, own, record) + " es un documento de tipo " + std::to_string(own) + ", no " +
                    std::to_string(type) + " (--type " + std::to_string(type) + ")");
        }
    if (!why.empty()) why += ": no se envió nada";
    if (otherVersion) why += " (sin --cfdi cada documento se cancela en la versión en que se timbró)";
    return why;
}

// A row's text of a cancellation the receiver is to answer: what the row
// said, with what it waits for.
std::string AwaitingReceiverText(const std::string& said) {
    constexpr const char* kWaits = "espera la respuesta del receptor";
    if (said.find(kWaits) != std::string::npos) return said;
    return (said.empty() ? std::string("En proceso") : said) + " (" + kWaits + ")";
}

// The document whose CFDI row holds `uuid` (by the UUID's index), as the claims key it.
std::optional<StampKey> HeldRowKey(HostEngine& engine, const std::string& uuid) {
    auto data = engine.DataLayer();
    auto rs = data->GetRecordset("SELECT DocumentID, FinancialOperationID FROM docDocumentCFD WHERE CFDIFolioFiscal = " +
                                 SqlQuote(Trim(uuid)));
    std::optional<StampKey> key;
    if (!rs->Eof()) key = StampKey::Of(CLng(rs->Value("DocumentID")), CLng(rs->Value("FinancialOperationID")));
    data->Dispose(rs);
    return key;
}

// The cancellation run under way: the road each document went down and
// those cancelled before it, so its rows tell what the end reads.
struct CancellationUnderWay {
    bool on = false;
    int type = 5;
    std::map<int32_t, std::string> versionOf;
    std::set<int32_t> cancelledBefore;
    // Each document's cancellation state and text when the run began.
    std::map<int32_t, DocumentOutcome::CancelAsked::RowState> atStart;
    bool stopped = false;  // a stop was heard before the run's drivers ended
};
CancellationUnderWay& CancelUnderWay() {
    static CancellationUnderWay run;
    return run;
}

} // namespace

CancellationRun::CancellationRun(HostEngine& engine, int type, const std::vector<CancellationRoad>& roads) {
    cancel::ForgetRequestsOfThisRun();
    CancellationUnderWay run{true, type, {}, {}, {}};
    auto data = engine.DataLayer();
    for (const CancellationRoad& road : roads)
        for (const auto& id : Split(road.ids, ",")) {
            const int32_t record = static_cast<int32_t>(std::stol(Trim(id)));
            run.versionOf[record] = road.version;
            auto rs = data->GetRecordset("SELECT CFDCancelledStatusID, CFDCancelStatusError FROM docDocumentCFD WHERE " +
                                         SelectionCriteria(type, Trim(id)));
            if (!rs->Eof()) {
                const Variant state = rs->Value("CFDCancelledStatusID");
                const int cancelled = state.IsNull() ? 0 : static_cast<int>(CLng(state));
                if (cancelled == 3) run.cancelledBefore.insert(record);
                run.atStart[record] = {cancelled, Str(rs->Value("CFDCancelStatusError"))};
            }
            data->Dispose(rs);
        }
    CancelUnderWay() = std::move(run);
}

CancellationRun::~CancellationRun() { CancelUnderWay() = CancellationUnderWay{}; }

void CancellationRun::NoteStop(bool stopped) { CancelUnderWay().stopped = CancelUnderWay().stopped || stopped; }

bool CancellationRun::CancelledBefore(int32_t id) { return CancelUnderWay().cancelledBefore.count(id) > 0; }

DocumentOutcome CancellationRun::OutcomeOf(int32_t id, const std::string& failedRow) {
    const CancellationUnderWay& run = CancelUnderWay();
    DocumentOutcome::CancelAsked asked;
    asked.cancelledBeforeRun = run.cancelledBefore.count(id) > 0;
    const auto version = run.versionOf.find(id);
    asked.version = version == run.versionOf.end() ? std::string("4.0") : version->second;
    asked.failedRow = failedRow;
    asked.stopped = run.stopped || RunStopHeard();
    if (const auto start = run.atStart.find(id); start != run.atStart.end()) asked.atStart = start->second;
    return DocumentOutcome::OfCancellation(run.type == kPaymentsType ? StampKey::Of(0, id) : StampKey::Of(id, 0),
                                           asked);
}

// As the rows say: cancelled by this run, cancelled before it (only when
// any), in process (the receiver's answer awaited), awaiting the service's
// word (only when any), not cancelled: "0 cancelados, 1 ya estaba cancelado,
// 0 en proceso (espera la respuesta del receptor), 1 espera respuesta del
// servicio (fiscora status), 0 no cancelados".
std::string CancelSummary(const CancelCount& c) {
    return CountOf(c.cancelledNow, "cancelado", "cancelados") + ", " +
           (c.alreadyCancelled > 0 ? CountOf(c.alreadyCancelled, "ya estaba cancelado", "ya estaban cancelados") + ", "
                                   : std::string()) +
           CountOf(c.inProcess, "en proceso", "en proceso") + " (espera la respuesta del receptor), " +
           (c.held > 0 ? CountOf(c.held, "en proceso en otra ejecuci\xC3\xB3n", "en proceso en otra ejecuci\xC3\xB3n") +
                             " (vuelva a correr la orden cuando esa termine), "
                       : std::string()) +
           (c.awaiting > 0 ? CountOf(c.awaiting, "espera", "esperan") + " respuesta del servicio (" + kAskStatusCommand +
                                 "), "
                           : std::string()) +
           CountOf(c.notDone, "no cancelado", "no cancelados") +
           (c.notProcessed > 0 ? ", " + CountOf(c.notProcessed, "no procesado", "no procesados") + " (proceso detenido)"
                               : std::string());
}

CancelCount CountCancellationEnd(HostEngine& engine, int type, const std::string& ids, std::string& beforeLines) {
    CancelCount count;
    const bool payments = type == kPaymentsType;
    // Each row's text by its key when its driver marked it failed (the last
    // road's rows are the window's; the earlier roads' are told by the record).
    std::map<std::string, std::string> failedTexts;
    for (const auto& row : FailedResultRows())
        if (!row.subItem.empty()) failedTexts[row.key] = row.subItem;
    for (const auto& item : Split(ids, ",")) {
        const int32_t record = static_cast<int32_t>(std::stol(Trim(item)));
        const auto failed = failedTexts.find((payments ? "FO" : "ID") + std::to_string(record));
        const std::string rowText = failed == failedTexts.end() ? std::string() : failed->second;
        const DocumentOutcome end = CancellationRun::OutcomeOf(record, rowText);
        using Kind = DocumentOutcome::Kind;
        std::string line;
        switch (end.kind) {
        case Kind::Cancelled: ++count.cancelledNow; break;
        case Kind::CancelledBefore:
            ++count.alreadyCancelled;
            // A document cancelled before the run gets its own line, as the others their row.
            if (CancellationRun::CancelledBefore(record))
                beforeLines += Label(engine, type, record) + ": " + kCancelledBeforeText + "\n";
            break;
        case Kind::CancelInProcess: ++count.inProcess; break;
        case Kind::CancelAwaiting:
            ++count.awaiting;
            line = AwaitingText(end.text);
            break;
        case Kind::CancelHeldElsewhere:
            ++count.held;
            line = end.text;
            break;
        case Kind::CancelNotSent:
            ++count.notDone;
            line = end.text;
            break;
        case Kind::NotProcessed:
            // Counted in one line at the end.
            ++count.notProcessed;
            break;
        default:
            ++count.notDone;
            line = !end.text.empty()  ? CancelRefusalText(engine, type, record, end.text)
                   : ConsoleShowed({}) ? std::string("no se cancel\xC3\xB3 (vea el aviso anterior)")
                                       : std::string("no se cancel\xC3\xB3");
            break;
        }
        if (!line.empty()) ScreenLine(std::cerr) << "fiscora: " << Label(engine, type, record) << ": " << line << "\n";
    }
    return count;
}

std::shared_ptr<ConsoleUserInterface> CancellationConsole() { return std::make_shared<CancelConsole>(); }

bool ConsoleShowed(const std::string& text) {
    const auto console = std::dynamic_pointer_cast<CancelConsole>(CurrentUIPtr());
    return console && console->Showed(text);
}

ProgressRow RowNamedByKind(HostEngine& host, const ProgressRow& row) {
    ProgressRow shown = ShownRow(host, row);
    const std::string key = Trim(row.key);
    const CancellationUnderWay& run = CancelUnderWay();
    const std::string own = run.type == kPaymentsType ? "FO" : "ID";
    if (run.on && key.size() > 2 && key.size() < 13 && key.rfind(own, 0) == 0 &&
        key.find_first_not_of("0123456789", 2) == std::string::npos) {
        // A row of a cancellation run says what the run's end reads of its
        // document: nothing cancelled reads neither HECHO nor CONFIRMAR; a
        // request awaiting the service's word reads ESPERA, one another run
        // holds EN PROCESO.
        const int32_t id = static_cast<int32_t>(std::stol(key.substr(2)));
        const bool failed = row.image != frmProgress::kImageDone && row.image != frmProgress::kImageConfirmation;
        const DocumentOutcome end =
            CancellationRun::OutcomeOf(id, failed ? row.subItem : std::string());
        using Kind = DocumentOutcome::Kind;
        switch (end.kind) {
        case Kind::Cancelled:
            shown.image = frmProgress::kImageDone;
            if (failed) shown.subItem = end.text;
            break;
        case Kind::CancelledBefore:
            shown.image = frmProgress::kImageDone;
            shown.subItem = end.text;
            break;
        case Kind::CancelInProcess:
            // Nothing is cancelled yet: in process, never HECHO.
            shown.image = frmProgress::kImageInProcess;
            shown.subItem = AwaitingReceiverText(failed || shown.subItem.empty() ? end.text : shown.subItem);
            break;
        case Kind::CancelAwaiting:
            shown.image = frmProgress::kImageAwaiting;
            shown.subItem = AwaitingText(end.text);
            break;
        case Kind::CancelHeldElsewhere:
            shown.image = frmProgress::kImageHeldElsewhere;
            shown.subItem = end.text;
            break;
        default:
            shown.image = frmProgress::kImageFailed;
            if (shown.subItem.empty() || !failed) shown.subItem = end.text;
            break;
        }
        // A reason this run asked for and never sent is said on every line
        // of the document, whichever text the line took.
        const std::string notSent = cancel::ReasonNotSentWords(
            run.type == kPaymentsType ? StampKey::Of(0, id) : StampKey::Of(id, 0));
        if (end.kind != Kind::Cancelled && !notSent.empty() && shown.subItem.find(notSent) == std::string::npos)
            shown.subItem += (shown.subItem.empty() ? "" : "; ") + notSent;
        // So is the reason the service keeps when it is not the one this run sent.
        const std::string kept =
            cancel::ReasonKeptWords(run.type == kPaymentsType ? StampKey::Of(0, id) : StampKey::Of(id, 0));
        if (!kept.empty() && shown.subItem.find(kept) == std::string::npos)
            shown.subItem += (shown.subItem.empty() ? "" : "; ") + kept;
        if (run.type != kPaymentsType) shown.text = Label(host, 0, id);
        return shown;
    }
    if (key.size() > 2 && key.size() < 13 && key.rfind("ID", 0) == 0 &&
        key.find_first_not_of("0123456789", 2) == std::string::npos) {
        // The driver names the document by the kind it was asked for; the
        // row names it by its own.
        const int32_t id = static_cast<int32_t>(std::stol(key.substr(2)));
        shown.text = Label(host, 0, id);
        // A cancellation an earlier request made, which this run learnt of.
        if (shown.image == frmProgress::kImageDone &&
            cancel::CancelledBeforeThisRun(
                Str(host.DLookup("CFDIFolioFiscal", "docDocumentCFD", "DocumentID=" + std::to_string(id)))))
            shown.subItem = "Ya estaba cancelado";
    } else if (IsUuidText(key)) {
        // A cancellation's row shows its UUID: the document it stamps first.
        const std::string name = UuidLabel(host, key);
        if (!name.empty()) shown.text = name + " " + key;
        // A row another run held was not asked by this one: EN PROCESO, as
        // the count tells it. A row answered whose document nothing
        // cancelled (no request at the service, "No Cancelable", rejected)
        // reads VIGENTE, never HECHO nor CONFIRMAR; one whose request still
        // awaits the service's word ESPERA.
        const auto document = HeldRowKey(host, key);
        if (document && cancel::RequestHeldElsewhere(*document)) {
            shown.image = frmProgress::kImageHeldElsewhere;
        } else if (document) {
            // Read down the road of the version it was stamped in.
            DocumentOutcome::CancelAsked asked;
            asked.version = Trim(Str(host.DLookup("Anexo20Ver", "docDocumentCFD", "CFDIFolioFiscal=" + SqlQuote(key))));
            const DocumentOutcome now = DocumentOutcome::OfCancellation(*document, asked);
            using Kind = DocumentOutcome::Kind;
            const bool answered = shown.image == frmStatusCancelUUID::kImageDone ||
                                  shown.image == frmStatusCancelUUID::kImageInForce;
            if (now.kind == Kind::CancelAwaiting) shown.image = frmProgress::kImageAwaiting;
            else if (answered && now.kind == Kind::CancelInProcess) {
                shown.image = frmProgress::kImageInProcess;
                shown.subItem = AwaitingReceiverText(shown.subItem.empty() ? now.text : shown.subItem);
            } else if (answered && (now.kind == Kind::CancelRefused || now.kind == Kind::CancelNotSent))
                shown.image = frmStatusCancelUUID::kImageLive;
        }
    }
    return shown;
}

void NameRowsByKind(ServiceSession& session) {
    auto console = std::dynamic_pointer_cast<ConsoleUserInterface>(CurrentUIPtr());
    if (!console) return;
    std::weak_ptr<HostEngine> weak = session.engine;
    console->SetRowShown([weak](const ProgressRow& row) {
        auto host = weak.lock();
        return host ? RowNamedByKind(*host, row) : row;
    });
}

bool AwaitsServiceWord(const std::string& text) { return text.rfind(cancel::kAwaitsServiceText, 0) == 0; }

std::string AwaitingText(const std::string& why) {
    return (AwaitsServiceWord(why) ? why : std::string(cancel::kAwaitsServiceText)) +
           "; para preguntarle: " + kAskStatusCommand;
}

void JoinResultTables(long documents, std::vector<ProgressRow> order) {
    if (const auto console = std::dynamic_pointer_cast<JoiningConsole>(CurrentUIPtr()))
        console->JoinTables(documents, std::move(order));
}

std::vector<ProgressRow> CancellationRows(HostEngine& engine, int type, const std::string& ids) {
    std::vector<ProgressRow> rows;
    for (const auto& item : Split(ids, ",")) {
        ProgressRow row;
        row.key = (type == kPaymentsType ? "FO" : "ID") + Trim(item);
        row.text = Label(engine, type, static_cast<int32_t>(std::stol(Trim(item))));
        // Told at the table's end by what the run's end reads of it.
        row.image = frmProgress::kImageDone;
        rows.push_back(std::move(row));
    }
    return rows;
}

void StatusLineNamesDocumentInCourse() {
    if (const auto console = std::dynamic_pointer_cast<JoiningConsole>(CurrentUIPtr()))
        console->StatusLineNamesDocumentInCourse();
}

void EndJoinedResultTable() {
    if (const auto console = std::dynamic_pointer_cast<JoiningConsole>(CurrentUIPtr())) console->EndJoinedTable();
}

std::string ReasonOptionsProblem(const std::string& reason, const std::string& replacement) {
    if (!reason.empty() && reason != "01" && reason != "02" && reason != "03" && reason != "04")
        return "--reason es uno de 01, 02, 03, 04, no '" + reason + "'";
    if (!replacement.empty() && reason != "01") return "--replacement va solo con el motivo 01";
    if (!replacement.empty() && !IsUuidText(replacement))
        return "--replacement toma el UUID del CFDI que sustituye (8-4-4-4-12 dígitos hexadecimales), no '" +
               replacement + "'";
    if (reason == "01" && replacement.empty() && isatty(0) == 0)  // on a terminal the search offers it
        return "el motivo 01 necesita en --replacement el UUID del CFDI que lo sustituye";
    return {};
}

std::optional<int> PrepareCancellation(ServiceSession& session, const CancellationChoice& given, const std::string& ids,
                                       int type, const std::string& command, const char* help) {
    auto& main = *session.main;
    auto& engine = *session.engine;
    const auto refuse = [&](const std::string& why, bool usage) {
        frmCFDiCancellationReason::Unload();
        session.Close();
        if (usage) return UsageError(command + ": " + why, help);
        ScreenLine(std::cerr) << "fiscora: " << why << "\n";
        return kExitSomeFailed;
    };
    const std::vector<std::string> selection = Split(ids, ",");
    // The documents being cancelled are never offered as their own replacement.
    std::vector<std::string> cancelledUuids;
    if (given.withReason)
        for (const auto& id : selection)
            cancelledUuids.push_back(Str(engine.DLookup("CFDIFolioFiscal", "docDocumentCFD", SelectionCriteria(type, id))));
    if (given.withReason && given.reason.empty()) {
        auto& window = frmCFDiCancellationReason::Instance();
        window.MultipleCFDIsToCancel = ids.find(',') != std::string::npos;
        window.CancelledUUIDs = cancelledUuids;
        window.Show();
        if (window.Cancelled) return refuse("cancelación descartada: no se eligió motivo", false);
        main.CFDiCancellationReasonID = window.CancellationReasonID;
        main.CFDiCancellationReplacementFolio = window.txtUUID;
        frmCFDiCancellationReason::Unload();
    } else if (given.withReason) {
        main.CFDiCancellationReasonID = given.reason;
        main.CFDiCancellationReplacementFolio = given.replacement;
        if (given.reason == "01" && given.replacement.empty()) {
            frmCFDIsParaSustitucion search;  // the replacing CFDI picked among the host's documents
            search.DocumentTypeID = frmCFDiCancellationReason::kReplacementDocumentTypes;
            search.ExcludedUUIDs = cancelledUuids;
            search.Show();
            if (search.Cancelled) return refuse("cancelación descartada: no se eligió Folio Sustitución", false);
            main.CFDiCancellationReplacementFolio = search.SelectedUUID();
        }
    }
    const std::string& replacement = main.CFDiCancellationReplacementFolio;
    if (given.withReason && !replacement.empty()) {
        // A UUID typed may still be the document's own.
        if (!IsUuidText(replacement))
            return refuse("el Folio Sustitución '" + replacement + "' no es un UUID", !given.replacement.empty());
        for (size_t i = 0; i < selection.size(); ++i) {
            if (StrEquals(Trim(cancelledUuids[i]), replacement, vbTextCompare))
                return refuse("el Folio Sustitución " + replacement + " es el UUID de " +
                                  Label(engine, type, static_cast<int32_t>(std::stol(Trim(selection[i])))) +
                                  ": un CFDI no se sustituye a sí mismo",
                              !given.replacement.empty());
        }
    }
    // What goes out, named before anything is sent.
    constexpr size_t kNamedAtMost = 10;
    std::string names;
    for (size_t i = 0; i < selection.size() && i < kNamedAtMost; ++i)
        names += (i ? ", " : "") + Label(engine, type, static_cast<int32_t>(std::stol(Trim(selection[i]))));
    if (selection.size() > kNamedAtMost) names += " y " + std::to_string(selection.size() - kNamedAtMost) + " más";
    const std::string announced = "Se cancela" + std::string(selection.size() == 1 ? "" : "n") + ": " + names + "\n";
    // The person who answered the questions reads it too.
    const auto console = std::dynamic_pointer_cast<CancelConsole>(CurrentUIPtr());
    const auto tell = [console](const std::string& words) {
        if (!console) {
            ScreenLine(std::cout) << words;
            return;
        }
        console->WriteLines(std::cout, words);
        if (std::ostream* terminal = console->Terminal()) console->WriteLines(*terminal, words);
    };
    tell(announced);
    // The reason is named once a request carrying it leaves: a document
    // whose earlier request is still at the service sends none, and its
    // line says so.
    std::string reasonWords;
    if (given.withReason) {
        const std::string& code = main.CFDiCancellationReasonID;
        // What was asked: the service may keep another one (the document's line says so).
        reasonWords = "Motivo solicitado: " +
                      ReasonLine(code, Str(engine.DLookup("Value", "vwcboCFDiCancellationReason", "ID=" + SqlQuote(code)))) +
                      "\n";
        if (!replacement.empty()) reasonWords += "Folio Sustitución: " + replacement + "\n";
    }
    cancel::TellOnFirstReasonSent(reasonWords.empty() ? std::function<void()>()
                                                      : [tell, reasonWords] { tell(reasonWords); });
    return std::nullopt;
}

std::optional<int> CheckCancellationSelection(ServiceSession& session, const CancellationOrder& order,
                                              const std::string& command, const std::string& reasonNeeded,
                                              const char* help, CancellationSelection& selection) {
    const auto refuse = [&](const std::string& why) {
        session.Close();
        return UsageError(command + ": " + why, help);
    };
    // Each document goes down the road of the version its row was stamped
    // in: a --cfdi or --type that does not fit one is refused before
    // anything is sent.
    selection.roads =
        CancellationRoadsOf(*session.engine, order.ids, order.type, order.cfdi.empty() ? "4.0" : order.cfdi);
    if (const std::string why =
            RoadMismatch(*session.engine, selection.roads, order.cfdi, order.typeGiven ? order.type : 0, order.ids);
        !why.empty())
        return refuse(why);
    // A 4.0 or 3.3 document is cancelled with a reason (the authority
    // refuses one without); a 3.2 one carries none.
    selection.withReason = std::any_of(selection.roads.begin(), selection.roads.end(),
                                       [](const CancellationRoad& r) { return r.version != "3.2"; });
    if (!selection.withReason && (!order.reason.empty() || !order.replacement.empty()))
        return refuse("una cancelación CFDI 3.2 no lleva --reason ni --replacement");
    return RefuseReasonOffTerminal(session, selection.withReason, order.reason, reasonNeeded, help);
}

std::optional<int> RefuseReasonOffTerminal(ServiceSession& session, bool withReason, const std::string& reason,
                                           const std::string& reasonNeeded, const char* help) {
    if (!withReason || !reason.empty() || isatty(0) != 0) return std::nullopt;
    session.Close();
    return UsageError(reasonNeeded, help);
}

void AnswerReasonWindowWith(const std::string& reason, const std::string& replacement) {
    if (const auto console = std::dynamic_pointer_cast<CancelConsole>(CurrentUIPtr()))
        console->GiveReason(reason, replacement);
}

int CancelCommand(const std::vector<std::string>& args) {
    int answered = kExitDone;
    const auto parsed = ReadCommandOptions("cancel", args, CancelOptions(), kCancelHelp, answered);
    if (!parsed) return answered;
    const CancelArgs o = *parsed;
    if (!o.cfdi.empty() && o.cfdi != "3.3" && o.cfdi != "3.2")
        return UsageError("cancel: --cfdi toma 3.3 o 3.2 (sin ella, 4.0)", kCancelHelp);
    if (o.cfdi == "3.2" && (!o.reason.empty() || !o.replacement.empty()))
        return UsageError("cancel: una cancelación CFDI 3.2 no lleva --reason ni --replacement", kCancelHelp);
    if (o.ids.empty() || !RecordIdList(o.ids))
        return UsageError("cancel: indique los documentos con --ids 1,2,3 (números enteros de 1 a 2147483647)", kCancelHelp);
    if (const std::string why = ReasonOptionsProblem(o.reason, o.replacement); !why.empty())
        return UsageError("cancel: " + why, kCancelHelp);
    // Whether --type was written: a type given is checked against each document's own.
    const bool typeGiven = std::any_of(args.begin(), args.end(),
                                       [](const std::string& a) { return a == "--type" || a.rfind("--type=", 0) == 0; });

    auto console = CancellationConsole();
    // The run closes with its own count line.
    console->SetWindowSummaries(false);
    SetProcessUserInterface(console);
    return RunStoppableCommand([&]() -> int {
        int code = kExitUsage;
        auto session = OpenServiceSession(o, kCancelHelp, code);
        if (!session) return code;
        auto& main = *session->main;
        main.DocumentType = static_cast<int16_t>(o.documentType);
        const bool payments = o.documentType == kPaymentsType;
        // Ids the host does not have are named, never sent.
        std::string ids;
        long missing = 0;
        for (const auto& id : Split(o.ids, ",")) {
            if (!session->engine->DLookup(payments ? "FinancialOperationID" : "DocumentID",
                                          payments ? "docFinancialOperation" : "docDocument",
                                          SelectionCriteria(o.documentType, id))
                     .IsNull()) {
                ids += (ids.empty() ? "" : ",") + Trim(id);
                continue;
            }
            ++missing;
            ScreenLine(std::cerr) << "fiscora: " << Label(*session->engine, o.documentType, static_cast<int32_t>(std::stol(Trim(id))))
                      << ": " << (payments ? "no existe el cobro" : "no existe el documento") << "\n";
        }
        if (ids.empty()) {
            session->Close();
            ScreenLine(std::cout) << CancelSummary({.notDone = missing}) << "\n";
            return kExitSomeFailed;
        }
        if (const auto unanswered = RefuseUnansweredService(o, *session)) return *unanswered;
        CancellationSelection selection;
        if (const auto refused =
                CheckCancellationSelection(*session, {ids, o.cfdi, o.reason, o.replacement, o.documentType, typeGiven},
                                           "cancel", ReasonNeeded("cancel"), kCancelHelp, selection))
            return *refused;
        const std::vector<CancellationRoad>& roads = selection.roads;
        const bool withReason = selection.withReason;
        // Those cancelled before the run are counted apart: this run did not cancel them.
        const CancellationRun run(*session->engine, o.documentType, roads);
        if (const auto refused = PrepareCancellation(*session, {withReason, o.reason, o.replacement}, ids,
                                                     o.documentType, "cancel", kCancelHelp))
            return *refused;
        // The company's certificate, key and password are a setting: without
        // them nothing is signed or sent, and the run is a set-up error, as
        // in `stamp`.
        if (!main.CargarDatosCertificados()) {
            session->Close();
            if (!ConsoleShowed(main.ErrorDescription)) ScreenLine(std::cerr) << "fiscora: " << main.ErrorDescription << "\n";
            return kExitUsage;
        }
        NameRowsByKind(*session);
        ConsoleUserInterface::InstallInterruptHandler();
        // One road after the other (3.2 first: its driver clears the result
        // list), one table for them all in the announced order; a document
        // a driver dropped (cancelled before) has its row there too.
        {
            long documents = 0;
            for (const CancellationRoad& road : roads) documents += static_cast<long>(Split(road.ids, ",").size());
            JoinResultTables(documents, CancellationRows(*session->engine, o.documentType, ids));
        }
        bool ran = false;
        for (const CancellationRoad& road : roads) {
            // A stop heard on a road ends the run there: the later roads'
            // documents are not processed.
            if (&road != &roads.front() && RunStopHeard()) break;
            main.AllIDs = road.ids;
            const bool roadRan = road.version == "3.2"   ? main.CancelarYTimbrar32()
                                 : road.version == "3.3" ? main.CancelarYTimbrar33()
                                                         : main.CancelarYTimbrar();
            ran = ran || roadRan;
        }
        EndJoinedResultTable();
        CancellationRun::NoteStop(RunStopHeard());
        ConsoleUserInterface::RemoveInterruptHandler();
        // No driver runs under the host's version setting: nothing was touched.
        const bool only40 = std::all_of(roads.begin(), roads.end(), [](const auto& r) { return r.version == "4.0"; });
        if (!ran && !only40 && !main.ErrorDescription.empty()) {
            frmProgress::Unload();
            session->Close();
            if (!ConsoleShowed(main.ErrorDescription)) ScreenLine(std::cerr) << "fiscora: " << main.ErrorDescription << "\n";
            return kExitUsage;
        }
        // Each document as the run's end reads it, on every road.
        std::string beforeLines;
        CancelCount count = CountCancellationEnd(*session->engine, o.documentType, ids, beforeLines);
        count.notDone += missing;
        frmProgress::Unload();
        session->Close();
        ScreenLine(std::cout) << beforeLines << CancelSummary(count) << "\n";
        return count.notDone > 0 || count.awaiting > 0 || count.held > 0 || count.notProcessed > 0 ? kExitSomeFailed
                                                                                                 : kExitDone;
    });
}

int StatusCommand(const std::vector<std::string>& args) {
    int answered = kExitDone;
    const auto parsed = ReadCommandOptions("status", args, StatusOptions(), kStatusHelp, answered);
    if (!parsed) return answered;
    const CancelArgs o = *parsed;
    auto console = CancellationConsole();
    // The run closes with its own count line.
    console->SetWindowSummaries(false);
    // A cancellation it records reads HECHO on its progress line too.
    console->SetDoneWordShown(true);
    SetProcessUserInterface(console);
    return RunStoppableCommand([&]() -> int {
        int code = kExitUsage;
        auto session = OpenServiceSession(o, kStatusHelp, code);
        if (!session) return code;
        // A service that does not answer is a set-up error, as on every
        // command that calls it, whether or not anything is in process.
        if (const auto unanswered = RefuseUnansweredService(o, *session)) return *unanswered;
        // Nothing in process: said once, without asking the service.
        if (FollowedCancellationsCount(*session->engine) == 0) {
            session->Close();
            ScreenLine(std::cout) << "No hay cancelaciones en proceso.\n";
            return kExitDone;
        }
        NameRowsByKind(*session);
        // The status window's line names the document it asks about: no line of its own at the end.
        StatusLineNamesDocumentInCourse();
        cancel::ForgetRequestsOfThisRun();
        ConsoleUserInterface::InstallInterruptHandler();
        HoldConsoleMessages();
        session->main->ActualizarEstatusCancelacion();
        ConsoleUserInterface::RemoveInterruptHandler();
        // Each row's document as the end reads it (the one reader every
        // cancelling command counts from): a row another run held was not
        // asked by this one, neither consulted nor failed here, counted
        // apart; every other row was consulted; one whose request still
        // awaits the service's word (its query unanswered, or the service
        // not showing the request yet) is named with what this run saw and
        // the command that asks again; a failed row is an error.
        long consulted = 0, failed = 0, awaiting = 0, held = 0;
        const auto rows = frmStatusCancelUUID::IsLoaded() ? frmStatusCancelUUID::Instance().State().rows
                                                          : std::vector<ProgressRow>{};
        for (const auto& row : rows) {
            const auto key = HeldRowKey(*session->engine, row.key);
            const bool rowFailed = row.image == frmStatusCancelUUID::kImageFailed;
            if (!key) {
                ++consulted;
                if (rowFailed) ++failed;
                continue;
            }
            const DocumentOutcome end = DocumentOutcome::OfCancellation(*key, {});
            if (cancel::RequestHeldElsewhere(*key) || end.kind == DocumentOutcome::Kind::CancelHeldElsewhere) {
                ++held;
                continue;
            }
            ++consulted;
            if (end.kind == DocumentOutcome::Kind::CancelAwaiting) {
                ++awaiting;
                // What this run saw of it (its row), not the mark an earlier run left.
                const std::string seen = AwaitsServiceWord(row.subItem) || row.subItem.empty()
                                             ? (row.subItem.empty() ? end.text : row.subItem)
                                             : std::string(cancel::kAwaitsServiceText) + ": " + row.subItem;
                ScreenLine(std::cerr) << "fiscora: " << RowNamedByKind(*session->engine, row).text << ": " << AwaitingText(seen)
                          << "\n";
                continue;
            }
            if (rowFailed) ++failed;
        }
        TakeResultCount();
        session->Close();
        if (rows.empty()) {
            // The run ended before its window: its messages are the failure.
            const auto messages = TakeConsoleMessages();
            for (const std::string& message : messages) ScreenLine(std::cerr) << "fiscora: " << message << "\n";
            if (messages.empty()) ScreenLine(std::cerr) << "fiscora: no se consultó ninguna cancelación\n";
            return kExitSomeFailed;
        }
        ReleaseConsoleMessages();
        ScreenLine(std::cout) << CountOf(consulted, "documento consultado", "documentos consultados") << ", "
                  << CountOf(failed, "con error", "con error")
                  << (awaiting > 0 ? ", " + CountOf(awaiting, "espera", "esperan") + " respuesta del servicio (" +
                                         kAskStatusCommand + ")"
                                   : std::string())
                  << (held > 0 ? ", " + CountOf(held, "en curso en otra ejecuci\xC3\xB3n", "en curso en otra ejecuci\xC3\xB3n") +
                                     " (se consulta cuando esa termine)"
                               : std::string())
                  << "\n";
        return failed > 0 || awaiting > 0 || held > 0 ? kExitSomeFailed : kExitDone;
    });
}

} // namespace fiscora::cli
