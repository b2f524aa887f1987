#pragma once
// A headless Chromium kept running for one host and driven over its DevTools
// pipe: one page, navigated to each HTML file in turn and printed to PDF. The
// browser starts on the first render (about a second) and then prints a page
// in a small fraction of what starting a renderer per document costs.
//
// Every render has a time limit. A browser that runs over it, answers
// garbage or dies is ended with all its processes and started again on the
// next render; a browser that died before or during a render is started again
// once for that render. The browser and its profile folder end with the
// object, and also when the process that started it dies.
#include <chrono>
#include <string>
#include <sys/types.h>

namespace fiscora {

class HostPdfRenderer {
public:
    // `program` is the browser (a name looked up on PATH, or a path).
    explicit HostPdfRenderer(std::string program);
    ~HostPdfRenderer();
    HostPdfRenderer(const HostPdfRenderer&) = delete;
    HostPdfRenderer& operator=(const HostPdfRenderer&) = delete;

    // Renders the HTML file into `pdf` (the bytes of the PDF). False with
    // `error` set when it could not within `limit`.
    bool Render(const std::string& htmlPath, std::chrono::milliseconds limit, std::string& pdf, std::string& error);

    // The browser's process id while it runs, else 0 (tests end it on purpose).
    pid_t ProcessId() const { return pid_; }
    // How many times a browser was started.
    int Starts() const { return starts_; }
    // Whether the last render found no browser that would start: the
    // program not found, or every browser it started ended before it
    // answered (a time-out is not counted: a loaded machine is slow).
    bool CouldNotStart() const { return couldNotStart_; }

    // What printing cost so far, over every browser this object started.
    struct Usage {
        int renders = 0;                       // PDFs made
        std::chrono::nanoseconds renderTime{}; // their wall time, the browsers' starts left out
        std::chrono::nanoseconds startTime{};  // wall time of the browsers' starts
        double cpuSeconds = 0;                 // CPU of the browsers' processes (user and system)
    };
    // The CPU of a running browser is read from /proc: every process of its
    // group, with the children each one has reaped (a print process that
    // came and went is counted by its parent).
    Usage Used() const;

    // The full path of a program named without a folder, looked up on PATH
    // (the path as given when it holds a "/"); empty when not found.
    static std::string FindProgram(const std::string& program);
    // True when the program names a Chromium browser (its file name holds "chrom").
    static bool IsChromium(const std::string& program);

private:
    enum class Outcome { Done, Failed, Died };
    bool Start(std::chrono::steady_clock::time_point deadline, std::string& error);
    void Stop();
    Outcome RenderOnce(const std::string& url, std::chrono::steady_clock::time_point deadline, std::string& pdf,
                       std::string& error);
    long Send(const std::string& method, const std::string& params, bool inSession);
    // The answer to command `id` (its whole text); events read meanwhile are
    // kept for WaitForEvent.
    Outcome Answer(long id, std::chrono::steady_clock::time_point deadline, std::string& message, std::string& error);
    Outcome WaitForEvent(const std::string& method, std::chrono::steady_clock::time_point deadline,
                         std::string& error);
    Outcome ReadMessage(std::chrono::steady_clock::time_point deadline, std::string& message, std::string& error);

    std::string program_;
    pid_t pid_ = 0;
    int toBrowser_ = -1;
    int fromBrowser_ = -1;
    std::string profile_;
    std::string session_;
    std::string buffer_;
    std::string events_;
    long nextId_ = 0;
    int starts_ = 0;
    bool couldNotStart_ = false;
    Usage used_;  // the CPU of browsers already ended; renders and times of all
};

} // namespace fiscora
