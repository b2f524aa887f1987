/*
 * Opens the host database for a command, settles which stamping service the run talks to, and
 * hands back a session with the engine, the entry object and, if asked for, a running simulator.
 * The choice of service lives both in the engine's settings and in the addresses set for the
 * neighbouring services, so the functions that change it update the two together. Commands run
 * inside a wrapper that turns exceptions into messages and exit codes and resets the thread's
 * settings. Around this stand the checks of an address and of a folder, the connection test, the
 * choice of usage form for an error, and access to result rows and held console messages.
 */
#include "cli/ServiceSession.h"

#include "cli/DocumentNames.h"
#include "cli/ErrorWords.h"
#include "cli/StampCommands.h"
#include "core/common/ThreadSettings.h"
#include "core/common/modMain.h"
#include "core/stamp/AwaitedStamp.h"
#include "core/stamp/StampClaim.h"
#include "entry/ComponentClasses.h"
#include "entry/clsMain.h"
#include "entry/forms/frmProgress.h"
#include "entry/forms/frmStatusCancelUUID.h"
#include "host/HostEngine.h"
#include "platform/runtime/ScreenLine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"
#include "sim/Simulator.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <netdb.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace fiscora::cli {

// The environment variable wins over the folder built in, and a variable set to nothing counts as
// not set. An empty result means no folder is known; the callers then leave the component folder
// and the simulator's mirror unset.
std::string ResourcesFolder() {
    if (const char* home = std::getenv("FISCORA_HOME"); home && *home) return home;
#ifdef FISCORA_DEFAULT_RESOURCES
    return FISCORA_DEFAULT_RESOURCES;
#else
    return {};
#endif
}

namespace {
// The services that stand beside the stamping service at `base` (ending in "/").
void UseServicesAt(const std::string& b) {
    // The tools service (key containers) stands beside the stamping service.
    SetRemoteQueryBaseUrl(b + "Pelmora.Tools/");
    // The 3.3 and 3.2 bases: the maker's own at the root, "sat/" and "pac/"
    // for the host setting "Cancelacion", the file backup at the root.
    SetCancellationServiceUrls({b + "sat/", b + "pac/", b, b});
}


// The host's three service settings for the stamping service at `base`.
// The scheme is stored as its canonical lower case ("HTTP://" is "http://").
std::vector<std::pair<std::string, std::string>> ServiceSettings(const std::string& base) {
    std::string b = base;
    if (const std::size_t scheme = b.find("://"); scheme != std::string::npos)
        b.replace(0, scheme, LCase(b.substr(0, scheme)));
    if (!b.empty() && b.back() != '/') b += '/';
    // The stamping address stays first: PointAt and PointRunAt take the normalized base from the
    // front of this list.
    return {{"UrlStampingService", b}, {"UrlBlobsService", b + "blobs/"}, {"UrlTokenService", b + "token"}};
}
} // namespace

// Saves the three settings as the host's defaults, which later commands read, and moves the
// neighbouring services to the same base at once. Use PointRunAt where the choice must not outlast
// the command.
void PointAt(HostEngine& engine, const std::string& base) {
    const auto settings = ServiceSettings(base);
    for (const auto& [key, value] : settings) engine.SaveDefaultValue(key, Variant(value));
    UseServicesAt(settings.front().second);
}

// The same three settings as PointAt, but set for this engine's run alone, leaving the stored ones
// as they are. --service, --sim and the trial connection of `fiscora service --set` go this way.
void PointRunAt(HostEngine& engine, const std::string& base) {
    const auto settings = ServiceSettings(base);
    for (const auto& [key, value] : settings) engine.SetRunSetting(key, Variant(value));
    UseServicesAt(settings.front().second);
}

void KeepServiceAddressesForTheRun(HostEngine& engine) {
    // Read once, as they stand when the run starts: another command that
    // stores an address meanwhile moves no document of this run.
    for (const char* key : {"UrlStampingService", "UrlBlobsService", "UrlTokenService"})
        engine.SetRunSetting(key, engine.GetDefaultValue(key));
}

