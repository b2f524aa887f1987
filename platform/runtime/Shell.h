#pragma once
// Opening a file or address with the program the desktop associates with it
// (ShellExecute). The real shell runs `xdg-open`; tests install a
// ScriptedShell that only records what would have been opened.
#include <memory>
#include <string>
#include <vector>

namespace fiscora {

class IShell {
public:
    virtual ~IShell() = default;
    // `operation` is "OPEN"; `file` is a path (relative paths are taken in
    // `directory`) or an address; `showCommand` 1 is a normal window.
    virtual void Execute(const std::string& operation, const std::string& file, const std::string& parameters,
                         const std::string& directory, int showCommand) = 0;
};

// Runs `xdg-open <file>` without waiting for the program it starts. Raises a
// clear error when xdg-open is not installed; whether the desktop then
// manages to open the file is not reported, as on Windows.
class XdgOpenShell : public IShell {
public:
    void Execute(const std::string& operation, const std::string& file, const std::string& parameters,
                 const std::string& directory, int showCommand) override;
};

class ScriptedShell : public IShell {
public:
    struct Call {
        std::string operation, file, parameters, directory;
        int showCommand = 0;
    };
    void Execute(const std::string& operation, const std::string& file, const std::string& parameters,
                 const std::string& directory, int showCommand) override {
        calls.push_back(Call{operation, file, parameters, directory, showCommand});
    }
    std::vector<Call> calls;
};

// The shell the component uses (process-wide; an XdgOpenShell until set).
std::shared_ptr<IShell> CurrentShell();
void SetShell(std::shared_ptr<IShell> shell);

} // namespace fiscora
