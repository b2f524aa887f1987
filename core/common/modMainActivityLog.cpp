// The activity log, the local configuration switches, the development token,
// the acknowledgement folder and the 3.3 service base address.
#include "core/common/modMain.h"

#include "core/common/BatchKept.h"
#include "core/common/RunSecrets.h"
#include "core/common/ThreadSettings.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/SecretScrubber.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"

#include <mutex>
#include <vector>

namespace fiscora {

namespace {

// How many times the missing token file is looked for again at the user's
// request before the procedure gives up.
constexpr int kTokenFileAttempts = 20;

std::mutex gUrlsMutex;
CancellationServiceUrls gUrls;

HostEngineRef ActivityLogEngine() {
    HostEngineRef engine = Settings().gQuindleLib;
    if (!engine) RaiseError(vberr::ObjectVariableNotSet);
    return engine;
}

std::string ConfigPath() { return ComponentFolder() + "\\TimbradoPrueba.config"; }

// The lines of a text file, without their line breaks (CR LF, CR or LF).
std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string current;
    bool pending = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(current);
            current.clear();
            pending = false;
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            current += c;
            pending = true;
        }
    }
    if (pending) lines.push_back(current);
    return lines;
}

// The configuration file as the batch first read it. A batch is issued in one
// mode: a user who switches test stamping or development mode while it runs
// cannot expect the documents after the switch to go to the other service or
// token, and half a batch issued one way and half the other would be worse
// than either; the next batch, or any call outside a batch, reads the file
// again (created, changed or removed). A file that could not be read is not
// kept.
struct KeptConfigFile {
    bool read = false;
    bool exists = false;
    std::string text;
};

BatchKept<KeptConfigFile>& KeptConfig() {
    thread_local BatchKept<KeptConfigFile> kept;
    return kept;
}

// The file's text; false when there is no such file.
bool ConfigFileText(std::string& text) {
    const HostEngineRef engine = Settings().gQuindleLib;
    KeptConfigFile* kept = engine ? KeptConfig().For(*engine) : nullptr;
    if (kept && kept->read) {
        text = kept->text;
        return kept->exists;
    }
    const bool exists = FileExists(ConfigPath());
    text = exists ? ReadAnsiTextFile(ConfigPath()) : std::string();
    if (kept) *kept = KeptConfigFile{true, exists, text};
    return exists;
}

// Reads one switch of the configuration file; a later line overrides an
// earlier one. With `trapErrors` a failing step ends the reading and the
// result reached so far is returned.
bool ReadSwitch(const std::string& key, bool trapErrors) {
    bool result = false;
    try {
        std::string text;
        if (!ConfigFileText(text)) return false;
        // A file saved by an editor as UTF-8 starts with a byte-order mark,
        // which would shift the first line's value.
        if (text.rfind("\xC3\xAF\xC2\xBB\xC2\xBF", 0) == 0) text.erase(0, 6);
        const std::vector<std::string> lines = TextLines(text);
        for (const auto& line : lines) {
            if (InStr(line, key) > 0) {
                const std::string value = Mid(line, Len(std::string_view(key)) + 1);
                result = ActivityLogEngine()->GetValue(Variant(value)) != 0;
            }
        }
    } catch (const ComError&) {
        if (!trapErrors) throw;
    }
    return result;
}

// A folder or file name taken from the database must stay one name.
void RequirePlainName(const std::string& name) {
    if (name.find_first_of("\\/:") != std::string::npos || name == "." || name == "..")
        RaiseError(vberr::BadFileNameOrNumber, "Nombre o n\xC3\xBAmero de archivo incorrecto: '" + name + "'");
}

} // namespace

std::string ActivityLogPath() { return ComponentFolder() + "\\LogCFDI2.txt"; }

void DeleteActivityLog() {
    // Other threads or processes of the component delete and write the same
    // log: one can delete it between our check and our delete (gone is what
    // was wanted) or write it again just after. A few attempts settle that; a
    // log that still cannot be deleted then is an error.
    const std::string path = ActivityLogPath();
    constexpr int kAttempts = 5;
    for (int attempt = 1;; ++attempt) {
        if (!FileExists(path)) return;
        try {
            Kill(path);
            return;
        } catch (...) {
            if (attempt >= kAttempts && FileExists(path)) throw;
        }
    }
}

void WriteActivityLog(const std::string& Text, bool Detail) {
    HostEngineRef engine = ActivityLogEngine();
    // The switch is read once per line: 0 off, 1 without the detail lines.
    const double level = engine->GetValue(engine->GetDefaultValue("CFDILogActivated"));
    if (level == 0) return;
    if (Detail && level == 1) return;
    AppendAnsiLine(ActivityLogPath(), FormatDateDefault(Now()) + ": " + Text);
}

void LogActivity(const std::string& Text, bool Detail) { WriteActivityLog(Text, Detail); }

bool IsTestStamping() { return ReadSwitch("TimbradoPrueba=", false); }

bool IsDevelopmentMode() { return ReadSwitch("Desarrollo=", true); }

void BeginConfigSwitchesBatch() { KeptConfig().Begin(); }

void EndConfigSwitchesBatch() { KeptConfig().End(); }

std::string ReadSessionToken() {
    try {
        const std::string path = DevelopmentTokenPath();
        int attempts = 0;
        while (!FileExists(path)) {
            if (++attempts > kTokenFileAttempts) {
                MsgBox("No se encuentra el archivo: " + path, vbExclamation, "token");
                break;
            }
            if (MsgBox("No se encuentra el archivo. \xC2\xBF" "Desea volver a intentar?", vbYesNo | vbQuestion,
                       "token") != vbYes)
                break;
        }
        if (!FileExists(path)) return {};
        std::string token;
        for (const auto& line : TextLines(ReadAnsiTextFile(path))) token += line;
        RegisterSecret(token);
        return token;
    } catch (const ComError&) {
        return {};
    }
}

std::string GetAcusesFolder() {
    HostEngineRef engine = ActivityLogEngine();
    const std::string rfc = CStr(engine->DLookup("OfficialNumber", "orgBusinessEntityMainInfo",
                                                 "BusinessEntityID=" + std::to_string(engine->OwnedBusinessEntityID())));
    if (!rfc.empty()) RequirePlainName(rfc);
    std::string folder = std::string(kAcusesRoot) + rfc;
    if (!rfc.empty()) folder += "\\";
    const std::string root(kAcusesRoot.substr(0, kAcusesRoot.size() - 1));
    if (!FolderExists(root)) MkDir(root);
    if (!FolderExists(folder)) MkDir(folder);
    return folder;
}

std::string GetCancellationServiceUrl() {
    HostEngineRef engine = ActivityLogEngine();
    CancellationServiceUrls urls;
    {
        std::lock_guard lock(gUrlsMutex);
        urls = gUrls;
    }
    if (Str(engine->GetDefaultValue("Cancelacion")) == "SAT") return urls.sat;
    if (Str(engine->GetDefaultValue("Cancelacion")) == "PAC") return urls.pac;
    return urls.invoicing;
}

std::string FixedStampingServiceUrl() {
    std::lock_guard lock(gUrlsMutex);
    return gUrls.invoicing;
}

std::string FileBackupServiceUrl() {
    std::lock_guard lock(gUrlsMutex);
    return gUrls.backup;
}

void SetCancellationServiceUrls(const CancellationServiceUrls& urls) {
    std::lock_guard lock(gUrlsMutex);
    gUrls = urls;
}

} // namespace fiscora