// Sets only the addresses outside the engine, since the engine already holds its own. With nothing
// stored they stay as they were. A later PointRunAt replaces what is set here.
void UseStoredServiceAddress(HostEngine& engine) {
    std::string b = Str(engine.GetDefaultValue("UrlStampingService"));
    if (b.empty()) return;
    if (b.back() != '/') b += '/';
    UseServicesAt(b);
}

// Registers the component classes and their folder before the engine opens, then sets the
// neighbouring services from the stored address and attaches the console callbacks. Errors leave
// as exceptions, so callers run it inside RunCommand.
std::shared_ptr<HostEngine> OpenHost(const std::string& db) {
    RegisterComponentClasses();
    const std::string resources = ResourcesFolder();
    if (!resources.empty()) SetComponentFolder(resources);
    HostOptions options;
    options.databasePath = db;
    // The host folder is the database's own: "datos/host.db" gives "datos", and a bare "host.db",
    // which has no parent path, gives ".".
    options.hostFolder = fs::path(db).has_parent_path() ? fs::path(db).parent_path().string() : ".";
    std::shared_ptr<HostEngine> engine;
    try {
        engine = HostEngine::Open(options);
    } catch (const ComError& e) {
        // SQLite's words ("file is not a database") said of the host's database.
        RaiseError(e.Number(), HostOpenErrorWords(db, e.Description()));
    }
    // What the database keeps from its schema is told on every command that opens it.
    for (const std::string& note : engine->SchemaNotes()) ScreenLine(std::cerr) << "fiscora: " << note << "\n";
    // Every road asks the service the host stores (the demo's: its simulator),
    // not the maker's own addresses.
    UseStoredServiceAddress(*engine);
    StampStep("opened");
    engine->InstallYieldHook();
    // The result tables name each record's folio beside its id.
    if (auto console = std::dynamic_pointer_cast<ConsoleUserInterface>(CurrentUIPtr())) {
        // The callbacks live in the console, which can outlast the engine. A shared pointer in
        // them would keep the engine alive after the command; with the weak one, a row that comes
        // later has no folio and is shown as it stands.
        std::weak_ptr<HostEngine> weak = engine;
        console->SetRowFolio([weak](const ProgressRow& row) {
            auto host = weak.lock();
            return host ? RowFolio(*host, row) : std::string();
        });
        // A row tells the outcome the command's lines and count tell.
        console->SetRowShown([weak](const ProgressRow& row) {
            auto host = weak.lock();
            return host ? ShownRow(*host, row) : row;
        });
    }
    return engine;
}

// The caller owns the simulator returned and has to keep it for as long as the run needs the
// service. The engine must be open already, because its run settings are pointed at the simulator
// here.
std::unique_ptr<sim::Simulator> StartSimulator(const std::string& dataDir, HostEngine& engine, std::ostream& out) {
    fs::create_directories(dataDir);
    sim::SimOptions so;
    so.dataDir = dataDir;
    const std::string resources = ResourcesFolder();
    if (!resources.empty()) so.satMirror = (fs::path(resources) / "sat").string();
    // Port 0 lets the system pick a free port, so the address is known only after Start; that is
    // why BaseUrl is read below it.
    so.port = 0;
    auto simulator = std::make_unique<sim::Simulator>(so);
    simulator->Start();
    // The simulator lives as long as the run: the host's stored addresses
    // (a real service's, or another simulator's) are not its to change.
    PointRunAt(engine, simulator->BaseUrl());
    out << "Simulador:      " << simulator->BaseUrl() << " (datos en " << dataDir << ")\n";
    return simulator;
}

// The special members are defaulted here, where sim::Simulator is a complete type, since
// destroying a unique_ptr to it needs the full definition.
ServiceSession::ServiceSession() = default;
ServiceSession::ServiceSession(ServiceSession&&) noexcept = default;
ServiceSession& ServiceSession::operator=(ServiceSession&&) noexcept = default;
ServiceSession::~ServiceSession() = default;

