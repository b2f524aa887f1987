#include "core/output/PrintedPdfChecks.h"

#include "core/output/DocumentOutput.h"
#include "core/output/OutputSupport.h"
#include "core/output/PrintedFileMark.h"
#include "core/output/PrintedPageCheck.h"
#include "platform/db/WriteLockTrace.h"
#include "platform/runtime/Files.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace fiscora::output {

namespace {

// The reading thread's niceness, above the road's.
constexpr int kPrintedPdfReaderNice = 10;

// One page to read: the reading needs nothing of the thread that printed it.
struct PrintedPdfReading {
    std::string pdfPath;  // native
    PrintedFacts facts;
    std::string formName;
    std::promise<std::string> verdict;  // the refusal, or the reading's error
};

// The thread a road's pages are read on: started with the first check begun
// beside the road, ended (after the reading under way) with the road's thread.
class PrintedPdfReader {
public:
    ~PrintedPdfReader() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    std::future<std::string> Read(std::string pdfPath, PrintedFacts facts, std::string formName) {
        auto reading = std::make_unique<PrintedPdfReading>();
        reading->pdfPath = std::move(pdfPath);
        reading->facts = std::move(facts);
        reading->formName = std::move(formName);
        std::future<std::string> verdict = reading->verdict.get_future();
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // The thread first: when it cannot start, nothing waits for it.
            if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
            waiting_.push_back(std::move(reading));
        }
        wake_.notify_one();
        return verdict;
    }

private:
    void Run() {
        // The reading gives way to the renderer and the road, whose wait is
        // the batch's time: it only has to be done before its verdict is taken.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kPrintedPdfReaderNice);
        // Named for top, ps and a profile: "fiscora-pages".
        ::pthread_setname_np(::pthread_self(), "fiscora-pages");
        for (;;) {
            std::unique_ptr<PrintedPdfReading> reading;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
                if (waiting_.empty()) return;
                reading = std::move(waiting_.front());
                waiting_.pop_front();
            }
            try {
                reading->verdict.set_value(PrintedPdfRefusal(reading->pdfPath, reading->facts, reading->formName));
            } catch (...) {
                reading->verdict.set_exception(std::current_exception());
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::unique_ptr<PrintedPdfReading>> waiting_;
    bool stopping_ = false;
    std::thread thread_;
};

// A check begun beside the road whose verdict is not yet taken.
struct PrintedPdfOpenCheck {
    StampedPrint print;
    std::string pdfPath;
    std::string uuid;
    std::future<std::string> verdict;
    std::vector<std::function<void()>> then;
};

thread_local int tPrintedPdfBesideDepth = 0;
thread_local bool tPrintedPdfCheckBeside = false;
thread_local std::deque<PrintedPdfOpenCheck> tPrintedPdfOpenChecks;

PrintedPdfReader& ThisRoadsPrintedPdfReader() {
    thread_local PrintedPdfReader reader;
    return reader;
}

// What the verdict does to the print's files and notes; the refusal.
std::string TakePrintedPdfVerdict(const StampedPrint& print, const std::string& pdfPath, const std::string& uuid,
                        std::future<std::string>& verdict) {
    WriteLockTrace::Outside("print check");
    std::string why;
    try {
        why = verdict.get();
    } catch (const std::exception& e) {
        // Nothing can be said of the page: it is neither refused nor handed
        // out. Its files stay, and a mail of them waits for a check that runs.
        NotePrintRefusal(print.outputPath, {});
        NoteUncheckedPrint(print.outputPath,
                           "no se pudo revisar la p\xC3\xA1gina impresa " + pdfPath + ": " + ErrorText(e));
        return {};
    }
    NoteUncheckedPrint(print.outputPath, {});
    if (!why.empty()) {
        // Its HTML is the same page: neither is handed out. The PDF is kept
        // under its refused name, for a person to see what was refused.
        why = RefusalWithKeptPage(why, KeepRefusedPage(pdfPath));
        std::error_code ec;
        std::filesystem::remove(NativePath(print.outputPath), ec);
    } else {
        ForgetRefusedPages(pdfPath);
    }
    NotePrintRefusal(print.outputPath, why);
    // The PDF carries the mark of the stamp its HTML was made from: one made
    // from an HTML of another stamp, or of none, carries none.
    if (why.empty() && !uuid.empty() && PrintedHtmlIsOf(print.outputPath, uuid)) MarkPrintedPdf(pdfPath, uuid);
    return why;
}

// Takes the oldest open check's verdict and runs what waited on it.
void SettleOldestPrintedPdf() {
    PrintedPdfOpenCheck check = std::move(tPrintedPdfOpenChecks.front());
    tPrintedPdfOpenChecks.pop_front();
    TakePrintedPdfVerdict(check.print, check.pdfPath, check.uuid, check.verdict);
    for (const auto& then : check.then) then();
}

} // namespace

PrintedPdfChecksBeside::PrintedPdfChecksBeside() : outermost_(tPrintedPdfBesideDepth++ == 0) {}

PrintedPdfChecksBeside::~PrintedPdfChecksBeside() {
    --tPrintedPdfBesideDepth;
    if (!outermost_) return;
    try {
        SettlePrintedPdfChecks();
    } catch (...) {
        // What waited on a verdict failed: the verdicts themselves are taken.
        while (!tPrintedPdfOpenChecks.empty()) {
            PrintedPdfOpenCheck check = std::move(tPrintedPdfOpenChecks.front());
            tPrintedPdfOpenChecks.pop_front();
            try {
                TakePrintedPdfVerdict(check.print, check.pdfPath, check.uuid, check.verdict);
            } catch (...) {
            }
        }
    }
}

bool PrintedPdfChecksBeside::Active() { return tPrintedPdfBesideDepth > 0; }

PdfCheckBeside::PdfCheckBeside() : was_(tPrintedPdfCheckBeside) { tPrintedPdfCheckBeside = PrintedPdfChecksBeside::Active(); }

PdfCheckBeside::~PdfCheckBeside() { tPrintedPdfCheckBeside = was_; }

bool PdfCheckBeside::Now() { return tPrintedPdfCheckBeside && PrintedPdfChecksBeside::Active(); }

std::string CheckPrintedPdf(const StampedPrint& print, const std::string& pdfPath, const std::string& uuid) {
    SettlePrintedPdfChecksThrough(print.outputPath);
    std::promise<std::string> reading;
    try {
        reading.set_value(PrintedPdfRefusal(NativePath(pdfPath), print.facts, print.formName));
    } catch (...) {
        reading.set_exception(std::current_exception());
    }
    std::future<std::string> verdict = reading.get_future();
    return TakePrintedPdfVerdict(print, pdfPath, uuid, verdict);
}

void BeginPrintedPdfCheck(const StampedPrint& print, const std::string& pdfPath, const std::string& uuid) {
    SettlePrintedPdfChecksThrough(print.outputPath);
    PrintedPdfOpenCheck check;
    check.print = print;
    check.pdfPath = pdfPath;
    check.uuid = uuid;
    try {
        check.verdict = ThisRoadsPrintedPdfReader().Read(NativePath(pdfPath), print.facts, print.formName);
    } catch (const std::system_error&) {
        // No thread to read it on: the page is read in line.
        CheckPrintedPdf(print, pdfPath, uuid);
        return;
    }
    tPrintedPdfOpenChecks.push_back(std::move(check));
}

UnreadPdf ReadUnreadPdf(const std::string& htmlPath, const std::string& pdfPath, const std::string& uuid,
                        const std::string& xmlPath, int32_t documentId, int32_t financialOperationId) {
    // A page this run is still reading is that check's to settle; only a
    // page no check of this run holds is read here.
    if (uuid.empty() || PrintedPdfCheckOpen(htmlPath) || !PresentFile(pdfPath) || !PrintedPdfMark(pdfPath).empty() ||
        !PrintedHtmlIsOf(htmlPath, uuid))
        return UnreadPdf::None;
    std::string formName = PrintedHtmlForm(htmlPath);
    if (formName.empty()) formName = BatchFormName();
    const StampedPrint print =
        StampedPrintOf(formName, htmlPath, uuid, xmlPath, std::string(), documentId, financialOperationId);
    if (!CheckPrintedPdf(print, pdfPath, uuid).empty()) return UnreadPdf::Refused;
    return PrintedPdfIsOf(pdfPath, uuid) ? UnreadPdf::Accepted : UnreadPdf::NotRead;
}

bool PrintedPdfCheckOpen(const std::string& htmlPath) {
    for (const PrintedPdfOpenCheck& check : tPrintedPdfOpenChecks)
        if (check.print.outputPath == htmlPath) return true;
    return false;
}

void AfterPrintedPdfCheck(const std::string& htmlPath, std::function<void()> then) {
    for (auto it = tPrintedPdfOpenChecks.rbegin(); it != tPrintedPdfOpenChecks.rend(); ++it)
        if (it->print.outputPath == htmlPath) {
            it->then.push_back(std::move(then));
            return;
        }
    then();
}

void SettlePrintedPdfChecksThrough(const std::string& htmlPath) {
    while (PrintedPdfCheckOpen(htmlPath)) SettleOldestPrintedPdf();
}

void SettlePrintedPdfChecks() {
    while (!tPrintedPdfOpenChecks.empty()) SettleOldestPrintedPdf();
}

} // namespace fiscora::output
