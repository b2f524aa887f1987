#pragma once
// A program run in a pseudo-terminal (a detached tmux session on its own
// server socket), read from the screen and typed into as a person would.
// The session ends with the object.
#include <functional>
#include <string>
#include <utility>

namespace fiscora::test {

class TmuxSession {
public:
    // `name` goes into the server socket's name (with the process id), so
    // test programs running at once never share a server.
    explicit TmuxSession(const std::string& name);
    ~TmuxSession();
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    // Whether tmux is installed.
    static bool Available();
    // Runs a shell command and gives its standard output.
    static std::string Shell(const std::string& command);

    // Starts `command` (no single quotes in it) in a window of the given
    // size; when it ends the screen shows "EXIT:" and its exit code.
    void Start(const std::string& command, int width = 160, int height = 50);
    // `Start`, every byte the program writes to the terminal also appended
    // to the file `record` as it was written (before the terminal acts on
    // it): the command begins once the recording is in place.
    void StartRecorded(const std::string& command, const std::string& record, int width = 160, int height = 50);
    // The screen with up to 200 lines of history.
    std::string Screen() const;
    // Polls the screen until `text` shows, for at most `seconds`; `onScreen`
    // sees every screen read on the way (to answer questions, to collect).
    bool WaitFor(const std::string& text, int seconds = 60,
                 const std::function<void(const std::string&)>& onScreen = {});
    // Polls the screen until `seen` says it shows what is awaited (`seen`
    // sees every screen read), for at most `seconds`.
    bool WaitUntil(const std::function<bool(const std::string&)>& seen, int seconds = 60);
    // The count and total of the last progress bar on `screen` ("] 3/97"),
    // {-1, -1} when it shows none.
    static std::pair<long, long> LastBar(const std::string& screen);
    // Types the text (no single quotes in it) and Enter.
    void Type(const std::string& text);
    // Sends tmux key names ("Enter", "C-c").
    void SendKeys(const std::string& keys);

private:
    std::string socket_;
};

} // namespace fiscora::test