// Stops the simulator and puts the thread's settings back to their defaults, but keeps the engine
// and the entry object, whose results a command may still read afterwards.
void ServiceSession::Close() {
    if (simulator) simulator->Stop();
    Settings() = ThreadSettings{};
}

// The outermost frame of a command: an exception from `work` becomes one line on the error output
// and does not reach the caller. Handlers and thread settings are put back whether the work
// returned or threw.
int RunCommand(const std::function<int()>& work) {
    // The Ctrl-C handler as the caller had it (a demo keeps its own around the commands it runs).
    const int interruptDepth = ConsoleUserInterface::InterruptHandlerDepth();
    // Stays in force when the work throws before it can return a code, so a caught exception ends
    // as kExitUsage. The filesystem_error handler has to stand before that of std::exception, its
    // base, or its own wording would never be used.
    int code = kExitUsage;
    try {
        code = work();
    } catch (const ComError& e) {
        // A lock another run held too long is named in the person's words.
        ScreenLine(std::cerr) << "fiscora: " << NamedDatabaseError(e.Description()) << "\n";
    } catch (const fs::filesystem_error& e) {
        ScreenLine(std::cerr) << "fiscora: " << FileSystemErrorWords(e) << "\n";
    } catch (const std::exception& e) {
        ScreenLine(std::cerr) << "fiscora: " << NamedDatabaseError(e.what()) << "\n";
    }
    // Takes off handlers the work installed and did not remove, as when it throws between the two
    // calls, and leaves the caller's in place.
    ConsoleUserInterface::UnwindInterruptHandler(interruptDepth);
    Settings() = ThreadSettings{};
    return code;
}

// The depth is read before the handler goes on. Starting from 0, RunCommand sees depth 1 and
// unwinds to 1, so the handler lasts through the whole work; the unwind here then returns to 0.
int RunStoppableCommand(const std::function<int()>& work) {
    const int interruptDepth = ConsoleUserInterface::InterruptHandlerDepth();
    ConsoleUserInterface::InstallInterruptHandler();
    const int code = RunCommand(work);
    ConsoleUserInterface::UnwindInterruptHandler(interruptDepth);
    return code;
}

// Counts the rows and discards them: the form is unloaded, so a second call gives zeros until
// another operation fills it. Whoever needs the rows themselves must read them first.
ResultCount TakeResultCount() {
    ResultCount count;
    if (frmStatusCancelUUID::IsLoaded())
        for (const auto& r : frmStatusCancelUUID::Instance().State().rows)
            r.image == frmStatusCancelUUID::kImageFailed ? ++count.failed : ++count.done;
    frmStatusCancelUUID::Unload();
    return count;
}

// Copies the failed rows of the progress form, then those of the status form, and leaves both
// loaded. The copies stay valid after TakeResultCount has unloaded the status form.
std::vector<ProgressRow> FailedResultRows() {
    std::vector<ProgressRow> failed;
    if (frmProgress::IsLoaded())
        for (const auto& r : frmProgress::Instance().State().rows)
            if (r.image == frmProgress::kImageFailed) failed.push_back(r);
    if (frmStatusCancelUUID::IsLoaded())
        for (const auto& r : frmStatusCancelUUID::Instance().State().rows)
            if (r.image == frmStatusCancelUUID::kImageFailed) failed.push_back(r);
    return failed;
}

std::string MissingDatabase(const std::string& db) {
    return "la base de datos del anfitrión " + db + " no existe (ejecute antes `fiscora demo`)";
}

