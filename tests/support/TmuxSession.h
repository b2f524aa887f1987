#pragma once
// A program run in a pseudo-terminal (a detached tmux session on its own
// server socket), read from the screen and typed into as a person would.
// The session ends with the object.
#include <functional>
#include <string>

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
    // The screen with up to 200 lines of history.
    std::string Screen() const;
    // Polls the screen until `text` shows, for at most `seconds`; `onScreen`
    // sees every screen read on the way (to answer questions, to collect).
    bool WaitFor(const std::string& text, int seconds = 60,
                 const std::function<void(const std::string&)>& onScreen = {});
    // Types the text (no single quotes in it) and Enter.
    void Type(const std::string& text);
    // Sends tmux key names ("Enter", "C-c").
    void SendKeys(const std::string& keys);

private:
    std::string socket_;
};

} // namespace fiscora::test
