#pragma once
// Opening a file or address with the program the desktop associates with it
// (ShellExecute). The real shell runs `xdg-open`; tests install a
// ScriptedShell that only records what would have been opened.
#include <chrono>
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

// Runs `xdg-open <file>` (or the opener given: a name looked up on PATH, or
// a path) detached from the terminal and waits up to `wait` for its answer:
// it returns when the opener answered success or is still running then (the
// program it started holds the file), and raises an error naming the file
// and the reason (the opener's exit code and the last line it wrote) when
// the opener is missing or answered failure. The opener's own output never
// reaches the terminal.
class XdgOpenShell : public IShell {
public:
    explicit XdgOpenShell(std::string program = "xdg-open",
                          std::chrono::milliseconds wait = std::chrono::seconds(10));
    void Execute(const std::string& operation, const std::string& file, const std::string& parameters,
                 const std::string& directory, int showCommand) override;

private:
    std::string program_;
    std::chrono::milliseconds wait_;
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