namespace {

// The command line kept by RememberArguments for FittingForm. While it is empty, the form is
// chosen by the error message alone.
std::vector<std::string>& Arguments() {
    static std::vector<std::string> arguments;
    return arguments;
}

// Whether `text` holds `option` as a whole word ("--id" is not in "--ids").
bool NamesOption(const std::string& text, const std::string& option) {
    // A match that fails the test does not end the search: "--sim" first found inside "--sim-data"
    // is passed over, and a later "--sim" followed by a blank or "]" still counts.
    for (std::size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
        const std::size_t end = at + option.size();
        const bool whole = end == text.size() || !(std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-');
        if (whole) return true;
    }
    return false;
}

// The usage forms at the head of a command's help ("uso: fiscora stamp ...",
// "     fiscora stamp ...", each with its continuation lines).
std::vector<std::string> UsageForms(const std::string& help) {
    // Stops at the first line that is neither a form nor a continuation, so deeply indented lines
    // of the option list further down are not joined to the last form.
    std::vector<std::string> forms;
    std::size_t at = 0;
    while (at < help.size()) {
        const std::size_t end = help.find('\n', at);
        const std::string line = help.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? help.size() : end + 1;
        // Both openings lose four characters and are trimmed, so each form comes out as "uso:
        // fiscora ...", the later ones included. UsageError relies on that when it skips five
        // characters to reach the program's name.
        if (line.rfind("uso: fiscora", 0) == 0 || line.rfind("     fiscora", 0) == 0)
            forms.push_back("uso: " + Trim(line.substr(4)) + "\n");
        else if (!forms.empty() && line.rfind("      ", 0) == 0)
            forms.back() += line + "\n";
        else
            break;
    }
    return forms;
}

// The form a usage error's reason speaks of: the one that names most of the
// options the reason and the command line name, the CFDI version they name
// counting most (a run with --cfdi 3.2 fits the 3.2 form); the first on a tie.
std::size_t FittingForm(const std::vector<std::string>& forms, const std::string& message) {
    // The options typed are added to the message, so a message that names none can still lead to
    // the right form. Values are left out, except the two version numbers.
    std::string reason = message;
    for (const std::string& word : Arguments())
        if (word.rfind("--", 0) == 0 || word == "3.2" || word == "3.3") reason += " " + word;
    std::size_t best = 0;
    // Starting below zero makes the first form win even when nothing matches, and the strict
    // comparison further down keeps the earlier form on a tie.
    int bestScore = -1;
    for (std::size_t i = 0; i < forms.size(); ++i) {
        int score = 0;
        // Each occurrence scores, so an option named both in the message and on the command line
        // counts twice. A bare "--" scores nothing.
        for (std::size_t at = reason.find("--"); at != std::string::npos; at = reason.find("--", at + 2)) {
            std::size_t end = at + 2;
            while (end < reason.size() && (std::isalnum(static_cast<unsigned char>(reason[end])) || reason[end] == '-'))
                ++end;
            if (end > at + 2 && NamesOption(forms[i], reason.substr(at, end - at))) ++score;
        }
        // A form with "--cfdi 3.2" gets 1 for the option and 3 for the version when the run names
        // both: 4 points, more than a form that matches three options once each without the
        // version.
        for (const char* version : {"3.2", "3.3"})
            if (reason.find(version) != std::string::npos && forms[i].find("--cfdi") != std::string::npos &&
                forms[i].find(version) != std::string::npos)
                score += 3;
        if (score > bestScore) {
            best = i;
            bestScore = score;
        }
    }
    return best;
}

} // namespace

// Has to be called before the first usage error for the typed options to take part in the choice
// of form.
void RememberArguments(std::vector<std::string> arguments) { Arguments() = std::move(arguments); }

// Prints the reason, the one usage form that fits it and where to find the rest, and returns the
// exit code so that callers can return the call itself. Help text without a recognizable form is
// printed whole, which also keeps FittingForm from indexing an empty list.
int UsageError(const std::string& message, const char* help) {
    ScreenLine(std::cerr) << "fiscora: " << message << "\n";
    const std::vector<std::string> forms = UsageForms(help);
    if (forms.empty()) {
        ScreenLine(std::cerr) << help;
        return kExitUsage;
    }
    const std::string& form = forms[FittingForm(forms, message)];
    ScreenLine(std::cerr) << form;
    // "uso: fiscora stamp ..." -> "fiscora stamp --help".
    std::istringstream words(form.substr(5));
    // The second word of the form is the command: "fiscora requests [list] ..." gives "requests"
    // for the --help hint.
    std::string program, command;
    words >> program >> command;
    ScreenLine(std::cerr) << "(todas las opciones: fiscora " << command << " --help)\n";
    return kExitUsage;
}

int ShowHelp(const char* help) {
    ScreenLine(std::cout) << help;
    return kExitDone;
}

// Each refusal prints its reason, sets `exitCode` and returns nothing; on success `exitCode` is
// left alone. The refusals all come before the database is opened. Exceptions from opening it or
// from the simulator pass through to RunCommand.
std::optional<ServiceSession> OpenServiceSession(const ServiceOptions& o, const char* help, int& exitCode) {
    ServiceSession s;
    std::string db = o.db.empty() ? DefaultDatabasePath() : o.db;
    if (!fs::exists(db)) {
        ScreenLine(std::cerr) << "fiscora: " << MissingDatabase(db) << "\n";
        exitCode = kExitUsage;
        return std::nullopt;
    }
    if (o.sim && !o.service.empty()) {
        exitCode = UsageError("--sim y --service se excluyen", help);
        return std::nullopt;
    }
    if (const std::string why = o.service.empty() ? std::string() : MalformedServiceAddress(o.service); !why.empty()) {
        exitCode = UsageError(MalformedServiceText("--service", o.service, why), help);
        return std::nullopt;
    }
    s.engine = OpenHost(db);
    // The run keeps one service: the address given (for this run only, as
    // --sim), else the one stored as the run starts.
    if (!o.service.empty()) PointRunAt(*s.engine, o.service);
    else KeepServiceAddressesForTheRun(*s.engine);
    // Comes after the addresses were fixed for the run, because StartSimulator replaces them with
    // its own; the other order would put the stored service back. Without --sim-data the data goes
    // to "sim" beside the database.
    if (o.sim)
        s.simulator = StartSimulator(o.simData.empty() ? (fs::path(db).parent_path() / "sim").string() : o.simData,
                                     *s.engine, std::cout);
    s.main = std::make_shared<clsMain>();
    s.main->QuindleLib(s.engine);
    // The entry object is given the connection of the engine's data layer, not one opened for
    // itself.
    s.main->Conn(s.engine->DataLayer()->cn());
    s.main->HostSetUp();
    s.main->SoftwareType(10);
    s.main->ShowMsg(true);
    s.main->ShowProgress = true;
    return s;
}

namespace {
// What a system error means to a person, in the command's language.
std::string FolderErrorText(int error) { return SystemErrorWords(error); }
} // namespace

// Empty means the folder can be written to; otherwise the reason is returned. A missing folder is
// created with its parents and stays. Writing is tried out for real, since permission bits do not
// tell of a read-only mount or a full disk.
std::string UnusableFolder(const std::string& folder) {
    std::error_code ec;
    const fs::path path(folder);
    if (fs::exists(path, ec) && !fs::is_directory(path, ec)) return "es un archivo, no una carpeta";
    fs::create_directories(path, ec);
    if (ec) return "no se puede crear (" + FolderErrorText(ec.value()) + ")";
    if (!fs::is_directory(path, ec)) return "no es una carpeta";
    // The process id keeps two runs checking the same folder apart, and O_EXCL makes the open fail
    // if the name exists, so a file already there is neither overwritten nor removed.
    const fs::path probe = path / (".fiscora-write-check." + std::to_string(::getpid()));
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return "no se puede escribir en ella (" + FolderErrorText(errno) + ")";
    // A byte is written because creating an empty file can succeed on a disk that has no room for
    // data.
    const bool written = ::write(fd, "x", 1) == 1;
    // Kept before close and unlink, either of which may change errno.
    const int saved = errno;
    ::close(fd);
    ::unlink(probe.c_str());
    if (!written) return "no se puede escribir en ella (" + FolderErrorText(saved) + ")";
    return {};
}

namespace {
// Whether a connection to `host`:`port` is taken within `timeoutMs`; the
// reason when not.
bool ServiceConnects(const std::string& host, const std::string& port, int timeoutMs, std::string& why) {
    // AF_UNSPEC asks for IPv4 and IPv6 addresses alike, and they are tried in turn until one
    // connects. The time limit holds for each address: with 3000 ms, a name with two silent
    // addresses takes about six seconds. The name lookup is not covered by it.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        why = rc == EAI_AGAIN ? "no se pudo consultar el nombre del servidor" : "no se encuentra el servidor " + host;
        return false;
    }
    // The reason that stands if no socket could be opened for any address; otherwise that of the
    // last failed attempt replaces it.
    why = "no hay respuesta";
    bool connected = false;
    for (addrinfo* a = found; a && !connected; a = a->ai_next) {
        // Non-blocking, so connect returns at once with EINPROGRESS and poll sets the limit; a
        // blocking connect would wait as long as the system does.
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            // Poll also reports a socket as ready when the connection was refused, so readiness
            // alone proves nothing; SO_ERROR tells how the attempt ended, and its value goes into
            // errno for the wording below.
            rc = ::poll(&p, 1, timeoutMs) == 1 ? 0 : -1;
            int error = 0;
            socklen_t length = sizeof error;
            if (rc == 0 && (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)) {
                rc = -1;
                errno = error;
            } else if (rc != 0) {
                errno = ETIMEDOUT;
            }
        }
        if (rc == 0) connected = true;
        else why = errno == ECONNREFUSED ? "rechaza la conexión" : errno == ETIMEDOUT ? "no contesta" : FolderErrorText(errno);
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return connected;
}
} // namespace

