#include "platform/runtime/Shell.h"

#include "platform/runtime/ComError.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

namespace fiscora {

namespace {

std::mutex gShellMutex;
std::shared_ptr<IShell> gShell;

// The full path of an executable found on PATH, or "".
std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string_view rest(path);
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty()) {
            const std::filesystem::path candidate = std::filesystem::path(std::string(dir)) / name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

bool LooksLikeAddress(const std::string& file) {
    const size_t colon = file.find("://");
    return colon != std::string::npos && colon > 1;
}

} // namespace

void XdgOpenShell::Execute(const std::string& /*operation*/, const std::string& file, const std::string& /*parameters*/,
                           const std::string& directory, int /*showCommand*/) {
    const std::string program = FindOnPath("xdg-open");
    if (program.empty())
        RaiseError(vberr::FileNotFound,
                   "Cannot open '" + file + "' with its program: xdg-open is not installed on this system");

    std::string target = file;
    if (!LooksLikeAddress(file) && !directory.empty() && !std::filesystem::path(file).is_absolute())
        target = (std::filesystem::path(directory) / file).string();

    // Start xdg-open in a grandchild so that nothing waits for the program it
    // opens and no child is left unreaped.
    const pid_t child = ::fork();
    if (child < 0) RaiseError(vberr::FileNotFound, "Cannot start xdg-open to open '" + file + "'");
    if (child == 0) {
        if (::fork() == 0) {
            char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(target.c_str()), nullptr};
            ::execv(program.c_str(), argv);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
}

std::shared_ptr<IShell> CurrentShell() {
    std::lock_guard lock(gShellMutex);
    if (!gShell) gShell = std::make_shared<XdgOpenShell>();
    return gShell;
}

void SetShell(std::shared_ptr<IShell> shell) {
    std::lock_guard lock(gShellMutex);
    gShell = std::move(shell);
}

} // namespace fiscora
