/*
 * Gives tests their folders, scratch space, whole-file reads and writes, and shell runs. The fixed
 * folders are paths compiled in through macros, and the others are derived from them or from the
 * system's temporary folder. A test that needs a component folder of its own gets the built files
 * copied, the authority's files linked, and only then the new folder put in use.
 */
#include "tests/support/TestSupport.h"

#include "platform/runtime/Files.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace fiscora::test {

fs::path TestDataDir() { return FISCORA_TESTDATA_DIR; }
fs::path ResourcesDir() { return FISCORA_RESOURCES_DIR; }

// The logs that tests running with the built folder as their component
// folder write there, and the temporary files of any whole-file write
// ("<name>.<pid>-<n>.part", renamed or removed a moment later), are not the
// component's resources.
bool IsComponentResource(const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    // Only the start of the name is compared, so a log with something appended to its name is left
    // out too.
    const auto startsWith = [&](const char* prefix) { return name.rfind(prefix, 0) == 0; };
    const bool partial = name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0;
    return !startsWith("LogCFDI2.txt") && !startsWith("CFDI_Log.txt") && !partial && entry.is_regular_file();
}

// The folder must not hold these files yet: the copy does not overwrite, so an existing target
// ends in a throw, as does an existing "sat" link.
void UseOwnComponentCopy(const fs::path& folder) {
    fs::create_directories(folder);
    for (const auto& e : fs::directory_iterator(ResourcesDir())) {
        if (!IsComponentResource(e)) continue;
        // Another test's file may go between the listing and the copy: what
        // is gone was no resource of the build.
        std::error_code ec;
        fs::copy_file(e.path(), folder / e.path().filename(), ec);
        if (ec && fs::exists(e.path())) throw fs::filesystem_error("cannot copy a component resource", e.path(), ec);
    }
    // The loop takes regular files only, so the "sat" folder has to be added separately.
    LinkAuthorityFiles(folder);
    SetComponentFolder(folder.string());
}
void ForgetDataRoot() {
    // Read before the reset so that the same folder can be set again after it.
    const std::string component = ComponentFolder();
    ResetFileLocations();
    SetComponentFolder(component);
}
void LinkAuthorityFiles(const fs::path& folder) { fs::create_directory_symlink(ResourcesDir() / "sat", folder / "sat"); }
fs::path BuildDir() { return FISCORA_BUILD_DIR; }
fs::path SourceDir() { return FISCORA_SOURCE_DIR; }
// The single quotes keep a build path with spaces one word in the shell.
std::string TestHooksAssignment() { return "FISCORA_TEST_HOOKS='" + BuildDir().string() + "'"; }

fs::path OutputDir(const std::string& area) {
    fs::path p = BuildDir() / "test-output" / area;
    fs::create_directories(p);
    return p;
}

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    std::ostringstream name;
    // The process id tells test programs apart, the counter tells objects within one apart, and
    // the random number covers a folder left by an earlier process with the same id.
    name << "fiscora-test-" << ::getpid() << "-" << counter++ << "-" << rd();
    path_ = fs::temp_directory_path() / name.str();
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
}

std::string ReadFileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFileBytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + p.string());
    out << bytes;
}

ShellRun RunShell(const std::string& command) {
    ShellRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    // A pipe that cannot be opened gives the defaults: exit code -1 and no output.
    if (!pipe) return run;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    // The output is read to its end first, so the command cannot stay blocked on a full pipe while
    // this waits for it.
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string WithoutStamp(std::string xml) {
    for (;;) {
        const std::size_t start = xml.find("<tfd:TimbreFiscalDigital");
        if (start == std::string::npos) return xml;
        const std::size_t tagEnd = xml.find('>', start);
        if (tagEnd == std::string::npos) return xml;
        std::size_t end = tagEnd + 1;
        // A self-closed element ends at its own tag; otherwise the cut runs through the closing
        // tag. An element left unfinished is returned as it stands.
        if (xml[tagEnd - 1] != '/') {
            const std::size_t close = xml.find("</tfd:TimbreFiscalDigital>", tagEnd);
            if (close == std::string::npos) return xml;
            end = close + std::string("</tfd:TimbreFiscalDigital>").size();
        }
        xml.erase(start, end - start);
    }
}

} // namespace fiscora::test