// Returns the first fault found, or an empty text for a well-formed address. It looks only at the
// text and asks no server. The scheme test comes first because the later steps count from the
// position of "://".
std::string MalformedServiceAddress(const std::string& url) {
    const std::size_t scheme = url.find("://");
    // A scheme is the same in any case ("HTTP://").
    const std::string name = scheme == std::string::npos ? std::string() : LCase(url.substr(0, scheme));
    if (name != "http" && name != "https") return "no empieza por http:// ni https://";
    // Bytes from 0x7F up are refused, so an accented letter in UTF-8 is too. The zero byte is
    // caught by the first comparison, before strchr, which would match it with the end of its
    // list.
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || std::strchr("\"<>\\^`{|}", c) != nullptr)
            return "lleva espacios u otros caracteres que una direcci\xC3\xB3n no lleva";
    }
    if (url.find_first_of("?#") != std::string::npos)
        return "lleva una consulta o un fragmento (? o #): la direcci\xC3\xB3n base del servicio no los lleva";
    if (url.find('@') != std::string::npos)
        return "lleva usuario o contrase\xC3\xB1" "a (@): la direcci\xC3\xB3n del servicio no los lleva";
    const std::string rest = url.substr(scheme + 3);
    const std::string authority = rest.substr(0, rest.find('/'));
    std::string host = authority, port;
    bool hasPort = false, bracketed = false;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) return "el nombre del servidor abre un corchete [ que no cierra";
        bracketed = true;
        host = authority.substr(1, close - 1);
        const std::string after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':') return "tras el corchete ] del servidor solo va :PUERTO";
        hasPort = !after.empty();
        if (hasPort) port = after.substr(1);
    } else if (const std::size_t colon = authority.find(':'); colon != std::string::npos) {
        // Split at the first colon, so "host:1:2" leaves the port "1:2", which the digit test
        // below refuses.
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        hasPort = true;
    }
    if (host.empty()) return "le falta el nombre del servidor";
    const char* hostCharacters = bracketed ? "0123456789abcdefABCDEF:."
                                           : "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_";
    if (host.find_first_not_of(hostCharacters) != std::string::npos || host.front() == '.' ||
        host.front() == '-' || host.find("..") != std::string::npos)
        return "el nombre del servidor no es un nombre ni una direcci\xC3\xB3n IP";
    if (hasPort) {
        const bool digits =
            !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
        const long number = digits ? std::stol(port) : 0;
        if (number < 1 || number > 65535) return "el puerto no es un n\xC3\xBAmero de 1 a 65535";
    }
    return {};
}

std::string ShownServiceAddress(const std::string& url) {
    // Up to the last "@": a password may hold "/" or "?" too.
    const std::size_t scheme = url.find("://");
    const std::size_t from = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t at = url.rfind('@');
    if (at == std::string::npos || at < from) return url;
    return url.substr(0, from) + "***" + url.substr(at);
}

std::string MalformedServiceText(const std::string& option, const std::string& url, const std::string& why) {
    return option + " toma la direcci\xC3\xB3n base del servicio de timbrado (http:// o https://); '" +
           ShownServiceAddress(url) + "' est\xC3\xA1 mal formada: " + why;
}

// Empty means no objection: the service took a connection, or the setting holds no address with a
// scheme and a host to try. Only the connection is tested; no request is sent. The address read is
// the one in force for the run, so run settings must be in place before the call.
std::string UnansweredService(HostEngine& engine, const char* hint) {
    const std::string url = Str(engine.GetDefaultValue("UrlStampingService"));
    const size_t scheme = url.find("://");
    if (url.empty() || scheme == std::string::npos) return {};
    std::string authority = url.substr(scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    authority = authority.substr(authority.find('@') == std::string::npos ? 0 : authority.find('@') + 1);
    std::string host = authority, port = LCase(url.substr(0, scheme)) == "https" ? "443" : "80";
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        host = authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        if (close != std::string::npos && close + 1 < authority.size() && authority[close + 1] == ':')
            port = authority.substr(close + 2);
    } else if (const size_t colon = authority.rfind(':'); colon != std::string::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    std::string why;
    if (host.empty() || ServiceConnects(host, port, 3000, why)) return {};
    return "el servicio de timbrado en " + ShownServiceAddress(url) + " no responde (" + why + "); " +
           (hint ? hint : "--sim inicia el simulador del servicio para esta corrida, --service URL indica otro");
}

// A command goes on when nothing comes back. A run with --sim is not tested, since its simulator
// was started with the session. On a refusal the session is closed here, so the caller only has to
// return the code.
std::optional<int> RefuseUnansweredService(const ServiceOptions& o, ServiceSession& session) {
    if (o.sim) return std::nullopt;
    const std::string why = UnansweredService(*session.engine);
    if (why.empty()) return std::nullopt;
    session.Close();
    ScreenLine(std::cerr) << "fiscora: " << why << "\n";
    return kExitUsage;
}

namespace {
// Null when the current interface is not the console one; the functions below then do nothing, and
// TakeConsoleMessages gives an empty list.
std::shared_ptr<ConsoleUserInterface> CommandConsole() {
    return std::dynamic_pointer_cast<ConsoleUserInterface>(CurrentUIPtr());
}
} // namespace

// From here the console keeps its messages back until one of the functions below ends the holding;
// a command that holds them has to end it on each way out.
void HoldConsoleMessages() {
    if (auto console = CommandConsole()) console->HoldMessages(true);
}

void ReleaseConsoleMessages() {
    if (auto console = CommandConsole()) console->HoldMessages(false);
}

// Hands the held texts to the caller and ends the holding, in that order, so the texts are already
// out when the console goes back to showing messages.
std::vector<std::string> TakeConsoleMessages() {
    auto console = CommandConsole();
    if (!console) return {};
    auto texts = console->TakeHeldMessages();
    console->HoldMessages(false);
    return texts;
}

// Removes held messages that `line` already tells, without ending the holding; a release has to
// follow.
void DropConsoleMessagesSaidIn(const std::string& line) {
    if (auto console = CommandConsole()) console->DropHeldMessagesSaidIn(line);
}

// The one message is dropped while the holding still lasts, so it is no longer among the held ones
// when the holding ends.
void ReleaseConsoleMessagesBut(const std::string& failure) {
    auto console = CommandConsole();
    if (!console) return;
    console->DropHeldMessage(failure);
    console->HoldMessages(false);
}

} // namespace fiscora::cli
